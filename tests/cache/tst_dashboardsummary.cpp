// The dashboard's figures kept beside data.json: shown at start-up only while data.json and its
// journal are exactly as the save that kept them left them, and then equal to the records' own.
#include "cache/cache.h"
#include "cache/dashboardsummary.h"
#include "support/profile.h"

#include <QFile>
#include <QTest>

namespace {

std::shared_ptr<Fiche> fiche(qint64 id, const char *done, const char *presence, const char *identification)
{
    auto f = std::make_shared<Fiche>();
    f->id = id;
    f->idno = QStringLiteral("REC-%1").arg(id);
    f->label = QStringLiteral("Fiche %1").arg(id);
    f->detailLoaded = true;
    Json attributes = Json::object();
    if (done)
        attributes["done"] = Json::array({Json{{"done", done}}});
    if (presence)
        attributes["presence_bien"] = Json::array({Json{{"presence_bien", presence}}});
    if (identification)
        attributes["identification_pb"] = Json::array({Json{{"identification_pb", identification}}});
    f->attributes = attributes;
    ObjectSummary o;
    o.id = double(id);
    o.label = QStringLiteral("Objet %1").arg(id);
    // Two thumbnails, so the mosaic names files.
    o.thumbDataUrl = QByteArray(id % 2 ? "data:image/png;base64,iVBORw0KGgo=" : "data:image/png;base64,R0lGODlhAQAB");
    f->object = o;
    return f;
}

// Three sections (one without a decennial period), a campaign without fiches, a fiche that two
// campaigns of one section check, fiches done or not, seen, missing, without any value.
CampaignList collection()
{
    static const char *presences[] = {"Vu", "Non vu", "Présent", nullptr, "Déposé"};
    CampaignList out;
    const QString decennals[] = {QStringLiteral("2016-2025"), QStringLiteral("2016-2025"), QString(),
                                 QStringLiteral("2026-2035"), QStringLiteral("2026-2035")};
    for (int c = 0; c < 5; ++c) {
        auto campaign = std::make_shared<Campaign>();
        campaign->id = 40 + c;
        campaign->idno = QStringLiteral("CAMP-%1").arg(c);
        campaign->label = QStringLiteral("Campagne « %1 »").arg(c);
        campaign->decennal = decennals[c];
        campaign->datesPrevisionnelles = c == 1 ? QStringLiteral("2024") : QString();
        const int count = c == 4 ? 0 : 7 + c * 3;
        for (int f = 0; f < count; ++f)
            campaign->fiches.push_back(fiche(1000 * (c + 1) + f, f % 3 ? "oui" : (f % 2 ? "non" : nullptr),
                                             presences[(f + c) % 5], f % 4 ? "Non" : "Oui"));
        out.push_back(campaign);
    }
    out[1]->fiches.push_back(out[0]->fiches[2]);   // checked by both campaigns of 2016-2025
    return out;
}

QStringList shown(const std::vector<DashboardSection> &sections)
{
    QStringList out;
    for (const DashboardSection &s : sections) {
        out << QStringLiteral("%1: %2/%3 %4 %").arg(s.key).arg(s.stats.recoles).arg(s.stats.total).arg(s.stats.pct);
        for (std::size_t i = 0; i < s.campaigns.size(); ++i) {
            const Campaign &c = *s.campaigns[i];
            const CampaignStats &st = s.campaignStats[i];
            out << QStringLiteral("  %1 %2 %3 [%4] [%5]: %6/%7 %8 %")
                       .arg(c.id).arg(c.idno, c.label, c.decennal, c.datesPrevisionnelles)
                       .arg(st.recoles).arg(st.total).arg(st.pct);
        }
    }
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A fiche of the first campaign changed and saved (into the journal).
void changeOneFiche(CacheService &cache, const char *done)
{
    const auto f = cache.state().campaigns()[0]->fiches[0];
    cache.state().modify(*f, [&] { f->attributes = Json{{"done", Json::array({Json{{"done", done}}})}}; });
    runTask(cache.saveCache());
}

} // namespace

class TestDashboardSummary : public QObject {
    Q_OBJECT
private slots:
    // After a whole save and after a journal save: the figures shown before the records are
    // built are those the records give once built.
    void earlyFiguresEqualTheLoadedRecords_data()
    {
        QTest::addColumn<bool>("journal");
        QTest::newRow("whole file") << false;
        QTest::newRow("file and journal") << true;
    }
    void earlyFiguresEqualTheLoadedRecords()
    {
        QFETCH(bool, journal);
        TestProfile p;
        {
            CacheService &cache = p.cache();
            runTask(cache.loadCache());
            cache.state().setCampaigns(collection());
            cache.state().setSyncedAt(QStringLiteral("2026-01-05T09:30:00.000Z"));
            runTask(cache.saveCache());
            if (journal)
                changeOneFiche(cache, "oui");
            runTask(cache.keepDashboardSummaryAtExit());
        }
        QCOMPARE(QFile::exists(p.dataFile() + QStringLiteral(".journal")), journal);
        p.restart();
        CacheService &cache = p.cache();
        QVERIFY(cache.beginEarlyDashboard());
        QVERIFY(cache.state().loading());
        QVERIFY(cache.state().campaigns().empty());
        const DashboardSummary early = *cache.earlyDashboard();
        runTask(cache.loadCache());
        QVERIFY(cache.earlyDashboard());   // still shown until the start-up ends it
        cache.endEarlyDashboard();
        QVERIFY(!cache.state().loading());
        QVERIFY(!cache.earlyDashboard());

        const auto live = dashboardSections(cache.state().campaigns());
        QCOMPARE(live.size(), std::size_t(3));
        QCOMPARE(shown(early.sections), shown(live));
        // The shared fiche counts once in its section, as the live figures count it.
        QCOMPARE(live[2].stats.total, 7 + 10);
        QCOMPARE(early.syncedAt, cache.state().syncedAt());
        QStringList liveMosaic, earlyMosaic;
        for (const DataUrl &url : cache.mosaicThumbnails(kMosaicTileCount))
            liveMosaic << QString::fromLatin1(url.fileName());
        for (const QByteArray &name : early.mosaic)
            earlyMosaic << QString::fromLatin1(name);
        QVERIFY(!earlyMosaic.isEmpty());
        QCOMPARE(earlyMosaic, liveMosaic);
    }

