/*
 * Turns campaigns, fiches, objects, list options and changes not yet sent into JSON and builds
 * them back. The writers leave an absent optional out, and the readers take a missing, null or
 * wrongly typed member as absent or empty instead of failing, so one damaged value does not lose
 * the rest. Thumbnails go through an ImageSink into image files when one is given and are written
 * inline otherwise; reading accepts both forms. CampaignsText produces the campaigns' text piece
 * by piece, in the order beginCampaign, addFiche for its fiches, endCampaign, and finish after the
 * last campaign. campaignsFromText takes such an array apart again and parses its elements on up
 * to two threads.
 */
#include "cache/cachejson.h"
#include "cache/stats.h"
#include "platform/storejson.h"

#include <cmath>
#include <thread>

namespace cachejson {

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Takes the bytes as they are, with their explicit length, so a long image text is not converted
// to UTF-16 and back.
Json bytesJson(const QByteArray &bytes)
{
    return Json(std::string(bytes.constData(), size_t(bytes.size())));
}

// Gives nullptr for a value that is not an object, for a missing name and for an explicit null
// alike, so callers may pass any JSON without checking it first. The pointer leads into the object
// given and is valid as long as that object lives unchanged.
const Json *member(const Json &object, const char *name)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// An absent member and an empty text both come back as an empty string; where the difference
// matters, optionalText keeps it.
QString textOf(const Json &object, const char *name)
{
    const Json *v = member(object, name);
    if (!v || !v->is_string())
        return {};
    const auto &s = v->get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::optional<QString> optionalText(const Json &object, const char *name)
{
    const Json *v = member(object, name);
    if (!v || !v->is_string())
        return std::nullopt;
    const auto &s = v->get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::optional<QByteArray> optionalBytes(const Json &object, const char *name)
{
    const Json *v = member(object, name);
    if (!v || !v->is_string())
        return std::nullopt;
    const auto &s = v->get_ref<const std::string &>();
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::optional<double> optionalNumber(const Json &object, const char *name)
{
    const Json *v = member(object, name);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

// NaN stands for a missing or non-numeric member. As numberJson writes NaN as null, such an id
// survives a save and a reload as NaN.
double requiredNumber(const Json &object, const char *name)
{
    const Json *v = member(object, name);
    return v ? numberOf(*v) : std::nan("");
}

qint64 integerOf(const Json &object, const char *name)
{
    const Json *v = member(object, name);
    if (!v)
        return 0;
    // An integer is read directly: going through double would round ids above 2^53, for example
    // 9007199254740993 to 9007199254740992. A fractional number is cut by idOf, and a text gives
    // NaN and from there 0.
    if (v->is_number_integer())
        return v->get<qint64>();
    return idOf(numberOf(*v));
}

// True needs a literal true: the number 1 or the text "true" reads as false.
bool boolOf(const Json &object, const char *name)
{
    const Json *v = member(object, name);
    return v && v->is_boolean() && v->get<bool>();
}

// Attribute maps and edit attributes are kept as the server sent them; only an object counts.
std::optional<Json> optionalObject(const Json &object, const char *name)
{
    const Json *v = member(object, name);
    if (!v || !v->is_object())
        return std::nullopt;
    return *v;
}

} // namespace

// JSON has no NaN or infinity, so both become null, which reads back as NaN. A whole value is
// stored as an integer: 12.0 gives 12, while 12.5 stays a floating-point number.
Json numberJson(double value)
{
    if (!std::isfinite(value))
        return Json(nullptr);
    constexpr double limit = 9007199254740992.0; // 2^53: every integer below is exact
    if (std::floor(value) == value && std::fabs(value) <= limit)
        return Json(static_cast<qint64>(value));
    return Json(value);
}

double numberOf(const Json &value)
{
    if (!value.is_number())
        return std::nan("");
    return value.get<double>();
}

// Cuts towards zero, so 12.7 gives 12 and -12.7 gives -12. 0 is the answer for anything that has
// no usable integer, and pendingFromJson relies on it to recognise a missing fiche.
qint64 idOf(double value)
{
    // The limit lies just under 2^63 (about 9.223e18); converting a double outside the range of
    // qint64 is undefined behaviour, so it must be tested before the cast.
    if (!std::isfinite(value) || std::fabs(value) > 9.2e18)
        return 0;
    return static_cast<qint64>(value);
}

// ---- writing ----

namespace {

// Writes one of two members: thumbFile, the name under which the image files hold the picture, or
// thumbDataUrl, the text itself. The text is used when there is no sink, when the sink has no
// files, or when nameOf finds no name for this URL. Besides the JSON, the sink is filled: writes
// through nameOf, kept and used here.
void putThumbnail(Json &j, const std::optional<DataUrl> &url, ImageSink *images)
{
    if (!url)
        return;
    if (images && images->files) {
        if (auto name = images->files->nameOf(*url, &images->writes)) {
            // Pairs a URL whose text is still held in memory with the name it was given, so the
            // owner of the sink can find it again after the save.
            if (url->held())
                images->kept.emplace_back(*url, *name);
            // Records the part after the last semicolon: "a;b" gives "b". Without a semicolon
            // lastIndexOf returns -1, the start becomes 0 and the whole name is recorded.
            images->used.insert(name->mid(name->lastIndexOf(';') + 1));
            j["thumbFile"] = bytesJson(*name);
            return;
        }
    }
    j["thumbDataUrl"] = bytesJson(url->text());
}

std::optional<DataUrl> thumbnailOf(const Json &object, const ImageFiles *images)
{
    // The file reference wins when both members are present. The picture is not read here: the
    // DataUrl gets the directory and the name, with a null directory when no image files were
    // passed.
    if (const Json *v = member(object, "thumbFile"); v && v->is_string()) {
        const auto &s = v->get_ref<const std::string &>();
        return DataUrl::inFile(images ? images->dir() : nullptr, QByteArray(s.data(), qsizetype(s.size())));
    }
    if (auto text = optionalBytes(object, "thumbDataUrl"))
        return DataUrl(std::move(*text));
    return std::nullopt;
}

} // namespace

// Without a thumbUrl the member is left out rather than written empty, so reading can tell "none"
// from an empty text.
Json toJson(const MediaItem &item, ImageSink *images)
{
    Json j = Json::object();
    if (item.thumbUrl)
        j["thumbUrl"] = utf8(*item.thumbUrl);
    j["fullUrl"] = utf8(item.fullUrl);
    putThumbnail(j, item.thumbDataUrl, images);
    j["isPrimary"] = item.isPrimary;
    return j;
}

Json toJson(const ObjectSummary &object, ImageSink *images)
{
    Json j = Json::object();
    j["id"] = numberJson(object.id);
    if (object.idno)
        j["idno"] = utf8(*object.idno);
    j["label"] = utf8(object.label);
    // Attributes that are not an object are written as {}, matching what objectFromJson
    // substitutes when it reads them.
    j["attributes"] = object.attributes.is_object() ? object.attributes : Json::object();
    if (object.thumbUrl)
        j["thumbUrl"] = utf8(*object.thumbUrl);
    putThumbnail(j, object.thumbDataUrl, images);
    // Absent media and an empty list stay distinct: the first writes no member and reads back as
    // nullopt, the second writes [] and reads back as an empty vector.
    if (object.media) {
        Json media = Json::array();
        for (const auto &m : *object.media)
            media.push_back(toJson(m, images));
        j["media"] = std::move(media);
    }
    return j;
}

Json toJson(const RelatedRecord &record)
{
    Json j = Json::object();
    j["id"] = numberJson(record.id);
    j["label"] = utf8(record.label);
    if (record.idno)
        j["idno"] = utf8(*record.idno);
    // A type id that is NaN or infinite is left out instead of being written as null; both forms
    // would read back as absent.
    if (record.typeId && std::isfinite(*record.typeId))
        j["typeId"] = numberJson(*record.typeId);
    if (record.relationshipTypename)
        j["relationshipTypename"] = utf8(*record.relationshipTypename);
    if (record.relationshipTypeCode)
        j["relationshipTypeCode"] = utf8(*record.relationshipTypeCode);
    return j;
}

Json toJson(const RelatedSet &set)
{
    Json occurrences = Json::array();
    for (const auto &r : set.occurrences)
        occurrences.push_back(toJson(r));
    Json objects = Json::array();
    for (const auto &r : set.objects)
        objects.push_back(toJson(r));
    Json j = Json::object();
    j["occurrences"] = std::move(occurrences);
    j["objects"] = std::move(objects);
    return j;
}

// The optional parts are written when present, so a fiche whose detail was never loaded stays
// small. The sink is handed down to the object, whose own thumbnail and media thumbnails go
// through putThumbnail; it must outlive the call.
Json toJson(const Fiche &fiche, ImageSink *images)
{
    Json j = Json::object();
    j["id"] = fiche.id;
    j["idno"] = utf8(fiche.idno);
    j["label"] = utf8(fiche.label);
    j["detailLoaded"] = fiche.detailLoaded;
    if (fiche.objectId)
        j["objectId"] = *fiche.objectId;
    if (fiche.objectLabel)
        j["objectLabel"] = utf8(*fiche.objectLabel);
    if (fiche.attributes && !fiche.attributes->is_null())
        j["attributes"] = *fiche.attributes;
    if (fiche.related)
        j["related"] = toJson(*fiche.related);
    if (fiche.editAttributes && !fiche.editAttributes->is_null())
        j["editAttributes"] = *fiche.editAttributes;
    if (fiche.object)
        j["object"] = toJson(*fiche.object, images);
    return j;
}

// With withFiches false the "fiches" member is missing altogether, and beginCampaign adds its own
// empty one. With true the fiches are written without a sink, so their thumbnails follow the
// inline path. The fiche pointers must not be null.
Json toJson(const Campaign &campaign, bool withFiches)
{
    Json j = Json::object();
    j["id"] = campaign.id;
    j["idno"] = utf8(campaign.idno);
    j["label"] = utf8(campaign.label);
    j["decennal"] = utf8(campaign.decennal);
    j["datesPrevisionnelles"] = utf8(campaign.datesPrevisionnelles);
    j["datesEffectives"] = utf8(campaign.datesEffectives);
    j["datePv"] = utf8(campaign.datePv);
    j["caracteristiques"] = utf8(campaign.caracteristiques);
    j["moyens"] = utf8(campaign.moyens);
    j["champsCouverts"] = utf8(campaign.champsCouverts);
    j["attributes"] = campaign.attributes.is_object() ? campaign.attributes : Json::object();
    if (withFiches) {
        Json fiches = Json::array();
        for (const auto &f : campaign.fiches)
            fiches.push_back(toJson(*f));
        j["fiches"] = std::move(fiches);
    }
    return j;
}

namespace {

// Indentation of the lines as the store writes its members: a member's value starts on a line
// indented by 2; the campaigns are the elements of that array, their fiches of their own.
constexpr unsigned kCampaignsIndent = 2;
// The steps add up to 4 spaces for a campaign, 6 for its members and 8 for a fiche. They must
// follow the store's own layout, since beginCampaign searches for a member by its exact
// indentation.
constexpr unsigned kCampaignIndent = kCampaignsIndent + 2;
constexpr unsigned kCampaignMemberIndent = kCampaignIndent + 2;
constexpr unsigned kFicheIndent = kCampaignMemberIndent + 2;

void appendSorted(std::string &out, const Json &value, unsigned indent)
{
    storejson::writeSorted(value, nlohmann::detail::output_adapter<char, std::string>(out), indent);
}

void appendLineStart(std::string &out, const char *separator, unsigned indent)
{
    out += separator;
    out.append(indent, ' ');
}

} // namespace

// Splits the campaign's text at its empty fiches array: what precedes it goes to m_text now, what
// follows waits in m_campaignTail. With members sorted by name, id, idno, label and moyens come
// after fiches and so are part of that tail. Each campaign must be closed by endCampaign before
// the next one begins, or its tail is overwritten.
void CampaignsText::beginCampaign(const Campaign &campaign)
{
    // The campaign's own members written around an empty "fiches", which the fiches then fill.
    Json c = toJson(campaign, false);
    c["fiches"] = Json::array();
    std::string whole;
    appendSorted(whole, c, kCampaignIndent);
    // A member's name starts its line (a line break within a text is written escaped), at the
    // indentation of the campaign's members only.
    std::string marker = "\n";
    marker.append(kCampaignMemberIndent, ' ');
    marker += "\"fiches\": ";
    // Relies on the store's writer putting a member as name, colon, one space and an empty array
    // as []. A "fiches" nested in the attributes sits deeper: more than six spaces follow its line
    // break, so the marker does not match it.
    const std::size_t at = whole.find(marker + "[]");
    // The outer bracket is opened by the first campaign; later ones start with the comma that ends
    // their predecessor.
    appendLineStart(m_text, m_campaigns == 0 ? "[\n" : ",\n", kCampaignIndent);
    m_text.append(whole, 0, at + marker.size());
    // The 2 skips the "[]" just searched for; addFiche and endCampaign write the real array in its
    // place.
    m_campaignTail = whole.substr(at + marker.size() + 2);
    ++m_campaigns;
    m_fiches = 0;
}

// Appends straight to the text, so one fiche's JSON tree exists at a time instead of the whole
// campaign's. The first fiche opens the array that beginCampaign left unopened, right after
// "fiches": on the same line.
void CampaignsText::addFiche(const Fiche &fiche)
{
    appendLineStart(m_text, m_fiches == 0 ? "[\n" : ",\n", kFicheIndent);
    appendSorted(m_text, toJson(fiche, m_images), kFicheIndent);
    ++m_fiches;
}

void CampaignsText::endCampaign()
{
    // Without fiches no bracket has been opened yet, so the empty array is written whole.
    if (m_fiches == 0) {
        m_text += "[]";
    } else {
        appendLineStart(m_text, "\n", kCampaignMemberIndent);
        m_text += ']';
    }
    m_text += m_campaignTail;
    m_campaignTail.clear();
}

// Closes the outer array and must come once, after the last endCampaign. With no campaign nothing
// has opened the array, so [] is written complete.
void CampaignsText::finish()
{
    if (m_campaigns == 0) {
        m_text += "[]";
        return;
    }
    appendLineStart(m_text, "\n", kCampaignsIndent);
    m_text += ']';
}

Json toJson(const ListOption &option)
{
    Json j = Json::object();
    j["id"] = numberJson(option.id);
    j["idno"] = utf8(option.idno);
    j["label"] = utf8(option.label);
    return j;
}

// Each list becomes a two-element array, its id and then its options, for example [[12, [{"id": 3,
// "idno": "a", "label": "A"}]]]. The order of the pairs is kept.
Json listsToJson(const ListPairs &pairs)
{
    Json out = Json::array();
    for (const auto &[listId, options] : pairs) {
        Json items = Json::array();
        for (const auto &o : options)
            items.push_back(toJson(o));
        out.push_back(Json::array({Json(listId), std::move(items)}));
    }
    return out;
}

// ---- reading ----

MediaItem mediaItemFromJson(const Json &value, const ImageFiles *images)
{
    MediaItem m;
    m.thumbUrl = optionalText(value, "thumbUrl");
    m.fullUrl = textOf(value, "fullUrl");
    m.thumbDataUrl = thumbnailOf(value, images);
    m.isPrimary = boolOf(value, "isPrimary");
    return m;
}

// Accepts any JSON value: without an id the object gets NaN, without attributes an empty object.
// The ImageFiles pointer may be null and is passed on to the media.
ObjectSummary objectFromJson(const Json &value, const ImageFiles *images)
{
    ObjectSummary o;
    o.id = requiredNumber(value, "id");
    o.idno = optionalText(value, "idno");
    o.label = textOf(value, "label");
    o.attributes = optionalObject(value, "attributes").value_or(Json::object());
    o.thumbUrl = optionalText(value, "thumbUrl");
    o.thumbDataUrl = thumbnailOf(value, images);
    const Json *media = member(value, "media");
    if (media && media->is_array()) {
        std::vector<MediaItem> items;
        items.reserve(media->size());
        for (const auto &m : *media) {
            items.push_back(mediaItemFromJson(m, images));
            // The object's thumbnail is usually its primary medium's: hold those bytes once.
            auto &thumb = items.back().thumbDataUrl;
            if (thumb && o.thumbDataUrl && *thumb == *o.thumbDataUrl)
                thumb = o.thumbDataUrl;
        }
        o.media = std::move(items);
    } else {
        o.media = std::nullopt;
    }
    return o;
}

RelatedRecord relatedRecordFromJson(const Json &value)
{
    RelatedRecord r;
    r.id = requiredNumber(value, "id");
    r.label = textOf(value, "label");
    r.idno = optionalText(value, "idno");
    r.typeId = optionalNumber(value, "typeId");
    r.relationshipTypename = optionalText(value, "relationshipTypename");
    r.relationshipTypeCode = optionalText(value, "relationshipTypeCode");
    return r;
}

RelatedSet relatedSetFromJson(const Json &value)
{
    RelatedSet set;
    if (const Json *occ = member(value, "occurrences"); occ && occ->is_array())
        for (const auto &r : *occ)
            set.occurrences.push_back(relatedRecordFromJson(r));
    if (const Json *obj = member(value, "objects"); obj && obj->is_array())
        for (const auto &r : *obj)
            set.objects.push_back(relatedRecordFromJson(r));
    return set;
}

// detailLoaded is taken from the file as it stands and is not checked against the parts actually
// present.
std::shared_ptr<Fiche> ficheFromJson(const Json &value, const ImageFiles *images)
{
    auto f = std::make_shared<Fiche>();
    f->id = integerOf(value, "id");
    f->idno = textOf(value, "idno");
    f->label = textOf(value, "label");
    f->detailLoaded = boolOf(value, "detailLoaded");
    // Tested here instead of with integerOf, which would turn a missing id into 0; the optional
    // stays empty for a fiche without an object.
    if (const Json *v = member(value, "objectId"); v && v->is_number())
        f->objectId = v->is_number_integer() ? v->get<qint64>() : idOf(v->get<double>());
    f->objectLabel = optionalText(value, "objectLabel");
    f->attributes = optionalObject(value, "attributes");
    if (const Json *v = member(value, "related"); v && v->is_object())
        f->related = relatedSetFromJson(*v);
    f->editAttributes = optionalObject(value, "editAttributes");
    if (const Json *v = member(value, "object"); v && v->is_object())
        f->object = objectFromJson(*v, images);
    return f;
}

std::shared_ptr<Campaign> campaignFromJson(const Json &value, const ImageFiles *images)
{
    auto c = std::make_shared<Campaign>();
    c->id = integerOf(value, "id");
    c->idno = textOf(value, "idno");
    c->label = textOf(value, "label");
    c->decennal = textOf(value, "decennal");
    c->datesPrevisionnelles = textOf(value, "datesPrevisionnelles");
    c->datesEffectives = textOf(value, "datesEffectives");
    c->datePv = textOf(value, "datePv");
    c->caracteristiques = textOf(value, "caracteristiques");
    c->moyens = textOf(value, "moyens");
    c->champsCouverts = textOf(value, "champsCouverts");
    c->attributes = optionalObject(value, "attributes").value_or(Json::object());
    if (const Json *fiches = member(value, "fiches"); fiches && fiches->is_array()) {
        c->fiches.reserve(fiches->size());
        // Entries that are not objects are skipped, so the vector holds no null pointer;
        // holdsImageText and the writers dereference its elements unchecked.
        for (const auto &f : *fiches)
            if (f.is_object())
                c->fiches.push_back(ficheFromJson(f, images));
    }
    return c;
}

// Cuts the array into the texts of its elements first, then parses each separately, so the parsed
// tree of one campaign is freed before the same thread starts the next. Text that cannot be cut
// into elements gives an empty list; an element that does not parse, or is not an object, costs
// that campaign alone.
CampaignList campaignsFromText(std::string_view json, const ImageFiles *images)
{
    const auto texts = storejson::elementTexts(json);
    if (!texts)
        return {};
    // Campaigns are independent: a second thread builds every other one, which nearly halves
    // the start-up of a large cache on the usual two-core laptop. The statistics' facts are
    // derived here too, while the attributes just built are in cache, rather than by the first
    // refresh of the dashboard on the UI thread.
    std::vector<std::shared_ptr<Campaign>> built(texts->size());
    // Both threads run this on the same vector without a lock: it already has its full size and
    // they write different slots. With five campaigns the calling thread takes 0, 2 and 4, the
    // other one 1 and 3. Whatever is called from here must bear running on two threads at once.
    auto build = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < texts->size(); i += step) {
            const auto value = storejson::parseSorted((*texts)[i]);
            if (value && value->is_object()) {
                built[i] = campaignFromJson(*value, images);
                for (const auto &f : built[i]->fiches)
                    progressFactsOf(*f);
            }
        }
    };
    // hardware_concurrency may return 0 when the count is unknown; that case takes the
    // single-threaded path.
    if (texts->size() > 1 && std::thread::hardware_concurrency() > 1) {
        std::thread other(build, 1, 2);
        build(0, 2);
        // The join must come before built is read below, and before the locals captured by
        // reference go out of scope.
        other.join();
    } else {
        build(0, 1);
    }
    // Slots left null by a bad element are dropped here; the others keep the order of the file,
    // whichever thread built them.
    CampaignList out;
    out.reserve(built.size());
    for (auto &c : built)
        if (c)
            out.push_back(std::move(c));
    return out;
}

// The counterpart for a value already parsed: it runs on the calling thread and does not derive
// the statistics' facts in advance.
CampaignList campaignsFromJson(const Json &value, const ImageFiles *images)
{
    CampaignList out;
    if (!value.is_array())
        return out;
    out.reserve(value.size());
    for (const auto &c : value)
        if (c.is_object())
            out.push_back(campaignFromJson(c, images));
    return out;
}

// Tells whether some thumbnail still has its text in memory although the image files have a name
// for it, the same condition under which putThumbnail would write a file name. Stops at the first
// one found.
bool holdsImageText(const CampaignList &campaigns, const ImageFiles &images)
{
    // The null second argument asks for the name without a list to collect writes in, unlike the
    // call in putThumbnail. held() is tested first, which spares the lookup for pictures already
    // in files.
    auto held = [&](const std::optional<DataUrl> &url) { return url && url->held() && images.nameOf(*url, nullptr); };
    for (const auto &c : campaigns)
        for (const auto &f : c->fiches) {
            if (!f->object)
                continue;
            if (held(f->object->thumbDataUrl))
                return true;
            if (f->object->media)
                for (const auto &m : *f->object->media)
                    if (held(m.thumbDataUrl))
                        return true;
        }
    return false;
}

ListOption listOptionFromJson(const Json &value)
{
    ListOption o;
    o.id = requiredNumber(value, "id");
    o.idno = textOf(value, "idno");
    o.label = textOf(value, "label");
    return o;
}

ListPairs listsFromJson(const Json &value)
{
    ListPairs out;
    if (!value.is_array())
        return out;
    for (const auto &pair : value) {
        // An entry that is not exactly an id and a second element is skipped, and the remaining
        // lists are still read.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number())
            continue;
        std::vector<ListOption> options;
        // When the second element is not an array the list is kept with no options, so its id
        // remains known.
        if (pair[1].is_array())
            for (const auto &o : pair[1])
                if (o.is_object())
                    options.push_back(listOptionFromJson(o));
        qint64 listId = pair[0].is_number_integer() ? pair[0].get<qint64>() : idOf(pair[0].get<double>());
        out.emplace_back(listId, std::move(options));
    }
    return out;
}

} // namespace cachejson

namespace cachejson {

Json toJson(const PendingChange &change)
{
    Json j = Json::object();
    j["ficheId"] = change.ficheId;
    j["instance"] = utf8(change.instance);
    Json groups = Json::array();
    // The braces give a JSON object, not an array, because every inner pair starts with a text.
    for (const auto &g : change.groups)
        groups.push_back(Json{{"code", g.code}, {"values", g.values}, {"base", g.base}});
    j["groups"] = std::move(groups);
    // doneBase is meaningful together with done, so the two are written or left out together; on
    // reading, an absent doneBase becomes an empty text.
    if (change.done) {
        j["done"] = utf8(*change.done);
        j["doneBase"] = utf8(change.doneBase);
    }
    j["since"] = utf8(change.since);
    j["conflict"] = change.conflict;
    if (!change.refusal.isEmpty())
        j["refusal"] = utf8(change.refusal);
    return j;
}

Json pendingToJson(const std::vector<PendingChange> &changes)
{
    Json out = Json::array();
    for (const auto &c : changes)
        out.push_back(toJson(c));
    return out;
}

std::vector<PendingChange> pendingFromJson(const Json &value)
{
    std::vector<PendingChange> out;
    if (!value.is_array())
        return out;
    // Items need no type check: for anything but an object every lookup fails, the fiche id
    // becomes 0 and the item is dropped at the end of the loop.
    for (const Json &item : value) {
        PendingChange c;
        c.ficheId = integerOf(item, "ficheId");
        c.instance = textOf(item, "instance");
        if (const Json *groups = member(item, "groups"); groups && groups->is_array())
            for (const Json &g : *groups) {
                const Json *code = member(g, "code");
                // A group without a textual code is skipped alone; the change's other groups are
                // kept. Missing values or base become empty objects.
                if (!code || !code->is_string())
                    continue;
                c.groups.push_back({code->get<std::string>(), optionalObject(g, "values").value_or(Json::object()),
                                    optionalObject(g, "base").value_or(Json::object())});
            }
        c.done = optionalText(item, "done");
        c.doneBase = textOf(item, "doneBase");
        c.since = textOf(item, "since");
        c.conflict = boolOf(item, "conflict");
        c.refusal = textOf(item, "refusal");
        // A change without its fiche or its instance could never be sent safely.
        if (c.ficheId != 0 && !c.instance.isEmpty() && !c.empty())
            out.push_back(std::move(c));
    }
    return out;
}

} // namespace cachejson
