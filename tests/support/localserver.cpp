#include "localserver.h"

#include <QTest>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <chrono>
#include <stdexcept>

QString LocalServer::Request::header(const std::string &lowerName) const
{
    std::string out;
    auto [b, e] = headers.equal_range(lowerName);
    for (auto it = b; it != e; ++it) {
        if (!out.empty())
            out += '\n';
        out += it->second;
    }
    return QString::fromStdString(out);
}

LocalServer::LocalServer() : m_server(std::make_unique<httplib::Server>())
{
    install();
}

LocalServer::LocalServer(const QString &certFile, const QString &keyFile)
    : m_server(std::make_unique<httplib::SSLServer>(certFile.toStdString().c_str(), keyFile.toStdString().c_str())),
      m_https(true)
{
    if (!m_server->is_valid())
        throw std::runtime_error("LocalServer: cannot load the certificate or key");
    install();
}

LocalServer::~LocalServer()
{
    stop();
}

void LocalServer::install()
{
    // Short keep-alive so stop() does not wait long for clients that keep their connection.
    m_server->set_keep_alive_timeout(1);
    m_server->set_keep_alive_max_count(100000);
    // cpp-httplib writes head and body separately: without TCP_NODELAY (inherited by accepted
    // sockets) Nagle and delayed ACKs add 40 ms to answers on a kept-alive connection.
    m_server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // After routing, so the body has been read; before the answer goes out, so a client
    // that got its answer finds its request here.
    m_server->set_post_routing_handler([this](const httplib::Request &req, httplib::Response &) {
        Request r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        for (const auto &[k, v] : req.headers) {
            std::string lower = k;
            for (char &c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // cpp-httplib adds these itself; they were not on the wire.
            if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port")
                continue;
            r.headers.emplace(lower, v);
        }
        r.body = req.body;
        r.remotePort = req.remote_port;
        std::lock_guard lock(m_lock);
        m_clientPorts.insert(req.remote_port);
        m_requests.push_back(std::move(r));
    });
}

void LocalServer::start()
{
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("LocalServer: cannot bind 127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    for (int i = 0; i < 500 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!m_server->is_running())
        throw std::runtime_error("LocalServer: not running");
}

void LocalServer::stop()
{
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

QString LocalServer::url(const QString &pathAndQuery, const QString &host) const
{
    return QStringLiteral("%1://%2:%3%4").arg(m_https ? QStringLiteral("https") : QStringLiteral("http"), host).arg(m_port).arg(pathAndQuery);
}

std::vector<LocalServer::Request> LocalServer::requests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

LocalServer::Request LocalServer::lastRequest() const
{
    std::lock_guard lock(m_lock);
    return m_requests.empty() ? Request{} : m_requests.back();
}

size_t LocalServer::requestCount() const
{
    std::lock_guard lock(m_lock);
    return m_requests.size();
}

size_t LocalServer::connectionCount() const
{
    std::lock_guard lock(m_lock);
    return m_clientPorts.size();
}

void LocalServer::clearRequests()
{
    std::lock_guard lock(m_lock);
    m_requests.clear();
    m_clientPorts.clear();
}
