/*
 * Reads server item answers into labels, attribute values and related records. An attribute read
 * finds the bundle by its code, flattens it into one list of values and takes the first non-blank
 * text. The rest lets a find replace separate item reads: it builds a request for the bundles of
 * given codes, then moves a hit's content into the item layout so that the same readers apply.
 * Request and conversion need the same codes, since a bundle absent from the hit rejects the whole
 * hit. Absent data reads as empty, but a related list of the wrong shape throws.
 */
#include "ca/readers.h"

#include "ca/terms.h"

#include <iterator>

namespace ca {

namespace {

// The member of an object, or the element of an array under a plain index key.
const Json *memberOf(const Json &value, const std::string &key)
{
    if (value.is_object()) {
        const auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    }
    if (value.is_array()) {
        // Array keys are the decimal positions from membersInOrder: "1" finds the second element,
        // "01" finds nothing. The pointer leads into the caller's value, so it outlives this
        // temporary list.
        for (const auto &[k, v] : membersInOrder(value)) {
            if (k == key)
                return v;
        }
    }
    return nullptr;
}

// Non-blank after trimming: the trimmed text; otherwise nothing.
std::optional<QString> nonBlankText(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    QString t = trimmed(QString::fromStdString(value.get_ref<const std::string &>()));
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

// The related rows' members read below.
const char *const kRelatedRowMembers[] = {"id", "row_id", "name", "label", "display_label", "idno", "item_type_id",
                                          "relationship_typename", "relationship_type_code"};

// An absent or null array gives an empty list, another non-array throws. A row that is not an
// object is still kept, as a record with a NaN id and no texts.
std::vector<RelatedRecord> relatedList(const Json &related, const char *arrayName, const char *idMember)
{
    std::vector<RelatedRecord> out;
    const Json *array = given(related, arrayName);
    if (!array)
        return out;
    if (!array->is_array())
        throw AnswerShapeError(std::string("unexpected answer: related \"") + arrayName
                               + "\" is not an array");
    out.reserve(array->size());
    for (const Json &row : *array) {
        RelatedRecord r;
        // The table's own id member goes first. Null is passed over but 0 is not:
        // {"occurrence_id": null, "id": "12"} gives 12, and a row with none of the three gives
        // NaN.
        r.id = asNumber(firstGiven(row, {idMember, "id", "row_id"}));
        if (const Json *label = firstGiven(row, {"name", "label", "display_label", "idno"}))
            r.label = asText(*label);
        // Stricter than the tests around it: "" or 0 leaves idno unset. It also ensures that the
        // member exists, which operator[] on a const object requires.
        if (isSetMember(row, "idno"))
            r.idno = asText(row["idno"]);
        if (const Json *type = given(row, "item_type_id"))
            r.typeId = asNumber(*type);
        if (const Json *name = given(row, "relationship_typename"))
            r.relationshipTypename = asText(*name);
        if (const Json *code = given(row, "relationship_type_code"))
            r.relationshipTypeCode = asText(*code);
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace

const std::vector<storejson::Thinning> &relatedRowsThinning()
{
    static const std::vector<storejson::Thinning> thinning = [] {
        std::vector<storejson::Thinning> t;
        for (const auto &[array, id] : {std::pair{"ca_occurrences", "occurrence_id"}, std::pair{"ca_objects", "object_id"}}) {
            storejson::Thinning rows{{"related", array}, {id}};
            // The keep list must cover what relatedList reads from a row: a member read there but
            // not listed here would be missing from a thinned answer.
            rows.keep.insert(rows.keep.end(), std::begin(kRelatedRowMembers), std::end(kRelatedRowMembers));
            t.push_back(std::move(rows));
        }
        return t;
    }();
    return thinning;
}

// French comes first, otherwise the first locale in member order, and only the first entry of that
// locale is read. A "fr_FR" holding [] gives an empty text without trying another locale.
QString preferredLabel(const ItemAnswer &answer)
{
    const Json *labels = given(answer, "preferred_labels");
    if (!labels || !isSet(*labels))
        return {};
    const Json *entry = given(*labels, "fr_FR");
    if (!entry) {
        const auto members = membersInOrder(*labels);
        if (members.empty())
            return {};
        entry = members.front().second;
    }
    if (!entry->is_array() || entry->empty())
        return {};
    if (const Json *name = given(entry->front(), "name"))
        return asText(*name);
    return {};
}

// Goes down two levels, value id then locale, and splices an array found there. {"7": {"fr_FR":
// "x"}, "3": {"fr_FR": ["y", "z"]}} gives "y", "z", "x", because numeric keys are sorted. Scalars
// at the first level and nulls at the second are dropped; empty texts stay.
std::vector<Json> flattenAttributeValues(const Json &bundle)
{
    std::vector<Json> out;
    if (!isSet(bundle) || !(bundle.is_object() || bundle.is_array()))
        return out;
    for (const auto &[key, outer] : membersInOrder(bundle)) {
        if (!(outer->is_object() || outer->is_array()))
            continue;
        for (const auto &[subKey, value] : membersInOrder(*outer)) {
            if (value->is_null())
                continue;
            if (value->is_array()) {
                for (const Json &e : *value)
                    out.push_back(e);
            } else {
                out.push_back(*value);
            }
        }
    }
    return out;
}

std::vector<Json> occurrenceAttributeValues(const ItemAnswer &answer, const std::string &code)
{
    const std::string prefixed = "ca_occurrences." + code;
    // The prefixed key wins as soon as it is not null, even if it flattens to nothing; the bare
    // code is tried only when it is absent or null.
    if (const Json *bundle = given(answer, prefixed.c_str()))
        return flattenAttributeValues(*bundle);
    if (const Json *bundle = given(answer, code.c_str()))
        return flattenAttributeValues(*bundle);
    return {};
}

QString firstTextOfValues(const std::vector<Json> &values, const std::string &subCode)
{
    for (const Json &value : values) {
        if (value.is_string()) {
            if (auto t = nonBlankText(value))
                return *t;
            continue;
        }
        if (!(value.is_object() || value.is_array()) || !isSet(value))
            continue;
        std::string key = subCode;
        if (key.empty()) {
            // Without a sub-code the first member is tried, chosen anew for each value. If it
            // gives no text, the search moves to the next value, not the next member: [{"a": " ",
            // "b": "x"}, {"a": " y "}] gives "y".
            const auto members = membersInOrder(value);
            if (!members.empty())
                key = members.front().first;
        }
        if (key.empty())
            continue;
        if (const Json *member = memberOf(value, key)) {
            if (auto t = nonBlankText(*member))
                return *t;
        }
    }
    return {};
}

QString firstAttributeText(const ItemAnswer &answer, const std::string &code, const std::string &subCode)
{
    return firstTextOfValues(occurrenceAttributeValues(answer, code), subCode);
}

std::vector<std::string> populatedOccurrenceAttributeCodes(const ItemAnswer &answer)
{
    static const std::string prefix = "ca_occurrences.";
    std::vector<std::string> out;
    for (const auto &[key, value] : membersInOrder(answer)) {
        if (key.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string code = key.substr(prefix.size());
        // A bundle that flattens to no value is left out, whereas a single empty text is enough to
        // keep the code.
        if (!occurrenceAttributeValues(answer, code).empty())
            out.push_back(std::move(code));
    }
    return out;
}

RelatedSet parseRelated(const ItemAnswer &answer)
{
    RelatedSet set;
    const Json *related = given(answer, "related");
    if (!related)
        return set;
    // An empty "related" may come as [] from the server: it simply has no arrays.
    set.occurrences = relatedList(*related, "ca_occurrences", "occurrence_id");
    set.objects = relatedList(*related, "ca_objects", "object_id");
    return set;
}

namespace {

const char *const kRelatedObjects = "ca_objects";
const char *const kRelatedOccurrences = "ca_occurrences.related";

Json structureOptions(bool displayText)
{
    Json options = Json::object();
    if (displayText)
        options["convertCodesToDisplayText"] = true;
    options["returnWithStructure"] = true;
    options["returnAllLocales"] = true;
    return options;
}

// Elements of an object or an array in document order (the server's own order).
template<typename F>
void forEachInDocumentOrder(Json &value, F &&f)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            f(it.key(), it.value());
    } else if (value.is_array()) {
        std::size_t i = 0;
        for (Json &e : value)
            f(std::to_string(i++), e);
    }
}

// An empty text does not count as empty here, so "" in place of a bundle makes the conversion fail
// instead of reading as no values.
bool isEmptyStructure(const Json &value)
{
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

} // namespace

Json occurrenceBundlesRequest(const std::vector<std::string> &codes)
{
    Json bundles = Json::object();
    for (const std::string &code : codes)
        bundles["ca_occurrences." + code] = structureOptions(true);
    bundles[kRelatedOccurrences] = structureOptions(false);
    bundles[kRelatedObjects] = structureOptions(false);
    return Json{{"bundles", std::move(bundles)}};
}

// Values are moved out of the hit, so codes must not repeat: a second pass over one code would
// find nulls. For a code c, the bundle {"88": {"1": {"501": {"c": "x"}}}} becomes {"501": {"locale
// 1": {"c": "x"}}}, which flattenAttributeValues reduces to {"c": "x"}.
std::optional<ItemAnswer> itemAnswerFromBundles(Json &&hit, const std::vector<std::string> &codes)
{
    if (!hit.is_object())
        return std::nullopt;
    ItemAnswer out = Json::object();
    out["ok"] = true;
    for (const std::string &code : codes) {
        const std::string key = "ca_occurrences." + code;
        const auto found = hit.find(key);
        if (found == hit.end())
            return std::nullopt;
        Json &rows = *found;
        // Unlike a missing key, null, {} or [] just means no values. Past this test there is at
        // least one row, which taking the last one relies on.
        if (isEmptyStructure(rows))
            continue;
        if (!rows.is_object() && !rows.is_array())
            return std::nullopt;
        // The values of the hit's own row (the last, as the item read takes it), by value id then
        // locale: the item read's layout. The locale ids become keys that are not numbers, so that
        // they keep the server's order where the item read has locale codes.
        Json &row = rows.is_object() ? std::prev(rows.end()).value() : rows.back();
        if (!row.is_object() && !row.is_array())
            return std::nullopt;
        Json values = Json::object();
        // The lambda cannot return from the enclosing function, so it records a scalar found in
        // place of values, and the hit is rejected after the walk.
        bool readable = true;
        forEachInDocumentOrder(row, [&](const std::string &locale, Json &byValue) {
            if (byValue.is_object() || byValue.is_array())
                forEachInDocumentOrder(byValue, [&](const std::string &valueId, Json &data) {
                    values[valueId]["locale " + locale] = std::move(data);
                });
            else if (!byValue.is_null())
                readable = false;
        });
        if (!readable)
            return std::nullopt;
        if (!values.empty())
            out[key] = std::move(values);
    }
    Json related = Json::object();
    for (const auto &[bundle, table] : {std::pair{kRelatedOccurrences, "ca_occurrences"}, std::pair{kRelatedObjects, "ca_objects"}}) {
        const auto found = hit.find(bundle);
        if (found == hit.end())
            return std::nullopt;
        if (isEmptyStructure(*found))
            continue;
        if (!found->is_object() && !found->is_array())
            return std::nullopt;
        Json rows = Json::array();
        // relatedList accepts arrays only, so the rows lose their keys and keep their order.
        forEachInDocumentOrder(*found, [&](const std::string &, Json &r) { rows.push_back(std::move(r)); });
        related[table] = std::move(rows);
    }
    if (!related.empty())
        out["related"] = std::move(related);
    return out;
}

// Nothing and an empty list differ: "elements": [] gives an empty list, while an unknown type, a
// missing or null "elements", or a non-empty array gives nothing.
std::optional<std::vector<std::string>> elementCodesOfType(const Json &model, const std::string &typeCode)
{
    const Json *type = given(model, typeCode.c_str());
    if (!type || !type->is_object())
        return std::nullopt;
    const Json *elements = given(*type, "elements");
    if (!elements)
        return std::nullopt;
    std::vector<std::string> codes;
    if (elements->is_object())
        for (auto it = elements->begin(); it != elements->end(); ++it)
            codes.push_back(it.key());
    else if (!elements->is_array() || !elements->empty())
        return std::nullopt;   // a type without elements is written []
    return codes;
}

} // namespace ca
