#pragma once
// A TCP server on 127.0.0.1 (ephemeral port) that answers each connection with bytes the test
// writes by hand: for answers no well-behaved HTTP server would give (bytes that are not
// UTF-8 in a header, a body cut short, silence), and for acting as a proxy. Connections are
// served one at a time; each gets one answer and is then closed.
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RawServer {
public:
    struct Reply {
        std::string bytes;          // written in one piece
        int holdMs = 0;             // then silent this long
        std::string after = {};     // then written before closing
    };
    // Gets the request head (request line and headers) and body as received.
    using Responder = std::function<Reply(const std::string &head, const std::string &body)>;

    explicit RawServer(Responder responder);
    ~RawServer();
    RawServer(const RawServer &) = delete;
    RawServer &operator=(const RawServer &) = delete;

    int port() const { return m_port; }
    QString url(const QString &pathAndQuery = QStringLiteral("/"), const QString &host = QStringLiteral("127.0.0.1")) const;
    std::vector<std::string> heads() const;      // request line and headers of each request
    std::vector<std::string> bodies() const;
    size_t connectionCount() const { return m_connections.load(); }

    // A port of 127.0.0.1 with nothing listening on it (free a moment ago): connections to it
    // are refused.
    static int closedPort();

private:
    void run();
    void serve(int fd);

    Responder m_responder;
    int m_listen = -1;
    int m_port = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_connections{0};
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<std::string> m_heads;
    std::vector<std::string> m_bodies;
};
