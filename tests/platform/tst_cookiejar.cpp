// The cookie rules (RFC 6265) and the .cookies format, with a fixed clock.
#include "platform/cookiejar.h"
#include "platform/json.h"

#include <QDateTime>
#include <QTest>

namespace {

// 2026-06-01T12:00:00Z
const std::int64_t kNow = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();

// Splits a URL into the scheme, host and path the jar works with. The host is lower-cased here, so
// every URL built with this helper gives the jar a lower-case host, and the path stays
// percent-encoded as it would be in a request.
CookieUrl at(const QString &url)
{
    const QUrl u(url);
    return {u.scheme(), u.host().toLower(), u.path(QUrl::FullyEncoded)};
}

// Milliseconds since the epoch for a UTC date, the unit of kNow and of the jar's clock argument.
// The time defaults to midnight, so utc(2030, 1, 1) is the first instant of that year.
std::int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named x_data supplies the rows for x. Each
// test builds its own jar and passes the time to the calls that depend on it, so expiry is tested
// by adding milliseconds to kNow, without waiting.
class CookieJarTest : public QObject {
    Q_OBJECT

private slots:
    // Set at one URL, then the Cookie header at another.
    void matching_data()
    {
        // Each row is one Set-Cookie line received at setAt, then the exact Cookie header wanted
        // at requestAt. An empty header means that the cookie was either refused or does not apply
        // there.
        QTest::addColumn<QString>("setAt");
        QTest::addColumn<QByteArray>("setCookie");
        QTest::addColumn<QString>("requestAt");
        QTest::addColumn<QByteArray>("header");

        QTest::newRow("host-only same host") << "http://musee.example.org/a/b" << QByteArray("k=v") << "http://musee.example.org/a/x" << QByteArray("k=v");
        QTest::newRow("host-only not sent to sub-domain") << "http://example.org/" << QByteArray("k=v") << "http://musee.example.org/" << QByteArray();
        QTest::newRow("host comparison ignores case") << "http://Musee.Example.org/" << QByteArray("k=v") << "http://musee.example.ORG/" << QByteArray("k=v");
        QTest::newRow("domain covers sub-domains") << "http://musee.example.org/" << QByteArray("k=v; Domain=example.org") << "http://www.example.org/" << QByteArray("k=v");
        QTest::newRow("domain with leading dot") << "http://musee.example.org/" << QByteArray("k=v; Domain=.EXAMPLE.org") << "http://example.org/" << QByteArray("k=v");
        // A Domain that does not cover the setting host drops the whole cookie; it must not be
        // stored for the foreign domain.
        QTest::newRow("domain not covering host ignored") << "http://musee.example.org/" << QByteArray("k=v; Domain=other.org") << "http://other.org/" << QByteArray();
        QTest::newRow("domain of a sibling ignored") << "http://a.example.org/" << QByteArray("k=v; Domain=b.example.org") << "http://b.example.org/" << QByteArray();
        QTest::newRow("bare top-level domain ignored") << "http://musee.example/" << QByteArray("k=v; Domain=example") << "http://other.example/" << QByteArray();
        // "badexample.org" ends with "example.org", but the character before that suffix is "d"
        // and not a dot, so it is a different site.
        QTest::newRow("suffix match needs a dot boundary") << "http://example.org/" << QByteArray("k=v; Domain=example.org") << "http://badexample.org/" << QByteArray();
        QTest::newRow("IP address never domain-matches") << "http://127.0.0.1/" << QByteArray("k=v; Domain=0.0.1") << "http://127.0.0.1/" << QByteArray();
        // Without a Path the cookie takes the URL's path up to its last slash: /app/login gives
        // /app, which covers /app/items but, in the next row, not /other.
        QTest::newRow("default path from the URL") << "http://h.example/app/login" << QByteArray("k=v") << "http://h.example/app/items" << QByteArray("k=v");
        QTest::newRow("default path not sent above it") << "http://h.example/app/login" << QByteArray("k=v") << "http://h.example/other" << QByteArray();
        QTest::newRow("path attribute prefix at a slash") << "http://h.example/" << QByteArray("k=v; Path=/app") << "http://h.example/app/x" << QByteArray("k=v");
        QTest::newRow("path attribute exact") << "http://h.example/" << QByteArray("k=v; Path=/app") << "http://h.example/app" << QByteArray("k=v");
        // /application begins with /app, but the next character is "l" and not a slash, so the
        // prefix does not count.
        QTest::newRow("path prefix without slash boundary") << "http://h.example/" << QByteArray("k=v; Path=/app") << "http://h.example/application" << QByteArray();
        // "rel" does not start with a slash, so the default path is used: /a/b gives /a, which
        // covers /a/c.
        QTest::newRow("relative path attribute uses default") << "http://h.example/a/b" << QByteArray("k=v; Path=rel") << "http://h.example/a/c" << QByteArray("k=v");
        QTest::newRow("secure not sent over http") << "https://h.example/" << QByteArray("k=v; Secure") << "http://h.example/" << QByteArray();
        QTest::newRow("secure sent over https") << "https://h.example/" << QByteArray("k=v; Secure") << "https://h.example/" << QByteArray("k=v");
        QTest::newRow("httponly still sent") << "http://h.example/" << QByteArray("k=v; HttpOnly") << "http://h.example/" << QByteArray("k=v");
        QTest::newRow("expired on arrival not stored") << "http://h.example/" << QByteArray("k=v; Expires=Wed, 01 Jan 2020 00:00:00 GMT") << "http://h.example/" << QByteArray();
        QTest::newRow("max-age zero not stored") << "http://h.example/" << QByteArray("k=v; Max-Age=0") << "http://h.example/" << QByteArray();
        // Max-Age decides whatever Expires says: the 2020 date alone would refuse the cookie,
        // while 60 seconds keep it alive at kNow.
        QTest::newRow("max-age wins over past expires") << "http://h.example/" << QByteArray("k=v; Expires=Wed, 01 Jan 2020 00:00:00 GMT; Max-Age=60") << "http://h.example/" << QByteArray("k=v");
        // A Max-Age that is not a number counts as absent, leaving a session cookie and not an
        // expired one.
        QTest::newRow("invalid max-age ignored") << "http://h.example/" << QByteArray("k=v; Max-Age=soon") << "http://h.example/" << QByteArray("k=v");
        QTest::newRow("no equals sign ignored") << "http://h.example/" << QByteArray("justaname") << "http://h.example/" << QByteArray();
        QTest::newRow("empty name ignored") << "http://h.example/" << QByteArray("=v") << "http://h.example/" << QByteArray();
        QTest::newRow("value trimmed, may be empty") << "http://h.example/" << QByteArray("  k  =   ; Path=/") << "http://h.example/" << QByteArray("k=");
        // co.uk has a dot, so the bare top-level rule is not enough to refuse it; this needs the
        // list of public suffixes. The next row asks at the setting host, to show that the cookie
        // is not kept there as host-only either.
        QTest::newRow("public suffix domain ignored") << "http://musee.example.co.uk/" << QByteArray("k=v; Domain=co.uk") << "http://other.co.uk/" << QByteArray();
        QTest::newRow("public suffix not sent to its sites") << "http://musee.example.co.uk/" << QByteArray("k=v; Domain=co.uk") << "http://musee.example.co.uk/" << QByteArray();
        QTest::newRow("registrable domain under a suffix") << "http://musee.example.co.uk/" << QByteArray("k=v; Domain=example.co.uk") << "http://www.example.co.uk/" << QByteArray("k=v");
        // github.io is in the private part of the public suffix list, so those entries must be
        // honoured like the registry ones.
        QTest::newRow("private suffix domain ignored") << "http://musee.github.io/" << QByteArray("k=v; Domain=github.io") << "http://other.github.io/" << QByteArray();
        QTest::newRow("empty domain after a valid one ignored") << "http://musee.example.org/" << QByteArray("k=v; Domain=example.org; Domain=") << "http://www.example.org/" << QByteArray("k=v");
        // One byte of name and 4096 of value must already be over the size limit, and the cookie
        // is dropped whole, not cut.
        QTest::newRow("oversized cookie ignored") << "http://h.example/" << QByteArray("k=" + QByteArray(4096, 'v')) << "http://h.example/" << QByteArray();
        // Only the first equals sign separates name from value.
        QTest::newRow("value keeps its equals signs") << "http://h.example/" << QByteArray("tok=a=b==") << "http://h.example/" << QByteArray("tok=a=b==");
    }
    void matching()
    {
        QFETCH(QString, setAt);
        QFETCH(QByteArray, setCookie);
        QFETCH(QString, requestAt);
        QFETCH(QByteArray, header);
        CookieJar jar;
        // Stored and read at the same instant, so a row with Max-Age=60 is still alive and only
        // the matching rules decide the result.
        jar.store(at(setAt), {setCookie}, kNow);
        QCOMPARE(jar.cookieHeader(at(requestAt), kNow), header);
    }

