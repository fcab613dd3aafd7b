#include "ui/dashboardmodel.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <algorithm>

std::vector<DashboardSection> dashboardSections(const CampaignList &campaigns, DashboardMemo *memo)
{
    std::vector<DashboardSection> sections;
    for (const auto &c : campaigns) {
        const QString key = c->decennal.isEmpty() ? QStringLiteral("Sans décennie") : c->decennal;
        auto it = std::find_if(sections.begin(), sections.end(), [&](const DashboardSection &s) { return s.key == key; });
        if (it == sections.end()) {
            sections.push_back({key, {}, {}, {}});
            it = sections.end() - 1;
        }
        it->campaigns.push_back(c);
    }
    QCollator collator{QLocale(QLocale::French, QLocale::France)};
    collator.setNumericMode(false);
    std::stable_sort(sections.begin(), sections.end(), [&](const DashboardSection &a, const DashboardSection &b) {
        return collator.compare(a.key, b.key) > 0;
    });
    // The section counts each fiche once, even one that two of its campaigns check.
    for (auto &s : sections) {
        s.campaignStats.reserve(s.campaigns.size());
        for (const auto &c : s.campaigns)
            s.campaignStats.push_back(::campaignStats(*c));
        s.stats = groupStats(s.campaigns, s.campaignStats, memo ? &memo->shared[s.key] : nullptr);
    }
    if (memo)
        std::erase_if(memo->shared, [&](const auto &entry) {
            return std::none_of(sections.begin(), sections.end(), [&](const DashboardSection &s) { return s.key == entry.first; });
        });
    return sections;
}

std::vector<int> mosaicTileSources(int thumbnailCount)
{
    std::vector<int> tiles;
    if (thumbnailCount <= 0)
        return tiles;
    tiles.reserve(kMosaicTileCount);
    for (int k = 0; k < kMosaicTileCount; ++k)
        tiles.push_back(k % thumbnailCount);
    return tiles;
}

double tileBrightness(int k, int count, int highlight)
{
    if (count <= 0)
        return 1.0;
    int d = ((k - highlight) % count + count) % count;
    if (d > count / 2.0)
        d -= count;
    switch (std::abs(d)) {
    case 0: return 1.6;
    case 1: return 1.32;
    case 2: return 1.12;
    default: return 1.0;
    }
}

QString formatSyncedAt(const QString &syncedAt)
{
    QDateTime t = QDateTime::fromString(syncedAt, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(syncedAt, Qt::ISODate);
    if (!t.isValid())
        return syncedAt;
    return t.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}
