#include "platform/transport.h"

#include "platform/cookiejar.h"
#include "platform/errors.h"
#include "platform/http_engine.h"
#include "platform/http_roots.h"
#include "platform/http_url.h"
#include "platform/http_util.h"
#include "platform/paths.h"
#include "platform/utf8.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QUrl>
#include <openssl/x509_vfy.h>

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
    ExchangeAwaiter(HttpEngine &engine, HttpExchangeRequest request, QObject *context,
                    std::shared_ptr<RequestStop> stop)
        : m_engine(engine), m_request(std::move(request)), m_context(context),
          m_result(std::make_shared<HttpExchangeResult>()), m_stop(std::move(stop))
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The engine dies inside the transport's destructor, completing what is pending while
        // the context still exists; QObject's destructor then drops those queued resumptions.
        const quint64 id = m_engine.start(std::move(m_request), [result = m_result, context = m_context, waiting](HttpExchangeResult r) {
            *result = std::move(r);
            QMetaObject::invokeMethod(context, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        });
        if (m_stop)
            m_stopId = m_stop->onStop([engine = &m_engine, id] { engine->stop(id); });
    }
    HttpExchangeResult await_resume()
    {
        if (m_stop && m_stopId >= 0)
            m_stop->forget(m_stopId);
        return std::move(*m_result);
    }

private:
    HttpEngine &m_engine;
    HttpExchangeRequest m_request;
    QObject *m_context;
    std::shared_ptr<HttpExchangeResult> m_result;
    std::shared_ptr<RequestStop> m_stop;
    int m_stopId = -1;
};

// Scheme, host and port: what a browser calls the origin. Secrets of one origin never go to
// another by a redirect.
bool sameOrigin(const HttpUrl &a, const HttpUrl &b)
{
    return a.scheme == b.scheme && a.host == b.host && a.effectivePort() == b.effectivePort();
}

// The URL without any query parameter named authToken: a redirect to another origin must not
// carry the session's token there, whatever the redirecting server wrote.
std::optional<HttpUrl> withoutToken(const HttpUrl &u)
{
    if (!u.query.contains(QLatin1String("authtoken"), Qt::CaseInsensitive))
        return u;
    QStringList kept;
    for (const QString &part : u.query.split(QLatin1Char('&'))) {
        const QString name = part.section(QLatin1Char('='), 0, 0);
        if (name.compare(QLatin1String("authToken"), Qt::CaseInsensitive) != 0
            && QUrl::fromPercentEncoding(name.toUtf8()).compare(QLatin1String("authToken"), Qt::CaseInsensitive) != 0)
            kept << part;
    }
    QString text = u.url;
    const qsizetype q = text.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        const qsizetype hash = text.indexOf(QLatin1Char('#'), q);
        const QString fragment = hash >= 0 ? text.mid(hash) : QString();
        text = text.left(q) + (kept.isEmpty() ? QString() : QLatin1Char('?') + kept.join(QLatin1Char('&'))) + fragment;
    }
    return parseHttpUrl(text);
}

TransportError::CertificateProblem certificateProblem(long verifyResult)
{
    switch (verifyResult) {
    // curl checks the name itself once the chain is sound, and reports its refusal so.
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TransportError::CertificateProblem::NameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return TransportError::CertificateProblem::Expired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return TransportError::CertificateProblem::UnknownAuthority;
    default:
        return TransportError::CertificateProblem::Other;
    }
}

bool isRedirectStatus(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

constexpr int kMaxRedirects = 10;

} // namespace

void RequestStop::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // A callback ends an exchange, which may forget other callbacks: take them all first.
    auto callbacks = std::move(m_callbacks);
    m_callbacks.clear();
    for (auto &[id, callback] : callbacks)
        callback();
}

int RequestStop::onStop(std::function<void()> callback)
{
    const int id = m_next++;
    m_callbacks.emplace_back(id, std::move(callback));
    return id;
}

