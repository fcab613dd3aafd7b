// The whole operations against the kinds of servers museums run: 1.x or 2.x paths (services
// under /service.php/json, lists found only by their qualified query), lists numbered by each
// installation, list values as ids or idnos, tokens ended by shared use or expiry; and the
// exact requests a 1.x server sees.
#include "platform/failuretexts.h"
#include "support/demoserver.h"
#include "support/profile.h"
#include "userroad.h"

#include "cache/cache.h"
#include "form/donestatus.h"
#include "form/formmodel.h"
#include "form/schema.h"
#include "ca/client.h"

#include <QTest>

namespace {

std::vector<std::string> paths(const DemoServer &demo)
{
    std::vector<std::string> out;
    for (const Json &r : demo.requestLog())
        out.push_back(r.value("method", std::string()) + " " + r.value("target", std::string()));
    return out;
}

} // namespace

class TestServer2x : public QObject {
    Q_OBJECT
private slots:
    // The road of a user on every kind of server: lists numbered as on the server the form was
    // first built for or as a fresh installation of the profile numbers them, list values of
    // the edit format as ids or as idnos (2.0.11), 1.x or 2.x paths; tokens that the server
    // ends when two requests share them.
    void synchroniseMarkAndSave_data()
    {
        QTest::addColumn<bool>("mode2x");
        QTest::addColumn<bool>("profileLists");
        QTest::addColumn<bool>("editIdnos");
        for (bool mode2x : {false, true})
            for (bool profileLists : {false, true})
                for (bool editIdnos : {false, true})
                    QTest::addRow("%s, %s ids, edit values as %s", mode2x ? "2.x" : "1.x",
                                  profileLists ? "profile" : "fixed", editIdnos ? "idnos" : "ids")
                        << mode2x << profileLists << editIdnos;
    }
    void synchroniseMarkAndSave()
    {
        QFETCH(bool, mode2x);
        QFETCH(bool, profileLists);
        QFETCH(bool, editIdnos);
        DemoServer::Options o;
        o.mode2x = mode2x;
        o.profileLists = profileLists;
        o.editListIdnos = editIdnos;
        o.strictTokens = true;
        o.campaigns = 1;
        o.fichesPerCampaign = 2;
        DemoServer demo(o);
        QVERIFY2(demo.isRunning(), qPrintable(demo.errorString()));
        TestProfile profile({demo.port()});
        profile.configure(demo.baseUrl());
        CacheService &cache = profile.cache();

        runTask(cache.synchronize());
        QCOMPARE(cache.state().error(), QString());
        QCOMPARE(cache.state().campaigns().size(), size_t(1));
        // Every list is found, by code or by its fixed id, also when only the qualified query finds it.
        QCOMPARE(missingListsMessage(cache.lists()), QString());
        QVERIFY(cache.lists().yesNoOf(DONE_LIST_ID).has_value());
        const qint64 id = cache.state().campaigns().front()->fiches.front()->id;
        QVERIFY(!paths(demo).empty());
        for (const std::string &p : paths(demo)) {
            // Every call of a 2.x operation goes under /service.php/json after the first login.
            if (mode2x && p.find("/auth/login") == std::string::npos)
                QVERIFY2(p.find("/service.php/json/") != std::string::npos, p.c_str());
            if (!mode2x)
                QVERIFY2(p.find("/service.php/json/") == std::string::npos, p.c_str());
        }
        for (const Json &r : demo.requestLog())
            QVERIFY2(r.value("status", 0) != 401, r.dump().c_str());

        // The done status both ways, as the server answers it.
        for (const char *status : {"oui", "non"}) {
            runTask(setDoneState(cache, id, QString::fromLatin1(status)));
            QCOMPARE(getDoneState(*cache.state().ficheById(id), cache.lists()), QString::fromLatin1(status));
        }

        const Json done = roadtest::serverEdit(profile, id)["done"][0]["done"];
        QCOMPARE(done.is_string(), editIdnos);
        QCOMPARE(roadtest::itemOf(cache.lists(), DONE_LIST_ID, done), cache.lists().yesNoOf(DONE_LIST_ID)->non);
        roadtest::enterSaveAndReadBack(profile, id);
    }

