#pragma once
// What the dashboard shows, computed from the cache state without widgets.
#include "cache/dashboardsummary.h"

#include <QByteArray>
#include <QString>
#include <vector>

// Index into the thumbnails of each of the 90 tiles; empty when there are none.
std::vector<int> mosaicTileSources(int thumbnailCount);
// Brightness of tile k of count tiles with the highlight at h: 1.6, 1.32, 1.12 or 1.
double tileBrightness(int k, int count, int highlight);

// "14/12/2025 18:36:02" in local time; a text that is no date and time is returned as is.
QString formatSyncedAt(const QString &syncedAt);
