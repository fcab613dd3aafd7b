#pragma once
// The final procès-verbal of a campaign, recorded on the campaign itself (one text element of
// the installation profile): when it was made and the checksum printed at its foot, so a fiche
// changed later can be told from what the signed version covers.
#include "cache/finalbaseline.h"
#include "cache/records.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

class CacheService;

inline constexpr const char *kFinalReportElement = "campagne_pv_definitif";

struct FinalReportRecord {
    QDateTime madeAt;    // to the second, with its offset from UTC
    QString checksum;    // SHA-256, hexadecimal
    bool operator==(const FinalReportRecord &) const = default;
};

// "2026-05-04T10:23:00+02:00 SHA-256 <hex>": readable on the server's own screens too.
QString finalRecordText(const FinalReportRecord &record);
std::optional<FinalReportRecord> parseFinalRecord(const QString &text);
// The record the cached campaign holds, if any.
std::optional<FinalReportRecord> finalRecordOf(const Campaign &campaign);

// Writes the record on the campaign, reads it back and checks it; the cached campaign then
// holds it, and the cache remembers the fingerprints of the fiches it covered (when given), so
// that a fiche changed later can be told. Raises, in French, when the server did not keep it.
QCoro::Task<void> recordFinalReport(CacheService &cache, qint64 campaignId, FinalReportRecord record,
                                    std::shared_ptr<const FicheFingerprints> fiches = nullptr);
