#include "platform/transport.h"

#include "platform/cookiejar.h"
#include "platform/errors.h"
#include "platform/http_engine.h"
#include "platform/http_roots.h"
#include "platform/http_url.h"
#include "platform/http_util.h"
#include "platform/utf8.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

// Whole lines, so that a request copies no more than a reference to them.
const QByteArray kUserAgentLine = QByteArrayLiteral("user-agent: tallivo-http/" TALLIVO_VERSION);
// The application's own origin: a fixed scheme://host naming the program, never a web site.
const QByteArray kOriginLine = QByteArrayLiteral("origin: tallivo://localhost");

bool isDroppedHeader(const QByteArray &lowerName)
{
    static const QByteArray dropped[] = {
        "accept-charset", "accept-encoding", "access-control-request-headers",
        "access-control-request-method", "connection", "content-length", "cookie", "date", "dnt",
        "expect", "host", "origin", "referer", "set-cookie", "te", "trailer", "transfer-encoding",
        "upgrade", "via"};
    for (const QByteArray &d : dropped) {
        if (lowerName == d)
            return true;
    }
    return lowerName.startsWith("proxy-") || lowerName.startsWith("sec-");
}

bool isCrossOriginStripped(const QByteArray &lowerName)
{
    return lowerName == "authorization" || lowerName == "cookie" || lowerName == "cookie2"
           || lowerName == "proxy-authorization" || lowerName == "www-authenticate";
}

// A header that could not be sent as one line (a name with separators, a value with a line
// break or NUL) would let the caller's data forge other headers.
bool isSendableHeader(const QByteArray &name, const QByteArray &value)
{
    if (name.isEmpty())
        return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == ':' || c == '(' || c == ')' || c == ',' || c == '/'
            || c == ';' || c == '<' || c == '=' || c == '>' || c == '?' || c == '@' || c == '['
            || c == '\\' || c == ']' || c == '{' || c == '}' || c == '"')
            return false;
    }
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

QByteArray headerLine(const QByteArray &name, const QByteArray &value)
{
    // curl drops a header written "name:" with nothing after it; "name;" sends it empty.
    if (value.trimmed().isEmpty())
        return name + ';';
    return name + ": " + value;
}

QByteArray envValue(const char *lower, const char *upper)
{
    QByteArray v = qgetenv(lower);
    if (v.isEmpty())
        v = qgetenv(upper);
    return v.trimmed();
}

std::int64_t nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

CookieUrl cookieUrl(const HttpUrl &u) { return {u.scheme, u.host, u.path}; }

bool writeCookieFile(const QString &path, const std::string &content)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(content.data(), static_cast<qint64>(content.size())) != static_cast<qint64>(content.size()))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return f.commit();
}

// Awaits one exchange. The engine completes it on this thread, from inside its own work on the
// sockets; the coroutine resumes at the next turn of the event loop, where whatever it does
// next (a new request, or even destroying the transport) no longer runs inside the engine.
class ExchangeAwaiter {
public:
    ExchangeAwaiter(HttpEngine &engine, HttpExchangeRequest request, QObject *context)
        : m_engine(engine), m_request(std::move(request)), m_context(context),
          m_result(std::make_shared<HttpExchangeResult>())
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The engine dies inside the transport's destructor, completing what is pending while
        // the context still exists; QObject's destructor then drops those queued resumptions.
        m_engine.start(std::move(m_request), [result = m_result, context = m_context, waiting](HttpExchangeResult r) {
            *result = std::move(r);
            QMetaObject::invokeMethod(context, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        });
    }
    HttpExchangeResult await_resume() { return std::move(*m_result); }

private:
    HttpEngine &m_engine;
    HttpExchangeRequest m_request;
    QObject *m_context;
    std::shared_ptr<HttpExchangeResult> m_result;
};

bool isRedirectStatus(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

constexpr int kMaxRedirects = 10;

} // namespace

class TransportPrivate {
public:
    TransportPrivate(const QString &dir, TransportOptions opts)
        : options(std::move(opts)), cacheDir(dir), cookiePath(dir + QStringLiteral("/.cookies")),
          engine(HttpEngineOptions{roots(options), options.connectTimeout, options.stallTimeout})
    {
        // One writer thread: cookie-file writes run strictly in the order they were scheduled.
        writer.setMaxThreadCount(1);
        writer.setExpiryTimeout(-1);
        httpProxy = envValue("http_proxy", "HTTP_PROXY");
        httpsProxy = envValue("https_proxy", "HTTPS_PROXY");
        const QByteArray all = envValue("all_proxy", "ALL_PROXY");
        if (httpProxy.isEmpty())
            httpProxy = all;
        if (httpsProxy.isEmpty())
            httpsProxy = all;
        noProxy = envValue("no_proxy", "NO_PROXY");
    }

