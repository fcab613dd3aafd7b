// Synchronisation against a server that takes 20 ms per answer: reads four at a time (each lane
// with its own login) against one after the other, on the same 20 × 100 fiches, with tokens
// that the server ends when two requests share them. Prints the wall times, the ratio to
// requests × 20 ms, whether both runs saved the same data.json, and the longest UI-thread
// stall; then a refresh of 20 × 1,000 fiches of which 10 changed. Asserts nothing.
#include "platform/heap.h"
#include "support/demoserver.h"
#include "support/profile.h"
#include "stallmeter.h"

#include "cache/cache.h"
#include "platform/transport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int kLatencyMs = 20;


// data.json without the time of the synchronisation, the one member that must differ.
QByteArray savedWithoutTime(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    Json file = Json::parse(f.readAll().toStdString());
    file.erase("syncedAt");
    return QByteArray::fromStdString(file.dump());
}

struct Run {
    double ms = 0;
    std::size_t requests = 0;
    double stallMs = 0;
    QByteArray saved;
    QString error;
};

Run synchronise(DemoServer &server, int lanes, StallMeter &meter)
{
    TestProfile p({server.port()});
    p.configure(server.baseUrl());
    runTask(p.cache().loadCache());
    p.cache().setSyncLanes(lanes);
    server.clearLog();
    Run r;
    QElapsedTimer t;
    meter.start();
    t.start();
    runTask(p.cache().synchronize(), 30 * 60 * 1000);
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.stallMs = meter.stopMs();
    r.requests = server.requestLog().size();
    r.error = p.cache().state().error();
    r.saved = savedWithoutTime(p.dataFile());
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    tuneHeapForUiThread();   // as the application does
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    DemoServer::Options o;
    o.campaigns = 20;
    o.fichesPerCampaign = 100;
    o.latencyMs = kLatencyMs;
    o.strictTokens = true;
    DemoServer server(o);
    if (!server.isRunning()) {
        std::fprintf(stderr, "demo server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    StallMeter meter;
    // "refresh" alone runs only the refresh, for profiling.
    const bool refreshOnly = argc > 1 && QByteArray(argv[1]) == "refresh";
    if (!refreshOnly) {
    const Run parallel = synchronise(server, ca::kDefaultLanes, meter);
    const Run sequential = synchronise(server, 1, meter);
    const Run six = synchronise(server, 6, meter);
    for (const Run *r : {&parallel, &sequential})
        if (!r->error.isEmpty())
            std::printf("sync: failed: %s\n", qPrintable(r->error));
    const double floorMs = double(parallel.requests) * kLatencyMs;
    std::printf("sync (%d ms per answer, 20 × 100 fiches): %d lanes %.0f ms for %zu requests = %.3f × (requests × %d ms); "
                "one lane %.0f ms for %zu requests; speed-up %.2f\n",
                kLatencyMs, ca::kDefaultLanes, parallel.ms, parallel.requests, parallel.ms / floorMs, kLatencyMs,
                sequential.ms, sequential.requests, sequential.ms / parallel.ms);
    std::printf("sync: 6 lanes (the transport's connections per server) %.0f ms = %.3f × (requests × %d ms)\n", six.ms,
                six.ms / (double(six.requests) * kLatencyMs), kLatencyMs);
    std::printf("sync: same data.json as the one-lane run: %s (%lld bytes)\n",
                parallel.saved == sequential.saved && !parallel.saved.isEmpty() ? "yes" : "NO",
                qint64(parallel.saved.size()));
    std::printf("sync: longest UI-thread stall %.1f ms (%d lanes), %.1f ms (one lane)\n", parallel.stallMs,
                ca::kDefaultLanes, sequential.stallMs);
    }

    // ---- a refresh of 20 × 1,000 fiches after 10 of them changed ----
    QTemporaryDir dir;
    const std::string longAgo = QDateTime::currentDateTimeUtc().addDays(-10).toString(Qt::ISODate).toStdString();
    const QString dataset = DemoServer::editedDataset(
        dir, {QStringLiteral("--campaigns"), QStringLiteral("20"), QStringLiteral("--fiches-per-campaign"), QStringLiteral("1000")},
        [&](Json &d) {
            for (Json &occ : d["occurrences"])
                occ["modified"] = longAgo;
        });
    // The first, full run against a copy of the data that answers at once; the refresh against
    // the same data answering in 20 ms, where 10 fiches changed since.
    DemoServer::Options fastOptions;
    fastOptions.dataset = dataset;
    DemoServer fast(fastOptions);
    DemoServer::Options slowOptions = fastOptions;
    slowOptions.latencyMs = kLatencyMs;
    slowOptions.strictTokens = true;
    slowOptions.admin = true;
    DemoServer slow(slowOptions);
    if (dataset.isEmpty() || !fast.isRunning() || !slow.isRunning()) {
        std::fprintf(stderr, "demo servers for the refresh: %s %s\n", qPrintable(fast.errorString()), qPrintable(slow.errorString()));
        return 1;
    }
    TestProfile p({fast.port(), slow.port()});
    p.configure(fast.baseUrl());
    runTask(p.cache().loadCache());
    runTask(p.cache().synchronize(), 30 * 60 * 1000);
    std::vector<qint64> ids;
    for (const auto &c : p.cache().state().campaigns())
        for (const auto &f : c->fiches)
            ids.push_back(f->id);
    Transport &transport = p.transport();
    for (int k = 0; k < 10; ++k) {
        HttpRequest touch;
        touch.method = QStringLiteral("POST");
        touch.url = slow.baseUrl() + QStringLiteral("/_admin/touch?id=%1").arg(ids[std::size_t(k) * ids.size() / 10]);
        touch.body = QByteArray("{}");
        runTask(transport.sendRequest(touch));
    }
    p.configure(slow.baseUrl());
    slow.clearLog();
    // Which step the longest stall fell in: the progress shown when the gap ended.
    QString step, worstStep;
    qint64 worstGap = 0;
    QElapsedTimer gap;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (gap.isValid() && gap.nsecsElapsed() > worstGap) {
            worstGap = gap.nsecsElapsed();
            worstStep = step;
        }
        gap.restart();
    });
    QObject::connect(&p.cache().state(), &SyncState::changed, [&] { step = p.cache().state().progress(); });
    probe.start();
    QElapsedTimer t;
    meter.start();
    t.start();
    runTask(p.cache().synchronize(CacheService::SyncMode::Changes), 30 * 60 * 1000);
    const double refreshMs = double(t.nsecsElapsed()) / 1e6;
    const double refreshStall = meter.stopMs();
    probe.stop();
    std::printf("refresh: longest stall ended during \"%s\"\n", qPrintable(worstStep.left(60)));
    int ficheReads = 0;
    for (const Json &r : slow.requestLog())
        ficheReads += r.value("target", std::string()).find("item/ca_occurrences/id/") != std::string::npos ? 1 : 0;
    std::printf("refresh (%d ms per answer, %zu fiches, 10 changed): %.0f ms, %zu requests (%d item reads, 20 of them "
                "campaigns), read changes only: %s, error: \"%s\"; longest UI-thread stall %.1f ms\n",
                kLatencyMs, ids.size(), refreshMs, slow.requestLog().size(), ficheReads,
                p.cache().lastSyncMode() == CacheService::SyncMode::Changes ? "yes" : "NO",
                qPrintable(p.cache().state().error()), refreshStall);
    // What a save of that cache alone costs the UI thread, to tell it apart from the refresh's own.
    meter.start();
    t.restart();
    runTask(p.cache().saveCache(), 30 * 60 * 1000);
    std::printf("refresh: a save of that cache alone: %.0f ms, longest UI-thread stall %.1f ms\n",
                double(t.nsecsElapsed()) / 1e6, meter.stopMs());
    return 0;
}