    // Checks both limits, per domain and overall, and that the oldest cookies are the ones to go.
    // All are stored at the same kNow, so age has to follow the order of arrival and not the
    // clock.
    void limitsKeepTheNewest()
    {
        CookieJar jar;
        // One domain: 180 at most.
        QList<QByteArray> many;
        for (int i = 0; i < 500; ++i)
            many << "c" + QByteArray::number(i) + "=v; Max-Age=60";
        jar.store(at("http://h.example/"), many, kNow);
        const QByteArray header = jar.cookieHeader(at("http://h.example/"), kNow);
        // The header carries no attributes and the values hold no equals sign, so counting "="
        // counts cookies.
        QCOMPARE(header.count('='), 180);
        // Of c0 to c499 the last 180 stay, and 500 - 180 = 320 makes c320 the oldest survivor,
        // which comes first in the header.
        QVERIFY(header.startsWith("c320=v"));
        // In all: 3000 at most, across domains.
        for (int d = 0; d < 20; ++d)
            jar.store(at(QStringLiteral("http://h%1.example/").arg(d)), many, kNow);
        // Twenty more hosts with 180 each, plus the 180 of h.example, would make 3780, so the
        // overall limit has to push out 780.
        QCOMPARE(qsizetype(jar.cookies().size()), CookieJar::kMaxCookies);
        // The cookies of h.example are the oldest 180 of those, so none may be left, while
        // h19.example, filled last, keeps its full share.
        QVERIFY(jar.cookieHeader(at("http://h.example/"), kNow).isEmpty());
        QCOMPARE(jar.cookieHeader(at("http://h19.example/"), kNow).count('='), 180);
    }

