// The web-service calls over real sockets: a local server with canned answers records every
// request as it arrives, so URLs, headers and bodies are checked byte for byte.
#include "platform/errors.h"
#include "platform/failuretexts.h"
#include "ca/client.h"
#include "ca/readers.h"
#include "ca/terms.h"
#include "cahelpers.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <cmath>
#include <thread>

using namespace ca;
using catest::CannedServer;
using catest::Outcome;
using catest::Recorded;
using catest::Reply;
using catest::run;

namespace {

// Holds the three characters that encoding would alter: percent-encoded it would read
// ab%2Bcd%2Fef%3D. The expected targets below spell it raw, as authToken=ab+cd/ef=, so changing
// this value means changing those strings and the login answer in urls too.
const QString kToken = QStringLiteral("ab+cd/ef=");   // would change if it were percent-encoded

// A missing fixture ends the whole test program through qFatal. Returning empty bytes instead
// would pass for an empty server answer, which several tables treat as a case of its own.
QByteArray fixtureBytes(const char *name)
{
    QFile f(QStringLiteral(CA_FIXTURES_DIR "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

// Builds a session as if a login had already succeeded, so a test can make one call and count its
// requests without a login among them. The address is taken as given, trailing slashes included,
// and the default service path is the one a 1.x login yields.
CaSession sessionFor(const QString &baseUrl, const QString &servicePath = QStringLiteral("/service.php"))
{
    return CaSession{ConnectionSettings{baseUrl, QStringLiteral("u"), QStringLiteral("p")}, kToken, servicePath};
}

// The members of constatEtat are not in alphabetical order, the text holds non-ASCII characters,
// and done has no rows. writeRequest relies on all three to check member order, unescaped UTF-8
// and the handling of an emptied attribute.
Json writeValues()
{
    return Json::parse(R"({"constatEtat":[{"locale":"fr_FR","etat_global":198,"remarques_etatActuel":"Fêlure « nette »"}],"done":[]})");
}

// Runs one call of the client by name; the calls of the message tables.
Outcome callNamed(const QString &call, Transport &transport, const CaSession &session)
{
    // The arguments are fixed here (type campagne, occurrence 12, list 125, object 3) and spelled
    // out again in the expected URLs and messages of urls, transportFailures, messages and
    // serviceBaseDetection. A change to one of them has to be made in those tables as well. The
    // Outcome keeps how the call ended; the value it returned is dropped.
    if (call == QLatin1String("find"))
        return run(findOccurrencesByType(transport, session, QStringLiteral("campagne")));
    if (call == QLatin1String("item"))
        return run(getOccurrence(transport, session, 12));
    if (call == QLatin1String("edit"))
        return run(getOccurrenceForEdit(transport, session, 12));
    if (call == QLatin1String("put"))
        return run(putOccurrenceAttributes(transport, session, 12, writeValues()));
    if (call == QLatin1String("list"))
        return run(findListItems(transport, session, 125));
    if (call == QLatin1String("object"))
        return run(getObject(transport, session, 3));
    // The login reads just the settings of the session. The new session it yields is not handed
    // back, so the caller's session keeps its token.
    if (call == QLatin1String("login"))
        return run(login(transport, session.settings));
    // A misspelt call name in a table stops the program here, so it cannot pass as a default
    // Outcome. The return below is not reached.
    qFatal("unknown call");
    return {};
}

// Turns the hits into one text, a line per hit, so that one comparison covers ids, fields, order
// and count, and a failure prints both lists. It also gets round NaN ids: NaN is not equal to
// itself, but two texts "NaN" are.
QString describeHits(const std::vector<OccurrenceHit> &hits)
{
    QStringList out;
    for (const auto &h : hits)
        out << numberText(h.id) + QStringLiteral(" | ") + h.idno + QStringLiteral(" | ") + h.label;
    return out.join(QStringLiteral("\n"));
}

// Same layout as describeHits, for list items: id 187 with idno "oui" and label "Oui" reads "187 |
// oui | Oui".
QString describeOptions(const std::vector<ListOption> &options)
{
    QStringList out;
    for (const auto &o : options)
        out << numberText(o.id) + QStringLiteral(" | ") + o.idno + QStringLiteral(" | ") + o.label;
    return out.join(QStringLiteral("\n"));
}

// thumb | full | data URL | primary, with the server's address written "BASE".
QString describeMedia(const std::vector<MediaItem> &media, const QString &base)
{
    QStringList out;
    for (const auto &m : media) {
        // A dash marks an absent optional, which keeps it apart from a value that is present but
        // empty. A large image without a thumbnail reads "- | BASE/big | - | primary".
        QString line = (m.thumbUrl ? *m.thumbUrl : QStringLiteral("-")) + QStringLiteral(" | ") + m.fullUrl
            + QStringLiteral(" | ") + (m.thumbDataUrl ? QString::fromLatin1(m.thumbDataUrl->text()) : QStringLiteral("-"))
            + QStringLiteral(" | ") + (m.isPrimary ? QStringLiteral("primary") : QStringLiteral("other"));
        // The server's port differs from run to run, so the address is written as BASE; otherwise
        // the expected texts could not be constants.
        out << line.replace(base, QStringLiteral("BASE"));
    }
    return out.join(QStringLiteral("\n"));
}

// A media server: /m/<name> answers "IMG-<name>", /m/missing answers 404.
Reply mediaReply(const Recorded &r)
{
    // Worked example: /m/a answers the five bytes "IMG-a", whose base64 form is SU1HLWE=. The data
    // URL expected for a media item therefore tells which URL was fetched.
    const std::string prefix = "/m/";
    // This has to come before the prefix test, which /m/missing also matches; the other way round
    // it would be answered 200 with "IMG-missing".
    if (r.target == "/m/missing")
        return {404, "", "text/html"};
    if (r.target.rfind(prefix, 0) == 0)
        return {200, "IMG-" + r.target.substr(prefix.size()), "image/jpeg"};
    return {404, "", "text/html"};
}

} // namespace

// Checks the client's calls against servers on the loopback address. A typical test starts a
// CannedServer, makes one call through a TestTransport, and compares the Outcome and then the
// requests the server recorded. Qt Test runs a slot once for each row of the slot of the same name
// ending in _data. A failed QCOMPARE or QVERIFY returns from the slot at once, so servers and
// threads must be released by destructors or scope guards.
class TstCaClient : public QObject {
    Q_OBJECT
private slots:
    // A server whose find never ends, and one that piles up cookies until its own requests are
    // refused: each gets a French message naming what happened.
    void hostileAnswersGetFrenchMessages()
    {
        // This test drives httplib directly, because it needs a streamed body and a Location
        // header, while a Reply as used in this file carries a status, a body and a content type.
        httplib::Server server;
        server.Get("/service.php/find/ca_occurrences", [](const httplib::Request &, httplib::Response &res) {
            const std::string block(1024 * 1024, ' ');
            // The counter lives in the mutable lambda and grows by 1 MiB a call. At the 2048th
            // call it reaches 2 GiB (1 << 31) and the provider returns false without writing, so
            // the stream ends even if the client reads on for ever. A failed write, as when the
            // client has closed the connection, ends it earlier.
            res.set_chunked_content_provider("application/json", [block, sent = std::size_t(0)](size_t, httplib::DataSink &sink) mutable {
                sent += block.size();
                return sent < (std::size_t(1) << 31) && sink.write(block.data(), block.size());
            });
        });
        // 431 is the HTTP status for request header fields that are too large. The handler answers
        // it straight away, with no need to pile up cookies first.
        server.Get("/service.php/item/ca_occurrences/id/12", [](const httplib::Request &, httplib::Response &res) {
            res.status = 431;
        });
        // The list handler captures this variable by reference because it is registered before the
        // port is known. The value is set by the bind, ahead of the thread that serves requests.
        int port = 0;
        // A list read sent to another host, token and all: refused before anything leaves.
        server.Get("/service.php/find/ca_list_items", [&port](const httplib::Request &req, httplib::Response &res) {
            res.status = 302;
            res.set_header("Location", QStringLiteral("http://localhost:%1/steal?authToken=%2")
                                           .arg(port).arg(QString::fromStdString(req.get_param_value("authToken"))).toStdString());
        });
        // Binding is done on this thread so that the port is known before the session is built.
        // listen_after_bind then blocks until the server stops, hence the thread.
        port = server.bind_to_any_port("127.0.0.1");
        std::thread thread([&server] { server.listen_after_bind(); });
        // Destroying a std::thread that is still joinable terminates the program, and a failed
        // check leaves the slot early. The guard is declared after the thread, so it runs before
        // the thread is destroyed; stop has to come before join, or join would wait for ever.
        auto stop = qScopeGuard([&] { server.stop(); thread.join(); });
        catest::TestTransport t({port});
        const CaSession session = sessionFor(QStringLiteral("http://127.0.0.1:%1").arg(port));

        const Outcome find = callNamed(QStringLiteral("find"), *t.transport, session);
        QCOMPARE(find.kind, Outcome::Ca);
        QVERIFY2(find.message.startsWith(QStringLiteral("La réponse du serveur à la recherche « campagne » dépasse 64 Mo : lecture arrêtée.")),
                 qPrintable(find.message));
        // Unlike the oversized answer, this failure comes with a complete HTTP status, so the
        // error carries 431 as well as its message.
        const Outcome item = callNamed(QStringLiteral("item"), *t.transport, session);
        QCOMPARE(item.kind, Outcome::Ca);
        QCOMPARE(item.status, std::optional<int>(431));
        QVERIFY2(item.message.startsWith(QStringLiteral("Le serveur refuse des en-têtes trop longs (HTTP 431).")),
                 qPrintable(item.message));
        // The redirect target in the message ends at /steal: the query that the handler added,
        // token included, must not show up in the text the user reads.
        const Outcome list = callNamed(QStringLiteral("list"), *t.transport, session);
        QCOMPARE(list.kind, Outcome::Ca);
        QVERIFY2(list.message.startsWith(QStringLiteral("Connexion impossible à http://127.0.0.1:%1 : le serveur renvoie vers "
                                                        "une autre adresse (http://localhost:%1/steal)").arg(port)),
                 qPrintable(list.message));
    }

    // One answer per row for the 1.x login path. The message column holds the token for a success
    // and the error text for a failure. {base} in it stands for the server's address, which is not
    // known until loginAnswers has started its server.
    void loginAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");   // the token on success
        QTest::addColumn<int>("errorStatus");   // -1: none
        // QTestData checks the type of each streamed value against its column, so the enum value
        // is first copied to an int to suit the int column.
        const int ca = Outcome::Ca;
        const QString invalid = QStringLiteral("Réponse d'authentification invalide.");
        QTest::newRow("token") << 200 << R"({"ok":true,"authToken":"0f3a"})" << int(Outcome::Success) << "0f3a" << -1;
        // The flag is judged by truth, not by type: 1 counts like true. The next row shows the
        // token is just as lenient, a numeric 12 becoming the text "12".
        QTest::newRow("ok as 1") << 200 << R"({"ok":1,"authToken":"t1"})" << int(Outcome::Success) << "t1" << -1;
        QTest::newRow("numeric token as text") << 200 << R"({"ok":true,"authToken":12})" << int(Outcome::Success) << "12" << -1;
        QTest::newRow("401 empty body") << 401 << "" << ca << failuretext::credentialsRefused() << 401;
        // The body alone would be a good login, with ok and a token. The row pins down that the
        // status is judged first.
        QTest::newRow("401 whatever the body")
            << 401 << R"({"ok":true,"authToken":"x"})" << ca << failuretext::credentialsRefused() << 401;
        QTest::newRow("403") << 403 << "" << ca << failuretext::loginFailed(403) << 403;
        QTest::newRow("500") << 500 << "{}" << ca << failuretext::loginFailed(500) << 500;
        // From here to the array answer, the HTTP exchange worked but the content is unusable.
        // These failures share one message and carry no status, which is the -1 of the last
        // column.
        QTest::newRow("ok false") << 200 << R"({"ok":false,"authToken":"x"})" << ca << invalid << -1;
        QTest::newRow("no token") << 200 << R"({"ok":true})" << ca << invalid << -1;
        QTest::newRow("empty token") << 200 << R"({"ok":true,"authToken":""})" << ca << invalid << -1;
        QTest::newRow("null token") << 200 << R"({"ok":true,"authToken":null})" << ca << invalid << -1;
        QTest::newRow("no ok") << 200 << R"({"authToken":"x"})" << ca << invalid << -1;
        // serviceBaseDetection expects a second login after a 2.x error object. This body must not
        // set that off, and the check on a single request in loginAnswers would reveal it if it
        // did.
        QTest::newRow("refusal with an errors array is not a 2.x answer")
            << 200 << R"({"ok":false,"errors":["Invalid"]})" << ca << invalid << -1;
        QTest::newRow("array answer") << 200 << "[]" << ca << invalid << -1;
        // An answer that is not JSON suggests that the address leads to something other than the
        // web service, so the message names the address. The login treats an empty body the same
        // way, unlike the other calls, which report it as "réponse vide".
        QTest::newRow("not JSON") << 200 << "<html>ok</html>" << ca
            << failuretext::noWebService(QStringLiteral("{base}"), QStringLiteral("réponse qui n’est pas du JSON")) << -1;
        QTest::newRow("empty body") << 200 << "" << ca
            << failuretext::noWebService(QStringLiteral("{base}"), QStringLiteral("réponse qui n’est pas du JSON")) << -1;
    }
    // The server gives the same answer whatever the path, so a second attempt at another login
    // path would not fail by itself. It would show in the request count checked at the end.
    void loginAnswers()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(int, errorStatus);
        CannedServer server([&](const Recorded &) { return Reply{status, body.toStdString()}; });
        catest::TestTransport net({server.port()});
        CaSession session;
        const Outcome o = run(login(*net.transport, ConnectionSettings{server.baseUrl(), "u", "p"}), &session);
        QCOMPARE(int(o.kind), kind);
        if (kind == Outcome::Success) {
            QCOMPARE(session.token, message);
            QCOMPARE(session.servicePath, QStringLiteral("/service.php"));
        } else if (kind == Outcome::Ca) {
            // QFETCH made a local copy of the message, so replacing {base} in place leaves the
            // table row as it was.
            QCOMPARE(o.message, message.replace(QStringLiteral("{base}"), server.baseUrl()));
            QCOMPARE(o.status.value_or(-1), errorStatus);
        }
        // A 1.x answer leads to exactly the one login request, without a token in the URL.
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].method, std::string("GET"));
        QCOMPARE(requests[0].target, std::string("/service.php/auth/login"));
        QVERIFY(requests[0].body.empty());
    }

    // The header is "Basic " followed by the base64 form of user:password in UTF-8. For demo and
    // demo, the nine bytes demo:demo split into dem, o:d and emo, which encode as ZGVt, bzpk and
    // ZW1v.
    void loginCredentials_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("header");
        // Expected forms are RFC 7617 UTF-8 credentials; the first one was accepted by a real server.
        QTest::newRow("é as UTF-8") << "récoleur" << "recol-pass-1" << "Basic csOpY29sZXVyOnJlY29sLXBhc3MtMQ==";
        QTest::newRow("ascii") << "demo" << "demo" << "Basic ZGVtbzpkZW1v";
        // The colon stays even when nothing follows it; without it the server could not tell where
        // the user name ends.
        QTest::newRow("empty password") << "user" << "" << "Basic dXNlcjo=";
        // Neither character exists in Latin-1, so a conversion through it would lose them. In
        // UTF-8 œ is the two bytes C5 93, and with the u after it they encode as xZN1.
        QTest::newRow("œ and € above U+00FF") << "œuvre" << "€uro" << "Basic xZN1dnJlOuKCrHVybw==";
        QTest::newRow("accents in both") << "élise" << "pâté" << "Basic w6lsaXNlOnDDonTDqQ==";
        // A Basic header is split at its first colon, so a password may contain more of them. Here
        // the decoded text is a:b:c, giving user a and password b:c.
        QTest::newRow("colon in the password") << "a" << "b:c" << "Basic YTpiOmM=";
        // In a QString this character is a surrogate pair. It has to be sent as the four UTF-8
        // bytes F0 9F 98 80, not as two halves encoded one by one.
        QTest::newRow("outside the BMP") << "u" << QString::fromUtf16(u"\U0001F600") << "Basic dTrwn5iA";
    }
    // The answer is a success in all rows, so the recorded Authorization header is what sets a
    // good row from a bad one.
    void loginCredentials()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, header);
        CannedServer server([](const Recorded &) { return Reply{200, R"({"ok":true,"authToken":"t"})"}; });
        catest::TestTransport net({server.port()});
        const Outcome o = run(login(*net.transport, ConnectionSettings{server.baseUrl(), user, password}));
        QCOMPARE(int(o.kind), int(Outcome::Success));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(requests[0].header("Authorization")), header);
    }

    // Every call but the login sends the token in the query and no Authorization header.
    void callsSendNoAuthorization()
    {
        // An answer with nothing but ok is enough for all six calls to succeed: a missing results,
        // attributes or representations member counts as empty, not as an error.
        CannedServer server([](const Recorded &) { return Reply{200, R"({"ok":true})"}; });
        catest::TestTransport net({server.port()});
        const CaSession session = sessionFor(server.baseUrl());
        for (const char *call : {"find", "item", "edit", "put", "list", "object"})
            QCOMPARE(int(callNamed(QLatin1String(call), *net.transport, session).kind), int(Outcome::Success));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(7));   // the list asks twice: its first answer is empty
        // The token is searched for in its raw form, so a percent-encoded one would fail here as
        // surely as a missing one.
        for (const auto &r : requests) {
            QVERIFY2(!r.hasHeader("Authorization"), r.target.c_str());
            QVERIFY2(r.target.find("authToken=" + kToken.toStdString()) != std::string::npos, r.target.c_str());
        }
    }

    // A large answer is read on a worker: the same hits, the same failures.
    void largeAnswers()
    {
        // Plain strings here: the meta-object compiler loses its way in these raw strings.
        std::string body = "{\"ok\":true,\"total\":6000,\"results\":[";
        // Each entry takes about 89 bytes, so 6000 of them make a body of roughly half a megabyte,
        // about twice the 256 KiB checked below.
        for (int i = 1; i <= 6000; ++i) {
            const std::string n = std::to_string(i);
            body += (i > 1 ? "," : "") + std::string("{\"occurrence_id\":") + n + ",\"idno\":\"REC-" + n
                + "\",\"display_label\":\"Fiche de récolement n° " + n + "\"}";
        }
        body += "]}";
        // Guards the test itself: if the loop were shortened, the body could become small enough
        // to be read like any other, and the test would pass without covering the large case.
        QVERIFY(body.size() > 256 * 1024);
        // The last three characters are the braces and bracket that close the last hit, the array
        // and the answer. The text is valid up to its very end, so the fault is found after all of
        // the body has been read.
        std::string broken = body.substr(0, body.size() - 3);
        // The handler captures this flag by reference. It is switched between the two calls, so
        // one server gives the whole body first and the cut one second.
        bool sendBroken = false;
        CannedServer server([&](const Recorded &) { return Reply{200, sendBroken ? broken : body}; });
        catest::TestTransport net({server.port()});
        std::vector<OccurrenceHit> hits;
        QCOMPARE(int(run(findOccurrencesByType(*net.transport, sessionFor(server.baseUrl()), QStringLiteral("recolement")),
                         &hits).kind),
                 int(Outcome::Success));
        QCOMPARE(hits.size(), std::size_t(6000));
        // The last hit is checked because a reader that stopped early or changed the order would
        // go wrong there first. Ids are doubles, hence 6000.0.
        QCOMPARE(hits.back().id, 6000.0);
        QCOMPARE(hits.back().label, QStringLiteral("Fiche de récolement n° 6000"));
        sendBroken = true;
        const Outcome o = run(findOccurrencesByType(*net.transport, sessionFor(server.baseUrl()), QStringLiteral("recolement")));
        QCOMPARE(int(o.kind), int(Outcome::Ca));
        QVERIFY2(o.message.startsWith(QStringLiteral("La réponse du serveur à la recherche « recolement » n’a pas pu être lue")),
                 qPrintable(o.message));
    }

    // A token the server ended mid-operation: one new login, the request once more with the
    // new token; a second refusal is the call's own failure.
    void expiredTokenIsRenewedOnce_data()
    {
        QTest::addColumn<bool>("secondRefused");
        QTest::newRow("renewed") << false;
        QTest::newRow("refused again") << true;
    }
    void expiredTokenIsRenewedOnce()
    {
        QFETCH(bool, secondRefused);
        // Three outcomes in order: a login hands out the token "renewed"; a request bearing it
        // succeeds unless the row says otherwise; anything else is 401. The first request, still
        // with kToken, therefore fails in both rows.
        CannedServer server([&](const Recorded &r) {
            if (r.target == "/service.php/auth/login")
                return Reply{200, R"({"ok":true,"authToken":"renewed"})"};
            if (r.target.find("authToken=renewed") != std::string::npos && !secondRefused)
                return Reply{200, R"({"ok":true,"total":1,"results":[{"occurrence_id":4,"idno":"C","display_label":"C"}]})"};
            return Reply{401, ""};
        });
        catest::TestTransport net({server.port()});
        const CaSession session = sessionFor(server.baseUrl());
        std::vector<OccurrenceHit> hits;
        const Outcome o = run(findOccurrencesByType(*net.transport, session, QStringLiteral("campagne")), &hits);
        // The same three requests are expected in both rows. When the second try is refused too, a
        // fourth request would mean that the client goes on logging in, with nothing to end the
        // loop.
        const std::vector<std::string> expected{
            "GET /service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Acampagne&authToken=" + kToken.toStdString(),
            "GET /service.php/auth/login",
            "GET /service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Acampagne&authToken=renewed",
        };
        QCOMPARE(server.targets(), expected);
        // The session is const here and yet holds the new token afterwards, even when the retry
        // was refused. The renewal goes through to the caller's session, so its next call starts
        // with the new token, not the expired one.
        QCOMPARE(session.token, QStringLiteral("renewed"));
        if (secondRefused) {
            // The text is that of the find call and not the one for refused credentials: the login
            // in between worked, so the credentials are not at fault.
            QCOMPARE(o.message, QStringLiteral("Recherche campagne en échec (HTTP 401)."));
        } else {
            QCOMPARE(int(o.kind), int(Outcome::Success));
            QCOMPARE(hits.size(), std::size_t(1));
        }
    }

    // Users may type the address with or without trailing slashes. The requests must come out the
    // same for all three rows, with no double slash before service.php.
    void urls_data()
    {
        QTest::addColumn<QString>("suffix");   // appended to the server's address
        QTest::newRow("no slash") << "";
        QTest::newRow("one slash") << "/";
        QTest::newRow("three slashes") << "///";
    }
    void urls()
    {
        QFETCH(QString, suffix);
        CannedServer server([](const Recorded &r) {
            if (r.target == "/service.php/auth/login")
                return Reply{200, R"({"ok":true,"authToken":"ab+cd/ef="})"};
            // One item in results is enough for the list call to stop at its first query. That is
            // why the list takes one request here and two in callsSendNoAuthorization, where the
            // answer has no results.
            return Reply{200, R"({"ok":true,"results":[{"item_id":1}]})"};
        });
        catest::TestTransport net({server.port()});
        const ConnectionSettings settings{server.baseUrl() + suffix, "u", "p"};
        CaSession session;
        QCOMPARE(int(run(login(*net.transport, settings), &session).kind), int(Outcome::Success));
        QCOMPARE(session.token, kToken);
        // The slashes are dropped when a URL is built, not in the stored settings. Messages quote
        // the address as the user typed it, which transportFailures checks.
        QCOMPARE(session.settings, settings);   // the operation's copy, as passed in
        for (const char *call : {"find", "item", "edit", "put", "list", "object"})
            QCOMPARE(int(callNamed(QLatin1String(call), *net.transport, session).kind), int(Outcome::Success));
        // 4294967296 is 2 to the power 32, the first value that no longer fits 32 unsigned bits;
        // cut down to 32 bits it would turn into id 0.
        QCOMPARE(int(run(getOccurrence(*net.transport, session, 4294967296LL)).kind), int(Outcome::Success));

        // The mix of item and Item, and of an id in the path and an id in the query, is part of
        // what is checked. The comparison is exact, so tidying the case or the parameter order in
        // the client breaks this test.
        const std::vector<std::string> expected{
            "GET /service.php/auth/login",
            "GET /service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Acampagne&authToken=ab+cd/ef=",
            "GET /service.php/item/ca_occurrences/id/12?authToken=ab+cd/ef=",
            "GET /service.php/Item/ca_occurrences?id=12&format=edit&authToken=ab+cd/ef=",
            "PUT /service.php/Item/ca_occurrences?id=12&authToken=ab+cd/ef=",
            "GET /service.php/find/ca_list_items?q=list_id%3A125&authToken=ab+cd/ef=",
            "GET /service.php/Item/ca_objects?id=3&authToken=ab+cd/ef=",
            "GET /service.php/item/ca_occurrences/id/4294967296?authToken=ab+cd/ef=",
        };
        QCOMPARE(server.targets(), expected);
    }

    // With no answer at all, the login and the write wrap the transport's text; reads let the
    // transport's failure through unchanged. The instance URL keeps its slashes in the message.
    void transportFailures_data()
    {
        // The path column repeats the URL each call builds, because the transport's text contains
        // the URL and the expected text is taken from a direct request to that same URL.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("path");      // the request the call makes
        QTest::addColumn<QString>("wrapped");   // {base}: URL as passed, {error}: transport text; "": not wrapped
        QTest::newRow("login") << "login" << "/service.php/auth/login" << failuretext::serverUnanswered(QStringLiteral("{base}"), QStringLiteral("{error}"));
        QTest::newRow("put") << "put" << "/service.php/Item/ca_occurrences?id=12&authToken=ab+cd/ef="
                             << "Écriture de l'occurrence 12 impossible ({error}).";
        QTest::newRow("find") << "find"
                              << "/service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Acampagne&authToken=ab+cd/ef="
                              << "";
        QTest::newRow("item") << "item" << "/service.php/item/ca_occurrences/id/12?authToken=ab+cd/ef=" << "";
        QTest::newRow("edit") << "edit" << "/service.php/Item/ca_occurrences?id=12&format=edit&authToken=ab+cd/ef="
                              << "";
        QTest::newRow("list") << "list" << "/service.php/find/ca_list_items?q=list_id%3A125&authToken=ab+cd/ef="
                              << "";
        QTest::newRow("object") << "object" << "/service.php/Item/ca_objects?id=3&authToken=ab+cd/ef=" << "";
    }
    void transportFailures()
    {
        QFETCH(QString, call);
        QFETCH(QString, path);
        QFETCH(QString, wrapped);
        // Nothing listens on this port, so the connection itself fails and there is no HTTP answer
        // to read a status from.
        const int port = catest::closedPort();
        catest::TestTransport net({port});
        const QString host = QStringLiteral("http://127.0.0.1:%1").arg(port);
        // Two trailing slashes tell the two uses of the address apart: the wrapped login message
        // must keep them, while the URL of the request must not have them.
        const QString baseUrl = host + QStringLiteral("//");

        // The transport's own failure for the same request.
        HttpRequest direct;
        // Nothing but the URL is set, for the put row too, although that call sends a PUT with a
        // body. The comparison therefore also requires that the transport's text does not depend
        // on the method.
        direct.url = host + path;
        const Outcome raw = run(net.transport->sendRequest(direct));
        QCOMPARE(int(raw.kind), int(Outcome::TransportFailure));
        QVERIFY(!raw.message.isEmpty());

        const Outcome o = callNamed(call, *net.transport, sessionFor(baseUrl));
        // An empty column means the failure has to arrive unwrapped, with the same kind and the
        // same text as the direct request gave.
        if (wrapped.isEmpty()) {
            QCOMPARE(int(o.kind), int(Outcome::TransportFailure));
            QCOMPARE(o.message, raw.message);
        } else {
            QCOMPARE(int(o.kind), int(Outcome::Ca));
            QCOMPARE(o.message, wrapped.replace(QStringLiteral("{base}"), baseUrl).replace(QStringLiteral("{error}"), raw.message));
            QVERIFY(!o.status.has_value());
        }
    }

    // Crosses the six calls with nine answers that they all treat alike, then adds rows for what
    // is special to find, list, item and put. Login is left out, since it has a table of its own.
    void messages_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("errorStatus");   // -1: none
        const int ca = Outcome::Ca;
        const int shape = Outcome::Shape;
        // The three texts that differ between calls. The %1 in failed stays open until a row
        // supplies its status, so 404 and 500 share one pattern: "Liste 125 en échec (HTTP %1)."
        // becomes "Liste 125 en échec (HTTP 404)."
        struct Call {
            const char *name;
            QString failed;    // %1: status
            QString invalid;
            QString request;   // as the unreadable-answer message names it
        };
        const Call calls[] = {
            {"find", "Recherche campagne en échec (HTTP %1).", "Recherche campagne : réponse invalide.",
             "la recherche « campagne »"},
            {"item", "Lecture de l'occurrence 12 en échec (HTTP %1).", "Occurrence 12 : réponse invalide.",
             "la lecture de l'occurrence 12"},
            {"edit", "Lecture (edit) de l'occurrence 12 en échec (HTTP %1).", "Occurrence 12 (edit) : réponse invalide.",
             "la lecture (edit) de l'occurrence 12"},
            {"put", "Écriture de l'occurrence 12 en échec (HTTP %1).",
             "Écriture de l'occurrence 12 refusée : réponse invalide.", "l’écriture de l'occurrence 12"},
            {"list", "Liste 125 en échec (HTTP %1).", "Liste 125 : réponse invalide.", "la lecture de la liste 125"},
            {"object", "Lecture de l'objet 3 en échec (HTTP %1).", "Objet 3 : réponse invalide.",
             "la lecture de l'objet 3"},
        };
        const QString unreadable = QStringLiteral("La réponse du serveur à %1 n’a pas pu être lue (HTTP 200, %2).");
        for (const Call &c : calls) {
            // Prefixes the call to the row name, as in "find: 404". The lambda has to return the
            // reference that addRow gives, since the values are streamed into that row.
            auto row = [&](const char *what) -> QTestData & { return QTest::addRow("%s: %s", c.name, what); };
            // A 401 logs in again; this server refuses that login too.
            row("401") << c.name << 401 << "" << ca << failuretext::credentialsRefused() << 401;
            // The body says ok, so this row shows that a failing status wins over the content.
            row("404") << c.name << 404 << "{\"ok\":true}" << ca << c.failed.arg(404) << 404;
            row("500") << c.name << 500 << "" << ca << c.failed.arg(500) << 500;
            // The status was 200, so the error carries none and the last column is -1. The missing
            // flag, the flag as empty text and the array answer end the same way.
            row("ok false") << c.name << 200 << R"({"ok":false})" << ca << c.invalid << -1;
            row("ok missing") << c.name << 200 << R"({"results":[]})" << ca << c.invalid << -1;
            row("ok empty text") << c.name << 200 << R"({"ok":""})" << ca << c.invalid << -1;
            row("array answer") << c.name << 200 << "[1]" << ca << c.invalid << -1;
            // The parser gives up on the F of "Fatal error", the first byte, hence "octet 1". An
            // empty body has no byte to blame and gets its own wording in the next row.
            row("not JSON") << c.name << 200 << "Fatal error" << ca
                            << unreadable.arg(c.request, QStringLiteral("pas du JSON, octet 1")) << -1;
            row("empty body") << c.name << 200 << "" << ca << unreadable.arg(c.request, QStringLiteral("réponse vide")) << -1;
        }
        // A results member of the wrong type is a failure of kind Shape, not Ca. The message
        // column is empty because messages compares the text for the Ca kind alone.
        QTest::newRow("find: results not an array") << "find" << 200 << R"({"ok":true,"results":{"0":{}}})"
                                                    << shape << "" << -1;
        QTest::newRow("list: results not an array") << "list" << 200 << R"({"ok":true,"results":"x"})"
                                                    << shape << "" << -1;
        // Succeeds although related holds an object where an array is usual: this call passes the
        // member on and leaves judging it to whoever reads the answer.
        QTest::newRow("item: related not an array is the reader's affair")
            << "item" << 200 << R"({"ok":true,"related":{"ca_objects":{}}})" << int(Outcome::Success) << "" << -1;
        // The server's own texts are joined with " ; " and shown in the message, so the user sees
        // why the write was refused.
        QTest::newRow("put: two errors") << "put" << 200 << R"({"ok":false,"errors":["Élément inconnu","ID does not exist"]})"
                                         << ca << failuretext::writeRefused(QStringLiteral("la fiche 12"), QStringLiteral("Élément inconnu ; ID does not exist")) << -1;
        // Entries that are not texts are kept in the list: null becomes an empty text and 3
        // becomes "3". That gives "a ;  ; 3", with two spaces where the null was.
        QTest::newRow("put: errors with null and number") << "put" << 200 << R"({"ok":false,"errors":["a",null,3]})"
                                                          << ca << failuretext::writeRefused(QStringLiteral("la fiche 12"), QStringLiteral("a ;  ; 3")) << -1;
        // An errors member with nothing to quote, or one that is not an array as in the next row,
        // falls back to the plain invalid-answer message, so the user is not shown a refusal
        // without a reason.
        QTest::newRow("put: empty errors array") << "put" << 200 << R"({"ok":false,"errors":[]})"
                                                 << ca << "Écriture de l'occurrence 12 refusée : réponse invalide." << -1;
        QTest::newRow("put: errors object") << "put" << 200 << R"({"ok":false,"errors":{"message":"x"}})"
                                            << ca << "Écriture de l'occurrence 12 refusée : réponse invalide." << -1;
    }
    void messages()
    {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(int, errorStatus);
        // The same answer goes to whatever is asked. In the 401 rows this refuses the login that
        // follows as well, which is why their message is the one for refused credentials.
        CannedServer server([&](const Recorded &) { return Reply{status, body.toStdString()}; });
        catest::TestTransport net({server.port()});
        const Outcome o = callNamed(call, *net.transport, sessionFor(server.baseUrl()));
        QCOMPARE(int(o.kind), kind);
        if (kind == Outcome::Ca) {
            QCOMPARE(o.message, message);
            QCOMPARE(o.status.value_or(-1), errorStatus);
        }
        // A failure of the list's first query is not retried with the other one; a 401 is
        // followed by one login only.
        if (kind != Outcome::Success)
            QCOMPARE(server.requests().size(), std::size_t(status == 401 ? 2 : 1));
    }

    void findResults()
    {
        CannedServer server([](const Recorded &) { return Reply{200, fixtureBytes("find.json").toStdString()}; });
        catest::TestTransport net({server.port()});
        std::vector<OccurrenceHit> hits;
        QCOMPARE(int(run(findOccurrencesByType(*net.transport, sessionFor(server.baseUrl()), QStringLiteral("recolement")),
                         &hits).kind),
                 int(Outcome::Success));
        // Hits with missing members stay in the list at their place. A hit without a usable id has
        // NaN, and missing texts come out empty, so the list has as many entries as the answer has
        // rows.
        QCOMPARE(describeHits(hits), QStringLiteral("4 | CAMP-2016 | Campagne 2016\n"
                                                    "17 | X-17 | X-17\n"
                                                    "5 |  | \n"
                                                    "NaN | 123 | Sans id\n"
                                                    "8 |  | \n"
                                                    "NaN |  | "));
        // The ids alone: the same hits, the same request.
        std::vector<double> ids;
        QCOMPARE(int(run(findOccurrenceIdsByType(*net.transport, sessionFor(server.baseUrl()), QStringLiteral("recolement")),
                         &ids).kind),
                 int(Outcome::Success));
        QCOMPARE(ids.size(), hits.size());
        // A plain comparison would fail on the hits without an id, since NaN is not equal to NaN.
        // Two NaN at the same index count as the same.
        for (std::size_t i = 0; i < ids.size(); ++i)
            QVERIFY(ids[i] == hits[i].id || (std::isnan(ids[i]) && std::isnan(hits[i].id)));
        const std::string target =
            "GET /service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Arecolement&authToken=ab+cd/ef=";
        QCOMPARE(server.targets(), (std::vector<std::string>{target, target}));
    }

    void findWithoutResults_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("no results member (recorded)") << QString::fromUtf8(catest::peerBody("18j3-find-no-results.http"));
        QTest::newRow("results null") << R"({"ok":true,"results":null})";
        QTest::newRow("empty results") << R"({"ok":true,"total":0,"results":[]})";
    }
    void findWithoutResults()
    {
        QFETCH(QString, body);
        // Guards against an empty recording. With no body at all the call would fail for another
        // reason than the one under test.
        QVERIFY(!body.isEmpty());
        CannedServer server([&](const Recorded &) { return Reply{200, body.toStdString()}; });
        catest::TestTransport net({server.port()});
        // Starts with one dummy hit, so the final check also proves that the call replaced the
        // vector. Starting empty, the test would pass even if no result was ever stored.
        std::vector<OccurrenceHit> hits{OccurrenceHit{}};
        QCOMPARE(int(run(findOccurrencesByType(*net.transport, sessionFor(server.baseUrl()), QStringLiteral("campagne")),
                         &hits).kind),
                 int(Outcome::Success));
        QVERIFY(hits.empty());
    }

    // Runs the reader on a recorded answer, so that the hits are checked on data shaped by a real
    // server and not just on hand-written bodies.
    void recordedFind()
    {
        CannedServer server([](const Recorded &) {
            return Reply{200, catest::peerBody("04j-find-campagne.http").toStdString()};
        });
        catest::TestTransport net({server.port()});
        std::vector<OccurrenceHit> hits;
        QCOMPARE(int(run(findOccurrencesByType(*net.transport, sessionFor(server.baseUrl()), QStringLiteral("campagne")),
                         &hits).kind),
                 int(Outcome::Success));
        QCOMPARE(describeHits(hits), QStringLiteral("4 | CAMP-2016 | Campagne de récolement décennal 2016-2025\n"
                                                    "5 | CAMP-2022-S3 | Campagne salle 3"));
    }

    // A list is looked up by list_id first and by ca_list_items.list_id if that finds nothing. The
    // requests column says how many queries a row should take.
    void listItems_data()
    {
        QTest::addColumn<QString>("first");    // answer to list_id:53
        QTest::addColumn<QString>("second");   // answer to ca_list_items.list_id:53
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("expected");
        // One recording serves both roles: it is the answer to the qualified query, and in the
        // first row it also stands as the answer to the plain one.
        const QString items = QString::fromUtf8(catest::peerBody("07j2-find-listitems-done-qualified.http"));
        const QString none = QString::fromUtf8(catest::peerBody("07j-find-listitems-done.http"));
        QTest::newRow("found by list_id: one request") << items << "" << 1 << "187 | oui | Oui\n188 | non | Non";
        QTest::newRow("no results: qualified query (recorded)") << none << items << 2 << "187 | oui | Oui\n188 | non | Non";
        QTest::newRow("empty array: qualified query") << R"({"ok":true,"results":[]})" << items << 2
                                                     << "187 | oui | Oui\n188 | non | Non";
        // Finding nothing twice is a success with no options, not an error, and there is no third
        // query.
        QTest::newRow("neither finds anything") << none << none << 2 << "";
    }
    void listItems()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, requests);
        QFETCH(QString, expected);
        CannedServer server([&](const Recorded &r) {
            // The ampersand after 53 keeps a longer id such as 530 from matching, and the q= in
            // front keeps the qualified query out of this branch, since there q= is followed by
            // ca_list_items.
            if (r.target.find("q=list_id%3A53&") != std::string::npos)
                return Reply{200, first.toStdString()};
            if (r.target.find("q=ca_list_items.list_id%3A53&") != std::string::npos)
                return Reply{200, second.toStdString()};
            // A query in any other form gets 400, so a change in how the client writes it turns up
            // as a failed call and not as an empty list.
            return Reply{400, ""};
        });
        catest::TestTransport net({server.port()});
        std::vector<ListOption> options;
        QCOMPARE(int(run(findListItems(*net.transport, sessionFor(server.baseUrl()), 53), &options).kind),
                 int(Outcome::Success));
        QCOMPARE(describeOptions(options), expected);
        std::vector<std::string> targets{"GET /service.php/find/ca_list_items?q=list_id%3A53&authToken=ab+cd/ef="};
        if (requests == 2)
            targets.push_back("GET /service.php/find/ca_list_items?q=ca_list_items.list_id%3A53&authToken=ab+cd/ef=");
        QCOMPARE(server.targets(), targets);
    }

    void listItemFields()
    {
        CannedServer server([](const Recorded &) { return Reply{200, fixtureBytes("list.json").toStdString()}; });
        catest::TestTransport net({server.port()});
        std::vector<ListOption> options;
        QCOMPARE(int(run(findListItems(*net.transport, sessionFor(server.baseUrl()), 125), &options).kind),
                 int(Outcome::Success));
        // Follows the same rules as the hits of a find: an item without a usable id is kept with
        // NaN, and a missing label may come out empty.
        QCOMPARE(describeOptions(options), QStringLiteral("187 | oui | Oui\n"
                                                          "188 | non | non\n"
                                                          "189 | nsp | \n"
                                                          "NaN |  | Sans id"));
    }

    // The first query succeeds with no results and the second is refused. The failure must be
    // reported with its status; taking it for "nothing found" would show the user an empty list.
    void listSecondQueryFailure()
    {
        CannedServer server([](const Recorded &r) {
            if (r.target.find("q=list_id") != std::string::npos)
                return Reply{200, R"({"ok":true,"total":0})"};
            return Reply{503, ""};
        });
        catest::TestTransport net({server.port()});
        const Outcome o = run(findListItems(*net.transport, sessionFor(server.baseUrl()), 53));
        QCOMPARE(int(o.kind), int(Outcome::Ca));
        QCOMPARE(o.message, QStringLiteral("Liste 53 en échec (HTTP 503)."));
        QCOMPARE(o.status, std::optional<int>(503));
    }

    void occurrenceAnswerRead_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("label");
        QTest::newRow("fiche") << "08j3-item-fiche-1.http" << "Fiche de récolement 2016.1.1";
        QTest::newRow("campaign") << "08j-item-campaign-4.http" << "";
    }

    // Whole but for the related rows' members that no reader uses: a campaign's answer has a
    // row for each of its fiches.
    void occurrenceAnswerRead()
    {
        // Both rows ask for id 1, although one recording is of a campaign. The server ignores the
        // path, so the file alone decides what is read.
        QFETCH(QString, file);
        QFETCH(QString, label);
        const QByteArray body = catest::peerBody(file);
        CannedServer server([&](const Recorded &) { return Reply{200, body.toStdString()}; });
        catest::TestTransport net({server.port()});
        ItemAnswer answer;
        QCOMPARE(int(run(getOccurrence(*net.transport, sessionFor(server.baseUrl()), 1), &answer).kind),
                 int(Outcome::Success));
        // Parsing the full body here gives the reference that the call's answer is held against.
        const Json whole = Json::parse(body.cbegin(), body.cend());
        const RelatedSet related = parseRelated(answer);
        // Without this check the comparison on the next line would also pass with two empty sets
        // and prove nothing.
        QVERIFY(!related.occurrences.empty() || !related.objects.empty());
        QVERIFY(related == parseRelated(whole));
        // Shows that something was really left out. The comparison before it and the one on the
        // remaining members show that nothing needed was lost.
        QVERIFY(answer.dump().size() < whole.dump().size());
        // Both copies lose their related member, the one place where the answers may differ. What
        // is left has to match in full.
        Json rest = answer, wholeRest = whole;
        rest.erase("related");
        wholeRest.erase("related");
        QVERIFY(rest == wholeRest);
        // Document order kept: the readers walk members in it.
        QCOMPARE(answer.begin().key(), std::string("ok"));
        // The campaign row has an empty label in the table, which here means that the label is not
        // checked.
        if (!label.isEmpty())
            QCOMPARE(preferredLabel(answer), label);
    }

    void editAttributes_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");   // compact dump
        QTest::newRow("no attributes member (recorded)") << QString::fromUtf8(catest::peerBody("09j3-edit-fiche-3.http")) << "{}";
        QTest::newRow("attributes null") << R"({"ok":true,"attributes":null})" << "{}";
        // PHP writes an empty array as [] even where a filled one would become an object, so this
        // form has to count as no attributes, like null or a missing member.
        QTest::newRow("attributes as empty array") << R"({"ok":true,"attributes":[]})" << "{}";
        // Values are passed on untouched: "188" stays a text and is not turned into a number, and
        // b keeps its empty list of rows.
        QTest::newRow("rows kept as sent")
            << R"({"ok":true,"attributes":{"done":[{"locale":"fr_FR","done":"188"}],"b":[]}})"
            << R"({"done":[{"locale":"fr_FR","done":"188"}],"b":[]})";
    }
    void editAttributes()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QVERIFY(!body.isEmpty());
        CannedServer server([&](const Recorded &) { return Reply{200, body.toStdString()}; });
        catest::TestTransport net({server.port()});
        EditAttributes attributes;
        QCOMPARE(int(run(getOccurrenceForEdit(*net.transport, sessionFor(server.baseUrl()), 3), &attributes).kind),
                 int(Outcome::Success));
        QCOMPARE(QString::fromStdString(attributes.dump()), expected);
    }

    void recordedEditRead()
    {
        CannedServer server([](const Recorded &) {
            return Reply{200, catest::peerBody("09j-edit-fiche-1.http").toStdString()};
        });
        catest::TestTransport net({server.port()});
        EditAttributes a;
        QCOMPARE(int(run(getOccurrenceForEdit(*net.transport, sessionFor(server.baseUrl()), 1), &a).kind),
                 int(Outcome::Success));
        QStringList codes;
        for (auto it = a.begin(); it != a.end(); ++it)
            codes << QString::fromStdString(it.key());
        // Compares the order of the codes as well as their names: it has to be the order of the
        // recorded document, and the list is not alphabetical.
        QCOMPARE(codes, (QStringList{"done", "presence_bien", "constatEtat", "recolement_date",
                                     "recol_numfiche_recol_prec", "numinventaire_expertise"}));
        // Comparing dumps keeps types apart: the number 187 prints without quotes and the text
        // "187" with them, so a silent conversion would fail.
        QCOMPARE(a["done"][0]["done"].dump(), Json(187).dump());
        QCOMPARE(a["constatEtat"][0]["etat_global"].dump(), Json(198).dump());
        QCOMPARE(a["constatEtat"][0]["remarques_etatActuel"].dump(), Json("Petite fêlure au col").dump());
        // These sort dates look like decimal numbers but have to stay texts; read as doubles, they
        // would lose digits.
        QCOMPARE(a["constatEtat"][0]["constat_date_sort_"].dump(),
                 Json("2021.02120000000000000000/2021.02122359590000000000").dump());
        QCOMPARE(a["numinventaire_expertise"][0]["locale"].dump(), Json("fr_FR").dump());
    }

    void writeRequest()
    {
        // In the expected body done appears in both places: in remove_attributes, so its old rows
        // go, and in attributes with an empty array, so none are added. That is how an attribute
        // is emptied.
        CannedServer server([](const Recorded &) { return Reply{200, R"({"ok":true})"}; });
        catest::TestTransport net({server.port()});
        QCOMPARE(int(run(putOccurrenceAttributes(*net.transport, sessionFor(server.baseUrl()), 12, writeValues())).kind),
                 int(Outcome::Success));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].method, std::string("PUT"));
        QCOMPARE(requests[0].header("Content-Type"), std::string("application/json"));
        // Compact, remove_attributes first, codes in the order given, UTF-8 unescaped, numbers as numbers.
        QCOMPARE(QString::fromStdString(requests[0].body),
                 QStringLiteral(R"({"remove_attributes":["constatEtat","done"],"attributes":)"
                                R"({"constatEtat":[{"locale":"fr_FR","etat_global":198,)"
                                R"("remarques_etatActuel":"Fêlure « nette »"}],"done":[]}})"));
    }

    void emptyWriteSendsNothing_data()
    {
        QTest::addColumn<QString>("values");
        QTest::newRow("empty object") << "{}";
        QTest::newRow("null") << "null";
    }
    void emptyWriteSendsNothing()
    {
        QFETCH(QString, values);
        // The server would answer 500, so a request sent by mistake fails the call as well as the
        // count below.
        CannedServer server([](const Recorded &) { return Reply{500, ""}; });
        catest::TestTransport net({server.port()});
        QCOMPARE(int(run(putOccurrenceAttributes(*net.transport, sessionFor(server.baseUrl()), 12,
                                                 Json::parse(values.toStdString()))).kind),
                 int(Outcome::Success));
        QVERIFY(server.requests().empty());
    }

    // A 2.x server answers the 1.x login path with its other controllers' error object, or 404.
    void serviceBaseDetection_data()
    {
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<QString>("firstBody");
        QTest::addColumn<int>("secondStatus");
        QTest::addColumn<QString>("secondBody");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("errorStatus");
        // Despite its name, this recording is the error object that the 1.x path yields on a 2.x
        // server; the successful login is the recording on the next line.
        const QString graphQl = QString::fromUtf8(catest::peerBody("01-login-ok.http"));
        const QString token = QString::fromUtf8(catest::peerBody("01j-login-ok.http"));
        const int ok = Outcome::Success;
        const int ca = Outcome::Ca;
        // The two answers that lead on to the JSON path: an error object with status 200, and a
        // plain 404. In loginAnswers, 401, 403 and 500 end the login after one request.
        QTest::newRow("error object (recorded)") << 200 << graphQl << 200 << token << ok << "" << -1;
        QTest::newRow("404") << 404 << "" << 200 << token << ok << "" << -1;
        QTest::newRow("second login 401") << 200 << graphQl << 401 << "" << ca << failuretext::credentialsRefused() << 401;
        // With 404 on both paths there is no web service at this address, so the message says that
        // and quotes the address. The error's status is the one from the second login.
        QTest::newRow("second login 404") << 404 << "" << 404 << ""
                                          << ca << failuretext::noWebService(QStringLiteral("{base}"), QStringLiteral("HTTP 404")) << 404;
        // The same error object on the JSON path is an ordinary invalid answer. There is no third
        // path to try, so detection ends here.
        QTest::newRow("second login answers the error object too")
            << 200 << graphQl << 200 << graphQl << ca << "Réponse d'authentification invalide." << -1;
        QTest::newRow("second login not JSON") << 404 << "" << 200 << "<html>" << int(Outcome::Ca)
            << failuretext::noWebService(QStringLiteral("{base}"), QStringLiteral("réponse qui n’est pas du JSON")) << -1;
    }
    void serviceBaseDetection()
    {
        QFETCH(int, firstStatus);
        QFETCH(QString, firstBody);
        QFETCH(int, secondStatus);
        QFETCH(QString, secondBody);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(int, errorStatus);
        // Guards against an empty recording. Only the 404 rows have an empty first body on
        // purpose.
        QVERIFY(!firstBody.isEmpty() || firstStatus == 404);
        CannedServer server([&](const Recorded &r) {
            if (r.target == "/service.php/auth/login")
                return Reply{firstStatus, firstBody.toStdString()};
            if (r.target == "/service.php/json/auth/login")
                return Reply{secondStatus, secondBody.toStdString()};
            // A single row in results keeps the list call at one query, so the expected list below
            // has one line for it.
            return Reply{200, R"({"ok":true,"results":[{"occurrence_id":4}]})"};
        });
        catest::TestTransport net({server.port()});
        CaSession session;
        const Outcome o = run(login(*net.transport, ConnectionSettings{server.baseUrl() + "/", "admin", "pw"}), &session);
        QCOMPARE(int(o.kind), kind);
        // All rows take both logins, in this order. A success then adds the six calls to the list,
        // while a failure adds nothing.
        std::vector<std::string> expected{"GET /service.php/auth/login", "GET /service.php/json/auth/login"};
        if (kind == Outcome::Ca) {
            QCOMPARE(o.message, message.replace(QStringLiteral("{base}"), server.baseUrl() + QStringLiteral("/")));
            QCOMPARE(o.status.value_or(-1), errorStatus);
        }
        if (kind == Outcome::Success) {
            QCOMPARE(session.token, QStringLiteral("20dd44d70a8bed7f05eb0042cd07676bb9fd6aab958076106d8d19a853ad62c7"));
            // The path found at login is kept in the session, and this is what later calls build
            // their URLs from. A 1.x login leaves /service.php here instead.
            QCOMPARE(session.servicePath, QStringLiteral("/service.php/json"));
            // Every call of the operation then uses the JSON base, same relative paths and case.
            for (const char *call : {"find", "item", "edit", "put", "list", "object"})
                QCOMPARE(int(callNamed(QLatin1String(call), *net.transport, session).kind), int(Outcome::Success));
            const std::string t = "&authToken=" + session.token.toStdString();
            for (const std::string &line : {
                     "GET /service.php/json/find/ca_occurrences?q=ca_occurrences.type_id%3Acampagne" + t,
                     "GET /service.php/json/item/ca_occurrences/id/12?authToken=" + session.token.toStdString(),
                     "GET /service.php/json/Item/ca_occurrences?id=12&format=edit" + t,
                     "PUT /service.php/json/Item/ca_occurrences?id=12" + t,
                     "GET /service.php/json/find/ca_list_items?q=list_id%3A125" + t,
                     "GET /service.php/json/Item/ca_objects?id=3" + t,
                 })
                expected.push_back(line);
        }
        QCOMPARE(server.targets(), expected);
        // Both logins carry the credentials.
        for (const auto &r : server.requests()) {
            // The second login is a new request, so it needs its own credentials header;
            // forgetting it would look to the user like a wrong password.
            if (r.target.find("/auth/login") != std::string::npos)
                QCOMPARE(r.header("Authorization"), std::string("Basic YWRtaW46cHc="));
        }
    }

    // The recorded object 1: two representations keyed by id, "is_primary" as texts, only the
    // preview170 and original versions. Its media URLs are pointed at the local server.
    void recordedObject()
    {
        // Both counters are atomic because the handler may run on several server threads at once.
        // The first holds the requests being answered now, the second the highest value that count
        // has reached.
        std::atomic<int> inFlight{0};
        std::atomic<int> maxInFlight{0};
        std::string base;
        CannedServer server([&](const Recorded &r) {
            const int now = ++inFlight;
            int seen = maxInFlight.load();
            // Raises the maximum without a lock. When another thread changed it first, the
            // exchange fails and loads the new value into seen. The loop ends once the stored
            // maximum is at least this thread's count.
            while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
            }
            // Keeps each request open long enough for a parallel one to overlap with it. Without
            // the pause, thumbnails fetched side by side could each finish too fast to be noticed.
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            Reply reply;
            if (r.target.rfind("/service.php/Item/ca_objects", 0) == 0) {
                QByteArray body = catest::peerBody("14j-item-object-1.http");
                // The replacement works on the raw JSON text, where slashes are written with a
                // backslash before them. The pattern and base therefore both use that form, and
                // the parser turns it back into plain URLs.
                body.replace("http:\\/\\/127.0.0.1\\/", QByteArray::fromStdString(base));
                reply = {200, body.toStdString()};
            } else if (r.target.find("media_1_preview170.jpg") != std::string::npos) {
                reply = {200, "one", "image/jpeg"};
            } else if (r.target.find("media_2_preview170.jpg") != std::string::npos) {
                reply = {200, "two", "image/jpeg"};
            } else {
                reply = {404, "", "text/html"};
            }
            --inFlight;
            return reply;
        });
        // Set after the server has started because it contains the port. The handler holds base by
        // reference and is not called before the getObject below.
        base = "http:\\/\\/127.0.0.1:" + std::to_string(server.port()) + "\\/";
        catest::TestTransport net({server.port()});
        ObjectSummary object;
        QCOMPARE(int(run(getObject(*net.transport, sessionFor(server.baseUrl()), 1), &object).kind),
                 int(Outcome::Success));
        QCOMPARE(object.id, 1.0);
        QCOMPARE(object.idno, std::optional<QString>(QStringLiteral("2016.1.1")));
        QCOMPARE(object.label, QStringLiteral("Vase en faïence à décor bleu"));
        QCOMPARE(object.attributes.dump(), std::string("{}"));
        const QString b = server.baseUrl();
        const QString m = QStringLiteral("BASE/media/collectiveaccess/images/0/");
        QVERIFY(object.media.has_value());
        // The base64 parts are the bodies served above: b25l is "one" and dHdv is "two". That ties
        // each data URL to its own representation.
        QCOMPARE(describeMedia(*object.media, b),
                 m + "38115_ca_object_representations_media_1_preview170.jpg | " + m
                     + "81346_ca_object_representations_media_1_original.jpg | data:image/jpeg;base64,b25l | primary\n" + m
                     + "28388_ca_object_representations_media_2_preview170.jpg | " + m
                     + "60565_ca_object_representations_media_2_original.jpg | data:image/jpeg;base64,dHdv | other");
        // The object has no thumbnail of its own; it takes over that of its first media item, here
        // the primary one.
        QCOMPARE(object.thumbUrl, object.media->front().thumbUrl);
        QCOMPARE(object.thumbDataUrl, object.media->front().thumbDataUrl);
        // The object, then each thumbnail in turn; full-size images are never fetched.
        const auto targets = server.targets();
        QCOMPARE(targets.size(), std::size_t(3));
        QCOMPARE(targets[1], std::string("GET /media/collectiveaccess/images/0/38115_ca_object_representations_media_1_preview170.jpg"));
        QCOMPARE(targets[2], std::string("GET /media/collectiveaccess/images/0/28388_ca_object_representations_media_2_preview170.jpg"));
        // A maximum of 1 proves that the requests came one after the other, with the next
        // thumbnail asked for once the one before was answered.
        QCOMPARE(maxInFlight.load(), 1);
        // Media URLs come from the answer's content, so neither the password header nor the token
        // may travel with them.
        for (const auto &r : server.requests()) {
            if (r.target.rfind("/media/", 0) == 0) {
                QVERIFY(!r.hasHeader("Authorization"));
                QVERIFY(r.target.find("authToken") == std::string::npos);
            }
        }
    }

    // Each row is the representations member of an object and the media list it should yield, in
    // describeMedia's form. CLOSED stands for an address where nothing listens.
    void objectMedia_data()
    {
        QTest::addColumn<QString>("representations");   // "BASE" stands for the server's address
        QTest::addColumn<QString>("expected");
        QTest::newRow("only the second is primary")
            << R"({"1":{"is_primary":"0","urls":{"preview170":"BASE/m/a"}},"2":{"is_primary":"1","urls":{"preview170":"BASE/m/b"}}})"
            << "BASE/m/b | BASE/m/b | data:image/jpeg;base64,SU1HLWI= | primary\n"
               "BASE/m/a | BASE/m/a | data:image/jpeg;base64,SU1HLWE= | other";
        // Ids are compared as numbers: 3 comes before 20. Both the order of the document and the
        // order of the ids as texts would put 20 first.
        QTest::newRow("no primary: lowest numeric id first")
            << R"({"20":{"urls":{"preview170":"BASE/m/c"}},"3":{"urls":{"preview170":"BASE/m/d"}}})"
            << "BASE/m/d | BASE/m/d | data:image/jpeg;base64,SU1HLWQ= | other\n"
               "BASE/m/c | BASE/m/c | data:image/jpeg;base64,SU1HLWM= | other";
        // Only the number 1 and the text "1" mark a primary here. Items 2 and 3 move ahead and
        // keep their order, and item 1, marked true, drops behind them.
        QTest::newRow("boolean true is not primary; 1 and \"1\" are, stable order")
            << R"({"1":{"is_primary":true,"urls":{"small":"BASE/m/x"}},"2":{"is_primary":1,"urls":{"small":"BASE/m/y"}},)"
               R"("3":{"is_primary":"1","urls":{"small":"BASE/m/z"}}})"
            << "BASE/m/y | BASE/m/y | data:image/jpeg;base64,SU1HLXk= | primary\n"
               "BASE/m/z | BASE/m/z | data:image/jpeg;base64,SU1HLXo= | primary\n"
               "BASE/m/x | BASE/m/x | data:image/jpeg;base64,SU1HLXg= | other";
        QTest::newRow("only original: both URLs")
            << R"({"1":{"urls":{"original":"BASE/m/o"},"mimetype":"image/png"}})"
            << "BASE/m/o | BASE/m/o | data:image/png;base64,SU1HLW8= | other";
        // A large image is used as the full URL but not as a thumbnail, which would mean fetching
        // a big file for a small picture.
        QTest::newRow("only large: no thumbnail")
            << R"({"1":{"is_primary":"1","urls":{"large":"BASE/big"}},"2":{"urls":{"preview170":"BASE/m/a"}}})"
            << "- | BASE/big | - | primary\n"
               "BASE/m/a | BASE/m/a | data:image/jpeg;base64,SU1HLWE= | other";
        // In the first item small wins over preview for the thumbnail, and large over medium and
        // original for the full image. In the second, preview is taken for the thumbnail and
        // medium for the full image, so the two chains rank the same versions differently.
        QTest::newRow("preference chains")
            << R"({"1":{"urls":{"original":"BASE/o","medium":"BASE/med","preview":"BASE/m/p","small":"BASE/m/s","large":"BASE/l"}},)"
               R"("2":{"urls":{"medium":"BASE/m/c","preview":"BASE/m/p"}}})"
            << "BASE/m/s | BASE/l | data:image/jpeg;base64,SU1HLXM= | other\n"
               "BASE/m/p | BASE/m/c | data:image/jpeg;base64,SU1HLXA= | other";
        // An empty text counts as found, so the search does not go on to original. The item is
        // left without a thumbnail while its full URL is still filled.
        QTest::newRow("empty thumbnail version stops the chain")
            << R"({"1":{"urls":{"preview170":"","original":"BASE/m/o"}}})"
            << "- | BASE/m/o | - | other";
        // Five ways of having no usable URL. Such representations are dropped, so the list comes
        // out empty and the call still succeeds.
        QTest::newRow("no urls, null urls, null representation, empty urls passed over")
            << R"({"1":{"mimetype":"image/png"},"2":{"urls":null},"3":null,"4":{"urls":{}},"5":{"urls":{"large":null}}})"
            << "";
        QTest::newRow("no mimetype, empty mimetype: image/jpeg")
            << R"({"1":{"urls":{"preview170":"BASE/m/a"}},"2":{"mimetype":"","urls":{"preview170":"BASE/m/b"}}})"
            << "BASE/m/a | BASE/m/a | data:image/jpeg;base64,SU1HLWE= | other\n"
               "BASE/m/b | BASE/m/b | data:image/jpeg;base64,SU1HLWI= | other";
        // The thumbnail's URL stays even though fetching it failed; only the data URL is missing.
        // An unreadable image does not cost the user the item.
        QTest::newRow("404 thumbnail: no data URL")
            << R"({"1":{"is_primary":"1","urls":{"preview170":"BASE/m/missing","original":"BASE/o"}}})"
            << "BASE/m/missing | BASE/o | - | primary";
        // A connection that fails is treated like the 404 above, and the thumbnail after it is
        // still fetched.
        QTest::newRow("thumbnail that fails in the transport: no data URL")
            << R"({"1":{"urls":{"preview170":"CLOSED/m/a"}},"2":{"urls":{"preview170":"BASE/m/b"}}})"
            << "CLOSED/m/a | CLOSED/m/a | - | other\n"
               "BASE/m/b | BASE/m/b | data:image/jpeg;base64,SU1HLWI= | other";
        // An array has no ids, yet the same rule holds: the primary comes first and the others
        // follow in their order.
        QTest::newRow("array of representations")
            << R"([{"urls":{"preview170":"BASE/m/a"}},{"is_primary":"1","urls":{"preview170":"BASE/m/b"}}])"
            << "BASE/m/b | BASE/m/b | data:image/jpeg;base64,SU1HLWI= | primary\n"
               "BASE/m/a | BASE/m/a | data:image/jpeg;base64,SU1HLWE= | other";
        // Null, texts and an empty array all mean no media. The call must not fail on them, since
        // the rest of the object can still be used.
        QTest::newRow("representations null") << "null" << "";
        QTest::newRow("representations empty text") << R"("")" << "";
        QTest::newRow("representations a text") << R"("1")" << "";
        QTest::newRow("representations empty array") << "[]" << "";
    }
    void objectMedia()
    {
        QFETCH(QString, representations);
        QFETCH(QString, expected);
        const int closed = catest::closedPort();
        const QString closedBase = QStringLiteral("http://127.0.0.1:%1").arg(closed);
        // Assigned once the server has a port. The handler reads it by reference while building
        // the answer, so the assignment has to come before the call.
        QString base;
        CannedServer server([&](const Recorded &r) {
            if (r.target.rfind("/service.php/", 0) == 0) {
                QString body = QStringLiteral(R"({"ok":true,"representations":)") + representations + QStringLiteral("}");
                body.replace(QStringLiteral("CLOSED"), closedBase).replace(QStringLiteral("BASE"), base);
                return Reply{200, body.toStdString()};
            }
            return mediaReply(r);
        });
        base = server.baseUrl();
        // Both ports are listed, so that the failure of a CLOSED thumbnail comes from the
        // connection and not from a port the transport was not given.
        catest::TestTransport net({server.port(), closed});
        ObjectSummary object;
        QCOMPARE(int(run(getObject(*net.transport, sessionFor(base), 9), &object).kind), int(Outcome::Success));
        QVERIFY(object.media.has_value());
        QCOMPARE(describeMedia(*object.media, base).replace(closedBase, QStringLiteral("CLOSED")), expected);
        // With no media the object's thumbnail fields have to be absent, not empty texts;
        // otherwise they mirror the first item, even when that one has no thumbnail.
        if (object.media->empty()) {
            QVERIFY(!object.thumbUrl.has_value());
            QVERIFY(!object.thumbDataUrl.has_value());
        } else {
            QCOMPARE(object.thumbUrl, object.media->front().thumbUrl);
            QCOMPARE(object.thumbDataUrl, object.media->front().thumbDataUrl);
        }
    }

    void objectFields()
    {
        CannedServer server([](const Recorded &) {
            return Reply{200, fixtureBytes("object-attributes.json").toStdString()};
        });
        catest::TestTransport net({server.port()});
        ObjectSummary object;
        QCOMPARE(int(run(getObject(*net.transport, sessionFor(server.baseUrl()), 77), &object).kind),
                 int(Outcome::Success));
        QCOMPARE(object.id, 77.0);
        QCOMPARE(object.label, QStringLiteral("Vase en faïence"));
        QCOMPARE(object.idno, std::optional<QString>(QStringLiteral("2016.1.1")));
        // Values flattened in member order; empty bundles and other prefixes left out.
        QCOMPARE(QString::fromStdString(object.attributes.dump()),
                 QStringLiteral(R"({"materiau":[{"materiau":"émail"},{"materiau":"faïence"}],)"
                                R"("dimensions":[{"hauteur":"20 cm","largeur":""}],"mots":["bleu",null]})"));
        // The media member is present and empty: the object was read and has no images, which
        // differs from a member that was not set at all.
        QVERIFY(object.media.has_value() && object.media->empty());
        QVERIFY(!object.thumbUrl && !object.thumbDataUrl);
    }

    // An empty text and no idno are different results: the row with an empty text expects an empty
    // text, while an unusable value gives an absent one, written as a dash.
    void objectIdno_data()
    {
        QTest::addColumn<QString>("idno");        // JSON of the member, "" for missing
        QTest::addColumn<QString>("expected");    // "-" for absent
        QTest::newRow("text") << R"("2016.1.1")" << "2016.1.1";
        QTest::newRow("empty text") << R"("")" << "";
        QTest::newRow("object value") << R"({"value":"2016.1.2"})" << "2016.1.2";
        QTest::newRow("object numeric value") << R"({"value":42})" << "42";
        QTest::newRow("object without value") << R"({"display":"x"})" << "-";
        QTest::newRow("object null value") << R"({"value":null})" << "-";
        // A bare number is not accepted as an idno, although the number 42 inside an object's
        // value member is turned into text two rows above.
        QTest::newRow("number") << "5" << "-";
        QTest::newRow("null") << "null" << "-";
        QTest::newRow("missing") << "" << "-";
    }
    void objectIdno()
    {
        QFETCH(QString, idno);
        QFETCH(QString, expected);
        // An empty column means that the member is left out altogether. An idno that is an empty
        // text is written as two quotes in the table, so it takes the other branch.
        const std::string body = idno.isEmpty() ? std::string(R"({"ok":true})")
                                                : R"({"ok":true,"idno":)" + idno.toStdString() + "}";
        CannedServer server([&](const Recorded &) { return Reply{200, body}; });
        catest::TestTransport net({server.port()});
        ObjectSummary object;
        QCOMPARE(int(run(getObject(*net.transport, sessionFor(server.baseUrl()), 1), &object).kind),
                 int(Outcome::Success));
        QCOMPARE(object.idno.value_or(QStringLiteral("-")), expected);
    }

    void fetchAsDataUrl_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");   // "-": nothing
        // The four bytes are FB FF BF 00. The first three encode as +/+/, which shows the standard
        // alphabet and not the URL form with - and _. The zero byte gives AA==, which shows that
        // the body is not cut at a zero.
        QTest::newRow("200") << 200 << "data:image/webp;base64,+/+/AA==";
        QTest::newRow("203") << 203 << "data:image/webp;base64,+/+/AA==";
        // An error status is no failure of the call: it succeeds and hands back nothing, so a
        // caller has to check the optional as well as the outcome.
        QTest::newRow("404") << 404 << "-";
        QTest::newRow("500") << 500 << "-";
    }
    void fetchAsDataUrl()
    {
        QFETCH(int, status);
        QFETCH(QString, expected);
        CannedServer server([&](const Recorded &) {
            // The declared type comes from the caller, never from the answer.
            return Reply{status, std::string("\xfb\xff\xbf\x00", 4), "image/png"};
        });
        catest::TestTransport net({server.port()});
        std::optional<QByteArray> data;
        // The URL already contains escapes. They must arrive as they are: encoding them again
        // would turn %20 into %2520 and ask for another file.
        const QString url = server.baseUrl() + QStringLiteral("/media/x%20y.jpg?v=1&w=%C3%A9");
        QCOMPARE(int(run(ca::fetchAsDataUrl(*net.transport, url, QStringLiteral("image/webp")), &data).kind),
                 int(Outcome::Success));
        QCOMPARE(data ? QString::fromLatin1(*data) : QStringLiteral("-"), expected);
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].method, std::string("GET"));
        QCOMPARE(requests[0].target, std::string("/media/x%20y.jpg?v=1&w=%C3%A9"));
        QVERIFY(!requests[0].hasHeader("Authorization"));
    }

    // A server on any port and under a path, with no port allowed by the transport's options:
    // the configured address is the scope. Its media outside that address are not fetched.
    void serverOnAnyPortAndPath()
    {
        CannedServer server([](const Recorded &r) {
            // The login is matched with its full path, which shows that the path of the configured
            // address is kept in front of service.php. All other requests get two image bytes.
            if (r.target.rfind("/ca/providence/service.php/auth/login", 0) == 0)
                return Reply{200, R"({"ok":true,"authToken":"t"})"};
            return Reply{200, std::string("\xff\xd8", 2), "image/jpeg"};
        });
        catest::TestTransport net({});
        const QString base = server.baseUrl() + QStringLiteral("/ca/providence/");
        CaSession session;
        const Outcome o = run(login(*net.transport, ConnectionSettings{base, "u", "p"}), &session);
        QCOMPARE(int(o.kind), int(Outcome::Success));
        QCOMPARE(session.token, QStringLiteral("t"));

        std::optional<QByteArray> data;
        // The last argument is the configured address, and this is what allows the request, since
        // the transport was given no port at all.
        QCOMPARE(int(run(ca::fetchAsDataUrl(*net.transport, base + QStringLiteral("media/a.jpg"), QStringLiteral("image/jpeg"), base), &data).kind),
                 int(Outcome::Success));
        QVERIFY(data);
        // Host and port are those of the server, but /other lies outside /ca/providence/. The
        // comparison therefore has to include the path.
        const Outcome outside = run(ca::fetchAsDataUrl(*net.transport, server.baseUrl() + QStringLiteral("/other/a.jpg"),
                                                       QStringLiteral("image/jpeg"), base));
        QCOMPARE(int(outside.kind), int(Outcome::TransportFailure));
        // Two requests are the login and the first image. The refused one must not be among them:
        // it has to be stopped before it is sent, not after the answer.
        QCOMPARE(server.requests().size(), std::size_t(2));
    }

    // What the user reads when the server cannot be reached, and when the address is no URL.
    void loginFailuresInFrench()
    {
        const int port = catest::closedPort();
        catest::TestTransport net({});
        const QString base = QStringLiteral("http://127.0.0.1:%1/providence").arg(port);
        const Outcome unanswered = run(login(*net.transport, ConnectionSettings{base, "u", "p"}));
        QCOMPARE(int(unanswered.kind), int(Outcome::Ca));
        // The French sentence wraps the transport's own English text, which names the full URL
        // that was tried. The address has no trailing slash here, so the URL is simply the address
        // followed by the login path.
        QCOMPARE(unanswered.message,
                 failuretext::serverUnanswered(base, QStringLiteral("error sending request for url (%1/service.php/auth/login)").arg(base)));
        // This address has no scheme, so there is nothing to connect to. The message quotes it as
        // typed and differs from the one for a server that does not answer.
        const Outcome invalid = run(login(*net.transport, ConnectionSettings{QStringLiteral("musee/providence"), "u", "p"}));
        QCOMPARE(invalid.message, failuretext::invalidServerAddress(QStringLiteral("musee/providence")));
        // Unwrapped, a lost connection reads in French too.
        QCOMPARE(failureText(TransportError(QStringLiteral("error reading response body for url (x)"))),
                 failuretext::connectionLost(QStringLiteral("error reading response body for url (x)")));
    }

    // Called directly, fetchAsDataUrl passes a lost connection on to its caller. Inside getObject
    // the same failure costs just the data URL, as objectMedia shows, so the tolerance belongs to
    // getObject and not to this function.
    void fetchTransportFailurePassesThrough()
    {
        const int port = catest::closedPort();
        catest::TestTransport net({port});
        const Outcome o = run(ca::fetchAsDataUrl(*net.transport, QStringLiteral("http://127.0.0.1:%1/t.jpg").arg(port),
                                                 QStringLiteral("image/jpeg")));
        QCOMPARE(int(o.kind), int(Outcome::TransportFailure));
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc include that follows
// is required because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstCaClient)
#include "tst_ca_client.moc"
