#pragma once
// An in-process HTTP or HTTPS server (cpp-httplib) on 127.0.0.1 with an ephemeral port, for
// tests that need a real socket. Register handlers on server() before start(). Every request
// is captured (with its body) once its handler has run, before the answer is written, and connections are counted by client port.
#include <httplib.h>

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class LocalServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string target;                 // path with its query, as received
        // Names in lower case. cpp-httplib 0.11 percent-decodes header values: use a RawServer
        // to see their exact bytes.
        std::multimap<std::string, std::string> headers;
        std::string body;
        int remotePort = -1;

        bool has(const std::string &lowerName) const { return headers.count(lowerName) > 0; }
        // The value of a header, "" when absent; several values are joined by "\n".
        QString header(const std::string &lowerName) const;
    };

    LocalServer();                                            // plain HTTP
    LocalServer(const QString &certFile, const QString &keyFile);   // HTTPS
    ~LocalServer();
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;

    httplib::Server &server() { return *m_server; }
    // Binds 127.0.0.1 on a free port and serves on a thread; returns once it accepts.
    void start();
    void stop();

    int port() const { return m_port; }
    bool isHttps() const { return m_https; }
    // "<scheme>://<host>:<port><pathAndQuery>"; host defaults to 127.0.0.1.
    QString url(const QString &pathAndQuery = QStringLiteral("/"), const QString &host = QStringLiteral("127.0.0.1")) const;

    std::vector<Request> requests() const;
    Request lastRequest() const;
    size_t requestCount() const;
    // Number of distinct TCP connections that carried requests.
    size_t connectionCount() const;
    void clearRequests();

private:
    void install();

    std::unique_ptr<httplib::Server> m_server;
    bool m_https = false;
    int m_port = -1;
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<Request> m_requests;
    std::set<int> m_clientPorts;
};
