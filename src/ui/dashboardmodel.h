#pragma once
// What the dashboard shows, computed from the cache state without widgets.
#include "cache/records.h"
#include "cache/stats.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <vector>

struct DashboardSection {
    QString key;   // the campaigns' decennal, or "Sans décennie"
    CampaignList campaigns;
    std::vector<CampaignStats> campaignStats;   // one per campaign, same order
    CampaignStats stats;                        // the section's sums
};

// What the dashboard keeps from one refresh to the next to count faster; never a figure.
struct DashboardMemo {
    std::map<QString, SharedFichesMemo> shared;   // per section key
};

// Sections by key, in descending locale-aware order (letters before digits, so "Sans
// décennie" comes before 2026-2035, which comes before 2016-2025).
std::vector<DashboardSection> dashboardSections(const CampaignList &campaigns, DashboardMemo *memo = nullptr);

constexpr int kMosaicTileCount = 90;
// Index into the thumbnails of each of the 90 tiles; empty when there are none.
std::vector<int> mosaicTileSources(int thumbnailCount);
// Brightness of tile k of count tiles with the highlight at h: 1.6, 1.32, 1.12 or 1.
double tileBrightness(int k, int count, int highlight);

// "14/12/2025 18:36:02" in local time; a text that is no date and time is returned as is.
QString formatSyncedAt(const QString &syncedAt);
