#pragma once
// A profile synchronised from a small generated collection of the demo server, for tests that
// save fiches through the form's functions.
#include "support/demoserver.h"
#include "support/profile.h"
#include "support/waitfailure.h"

#include "ca/client.h"
#include "cache/cache.h"
#include "settings/settings.h"

#include <memory>

struct Setup {
    std::unique_ptr<DemoServer> demo;
    std::unique_ptr<TestProfile> profile;
    CacheService &cache() { return profile->cache(); }
    // The first campaign's fiches.
    std::vector<qint64> ficheIds()
    {
        std::vector<qint64> ids;
        for (const auto &f : cache().state().campaigns().front()->fiches)
            ids.push_back(f->id);
        return ids;
    }
};

// One campaign of `fiches` fiches, synchronised; false (with a warning) when that failed.
inline bool start(Setup &s, DemoServer::Options o, int fiches = 10)
{
    o.campaigns = 1;
    o.fichesPerCampaign = fiches;
    s.demo = std::make_unique<DemoServer>(o);
    if (!s.demo->isRunning()) {
        qWarning("%s", qPrintable(s.demo->errorString()));
        return false;
    }
    s.profile = std::make_unique<TestProfile>(QList<int>{s.demo->port()});
    const QString configured = waitFailure(s.profile->settings().saveSettings(
        {s.demo->baseUrl(), QStringLiteral("demo"), QStringLiteral("demo")}));
    const QString synced = waitFailure(s.profile->cache().synchronize());
    if (!configured.isEmpty() || !synced.isEmpty()) {
        qWarning("set-up failed: %s %s", qPrintable(configured), qPrintable(synced));
        return false;
    }
    return !s.profile->cache().state().campaigns().empty()
        && !s.profile->cache().state().campaigns().front()->fiches.empty();
}

// The edit-format attributes the server holds now, read on a login of our own.
inline EditAttributes serverEdit(TestProfile &p, qint64 id)
{
    EditAttributes result;
    auto read = [&]() -> QCoro::Task<void> {
        const CaSession session = co_await ca::login(p.transport(), p.settings().current());
        result = co_await ca::getOccurrenceForEdit(p.transport(), session, id);
    };
    const QString failure = waitFailure(read());
    if (!failure.isEmpty())
        qWarning("edit read failed: %s", qPrintable(failure));
    return result;
}
