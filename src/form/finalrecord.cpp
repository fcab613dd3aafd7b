/*
 * Turns a final report's date and checksum into one line of text and back, and stores that line on
 * the campaign. recordFinalReport writes the text, reads it back and compares it exactly before
 * touching the cache, then hands the fiche fingerprints over under the same text. finalRecordOf
 * later parses the record from the cached campaign.
 */
#include "form/finalrecord.h"

#include "ca/client.h"
#include "ca/readers.h"
#include "cache/cache.h"
#include "settings/settings.h"

#include <QRegularExpression>

QString finalRecordText(const FinalReportRecord &record)
{
    // Converting to a fixed offset makes the ISO text carry it, as in "+02:00". A local time would
    // be printed bare and could be read elsewhere as another moment.
    return record.madeAt.toOffsetFromUtc(record.madeAt.offsetFromUtc()).toString(Qt::ISODate)
        + QStringLiteral(" SHA-256 ") + record.checksum;
}

std::optional<FinalReportRecord> parseFinalRecord(const QString &text)
{
    // Anchored at both ends: 63 hexadecimal digits or trailing words make the whole text
    // unreadable, while surrounding spaces are accepted.
    static const QRegularExpression form(QStringLiteral(R"(^\s*(\S+)\s+SHA-256\s+([0-9a-fA-F]{64})\s*$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern takes any run of non-blank characters as the date, so its validity is settled
    // here.
    const QDateTime at = QDateTime::fromString(m.captured(1), Qt::ISODate);
    if (!at.isValid())
        return std::nullopt;
    // Lowered so that the same checksum typed in capitals compares equal, provided the other side
    // is in lower case too.
    return FinalReportRecord{at, m.captured(2).toLower()};
}

std::optional<FinalReportRecord> finalRecordOf(const Campaign &campaign)
{
    if (!campaign.attributes.is_object())
        return std::nullopt;
    const auto it = campaign.attributes.find(kFinalReportElement);
    if (it == campaign.attributes.end())
        return std::nullopt;
    if (!it->is_array())
        return std::nullopt;
    return parseFinalRecord(ca::firstTextOfValues(std::vector<Json>(it->begin(), it->end()), kFinalReportElement));
}

namespace {

// Every text the edit answer holds for the element, whatever the row's layout.
QStringList editTexts(const Json &edit)
{
    QStringList out;
    if (!edit.is_object())
        return out;
    const auto it = edit.find(kFinalReportElement);
    if (it == edit.end() || !it->is_array())
        return out;
    // A row is either the bare text or an object holding it under the element's code; rows of
    // another kind are skipped.
    for (const Json &row : *it) {
        if (row.is_string())
            out << QString::fromStdString(row.get<std::string>());
        else if (row.is_object())
            if (const auto v = row.find(kFinalReportElement); v != row.end() && v->is_string())
                out << QString::fromStdString(v->get<std::string>());
    }
    return out;
}

} // namespace

QCoro::Task<void> recordFinalReport(CacheService &cache, qint64 campaignId, FinalReportRecord record,
                                    std::shared_ptr<const FicheFingerprints> fiches)
{
    const QString text = finalRecordText(record);
    const CaSession session = co_await ca::login(cache.transport(), cache.settings().current());
    Json values = Json::object();
    values[kFinalReportElement] = Json::array({Json{{"locale", "fr_FR"}, {kFinalReportElement, text.toStdString()}}});
    co_await ca::putOccurrenceAttributes(cache.transport(), session, campaignId, values);
    const EditAttributes readBack = co_await ca::getOccurrenceForEdit(cache.transport(), session, campaignId);
    co_await ca::logout(cache.transport(), session);
    // Any row may match, but the text must be identical to the one sent. Throwing here leaves the
    // cached campaign and the baseline as they were.
    if (!editTexts(readBack).contains(text))
        throw CaError(QStringLiteral("Le serveur n’a pas gardé la date et l’empreinte du procès-verbal définitif sur la "
                                     "campagne : l’élément « %1 » manque sans doute à son profil d’installation.")
                          .arg(QString::fromLatin1(kFinalReportElement)));
    // Looked up after the network calls, so the record changed is the one the state holds now. If
    // the campaign has gone, this step is skipped and the fingerprints are still kept.
    if (const auto campaign = cache.state().campaignById(campaignId)) {
        cache.state().modify(*campaign, [&] {
            if (!campaign->attributes.is_object())
                campaign->attributes = Json::object();
            campaign->attributes[kFinalReportElement] = Json::array({Json{{kFinalReportElement, text.toStdString()}}});
        });
        co_await cache.saveCache();
    }
    if (fiches) {
        // Named: g++ 12 mishandles a temporary argument inside co_await.
        FinalBaseline baseline{campaignId, text, std::move(fiches)};
        QCoro::Task<void> keeping = cache.keepFinalBaseline(std::move(baseline));
        co_await std::move(keeping);
    }
}
