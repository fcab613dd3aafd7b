/*
 * Works out the mosaic's tile repetition, the brightness around its highlight and the local form
 * of a time, in free functions that keep no state.
 */
#include "ui/dashboardmodel.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <algorithm>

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
    // Distance round a ring: with count 90, highlight 0 and k 89, d is 89, above 45, so it becomes
    // -1 and gives 1.32.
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