    // The request path matches all four cookies, so only their order is at stake: /a/b, then /a,
    // then the two at / in the order they arrived.
    void headerOrderLongerPathFirstThenOlder()
    {
        CookieJar jar;
        jar.store(at("http://h.example/"), {"first=1; Path=/", "deep=2; Path=/a/b", "second=3; Path=/", "mid=4; Path=/a"}, kNow);
        QCOMPARE(jar.cookieHeader(at("http://h.example/a/b/c"), kNow), QByteArray("deep=2; mid=4; first=1; second=3"));
    }

    void replacementAndRemoval()
    {
        CookieJar jar;
        const CookieUrl u = at("http://h.example/");
        // The first cookie has an expiry and the second lasts for the session; both kinds must be
        // removable below.
        jar.store(u, {"a=1; Max-Age=100", "b=2"}, kNow);
        jar.store(u, {"a=changed; Max-Age=100"}, kNow);
        // Replaced in place: keeps its creation order ahead of b.
        QCOMPARE(jar.cookieHeader(u, kNow), QByteArray("a=changed; b=2"));
        // A negative Max-Age deletes the stored cookie of the same name, domain and path, and
        // leaves b alone.
        jar.store(u, {"a=gone; Max-Age=-1"}, kNow);
        QCOMPARE(jar.cookieHeader(u, kNow), QByteArray("b=2"));
        // An Expires in the past deletes too, even though b was stored without any expiry.
        jar.store(u, {"b=x; Expires=Thu, 01 Jan 1970 00:00:01 GMT"}, kNow);
        QCOMPARE(jar.cookieHeader(u, kNow), QByteArray());
        // Same name on another path is another cookie.
        jar.store(u, {"c=root; Path=/", "c=sub; Path=/sub"}, kNow);
        // The longer path comes first although c=root was stored before it.
        QCOMPARE(jar.cookieHeader(at("http://h.example/sub/x"), kNow), QByteArray("c=sub; c=root"));
    }

