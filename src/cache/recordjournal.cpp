/*
 * Writes a changed fiche or campaign as a small JSON object and replays such objects over the
 * loaded records. Each change carries both the position of its record and its id: the position
 * makes the lookup quick, the id decides. Replay follows the order given, so a later change of the
 * same record wins.
 */
#include "cache/recordjournal.h"

namespace recordjournal {

namespace {

std::optional<std::size_t> indexOf(const Json &change, const char *name)
{
    const auto it = change.find(name);
    // A negative index is refused before the cast, which would turn it into a huge position;
    // without an index, find searches by id.
    if (it == change.end() || !it->is_number_integer() || it->get<qint64>() < 0)
        return std::nullopt;
    return std::size_t(it->get<qint64>());
}

std::optional<qint64> idOf(const Json &change, const char *name)
{
    const auto it = change.find(name);
    if (it == change.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

// Returns the slot, not the record, so that apply can put another record in it. A position is
// trusted only if the id there agrees: a record written at 4 and now at 2 is found by the scan.
template<typename Record>
std::shared_ptr<Record> *find(std::vector<std::shared_ptr<Record>> &records, std::optional<std::size_t> at, qint64 id)
{
    if (at && *at < records.size() && records[*at] && records[*at]->id == id)
        return &records[*at];
    for (auto &r : records)
        if (r && r->id == id)
            return &r;
    return nullptr;
}

} // namespace

Json ficheChange(std::size_t campaignIndex, const Campaign &campaign, std::size_t ficheIndex, const Fiche &fiche,
                 cachejson::ImageSink *images)
{
    Json j = Json::object();
    j["campaign"] = std::uint64_t(campaignIndex);
    j["campaignId"] = campaign.id;
    j["index"] = std::uint64_t(ficheIndex);
    j["fiche"] = cachejson::toJson(fiche, images);
    return j;
}

Json campaignChange(std::size_t campaignIndex, const Campaign &campaign)
{
    Json j = Json::object();
    j["campaign"] = std::uint64_t(campaignIndex);
    j["campaignId"] = campaign.id;
    j["fields"] = cachejson::toJson(campaign, false);
    return j;
}

void apply(CampaignList &campaigns, const std::vector<std::shared_ptr<const Json>> &changes, const ImageFiles *images)
{
    for (const auto &change : changes) {
        if (!change || !change->is_object())
            continue;
        const auto campaignId = idOf(*change, "campaignId");
        if (!campaignId)
            continue;
        std::shared_ptr<Campaign> *campaign = find(campaigns, indexOf(*change, "campaign"), *campaignId);
        if (!campaign)
            continue;
        if (const auto fiche = change->find("fiche"); fiche != change->end() && fiche->is_object()) {
            // A change holds either a fiche or campaign fields, told apart by its key. The fiche
            // replaces the pointer in the slot, so whoever holds the old record keeps it
            // unchanged.
            std::shared_ptr<Fiche> record = cachejson::ficheFromJson(*fiche, images);
            if (std::shared_ptr<Fiche> *slot = find((*campaign)->fiches, indexOf(*change, "index"), record->id))
                *slot = std::move(record);
        } else if (const auto fields = change->find("fields"); fields != change->end() && fields->is_object()) {
            std::shared_ptr<Campaign> record = cachejson::campaignFromJson(*fields, images);
            // Fields naming another id would put a second identity in this campaign's slot.
            if (record->id != *campaignId)
                continue;
            // The fiches move over before the old campaign is released, or they would be lost with
            // it.
            record->fiches = std::move((*campaign)->fiches);
            *campaign = std::move(record);
        }
    }
}

} // namespace recordjournal
