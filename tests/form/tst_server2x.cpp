// The whole operations against a server of the 2.x series (services under /service.php/json,
// lists found only by their qualified query), and the exact requests a 1.x server sees.
#include "support/demoserver.h"
#include "support/profile.h"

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
    void synchroniseMarkAndSave_data()
    {
        QTest::addColumn<bool>("mode2x");
        QTest::newRow("1.x") << false;
        QTest::newRow("2.x") << true;
    }
    void synchroniseMarkAndSave()
    {
        QFETCH(bool, mode2x);
        DemoServer::Options o;
        o.mode2x = mode2x;
        o.campaigns = 1;
        o.fichesPerCampaign = 2;
        DemoServer demo(o);
        QVERIFY2(demo.isRunning(), qPrintable(demo.errorString()));
        TestProfile profile({demo.port()});
        profile.configure(demo.baseUrl());
        CacheService &cache = profile.cache();

        runTask(cache.synchronize());
        QVERIFY(cache.state().error().isEmpty());
        QCOMPARE(cache.state().campaigns().size(), size_t(1));
        // Every list is found, also when only the qualified query finds it.
        QVERIFY(cache.lists().yesNoOf(DONE_LIST_ID).has_value());
        QVERIFY(!cache.lists().optionsOfList(81).empty());
        const qint64 id = cache.state().campaigns().front()->fiches.front()->id;
        QVERIFY(!paths(demo).empty());
        for (const std::string &p : paths(demo)) {
            // Every call of a 2.x operation goes under /service.php/json after the first login.
            if (mode2x && p.find("/auth/login") == std::string::npos)
                QVERIFY2(p.find("/service.php/json/") != std::string::npos, p.c_str());
            if (!mode2x)
                QVERIFY2(p.find("/service.php/json/") == std::string::npos, p.c_str());
        }

        runTask(setDoneState(cache, id, QStringLiteral("oui")));
        QVERIFY(isDone(*cache.state().ficheById(id), cache.lists()));

        runTask(cache.ensureFicheDetails(id));
        FormModel model = buildFormModel(*cache.state().ficheById(id));
        QVERIFY(model.setValue("constatEtat", "remarques_etatActuel", FormValue(QStringLiteral("Fêlure au col"))));
        runTask(saveFicheFields(cache, id, model, {"constatEtat"}));
        const auto &edit = *cache.state().ficheById(id)->editAttributes;
        QCOMPARE(QString::fromStdString(edit["constatEtat"][0]["remarques_etatActuel"].get<std::string>()),
                 QStringLiteral("Fêlure au col"));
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
        QCOMPARE(taskFailure(profile.cache().synchronize()), QStringLiteral("Identifiants refusés (401)."));
        QCOMPARE(profile.cache().state().error(), QStringLiteral("Identifiants refusés (401)."));
    }
};

QTEST_MAIN(TestServer2x)
#include "tst_server2x.moc"
