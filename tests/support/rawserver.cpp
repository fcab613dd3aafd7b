/*
 * Listens on a free loopback port and answers requests from one background thread. The constructor
 * binds before starting that thread, so port() and url() work as soon as it returns. The thread
 * polls for connections and hands them one by one to serve(), which reads a request, records it
 * under the lock, asks the responder for a reply and sends it. The destructor sets the stop flag
 * and joins the thread before closing the listening socket.
 */
#include "rawserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

int listenOnLoopback(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("RawServer: socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname() below reads back which one.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("RawServer: bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

} // namespace

RawServer::RawServer(Responder responder) : m_responder(std::move(responder))
{
    m_listen = listenOnLoopback(m_port);
    m_thread = std::thread([this] { run(); });
}

RawServer::~RawServer()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

int RawServer::closedPort()
{
    int port = 0;
    const int fd = listenOnLoopback(port);
    ::close(fd);
    return port;
}

QString RawServer::url(const QString &pathAndQuery, const QString &host) const
{
    return QStringLiteral("http://%1:%2%3").arg(host).arg(m_port).arg(pathAndQuery);
}

std::vector<std::string> RawServer::heads() const
{
    std::lock_guard lock(m_lock);
    return m_heads;
}

std::vector<std::string> RawServer::bodies() const
{
    std::lock_guard lock(m_lock);
    return m_bodies;
}

void RawServer::run()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 50 ms limit bounds how long a stop request goes unnoticed while no client connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        serve(fd);
        ::close(fd);
    }
}

void RawServer::serve(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t headEnd = std::string::npos;
    size_t bodyLength = 0;
    char buf[8192];
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                std::string lower = data.substr(0, headEnd);
                for (char &c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const size_t cl = lower.find("\r\ncontent-length:");
                // 17 is the length of "\r\ncontent-length:", so parsing starts at the value;
                // strtoul skips the space before it. Without the header bodyLength stays 0.
                if (cl != std::string::npos)
                    bodyLength = std::strtoul(lower.c_str() + cl + 17, nullptr, 10);
            }
        }
        // The 4 counts the blank line's "\r\n\r\n": a 100-byte head with a 20-byte body is
        // complete at 124 bytes. A client that stays silent past the deadline gets no answer and
        // is not recorded.
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + bodyLength)
            break;
        if (std::chrono::steady_clock::now() > deadline || m_stop)
            return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        data.append(buf, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, headEnd);
    const std::string body = data.substr(headEnd + 4, bodyLength);
    {
        std::lock_guard lock(m_lock);
        m_heads.push_back(head);
        m_bodies.push_back(body);
    }
    // Called on the server thread after the lock is released, so a responder can itself call
    // heads() or bodies() and already find this request there.
    const Reply reply = m_responder(head, body);
    auto write = [&](const std::string &bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            // MSG_NOSIGNAL turns a client that has hung up into a failed send instead of a SIGPIPE
            // that would end the test process.
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += static_cast<size_t>(n);
        }
        return true;
    };
    if (!write(reply.bytes))
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.holdMs);
    while (!m_stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!m_stop)
        write(reply.after);
}