    static QByteArray roots(const TransportOptions &o)
    {
        QByteArray pem = compiledRootCertificates();
        if (!o.extraRootsPem.isEmpty())
            pem += '\n' + o.extraRootsPem + '\n';
        return pem;
    }

    bool portAllowed(const HttpUrl &u) const
    {
        if (u.port < 0 || u.port == (u.scheme == QLatin1String("https") ? 443 : 80))
            return true;
        return options.extraAllowedPorts.contains(u.port);
    }

    QFuture<void> scheduleCookieWrite()
    {
        const std::string snapshot = jar.persistentSnapshot(nowMs());
        return QtConcurrent::run(&writer, [path = cookiePath, snapshot] { writeCookieFile(path, snapshot); });
    }

    TransportOptions options;
    QString cacheDir;
    QString cookiePath;
    CookieJar jar;
    QThreadPool writer;
    HttpEngine engine;
    QByteArray httpProxy, httpsProxy, noProxy;
};

Transport::Transport(const QString &cacheDir, TransportOptions options, QObject *parent)
    : QObject(parent)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(cacheDir.toStdString()), ec);
    if (ec)
        throw StoreError::fromErrno(ec.value());
    const QString path = cacheDir + QStringLiteral("/.cookies");
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StoreError::fromErrno(errno);
    QByteArray content;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            throw StoreError::fromErrno(err);
        }
        if (n == 0)
            break;
        content.append(buf, n);
    }
    ::close(fd);

    d = std::make_unique<TransportPrivate>(cacheDir, std::move(options));
    // An empty or unreadable file gives an empty jar; the next write replaces it.
    d->jar.load(content, nowMs());
}

Transport::~Transport()
{
    d->writer.waitForDone();
    d.reset();
}

QString Transport::cacheDir() const
{
    return d->cacheDir;
}

QString Transport::cookieFilePath() const
{
    return d->cookiePath;
}

QCoro::Task<void> Transport::writeCookiesAtExit()
{
    QFuture<void> done = d->scheduleCookieWrite();
    co_await done;
}

