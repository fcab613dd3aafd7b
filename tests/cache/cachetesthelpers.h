#pragma once
// Shared by the cache tests that run against the demo server.
#include "support/demoserver.h"
#include "support/profile.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace cachetest {

inline Json readJsonFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return Json();
    return Json::parse(f.readAll().toStdString());
}

// Requests of the log whose target contains the fragment.
inline int countRequests(const DemoServer &server, const QString &fragment)
{
    int n = 0;
    for (const auto &line : server.requestLog())
        if (QString::fromStdString(line.value("target", std::string())).contains(fragment))
            ++n;
    return n;
}

// A generated dataset, changed by the caller, written to dir/name.json.
template<typename Edit>
QString editedDataset(const QTemporaryDir &dir, int campaigns, int fichesPerCampaign, Edit edit)
{
    return DemoServer::editedDataset(dir, {QStringLiteral("--campaigns"), QString::number(campaigns),
                                           QStringLiteral("--fiches-per-campaign"), QString::number(fichesPerCampaign)},
                                     edit);
}

inline DemoServer::Options options(int campaigns, int fiches)
{
    DemoServer::Options o;
    o.campaigns = campaigns;
    o.fichesPerCampaign = fiches;
    return o;
}

} // namespace cachetest
