#pragma once
// The dashboard's sections and their figures, counted from the records, and the small file that
// keeps them beside data.json so the next start-up can show them before the records are built.
#include "cache/records.h"
#include "cache/stats.h"
#include "platform/json.h"
#include "platform/store.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <vector>

// Tiles of the dashboard's mosaic: its first thumbnails in cache order.
constexpr int kMosaicTileCount = 90;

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

// What the dashboard showed for the records of data.json as one save left it on disk.
// Its sections' campaigns are bare records: their own fields, no fiches; only the figures the
// dashboard shows are kept (totals, recoles, pct), the rest of the statistics are zero.
struct DashboardSummary {
    StoreDiskState disk;          // data.json and its journal holding those records
    QString syncedAt;
    std::vector<DashboardSection> sections;
    std::vector<QByteArray> mosaic;   // names of the first thumbnails' files, in cache order
};

namespace dashboardsummary {
// Beside the store's file.
QString pathFor(const QString &storePath);
Json toJson(const DashboardSummary &summary);
// nullopt for anything but a whole summary of this layout.
std::optional<DashboardSummary> fromJson(const Json &json);
// The summary at path when it describes the store file and journal on disk now (their metadata
// compared, nothing of data.json read); nullopt when missing, unreadable or stale.
std::optional<DashboardSummary> readCurrent(const QString &path, const QString &storePath);
// Worker: replaces the file atomically; false on failure (the summary is only a shortcut).
bool write(const QString &path, const QByteArray &bytes);
}
