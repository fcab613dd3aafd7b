// The synchronisation against the demo server over real sockets.
#include "cachetesthelpers.h"
#include "support/freshstats.h"
#include "support/testfiles.h"

#include "ca/client.h"
#include "platform/transport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

using namespace cachetest;

namespace {

// The successive values of progress, as the changed() signal shows them.
struct ProgressRecorder {
    QStringList seen;
    QString last;
    QMetaObject::Connection connection;
    QList<qint64> at;   // ms since start, per entry
    QElapsedTimer clock;
    explicit ProgressRecorder(SyncState &state)
    {
        clock.start();
        last = state.progress();
        connection = QObject::connect(&state, &SyncState::changed, [this, &state] {
            if (state.progress() != last) {
                last = state.progress();
                seen << state.progress();
                at << clock.elapsed();
            }
        });
    }
    ~ProgressRecorder() { QObject::disconnect(connection); }
};

std::shared_ptr<Campaign> previousCampaign()
{
    auto c = std::make_shared<Campaign>();
    c->id = 999;
    c->label = QStringLiteral("Ancienne campagne");
    auto f = std::make_shared<Fiche>();
    f->id = 998;
    c->fiches = {f};
    return c;
}

const QString kPreviousSync = QStringLiteral("2020-01-01T00:00:00.000Z");

} // namespace

class TestSync : public QObject {
    Q_OBJECT
private slots:
    void progressAndResultOfTwoCampaigns()
    {
        QTemporaryDir dir;
        // Two campaigns of 3 fiches, the first losing its third: 2 and 3 fiches.
        DemoServer::Options o;
        o.dataset = editedDataset(dir, 2, 3, [](Json &d) {
            auto &rel = d["relations"];
            for (auto it = rel.begin(); it != rel.end(); ++it)
                if ((*it)["type"] == "campagne_fiche" && (*it)["fiche"] == 3) {
                    rel.erase(it);
                    break;
                }
        });
        QVERIFY(!o.dataset.isEmpty());
        DemoServer server(o);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestProfile p({server.port()});
        p.configure(server.baseUrl());
        CacheService &cache = p.cache();
        cache.setSyncPageSize(0);   // one item read per fiche, each named in the progress
        runTask(cache.loadCache());

        ProgressRecorder rec(cache.state());
        auto first = cache.synchronize();
        QVERIFY(cache.state().syncing());
        auto second = cache.synchronize();   // same turn: completes at once, no second run
        QVERIFY(second.isReady());
        runTask(std::move(second));
        runTask(std::move(first));

        const Json dataset = readJsonFile(o.dataset);
        QMap<int, QString> labels;
        for (const auto &occ : dataset["occurrences"])
            labels[occ["id"].get<int>()] = QString::fromStdString(occ["label"].get<std::string>());
        // Reads run side by side: the count goes up one by one, each read named once, in the
        // order they complete.
        const QStringList steps{
            QStringLiteral("Authentification…"),
            QStringLiteral("Chargement des listes…"),
            QStringLiteral("Recherche des campagnes…"),
            QStringLiteral("Recherche des fiches de récolement…"),
        };
        QCOMPARE(rec.seen.mid(0, 4), steps);
        QCOMPARE(rec.seen.size(), 4 + 2 + 5 + 1);
        QCOMPARE(rec.seen.last(), QString());
        const auto readSteps = [&](int from, const QString &what, QList<int> ids) {
            QStringList want;
            QStringList got;
            for (int k = 0; k < ids.size(); ++k) {
                const QString prefix = QStringLiteral("%1 %2/%3 : ").arg(what).arg(k + 1).arg(ids.size());
                const QString seen = rec.seen.at(from + k);
                QVERIFY2(seen.startsWith(prefix), qPrintable(seen));
                got << seen.mid(prefix.size());
                want << labels[ids[k]];
            }
            got.sort();
            want.sort();
            QCOMPARE(got, want);
        };
        readSteps(4, QStringLiteral("Campagne"), {7, 8});
        readSteps(6, QStringLiteral("Fiche"), {1, 2, 4, 5, 6});

        const SyncState &s = cache.state();
        QVERIFY(!s.syncing());
        QCOMPARE(s.error(), QString());
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(s.syncedAt()).hasMatch());
        QCOMPARE(s.campaigns().size(), size_t(2));
        QCOMPARE(s.campaigns()[0]->fiches.size(), size_t(2));
        QCOMPARE(s.campaigns()[1]->fiches.size(), size_t(3));
        for (const auto &c : s.campaigns())
            for (const auto &f : c->fiches) {
                QVERIFY(f->detailLoaded);
                QVERIFY(!f->editAttributes && !f->object);
            }
        // Fiche 4's related objects: one "documente" first, then its "recole" object 4.
        QVERIFY(s.ficheById(4)->objectId == std::optional<qint64>(4));
        QCOMPARE(s.campaignOfFiche(4)->id, qint64(8));
        QVERIFY(cache.lists().hasAllLists(TestProfile::requiredListIds()));
        QCOMPARE(cache.lists().exportLists().size(), size_t(27));
        QVERIFY(cache.lists().yesNoOf(125));