    // Figures that may not describe the records on disk are never shown; the cache loads as
    // before.
    void staleOrMissingSummaryIsNotShown_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("missing") << "missing";
        QTest::newRow("cut short") << "cut";
        QTest::newRow("file replaced by another process") << "replaced";
        QTest::newRow("journal appended after the summary") << "appended";
        QTest::newRow("crash between the data write and the summary write") << "crash";
        QTest::newRow("file replaced after the summary was read") << "replacedWhileLoading";
    }
    void staleOrMissingSummaryIsNotShown()
    {
        QFETCH(QString, event);
        TestProfile p;
        const QString summaryPath = dashboardsummary::pathFor(p.dataFile());
        QStringList expected;
        {
            CacheService &cache = p.cache();
            runTask(cache.loadCache());
            cache.state().setCampaigns(collection());
            runTask(cache.saveCache());
            runTask(cache.keepDashboardSummaryAtExit());
            QVERIFY(QFile::exists(summaryPath));
            const QByteArray kept = readAll(summaryPath);
            if (event == QLatin1String("crash")) {
                // A second save's records are on disk, its summary never written.
                changeOneFiche(cache, "non");
                runTask(cache.keepDashboardSummaryAtExit());
                QVERIFY(readAll(summaryPath) != kept);
                writeAll(summaryPath, kept);
            }
            expected = shown(dashboardSections(cache.state().campaigns()));
        }
        if (event == QLatin1String("missing"))
            QVERIFY(QFile::remove(summaryPath));
        if (event == QLatin1String("cut")) {
            const QByteArray whole = readAll(summaryPath);
            writeAll(summaryPath, whole.left(whole.size() / 2));
        }
        // Another process (an earlier version that keeps no summary) writes the file or its journal.
        auto otherWriter = [&](bool whole) {
            StoreRegistry stores(p.dataDir());
            std::shared_ptr<KeyValueStore> store = runTask(stores.openStore(QStringLiteral("data.json")));
            store->enableJournal();
            if (whole) {
                store->set("syncedAt", Json("2027-01-01T00:00:00.000Z"));
                runTask(store->save());
            } else {
                store->addPatch("campaigns", Json::object());
                store->setInJournal("syncedAt", Json("2027-01-01T00:00:00.000Z"));
                runTask(store->saveJournal());
            }
        };
        if (event == QLatin1String("replaced"))
            otherWriter(true);
        if (event == QLatin1String("appended"))
            otherWriter(false);

        p.restart();
        CacheService &cache = p.cache();
        if (event == QLatin1String("replacedWhileLoading")) {
            QVERIFY(cache.beginEarlyDashboard());
            otherWriter(true);
        } else {
            QVERIFY(!cache.beginEarlyDashboard());
            QVERIFY(!cache.state().loading());
        }
        QVERIFY(!cache.earlyDashboard() || event == QLatin1String("replacedWhileLoading"));
        runTask(cache.loadCache());
        QVERIFY(!cache.earlyDashboard());
        cache.endEarlyDashboard();
        QCOMPARE(shown(dashboardSections(cache.state().campaigns())), expected);
    }

    // A change made while a save writes is not in the file that save leaves: no summary is kept
    // for records the file does not hold.
    void changeDuringASaveKeepsNoSummary()
    {
        TestProfile p;
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        cache.state().setCampaigns(collection());
        QCoro::Task<void> saving = cache.saveCache();
        const auto f = cache.state().campaigns()[0]->fiches[0];
        cache.state().modify(*f, [&] { f->attributes = Json{{"done", Json::array({Json{{"done", "non"}}})}}; });
        runTask(std::move(saving));
        runTask(cache.keepDashboardSummaryAtExit());
        p.restart();
        QVERIFY(!p.cache().beginEarlyDashboard());
    }
};

QTEST_GUILESS_MAIN(TestDashboardSummary)
#include "tst_dashboardsummary.moc"
