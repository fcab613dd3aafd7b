// The client end to end against the bundled demo server, in its 1.x and 2.x modes.
#include "platform/failuretexts.h"
#include "ca/client.h"
#include "ca/readers.h"
#include "ca/terms.h"
#include "cahelpers.h"
#include "support/demoserver.h"

#include <QTest>
#include <cmath>

using namespace ca;
using catest::Outcome;
using catest::run;

// Each test starts its own DemoServer, points a TestTransport at its port and drives the client
// calls through run(), which returns an Outcome to check. Login comes first because the later
// calls take the session it filled. One test logs in with non-ASCII and empty credentials; the
// other runs a whole working sequence in both server modes, then compares the server's request log
// with an expected list. That comparison is ordered, so adding, dropping or moving a client call
// means changing the list too.
class TstCaDemo : public QObject {
    Q_OBJECT
private slots:
    void loginEncoding_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // These letters fit in Latin-1 but take one byte there and two in UTF-8, so a mix-up of
        // the two encodings changes the credentials. The next row's characters, U+0153 and U+20AC,
        // have no Latin-1 form at all.
        QTest::newRow("é and â") << "élise" << "pâté";
        QTest::newRow("œ and € above U+00FF") << "œuvre" << "€uro";
        QTest::newRow("empty password") << "user" << "";
    }
    void loginEncoding()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        DemoServer::Options options;
        // Accounts are given as "user:password"; the empty password row becomes "user:".
        options.accounts = {user + QLatin1Char(':') + password};
        DemoServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        catest::TestTransport net({server.port()});
        CaSession session;
        const Outcome ok = run(login(*net.transport, ConnectionSettings{server.baseUrl(), user, password}), &session);
        QVERIFY2(ok.kind == Outcome::Success, qPrintable(ok.message));
        QVERIFY(!session.token.isEmpty());
        // The same account with one more character in the password is refused.
        const Outcome refused = run(login(*net.transport, ConnectionSettings{server.baseUrl(), user, password + "x"}));
        QCOMPARE(int(refused.kind), int(Outcome::Ca));
        QCOMPARE(refused.message, failuretext::credentialsRefused());
        // Comparing with a filled optional also fails an outcome that carries no status.
        QCOMPARE(refused.status, std::optional<int>(401));
    }

    void operation_data()
    {
        QTest::addColumn<bool>("mode2x");
        QTest::newRow("1.x") << false;
        QTest::newRow("2.x") << true;
    }
    // One operation: login, find campaigns and fiches, read a fiche both ways, write a value and
    // read it back, read a list and the fiche's object with its media.
    void operation()
    {
        QFETCH(bool, mode2x);
        DemoServer::Options options;
        options.mode2x = mode2x;
        DemoServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        catest::TestTransport net({server.port()});

        const Outcome wrong = run(login(*net.transport, ConnectionSettings{server.baseUrl(), "demo", "nope"}));
        QCOMPARE(wrong.message, failuretext::credentialsRefused());
        QCOMPARE(wrong.status, std::optional<int>(401));
        // Drops the refused login from the log, so the comparison at the end starts with the
        // successful one.
        server.clearLog();

        CaSession s;
        // The two extra slashes must not reach the request paths: the log filter below keeps only
        // paths starting with "/service.php", so "///service.php/auth/login" would be missing from
        // the result.
        QCOMPARE(int(run(login(*net.transport, ConnectionSettings{server.baseUrl() + "//", "demo", "demo"}), &s).kind),
                 int(Outcome::Success));
        QCOMPARE(s.servicePath, mode2x ? QStringLiteral("/service.php/json") : QStringLiteral("/service.php"));

        std::vector<OccurrenceHit> campaigns, fiches;
        QCOMPARE(int(run(findOccurrencesByType(*net.transport, s, "campagne"), &campaigns).kind), int(Outcome::Success));
        QCOMPARE(int(run(findOccurrencesByType(*net.transport, s, "recolement"), &fiches).kind), int(Outcome::Success));
        QVERIFY(!campaigns.empty());
        QVERIFY(!fiches.empty());
        // As an integer the id prints in full in the expected path; QString::number would turn a
        // double such as 1234567 into "1.23457e+06".
        const qint64 ficheId = qint64(fiches.front().id);

        ItemAnswer fiche;
        QCOMPARE(int(run(getOccurrence(*net.transport, s, ficheId), &fiche).kind), int(Outcome::Success));
        QVERIFY(!preferredLabel(fiche).isEmpty());
        const RelatedSet related = parseRelated(fiche);
        QVERIFY(!related.objects.empty());
        // Must hold before the cast to qint64 further down, as converting NaN to an integer is
        // undefined.
        QVERIFY(!std::isnan(related.objects.front().id));

        std::vector<ListOption> done;
        QCOMPARE(int(run(findListItems(*net.transport, s, 125), &done).kind), int(Outcome::Success));
        QVERIFY(done.size() >= 2);
        // Refers into done, which must stay unchanged until the value read back is compared.
        const ListOption &last = done.back();

        Json values = Json::object();
        // The element code appears twice, as the outer key and inside the entry beside its locale;
        // the read below follows the same nesting.
        values["done"] = Json::array({Json{{"locale", "fr_FR"}, {"done", qint64(last.id)}}});
        QCOMPARE(int(run(putOccurrenceAttributes(*net.transport, s, ficheId, values)).kind), int(Outcome::Success));
        EditAttributes edit;
        QCOMPARE(int(run(getOccurrenceForEdit(*net.transport, s, ficheId), &edit).kind), int(Outcome::Success));
        // Exactly one entry means the written value stands alone, not next to an earlier one.
        QVERIFY(edit.contains("done") && edit["done"].size() == 1);
        QCOMPARE(asNumber(edit["done"][0]["done"]), last.id);

        ObjectSummary object;
        const qint64 objectId = qint64(related.objects.front().id);
        QCOMPARE(int(run(getObject(*net.transport, s, objectId), &object).kind), int(Outcome::Success));
        QCOMPARE(object.id, double(objectId));
        QVERIFY(object.media.has_value());
        for (const MediaItem &m : *object.media) {
            QVERIFY(!m.fullUrl.isEmpty());
            // An item may lack a thumbnail, but one with a thumbnail URL must also carry the image
            // as a data URL.
            if (m.thumbUrl)
                QVERIFY(m.thumbDataUrl && m.thumbDataUrl->text().startsWith("data:"));
        }

        // What the server saw: in 1.x mode exactly the requests of the calls, nothing more.
        QStringList paths;
        for (const Json &entry : server.requestLog()) {
            const QString path = QString::fromStdString(entry.value("path", std::string()));
            if (!path.startsWith(QLatin1String("/service.php")))
                continue;   // thumbnails
            paths << QString::fromStdString(entry.value("method", std::string())) + QLatin1Char(' ') + path;
        }
        const QString p = mode2x ? QStringLiteral("/service.php/json") : QStringLiteral("/service.php");
        QStringList expected;
        // In 2.x mode login is tried on the plain path first and then under /json, so the log
        // opens with two login requests.
        if (mode2x)
            expected << QStringLiteral("GET /service.php/auth/login");
        expected << "GET " + p + "/auth/login" << "GET " + p + "/find/ca_occurrences"
                 << "GET " + p + "/find/ca_occurrences" << "GET " + p + "/item/ca_occurrences/id/" + QString::number(ficheId);
        // The count comes from the log so that the expected list can be built around it; the exact
        // number for each mode is checked last.
        const int listRequests = int(std::count_if(paths.begin(), paths.end(), [&](const QString &x) {
            return x == "GET " + p + "/find/ca_list_items";
        }));
        QVERIFY(listRequests == 1 || listRequests == 2);
        for (int i = 0; i < listRequests; ++i)
            expected << "GET " + p + "/find/ca_list_items";
        // The comparison is case-sensitive: these three calls use "Item" and log no id in the
        // path, while getOccurrence uses "item" with the id.
        expected << "PUT " + p + "/Item/ca_occurrences" << "GET " + p + "/Item/ca_occurrences"
                 << "GET " + p + "/Item/ca_objects";
        QCOMPARE(paths, expected);
        // The 2.x mode finds list items only by the qualified query.
        QCOMPARE(listRequests, mode2x ? 2 : 1);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstCaDemo)
#include "tst_ca_demo.moc"
