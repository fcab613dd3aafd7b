// The HTTP transport over real sockets: cpp-httplib servers and hand-written answers on
// 127.0.0.1, HTTPS with an authority made by openssl for the run.
#include "support/localserver.h"
#include "support/rawserver.h"
#include "support/testpki.h"
#include "support/awaittask.h"

#include "platform/errors.h"
#include "platform/json.h"
#include "platform/transport.h"

#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

// Test columns are stored through Qt's metatype system, and capturedHeaders_data uses this type as
// its body column.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// The result of one request as a plain value: either response is set and error is empty, or
// response is nullopt and error holds the text. Tests pass error as the message of their check on
// response, so a failure prints its cause.
struct Outcome {
    std::optional<HttpResponse> response;
    QString error;              // the TransportError text, "" on an answer
};

// Waits for the request to finish and turns a TransportError into a value, so one table can hold
// rows that succeed and rows that fail. Other exceptions are not caught here and reach the test.
Outcome send(Transport &t, HttpRequest request)
{
    try {
        return {awaitTask(t.sendRequest(std::move(request))), {}};
    } catch (const TransportError &e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

// The failure itself, for its kind and details.
std::optional<TransportError> failureOf(Transport &t, HttpRequest request)
{
    try {
        awaitTask(t.sendRequest(std::move(request)));
    } catch (const TransportError &e) {
        return e;
    }
    // An answer arrived. It is discarded, so a test that wants to look at it uses send instead.
    return std::nullopt;
}

// Gives a bare request. Tests that need limits, a stop token or a scope set them on the returned
// value before sending it.
HttpRequest get(const QString &url, QList<QPair<QString, QString>> headers = {})
{
    HttpRequest r;
    r.method = QStringLiteral("GET");
    r.url = url;
    r.headers = std::move(headers);
    return r;
}

// Both spellings of each name are listed, because the environment the tests are started from may
// hold either one, and a leftover would send requests to a proxy.
const char *const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Removes the variables without keeping their old values. initTestCase calls it once for the whole
// run, and the proxy tests call it again before and after setting their own.
void clearProxyEnvironment()
{
    for (const char *v : kProxyVariables)
        qunsetenv(v);
}

// Echoes what arrived, so a test reads the request from the answer too.
void installEcho(LocalServer &s)
{
    // The answer is the method, a space and then the request body, or the path if there is no
    // body. A GET of /end therefore gives "GET /end", the text that some tests compare with.
    auto echo = [](const httplib::Request &req, httplib::Response &res) {
        res.set_content(req.method + " " + (req.body.empty() ? req.path : req.body), "text/plain");
    };
    // The pattern matches any path, so a test's own handlers have to be registered before
    // installEcho is called, as cookieFloodIsBounded and schemeChangeIsAnotherOrigin do.
    s.server().Get(".*", echo);
    s.server().Put(".*", echo);
    s.server().Post(".*", echo);
    s.server().Delete(".*", echo);
    s.server().Patch(".*", echo);
}

} // namespace

// One plain HTTP server, m_http, serves the whole run, and init clears its request log before each
// row. Each test makes its own Transport on a directory of its own, so cookies do not carry over
// from one test to the next.
class TransportTest : public QObject {
    Q_OBJECT

private:
    // Parent of the directories that freshDir names. Its destructor deletes them, so it has to
    // outlive the transports that write there.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LocalServer> m_http;
    // Guards m_gateInside, which the server's threads raise in the /gate handler and init resets
    // from the test's thread.
    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    // Number of /gate requests that have entered the handler since init. It is not lowered when
    // one leaves, so a request that wakes up late still finds the count reached.
    int m_gateInside = 0;

    // Options that let requests through to test servers, which listen on ports outside the default
    // scope. roots is PEM text for further authorities, and empty means none. What is not set here
    // keeps its default, and a test may still change it, as the stall tests do.
    TransportOptions allowing(std::initializer_list<int> ports, QByteArray roots = {})
    {
        TransportOptions o;
        o.extraAllowedPorts = ports;
        o.extraRootsPem = std::move(roots);
        return o;
    }
    // Names a path that no earlier call has returned but does not create it. The counter is
    // static, so it runs on across tests: cache1, cache2 and so on. Tests that plant a cookie file
    // create the directory themselves.
    QString freshDir()
    {
        static int n = 0;
        return m_dir->filePath(QStringLiteral("cache%1").arg(++n));
    }

private slots:
    void initTestCase()
    {
        // Has to come before the first Transport is used, or a proxy set on the machine could
        // receive the requests meant for 127.0.0.1.
        clearProxyEnvironment();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_http = std::make_unique<LocalServer>();
        auto &srv = m_http->server();
        srv.Get("/status/(\\d+)", [](const httplib::Request &req, httplib::Response &res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("x", "text/plain");
        });
        // /hop/N/<status>: N more redirects with that status, then the echo.
        srv.Get("/hop/(\\d+)/(\\d+)", [](const httplib::Request &req, httplib::Response &res) {
            // /hop/3/302 leads to /hop/2/302, then /hop/1/302, then /end: N redirects and N + 1
            // requests. The Location holds a path alone, so the client must resolve it against the
            // current URL.
            const int n = std::stoi(req.matches[1]);
            res.status = std::stoi(req.matches[2]);
            res.set_header("Location", n > 1 ? "/hop/" + std::to_string(n - 1) + "/" + std::string(req.matches[2]) : "/end");
        });
        // /redirect?status=S&to=URL for every method.
        auto redirect = [](const httplib::Request &req, httplib::Response &res) {
            // The parameters arrive decoded. A target with a query of its own must therefore be
            // percent-encoded by the test, or its & would end the to parameter.
            res.status = std::stoi(req.get_param_value("status"));
            res.set_header("Location", req.get_param_value("to"));
            // Lets the redirecting answer set a cookie itself, for
            // cookiesOfRedirectingAnswerAreSentToTheTarget.
            if (req.has_param("cookie"))
                res.set_header("Set-Cookie", req.get_param_value("cookie"));
        };
        srv.Get("/redirect", redirect);
        srv.Put("/redirect", redirect);
        srv.Post("/redirect", redirect);
        srv.Patch("/redirect", redirect);
        // /set-cookie?c=<Set-Cookie value>&c=...
        srv.Get("/set-cookie", [](const httplib::Request &req, httplib::Response &res) {
            // Each c parameter becomes a Set-Cookie line of its own, since set_header adds a line
            // and does not replace an earlier one of the same name.
            for (size_t i = 0; i < req.get_param_value_count("c"); ++i)
                res.set_header("Set-Cookie", req.get_param_value("c", i));
            res.set_content("set", "text/plain");
        });
        srv.Get("/gate/(\\d+)", [this](const httplib::Request &req, httplib::Response &res) {
            const int wanted = std::stoi(req.matches[1]);
            std::unique_lock lock(m_gateLock);
            // The count goes up before the others are woken, so each waiting request checks the
            // new number.
            ++m_gateInside;
            m_gateChanged.notify_all();
            // wait_for gives up the lock while it waits, which lets the next request in. With 6
            // wanted, five wait and the sixth finds the count reached and goes on at once. The 5
            // seconds keep a transport that sends one request at a time from hanging the run.
            const bool together = m_gateChanged.wait_for(lock, 5s, [&] { return m_gateInside >= wanted; });
            res.status = together ? 200 : 504;
        });
        // Last: cpp-httplib takes the first pattern that matches.
        installEcho(*m_http);
        // Started once the handlers are in place, since the server's threads look them up from
        // here on.
        m_http->start();
    }

    // The server is destroyed here and not with the members: m_gateLock and m_gateChanged are
    // declared after m_http and so would be destroyed before it, while a /gate handler could still
    // be using them.
    void cleanupTestCase() { m_http.reset(); }

    // Qt Test calls this before each test function and each data row, so request counts and
    // lastRequest refer to the current row. Without the reset of m_gateInside, an earlier count
    // would open the gate too soon.
    void init()
    {
        m_http->clearRequests();
        std::lock_guard lock(m_gateLock);
        m_gateInside = 0;
    }

    // ---- construction and the cookie file -------------------------------------------------

    void constructorCreatesDirectoryAndEmptyCookieFile()
    {
        // Two levels are missing below a path that does not exist yet, so the constructor has to
        // create the whole chain.
        const QString dir = freshDir() + QStringLiteral("/nested/fr.tallivo.Tallivo");
        Transport t(dir);
        QCOMPARE(t.cookieFilePath(), dir + QStringLiteral("/.cookies"));
        QFile f(t.cookieFilePath());
        QVERIFY(f.exists());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The new file has no content at all. The empty array [] appears when cookies are written,
        // see writeAtExitOfEmptyJarWritesEmptyArray.
        QCOMPARE(f.readAll(), QByteArray());
    }

    void constructorFailureIsAnOsError()
    {
        // A regular file where a directory is needed.
        const QString blocker = freshDir();
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        try {
            Transport t(blocker + QStringLiteral("/sub"));
            QFAIL("no StoreError");
        } catch (const StoreError &e) {
            // 20 is ENOTDIR on Linux. The text and osError() must both carry the number the system
            // reported.
            QCOMPARE(failureText(e), QStringLiteral("Not a directory (os error 20)"));
            QCOMPARE(e.osError(), 20);
        }
    }

    void writeAtExitOfEmptyJarWritesEmptyArray()
    {
        const QString dir = freshDir();
        Transport t(dir);
        // Waits until the write is done, so the file can be read straight afterwards.
        awaitTask(t.writeCookiesAtExit());
        QFile f(t.cookieFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[]"));
    }

    void persistentCookieSurvivesRestartSessionCookieDoesNot()
    {
        const QString dir = freshDir();
        // Decoded, the two values are "keep=1; Max-Age=3600; Path=/" and "session=2". The second
        // has neither Max-Age nor Expires, which makes it a session cookie.
        const QString setUrl = m_http->url(QStringLiteral("/set-cookie?c=keep%3D1%3B%20Max-Age%3D3600%3B%20Path%3D%2F&c=session%3D2"));
        {
            // The block destroys this Transport before another one opens the same directory, as a
            // restart of the program would.
            Transport t(dir, allowing({m_http->port()}));
            const Outcome set = send(t, get(setUrl));
            QVERIFY2(set.response, qPrintable(set.error));
            const Outcome again = send(t, get(m_http->url(QStringLiteral("/echo"))));
            QVERIFY(again.response);
            // While the Transport lives, both cookies are sent. They part ways when the jar is
            // written.
            QCOMPARE(m_http->lastRequest().header("cookie"), QStringLiteral("keep=1; session=2"));
            awaitTask(t.writeCookiesAtExit());
        }
        QFile f(dir + QStringLiteral("/.cookies"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        // One line of compact JSON, members in their fixed order, only the persistent cookie.
        QVERIFY(!content.contains('\n'));
        QVERIFY2(content.startsWith("[{\"raw_cookie\":\"keep=1; Max-Age=3600; Path=/\",\"path\":[\"/\",true],"
                                    "\"domain\":{\"HostOnly\":\"127.0.0.1\"},\"expires\":{\"AtUtc\":\""),
                 content.constData());
        // The time in between depends on the clock, so just the closing part is fixed here and the
        // time is checked separately below.
        QVERIFY(content.endsWith("Z\"}}]"));
        const Json doc = Json::parse(content.toStdString());
        QCOMPARE(doc.size(), size_t(1));
        const QDateTime expiry = QDateTime::fromString(QString::fromStdString(doc[0]["expires"]["AtUtc"].get<std::string>()), Qt::ISODate);
        // Max-Age=3600 puts the expiry one hour after the answer. The minute of slack covers a
        // slow run and the loss of fractions of a second.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(expiry) - 3600) < 60);

        Transport restarted(dir, allowing({m_http->port()}));
        // This Transport has received no Set-Cookie yet, so the cookie it sends can come from the
        // file alone.
        QVERIFY(send(restarted, get(m_http->url(QStringLiteral("/echo")))).response);
        QCOMPARE(m_http->lastRequest().header("cookie"), QStringLiteral("keep=1"));
    }

    void cookieFileIsRewrittenAfterEveryAnswerThatSetsCookies()
    {
        const QString dir = freshDir();
        Transport t(dir, allowing({m_http->port()}));
        // a is set twice and b once. The second a has the same name, host and path as the first
        // and replaces it, so three answers leave two records.
        QVERIFY(send(t, get(m_http->url(QStringLiteral("/set-cookie?c=a%3D1%3B%20Max-Age%3D600")))).response);
        QVERIFY(send(t, get(m_http->url(QStringLiteral("/set-cookie?c=a%3D2%3B%20Max-Age%3D600")))).response);
        QVERIFY(send(t, get(m_http->url(QStringLiteral("/set-cookie?c=b%3D3%3B%20Max-Age%3D600")))).response);
        // No write at exit: the background writes alone must leave the latest snapshot.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            // Runs again at each poll and therefore opens the file anew. b was set last, so a
            // snapshot that contains it also contains the later a.
            QFile f(t.cookieFilePath());
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("\"raw_cookie\":\"b=3; Max-Age=600\"");
        }(), 5000);
        QFile f(t.cookieFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Json doc = Json::parse(f.readAll().toStdString());
        QCOMPARE(doc.size(), size_t(2));
        // The replaced cookie keeps its place: a is still the first record and now has its new
        // value.
        QCOMPARE(doc[0]["raw_cookie"].get<std::string>(), std::string("a=2; Max-Age=600"));
    }

    void malformedCookieFileGivesEmptyJarAndIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The first row is not JSON. The next three are JSON of the wrong shape, "bad expiry" is a
        // complete record whose time cannot be read, and "truncated" breaks off inside a literal.
        QTest::newRow("not json") << QByteArray("this is not json");
        QTest::newRow("object") << QByteArray("{\"raw_cookie\":\"a=1\"}");
        QTest::newRow("array of numbers") << QByteArray("[1,2]");
        QTest::newRow("record missing members") << QByteArray("[{\"raw_cookie\":\"old=1\"}]");
        QTest::newRow("bad expiry") << QByteArray("[{\"raw_cookie\":\"old=1\",\"path\":[\"/\",true],\"domain\":{\"HostOnly\":\"127.0.0.1\"},\"expires\":{\"AtUtc\":\"tomorrow\"}}]");
        QTest::newRow("truncated") << QByteArray("[{\"raw_cookie\":\"old=1\",\"path\":[\"/\",tr");
    }
    void malformedCookieFileGivesEmptyJarAndIsReplaced()
    {
        QFETCH(QByteArray, content);
        const QString dir = freshDir();
        QVERIFY(QDir().mkpath(dir));
        {
            // The inner block closes the file, and so flushes it, before the Transport below reads
            // it.
            QFile f(dir + QStringLiteral("/.cookies"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Transport t(dir, allowing({m_http->port()}));
        QVERIFY(send(t, get(m_http->url(QStringLiteral("/echo")))).response);
        // Nothing from the planted file may be sent, not even from the rows where the text old=1
        // itself is readable.
        QVERIFY(!m_http->lastRequest().has("cookie"));
        QVERIFY(send(t, get(m_http->url(QStringLiteral("/set-cookie?c=fresh%3D1%3B%20Max-Age%3D600")))).response);
        awaitTask(t.writeCookiesAtExit());
        QFile f(t.cookieFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Json doc = Json::parse(f.readAll().toStdString());
        // A single record shows that the old content was replaced and not merged with the new
        // cookie.
        QCOMPARE(doc.size(), size_t(1));
        QCOMPARE(doc[0]["raw_cookie"].get<std::string>(), std::string("fresh=1; Max-Age=600"));
    }

    void cookieFileWrittenByHandIsRead()
    {
        // A file with a session-end cookie and an expired one: the first is sent, the second not.
        const QString dir = freshDir();
        QVERIFY(QDir().mkpath(dir));
        {
            QFile f(dir + QStringLiteral("/.cookies"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The first record ends with the session, the second expired in 2001, and the third
            // runs until 2999 but belongs to example.org, which does not match 127.0.0.1. What is
            // left to send is sess=ok.
            f.write("[{\"raw_cookie\":\"sess=ok; Path=/\",\"path\":[\"/\",true],\"domain\":{\"HostOnly\":\"127.0.0.1\"},\"expires\":\"SessionEnd\"},"
                    "{\"raw_cookie\":\"old=gone\",\"path\":[\"/\",false],\"domain\":{\"HostOnly\":\"127.0.0.1\"},\"expires\":{\"AtUtc\":\"2001-01-01T00:00:00Z\"}},"
                    "{\"raw_cookie\":\"dom=yes; Domain=0.1\",\"path\":[\"/\",false],\"domain\":{\"Suffix\":\"example.org\"},\"expires\":{\"AtUtc\":\"2999-01-01T00:00:00Z\"}}]");
        }
        Transport t(dir, allowing({m_http->port()}));
        QVERIFY(send(t, get(m_http->url(QStringLiteral("/echo")))).response);
        QCOMPARE(m_http->lastRequest().header("cookie"), QStringLiteral("sess=ok"));
        awaitTask(t.writeCookiesAtExit());
        QFile f(t.cookieFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Json doc = Json::parse(f.readAll().toStdString());
        // Only the unexpired persistent cookie is written back.
        QCOMPARE(doc.size(), size_t(1));
        // The example.org record is saved although no request here matched it: the host decides
        // what is sent, not what is kept.
        QCOMPARE(doc[0]["domain"]["Suffix"].get<std::string>(), std::string("example.org"));
    }

    // ---- headers ---------------------------------------------------------------------------

    void capturedHeaders_data()
    {
        using Headers = QList<QPair<QString, QString>>;
        using Expected = QMap<QString, QString>;
        QTest::addColumn<QString>("method");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<std::optional<QByteArray>>("body");
        // Every header on the wire besides host, with its value ("*": any value).
        QTest::addColumn<Expected>("expected");

        // The version is joined to the text at compile time, so the macro has to expand to a
        // string literal.
        const QString ua = QStringLiteral("tallivo-http/" TALLIVO_VERSION);
        const QString origin = QStringLiteral("tallivo://localhost");
        // What goes out for a request without any caller headers. The rows build on it through
        // with, so a change to these defaults is made here once.
        const Expected base{{"user-agent", ua}, {"origin", origin}, {"accept", "*/*"}};
        // e is a copy, so base itself stays unchanged. An entry of the same name replaces the
        // default, which is how the row with user-agent custom/1 works.
        auto with = [&](Expected e, Expected more) {
            for (auto it = more.begin(); it != more.end(); ++it)
                e[it.key()] = it.value();
            return e;
        };

        QTest::newRow("GET without body: no content-length")
            << "GET" << Headers{} << std::optional<QByteArray>() << base;
        // The body is an empty optional, yet PUT and POST announce a length of 0. The GET and
        // DELETE rows without a body expect no content-length header at all.
        QTest::newRow("PUT without body: content-length 0, no content-type")
            << "PUT" << Headers{} << std::optional<QByteArray>() << with(base, {{"content-length", "0"}});
        QTest::newRow("POST without body: content-length 0")
            << "POST" << Headers{} << std::optional<QByteArray>() << with(base, {{"content-length", "0"}});
        QTest::newRow("PUT with JSON body")
            << "PUT" << Headers{{"content-type", "application/json"}} << std::optional<QByteArray>("{\"a\":1}")
            << with(base, {{"content-type", "application/json"}, {"content-length", "7"}});
        QTest::newRow("PUT body without content-type gets none")
            << "PUT" << Headers{} << std::optional<QByteArray>("raw") << with(base, {{"content-length", "3"}});
        // The transport's own origin takes the place of the caller's. The jar is empty in this
        // test, so no cookie header is expected.
        QTest::newRow("caller origin and cookie replaced")
            << "GET" << Headers{{"Origin", "https://evil.example"}, {"Cookie", "stolen=1"}}
            << std::optional<QByteArray>() << base;
        QTest::newRow("caller user-agent and accept kept")
            << "GET" << Headers{{"User-Agent", "custom/1"}, {"Accept", "application/json"}}
            << std::optional<QByteArray>() << with(base, {{"user-agent", "custom/1"}, {"accept", "application/json"}});
        // A byte range counts positions in the content as sent, and compression would shift them.
        // This is the one row that expects an accept-encoding header.
        QTest::newRow("range asks for identity")
            << "GET" << Headers{{"Range", "bytes=0-3"}} << std::optional<QByteArray>()
            << with(base, {{"range", "bytes=0-3"}, {"accept-encoding", "identity"}});
        // The expectation is base alone, so not one of these may get through, in whatever letter
        // case it was given. Host and Content-Length would contradict what the transport itself
        // puts on the wire.
        QTest::newRow("controlled headers dropped")
            << "GET"
            << Headers{{"Accept-Encoding", "gzip"}, {"Accept-Charset", "utf-8"}, {"Connection", "close"},
                       {"Content-Length", "99"}, {"Date", "x"}, {"DNT", "1"}, {"Expect", "100-continue"},
                       {"Host", "evil.example"}, {"Referer", "http://x/"}, {"Set-Cookie", "a=b"}, {"TE", "trailers"},
                       {"Trailer", "x"}, {"Upgrade", "h2c"}, {"Via", "1.1 x"}, {"Proxy-Authorization", "Basic eA=="},
                       {"proxy-foo", "1"}, {"Sec-Fetch-Mode", "cors"}, {"Access-Control-Request-Method", "PUT"},
                       {"Access-Control-Request-Headers", "x"}, {"Transfer-Encoding", "chunked"}}
            << std::optional<QByteArray>() << base;
        // X-Empty has to arrive with an empty value and must not disappear.
        QTest::newRow("authorization and other headers kept in order")
            << "GET" << Headers{{"authorization", "Basic dXNlcjpwdw=="}, {"X-Custom", "v"}, {"X-Empty", ""}}
            << std::optional<QByteArray>()
            << with(base, {{"authorization", "Basic dXNlcjpwdw=="}, {"x-custom", "v"}, {"x-empty", ""}});
        // For an upload of 3 MiB over HTTP/1.1, curl would by itself add Expect: 100-continue and
        // wait for the server. No expect header may show up here.
        QTest::newRow("large PUT: no expect")
            << "PUT" << Headers{{"content-type", "application/octet-stream"}}
            << std::optional<QByteArray>(QByteArray(3 * 1024 * 1024, 'z'))
            << with(base, {{"content-type", "application/octet-stream"}, {"content-length", QString::number(3 * 1024 * 1024)}});
        QTest::newRow("DELETE carried unchanged")
            << "DELETE" << Headers{} << std::optional<QByteArray>() << base;
    }
    void capturedHeaders()
    {
        using Headers = QList<QPair<QString, QString>>;
        using Expected = QMap<QString, QString>;
        QFETCH(QString, method);
        QFETCH(Headers, headers);
        QFETCH(std::optional<QByteArray>, body);
        QFETCH(Expected, expected);

        // A hand-written server: it shows the request exactly as it was on the wire.
        RawServer raw([](const std::string &, const std::string &) {
            return RawServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
        });
        Transport t(freshDir(), allowing({raw.port()}));
        HttpRequest r;
        r.method = method;
        r.url = raw.url(QStringLiteral("/capture?x=1"));
        r.headers = headers;
        r.body = body;
        const Outcome o = send(t, r);
        QVERIFY2(o.response, qPrintable(o.error));
        QCOMPARE(o.response->status, 200);
        // One request on the wire, so the first head is the one under test.
        QCOMPARE(raw.heads().size(), size_t(1));
        const QStringList lines = QString::fromStdString(raw.heads().front()).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.front(), method + QStringLiteral(" /capture?x=1 HTTP/1.1"));
        QCOMPARE(QByteArray::fromStdString(raw.bodies().front()), body.value_or(QByteArray()));

        Expected seen;
        // The request line is skipped. Each remaining line must have a name before its colon, so a
        // blank line among them would fail as well.
        for (const QString &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            QVERIFY2(colon > 0, qPrintable(line));
            const QString name = line.left(colon).toLower();
            const QString value = line.mid(colon + 1).trimmed();
            // The value contains the server's port, which differs from run to run, so it is
            // checked here and kept out of the comparison below.
            if (name == QLatin1String("host")) {
                QCOMPARE(value, QStringLiteral("127.0.0.1:%1").arg(raw.port()));
                continue;
            }
            // The map would quietly keep the later of two equal names, so a repeated header has to
            // be noticed before it is stored.
            QVERIFY2(!seen.contains(name), qPrintable(QStringLiteral("header sent twice: ") + name));
            seen[name] = value;
        }
        // The comparison covers the whole map, so an unexpected header fails the row just as a
        // missing one does.
        QCOMPARE(seen, expected);
    }

    void unsendableCallerHeaderFails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        // Sent as given, the part after the line break would become a header line of its own.
        QTest::newRow("line break in value") << "X-A" << "v\r\nX-Injected: 1";
        QTest::newRow("colon in name") << "X-A: b" << "v";
        QTest::newRow("empty name") << "" << "v";
    }
    void unsendableCallerHeaderFails()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        Transport t(freshDir(), allowing({m_http->port()}));
        const Outcome o = send(t, get(m_http->url(QStringLiteral("/x?token=SECRET")), {{name, value}}));
        // The URL in the message has lost its query, which keeps the token out of error texts.
        QCOMPARE(o.error, QStringLiteral("invalid request header for url (%1)").arg(m_http->url(QStringLiteral("/x"))));
        // The headers are checked before anything is sent, so the server has seen no request.
        QCOMPARE(m_http->requestCount(), size_t(0));
    }

    // ---- answers ---------------------------------------------------------------------------

    void statusText_data()
    {
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("statusText");
        // The text is derived from the code and not from the server's phrase: "200 Totally Fine"
        // gives OK. A code without a standard phrase, such as 299 or 599, gives an empty text, and
        // the server's wording is not used in its place.
        QTest::newRow("200 with another phrase") << QByteArray("HTTP/1.1 200 Totally Fine") << 200 << "OK";
        QTest::newRow("200 without phrase") << QByteArray("HTTP/1.1 200 ") << 200 << "OK";
        QTest::newRow("299 has none") << QByteArray("HTTP/1.1 299 Custom") << 299 << "";
        QTest::newRow("404") << QByteArray("HTTP/1.1 404 Nope") << 404 << "Not Found";
        QTest::newRow("422") << QByteArray("HTTP/1.1 422 Whatever") << 422 << "Unprocessable Content";
        QTest::newRow("503") << QByteArray("HTTP/1.1 503 Down") << 503 << "Service Unavailable";
        QTest::newRow("599 has none") << QByteArray("HTTP/1.1 599 Odd") << 599 << "";
    }
    void statusText()
    {
        QFETCH(QByteArray, statusLine);
        QFETCH(int, status);
        QFETCH(QString, statusText);
        RawServer raw([&](const std::string &, const std::string &) {
            return RawServer::Reply{statusLine.toStdString() + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"};
        });
        Transport t(freshDir(), allowing({raw.port()}));
        const Outcome o = send(t, get(raw.url(QStringLiteral("/s"))));
        QVERIFY2(o.response, qPrintable(o.error));
        QCOMPARE(o.response->status, status);
        QCOMPARE(o.response->statusText, statusText);
        // Success covers 200 to 299 with both ends included, so 299 counts although it has no
        // text.
        QCOMPARE(o.response->successful(), status >= 200 && status <= 299);
        QCOMPARE(o.response->body, QByteArray("hi"));
    }

    void bodylessStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("200 keeps its body") << 200 << QByteArray("hello");
        QTest::newRow("204") << 204 << QByteArray();
        QTest::newRow("205") << 205 << QByteArray();
        QTest::newRow("304") << 304 << QByteArray();
    }
    void bodylessStatuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // A server that wrongly sends a body anyway.
        RawServer raw([&](const std::string &, const std::string &) {
            // Five bytes are sent whatever the status, so an empty body in the result shows that
            // the transport dropped them because of the code.
            return RawServer::Reply{"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"};
        });
        Transport t(freshDir(), allowing({raw.port()}));
        const Outcome o = send(t, get(raw.url(QStringLiteral("/b"))));
        QVERIFY2(o.response, qPrintable(o.error));
        QCOMPARE(o.response->status, status);
        QCOMPARE(o.response->body, body);
    }

    void responseHeadersLowerCasedAndRepeated()
    {
        RawServer raw([](const std::string &, const std::string &) {
            // X-Multi comes twice, in different letter case and with another header in between.
            // Both must stay separate entries in the order they arrived, with their names in lower
            // case, and the bytes c3 a9 must be read as UTF-8.
            return RawServer::Reply{"HTTP/1.1 200 OK\r\nX-Multi: one\r\nContent-Type: text/plain\r\nx-multi: two\r\n"
                                    "X-Utf8: caf\xc3\xa9\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
        });
        Transport t(freshDir(), allowing({raw.port()}));
        const Outcome o = send(t, get(raw.url(QStringLiteral("/h?q=1"))));
        QVERIFY2(o.response, qPrintable(o.error));
        const QList<QPair<QString, QString>> expected{{"x-multi", "one"}, {"content-type", "text/plain"}, {"x-multi", "two"},
                                                      {"x-utf8", QStringLiteral("café")}, {"content-length", "0"}, {"connection", "close"}};
        QCOMPARE(o.response->headers, expected);
        // The response keeps its URL with the query, unlike the URLs in error texts.
        QCOMPARE(o.response->url, raw.url(QStringLiteral("/h?q=1")));
    }

    void nonUtf8HeaderValueFails()
    {
        RawServer raw([](const std::string &, const std::string &) {
            // The byte e9 followed by a line end is not UTF-8. The whole answer fails; the value
            // is neither guessed at nor left out.
            return RawServer::Reply{"HTTP/1.1 200 OK\r\nX-Bad: caf\xe9\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"};
        });
        Transport t(freshDir(), allowing({raw.port()}));
        const Outcome o = send(t, get(raw.url(QStringLiteral("/bad?token=SECRET"))));
        QVERIFY(!o.response);
        QCOMPARE(o.error, QStringLiteral("invalid response header for url (%1)").arg(raw.url(QStringLiteral("/bad"))));
    }

    void connectionClosedMidBodyFails()
    {
        RawServer raw([](const std::string &, const std::string &) {
            // 1000 bytes are announced, 17 are sent and then the connection closes. The head has
            // arrived by then, so the error speaks of the body, and the part already received is
            // not returned as an answer.
            return RawServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a part of it"};
        });
        Transport t(freshDir(), allowing({raw.port()}));
        const Outcome o = send(t, get(raw.url(QStringLiteral("/cut?token=SECRET#frag"))));
        QVERIFY(!o.response);
        QCOMPARE(o.error, QStringLiteral("error reading response body for url (%1)").arg(raw.url(QStringLiteral("/cut"))));
    }

    void answerThatIsNotHttpFails()
    {
        RawServer raw([](const std::string &, const std::string &) { return RawServer::Reply{"SSH-2.0-OpenSSH\r\n\r\n"}; });
        Transport t(freshDir(), allowing({raw.port()}));
        const Outcome o = send(t, get(raw.url(QStringLiteral("/"))));
        // No status line was recognised, so this counts as a failure to send and not as one of
        // reading the body.
        QCOMPARE(o.error, QStringLiteral("error sending request for url (%1)").arg(raw.url(QStringLiteral("/"))));
    }

    void silentServerFailsAfterStallTimeout()
    {
        // The server would answer after 30 s; the 1 s stall limit ends the request first.
        RawServer raw([](const std::string &, const std::string &) {
            return RawServer::Reply{"", 30000, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlate"};
        });
        TransportOptions o = allowing({raw.port()});
        o.stallTimeout = 1s;
        Transport t(freshDir(), o);
        // The wait must leave the calling thread's event loop free: a timer keeps ticking.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        const Outcome out = send(t, get(raw.url(QStringLiteral("/silent"))));
        ticker.stop();
        QCOMPARE(out.error, QStringLiteral("error sending request for url (%1)").arg(raw.url(QStringLiteral("/silent"))));
        // A free event loop could tick about 50 times in the one second of waiting. Asking for 20
        // leaves room for a busy machine, while a blocked thread would stay far below that.
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    }

    void stalledBodyFails()
    {
        RawServer raw([](const std::string &, const std::string &) {
            // The head and 4 of the 10 bytes come at once, the other 6 after 30 seconds. The stall
            // limit has to apply while the body is being read as well, and the error then names
            // that stage.
            return RawServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npart", 30000, "rest!!"};
        });
        TransportOptions o = allowing({raw.port()});
        o.stallTimeout = 1s;
        Transport t(freshDir(), o);
        const Outcome out = send(t, get(raw.url(QStringLiteral("/stall"))));
        QCOMPARE(out.error, QStringLiteral("error reading response body for url (%1)").arg(raw.url(QStringLiteral("/stall"))));
    }

    // ---- hostile servers --------------------------------------------------------------------

    void answerPastItsLimitIsStopped_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("endless chunked answer") << false;
        QTest::newRow("2 GB announced") << true;
    }
    void answerPastItsLimitIsStopped()
    {
        QFETCH(bool, announced);
        // Raised on a server thread and read by the test, hence atomic. It is declared before the
        // server so that it still exists while the server shuts down.
        std::atomic<qint64> sent{0};
        LocalServer endless;
        endless.server().Get("/find", [&](const httplib::Request &, httplib::Response &res) {
            const std::string block(64 * 1024, 'x');
            auto provider = [&sent, block](size_t, httplib::DataSink &sink) {
                // Past 2 GiB the provider stops by itself, so a transport that keeps reading makes
                // the test fail and does not run on without end. The write returns false once the
                // connection is gone.
                if (sent.load() > qint64(1) << 31 || !sink.write(block.data(), block.size()))
                    return false;
                sent += qint64(block.size());
                return true;
            };
            // The announced answer states its size in advance, 2 << 30 or 2147483648 bytes, and
            // could be refused on that figure. The chunked one gives no size, so the limit can be
            // noticed only by counting.
            if (announced)
                res.set_content_provider(size_t(2) << 30, "application/json",
                                         [provider](size_t offset, size_t, httplib::DataSink &sink) { return provider(offset, sink); });
            else
                res.set_chunked_content_provider("application/json", provider);
        });
        endless.start();
        Transport t(freshDir(), allowing({endless.port()}));
        HttpRequest request = get(endless.url(QStringLiteral("/find?authToken=SECRET")));
        // Size in bytes, then time. The 30 seconds are meant to be ample, so that the size is what
        // ends the request.
        request.limits = {1024 * 1024, 30s};
        const std::optional<TransportError> failure = failureOf(t, std::move(request));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), TransportError::Kind::TooLarge);
        QCOMPARE(failure->limitBytes(), qint64(1024 * 1024));
        QCOMPARE(QString::fromUtf8(failure->what()),
                 QStringLiteral("response body larger than 1048576 bytes for url (%1)").arg(endless.url(QStringLiteral("/find"))));
        // Reading stopped near the limit: the server could not push much more before the
        // connection closed (socket buffers only).
        QVERIFY2(sent.load() < 64LL * 1024 * 1024, qPrintable(QString::number(sent.load())));
    }

    void slowAnswerEndsAtItsTimeLimit()
    {
        // Two bytes a second never trip the stall limit; the overall limit ends it.
        LocalServer drip;
        drip.server().Get("/find", [](const httplib::Request &, httplib::Response &res) {
            // Taken when the request arrives. After 60 seconds the provider returns false, which
            // ends the answer even if the client never hangs up.
            auto start = std::chrono::steady_clock::now();
            res.set_chunked_content_provider("application/json", [start](size_t, httplib::DataSink &sink) {
                std::this_thread::sleep_for(500ms);
                return std::chrono::steady_clock::now() - start < 60s && sink.write("x", 1);
            });
        });
        drip.start();
        Transport t(freshDir(), allowing({drip.port()}));
        HttpRequest request = get(drip.url(QStringLiteral("/find")));
        // At one byte each half second, about four bytes have come when the 2 seconds are over,
        // nowhere near the size limit.
        request.limits = {1024 * 1024, 2s};
        const std::optional<TransportError> failure = failureOf(t, std::move(request));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), TransportError::Kind::TimedOut);
        QCOMPARE(QString::fromUtf8(failure->what()), QStringLiteral("time limit reached for url (%1)").arg(drip.url(QStringLiteral("/find"))));
    }

    void stoppedRequestEndsAtOnce()
    {
        LocalServer drip;
        drip.server().Get("/find", [](const httplib::Request &, httplib::Response &res) {
            auto start = std::chrono::steady_clock::now();
            res.set_chunked_content_provider("application/json", [start](size_t, httplib::DataSink &sink) {
                std::this_thread::sleep_for(200ms);
                return std::chrono::steady_clock::now() - start < 60s && sink.write("x", 1);
            });
        });
        drip.start();
        Transport t(freshDir(), allowing({drip.port()}));
        // Shared between the request and the timer's lambda, so it lives until both are done with
        // it.
        auto stop = std::make_shared<RequestStop>();
        HttpRequest request = get(drip.url(QStringLiteral("/find")));
        request.stop = stop;
        // The timer fires in the event loop that runs while the request is awaited. By 300 ms the
        // server, which sends a byte after each 200 ms, has begun its answer.
        QTimer::singleShot(300ms, [stop] { stop->stop(); });
        // The request is copied here and not moved, so that the second attempt below carries the
        // same token.
        const std::optional<TransportError> failure = failureOf(t, request);
        QVERIFY(failure);
        QCOMPARE(failure->kind(), TransportError::Kind::Stopped);
        // Once stopped, the same token refuses to start anything.
        const std::optional<TransportError> again = failureOf(t, request);
        QVERIFY(again);
        QCOMPARE(again->kind(), TransportError::Kind::Stopped);
    }

    void cookieFloodIsBounded()
    {
        LocalServer flood;
        flood.server().Get("/flood", [](const httplib::Request &req, httplib::Response &res) {
            const std::string round = req.get_param_value("round");
            // The round is part of the name, so no cookie replaces another: c0_0 to c2_499 make
            // 1500 different ones.
            for (int i = 0; i < 500; ++i)
                res.set_header("Set-Cookie", "c" + round + "_" + std::to_string(i) + "=v; Max-Age=3600");
            res.set_content("{}", "application/json");
        });
        installEcho(flood);
        flood.start();
        const QString dir = freshDir();
        Transport t(dir, allowing({flood.port()}));
        for (int round = 0; round < 3; ++round)
            QVERIFY(send(t, get(flood.url(QStringLiteral("/flood?round=%1").arg(round)))).response);
        // A further request is needed to see the jar, because its content shows up in the cookie
        // header the server receives.
        QVERIFY(send(t, get(flood.url(QStringLiteral("/end")))).response);
        const QString cookies = flood.lastRequest().header("cookie");
        // These cookies contain one = each, so counting the signs counts the cookies. 180 of the
        // 1500 remain.
        QCOMPARE(cookies.count(QStringLiteral("=")), 180);
        // The newest stay: the last round's last cookie is sent, the first round's are gone.
        QVERIFY(cookies.contains(QStringLiteral("c2_499=")));
        // 180 is less than the 500 of a single round, so if the newest stay, nothing of the first
        // round can be left.
        QVERIFY(!cookies.contains(QStringLiteral("c0_")));
        awaitTask(t.writeCookiesAtExit());
        QFile file(t.cookieFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The limit holds for the file as well as for the header.
        QCOMPARE(Json::parse(file.readAll().toStdString()).size(), std::size_t(180));
    }

    void headersTooLargeDropsTheServersCookiesOnce_data()
    {
        // With always set, the server answers 431 even without a cookie, so the retry fails too
        // and its 431 is what the caller gets.
        QTest::addColumn<bool>("always");
        QTest::addColumn<int>("status");
        QTest::newRow("refuses its cookies only") << false << 200;
        QTest::newRow("refuses everything") << true << 431;
    }
    void headersTooLargeDropsTheServersCookiesOnce()
    {
        QFETCH(bool, always);
        QFETCH(int, status);
        LocalServer picky;
        picky.server().Get("/set", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Set-Cookie", "big=1; Max-Age=3600");
            res.set_content("{}", "application/json");
        });
        picky.server().Get("/find", [always](const httplib::Request &req, httplib::Response &res) {
            res.status = (always || req.has_header("Cookie")) ? 431 : 200;
        });
        picky.start();
        // A cookie of another server stays.
        Transport t(freshDir(), allowing({picky.port(), m_http->port()}));
        QVERIFY(send(t, get(m_http->url(QStringLiteral("/set-cookie?c=other%3D1%3B%20Max-Age%3D3600")))).response);
        // This server is addressed as localhost and the other as 127.0.0.1. Cookies ignore ports,
        // so under one host name the two servers would share their cookies and the check at the
        // end would mean nothing.
        QVERIFY(send(t, get(picky.url(QStringLiteral("/set"), QStringLiteral("localhost")))).response);
        // Forgets the /set request, so that the count below covers the attempts at /find alone.
        picky.clearRequests();
        const Outcome o = send(t, get(picky.url(QStringLiteral("/find"), QStringLiteral("localhost"))));
        QVERIFY2(o.response, qPrintable(o.error));
        QCOMPARE(o.response->status, status);
        // Reported in both rows, whether or not leaving out the cookies helped.
        QVERIFY(o.response->cookiesDropped);
        // The first attempt and one retry. In the row that refuses everything, the second 431 must
        // end the matter and not start another round.
        QCOMPARE(picky.requestCount(), size_t(2));
        QVERIFY(picky.requests().front().has("cookie"));
        QVERIFY(!picky.lastRequest().has("cookie"));
        QVERIFY(send(t, get(m_http->url(QStringLiteral("/end")))).response);
        QCOMPARE(m_http->lastRequest().header("cookie"), QStringLiteral("other=1"));
    }

    // ---- scope and failures ----------------------------------------------------------------

    void scope_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        // The scheme is checked before the rest and is named in lower case even when the URL has
        // it in capitals. The other messages quote the URL without its query and fragment.
        QTest::newRow("ftp") << "ftp://127.0.0.1/file" << "scheme ftp not supported";
        QTest::newRow("FTP upper case") << "FTP://127.0.0.1/file" << "scheme ftp not supported";
        QTest::newRow("file") << "file:///etc/passwd" << "scheme file not supported";
        QTest::newRow("http 8080") << "http://127.0.0.1:8080/service.php/auth/login?token=SECRET"
                                   << "url not allowed on the configured scope: http://127.0.0.1:8080/service.php/auth/login";
        QTest::newRow("https 8443") << "https://musee.example.org:8443/providence/?x=SECRET#f"
                                    << "url not allowed on the configured scope: https://musee.example.org:8443/providence/";
        // A default port goes with its own scheme: 80 is allowed for http and 443 for https, not
        // the other way round.
        QTest::newRow("https on 80") << "https://127.0.0.1:80/" << "url not allowed on the configured scope: https://127.0.0.1:80/";
        QTest::newRow("http on 443") << "http://127.0.0.1:443/" << "url not allowed on the configured scope: http://127.0.0.1:443/";
        QTest::newRow("relative") << "/service.php?token=SECRET" << "invalid url (/service.php)";
        QTest::newRow("no host") << "http://?token=SECRET" << "invalid url (http://)";
        // Qt sees no host where curl would take the next segment: refused, never sent.
        QTest::newRow("empty authority") << "http:///127.0.0.1/?token=SECRET" << "invalid url (http:///127.0.0.1/)";
        QTest::newRow("single slash") << "https:/127.0.0.1/x" << "invalid url (https:/127.0.0.1/x)";
    }
    void scope()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);
        Transport t(freshDir());
        const Outcome o = send(t, get(url));
        QVERIFY(!o.response);
        QCOMPARE(o.error, error);
    }

    void disallowedPortRefusedBeforeAnyConnection()
    {
        RawServer raw([](const std::string &, const std::string &) { return RawServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}; });
        Transport t(freshDir());   // the server's port is not allowed
        const Outcome o = send(t, get(raw.url(QStringLiteral("/x?token=SECRET"))));
        QCOMPARE(o.error, QStringLiteral("url not allowed on the configured scope: %1").arg(raw.url(QStringLiteral("/x"))));
        // The server would notice a connection on its own thread, a little later, so the test
        // waits before it counts.
        QTest::qWait(100);
        QCOMPARE(raw.connectionCount(), size_t(0));
    }

    void defaultPortsAllowed_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("http without port") << "http://127.0.0.1/x";
        QTest::newRow("http :80") << "http://127.0.0.1:80/x";
        QTest::newRow("https without port") << "https://127.0.0.1/x";
        QTest::newRow("https :443") << "https://127.0.0.1:443/x";
    }
    void defaultPortsAllowed()
    {
        // Nothing may listen there (or a local server might): either way the request gets past
        // the scope and is really attempted.
        QFETCH(QString, url);
        Transport t(freshDir());
        const Outcome o = send(t, get(url));
        // An answer of whatever status passes. Without one, the text must be that of a failed
        // connection and not of a refused scope. It shows the URL without a default port, hence
        // the two replacements.
        if (!o.response)
            QCOMPARE(o.error, QStringLiteral("error sending request for url (%1)").arg(url.replace(QStringLiteral(":80/"), QStringLiteral("/")).replace(QStringLiteral(":443/"), QStringLiteral("/"))));
    }

    void refusedConnectionTextHasNoQuery()
    {
        const int port = RawServer::closedPort();
        Transport t(freshDir(), allowing({port}));
        // The URL holds each part that must stay out of the message: user name and password, query
        // and fragment. Scheme, host, port and path are what remains.
        const Outcome o = send(t, get(QStringLiteral("http://user:pw@127.0.0.1:%1/service.php/auth/login?authToken=SECRET#top").arg(port)));
        QVERIFY(!o.response);
        QCOMPARE(o.error, QStringLiteral("error sending request for url (http://127.0.0.1:%1/service.php/auth/login)").arg(port));
        QVERIFY(!o.error.contains(QStringLiteral("SECRET")));
        QVERIFY(!o.error.contains(QStringLiteral("pw")));
    }

    void unresolvableHostFails()
    {
        Transport t(freshDir());
        // The ending .invalid is reserved for names that do not exist, so resolving it must fail
        // on any network.
        const Outcome o = send(t, get(QStringLiteral("http://tallivo-no-such-host.invalid/a?b=SECRET")));
        QCOMPARE(o.error, QStringLiteral("error sending request for url (http://tallivo-no-such-host.invalid/a)"));
    }

    // ---- redirects -------------------------------------------------------------------------

    void redirectMethods_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("finalMethod");
        QTest::addColumn<bool>("keepsBody");
        // For 301 and 302, POST alone turns into GET and loses its body. PUT and PATCH are
        // repeated with theirs.
        for (int s : {301, 302}) {
            QTest::addRow("%d GET", s) << s << "GET" << "GET" << false;
            QTest::addRow("%d PUT", s) << s << "PUT" << "PUT" << true;
            QTest::addRow("%d POST", s) << s << "POST" << "GET" << false;
            QTest::addRow("%d PATCH", s) << s << "PATCH" << "PATCH" << true;
        }
        // 303 asks for the result with GET whatever was sent, so PUT and POST both lose their
        // body. HEAD is the exception, tested in headRedirectedBy303StaysHead.
        QTest::addRow("303 GET") << 303 << "GET" << "GET" << false;
        QTest::addRow("303 PUT") << 303 << "PUT" << "GET" << false;
        QTest::addRow("303 POST") << 303 << "POST" << "GET" << false;
        // 307 and 308 leave the method and the body as they were, POST included.
        for (int s : {307, 308}) {
            QTest::addRow("%d GET", s) << s << "GET" << "GET" << false;
            QTest::addRow("%d PUT", s) << s << "PUT" << "PUT" << true;
            QTest::addRow("%d POST", s) << s << "POST" << "POST" << true;
        }
    }
    void redirectMethods()
    {
        QFETCH(int, status);
        QFETCH(QString, method);
        QFETCH(QString, finalMethod);
        QFETCH(bool, keepsBody);
        Transport t(freshDir(), allowing({m_http->port()}));
        HttpRequest r;
        r.method = method;
        // The server decodes the target to /end?q=1. The encoded target goes in with the last arg
        // call, because a further one would take its %3F for the place marker %3.
        r.url = m_http->url(QStringLiteral("/redirect?status=%1&to=%2#frag").arg(status).arg(QStringLiteral("/end%3Fq%3D1")));
        const bool sendsBody = method != QLatin1String("GET");
        if (sendsBody) {
            r.body = QByteArray("{\"v\":1}");
            r.headers = {{"content-type", "application/json"}, {"authorization", "Basic eDp5"}};
        }
        const Outcome o = send(t, r);
        QVERIFY2(o.response, qPrintable(o.error));
        QCOMPARE(o.response->status, 200);
        // The fragment of the first URL was not sent and is not carried over to the final one
        // either.
        QCOMPARE(o.response->url, m_http->url(QStringLiteral("/end?q=1")));
        const auto reqs = m_http->requests();
        QCOMPARE(reqs.size(), size_t(2));
        const LocalServer::Request &second = reqs[1];
        QCOMPARE(QString::fromStdString(second.method), finalMethod);
        QCOMPARE(second.path, std::string("/end"));
        QCOMPARE(second.body, keepsBody ? std::string("{\"v\":1}") : std::string());
        // Content type and length go together with the body: a request that became a GET must not
        // describe content it no longer has.
        QCOMPARE(second.has("content-type"), keepsBody);
        if (keepsBody)
            QCOMPARE(second.header("content-length"), QStringLiteral("7"));
        else
            QVERIFY(!second.has("content-length"));
        // Same host and port: the authorization stays; no referer.
        QCOMPARE(second.has("authorization"), sendsBody);
        QVERIFY(!second.has("referer"));
    }

    void headRedirectedBy303StaysHead()
    {
        Transport t(freshDir(), allowing({m_http->port()}));
        // cpp-httplib answers HEAD through the GET handlers.
        HttpRequest r;
        r.method = QStringLiteral("HEAD");
        r.url = m_http->url(QStringLiteral("/redirect?status=303&to=/end"));
        const Outcome o = send(t, r);
        QVERIFY2(o.response, qPrintable(o.error));
        const auto reqs = m_http->requests();
        QCOMPARE(reqs.size(), size_t(2));
        // Turning HEAD into GET would bring in a body that the caller did not ask for.
        QCOMPARE(reqs[1].method, std::string("HEAD"));
    }

    void redirectChainLimit_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("succeeds");
        // Ten redirects are followed whatever their status, and the eleventh ends the request with
        // an error.
        for (int s : {301, 302, 303, 307, 308}) {
            QTest::addRow("10 x %d followed", s) << 10 << s << true;
            QTest::addRow("11 x %d fail", s) << 11 << s << false;
        }
        QTest::addRow("1 x 302 followed") << 1 << 302 << true;
    }
    void redirectChainLimit()
    {
        QFETCH(int, hops);
        QFETCH(int, status);
        QFETCH(bool, succeeds);
        Transport t(freshDir(), allowing({m_http->port()}));
        const QString start = m_http->url(QStringLiteral("/hop/%1/%2?token=SECRET").arg(hops).arg(status));
        const Outcome o = send(t, get(start));
        if (succeeds) {
            QVERIFY2(o.response, qPrintable(o.error));
            QCOMPARE(o.response->status, 200);
            QCOMPARE(o.response->url, m_http->url(QStringLiteral("/end")));
            // One request for each redirect and one for /end.
            QCOMPARE(m_http->requestCount(), size_t(hops + 1));
        } else {
            // The text names the URL whose answer asked for the redirect too many.
            QCOMPARE(o.error, QStringLiteral("error following redirect for url (%1)").arg(m_http->url(QStringLiteral("/hop/1/%1").arg(status))));
            // From /hop/11 down to /hop/1 makes 11 requests. The answer to the last one asks for
            // an eleventh redirect, which is not followed, so /end is never requested.
            QCOMPARE(m_http->requestCount(), size_t(11));
        }
    }

    void redirectToOtherSchemeFails_data()
    {
        QTest::addColumn<QString>("location");
        QTest::newRow("ftp") << "ftp://127.0.0.1/file";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("javascript") << "javascript:alert(1)";
        // These two are refused in a Location just as scope() expects for a URL given directly.
        QTest::newRow("empty authority") << "http:///127.0.0.1/end";
        QTest::newRow("single slash") << "http:/127.0.0.1/end";
    }
    void redirectToOtherSchemeFails()
    {
        QFETCH(QString, location);
        Transport t(freshDir(), allowing({m_http->port()}));
        const QString url = m_http->url(QStringLiteral("/redirect?status=302&to=%1").arg(QString::fromUtf8(QUrl::toPercentEncoding(location))));
        const Outcome o = send(t, get(url));
        // The message names the URL that sent the redirect, without its query, and not the target.
        QCOMPARE(o.error, QStringLiteral("error following redirect for url (%1)").arg(m_http->url(QStringLiteral("/redirect"))));
    }

    void redirectToDisallowedPortFails()
    {
        Transport t(freshDir(), allowing({m_http->port()}));
        const Outcome o = send(t, get(m_http->url(QStringLiteral("/redirect?status=302&to=http://127.0.0.1:8080/x%3Ft%3DSECRET"))));
        // Here the message names the target, because the target is what lies outside the scope.
        // Its decoded query ?t=SECRET is cut off.
        QCOMPARE(o.error, QStringLiteral("url not allowed on the configured scope: http://127.0.0.1:8080/x"));
    }

    // A configured server on any port and under a path: its requests go through without any
    // port allowed by the options; anything else is refused before a connection is made.
    void configuredScope_data()
    {
        QTest::addColumn<QString>("scope");     // {port}: the local server's port
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("under the path") << "http://127.0.0.1:{port}/providence" << "http://127.0.0.1:{port}/providence/service.php/auth/login?t=1" << true;
        QTest::newRow("the path itself") << "http://127.0.0.1:{port}/providence/" << "http://127.0.0.1:{port}/providence" << true;
        QTest::newRow("root scope") << "http://127.0.0.1:{port}" << "http://127.0.0.1:{port}/any/thing" << true;
        // The scheme is written in capitals and must still match the scope.
        QTest::newRow("host case") << "http://127.0.0.1:{port}/p" << "HTTP://127.0.0.1:{port}/p/x" << true;
        // The scope's path has to match in whole segments. Comparing characters alone would let
        // providence2 pass, since it begins with providence.
        QTest::newRow("sibling path") << "http://127.0.0.1:{port}/providence" << "http://127.0.0.1:{port}/providence2/x" << false;
        QTest::newRow("parent path") << "http://127.0.0.1:{port}/providence" << "http://127.0.0.1:{port}/" << false;
        // The text begins with the scope's path, but the dot segments lead to /admin, which is
        // outside.
        QTest::newRow("dot segments") << "http://127.0.0.1:{port}/providence" << "http://127.0.0.1:{port}/providence/../admin" << false;
        // Both names may reach the same machine. The host is compared as written in the URL, not
        // by the address behind it.
        QTest::newRow("other host") << "http://127.0.0.1:{port}/p" << "http://localhost:{port}/p/x" << false;
        QTest::newRow("other port") << "http://127.0.0.1:{port}/p" << "http://127.0.0.1:1/p/x" << false;
        // Port 80 is allowed when no scope is set. Once a request has one, the scope alone
        // decides.
        QTest::newRow("default port outside") << "http://127.0.0.1:{port}/p" << "http://127.0.0.1/p/x" << false;
        QTest::newRow("other scheme") << "http://127.0.0.1:{port}/p" << "https://127.0.0.1:{port}/p/x" << false;
    }
    void configuredScope()
    {
        QFETCH(QString, scope);
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        const QString port = QString::number(m_http->port());
        // Built without extra ports, so the request's scope is the one thing that can let the
        // local server's port through.
        Transport t(freshDir());
        HttpRequest request = get(url.replace(QStringLiteral("{port}"), port));
        request.scope = scope.replace(QStringLiteral("{port}"), port);
        const Outcome o = send(t, request);
        if (allowed) {
            QVERIFY2(o.response, qPrintable(o.error));
            QCOMPARE(o.response->status, 200);
        } else {
            QVERIFY(!o.response);
            QVERIFY2(o.error.startsWith(QStringLiteral("url not allowed on the configured scope: ")), qPrintable(o.error));
        }
    }

    void redirectsStayInTheConfiguredScope()
    {
        const QString base = m_http->url(QString());
        Transport t(freshDir());
        HttpRequest inside = get(m_http->url(QStringLiteral("/redirect?status=302&to=%2Fend")));
        inside.scope = base;
        const Outcome followed = send(t, inside);
        QVERIFY2(followed.response, qPrintable(followed.error));
        // The echoed body proves that the target itself answered and not the redirecting page.
        QCOMPARE(followed.response->body, QByteArray("GET /end"));

        // Out of the path, to another port, to the same host without its port.
        const QString port = QString::number(m_http->port());
        for (const QString &to : {m_http->url(QStringLiteral("/elsewhere")), QStringLiteral("http://127.0.0.1:8080/redirect"),
                                  QStringLiteral("http://localhost:%1/redirect").arg(port)}) {
            HttpRequest out = get(m_http->url(QStringLiteral("/redirect?status=307&to=%1")
                                                  .arg(QString::fromUtf8(QUrl::toPercentEncoding(to + QStringLiteral("?authToken=SECRET"))))));
            // The scope is narrowed to /redirect. /elsewhere leaves that path on the same server,
            // while the other two targets keep the path and differ in port or host name alone.
            out.scope = m_http->url(QStringLiteral("/redirect"));
            const Outcome o = send(t, out);
            // The text gives the target as it was before the token was appended.
            QCOMPARE(o.error, QStringLiteral("url not allowed on the configured scope: %1").arg(to));
        }
    }

    void redirectAcrossHostsDropsCredentials_data()
    {
        QTest::addColumn<QString>("targetHost");   // "" = the other server (port change)
        QTest::addColumn<bool>("crossOrigin");
        QTest::newRow("same host and port") << "127.0.0.1" << false;
        QTest::newRow("other host name, same port") << "localhost" << true;
        QTest::newRow("other port") << "" << true;
    }
    void redirectAcrossHostsDropsCredentials()
    {
        QFETCH(QString, targetHost);
        QFETCH(bool, crossOrigin);
        // Same host as m_http but another port, which is enough to make it another origin.
        LocalServer other;
        installEcho(other);
        other.start();
        Transport t(freshDir(), allowing({m_http->port(), other.port()}));
        // A jar cookie of 127.0.0.1 for the first leg.
        QVERIFY(send(t, get(m_http->url(QStringLiteral("/set-cookie?c=jar%3D1")))).response);
        // Drops the request that set the cookie, so the first logged request is the redirecting
        // one.
        m_http->clearRequests();

        // The redirecting server copies the session's token into its Location.
        const QString target = targetHost.isEmpty() ? other.url(QStringLiteral("/end?authToken=SECRET&x=1"))
                                                    : m_http->url(QStringLiteral("/end?authToken=SECRET&x=1"), targetHost);
        const QString url = m_http->url(QStringLiteral("/redirect?status=302&to=%1&authToken=SECRET").arg(QString::fromUtf8(QUrl::toPercentEncoding(target))));
        // Authorization, Cookie2 and WWW-Authenticate have to go when the origin changes. X-Kept
        // stands for ordinary headers, which are passed on in each row.
        const Outcome o = send(t, get(url, {{"Authorization", "Basic dXNlcjpwYXNz"}, {"Cookie2", "x"},
                                            {"WWW-Authenticate", "Basic"}, {"X-Kept", "yes"}}));
        QVERIFY2(o.response, qPrintable(o.error));
        // On the way to another origin the authToken parameter is taken out of the target, while
        // x=1 stays. On the same origin the target is used as it came.
        QCOMPARE(o.response->url, crossOrigin ? QString(target).replace(QStringLiteral("authToken=SECRET&"), QString()) : target);
        const LocalServer::Request first = m_http->requests().front();
        QCOMPARE(first.header("authorization"), QStringLiteral("Basic dXNlcjpwYXNz"));
        QCOMPARE(first.header("cookie"), QStringLiteral("jar=1"));
        // An empty targetHost sends the second leg to the other server. With localhost it comes
        // back to m_http under another name.
        const LocalServer::Request last = targetHost.isEmpty() ? other.lastRequest() : m_http->lastRequest();
        QCOMPARE(last.path, std::string("/end"));
        QCOMPARE(last.has("authorization"), !crossOrigin);
        QCOMPARE(last.has("www-authenticate"), !crossOrigin);
        QCOMPARE(last.has("cookie2"), !crossOrigin);
        // The jar's cookie belongs to 127.0.0.1 only: sent again only where it matches.
        // Cookies ignore ports (RFC 6265): only the other host name goes without it.
        QCOMPARE(last.has("cookie"), targetHost != QLatin1String("localhost"));
        QCOMPARE(last.header("x-kept"), QStringLiteral("yes"));
        QCOMPARE(last.target, crossOrigin ? std::string("/end?x=1") : std::string("/end?authToken=SECRET&x=1"));
        QVERIFY(!last.has("referer"));
    }

    void redirectSendsNoReferer()
    {
        // The previous URL's query holds the token: no referer, not even on the same origin.
        RawServer raw([](const std::string &, const std::string &) {
            return RawServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
        });
        // The target is a raw server, so the head can be searched as plain text and the token
        // would be found in whatever header it appeared.
        Transport t(freshDir(), allowing({m_http->port(), raw.port()}));
        const QString target = raw.url(QStringLiteral("/end"));
        const QString start = m_http->url(QStringLiteral("/redirect?status=302&to=") + QString::fromUtf8(QUrl::toPercentEncoding(target))
                                          + QStringLiteral("&authToken=SECRET"));
        const Outcome o = send(t, get(start));
        QVERIFY2(o.response, qPrintable(o.error));
        QCOMPARE(raw.heads().size(), size_t(1));
        const QString head = QString::fromStdString(raw.heads().front());
        QVERIFY2(!head.contains(QStringLiteral("referer"), Qt::CaseInsensitive), qPrintable(head));
        QVERIFY2(!head.contains(QStringLiteral("SECRET")), qPrintable(head));
        // Second case, two redirects within one origin, where the previous URL could be thought
        // harmless to pass on.
        QVERIFY(send(t, get(m_http->url(QStringLiteral("/hop/2/302")))).response);
        QVERIFY(!m_http->lastRequest().has("referer"));
    }

    void cookiesOfRedirectingAnswerAreSentToTheTarget()
    {
        Transport t(freshDir(), allowing({m_http->port()}));
        // The cookie has to be in the jar before the header for the next leg is built, not just
        // once the whole request is over. Its Path=/ makes it valid for /end.
        const QString url = m_http->url(QStringLiteral("/redirect?status=302&to=/end&cookie=fromRedirect%3D1%3B%20Path%3D%2F"));
        QVERIFY(send(t, get(url)).response);
        QCOMPARE(m_http->lastRequest().path, std::string("/end"));
        QCOMPARE(m_http->lastRequest().header("cookie"), QStringLiteral("fromRedirect=1"));
    }

    // ---- HTTPS -----------------------------------------------------------------------------

    void privateAuthority_data()
    {
        QTest::addColumn<QStringList>("names");       // subject alternative names of the server
        QTest::addColumn<bool>("addTestRoot");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("problem");
        // The problem is stored as an int, a type test columns already know.
        const int unknown = int(TransportError::CertificateProblem::UnknownAuthority);
        const int mismatch = int(TransportError::CertificateProblem::NameMismatch);
        // The same names as in the next row, so the missing root is the one difference between
        // refusal and success.
        QTest::newRow("default transport rejects") << QStringList{"IP:127.0.0.1", "DNS:localhost"} << false << false << unknown;
        QTest::newRow("accepted with the test root") << QStringList{"IP:127.0.0.1", "DNS:localhost"} << true << true << 0;
        // The root is added here, which leaves the name as the one reason to refuse.
        QTest::newRow("name mismatch rejected") << QStringList{"DNS:other.example"} << true << false << mismatch;
    }
    void privateAuthority()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, addTestRoot);
        QFETCH(bool, succeeds);
        QFETCH(int, problem);
        if (!TestPki::opensslAvailable())
            QSKIP("openssl command not installed");
        TestPki pki;
        const TestPki::Leaf leaf = pki.issue(QStringLiteral("server"), names);
        LocalServer tls(leaf.certFile, leaf.keyFile);
        installEcho(tls);
        tls.start();
        // The process's own OpenSSL trust settings point at the private authority: they must
        // not be consulted.
        qputenv("SSL_CERT_FILE", pki.caCertFile().toLocal8Bit());
        qputenv("CURL_CA_BUNDLE", pki.caCertFile().toLocal8Bit());
        // The guard also runs when a failed check returns early, so these settings do not reach
        // later tests.
        auto restore = qScopeGuard([] { qunsetenv("SSL_CERT_FILE"); qunsetenv("CURL_CA_BUNDLE"); });
        Transport t(freshDir(), allowing({tls.port()}, addTestRoot ? pki.caCertPem() : QByteArray()));
        const std::optional<TransportError> failure = failureOf(t, get(tls.url(QStringLiteral("/secure?token=SECRET"))));
        if (succeeds) {
            QVERIFY2(!failure, failure ? failure->what() : "");
            QCOMPARE(tls.requestCount(), size_t(1));
        } else {
            QVERIFY(failure);
            QCOMPARE(QString::fromUtf8(failure->what()),
                     QStringLiteral("server certificate refused for url (%1)").arg(tls.url(QStringLiteral("/secure"))));
            QCOMPARE(failure->kind(), TransportError::Kind::CertificateRefused);
            QCOMPARE(int(failure->certificateProblem()), problem);
            // The handshake fails before the request is sent, so the token in the URL never
            // reached this server.
            QCOMPARE(tls.requestCount(), size_t(0));
        }
    }

    void schemeChangeIsAnotherOrigin_data()
    {
        QTest::addColumn<bool>("fromHttps");
        QTest::addColumn<bool>("toHttps");
        QTest::newRow("https to http") << true << false;
        QTest::newRow("https to https") << true << true;
        QTest::newRow("http to https") << false << true;
        QTest::newRow("http to http") << false << false;
    }
    void schemeChangeIsAnotherOrigin()
    {
        QFETCH(bool, fromHttps);
        QFETCH(bool, toHttps);
        if (!TestPki::opensslAvailable())
            QSKIP("openssl command not installed");
        TestPki pki;
        const TestPki::Leaf leaf = pki.issue(QStringLiteral("server"), {"IP:127.0.0.1", "DNS:localhost"});
        LocalServer tls(leaf.certFile, leaf.keyFile);
        // The TLS server needs a redirect handler of its own, registered ahead of the echo. The
        // plain server has one from initTestCase.
        tls.server().Get("/redirect", [](const httplib::Request &req, httplib::Response &res) {
            res.status = 302;
            res.set_header("Location", req.get_param_value("to"));
        });
        installEcho(tls);
        tls.start();
        // References, so that from and to are the same server object in the rows that keep the
        // scheme.
        LocalServer &plain = *m_http;
        LocalServer &from = fromHttps ? tls : plain;
        LocalServer &to = toHttps ? tls : plain;
        // The root is added in all four rows, so that a refused certificate cannot be what decides
        // the result.
        Transport t(freshDir(), allowing({tls.port(), plain.port()}, pki.caCertPem()));
        const QString target = to.url(QStringLiteral("/end"));
        const QString start = from.url(QStringLiteral("/redirect?status=302&to=") + QString::fromUtf8(QUrl::toPercentEncoding(target)));
        const Outcome o = send(t, get(start, {{"Authorization", "Basic eDp5"}}));
        QVERIFY2(o.response, qPrintable(o.error));
        QCOMPARE(o.response->url, target);
        const LocalServer::Request last = to.lastRequest();
        QCOMPARE(last.path, std::string("/end"));
        QVERIFY(!last.has("referer"));
        // Another scheme is another port: the authorization follows only on the same server.
        QCOMPARE(last.has("authorization"), fromHttps == toHttps);
    }

    void http2NegotiatedOverTls()
    {
        const QString nghttpd = QStandardPaths::findExecutable(QStringLiteral("nghttpd"));
        if (nghttpd.isEmpty() || !TestPki::opensslAvailable())
            QSKIP("nghttpd (nghttp2-server) or openssl not installed");
        TestPki pki;
        const TestPki::Leaf leaf = pki.issue(QStringLiteral("h2"), {"IP:127.0.0.1", "DNS:localhost"});
        QTemporaryDir docroot;
        {
            QFile f(docroot.filePath(QStringLiteral("hello.json")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"h2\":true}");
        }
        QProcess server;
        const int port = RawServer::closedPort();
        // nghttpd speaks HTTP/2 only: an answer proves that ALPN chose h2.
        server.start(nghttpd, {QStringLiteral("-d"), docroot.path(),
                               QStringLiteral("--address=127.0.0.1"), QString::number(port), leaf.keyFile, leaf.certFile});
        if (!server.waitForStarted(5000))
            QSKIP("nghttpd did not start");
        // Declared after the process, so it runs before the QProcess is destroyed, on each way out
        // of the test.
        auto stop = qScopeGuard([&] { server.kill(); server.waitForFinished(5000); });
        Transport t(freshDir(), allowing({port}, pki.caCertPem()));
        Outcome o;
        // A started process may not be listening yet, so the request is repeated, up to 50 times
        // with 100 ms in between. If the process ends, there is no point in going on.
        for (int attempt = 0; attempt < 50; ++attempt) {
            o = send(t, get(QStringLiteral("https://127.0.0.1:%1/hello.json").arg(port)));
            if (o.response || server.state() != QProcess::Running)
                break;
            QTest::qWait(100);
        }
        // A server that quit by itself says nothing about the transport, so the test is skipped
        // and shows what the server printed.
        if (server.state() != QProcess::Running)
            QSKIP(qPrintable(QStringLiteral("nghttpd stopped: ") + QString::fromLocal8Bit(server.readAllStandardError())));
        QVERIFY2(o.response, qPrintable(o.error));
        QCOMPARE(o.response->status, 200);
        QCOMPARE(o.response->body, QByteArray("{\"h2\":true}"));
        // HTTP/2 sends no reason phrase, so this text can come from the status code alone.
        QCOMPARE(o.response->statusText, QStringLiteral("OK"));
    }

    // ---- proxies ---------------------------------------------------------------------------

    void proxyFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("expectedRequestLine");
        const QString http = QStringLiteral("http://tallivo-proxy-test.invalid/list?token=SECRET");
        const QString https = QStringLiteral("https://tallivo-proxy-test.invalid/list");
        // For plain http the proxy gets the whole URL, query included, in the request line. For
        // https it is asked for a tunnel and learns just the host and port.
        const QByteArray viaGet = "GET http://tallivo-proxy-test.invalid/list?token=SECRET HTTP/1.1";
        const QByteArray viaConnect = "CONNECT tallivo-proxy-test.invalid:443 HTTP/1.1";
        // all_proxy applies to both schemes, so it is in both loops. The second loop adds
        // "(https)" to keep the row names apart.
        for (const char *v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            QTest::newRow(v) << QByteArray(v) << http << viaGet;
        for (const char *v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            QTest::addRow("%s (https)", v) << QByteArray(v) << https << viaConnect;
    }
    void proxyFromEnvironment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QString, url);
        QFETCH(QByteArray, expectedRequestLine);
        RawServer proxy([](const std::string &head, const std::string &) {
            // The tunnel is refused on purpose: the request line is what matters, and the https
            // rows then expect a failed request.
            if (head.rfind("CONNECT", 0) == 0)
                return RawServer::Reply{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
            return RawServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied"};
        });
        // Clearing first makes sure that the variable under test is the one that takes effect.
        clearProxyEnvironment();
        auto restore = qScopeGuard([] { clearProxyEnvironment(); });
        qputenv(variable.constData(), QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()).toUtf8());
        Transport t(freshDir());
        const Outcome o = send(t, get(url));
        QCOMPARE(proxy.heads().size(), size_t(1));
        // rfind with position 0 tests for a prefix, and the added line end makes sure that the
        // whole request line matches.
        QVERIFY2(proxy.heads().front().rfind(expectedRequestLine.toStdString() + "\r\n", 0) == 0, proxy.heads().front().c_str());
        if (expectedRequestLine.startsWith("CONNECT")) {
            QCOMPARE(o.error, QStringLiteral("error sending request for url (https://tallivo-proxy-test.invalid/list)"));
        } else {
            QVERIFY2(o.response, qPrintable(o.error));
            // The host name does not exist, so this body can have come through the proxy alone.
            QCOMPARE(o.response->body, QByteArray("proxied"));
        }
    }

    // A proxy reached over TLS is checked against the same roots as a server.
    void httpsProxyCheckedAgainstTheRoots_data()
    {
        QTest::addColumn<bool>("addTestRoot");
        QTest::newRow("proxy's authority not trusted") << false;
        QTest::newRow("proxy's authority added") << true;
    }
    void httpsProxyCheckedAgainstTheRoots()
    {
        QFETCH(bool, addTestRoot);
        if (!TestPki::opensslAvailable())
            QSKIP("openssl command not installed");
        TestPki pki;
        const TestPki::Leaf leaf = pki.issue(QStringLiteral("proxy"), {QStringLiteral("IP:127.0.0.1")});
        LocalServer proxy(leaf.certFile, leaf.keyFile);
        installEcho(proxy);
        proxy.start();
        clearProxyEnvironment();
        auto restore = qScopeGuard([] { clearProxyEnvironment(); });
        // The https here concerns the connection to the proxy. The URL requested below is plain
        // http.
        qputenv("http_proxy", QStringLiteral("https://127.0.0.1:%1").arg(proxy.port()).toUtf8());
        Transport t(freshDir(), allowing({}, addTestRoot ? pki.caCertPem() : QByteArray()));
        const Outcome o = send(t, get(QStringLiteral("http://tallivo-proxy-test.invalid/list")));
        if (addTestRoot) {
            QVERIFY2(o.response, qPrintable(o.error));
            QCOMPARE(o.response->status, 200);
            // The target is a full URL, the form used towards a proxy, which shows that the
            // request was not treated as a direct one.
            QCOMPARE(proxy.lastRequest().target, std::string("http://tallivo-proxy-test.invalid/list"));
        } else {
            QCOMPARE(o.error, QStringLiteral("error sending request for url (http://tallivo-proxy-test.invalid/list)"));
            // The certificate is refused before the request is sent, so the proxy learns nothing
            // of the URL.
            QCOMPARE(proxy.requestCount(), size_t(0));
        }
    }

    void noProxyBypassesTheProxy_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::newRow("no_proxy") << QByteArray("no_proxy");
        QTest::newRow("NO_PROXY") << QByteArray("NO_PROXY");
    }
    void noProxyBypassesTheProxy()
    {
        QFETCH(QByteArray, variable);
        RawServer proxy([](const std::string &, const std::string &) {
            // If the proxy were used after all, this 502 would turn up as the status.
            return RawServer::Reply{"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
        });
        clearProxyEnvironment();
        auto restore = qScopeGuard([] { clearProxyEnvironment(); });
        qputenv("HTTP_PROXY", QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()).toUtf8());
        // The list has more than one entry, and the one that matches the server comes second, so
        // the whole list has to be read.
        qputenv(variable.constData(), "localhost,127.0.0.1");
        Transport t(freshDir(), allowing({m_http->port()}));
        const Outcome o = send(t, get(m_http->url(QStringLiteral("/direct"))));
        QVERIFY2(o.response, qPrintable(o.error));
        QCOMPARE(o.response->status, 200);
        QCOMPARE(m_http->lastRequest().path, std::string("/direct"));
        QCOMPARE(proxy.connectionCount(), size_t(0));
    }

    // ---- connections -----------------------------------------------------------------------

    void connectionReusedAcrossRequests()
    {
        Transport t(freshDir(), allowing({m_http->port()}));
        for (int i = 0; i < 8; ++i) {
            const Outcome o = send(t, get(m_http->url(QStringLiteral("/seq/%1").arg(i))));
            QVERIFY2(o.response, qPrintable(o.error));
        }
        QCOMPARE(m_http->requestCount(), size_t(8));
        // Eight requests made one after another share one connection: the transport keeps it open
        // between them.
        QCOMPARE(m_http->connectionCount(), size_t(1));
    }

    void parallelRequestsRunAtOnce()
    {
        // Each /gate/N answer waits until N requests are inside the server together: run one
        // after another, every one of them would give up and answer 504.
        Transport t(freshDir(), allowing({m_http->port()}));
        // The requests have to be inside the server at the same time, each on its own connection.
        // The next test allows at most 6 connections, so a larger number here could never gather.
        constexpr int n = 6;
        // The coroutine uses the lambda's captures after it has been suspended, so the lambda must
        // outlive it. It does, being a local that exists until awaitTask returns.
        auto all = [&]() -> QCoro::Task<QList<int>> {
            // The tasks start when they are created, and all of them are created before the first
            // co_await. Awaiting inside the first loop would run them one by one.
            std::vector<QCoro::Task<HttpResponse>> tasks;
            for (int i = 0; i < n; ++i)
                tasks.push_back(t.sendRequest(get(m_http->url(QStringLiteral("/gate/%1").arg(n)))));
            QList<int> statuses;
            for (auto &task : tasks)
                statuses.append((co_await std::move(task)).status);
            co_return statuses;
        };
        QCOMPARE(awaitTask(all()), QList<int>(n, 200));
    }

    void manyRequestsInFlightKeepTheirAnswers()
    {
        Transport t(freshDir(), allowing({m_http->port()}));
        // More than four times the 6 connections allowed below, so requests have to wait for a
        // free one.
        constexpr int n = 27;
        auto all = [&]() -> QCoro::Task<QList<QByteArray>> {
            std::vector<QCoro::Task<HttpResponse>> tasks;
            for (int i = 0; i < n; ++i)
                tasks.push_back(t.sendRequest(get(m_http->url(QStringLiteral("/list/%1").arg(i)))));
            // Awaited in the order they were started, so position i belongs to /list/i even if the
            // answers finish in another order.
            QList<QByteArray> bodies;
            for (auto &task : tasks)
                bodies.append((co_await std::move(task)).body);
            co_return bodies;
        };
        const QList<QByteArray> bodies = awaitTask(all());
        QCOMPARE(bodies.size(), n);
        // Each path is different, so an answer handed to the wrong request would show here.
        for (int i = 0; i < n; ++i)
            QCOMPARE(bodies[i], QByteArray("GET /list/") + QByteArray::number(i));
        // The burst waits for a few connections instead of opening one per request: a server
        // with a short listen queue would drop the surplus attempts (retried a second later).
        QVERIFY2(m_http->connectionCount() <= 6, qPrintable(QString::number(m_http->connectionCount())));
    }

    void completesOnTheCallingThread()
    {
        Transport t(freshDir(), allowing({m_http->port()}));
        QThread *seen = nullptr;
        auto probe = [&]() -> QCoro::Task<void> {
            co_await t.sendRequest(get(m_http->url(QStringLiteral("/thread"))));
            // Runs after the co_await, so it records the thread on which the coroutine was
            // resumed. Callers can go on using objects of their own thread after a request.
            seen = QThread::currentThread();
        };
        awaitTask(probe());
        QCOMPARE(seen, QThread::currentThread());
    }
};

// Provides a QCoreApplication and no user interface. The timers and the awaited requests need its
// event loop.
QTEST_GUILESS_MAIN(TransportTest)
#include "tst_transport.moc"