    // A value the client cannot read is never overwritten: the group holding it is not written,
    // the message says why, and the server keeps it.
    void aGroupHoldingAnUnreadableValueIsNotRewritten()
    {
        DemoServer::Options o;
        o.profileLists = true;
        o.editListIdnos = true;
        o.campaigns = 1;
        o.fichesPerCampaign = 1;
        DemoServer demo(o);
        QVERIFY2(demo.isRunning(), qPrintable(demo.errorString()));
        TestProfile profile({demo.port()});
        profile.configure(demo.baseUrl());
        CacheService &cache = profile.cache();
        runTask(cache.synchronize());
        const qint64 id = cache.state().campaigns().front()->fiches.front()->id;
        runTask(cache.ensureFicheDetails(id));
        FormModel model = buildFormModel(*cache.state().ficheById(id), cache.lists());
        const auto states = cache.lists().optionsOfList(81);
        QVERIFY(model.setValue("constatEtat", "etat_global", FormValue(states[2].id)));
        runTask(saveFicheFields(cache, id, model, {"constatEtat"}));

        // The cached list no longer holds the item the server answers (a list changed on the
        // server since the last synchronisation).
        cache.lists().setEntry(81, {ListOption{9999, QStringLiteral("autre"), QStringLiteral("Autre")}});
        model = buildFormModel(*cache.state().ficheById(id), cache.lists());
        QVERIFY(model.setValue("constatEtat", "remarques_etatActuel", FormValue(QStringLiteral("Recollé"))));
        QVERIFY(model.setValue("recol_numfiche_recol_prec", "recol_numfiche_recol_prec", FormValue(QStringLiteral("R-12"))));
        demo.clearLog();
        const QString failure = taskFailure(saveFicheFields(cache, id, model, {"constatEtat", "recol_numfiche_recol_prec"}));
        QVERIFY2(failure.startsWith(QStringLiteral("Non enregistré : « Constat d'état » (État global)")), qPrintable(failure));

        const EditAttributes edit = roadtest::serverEdit(profile, id);
        QCOMPARE(QString::fromStdString(edit["constatEtat"][0]["etat_global"].get<std::string>()), states[2].idno);
        QVERIFY(!edit["constatEtat"][0].contains("remarques_etatActuel"));
        // The other group was written.
        QCOMPARE(QString::fromStdString(edit["recol_numfiche_recol_prec"][0]["recol_numfiche_recol_prec"].get<std::string>()),
                 QStringLiteral("R-12"));
    }

    // Tokens that end in the middle of an operation (expiry): each request refused is sent
    // again once after a new login, and the synchronisation completes.
    void expiringTokensAreRenewed()
    {
        DemoServer::Options o;
        o.profileLists = true;
        o.strictTokens = true;
        o.tokenRequests = 3;
        o.campaigns = 2;
        o.fichesPerCampaign = 3;
        DemoServer demo(o);
        QVERIFY2(demo.isRunning(), qPrintable(demo.errorString()));
        TestProfile profile({demo.port()});
        profile.configure(demo.baseUrl());
        runTask(profile.cache().synchronize());
        QCOMPARE(profile.cache().state().error(), QString());
        QCOMPARE(missingListsMessage(profile.cache().lists()), QString());
        std::size_t fiches = 0;
        for (const auto &c : profile.cache().state().campaigns())
            for (const auto &f : c->fiches)
                fiches += f->detailLoaded ? 1 : 0;
        QCOMPARE(fiches, std::size_t(6));
    }

    void aOneXServerSeesExactlyTheSpecifiedLogin()
    {
        DemoServer demo;
        TestProfile profile({demo.port()});
        profile.configure(demo.baseUrl());
        demo.clearLog();
        runTask(profile.cache().loadMissingObjects());   // nothing cached: no request at all
        QVERIFY(demo.requestLog().empty());
        runTask(ca::login(profile.transport(), profile.settings().current()));
        const auto log = paths(demo);
        QCOMPARE(log.size(), size_t(1));
        QCOMPARE(log.front(), std::string("GET /service.php/auth/login"));
    }

    void wrongCredentialsInBothModes_data()
    {
        QTest::addColumn<bool>("mode2x");
        QTest::newRow("1.x") << false;
        QTest::newRow("2.x") << true;
    }
    void wrongCredentialsInBothModes()
    {
        QFETCH(bool, mode2x);
        DemoServer::Options o;
        o.mode2x = mode2x;
        DemoServer demo(o);
        TestProfile profile({demo.port()});
        profile.configure(demo.baseUrl(), QStringLiteral("demo"), QStringLiteral("faux"));
        QCOMPARE(taskFailure(profile.cache().synchronize()), failuretext::credentialsRefused());
        QCOMPARE(profile.cache().state().error(), failuretext::credentialsRefused());
    }
};

QTEST_MAIN(TestServer2x)
#include "tst_server2x.moc"
