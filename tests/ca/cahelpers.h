#pragma once
// Helpers of the web-service client tests: a local HTTP server with canned answers that records
// every request as received, a transport allowed to reach it, and the outcome of a call.
#include "ca/types.h"
#include "platform/errors.h"
#include "platform/transport.h"

#include <httplib.h>
#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace catest {

struct Recorded {
    std::string method;
    std::string target;                          // path and query exactly as sent
    std::multimap<std::string, std::string> headers;
    std::string body;

    std::string header(const std::string &name) const
    {
        for (const auto &[k, v] : headers) {
            if (QString::fromStdString(k).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
                return v;
        }
        return {};
    }
    bool hasHeader(const std::string &name) const
    {
        for (const auto &[k, v] : headers) {
            if (QString::fromStdString(k).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

class CannedServer {
public:
    using Handler = std::function<Reply(const Recorded &)>;

    explicit CannedServer(Handler handler = {}) : m_handler(std::move(handler))
    {
        m_server.set_keep_alive_max_count(1);
        m_server.set_tcp_nodelay(true);
        auto serve = [this](const httplib::Request &req, httplib::Response &res) {
            Recorded r{req.method, req.target, {}, req.body};
            for (const auto &[k, v] : req.headers)
                r.headers.emplace(k, v);
            Handler handler;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(r);
                handler = m_handler;
            }
            const Reply reply = handler ? handler(r) : Reply{404, "", "text/html"};
            res.status = reply.status;
            res.set_content(reply.body, reply.contentType.c_str());
        };
        m_server.Get(".*", serve);
        m_server.Put(".*", serve);
        m_server.Post(".*", serve);
        m_server.Delete(".*", serve);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CannedServer()
    {
        m_server.stop();
        m_thread.join();
    }

    int port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    void setHandler(Handler handler)
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    std::vector<Recorded> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::vector<std::string> targets() const
    {
        std::vector<std::string> out;
        for (const auto &r : requests())
            out.push_back(r.method + " " + r.target);
        return out;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }

private:
    httplib::Server m_server;
    mutable std::mutex m_mutex;
    Handler m_handler;
    std::vector<Recorded> m_requests;
    int m_port = 0;
    std::thread m_thread;
};

// A transport in a temporary cache directory, allowed to reach the given local ports.
struct TestTransport {
    explicit TestTransport(QList<int> ports)
    {
        TransportOptions options;
        options.extraAllowedPorts = std::move(ports);
        transport = std::make_unique<Transport>(dir.path(), options);
    }
    QTemporaryDir dir;
    std::unique_ptr<Transport> transport;
};

// A port on 127.0.0.1 where nothing listens (taken by the system, then released).
inline int closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// How a call ended.
struct Outcome {
    enum Kind { Success, Ca, JsonParse, Shape, TransportFailure, Other };
    Kind kind = Success;
    QString message;                 // CaError message, or what() of the others
    std::optional<int> status;       // CaError status
};

inline Outcome outcomeOf(std::exception_ptr e)
{
    Outcome o;
    if (!e)
        return o;
    try {
        std::rethrow_exception(e);
    } catch (const CaError &x) {
        o = {Outcome::Ca, x.message(), x.status()};
    } catch (const nlohmann::json::parse_error &x) {
        o = {Outcome::JsonParse, QString::fromUtf8(x.what()), std::nullopt};
    } catch (const AnswerShapeError &x) {
        o = {Outcome::Shape, QString::fromUtf8(x.what()), std::nullopt};
    } catch (const TransportError &x) {
        o = {Outcome::TransportFailure, QString::fromUtf8(x.what()), std::nullopt};
    } catch (const std::exception &x) {
        o = {Outcome::Other, QString::fromUtf8(x.what()), std::nullopt};
    }
    return o;
}

namespace detail {
// QCoro's own waitFor loses a failure (its loop never ends): carry it out instead.
template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, QEventLoop &loop, bool &done, T *result, std::exception_ptr &error)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            T value = co_await std::move(task);
            if (result)
                *result = std::move(value);
        }
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs the task to its end in a nested event loop; its result goes to *result on success.
template<typename T>
Outcome run(QCoro::Task<T> task, T *result = nullptr)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto driver = detail::drive<T>(std::move(task), loop, done, result, error);
    if (!done)
        loop.exec();
    return outcomeOf(error);
}
inline Outcome run(QCoro::Task<void> task)
{
    return run<void>(std::move(task), nullptr);
}

// The body of an answer recorded from a real server (a .http file of the peer directory):
// the request block, a blank line, then the raw answer with CRLF line ends.
inline QByteArray peerBody(const QString &name)
{
    QFile f(QStringLiteral(TALLIVO_PEER_DIR) + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    const qsizetype answer = all.indexOf("\n\nHTTP/");
    if (answer < 0)
        return {};
    const qsizetype body = all.indexOf("\r\n\r\n", answer);
    return body < 0 ? QByteArray() : all.mid(body + 4);
}

inline Json peerJson(const QString &name)
{
    const QByteArray body = peerBody(name);
    return Json::parse(body.cbegin(), body.cend());
}

} // namespace catest
