/*
 * Turns baselines into a JSON array and back. Each baseline becomes an object with its campaign
 * id, its record text and a map of fiche ids to fingerprints; both ids and fingerprints in that
 * map are text, fingerprints as 16 hexadecimal digits. Reading checks the shape before it converts
 * anything, and builds a fresh shared map for each baseline it keeps.
 */
#include "cache/finalbaseline.h"

Json cachejson::baselinesToJson(const std::vector<FinalBaseline> &baselines)
{
    Json out = Json::array();
    for (const FinalBaseline &b : baselines) {
        Json fiches = Json::object();
        // A baseline without a map is written with an empty object, since the reader drops an
        // entry that has no "fiches" object.
        if (b.fiches)
            for (const auto &[id, print] : *b.fiches)
                fiches[std::to_string(id)] = QString::number(print, 16).rightJustified(16, QLatin1Char('0')).toStdString();
        out.push_back(Json{{"campaign", b.campaignId}, {"record", b.record.toStdString()}, {"fiches", std::move(fiches)}});
    }
    return out;
}

// What cannot be read is left out: a baseline lost means no marker, never a wrong one.
std::vector<FinalBaseline> cachejson::baselinesFromJson(const Json &value)
{
    std::vector<FinalBaseline> out;
    if (!value.is_array())
        return out;
    for (const Json &b : value) {
        if (!b.is_object())
            continue;
        const auto campaign = b.find("campaign");
        const auto record = b.find("record");
        const auto fiches = b.find("fiches");
        if (campaign == b.end() || !campaign->is_number_integer() || record == b.end() || !record->is_string()
            || fiches == b.end() || !fiches->is_object())
            continue;
        auto prints = std::make_shared<FicheFingerprints>();
        prints->reserve(fiches->size());
        for (const auto &[key, print] : fiches->items()) {
            bool idOk = false, printOk = false;
            const qint64 id = QString::fromStdString(key).toLongLong(&idOk);
            // A print that is not text leaves printOk false, so its 0 is not stored;
            // "0000000000000000" does parse and keeps its meaning of unknown values.
            const quint64 p = print.is_string() ? QString::fromStdString(print.get<std::string>()).toULongLong(&printOk, 16) : 0;
            if (idOk && printOk)
                prints->emplace(id, p);
        }
        out.push_back({campaign->get<qint64>(), QString::fromStdString(record->get<std::string>()), std::move(prints)});
    }
    return out;
}
