// Interface benchmarks with a cache of 20 campaigns × 1,000 fiches with thumbnails:
// (1) from process start to the first painted dashboard, through the application's own
// start-up (settings, loadCache, App), and on to the usable window (the records built); (2) the time to recompute and repaint the dashboard
// after one fiche changes; (3) the search from the app bar over the 20,000 fiches, per
// keystroke, alone and up to the painted result list; (4) switching a filter chip of a
// 1,000-fiche campaign up to the painted list; (5) a save after one fiche changed: the bytes
// the process writes for it and the longest UI-thread stall until it is on disk. Prints
// figures; asserts nothing.
#include "platform/heap.h"
#include "app/application.h"
#include "cache/cache.h"
#include "platform/secretstore.h"
#include "platform/store.h"
#include "platform/transport.h"
#include "settings/settings.h"
#include "ui/app.h"
#include "ui/campaignview.h"
#include "ui/dashboardview.h"
#include "ui/filterbar.h"
#include "stallmeter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Bytes this process has handed to write() so far, all threads (the workers' file writes too).
qint64 bytesWrittenSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    qint64 value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

QElapsedTimer g_sinceStart;

template<typename T>
void wait(QCoro::Task<T> task)
{
    bool done = false;
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
        }
        done = true;
        loop.quit();
    };
    auto running = run();
    if (!done)
        loop.exec();
}

// A noisy PNG of about 6 KB, as a data URL.
QByteArray thumbnail(int seed)
{
    QImage img(48, 36, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(int(rng.bounded(256)), 120 + (y * 3) % 100, (x * 5) % 256));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return "data:image/png;base64," + png.toBase64();
}

CampaignList collection(int campaigns, int fiches)
{
    static const char *presence[] = {"Vu", "Non vu", "Présent", "Déposé"};
    CampaignList out;
    std::vector<QByteArray> thumbs;
    for (int i = 0; i < 50; ++i)
        thumbs.push_back(thumbnail(i));
    for (int c = 0; c < campaigns; ++c) {
        auto camp = std::make_shared<Campaign>();
        camp->id = 10000 + c;
        camp->label = QStringLiteral("Campagne %1").arg(c);
        camp->idno = QStringLiteral("CAMP-%1").arg(c);
        camp->decennal = c % 3 == 0 ? QString() : c % 3 == 1 ? QStringLiteral("2016-2025") : QStringLiteral("2026-2035");
        for (int f = 0; f < fiches; ++f) {
            auto fi = std::make_shared<Fiche>();
            fi->id = 1000000 + c * fiches + f;
            fi->label = QStringLiteral("Fiche %1").arg(fi->id);
            fi->idno = QStringLiteral("REC-%1").arg(fi->id);
            fi->detailLoaded = true;
            fi->objectId = fi->id;
            fi->objectLabel = QStringLiteral("Objet");
            fi->attributes = Json{{"done", Json::array({Json{{"done", f % 3 ? "oui" : "non"}}})},
                                  {"presence_bien", Json::array({Json{{"presence_bien", presence[f % 4]}}})},
                                  {"identification_pb", Json::array({Json{{"identification_pb", f % 7 ? "Non" : "Oui"}}})}};
            ObjectSummary o;
            o.id = double(fi->id);
            o.label = QStringLiteral("Objet");
            o.idno = QStringLiteral("%1.%2.%3").arg(1990 + c).arg(f / 100 + 1).arg(f % 100 + 1);
            o.thumbDataUrl = thumbs[size_t(f) % thumbs.size()];
            o.media = std::vector<MediaItem>{{std::nullopt, QStringLiteral("http://127.0.0.1/m.png"), o.thumbDataUrl, true}};
            fi->object = o;
            camp->fiches.push_back(fi);
        }
        out.push_back(camp);
    }
    return out;
}