void RequestStop::forget(int id)
{
    std::erase_if(m_callbacks, [id](const auto &c) { return c.first == id; });
}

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

    bool inScope(const HttpUrl &u, const std::optional<HttpUrl> &scope) const
    {
        if (scope) {
            if (u.scheme != scope->scheme || u.host != scope->host || u.effectivePort() != scope->effectivePort())
                return false;
            // Whole segments: "/providence" covers "/providence/…", not "/providence2".
            QStringView base(scope->path);
            while (base.endsWith(QLatin1Char('/')))
                base.chop(1);
            return u.path.startsWith(base) && (u.path.size() == base.size() || u.path.at(base.size()) == QLatin1Char('/'));
        }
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
    // The cookies are the server's sessions: the owner's alone. A folder that cannot be
    // tightened (another owner's) is still used, as before.
    restrictToOwner(cacheDir);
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

int Transport::dropCookiesFor(const QString &url)
{
    const std::optional<HttpUrl> u = parseHttpUrl(url);
    if (!u)
        return 0;
    const int dropped = d->jar.dropMatching(cookieUrl(*u), nowMs());
    if (dropped > 0)
        d->scheduleCookieWrite();
    return dropped;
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
        throw TransportError(QStringLiteral("scheme %1 not supported").arg(scheme), TransportError::Kind::Scheme);
    if (!url)
        throw TransportError(QStringLiteral("invalid url (%1)").arg(displayUnparsedUrl(request.url)),
                             TransportError::Kind::InvalidUrl);
    std::optional<HttpUrl> scope;
    if (!request.scope.isEmpty()) {
        scope = parseHttpUrl(request.scope);
        if (!scope)
            throw TransportError(QStringLiteral("invalid url (%1)").arg(displayUnparsedUrl(request.scope)),
                                 TransportError::Kind::InvalidUrl);
    }
    if (!d->inScope(*url, scope))
        throw TransportError(QStringLiteral("url not allowed on the configured scope: %1").arg(url->display()),
                             TransportError::Kind::OutOfScope, url->display());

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
    const AnswerLimits limits = request.limits;
    const std::shared_ptr<RequestStop> stop = request.stop;
    QElapsedTimer clock;
    clock.start();
    bool droppedCookies = false;

    for (int redirects = 0;;) {
        if (stop && stop->stopped())
            throw TransportError::stopped(url->display());
        const auto remaining = limits.timeLimit - std::chrono::milliseconds(clock.elapsed());
        if (limits.timeLimit.count() > 0 && remaining.count() <= 0)
            throw TransportError::timedOut(url->display());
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
        // No referer, ever: the previous URL's query holds the session's token.
        // Keep curl from adding headers of its own to a request with a body.
        if (body || method == "POST" || method == "PUT") {
            ex.headerLines.append("Expect:");
            if (!has("content-type"))
                ex.headerLines.append("Content-Type:");
        }
        ex.proxy = url->scheme == QLatin1String("https") ? d->httpsProxy : d->httpProxy;
        ex.noProxy = d->noProxy;
        ex.maxBodyBytes = limits.maxBodyBytes;
        ex.timeLimit = limits.timeLimit.count() > 0 ? remaining : std::chrono::milliseconds(0);

        // Only failure texts show the URL: built when one is thrown.
        const auto shown = [&url] { return url->display(); };
        HttpExchangeResult result = co_await ExchangeAwaiter(d->engine, std::move(ex), this, stop);
        switch (result.outcome) {
        case HttpExchangeResult::Outcome::Answered:
            break;
        case HttpExchangeResult::Outcome::TooLarge:
            throw TransportError::tooLarge(shown(), limits.maxBodyBytes);
        case HttpExchangeResult::Outcome::TimedOut:
            throw TransportError::timedOut(shown());
        case HttpExchangeResult::Outcome::Stopped:
            throw TransportError::stopped(shown());
        case HttpExchangeResult::Outcome::CertificateRefused:
            throw TransportError::certificateRefused(shown(), certificateProblem(result.certificateResult));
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

        // Headers too large, most often cookies a server piled up: without them, once.
        if (result.status == 431 && !cookies.isEmpty() && !droppedCookies) {
            droppedCookies = d->jar.dropMatching(cookieUrl(*url), nowMs()) > 0;
            if (droppedCookies) {
                d->scheduleCookieWrite();
                continue;
            }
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
            if (!d->inScope(*next, scope))
                throw TransportError(QStringLiteral("url not allowed on the configured scope: %1").arg(next->display()),
                                     TransportError::Kind::OutOfScope, next->display());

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
            if (!sameOrigin(*next, *url)) {
                headers.removeIf([](const auto &h) { return isCrossOriginStripped(h.first.toLower()); });
                next = withoutToken(*next);
                if (!next)
                    throw TransportError(QStringLiteral("error following redirect for url (%1)").arg(shown()));
            }
            url = std::move(next);
            continue;
        }

        HttpResponse response;
        response.status = result.status;
        response.statusText = reasonPhrase(result.status);
        response.url = url->url;
        response.cookiesDropped = droppedCookies;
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
