// "Présent, RAS" over 200 selected fiches of the campaign screen, against the demo server
// answering in 20 ms: the wall time from the click to the end of the run, against the writes
// and read-backs one after the other (their count × 20 ms), and the longest UI-thread stall
// meanwhile; then the same for "Annuler". Prints figures; asserts nothing.
#include "platform/heap.h"
#include "support/demoserver.h"
#include "support/profile.h"
#include "stallmeter.h"

#include "cache/cache.h"
#include "platform/linkopener.h"
#include "ui/app.h"
#include "ui/campaignview.h"
#include "ui/fichelist.h"
#include "ui/router.h"
#include "ui/selectionbar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kLatencyMs = 20;

class NoOpener : public LinkOpener {
public:
    QCoro::Task<void> openUrl(const QString &) override { co_return; }
    QCoro::Task<void> openFile(const QString &) override { co_return; }
};

// Writes and edit-format read-backs served since the log was cleared.
std::size_t writesAndReadBacks(const DemoServer &demo)
{
    std::size_t n = 0;
    for (const auto &r : demo.requestLog()) {
        const std::string target = r.value("target", std::string());
        if (r.value("method", "") == "PUT" || target.find("format=edit") != std::string::npos)
            ++n;
    }
    return n;
}

// CPU time of this process (every thread), in ms.
double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The longest time no answer was served: the lanes waiting on the client, not the server.
double longestGapMs(const DemoServer &demo)
{
    std::vector<long long> at;
    for (const auto &r : demo.requestLog())
        if (r.contains("doneMs"))
            at.push_back(r["doneMs"].get<long long>());
    std::sort(at.begin(), at.end());
    long long gap = 0;
    for (std::size_t i = 1; i < at.size(); ++i)
        gap = std::max(gap, at[i] - at[i - 1]);
    return double(gap);
}

void report(const char *what, double ms, std::size_t requests, double stallMs, std::size_t failures)
{
    const double serial = double(requests) * kLatencyMs;
    std::printf("%-22s wall %7.0f ms  writes+read-backs %4zu (× %d ms = %6.0f ms)  ratio %.2f (target ≤ 0.30)  "
                "longest UI stall %5.1f ms (target ≤ 50)  failures %zu\n",
                what, ms, requests, kLatencyMs, serial, serial > 0 ? ms / serial : 0.0, stallMs, failures);
}

} // namespace

int main(int argc, char **argv)
{
    tuneHeapForUiThread();
    QApplication qapp(argc, argv);
    const int fiches = argc > 1 ? std::atoi(argv[1]) : 200;

    DemoServer::Options o;
    o.campaigns = 1;
    o.fichesPerCampaign = fiches;
    o.latencyMs = kLatencyMs;
    DemoServer demo(o);
    if (!demo.isRunning()) {
        std::fprintf(stderr, "demo server: %s\n", qPrintable(demo.errorString()));
        return 1;
    }
    TestProfile profile({demo.port()});
    profile.configure(demo.baseUrl());
    runTask(profile.cache().synchronize(), 10 * 60 * 1000);

    NoOpener links;
    QWidget window;
    window.resize(1100, 900);
    App *app = new App(profile.cache(), profile.settings(), links, &window);
    app->resize(window.size());
    window.show();
    app->router().push(QStringLiteral("/campaign/%1").arg(profile.cache().state().campaigns().front()->id));
    auto *view = qobject_cast<CampaignView *>(app->currentScreen());
    // The objects and photos the dashboard reads at start are not the walk's requests.
    QTest::qWait(50);
    while (profile.cache().prefetching())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    view->ficheModel()->selectAllShown();
    QTest::qWait(50);

    StallMeter meter;
    auto run = [&](const char *what, const QString &buttonName) {
        auto *button = app->findChild<QPushButton *>(buttonName);
        demo.clearLog();
        QElapsedTimer t;
        const double cpuBefore = cpuMs();
        meter.start();
        t.start();
        button->click();
        while (view->selectionBar()->busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        const double stall = meter.stopMs();
        report(what, ms, writesAndReadBacks(demo), stall, view->selectionBar()->lastResult().failures());
        std::printf("%-22s %zu requests in all, longest time without an answer %.0f ms, client CPU %.0f ms\n", "",
                    demo.requestLog().size(), longestGapMs(demo), cpuMs() - cpuBefore);
        if (qEnvironmentVariableIsSet("BENCH_WALK_LOG"))
            for (const auto &r : demo.requestLog())
                std::fprintf(stderr, "%s %s\n", r.value("method", "").c_str(), r.value("target", "").c_str());
    };
    std::printf("%d fiches, server latency %d ms\n", fiches, kLatencyMs);
    run("Présent, RAS", QStringLiteral("bulkRasButton"));
    QTest::qWait(50);
    run("Annuler", QStringLiteral("bulkUndoButton"));
    return 0;
}
