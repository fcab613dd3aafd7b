#pragma once
// In-memory collection of the demo server: element definitions, lists, occurrences, objects,
// and the answers built from them in the shapes a CollectiveAccess server gives.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace demo {

using Json = nlohmann::ordered_json;

// Seconds since the epoch.
using Time = std::int64_t;

enum class Kind { Text, List, Date };

struct SubDef {
    std::string code;
    Kind kind = Kind::Text;
    int listId = 0;        // the list in the fixed numbering
    std::string listCode;  // the code of its list in the installation profile
};

enum TypeMask { OnFiche = 1, OnCampaign = 2, OnObject = 4 };

struct ElementDef {
    std::string code;
    std::vector<SubDef> subs;  // a single-value element has one sub with its own code
    int types = 0;             // TypeMask bits
};

// The element definitions of the profile, by code.
const std::vector<ElementDef> &elementDefs();
const ElementDef *findElement(const std::string &code);

struct ListItem {
    int id = 0;
    int listId = 0;
    std::string idno;
    std::string label;
};

// One stored value: list values keep the item id, dates their display text and sortable range.
struct Value {
    Kind kind = Kind::Text;
    int itemId = 0;
    std::string text;
    std::string sort;
};

struct Row {
    int attrId = 0;
    std::vector<std::pair<std::string, Value>> values;  // in the element's sub order
};

struct Attr {
    std::string code;
    std::vector<Row> rows;
};

struct Relation {
    int id = 0;
    std::string code;  // campagne_fiche, recole, ...
    // campagne_fiche: left = campaign occurrence, right = fiche occurrence.
    // object links: left = object, right = fiche occurrence.
    int left = 0;
    int right = 0;
    int rank = 0;
};

enum class OccType { Fiche, Campaign };

struct Occurrence {
    int id = 0;
    OccType type = OccType::Fiche;
    std::string idno;
    std::string label;
    std::vector<Attr> attrs;
    std::vector<int> relations;  // indexes into Store::relations, in creation order
    Time modified = 0;
};

struct Representation {
    int id = 0;
    bool primary = false;
    int rank = 0;
    bool portrait = false;
    int design = 0;                     // seed of the generated picture
    std::vector<std::string> versions;  // version names served
};

struct Object {
    int id = 0;
    std::string idno;
    std::string label;
    std::vector<Attr> attrs;
    std::vector<Representation> reps;
    std::vector<int> relations;
    Time modified = 0;
};

struct WriteResult {
    bool ok = true;
    int httpStatus = 200;  // 500 for a body that is not JSON
    std::vector<std::string> errors;
};

struct Clause;

class Store {
public:
    // Builds the collection from a dataset document (see README.md of the tool); listsIfNone
    // serves when the dataset has no "lists". Throws std::runtime_error with a readable text
    // when the dataset is inconsistent.
    // Records without a "modified" time get loadTime.
    void load(const Json &dataset, const Json &listsIfNone, Time loadTime);

    // The edit format gives list values as the item's idno text instead of its id, as the
    // 2.0.11 release does. Set before load.
    bool editListIdnos = false;

    // Answers (the caller serialises them). mediaBase is "http://host:port".
    Json findOccurrences(const std::string &q) const;
    // A find with bundles (the request body's "bundles"), from hit start, at most limit hits
    // (0: all), as the find service of 2.0.11 answers it. *records: the hits answered.
    Json findOccurrences(const std::string &q, const Json &bundles, long start, long limit, int *records) const;
    // The model service: the element codes bound to each occurrence type.
    Json occurrenceModel() const;
    // Objects answer only "modified" searches; any other query finds nothing.
    Json findObjects(const std::string &q) const;
    std::optional<Json> findListItems(const std::string &q, bool qualifiedOnly) const;
    Json occurrenceDefault(const std::string &idOrIdno, const std::string &mediaBase) const;
    Json occurrenceEdit(const std::string &idOrIdno) const;
    Json object(const std::string &idOrIdno, bool edit, const std::string &mediaBase) const;

    // Applies a write body. strictCodes: refuse unknown or unbound element codes (1.x);
    // otherwise they are ignored silently. dropCodes: element or sub-element codes whose
    // values are silently not stored.
    WriteResult write(const std::string &idText, const std::string &body, bool strictCodes,
                      const std::set<std::string> &dropCodes, Json *answer);

    // Changes made without the client (the --admin endpoints). Each answers the JSON to send
    // and sets *status to the HTTP status (200, 400 or 404).
    Json touch(int id, bool object, Time at, int *status);
    Json relate(int campaign, int fiche, bool link, int *status);
    Json remove(int id, int *status);
    Json create(const Json &record, int *status);

