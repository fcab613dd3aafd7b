// Synchronisation of 20 × 1,000 fiches read in pages against one item read per fiche (20 ms per
// answer, 2 ms per record read). Then, against a server that takes 20 ms per answer: reads four at a time (each lane
// with its own login) against one after the other, on the same 20 × 100 fiches, with tokens
// that the server ends when two requests share them. Prints the wall times, the ratio to
// requests × 20 ms, whether both runs saved the same data.json, and the longest UI-thread
// stall; then a refresh of 20 × 1,000 fiches of which 10 changed. "paged", "items" and "refresh"
// run one part alone, on 20 × 1,000 fiches or the campaigns × fiches given after them. Asserts nothing.
#include "platform/heap.h"
#include "support/demoserver.h"
#include "support/profile.h"
#include "stallmeter.h"

#include "cache/cache.h"
#include "platform/transport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ctime>
#include <unistd.h>

namespace {

constexpr int kLatencyMs = 20;


// data.json as written, but for the time of the synchronisation, the one value that must differ:
// compared byte for byte.
QByteArray savedWithoutTime(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = f.readAll();
    // The last top-level member (members are written sorted).
    const qsizetype key = text.lastIndexOf("\"syncedAt\"");
    const qsizetype open = key < 0 ? -1 : text.indexOf('"', text.indexOf(':', key));
    const qsizetype close = open < 0 ? -1 : text.indexOf('"', open + 1);
    if (close > open)
        text.remove(open + 1, close - open - 1);
    return text;
}

// Resident memory through a run (kB, sampled every 10 ms): at its start, the most while the
// records were read, when the reading ended (the save of data.json starting), the most during
// the save, and at its end.
struct Memory {
    long start = 0, readPeak = 0, readEnd = 0, savePeak = 0, end = 0;
    double saveStartMs = -1;   // when the save was first seen asked for (ms since the start)
};

struct Run {
    double ms = 0;
    std::size_t requests = 0;
    double stallMs = 0;
    double runCpuMs = 0;   // the UI thread's longest run of its own between two timer ticks
    QByteArray saved;
    QString error;
    Memory memory;
};

long residentNowKb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().split(' ').value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident memory of this process now and at its peak (kB), from /proc.
std::pair<long, long> residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    long now = 0, peak = 0;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                now = line.mid(6).trimmed().split(' ').value(0).toLong();
            else if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    return {now, peak};
}

Run synchronise(DemoServer &server, int lanes, StallMeter &meter, int pageSize = CacheService::kDefaultSyncPageSize)
{
    TestProfile p({server.port()});
    p.configure(server.baseUrl());
    runTask(p.cache().loadCache());
    p.cache().setSyncLanes(lanes);
    p.cache().setSyncPageSize(pageSize);
    server.clearLog();
    Run r;
    QElapsedTimer t;
    // With TALLIVO_BENCH_STEPS set, each step's start (the progress text up to its first digit).
    QString lastStep;
    QMetaObject::Connection steps;
    if (qEnvironmentVariableIsSet("TALLIVO_BENCH_STEPS"))
        steps = QObject::connect(&p.cache().state(), &SyncState::changed, [&] {
            QString step = p.cache().state().progress();
            if (!qEnvironmentVariableIsSet("TALLIVO_BENCH_ALLSTEPS"))
                step = step.left(step.indexOf(QRegularExpression(QStringLiteral("\\d"))));
            if (step != lastStep)
                std::fprintf(stderr, "%8.0f ms  %s\n", double(t.nsecsElapsed()) / 1e6, qPrintable(step));
            lastStep = step;
        });
    const quint64 savesBefore = p.cache().saveRequests();
    r.memory.start = residentNowKb();
    QTimer sampler;
    sampler.setInterval(10);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const long kb = residentNowKb();
        if (p.cache().saveRequests() == savesBefore) {
            r.memory.readPeak = std::max(r.memory.readPeak, kb);
            r.memory.readEnd = kb;
        } else {
            r.memory.savePeak = std::max(r.memory.savePeak, kb);
            if (r.memory.saveStartMs < 0)
                r.memory.saveStartMs = double(t.nsecsElapsed()) / 1e6;
        }
    });
    sampler.start();
    meter.start();
    t.start();
    runTask(p.cache().synchronize(), 30 * 60 * 1000);
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.stallMs = meter.stopMs();
    r.runCpuMs = meter.worstCpuMs();
    sampler.stop();
    r.memory.end = residentNowKb();
    QObject::disconnect(steps);
    r.requests = server.requestLog().size();
    r.error = p.cache().state().error();
    r.saved = savedWithoutTime(p.dataFile());
    return r;
}