        // One run: one login and three more for the other list lanes (each logged out at its
        // end), the 5 list codes then the 24 lists whose code this server lacks by id, 2
        // searches, 2 campaign and 5 fiche reads; one save.
        QCOMPARE(countRequests(server, QStringLiteral("auth/login")), 4);
        QCOMPARE(countRequests(server, QStringLiteral("auth/logout")), 4);
        QCOMPARE(countRequests(server, QStringLiteral("list_code")), 5);
        QCOMPARE(countRequests(server, QStringLiteral("ca_list_items")), 29);
        QCOMPARE(countRequests(server, QStringLiteral("find/ca_occurrences")), 2);
        QCOMPARE(countRequests(server, QStringLiteral("item/ca_occurrences/id/")), 7);
        QCOMPARE(cache.fileWrites(), quint64(1));

        const Json file = readJsonFile(p.dataFile());
        QVERIFY(file["campaigns"].size() == size_t(2));
        QVERIFY(file["syncedAt"].get<std::string>() == s.syncedAt().toStdString());
        QVERIFY(file["listOptions"].size() == size_t(27));
        QVERIFY(file["campaigns"][1]["fiches"][0]["objectId"].is_number_integer());
    }

    // A fiche changed in memory after its counts were computed: the next synchronisation
    // replaces the records, and the counts are the server's again.
    void countsFollowASynchronisation()
    {
        DemoServer server(options(2, 3));
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestProfile p({server.port()});
        p.configure(server.baseUrl());
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        runTask(cache.synchronize());
        const CampaignStats synced = groupStats(cache.state().campaigns());
        QCOMPARE(synced.total, 6);
        QCOMPARE(synced.detailLoaded, 6);

        const auto fiche = cache.state().campaigns().front()->fiches.front();
        const bool wasDone = isTruthyText(firstCachedText(*fiche, "done", "done"));
        cache.state().modify([&] { (*fiche->attributes)["done"] = Json::array({wasDone ? "non" : "oui"}); });
        QCOMPARE(groupStats(cache.state().campaigns()).recoles, synced.recoles + (wasDone ? -1 : 1));

        runTask(cache.synchronize());
        QVERIFY(cache.state().campaigns().front()->fiches.front() != fiche);
        QCOMPARE(groupStats(cache.state().campaigns()), synced);
        QCOMPARE(freshStats(cache.state().campaigns()), synced);
    }

    void emptyServerStoresNoCampaign()
    {
        DemoServer server(options(0, 0));
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestProfile p({server.port()});
        p.configure(server.baseUrl());
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        cache.state().setCampaigns({previousCampaign()});
        ProgressRecorder rec(cache.state());
        runTask(cache.synchronize());
        QVERIFY(cache.state().campaigns().empty());
        QVERIFY(!cache.state().syncedAt().isEmpty());
        QCOMPARE(rec.seen.size(), 5);   // the four step texts, then empty
        QVERIFY(readJsonFile(p.dataFile())["campaigns"] == Json::array());
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("fail");
        QTest::addColumn<bool>("badPassword");
        QTest::addColumn<QString>("error");        // expected error; "*" any non-empty text
        QTest::addColumn<bool>("replaced");        // campaigns replaced by the run
        QTest::addColumn<int>("listRequests");
        QTest::newRow("refused login") << QStringList() << true << "*" << false << 0;
        QTest::newRow("failing campaign search") << QStringList{"type_id%3Acampagne=500"} << false
                                                 << "Recherche campagne en échec (HTTP 500)." << false << 29;
        QTest::newRow("failing fiche search") << QStringList{"type_id%3Arecolement=503"} << false
                                              << "Recherche recolement en échec (HTTP 503)." << false << 29;
        QTest::newRow("failing campaign read") << QStringList{"ca_occurrences/id/8\\?=500"} << false
                                               << "Lecture de l'occurrence 8 en échec (HTTP 500)." << false << 29;
        // Pages refused, then the item read of fiche 4.
        QTest::newRow("failing fiche read") << QStringList{"limit=200=500", "ca_occurrences/id/4\\?=500"} << false
                                            << QString() << true << 29;
        QTest::newRow("one failing list") << QStringList{"list_id%3A96(&|$)=500"} << false << QString() << true << 29;
    }
    void failures()
    {
        QFETCH(QStringList, fail);
        QFETCH(bool, badPassword);
        QFETCH(QString, error);
        QFETCH(bool, replaced);
        QFETCH(int, listRequests);
        DemoServer::Options o = options(2, 3);
        o.fail = fail;
        DemoServer server(o);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestProfile p({server.port()});
        p.configure(server.baseUrl(), QStringLiteral("demo"), badPassword ? QStringLiteral("faux") : QStringLiteral("demo"));
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        cache.state().setCampaigns({previousCampaign()});
        cache.state().setSyncedAt(kPreviousSync);
        cache.state().setError(QStringLiteral("ancienne erreur"));
        cache.lists().setEntry(4242, {{1, "x", "X"}});

        const QString raised = taskFailure(cache.synchronize());
        const SyncState &s = cache.state();
        QVERIFY(!s.syncing());
        QCOMPARE(s.progress(), QString());
        QCOMPARE(raised, s.error());
        if (error == QLatin1String("*"))
            QVERIFY(!s.error().isEmpty());
        else
            QCOMPARE(s.error(), error);
        if (replaced) {
            QCOMPARE(s.campaigns().size(), size_t(2));
            QVERIFY(s.syncedAt() != kPreviousSync);
        } else {
            QCOMPARE(s.campaigns().size(), size_t(1));
            QCOMPARE(s.campaigns()[0]->id, qint64(999));
            QCOMPARE(s.syncedAt(), kPreviousSync);
            QCOMPARE(cache.fileWrites(), quint64(0));
        }
        QCOMPARE(countRequests(server, QStringLiteral("ca_list_items")), listRequests);
        // The list cache is emptied only once the login succeeded.
        QCOMPARE(cache.lists().entry(4242) != nullptr, listRequests == 0);

        if (QTest::currentDataTag() == QByteArray("failing fiche read")) {
            QVERIFY(!s.ficheById(4)->detailLoaded);
            QVERIFY(!s.ficheById(4)->attributes);
            QVERIFY(s.ficheById(5)->detailLoaded);
        }
        if (QTest::currentDataTag() == QByteArray("one failing list")) {
            // No entry: the next opening of a fiche asks for it again, and the fiche screen
            // names it meanwhile.
            QVERIFY(!cache.lists().entry(96));
            QVERIFY(!cache.lists().optionsOfList(125).empty());
        }
    }

    // « Arrêter »: the requests in flight end at once; campaigns, lists, date and file stay.
    void stoppedRunKeepsTheCacheAsItWas_data()
    {
        QTest::addColumn<QString>("step");   // the progress at which the stop is asked
        QTest::addColumn<int>("fiches");     // per campaign
        QTest::newRow("campaign search") << QStringLiteral("Recherche des campagnes…") << 3;
        // Pages of 5 fiches: some asked while others are still being read.
        QTest::newRow("pages of fiches") << QStringLiteral("Fiches ") << 30;
    }
    void stoppedRunKeepsTheCacheAsItWas()
    {
        QFETCH(QString, step);
        QFETCH(int, fiches);
        DemoServer::Options o = options(2, fiches);
        o.latencyMs = 400;
        DemoServer server(o);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestProfile p({server.port()});
        p.configure(server.baseUrl());
        CacheService &cache = p.cache();
        cache.setSyncPageSize(5);
        runTask(cache.loadCache());
        cache.state().setCampaigns({previousCampaign()});
        cache.state().setSyncedAt(kPreviousSync);
        cache.lists().setEntry(4242, {{1, "x", "X"}});

        // Stopped while a request of that step waits for its answer.
        bool armed = false;
        QMetaObject::Connection stopAtLists = connect(&cache.state(), &SyncState::changed, this, [&cache, &armed, step] {
            if (!armed && cache.state().progress().startsWith(step)) {
                armed = true;
                QTimer::singleShot(100, &cache, [&cache] { cache.stopSynchronization(); });
            }
        });
        const QString raised = taskFailure(cache.synchronize());
        disconnect(stopAtLists);
        const SyncState &s = cache.state();
        QVERIFY(!s.syncing());
        QCOMPARE(raised, QStringLiteral("Synchronisation arrêtée : le cache est resté tel qu’il était."));
        QCOMPARE(s.error(), raised);
        QCOMPARE(s.campaigns().size(), size_t(1));
        QCOMPARE(s.campaigns()[0]->id, qint64(999));
        QCOMPARE(s.syncedAt(), kPreviousSync);
        QVERIFY(cache.lists().entry(4242));
        QCOMPARE(cache.fileWrites(), quint64(0));
        if (step.startsWith(QStringLiteral("Recherche")))
            QCOMPARE(countRequests(server, QStringLiteral("item/ca_occurrences/id/")), 0);
        // No fiche read one by one after the stop (fiches are numbered before their campaigns).
        for (const Json &r : server.requestLog()) {
            const auto m = QRegularExpression(QStringLiteral("item/ca_occurrences/id/(\\d+)\\?"))
                               .match(QString::fromStdString(r.value("target", std::string())));
            QVERIFY2(!m.hasMatch() || m.captured(1).toInt() > 2 * fiches, r.dump().c_str());
        }
        // Stopping when nothing runs does nothing; the next run is a whole one.
        cache.stopSynchronization();
        runTask(cache.synchronize());
        QCOMPARE(s.campaigns().size(), size_t(2));
        QCOMPARE(s.campaigns()[0]->fiches.size(), size_t(fiches));
        for (const auto &c : s.campaigns())
            for (const auto &f : c->fiches)
                QVERIFY(f->detailLoaded);
    }

    // A save that fails is not a synchronisation: no new date, a French message.
    void failedSaveIsNotASynchronisation()
    {
        DemoServer server(options(2, 3));
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestProfile p({server.port()});
        p.configure(server.baseUrl());
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        cache.state().setSyncedAt(kPreviousSync);
        // data.json cannot be replaced: a directory holds its name.
        QVERIFY(QDir().mkpath(p.dataFile()));
        const QString raised = taskFailure(cache.synchronize());
        QVERIFY2(raised.startsWith(QStringLiteral("La synchronisation n’a pas pu être enregistrée.")), qPrintable(raised));
        QCOMPARE(cache.state().error(), raised);
        QCOMPARE(cache.state().syncedAt(), kPreviousSync);
    }

    // Reads in flight side by side give what one read after the other gives: the same records
    // in the same order, the same failures, with tokens the server ends when they are shared.
    void parallelRunMatchesSequentialRun_data()
    {
        QTest::addColumn<QStringList>("fail");
        QTest::addColumn<QStringList>("dropConnection");
        QTest::addColumn<bool>("badPassword");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("no fault") << QStringList() << QStringList() << false << true;
        QTest::newRow("one fiche read 500") << QStringList{"limit=200=500", "ca_occurrences/id/4\\?=500"} << QStringList()
                                            << false << true;
        QTest::newRow("a dropped connection") << QStringList() << QStringList{"ca_occurrences/id/5\\?"} << false << true;
        QTest::newRow("a campaign read 500 ends the run") << QStringList{"ca_occurrences/id/8\\?=500"} << QStringList()
                                                         << false << false;
        QTest::newRow("login refused") << QStringList() << QStringList() << true << false;
    }
    void parallelRunMatchesSequentialRun()
    {
        QFETCH(QStringList, fail);
        QFETCH(QStringList, dropConnection);
        QFETCH(bool, badPassword);
        QFETCH(bool, succeeds);
        DemoServer::Options o = options(2, 3);   // campaigns 7 and 8, fiches 1 to 6
        o.fail = fail;
        o.dropConnection = dropConnection;
        o.strictTokens = true;
        o.latencyMs = 5;
        DemoServer server(o);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        Json files[2];
        QString errors[2];
        for (int lanes : {1, 4}) {
            TestProfile p({server.port()});
            p.configure(server.baseUrl(), QStringLiteral("demo"), badPassword ? QStringLiteral("faux") : QStringLiteral("demo"));
            CacheService &cache = p.cache();
            cache.setSyncLanes(lanes);
            runTask(cache.loadCache());
            errors[lanes == 4] = taskFailure(cache.synchronize());
            QCOMPARE(cache.state().syncing(), false);
            files[lanes == 4] = readJsonFile(p.dataFile());
        }
        QCOMPARE(errors[1], errors[0]);
        QCOMPARE(errors[0].isEmpty(), succeeds);
        QVERIFY(files[0]["campaigns"] == files[1]["campaigns"]);
        QCOMPARE(files[0]["listOptions"].dump(), files[1]["listOptions"].dump());
        if (succeeds)
            QVERIFY(files[0]["campaigns"].size() == size_t(2));
        if (QTest::currentDataTag() == QByteArray("one fiche read 500")) {
            for (const Json &c : files[1]["campaigns"])
                for (const Json &f : c["fiches"])
                    QCOMPARE(f.value("detailLoaded", false), f["id"] != 4);
        }
        for (const Json &r : server.requestLog())
            QVERIFY2(r.value("status", 0) != 401 || badPassword, r.dump().c_str());
    }

    // A refresh that reads only what changed sees every kind of change it promises to see, and
    // ends with the records a full run gives.
    void refreshReadsOnlyWhatChanged_data()
    {
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<QString>("itemReads");
        QTest::addColumn<int>("pages");
        QTest::newRow("pages") << 200 << QString() << 1;
        QTest::newRow("item reads") << 0 << QStringLiteral("1 3 9") << 0;
    }
    void refreshReadsOnlyWhatChanged()
    {
        QFETCH(int, pageSize);
        QFETCH(QString, itemReads);
        QFETCH(int, pages);
        DemoServer::Options o = options(2, 3);   // campaigns 7 and 8, fiches 1 to 6
        // Records last modified ten days ago: the days the refresh asks for hold only the
        // changes made below.
        QTemporaryDir dir;
        const std::string longAgo = QDateTime::currentDateTimeUtc().addDays(-10).toString(Qt::ISODate).toStdString();
        o.dataset = editedDataset(dir, 2, 3, [&](Json &d) {
            for (Json &occ : d["occurrences"])
                occ["modified"] = longAgo;
        });
        QVERIFY(!o.dataset.isEmpty());
        o.admin = true;
        o.strictTokens = true;
        o.timeZone = QStringLiteral("America/New_York");   // days that differ from the client's
        DemoServer server(o);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestProfile p({server.port()});
        p.configure(server.baseUrl());
        CacheService &cache = p.cache();
        cache.setSyncPageSize(pageSize);
        runTask(cache.loadCache());
        // The first refresh has nothing to start from: a full run.
        runTask(cache.synchronize(CacheService::SyncMode::Changes));
        QCOMPARE(cache.lastSyncMode(), CacheService::SyncMode::Full);
        QCOMPARE(cache.state().error(), QString());

        const auto admin = [&](const QString &what, const QByteArray &body = "{}") -> Json {
            HttpRequest r;
            r.method = QStringLiteral("POST");
            r.url = server.baseUrl() + QStringLiteral("/_admin/") + what;
            r.headers.append({QStringLiteral("Content-Type"), QStringLiteral("application/json")});
            r.body = body;
            const HttpResponse answer = runTask(p.transport().sendRequest(r));
            if (!answer.successful())
                qWarning("admin %s: %s", qPrintable(what), answer.body.constData());
            return answer.successful() ? Json::parse(answer.body.toStdString(), nullptr, false) : Json();
        };
        // A value changed by another user.
        {
            const CaSession other = runTask(ca::login(p.transport(), p.settings().current()));
            runTask(ca::putOccurrenceAttributes(p.transport(), other, 1, Json::parse(
                R"({"constatEtat":[{"locale":"fr_FR","remarques_etatActuel":"Vu par un collègue"}]})")));
        }
        // Alone, it moves no fiche: the refresh writes that fiche beside data.json, not the whole
        // file again, and a restart reads the records a full run gives.
        {
            const QByteArray before = readFile(p.dataFile());
            runTask(cache.synchronize(CacheService::SyncMode::Changes));
            QCOMPARE(cache.state().error(), QString());
            QCOMPARE(cache.lastSyncMode(), CacheService::SyncMode::Changes);
            QCOMPARE(readFile(p.dataFile()), before);
            TestProfile full({server.port()});
            full.configure(server.baseUrl());
            full.cache().setSyncPageSize(pageSize);
            runTask(full.cache().loadCache());
            runTask(full.cache().synchronize());
            p.restart();
            p.configure(server.baseUrl());
            p.cache().setSyncPageSize(pageSize);
            runTask(p.cache().loadCache());
            QVERIFY(QString::fromStdString(p.cache().state().ficheById(1)->attributes->dump())
                        .contains(QStringLiteral("Vu par un collègue")));
            QVERIFY(p.storedData()["campaigns"] == readJsonFile(full.dataFile())["campaigns"]);
        }
        QVERIFY(admin(QStringLiteral("create"), R"({"type":"recolement","idno":"REC-NEW","label":"Fiche ajoutée","campaign":7})").is_object());
        QVERIFY(admin(QStringLiteral("unrelate?campaign=8&fiche=6")).is_object());
        QVERIFY(admin(QStringLiteral("delete?id=2")).is_object());
        const Json campaign = admin(QStringLiteral("create"), R"({"type":"campagne","idno":"CAMP-NEW","label":"Nouvelle campagne"})");
        const qint64 newCampaign = campaign.value("id", qint64(0));
        QVERIFY2(newCampaign > 0, campaign.dump().c_str());
        QVERIFY(admin(QStringLiteral("relate?campaign=%1&fiche=3").arg(newCampaign)).is_object());

        server.clearLog();
        runTask(p.cache().synchronize(CacheService::SyncMode::Changes));
        QCOMPARE(p.cache().state().error(), QString());
        QCOMPARE(p.cache().lastSyncMode(), CacheService::SyncMode::Changes);
        // Fiche reads: the changed fiche 1, the new fiche, fiche 3 (related to the new campaign,
        // read once for its two campaigns) — and neither the unchanged fiches nor the deleted
        // one; with pages, all three in one find of the modified fiches.
        QStringList ficheReads;
        for (const Json &r : server.requestLog()) {
            const QString target = QString::fromStdString(r.value("target", std::string()));
            const auto m = QRegularExpression(QStringLiteral("item/ca_occurrences/id/(\\d+)\\?")).match(target);
            if (m.hasMatch() && m.captured(1).toLongLong() != 7 && m.captured(1).toLongLong() != 8
                && m.captured(1).toLongLong() != newCampaign)
                ficheReads << m.captured(1);
        }
        ficheReads.sort();
        QCOMPARE(ficheReads.join(QLatin1Char(' ')), itemReads);
        QCOMPARE(countRequests(server, QStringLiteral("limit=")), pages);

        const SyncState &s = p.cache().state();
        QVERIFY(!s.ficheById(2));
        QVERIFY(s.campaignOfFiche(6) == nullptr || s.campaignOfFiche(6)->id != 8);
        QVERIFY(QString::fromStdString(s.ficheById(1)->attributes->dump()).contains(QStringLiteral("Vu par un collègue")));

        // The same records as a full run from scratch.
        TestProfile full({server.port()});
        full.configure(server.baseUrl());
        runTask(full.cache().loadCache());
        runTask(full.cache().synchronize());
        QVERIFY(readJsonFile(p.dataFile())["campaigns"] == readJsonFile(full.dataFile())["campaigns"]);
        QCOMPARE(s.campaigns().size(), size_t(3));
    }

    // Fiches read many per request give the data.json that one item read per fiche gives, also
    // where the server refuses part of it (then read one by one, without an error); a fiche of
    // two campaigns is read once.
    void pagesGiveWhatItemReadsGive_data()
    {
        QTest::addColumn<QStringList>("fail");
        QTest::addColumn<QStringList>("malformed");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("itemReads");   // fiche item reads expected
        QTest::newRow("pages") << QStringList() << QStringList() << QStringList() << 0;
        QTest::newRow("model refused") << QStringList{"model/ca_occurrences=403"} << QStringList() << QStringList() << 12;
        QTest::newRow("first page unreadable") << QStringList() << QStringList{"start=0|limit=5&"} << QStringList() << 12;
        QTest::newRow("second page refused") << QStringList{"start=5&=500"} << QStringList() << QStringList() << 5;
        QTest::newRow("every page refused") << QStringList{"limit=5=403"} << QStringList() << QStringList() << 12;
        QTest::newRow("server older than bundles") << QStringList() << QStringList()
                                                   << QStringList{QStringLiteral("--no-bundles")} << 12;
    }
    void pagesGiveWhatItemReadsGive()
    {
        QFETCH(QStringList, fail);
        QFETCH(QStringList, malformed);
        QFETCH(QStringList, args);
        QFETCH(int, itemReads);
        QTemporaryDir dir;
        DemoServer::Options o;
        // Campaigns 13 to 15, fiches 1 to 12; fiche 1 also in campaign 15.
        o.dataset = editedDataset(dir, 3, 4, [](Json &d) {
            d["relations"].push_back({{"type", "campagne_fiche"}, {"campaign", 15}, {"fiche", 1}});
        });
        QVERIFY(!o.dataset.isEmpty());
        o.strictTokens = true;
        o.fail = fail;
        o.malformed = malformed;
        o.extraArgs = args;
        DemoServer server(o);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QByteArray saved[2];
        for (int pageSize : {0, 5}) {
            TestProfile p({server.port()});
            p.configure(server.baseUrl());
            p.cache().setSyncPageSize(pageSize);
            runTask(p.cache().loadCache());
            server.clearLog();
            runTask(p.cache().synchronize());
            QCOMPARE(p.cache().state().error(), QString());
            Json file = readJsonFile(p.dataFile());
            file.erase("syncedAt");
            file.erase("journal");   // an id of its own at each write
            saved[pageSize > 0] = QByteArray::fromStdString(file.dump());
            QStringList reads;
            for (const Json &r : server.requestLog()) {
                const auto m = QRegularExpression(QStringLiteral("item/ca_occurrences/id/(\\d+)\\?"))
                                   .match(QString::fromStdString(r.value("target", std::string())));
                if (m.hasMatch() && m.captured(1).toInt() <= 12)
                    reads << m.captured(1);
            }
            QCOMPARE(reads.size(), pageSize > 0 ? itemReads : 12);
            QCOMPARE(reads.removeDuplicates(), 0);
            const SyncState &s = p.cache().state();
            QCOMPARE(s.campaigns().size(), size_t(3));
            for (const auto &c : s.campaigns())
                for (const auto &f : c->fiches)
                    QVERIFY2(f->detailLoaded && f->objectId, qPrintable(f->idno));
        }
        QVERIFY(!saved[0].isEmpty());
        QCOMPARE(saved[1], saved[0]);
    }

    // A server that refuses the search of modified records gets a full run.
    void refreshFallsBackToAFullRun()
    {
        DemoServer::Options o = options(1, 3);
        o.fail = {QStringLiteral("modified=500")};
        DemoServer server(o);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestProfile p({server.port()});
        p.configure(server.baseUrl());
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        runTask(cache.synchronize());
        runTask(cache.synchronize(CacheService::SyncMode::Changes));
        QCOMPARE(cache.state().error(), QString());
        QCOMPARE(cache.lastSyncMode(), CacheService::SyncMode::Full);
        QCOMPARE(countRequests(server, QStringLiteral("modified")), 1);
    }

    void failingSaveKeepsTheNewCampaigns()
    {
        DemoServer server(options(2, 2));
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestProfile p({server.port()});
        p.configure(server.baseUrl());
        CacheService &cache = p.cache();
        runTask(cache.loadCache());   // data.json is open from here on
        cache.state().setCampaigns({previousCampaign()});
        cache.state().setSyncedAt(kPreviousSync);
        // The data directory becomes a regular file: no write can succeed, even as root.
        QVERIFY(QDir(p.dataDir()).removeRecursively());
        QFile blocker(p.dataDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const QString raised = taskFailure(cache.synchronize());
        QVERIFY(raised.contains(QStringLiteral("os error")));
        QCOMPARE(cache.state().error(), raised);
        QCOMPARE(cache.state().campaigns().size(), size_t(2));
        // Not saved, so not a synchronisation: the date shown stays the last saved one.
        QCOMPARE(cache.state().syncedAt(), kPreviousSync);
        QVERIFY(!cache.state().syncing());
        QCOMPARE(cache.state().progress(), QString());
    }

    void listsLoadConcurrently()
    {
        DemoServer::Options o = options(1, 1);
        o.latencyMs = 200;
        DemoServer server(o);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestProfile p({server.port()});
        p.configure(server.baseUrl());
        CacheService &cache = p.cache();
        ProgressRecorder rec(cache.state());
        runTask(cache.synchronize());
        const int from = int(rec.seen.indexOf(QStringLiteral("Chargement des listes…")));
        const int to = int(rec.seen.indexOf(QStringLiteral("Recherche des campagnes…")));
        QVERIFY(from >= 0 && to == from + 1);
        const qint64 listStep = rec.at[to] - rec.at[from];
        // One after the other the 29 requests (and the lanes' logins) would take 32 × 200 ms;
        // four lanes take about a quarter of that.
        QVERIFY2(listStep < 32 * 200 / 2, qPrintable(QStringLiteral("list step took %1 ms").arg(listStep)));
        QCOMPARE(countRequests(server, QStringLiteral("ca_list_items")), 29);
    }

    // A run whose instance is no longer the current one when it ends stores nothing; the call
    // the new instance made meanwhile is run afterwards.
    void instanceChangedDuringRun_data()
    {
        QTest::addColumn<bool>("callAgain");
        QTest::newRow("new instance synchronised after the run") << true;
        QTest::newRow("no call: results discarded") << false;
    }
    void instanceChangedDuringRun()
    {
        QFETCH(bool, callAgain);
        DemoServer::Options oa = options(2, 4);
        oa.latencyMs = 30;
        DemoServer a(oa);
        DemoServer b(options(3, 1));
        QVERIFY2(a.isRunning() && b.isRunning(), qPrintable(a.errorString() + b.errorString()));
        TestProfile p({a.port(), b.port()});
        p.configure(a.baseUrl());
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        QSignalSpy discarded(&cache, &CacheService::synchronizationDiscarded);

        auto run = cache.synchronize();
        // Reading records: campaigns and pages of fiches go side by side.
        QVERIFY(QTest::qWaitFor([&] {
            const QString step = cache.state().progress();
            return step.startsWith(QStringLiteral("Campagne")) || step.startsWith(QStringLiteral("Fiche"));
        }, 20000));
        // What the settings screen does on a change of instance.
        p.configure(b.baseUrl() + QStringLiteral("/"));
        runTask(cache.resetCache());
        if (callAgain) {
            auto refused = cache.synchronize();
            QVERIFY(refused.isReady());
        }
        runTask(std::move(run));
        QCOMPARE(discarded.count(), 1);
        if (callAgain) {
            QVERIFY(QTest::qWaitFor([&] { return !cache.state().syncing() && cache.state().campaigns().size() == 3; }, 20000));
            QCOMPARE(countRequests(b, QStringLiteral("auth/login")), 4);   // with the list lanes
            QVERIFY(readJsonFile(p.dataFile())["campaigns"].size() == size_t(3));
            QVERIFY(!cache.state().syncedAt().isEmpty());
        } else {
            QTest::qWait(200);
            QVERIFY(cache.state().campaigns().empty());
            QCOMPARE(cache.state().syncedAt(), QString());
            QVERIFY(cache.lists().exportLists().empty());
            QCOMPARE(countRequests(b, QStringLiteral("auth/login")), 0);
            const Json file = readJsonFile(p.dataFile());
            QVERIFY(file["campaigns"] == Json::array());
            QVERIFY(file["syncedAt"] == Json(""));
        }
        QCOMPARE(cache.state().error(), QString());
    }
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
