#pragma once
// The one place where cached records and the layout of data.json meet. Every record is a JSON
// object with its field names as member names; an absent optional field is left out (never
// written as null) and a null member reads as missing. Ids that the client holds as doubles are
// written as JSON integers whenever they are integral.
#include "cache/listoptions.h"
#include "cache/records.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cachejson {

using ListPairs = std::vector<std::pair<qint64, std::vector<ListOption>>>;

// A number as JSON: an integer when integral (and exactly representable), null when not finite.
Json numberJson(double value);
// A double read back: NaN for null or a non-number.
double numberOf(const Json &value);
// A record id as an integer: 0 for anything that is not a finite number.
qint64 idOf(double value);

// Where the thumbnails go when data.json is written: each is named by the file that keeps it
// ("thumbFile") instead of its text ("thumbDataUrl"), and those still held in memory are listed
// for the save to write and then drop. Without one, thumbnails are written as their text.
struct ImageSink {
    const ImageFiles *files = nullptr;
    std::vector<ImageFiles::Write> writes;
    std::vector<std::pair<DataUrl, QByteArray>> kept;   // holder, its file's name
    std::set<QByteArray> used;                          // digests of every file named
};

Json toJson(const MediaItem &item, ImageSink *images = nullptr);
Json toJson(const ObjectSummary &object, ImageSink *images = nullptr);
Json toJson(const RelatedRecord &record);
Json toJson(const RelatedSet &set);
Json toJson(const Fiche &fiche, ImageSink *images = nullptr);
// The campaign without its "fiches" member when withFiches is false (the save builds that
// array itself, a slice at a time).
Json toJson(const Campaign &campaign, bool withFiches = true);

// The campaigns as data.json holds them (the value of its "campaigns" member), written a piece
// at a time: the same bytes the store writes for the array of toJson(campaign), its fiches'
// thumbnails going to images, without ever building that array. Throws nlohmann's type_error
// for text that is not UTF-8, as the store's writer does.
class CampaignsText {
public:
    explicit CampaignsText(ImageSink *images = nullptr) : m_images(images) {}
    void beginCampaign(const Campaign &campaign);
    void addFiche(const Fiche &fiche);
    void endCampaign();
    // Closes the array: the text is whole once what was taken and what is left are put together.
    void finish();
    std::size_t pendingBytes() const { return m_text.size(); }
    // What was written since the last take.
    std::string take() { return std::exchange(m_text, std::string()); }

private:
    ImageSink *m_images;
    std::string m_text;
    std::string m_campaignTail;   // the campaign's members after its fiches
    std::size_t m_campaigns = 0;
    std::size_t m_fiches = 0;     // of the open campaign
};

Json toJson(const ListOption &option);
Json listsToJson(const ListPairs &pairs);

// Readers are lenient: a member of another type than the one written counts as missing. A
// thumbnail named by its file is read from images when a screen shows it (none without images).
MediaItem mediaItemFromJson(const Json &value, const ImageFiles *images = nullptr);
ObjectSummary objectFromJson(const Json &value, const ImageFiles *images = nullptr);
RelatedRecord relatedRecordFromJson(const Json &value);
RelatedSet relatedSetFromJson(const Json &value);
std::shared_ptr<Fiche> ficheFromJson(const Json &value, const ImageFiles *images = nullptr);
std::shared_ptr<Campaign> campaignFromJson(const Json &value, const ImageFiles *images = nullptr);
CampaignList campaignsFromJson(const Json &value, const ImageFiles *images = nullptr);
// The same from the JSON text of the campaigns as data.json holds it (already checked), read
// one campaign at a time.
CampaignList campaignsFromText(std::string_view json, const ImageFiles *images = nullptr);
// Thumbnails held as text in these records that could be kept in files (a file of the earlier
// layout, or records not yet saved).
bool holdsImageText(const CampaignList &campaigns, const ImageFiles &images);
ListOption listOptionFromJson(const Json &value);
ListPairs listsFromJson(const Json &value);

// The changes not yet sent: data.json's "pendingChanges" (a key older files do not have).
Json toJson(const PendingChange &change);
Json pendingToJson(const std::vector<PendingChange> &changes);
std::vector<PendingChange> pendingFromJson(const Json &value);

} // namespace cachejson