// Counts paint events of the dashboard.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    tuneHeapForUiThread();   // as the application does
    g_sinceStart.start();
    const int campaigns = argc > 1 ? std::atoi(argv[1]) : 20;
    const int fiches = argc > 2 ? std::atoi(argv[2]) : 1000;

    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/cache")));
    const QString appData = home.path() + QStringLiteral("/data/fr.tallivo.Tallivo");
    QDir().mkpath(appData);

    // Prepare the profile in a child process (the cache file and configured settings), so that the
    // peak memory printed is the application's alone, not that of building the collection.
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        int n = 0;
        QApplication prep(n, nullptr);
        Transport transport(home.path() + QStringLiteral("/cache/fr.tallivo.Tallivo"));
        StoreRegistry stores(appData);
        SecretStore secrets(QStringLiteral("Tallivo"));
        Settings settings(stores, secrets);
        wait(settings.saveSettings({QStringLiteral("http://127.0.0.1"), QStringLiteral("demo"), QStringLiteral("demo")}));
        CacheService cache(transport, settings, stores, {});
        cache.state().setCampaigns(collection(campaigns, fiches));
        cache.state().setSyncedAt(QStringLiteral("2026-12-15T10:00:00.000Z"));
        wait(cache.saveCache());
        wait(stores.writeAllAtExit());
        wait(cache.keepDashboardSummaryAtExit());
        std::fflush(nullptr);
        _exit(0);
    }
    int childStatus = 0;
    if (waitpid(child, &childStatus, 0) != child || !WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
        return 1;
    const qint64 fileSize = QFileInfo(appData + QStringLiteral("/data.json")).size();
    // BENCH_NO_SUMMARY: the start-up of a cache whose dashboard figures were not kept.
    if (qEnvironmentVariableIsSet("BENCH_NO_SUMMARY"))
        QFile::remove(appData + QStringLiteral("/data.json.dashboard"));

    // (1) Start-up to the first painted dashboard, as the executable does it.
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    TallivoApplication::applyIdentity(app);
    TallivoApplication tallivo;
    tallivo.setExitHandler([](int) {});
    PaintWatch watch;
    tallivo.start();
    while (!tallivo.app())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    auto *dashboard = qobject_cast<DashboardView *>(tallivo.app()->currentScreen());
    dashboard->installEventFilter(&watch);
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double startupMs = clock.nsecsElapsed() / 1e6;
    const QString firstMode = dashboard->mode();
    // Usable: the records built and the dashboard showing their own figures, painted.
    while (!tallivo.startupFinished() || tallivo.cache().state().loading()
           || dashboard->mode() != QLatin1String("sections"))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    tallivo.window().repaint();
    const double usableMs = clock.nsecsElapsed() / 1e6;

    // (2) One fiche changes: recompute and repaint the dashboard.
    std::vector<double> samples;
    const auto fiche = tallivo.cache().state().campaigns().front()->fiches.front();
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer t;
        t.start();
        tallivo.cache().state().modify(*fiche, [&] {
            (*fiche->attributes)["done"] = Json::array({Json{{"done", i % 2 ? "oui" : "non"}}});
        });
        dashboard->refresh();
        tallivo.window().repaint();
        samples.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    std::sort(samples.begin(), samples.end());

    // (3) Typing in the search field: the index's work per keystroke, and keystroke to the
    // painted results. The first query after a change of the state rebuilds the index.
    App *root = tallivo.app();
    // Over a still screen: the dashboard's mosaic animation, running by now, would be measured too.
    root->router().push(QStringLiteral("/help"));
    QCoreApplication::processEvents();
    QLineEdit *field = root->searchField();
    root->openSearch();
    QElapsedTimer rebuild;
    rebuild.start();
    root->ficheIndex().search(QStringLiteral("x"));
    const double rebuildMs = rebuild.nsecsElapsed() / 1e6;
    // A check recorded leaves the fiche's texts as they were: the next keystroke looks at that fiche alone.
    tallivo.cache().state().modify(*fiche, [] {});
    QElapsedTimer touched;
    touched.start();
    root->ficheIndex().search(QStringLiteral("x"));
    const double touchedMs = touched.nsecsElapsed() / 1e6;
    // Replaced records (a synchronisation) have the next keystroke walk every fiche again.
    tallivo.cache().state().modify([] {});
    QElapsedTimer refresh;
    refresh.start();
    root->ficheIndex().search(QStringLiteral("x"));
    const double refreshMs = refresh.nsecsElapsed() / 1e6;
    wait(tallivo.cache().saveCache());   // that whole write out of the way of the saves measured below
    std::vector<double> searchOnly, painted;
    const QStringList typed = {QStringLiteral("2003.4.12"), QStringLiteral("fiche 10123"), QStringLiteral("rec-1004"),
                               QStringLiteral("objet"), QStringLiteral("1995 7 3")};
    for (const QString &query : typed) {
        for (int n = 1; n <= query.size(); ++n) {
            QElapsedTimer t;
            t.start();
            root->ficheIndex().search(query.left(n));
            searchOnly.push_back(t.nsecsElapsed() / 1e6);
        }
        field->clear();
        for (QChar ch : query) {
            QElapsedTimer t;
            t.start();
            QTest::keyClick(field, ch.toLatin1());
            const double typedMs = t.nsecsElapsed() / 1e6;
            tallivo.window().repaint();
            painted.push_back(t.nsecsElapsed() / 1e6);
            if (qEnvironmentVariableIsSet("BENCH_DETAIL"))
                std::fprintf(stderr, "%s: typed %.1f painted %.1f\n", qPrintable(query), typedMs, painted.back());
        }
    }
    root->closeSearch();
    std::sort(searchOnly.begin(), searchOnly.end());
    std::sort(painted.begin(), painted.end());

    // Over the dashboard and its running mosaic, as a user types: the keystroke, then the event
    // loop until the results list has painted (the window updates only what changed).
    root->router().push(QStringLiteral("/"));
    QCoreApplication::processEvents();
    tallivo.window().repaint();
    root->openSearch();
    auto *results = root->findChild<QAbstractItemView *>(QStringLiteral("searchResults"));
    std::vector<double> overDashboard;
    for (const QString &query : typed) {
        field->clear();
        QCoreApplication::processEvents();
        for (QChar ch : query) {
            PaintWatch resultsPainted;
            results->viewport()->installEventFilter(&resultsPainted);
            QElapsedTimer t;
            t.start();
            QTest::keyClick(field, ch.toLatin1());
            while (!resultsPainted.painted && t.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            results->viewport()->removeEventFilter(&resultsPainted);
            if (resultsPainted.painted)
                overDashboard.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    root->closeSearch();
    std::sort(overDashboard.begin(), overDashboard.end());

    // (4) Switching a filter of a 1,000-fiche campaign.
    root->router().push(QStringLiteral("/campaign/%1").arg(tallivo.cache().state().campaigns().front()->id));
    QCoreApplication::processEvents();
    tallivo.window().repaint();
    auto *campaignView = qobject_cast<CampaignView *>(root->currentScreen());
    std::vector<double> switches;
    for (int i = 0; i < 30; ++i) {
        const FicheFilter chip = kFicheFilters[std::size_t(i) % std::size(kFicheFilters)];
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(campaignView->filterBar()->chip(chip), Qt::LeftButton);
        tallivo.window().repaint();
        switches.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    std::sort(switches.begin(), switches.end());

    // (5) One fiche changes, then the save a check makes, over a still screen (the screen's
    // change done first).
    root->router().push(QStringLiteral("/help"));
    tallivo.window().repaint();
    QTest::qWait(500);
    const auto &all = tallivo.cache().state().campaigns();
    const auto saved = all[all.size() / 2]->fiches[all[all.size() / 2]->fiches.size() / 2];
    std::vector<double> saveBytes, saveStalls, saveTimes;
    double saveCpu = 0;
    for (int i = 0; i < 5; ++i) {
        StallMeter meter;
        const qint64 before = bytesWrittenSoFar();
        meter.start();
        QElapsedTimer t;
        t.start();
        tallivo.cache().state().modify(*saved, [&] {
            (*saved->attributes)["presence_bien"] = Json::array({Json{{"presence_bien", i % 2 ? "Vu" : "Non vu"}}});
        });
        wait(tallivo.cache().saveCache());
        saveTimes.push_back(t.nsecsElapsed() / 1e6);
        saveStalls.push_back(meter.stopMs());
        saveCpu = std::max(saveCpu, meter.worstCpuMs());
        saveBytes.push_back(double(bytesWrittenSoFar() - before));
        if (qEnvironmentVariableIsSet("BENCH_DETAIL"))
            std::fprintf(stderr, "save %d: %.0f bytes, stall %.1f ms (CPU %.1f ms) at %.1f ms, done in %.1f ms\n", i,
                         saveBytes.back(), saveStalls.back(), meter.worstCpuMs(), meter.worstAtMs(), saveTimes.back());
    }
    std::sort(saveStalls.begin(), saveStalls.end());
    std::sort(saveTimes.begin(), saveTimes.end());
    std::sort(saveBytes.begin(), saveBytes.end());

    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("bench_ui: %d campaigns x %d fiches, data.json %.1f MB\n", campaigns, fiches, fileSize / 1e6);
    std::printf("  start-up to first painted dashboard: %.0f ms (target < 1000 ms; %s)\n", startupMs,
                firstMode == QLatin1String("early") ? "the figures the last save kept, marked as loading"
                                                    : "the records' own figures");
    std::printf("  start-up to usable window (records built, their dashboard painted): %.0f ms\n", usableMs);
    std::printf("  recompute + repaint after one fiche change: median %.1f ms, min %.1f ms, max %.1f ms (target < 16 ms)\n",
                samples[samples.size() / 2], samples.front(), samples.back());
    std::printf("  search index: first build %.1f ms, refresh after a fiche's check %.2f ms, after replaced records %.1f ms\n",
                rebuildMs, touchedMs, refreshMs);
    std::printf("  search per keystroke over %d fiches: median %.2f ms, max %.2f ms (target median <= 2 ms)\n",
                root->ficheIndex().size(), searchOnly[searchOnly.size() / 2], searchOnly.back());
    std::printf("  keystroke to painted results: median %.1f ms, max %.1f ms (target <= 16 ms)\n",
                painted[painted.size() / 2], painted.back());
    if (!overDashboard.empty())
        std::printf("  keystroke to painted results over the dashboard (the window's own update): median %.1f ms, "
                    "max %.1f ms, %zu keystrokes\n",
                    overDashboard[overDashboard.size() / 2], overDashboard.back(), overDashboard.size());
    std::printf("  filter switch on %zu fiches, to painted list: median %.1f ms, max %.1f ms (target <= 16 ms)\n",
                tallivo.cache().state().campaigns().front()->fiches.size(), switches[switches.size() / 2], switches.back());
    std::printf("  save after one fiche change (%zu saves): bytes written median %.0f, max %.0f; longest UI-thread stall "
                "median %.1f ms, max %.1f ms (target <= 16 ms; its longest CPU stretch %.1f ms); save done in median %.0f ms\n",
                saveTimes.size(), saveBytes[saveBytes.size() / 2], saveBytes.back(), saveStalls[saveStalls.size() / 2],
                saveStalls.back(), saveCpu, saveTimes[saveTimes.size() / 2]);
    std::printf("  peak memory: %.0f MB\n", usage.ru_maxrss / 1024.0);
    tallivo.requestQuit();
    while (!tallivo.hasEnded())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return 0;
}
