// Synchronisation against a server that takes 20 ms per answer: reads four at a time (each lane
// with its own login) against one after the other, on the same 20 × 100 fiches, with tokens
// that the server ends when two requests share them. Prints the wall times, the ratio to
// requests × 20 ms, whether both runs saved the same data.json, and the longest UI-thread
// stall. Asserts nothing.
#include "support/demoserver.h"
#include "support/profile.h"

#include "cache/cache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int kLatencyMs = 20;

// The longest gap between two ticks of a 1 ms timer on the UI thread.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        m_worst = std::max(m_worst, m_clock.nsecsElapsed() - m_last);
        return double(m_worst) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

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
    return 0;
}