QCoro::Task<HttpResponse> Transport::sendRequest(HttpRequest request)
{
    QString scheme;
    std::optional<HttpUrl> url = parseHttpUrl(request.url, &scheme);
    if (!scheme.isEmpty() && scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw TransportError(QStringLiteral("scheme %1 not supported").arg(scheme));
    if (!url)
        throw TransportError(QStringLiteral("invalid url (%1)").arg(displayUnparsedUrl(request.url)));
    if (!d->portAllowed(*url))
        throw TransportError(QStringLiteral("url not allowed on the configured scope: %1").arg(url->display()));

    // The caller's headers, less those the transport controls.
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const auto &[name, value] : std::as_const(request.headers)) {
        const QByteArray n = name.toUtf8().trimmed();
        const QByteArray v = value.toUtf8();
        if (!isSendableHeader(n, v))
            throw TransportError(QStringLiteral("invalid request header for url (%1)").arg(url->display()));
        if (!isDroppedHeader(n.toLower()))
            headers.append({n, v});
    }
    QByteArray method = request.method.toUtf8();
    if (method.isEmpty())
        method = "GET";
    std::optional<QByteArray> body = request.body;
    std::optional<QString> referer;

    for (int redirects = 0;;) {
        auto has = [&](const char *lowerName) {
            for (const auto &h : headers) {
                if (h.first.compare(lowerName, Qt::CaseInsensitive) == 0)
                    return true;
            }
            return false;
        };
        HttpExchangeRequest ex;
        ex.method = method;
        ex.url = url->url.toUtf8();
        ex.parsedUrl = url->parsed;
        ex.body = body;
        ex.headerLines.reserve(headers.size() + 8);
        for (const auto &[n, v] : std::as_const(headers))
            ex.headerLines.append(headerLine(n, v));
        if ((method == "POST" || method == "PUT") && !body)
            ex.headerLines.append("content-length: 0");
        if (has("range"))
            ex.headerLines.append("accept-encoding: identity");
        if (!has("user-agent"))
            ex.headerLines.append(kUserAgentLine);
        ex.headerLines.append(kOriginLine);
        // Without an accept of the caller's, curl sends "Accept: */*" itself, more cheaply than
        // a header line of ours.
        const QByteArray cookies = d->jar.cookieHeader(cookieUrl(*url), nowMs());
        if (!cookies.isEmpty())
            ex.headerLines.append("cookie: " + cookies);
        if (referer)
            ex.headerLines.append("referer: " + referer->toUtf8());
        // Keep curl from adding headers of its own to a request with a body.
        if (body || method == "POST" || method == "PUT") {
            ex.headerLines.append("Expect:");
            if (!has("content-type"))
                ex.headerLines.append("Content-Type:");
        }
        ex.proxy = url->scheme == QLatin1String("https") ? d->httpsProxy : d->httpProxy;
        ex.noProxy = d->noProxy;

        // Only failure texts show the URL: built when one is thrown.
        const auto shown = [&url] { return url->display(); };
        HttpExchangeResult result = co_await ExchangeAwaiter(d->engine, std::move(ex), this);
        switch (result.outcome) {
        case HttpExchangeResult::Outcome::Answered:
            break;
        case HttpExchangeResult::Outcome::BodyFailed:
            throw TransportError(QStringLiteral("error reading response body for url (%1)").arg(shown()));
        case HttpExchangeResult::Outcome::SendFailed:
        case HttpExchangeResult::Outcome::Aborted:
            throw TransportError(QStringLiteral("error sending request for url (%1)").arg(shown()));
        }

        QList<QByteArray> setCookies;
        QByteArray location;
        bool hasLocation = false;
        for (const auto &[n, v] : std::as_const(result.headers)) {
            if (n == "set-cookie")
                setCookies.append(v);
            else if (n == "location" && !hasLocation) {
                location = v;
                hasLocation = true;
            }
        }
        if (!setCookies.isEmpty()) {
            d->jar.store(cookieUrl(*url), setCookies, nowMs());
            d->scheduleCookieWrite();
        }

        std::optional<QString> target;
        if (isRedirectStatus(result.status) && hasLocation)
            target = resolveLocation(*url, location);
        if (target) {
            if (redirects >= kMaxRedirects)
                throw TransportError(QStringLiteral("error following redirect for url (%1)").arg(shown()));
            ++redirects;
            // Only an http(s) URL parses: a move to another scheme fails here too.
            std::optional<HttpUrl> next = parseHttpUrl(*target);
            if (!next)
                throw TransportError(QStringLiteral("error following redirect for url (%1)").arg(shown()));
            // A redirect cannot take a request where the caller could not send it.
            if (!d->portAllowed(*next))
                throw TransportError(QStringLiteral("url not allowed on the configured scope: %1").arg(next->display()));

            const int s = result.status;
            const bool toGet = (s == 303 && method != "HEAD") || ((s == 301 || s == 302) && method == "POST");
            if (toGet) {
                method = "GET";
            }
            if (toGet || s == 303) {
                body.reset();
                // The body is gone, so are the headers that described it.
                headers.removeIf([](const auto &h) {
                    const QByteArray l = h.first.toLower();
                    return l == "content-type" || l == "content-encoding" || l == "content-language"
                           || l == "content-location";
                });
            }
            if (next->host != url->host || next->effectivePort() != url->effectivePort())
                headers.removeIf([](const auto &h) { return isCrossOriginStripped(h.first.toLower()); });
            if (url->scheme == QLatin1String("https") && next->scheme == QLatin1String("http"))
                referer.reset();
            else
                referer = url->withoutCredentialsAndFragment();
            url = std::move(next);
            continue;
        }

        HttpResponse response;
        response.status = result.status;
        response.statusText = reasonPhrase(result.status);
        response.url = url->url;
        response.headers.reserve(result.headers.size());
        for (const auto &[n, v] : std::as_const(result.headers)) {
            if (!isValidUtf8(v) || !isValidUtf8(n))
                throw TransportError(QStringLiteral("invalid response header for url (%1)").arg(shown()));
            response.headers.append({QString::fromUtf8(n), QString::fromUtf8(v)});
        }
        if (!statusHasNoBody(result.status))
            response.body = std::move(result.body);
        co_return response;
    }
}