    // Media lookup: the representation with that id and version, and its picture shape.
    std::optional<Representation> representation(int repId) const;
    static int mediaMagic(int repId, const std::string &version);

private:
    const Occurrence *occurrenceByKey(const std::string &key) const;
    Occurrence *occurrenceByKey(const std::string &key);
    const Object *objectByKey(const std::string &key) const;
    bool matches(const Occurrence &occ, const Clause &clause) const;
    Json attrsDefault(const std::vector<Attr> &attrs, const char *prefix) const;
    Json attrsEdit(const std::vector<Attr> &attrs) const;
    Json repsJson(const Object &o, const std::string &label, const std::string &mediaBase,
                  bool stockVersionsOnly) const;
    // Without representations: the related rows as the find's bundles give them.
    Json relatedOccurrence(const Occurrence &self, bool edit, const std::string &mediaBase,
                           bool representations = true) const;
    Json relatedObject(const Object &self, bool edit) const;
    // What the bundles of one hit share, made once per hit.
    struct HitValues {
        std::optional<Json> attrs;
        std::optional<Json> related;
    };
    // The value of one bundle for an occurrence; null for a bundle the demo does not know.
    Json bundleValue(const Occurrence &occ, const std::string &bundle, const Json &options, HitValues &made) const;
    // Turns one written row into stored values; returns an error text when refused.
    std::optional<std::string> makeRow(const ElementDef &def, const Json &row,
                                       const std::set<std::string> &dropCodes, Row *out);
    int listOf(const SubDef &sub) const;
    // Relations added or taken off later touch both records, as on a real server.
    void addRelation(const std::string &code, int left, int right, Time at);
    void dropRelation(int index, Time at);
    // The record at the left end of a relation: a campaign occurrence or an object.
    std::vector<int> *leftRelations(const Relation &rel, Time **modified);
    void applyRows(std::vector<Attr> &attrs, const std::string &code, std::vector<Row> rows,
                   bool replace);

    mutable std::shared_mutex mutex_;
    std::map<int, ListItem> items_;
    std::map<int, std::vector<int>> lists_;  // list id -> item ids in rank order
    std::map<std::string, int> listCodes_;   // list code -> list id
    std::unordered_map<std::string, int> subLists_;  // list sub-element code -> its list id
    std::map<int, Occurrence> occurrences_;
    std::unordered_map<std::string, int> occurrenceIdnos_;
    std::map<int, Object> objects_;
    std::unordered_map<std::string, int> objectIdnos_;
    std::map<int, std::pair<int, int>> repIndex_;  // rep id -> (object id, index)
    std::vector<Relation> relations_;
    int nextAttrId_ = 1;
};

// Modification times. The server's days are those of its time zone (TZ, set by useTimeZone
// before any thread starts).
struct TimeRange {
    Time from = 0;  // first second included
    Time to = 0;    // first second after
};
Time nowTime();
bool useTimeZone(const std::string &name, std::string *error);
// "2026-12-01T10:00:00Z", with an offset, or without one (the server's local time).
std::optional<Time> parseTimestamp(const std::string &text);
std::string formatTimestamp(Time t);  // UTC, "2026-12-01T10:00:00Z"
// The span of a "modified" search value (quotes removed): "YYYY", "YYYY-MM-DD" or
// "YYYY-MM-DD - YYYY-MM-DD", whole local days; nothing for any other form.
std::optional<TimeRange> modifiedRange(const std::string &value);

// Dates as the server keeps them: the French display text and the sortable range.
struct ParsedDate {
    std::string display;
    std::string sort;
};
std::optional<ParsedDate> parseDate(const std::string &text);

// The lists of the fiche form and the campaign elements, with their items: the fixed numbering
// (27 lists, one per check box), or the five lists of the installation profile.
Json defaultLists();
Json profileLists();

// The list a list sub-element is bound to among these lists: the list of its fixed id when there
// is one, else the list of its profile code; 0 when neither is there.
int boundList(const SubDef &sub, const Json &lists);

struct GeneratorOptions {
    int campaigns = 6;
    int fichesPerCampaign = 25;
    unsigned seed = 2026;
    bool profileLists = false;  // the lists of the installation profile instead of the fixed ones
};
Json generateDataset(const GeneratorOptions &options);

// Generated pictures, encoded as PNG.
std::string renderPicture(int design, int width, int height);
std::pair<int, int> versionSize(const std::string &version, bool portrait);

}  // namespace demo
