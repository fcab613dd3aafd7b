#pragma once
// Shared by the benchmarks that measure how long the UI thread goes without running its timers.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

// The longest gap between two ticks of a 1 ms timer on the UI thread. Beside it, the longest
// stretch the UI thread itself ran between two ticks (its CPU time): on a loaded machine a gap
// can also be time the thread waited for a core, which no change of ours removes; where the
// system tells it (Linux), how long it so waited within the longest gap.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_worst = m_worstCpu = m_worstAt = m_worstWait = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuNs();
        m_lastWait = threadWaitNs();
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        tick();
        return double(m_worst) / 1e6;
    }
    // After stopMs: the longest CPU stretch, and when the longest gap ended (since start).
    double worstCpuMs() const { return double(m_worstCpu) / 1e6; }
    double worstAtMs() const { return double(m_worstAt) / 1e6; }
    // After stopMs: in the longest gap, the time the thread was ready to run but had no core.
    double worstWaitMs() const { return double(m_worstWait) / 1e6; }

private:
    static qint64 threadCpuNs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    // Time spent runnable on a run queue (0 where the system does not say).
    static qint64 threadWaitNs()
    {
        long long run = 0, wait = 0;
        if (FILE *f = std::fopen("/proc/thread-self/schedstat", "r")) {
            if (std::fscanf(f, "%lld %lld", &run, &wait) != 2)
                wait = 0;
            std::fclose(f);
        }
        return qint64(wait);
    }
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        const qint64 wait = threadWaitNs();
        if (now - m_last > m_worst) {
            m_worst = now - m_last;
            m_worstAt = now;
            m_worstWait = wait - m_lastWait;
        }
        m_worstCpu = std::max(m_worstCpu, cpu - m_lastCpu);
        m_last = now;
        m_lastCpu = cpu;
        m_lastWait = wait;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_worst = 0;
    qint64 m_worstCpu = 0;
    qint64 m_worstAt = 0;
    qint64 m_lastWait = 0;
    qint64 m_worstWait = 0;
};