    void expiryOverTime()
    {
        CookieJar jar;
        const CookieUrl u = at("http://h.example/");
        jar.store(u, {"short=1; Max-Age=10", "long=2; Max-Age=1000"}, kNow);
        QCOMPARE(jar.cookieHeader(u, kNow + 9000), QByteArray("short=1; long=2"));
        // Max-Age=10 expires at kNow + 10000 ms, and that very instant already counts as expired.
        QCOMPARE(jar.cookieHeader(u, kNow + 10000), QByteArray("long=2"));
        // cookies() is given no time, so the short cookie must really have been removed by the
        // cookieHeader() call above, not just skipped.
        QCOMPARE(jar.cookies().size(), size_t(1));
    }

    void cookieDates_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("expected");   // -1: invalid
        // This row and the next two are the same instant in the three classic HTTP date forms. The
        // third names no zone and is read as UTC like the others.
        QTest::newRow("RFC 1123") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << qint64(utc(1994, 11, 6, 8, 49, 37));
        QTest::newRow("RFC 850") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << qint64(utc(1994, 11, 6, 8, 49, 37));
        QTest::newRow("asctime") << QByteArray("Sun Nov  6 08:49:37 1994") << qint64(utc(1994, 11, 6, 8, 49, 37));
        // Two-digit years are split between centuries: 94 above means 1994, 21 here means 2021.
        QTest::newRow("two-digit year after 2000") << QByteArray("Wed, 09 Jun 21 10:18:14 GMT") << qint64(utc(2021, 6, 9, 10, 18, 14));
        // The full month name in capitals is accepted, and neither a weekday nor a zone is needed.
        QTest::newRow("month name case") << QByteArray("01 JANUARY 2030 00:00:00") << qint64(utc(2030, 1, 1));
        QTest::newRow("single digits") << QByteArray("1 feb 2030 1:2:3") << qint64(utc(2030, 2, 1, 1, 2, 3));
        QTest::newRow("no time") << QByteArray("Sun, 06 Nov 1994") << qint64(-1);
        QTest::newRow("day 32") << QByteArray("32 Jan 2030 00:00:00") << qint64(-1);
        // Day 30 is within the general range of days, so the date must also be checked against the
        // calendar.
        QTest::newRow("30 February") << QByteArray("30 Feb 2030 00:00:00") << qint64(-1);
        QTest::newRow("hour 24") << QByteArray("01 Jan 2030 24:00:00") << qint64(-1);
        QTest::newRow("year before 1601") << QByteArray("01 Jan 1600 00:00:00") << qint64(-1);
        QTest::newRow("garbage") << QByteArray("tomorrow") << qint64(-1);
    }
    void cookieDates()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, expected);
        const auto t = CookieJar::parseCookieDate(text);
        // Parsed dates are whole seconds, thus multiples of 1000 ms, so -1 can stand for "no date"
        // without hiding a real result.
        QCOMPARE(t ? qint64(*t) : qint64(-1), expected);
    }

    // Pins the saved text byte for byte, since a jar saved by one run has to be read by the next.
    // Change the expected string only together with the format that load() accepts.
    void persistedForm()
    {
        CookieJar jar;
        jar.store(at("http://musee.example.org/providence/service.php"),
                  {"session=abc", "persist=1; path=/; max-age=3600; HttpOnly; SameSite=Lax; Unknown=x",
                   "wide=2; Domain=.Example.org; Expires=Tue, 01 Jun 2027 12:00:00 GMT; Secure"},
                  kNow);
        const std::string snapshot = jar.persistentSnapshot(kNow);
        // The session cookie is left out, and Unknown=x is dropped while known attributes get
        // their usual spelling. The flag after the path tells whether Path was given (true) or
        // derived from the URL (false, here /providence). Max-Age=3600 from 12:00 becomes the
        // absolute time 13:00. The Suffix is lower-case and has no leading dot, though raw_cookie
        // keeps the Domain as received.
        QCOMPARE(QString::fromStdString(snapshot),
                 QStringLiteral("[{\"raw_cookie\":\"persist=1; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax\",\"path\":[\"/\",true],"
                                "\"domain\":{\"HostOnly\":\"musee.example.org\"},\"expires\":{\"AtUtc\":\"2026-06-01T13:00:00Z\"}},"
                                "{\"raw_cookie\":\"wide=2; Domain=.Example.org; Expires=Tue, 01 Jun 2027 12:00:00 GMT; Secure\",\"path\":[\"/providence\",false],"
                                "\"domain\":{\"Suffix\":\"example.org\"},\"expires\":{\"AtUtc\":\"2027-06-01T12:00:00Z\"}}]"));
        // Past the first expiry only the second is left.
        const Json later = Json::parse(jar.persistentSnapshot(kNow + 3600 * 1000));
        QCOMPARE(later.size(), size_t(1));
        // An empty jar is written as an empty array, which load() accepts; a file of no bytes is
        // refused.
        QCOMPARE(CookieJar().persistentSnapshot(kNow), std::string("[]"));
    }

    // The two cookies differ in what the saved form must carry: a is Secure and host-only with a
    // default path, b has a Domain and an explicit path. Each request after the reload loses a
    // cookie only if its own flag came back.
    void persistedFormRoundTrips()
    {
        CookieJar jar;
        jar.store(at("https://h.example/app/x"), {"a=1; Max-Age=600; Secure", "b=2; Path=/app; Domain=h.example; Max-Age=600"}, kNow);
        CookieJar again;
        QVERIFY(again.load(QByteArray::fromStdString(jar.persistentSnapshot(kNow)), kNow));
        QCOMPARE(again.persistentSnapshot(kNow), jar.persistentSnapshot(kNow));
        QCOMPARE(again.cookieHeader(at("https://h.example/app/y"), kNow), QByteArray("a=1; b=2"));
        QCOMPARE(again.cookieHeader(at("http://h.example/app/y"), kNow), QByteArray("b=2"));
        // Only b has a Domain, so only b reaches the sub-domain.
        QCOMPARE(again.cookieHeader(at("https://sub.h.example/app/y"), kNow), QByteArray("b=2"));
    }

    // An expiry after year 9999 (here by its offset) is kept at the last second of 9999, as
    // one received in Set-Cookie is, so the jar saved from it loads again at the next start.
    void expiryPastYear9999SavedReadable()
    {
        CookieJar jar;
        // With its offset of -05:00 this is 04:59:59 UTC on the first day of year 10000, which no
        // longer fits a four-digit year.
        QVERIFY(jar.load("[{\"raw_cookie\":\"k=v\",\"path\":[\"/\",false],\"domain\":{\"HostOnly\":\"h.example\"},"
                         "\"expires\":{\"AtUtc\":\"9999-12-31T23:59:59-05:00\"}}]", kNow));
        const std::string saved = jar.persistentSnapshot(kNow);
        QVERIFY2(saved.find("\"9999-12-31T23:59:59Z\"") != std::string::npos, saved.c_str());
        CookieJar again;
        QVERIFY(again.load(QByteArray::fromStdString(saved), kNow));
        // The capped expiry must be stable: loading and saving once more gives the same text.
        QCOMPARE(again.persistentSnapshot(kNow), saved);
        QCOMPARE(again.cookieHeader(at("http://h.example/"), kNow), QByteArray("k=v"));
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("header");   // at http://h.example/
        // One record left open just before its expiry value; the rows below add the value and the
        // closing brackets.
        const QByteArray rec = "[{\"raw_cookie\":\"k=v\",\"path\":[\"/\",false],\"domain\":{\"HostOnly\":\"h.example\"},\"expires\":";
        QTest::newRow("empty file") << QByteArray() << false << QByteArray();
        QTest::newRow("empty array") << QByteArray("[]") << true << QByteArray();
        // The snapshot leaves session cookies out, yet a file that holds one is still read.
        QTest::newRow("session end read") << rec + "\"SessionEnd\"}]" << true << QByteArray("k=v");
        QTest::newRow("future expiry") << rec + "{\"AtUtc\":\"2030-01-01T00:00:00Z\"}}]" << true << QByteArray("k=v");
        QTest::newRow("expiry with offset") << rec + "{\"AtUtc\":\"2030-01-01T00:00:00+02:00\"}}]" << true << QByteArray("k=v");
        // An expired record is no format error: the load succeeds and the cookie is simply absent.
        QTest::newRow("expired left out") << rec + "{\"AtUtc\":\"2020-01-01T00:00:00Z\"}}]" << true << QByteArray();
        QTest::newRow("not-present domain never sent") << QByteArray("[{\"raw_cookie\":\"k=v\",\"path\":[\"/\",false],\"domain\":\"NotPresent\",\"expires\":\"SessionEnd\"}]") << true << QByteArray();
        QTest::newRow("not json") << QByteArray("nonsense") << false << QByteArray();
        QTest::newRow("object") << QByteArray("{}") << false << QByteArray();
        // Cuts the shared record before its domain and supplies an unknown form, so that only the
        // domain is wrong.
        QTest::newRow("unknown domain form") << rec.left(rec.indexOf("\"domain\"")) + "\"domain\":{\"Other\":\"x\"},\"expires\":\"SessionEnd\"}]" << false << QByteArray();
        // Without a zone the instant would be ambiguous, so the file is refused, not assumed to be
        // UTC.
        QTest::newRow("expiry without zone") << rec + "{\"AtUtc\":\"2030-01-01T00:00:00\"}}]" << false << QByteArray();
        QTest::newRow("raw cookie without name") << QByteArray("[{\"raw_cookie\":\"=v\",\"path\":[\"/\",false],\"domain\":{\"HostOnly\":\"h.example\"},\"expires\":\"SessionEnd\"}]") << false << QByteArray();
        QTest::newRow("path not a pair") << QByteArray("[{\"raw_cookie\":\"k=v\",\"path\":\"/\",\"domain\":{\"HostOnly\":\"h.example\"},\"expires\":\"SessionEnd\"}]") << false << QByteArray();
    }
    void load()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, valid);
        QFETCH(QByteArray, header);
        CookieJar jar;
        // Gives the jar a cookie that would show up in the header if load() added to the old
        // content, or kept it after a failure.
        jar.store(at("http://h.example/"), {"before=1"}, kNow);
        QCOMPARE(jar.load(content, kNow), valid);
        // Whatever the file held, what the jar had before is gone.
        QCOMPARE(jar.cookieHeader(at("http://h.example/"), kNow), header);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CookieJarTest)
#include "tst_cookiejar.moc"
