// The road of a user against a real CollectiveAccess server, when one is named in the
// environment (skipped otherwise): TALLIVO_CA_URL (default port only), TALLIVO_CA_USER,
// TALLIVO_CA_PASSWORD. The server must hold Tallivo's installation profile and at least one
// campaign with a fiche (tools/providence-sample.sh loads such data). It writes to that fiche.
#include "support/profile.h"
#include "userroad.h"

#include "ca/client.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "form/formmodel.h"
#include "form/schema.h"

#include <QTest>

class TestRealServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_url = qEnvironmentVariable("TALLIVO_CA_URL");
        if (m_url.isEmpty())
            QSKIP("no real server named (TALLIVO_CA_URL)");
    }

    void theWholeRoad()
    {
        TestProfile profile;
        profile.configure(m_url, qEnvironmentVariable("TALLIVO_CA_USER"), qEnvironmentVariable("TALLIVO_CA_PASSWORD"));
        CacheService &cache = profile.cache();

        // The connection test: every list the form needs is on the server.
        {
            const CaSession session = runTask(ca::login(profile.transport(), profile.settings().current()));
            QCOMPARE(runTask(findMissingListCodes(profile.transport(), session, requiredLists())), QStringList());
            runTask(ca::logout(profile.transport(), session));
        }

        runTask(cache.synchronize());
        QCOMPARE(cache.state().error(), QString());
        QVERIFY(!cache.state().campaigns().empty());
        QCOMPARE(missingListsMessage(cache.lists()), QString());
        std::shared_ptr<Fiche> fiche;
        for (const auto &c : cache.state().campaigns())
            if (!fiche && !c->fiches.empty())
                fiche = c->fiches.front();
        QVERIFY(fiche);
        const qint64 id = fiche->id;
        runTask(cache.ensureFicheDetails(id));
        const QString before = getDoneState(*fiche, cache.lists());

        for (const char *status : {"non", "oui"}) {
            runTask(setDoneState(cache, id, QString::fromLatin1(status)));
            QCOMPARE(getDoneState(*cache.state().ficheById(id), cache.lists()), QString::fromLatin1(status));
        }

        const Json done = roadtest::serverEdit(profile, id)["done"][0]["done"];
        qInfo("done as the server answers it: %s", done.dump().c_str());
        QCOMPARE(roadtest::itemOf(cache.lists(), DONE_LIST_ID, done), cache.lists().yesNoOf(DONE_LIST_ID)->oui);
        roadtest::enterSaveAndReadBack(profile, id);

        // A refresh reads what changed: the server's day search answers, the fiche just saved
        // is read again and holds what the server holds.
        runTask(cache.synchronize(CacheService::SyncMode::Changes));
        QCOMPARE(cache.state().error(), QString());
        QCOMPARE(cache.lastSyncMode(), CacheService::SyncMode::Changes);
        QVERIFY(QString::fromStdString(cache.state().ficheById(id)->attributes->dump()).contains(QStringLiteral("Fêlure réparée")));

        if (!before.isEmpty())
            runTask(setDoneState(cache, id, before));
    }

private:
    QString m_url;
};

QTEST_MAIN(TestRealServer)
#include "tst_realserver.moc"