// CPU time (ms) of the real server's PHP process given by TALLIVO_CA_SERVER_PID and of its
// workers (its children), from /proc/<pid>/stat.
double serverCpuMs(long pid)
{
    double ticks = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &e : entries) {
        bool number = false;
        e.toLong(&number);
        if (!number)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(e));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // Fields after the name: state ppid … utime (12th) stime (13th) cutime cstime: the
        // server's own time and that of the workers it has reaped, then each live worker's.
        if (fields.size() > 14 && e.toLong() == pid)
            ticks += fields[11].toDouble() + fields[12].toDouble() + fields[13].toDouble() + fields[14].toDouble();
        else if (fields.size() > 13 && fields[1].toLong() == pid)
            ticks += fields[11].toDouble() + fields[12].toDouble();
    }
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double cpuMs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Requests the server accepted: lines of its log (PHP's server takes one request per connection).
long acceptedRequests(const QString &log)
{
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? long(f.readAll().count(" Accepted")) : -1;
}

// A full synchronisation against a real server (TALLIVO_CA_URL, _USER, _PASSWORD), in pages then
// item by item, side by side.
int realServer()
{
    const QString url = qEnvironmentVariable("TALLIVO_CA_URL");
    const long pid = qEnvironmentVariable("TALLIVO_CA_SERVER_PID").toLong();
    const QString log = qEnvironmentVariable("TALLIVO_CA_SERVER_LOG");
    if (url.isEmpty()) {
        std::fprintf(stderr, "real: set TALLIVO_CA_URL, TALLIVO_CA_USER, TALLIVO_CA_PASSWORD, TALLIVO_CA_SERVER_PID, "
                             "TALLIVO_CA_SERVER_LOG\n");
        return 2;
    }
    QByteArray saved[2];
    struct Figures {
        long requests = 0;
        double ms = 0, cpuMs = 0;
    } figures[2];
    for (int pageSize : {CacheService::kDefaultSyncPageSize, 0}) {
        TestProfile p;
        p.configure(url, qEnvironmentVariable("TALLIVO_CA_USER"), qEnvironmentVariable("TALLIVO_CA_PASSWORD"));
        runTask(p.cache().loadCache());
        p.cache().setSyncPageSize(pageSize);
        const double cpu0 = serverCpuMs(pid);
        const long req0 = acceptedRequests(log);
        QElapsedTimer t;
        t.start();
        runTask(p.cache().synchronize(), 60 * 60 * 1000);
        Figures &f = figures[pageSize == 0];
        f.ms = double(t.nsecsElapsed()) / 1e6;
        f.cpuMs = serverCpuMs(pid) - cpu0;
        f.requests = acceptedRequests(log) - req0;
        std::size_t fiches = 0;
        for (const auto &c : p.cache().state().campaigns())
            fiches += c->fiches.size();
        std::printf("real %s: %zu fiches, %ld requests, %.0f ms, server CPU %.0f ms, error \"%s\"\n",
                    pageSize ? "pages" : "item reads", fiches, f.requests, f.ms, f.cpuMs,
                    qPrintable(p.cache().state().error()));
        saved[pageSize == 0] = savedWithoutTime(p.dataFile());
    }
    std::printf("real: item reads / pages: %.1f × the requests, %.1f × the wall time, %.1f × the server's CPU time\n",
                double(figures[1].requests) / double(std::max(figures[0].requests, 1L)),
                figures[1].ms / std::max(figures[0].ms, 1.0), figures[1].cpuMs / std::max(figures[0].cpuMs, 1.0));
    std::printf("real: same data.json byte for byte (but the time of the run): %s (%lld bytes)\n",
                saved[0] == saved[1] && !saved[0].isEmpty() ? "yes" : "NO", qint64(saved[0].size()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    tuneHeapForUiThread();   // as the application does
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc > 1 && QByteArray(argv[1]) == "real")
        return realServer();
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
    // "refresh" alone runs only the refresh, for profiling; "pages" only the pages against item
    // reads; "paged" only the run in pages, "items" only the item reads (each in a process of its
    // own, for their memory).
    const bool refreshOnly = argc > 1 && QByteArray(argv[1]) == "refresh";
    const bool pagedOnly = argc > 1 && QByteArray(argv[1]) == "paged";
    const bool itemsOnly = argc > 1 && QByteArray(argv[1]) == "items";
    const bool pagesOnly = pagedOnly || itemsOnly || (argc > 1 && QByteArray(argv[1]) == "pages");
    // "paged", "items" and "refresh" take the collection's size: campaigns, fiches per campaign.
    const int campaigns = argc > 3 ? std::max(1, QByteArray(argv[2]).toInt()) : 20;
    const int fichesPerCampaign = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 1000;

    // ---- 20 × 1,000 fiches: pages of fiches against one item read per fiche ----
    if (!refreshOnly) {
        DemoServer::Options big;
        big.campaigns = campaigns;
        big.fichesPerCampaign = fichesPerCampaign;
        big.latencyMs = kLatencyMs;
        big.recordCostMs = 2;
        big.strictTokens = true;
        DemoServer bigServer(big);
        if (!bigServer.isRunning()) {
            std::fprintf(stderr, "demo server: %s\n", qPrintable(bigServer.errorString()));
            return 1;
        }
        if (itemsOnly) {
            const Run items = synchronise(bigServer, ca::kDefaultLanes, meter, 0);
            const Memory &m = items.memory;
            std::printf("items: %zu requests, %.0f ms, longest UI-thread stall %.1f ms (ended at %.0f ms), longest "
                        "UI-thread run %.1f ms of CPU, error \"%s\"\n",
                        items.requests, items.ms, items.stallMs, meter.worstAtMs(), meter.worstCpuMs(),
                        qPrintable(items.error));
            std::printf("items: resident memory %ld kB at the start; reading: at most %ld kB, %ld kB at its end; "
                        "saving: at most %ld kB; %ld kB at the end\n",
                        m.start, m.readPeak, m.readEnd, m.savePeak, m.end);
            return 0;
        }
        const auto before = residentKb();
        const Run paged = synchronise(bigServer, ca::kDefaultLanes, meter);
        const auto afterPaged = residentKb();
        if (pagedOnly) {
            std::printf("paged (%d × %d fiches): %zu requests, %.0f ms, longest UI-thread stall %.1f ms (ended at %.0f ms, "
                        "%.1f ms of it waiting for a core), longest UI-thread run %.1f ms of CPU, error \"%s\"\n",
                        campaigns, fichesPerCampaign, paged.requests, paged.ms, paged.stallMs, meter.worstAtMs(),
                        meter.worstWaitMs(), meter.worstCpuMs(), qPrintable(paged.error));
            const Memory &m = paged.memory;
            std::printf("paged: resident memory %ld kB at the start; reading: at most %ld kB, %ld kB at its end; "
                        "saving: at most %ld kB; %ld kB at the end; data.json %lld bytes, saved in the last %.0f ms\n",
                        m.start, m.readPeak, m.readEnd, m.savePeak, m.end, qint64(paged.saved.size()),
                        m.saveStartMs < 0 ? 0.0 : paged.ms - m.saveStartMs);
            return 0;
        }
        const Run items = synchronise(bigServer, ca::kDefaultLanes, meter, 0);
        for (const Run *r : {&paged, &items})
            if (!r->error.isEmpty())
                std::printf("pages: failed: %s\n", qPrintable(r->error));
        std::printf("pages (20 × 1,000 fiches, %d ms per answer, 2 ms per record, %d lanes, %d fiches per page): "
                    "%zu requests, %.0f ms; item reads: %zu requests, %.0f ms; ratio %.3f (requests), %.3f (wall time)\n",
                    kLatencyMs, ca::kDefaultLanes, CacheService::kDefaultSyncPageSize, paged.requests, paged.ms,
                    items.requests, items.ms, double(paged.requests) / double(items.requests), paged.ms / items.ms);
        std::printf("pages: same data.json as item reads: %s (%lld bytes); longest UI-thread stall %.1f ms (pages), "
                    "%.1f ms (item reads); longest UI-thread run of its own (CPU) %.1f ms (pages), %.1f ms (item reads)\n",
                    paged.saved == items.saved && !paged.saved.isEmpty() ? "yes" : "NO", qint64(paged.saved.size()),
                    paged.stallMs, items.stallMs, paged.runCpuMs, items.runCpuMs);
        std::printf("pages: resident memory before %ld kB, after the paged run %ld kB, peak during it %ld kB "
                    "(records and data.json of 20,000 fiches included)\n",
                    before.first, afterPaged.first, afterPaged.second);
        for (const auto &[name, run] : {std::pair{"pages", &paged}, std::pair{"item reads", &items}}) {
            const Memory &m = run->memory;
            std::printf("memory (%s): %ld kB at the start; reading: at most %ld kB, %ld kB at its end (the records "
                        "of 20,000 fiches), so %ld kB above the records at most; saving data.json: at most %ld kB; "
                        "%ld kB at the end\n",
                        name, m.start, m.readPeak, m.readEnd, m.readPeak - m.readEnd, m.savePeak, m.end);
        }
    }
    if (pagesOnly)
        return 0;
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
        dir, {QStringLiteral("--campaigns"), QString::number(campaigns), QStringLiteral("--fiches-per-campaign"),
              QString::number(fichesPerCampaign)},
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
    QElapsedTimer t;
    QObject::connect(&p.cache().state(), &SyncState::changed, [&] {
        const QString now = p.cache().state().progress();
        if (qEnvironmentVariableIsSet("TALLIVO_BENCH_STEPS") && now != step)
            std::fprintf(stderr, "%8.0f ms  %s\n", double(t.nsecsElapsed()) / 1e6, qPrintable(now));
        step = now;
    });
    probe.start();
    const double serverCpu0 = serverCpuMs(slow.processId());
    const double cpu0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID), uiCpu0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    meter.start();
    t.start();
    runTask(p.cache().synchronize(CacheService::SyncMode::Changes), 30 * 60 * 1000);
    const double cpu = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0, uiCpu = cpuMs(CLOCK_THREAD_CPUTIME_ID) - uiCpu0;
    const double refreshMs = double(t.nsecsElapsed()) / 1e6;
    const double refreshStall = meter.stopMs();
    // CPU time, which a loaded machine disturbs less than the wall time.
    std::printf("refresh: CPU time %.0f ms (UI thread %.0f ms), the server's %.0f ms\n", cpu, uiCpu,
                serverCpuMs(slow.processId()) - serverCpu0);
    probe.stop();
    std::printf("refresh: longest stall ended during \"%s\" at %.0f ms; the UI thread's longest run of its own "
                "(CPU) %.1f ms\n",
                qPrintable(worstStep.left(60)), meter.worstAtMs(), meter.worstCpuMs());
    int ficheReads = 0, pageReads = 0;
    for (const Json &r : slow.requestLog()) {
        const std::string target = r.value("target", std::string());
        ficheReads += target.find("item/ca_occurrences/id/") != std::string::npos ? 1 : 0;
        pageReads += target.find("limit=") != std::string::npos ? 1 : 0;
    }
    std::printf("refresh (%d ms per answer, %zu fiches, 10 changed): %.0f ms, %zu requests (%d item reads, %d of them "
                "campaigns; %d pages of fiches), read changes only: %s, error: \"%s\"; longest UI-thread stall %.1f ms\n",
                kLatencyMs, ids.size(), refreshMs, slow.requestLog().size(), ficheReads, campaigns, pageReads,
                p.cache().lastSyncMode() == CacheService::SyncMode::Changes ? "yes" : "NO",
                qPrintable(p.cache().state().error()), refreshStall);
    // What a whole save of that cache alone costs the UI thread, to tell it apart from the
    // refresh's own.
    p.cache().state().markAllChanged();
    meter.start();
    t.restart();
    runTask(p.cache().saveCache(), 30 * 60 * 1000);
    std::printf("refresh: a save of that cache alone: %.0f ms, longest UI-thread stall %.1f ms\n",
                double(t.nsecsElapsed()) / 1e6, meter.stopMs());
    return 0;
}
