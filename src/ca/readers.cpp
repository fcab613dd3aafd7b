#include "ca/readers.h"

#include "ca/terms.h"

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
        r.id = asNumber(firstGiven(row, {idMember, "id", "row_id"}));
        if (const Json *label = firstGiven(row, {"name", "label", "display_label", "idno"}))
            r.label = asText(*label);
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

} // namespace ca
