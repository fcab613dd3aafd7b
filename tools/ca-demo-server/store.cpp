// The collection and the answers built from it. Shapes follow answers recorded from a real
// server: integer ids in find results and intrinsic fields, string ids in related rows and
// labels, list values as labels in the default format and as item ids (or idnos) in the edit format.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <tuple>

#include "model.h"

namespace demo {

namespace {

// Keeps the whole collection in memory and answers searches, reads and writes on it as JSON. load
// fills lists, objects, occurrences and then relations; searches split the query into clauses and
// test the records; reads turn stored rows and relations into the default or the edit format;
// writes check everything first and then change the record. Records refer to their relations by
// index into one shared vector, which therefore only grows. Public methods that touch the
// collection take the mutex themselves, shared for reading and exclusive for changes, and the
// private helpers expect it to be held.
constexpr int kCampaignType = 115;
constexpr int kFicheType = 116;
constexpr int kObjectType = 23;
constexpr const char *kLocaleId = "7";

struct RelType {
    const char *code;
    int id;
    const char *leftToRight;  // seen from the left record
    const char *rightToLeft;  // seen from the right record
};

// The left record is a campaign for campagne_fiche and an object for the other two; the right
// record is a fiche in all three, and the two phrases follow that reading.
const RelType kRelTypes[] = {
    {"campagne_fiche", 176, "a pour fiche de récolement", "fait partie de la campagne"},
    {"recole", 126, "est récolé dans", "récole"},
    {"documente", 127, "est documenté par", "documente"},
};

// Null for an unknown code. load refuses such codes and addRelation is called with codes from the
// table, so the answers use the result without a check.
const RelType *relType(const std::string &code) {
    for (const auto &t : kRelTypes)
        if (code == t.code) return &t;
    return nullptr;
}

// def must point into the element table itself, as findElement's results do; a null or a copy
// would give a meaningless index.
size_t defIndex(const ElementDef *def) { return static_cast<size_t>(def - elementDefs().data()); }

// Nine digits at most keep the number within an int (999999999 is below 2147483647). A longer run
// of digits counts as an idno, and *out is left alone when the text is not an id.
bool parseId(const std::string &s, int *out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    *out = std::atoi(s.c_str());
    return true;
}

int typeMask(OccType t) { return t == OccType::Fiche ? OnFiche : OnCampaign; }

std::string lower(std::string s) {
    // The cast is needed because tolower is undefined for negative values, which the bytes of
    // accented UTF-8 letters are where char is signed. In the C locale those bytes stay as they
    // are, so É and é do not match.
    for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A member of a dataset record without copying it (value() copies, which costs seconds on a
// large dataset); null when absent, which the loops below read as empty.
const Json &member(const Json &record, const char *key) {
    static const Json none;
    auto it = record.find(key);
    return it == record.end() ? none : *it;
}

Json errorAnswer(const std::string &text) { return Json{{"ok", false}, {"errors", Json::array({text})}}; }

}  // namespace

// ---------------------------------------------------------------- loading

void Store::load(const Json &dataset, const Json &listsIfNone, Time loadTime) {
    // Held for the whole load, so readers see no half-built collection. The order of the steps is
    // fixed: attribute values need the lists, and relations need the objects and occurrences at
    // both ends. A throw leaves what was read until then in place.
    std::unique_lock lock(mutex_);
    const Json lists = dataset.contains("lists") ? dataset["lists"] : listsIfNone;
    for (const auto &l : lists) {
        int listId = l.at("id").get<int>();
        const std::string code = l.value("code", "");
        // emplace reports whether the code was new. Lists with an empty code are not registered
        // here and can be found by id only.
        if (!code.empty() && !listCodes_.emplace(code, listId).second)
            throw std::runtime_error("duplicate list code " + code);
        for (const auto &i : l.at("items")) {
            ListItem it{i.at("id").get<int>(), listId, i.value("idno", ""), i.value("label", "")};
            // Item ids must be unique across all lists, because items_ is one map and an item is
            // looked up by id before its list is compared.
            if (items_.count(it.id)) throw std::runtime_error("duplicate list item id " + std::to_string(it.id));
            items_[it.id] = it;
            lists_[listId].push_back(it.id);
        }
    }
    // Binds each list part once, now that the lists are known. A part whose list is absent gets 0,
    // and makeRow refuses values for it.
    for (const auto &def : elementDefs())
        for (const auto &sub : def.subs)
            if (sub.kind == Kind::List) subLists_[sub.code] = boundList(sub, lists);
    const std::set<std::string> none;
    // An absent or null time falls back to loadTime; a time that is not text or not readable stops
    // the load.
    auto modifiedOf = [&](const Json &record, const std::string &who) {
        auto it = record.find("modified");
        if (it == record.end() || it->is_null()) return loadTime;
        auto t = it->is_string() ? parseTimestamp(it->get<std::string>()) : std::nullopt;
        if (!t) throw std::runtime_error(who + ": modified time " + it->dump() + " is not readable");
        return *t;
    };
    // Strict, unlike write with strictCodes off: an unknown element, or one bound to another
    // record type, ends the load with the record named in the message.
    auto loadAttrs = [&](const Json &attrs, int mask, std::vector<Attr> &target, const std::string &who) {
        if (!attrs.is_object()) return;
        for (const auto &[code, rows] : attrs.items()) {
            const ElementDef *def = findElement(code);
            if (!def || !(def->types & mask)) throw std::runtime_error(who + ": element " + code + " not bound");
            std::vector<Row> made;
            for (const auto &r : rows) {
                Row row;
                if (auto err = makeRow(*def, r, none, &row)) throw std::runtime_error(who + ": " + *err);
                if (!row.values.empty()) made.push_back(std::move(row));
            }
            applyRows(target, code, std::move(made), false);
        }
    };
    for (const auto &o : member(dataset, "objects")) {
        Object obj;
        obj.id = o.at("id").get<int>();
        obj.idno = o.value("idno", "");
        obj.label = o.value("label", "");
        obj.modified = modifiedOf(o, "object " + std::to_string(obj.id));
        loadAttrs(member(o, "attributes"), OnObject, obj.attrs, "object " + std::to_string(obj.id));
        int rank = 0;
        for (const auto &r : member(o, "representations")) {
            Representation rep;
            rep.id = r.at("id").get<int>();
            rep.primary = r.value("primary", false);
            rep.rank = ++rank;
            rep.portrait = r.value("portrait", false);
            // Without a design of its own a picture is seeded by its id, so two such
            // representations get different seeds.
            rep.design = r.value("design", rep.id);
            rep.versions = r.value("versions", std::vector<std::string>{"preview170", "original"});
            // Unique over all objects, since repIndex_ finds the object by the representation id
            // alone.
            if (repIndex_.count(rep.id)) throw std::runtime_error("duplicate representation " + std::to_string(rep.id));
            // The size before the push is the index the representation will have; the stored index
            // holds as long as reps is not reordered.
            repIndex_[rep.id] = {obj.id, static_cast<int>(obj.reps.size())};
            obj.reps.push_back(rep);
        }
        if (objects_.count(obj.id)) throw std::runtime_error("duplicate object " + std::to_string(obj.id));
        // If two objects share an idno, the later one answers to it; an empty idno is not indexed.
        if (!obj.idno.empty()) objectIdnos_[obj.idno] = obj.id;
        objects_[obj.id] = std::move(obj);
    }
    for (const auto &o : member(dataset, "occurrences")) {
        Occurrence occ;
        occ.id = o.at("id").get<int>();
        // The type is read before the attributes, because it selects which elements are allowed.
        std::string type = o.at("type").get<std::string>();
        if (type == "campagne") occ.type = OccType::Campaign;
        else if (type == "recolement") occ.type = OccType::Fiche;
        else throw std::runtime_error("occurrence type " + type + " unknown");
        occ.idno = o.value("idno", "");
        occ.label = o.value("label", "");
        occ.modified = modifiedOf(o, "occurrence " + std::to_string(occ.id));
        loadAttrs(member(o, "attributes"), typeMask(occ.type), occ.attrs,
                  "occurrence " + std::to_string(occ.id));
        if (occurrences_.count(occ.id)) throw std::runtime_error("duplicate occurrence " + std::to_string(occ.id));
        if (!occ.idno.empty()) occurrenceIdnos_[occ.idno] = occ.id;
        occurrences_[occ.id] = std::move(occ);
    }
    // Rank counts over all relations of the dataset and not per record. Ids are index + 1, so the
    // first relation has index 0, id 1 and rank 1.
    int rank = 0;
    for (const auto &r : member(dataset, "relations")) {
        Relation rel;
        rel.code = r.at("type").get<std::string>();
        if (!relType(rel.code)) throw std::runtime_error("relationship type " + rel.code + " unknown");
        rel.id = static_cast<int>(relations_.size()) + 1;
        rel.rank = ++rank;
        rel.right = r.at("fiche").get<int>();
        // Both ends must already exist with the right type, since later code fetches them with
        // at() and relies on it.
        auto fiche = occurrences_.find(rel.right);
        if (fiche == occurrences_.end() || fiche->second.type != OccType::Fiche)
            throw std::runtime_error("relation to missing fiche " + std::to_string(rel.right));
        if (rel.code == "campagne_fiche") {
            rel.left = r.at("campaign").get<int>();
            auto camp = occurrences_.find(rel.left);
            if (camp == occurrences_.end() || camp->second.type != OccType::Campaign)
                throw std::runtime_error("relation to missing campaign " + std::to_string(rel.left));
            // relations_ has not grown yet, so its size is the index this relation gets below;
            // both ends must record that same number.
            camp->second.relations.push_back(static_cast<int>(relations_.size()));
        } else {
            rel.left = r.at("object").get<int>();
            auto obj = objects_.find(rel.left);
            if (obj == objects_.end()) throw std::runtime_error("relation to missing object " + std::to_string(rel.left));
            obj->second.relations.push_back(static_cast<int>(relations_.size()));
        }
        fiche->second.relations.push_back(static_cast<int>(relations_.size()));
        relations_.push_back(rel);
    }
}

// ---------------------------------------------------------------- values

std::optional<std::string> Store::makeRow(const ElementDef &def, const Json &row,
                                          const std::set<std::string> &dropCodes, Row *out) {
    // Appends to *out in the element's part order, whatever the order in the JSON, and passes over
    // keys that are no part of the element. On an error *out may already hold some values, so
    // callers throw the row away.
    if (!row.is_object()) return "a value of " + def.code + " is not an object";
    for (const auto &sub : def.subs) {
        auto it = row.find(sub.code);
        // A missing, null or dropped part leaves no trace in the row; if no value remains, the
        // callers skip the row.
        if (it == row.end() || it->is_null() || dropCodes.count(sub.code)) continue;
        const Json &v = *it;
        Value value;
        value.kind = sub.kind;
        if (sub.kind == Kind::List) {
            const int listId = listOf(sub);
            auto list = lists_.find(listId);
            // A number, or a text of up to nine digits, is taken as an item id. Any other text is
            // compared with the idnos of the list and, if none fits, with the labels regardless of
            // case: oui in the fixed list photo_existante equals no idno but matches the label
            // Oui.
            int id = 0;
            if (v.is_number_integer()) {
                id = v.get<int>();
            } else if (v.is_string()) {
                const std::string s = v.get<std::string>();
                if (s.empty()) continue;
                if (!parseId(s, &id) && list != lists_.end()) {
                    // An item named by its idno (writes and datasets), else by its label (datasets).
                    for (int candidate : list->second)
                        if (!id && items_.at(candidate).idno == s) id = candidate;
                    for (int candidate : list->second)
                        if (!id && lower(items_.at(candidate).label) == lower(s)) id = candidate;
                }
            }
            // The one check for all the ways of naming an item. An id from another list is refused
            // as well: 187 belongs to recolement_done in the fixed lists and is no valid value for
            // conformite.
            auto item = items_.find(id);
            if (item == items_.end() || listId == 0 || item->second.listId != listId)
                return v.dump() + " is not an item of the list of " + sub.code;
            value.itemId = id;
        } else {
            std::string text;
            if (v.is_string()) text = v.get<std::string>();
            else if (v.is_number()) text = v.dump();
            else return "the value of " + sub.code + " is not a text";
            // An empty text means no value, so it is not stored and raises no error, even for a
            // date.
            if (text.empty()) continue;
            // Dates keep two forms: the display text that answers show and the sortable form sent
            // beside it under the _sort_ key.
            if (sub.kind == Kind::Date) {
                auto d = parseDate(text);
                if (!d) return "'" + text + "' is not a valid date for " + sub.code;
                value.text = d->display;
                value.sort = d->sort;
            } else {
                value.text = text;
            }
        }
        out->values.emplace_back(sub.code, std::move(value));
    }
    return std::nullopt;
}

int Store::listOf(const SubDef &sub) const {
    auto it = subLists_.find(sub.code);
    return it == subLists_.end() ? 0 : it->second;
}

// Appends rows to an element, or with replace puts them in place of the old ones; replace with no
// rows removes the element. No element without rows is left behind, which keeps empty members out
// of the answers.
void Store::applyRows(std::vector<Attr> &attrs, const std::string &code, std::vector<Row> rows, bool replace) {
    const ElementDef *def = findElement(code);
    auto it = std::find_if(attrs.begin(), attrs.end(), [&](const Attr &a) { return a.code == code; });
    if (it == attrs.end()) {
        if (rows.empty()) return;
        // Elements stay in the order of the profile, whatever the order of writes.
        auto pos = std::find_if(attrs.begin(), attrs.end(),
                                [&](const Attr &a) { return defIndex(findElement(a.code)) > defIndex(def); });
        // insert invalidates iterators, so it must be taken from the result.
        it = attrs.insert(pos, Attr{code, {}});
    }
    if (replace) it->rows.clear();
    for (auto &r : rows) {
        // Each stored row gets a fresh number from a counter that only goes up, so a rewritten
        // value has a new id.
        r.attrId = nextAttrId_++;
        it->rows.push_back(std::move(r));
    }
    if (it->rows.empty()) attrs.erase(it);
}

// Default format: element, then row id, then locale, then part, as in {presence_bien: {12: {fr_FR:
// {presence_bien: Vu}}}}. The prefix goes before the element code only, and bundleValue passes an
// empty one to find elements by their plain code.
Json Store::attrsDefault(const std::vector<Attr> &attrs, const char *prefix) const {
    Json out = Json::object();
    for (const auto &a : attrs) {
        if (a.rows.empty()) continue;
        Json bundle = Json::object();
        for (const auto &row : a.rows) {
            Json vals = Json::object();
            for (const auto &[sub, v] : row.values) {
                if (v.kind == Kind::List) {
                    auto item = items_.find(v.itemId);
                    vals[sub] = item == items_.end() ? std::string() : item->second.label;
                } else {
                    vals[sub] = v.text;
                    if (v.kind == Kind::Date) vals[sub + "_sort_"] = v.sort;
                }
            }
            bundle[std::to_string(row.attrId)] = Json{{"fr_FR", std::move(vals)}};
        }
        out[std::string(prefix) + a.code] = std::move(bundle);
    }
    return out;
}

// Edit format: an array of rows per element, without the row ids, and with list values as item ids
// or idnos, two forms that makeRow also reads.
Json Store::attrsEdit(const std::vector<Attr> &attrs) const {
    Json out = Json::object();
    for (const auto &a : attrs) {
        if (a.rows.empty()) continue;
        Json rows = Json::array();
        for (const auto &row : a.rows) {
            Json r = Json{{"locale", "fr_FR"}};
            for (const auto &[sub, v] : row.values) {
                if (v.kind == Kind::List) {
                    auto item = items_.find(v.itemId);
                    if (editListIdnos && item != items_.end()) r[sub] = item->second.idno;
                    else r[sub] = v.itemId;
                } else {
                    r[sub] = v.text;
                    if (v.kind == Kind::Date) r[sub + "_sort_"] = v.sort;
                }
            }
            rows.push_back(std::move(r));
        }
        out[a.code] = std::move(rows);
    }
    return out;
}

// ---------------------------------------------------------------- lookups

const Occurrence *Store::occurrenceByKey(const std::string &key) const {
    int id = 0;
    // A key of one to nine digits is an id and nothing else; an idno made of such digits is not
    // tried. REC-12 goes through the idno index.
    if (!parseId(key, &id)) {
        auto it = occurrenceIdnos_.find(key);
        if (it == occurrenceIdnos_.end()) return nullptr;
        id = it->second;
    }
    auto it = occurrences_.find(id);
    return it == occurrences_.end() ? nullptr : &it->second;
}

Occurrence *Store::occurrenceByKey(const std::string &key) {
    // Reuses the const lookup; casting const away is allowed because this store is not const here.
    return const_cast<Occurrence *>(static_cast<const Store *>(this)->occurrenceByKey(key));
}

const Object *Store::objectByKey(const std::string &key) const {
    int id = 0;
    if (!parseId(key, &id)) {
        auto it = objectIdnos_.find(key);
        if (it == objectIdnos_.end()) return nullptr;
        id = it->second;
    }
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : &it->second;
}

std::optional<Representation> Store::representation(int repId) const {
    std::shared_lock lock(mutex_);
    auto it = repIndex_.find(repId);
    if (it == repIndex_.end()) return std::nullopt;
    // Returns a copy, so the caller holds nothing of the store once the lock is released.
    return objects_.at(it->second.first).reps.at(static_cast<size_t>(it->second.second));
}

int Store::mediaMagic(int repId, const std::string &version) {
    // Depends on the id and the version name alone, so the number in a URL given out earlier can
    // be computed again without storing it. The result runs from 10000 to 99999, which is five
    // digits; unsigned arithmetic wraps by definition.
    unsigned h = 2166136261u ^ static_cast<unsigned>(repId) * 2654435761u;
    for (char c : version) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return static_cast<int>(h % 90000u) + 10000;
}

// ---------------------------------------------------------------- find

// One term of a query; a query is terms joined by " AND " (outside quotes), all of which a
// record must match.
struct Clause {
    // The clause as written; matches compares it with a bare *, which accepts any occurrence.
    std::string whole;
    std::string field;  // without the "ca_occurrences." or "ca_objects." prefix
    // All after the first colon, quotes included, or the whole clause when it has no colon.
    std::string term;
    std::optional<TimeRange> modified;  // field "modified": the span asked for, if honoured
};

namespace {

// Returns at least one clause, so an empty query becomes an empty clause that matches nothing
// instead of an empty list that all_of would accept for each record.
std::vector<Clause> parseQuery(const std::string &q, const std::string &prefix) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < q.size(); ++i) {
        // Quotes stay in the text and only switch the splitting off, so an AND inside a quoted
        // term is kept.
        if (q[i] == '"') quoted = !quoted;
        if (!quoted && q.compare(i, 5, " AND ") == 0) {
            parts.push_back(current);
            current.clear();
            i += 4;
            continue;
        }
        current += q[i];
    }
    parts.push_back(current);
    std::vector<Clause> clauses;
    for (auto &p : parts) {
        Clause c;
        c.whole = p;
        // Cut at the first colon: ca_occurrences.modified:"2026-12-01 - 2026-12-31" gives the
        // field modified and the quoted term with its two days.
        auto colon = p.find(':');
        c.field = colon == std::string::npos ? std::string() : p.substr(0, colon);
        c.term = colon == std::string::npos ? p : p.substr(colon + 1);
        if (c.field.rfind(prefix, 0) == 0) c.field = c.field.substr(prefix.size());
        // The span must be quoted, as the client sends it.
        if (c.field == "modified" && c.term.size() >= 2 && c.term.front() == '"' && c.term.back() == '"')
            c.modified = modifiedRange(c.term.substr(1, c.term.size() - 2));
        clauses.push_back(std::move(c));
    }
    return clauses;
}

bool modifiedIn(const Clause &c, Time modified) {
    // Without a usable span the clause matches no record. The end is exclusive, so a change at
    // midnight counts for the day that begins.
    return c.modified && modified >= c.modified->from && modified < c.modified->to;
}

}  // namespace

bool Store::matches(const Occurrence &occ, const Clause &c) const {
    const std::string &field = c.field, &term = c.term;
    if (c.whole == "*") return true;
    if (field == "modified") return modifiedIn(c, occ.modified);
    // A type can be named by its code or its number: type_id:recolement and type_id:116 give the
    // same hits.
    if (field == "type_id")
        return occ.type == OccType::Campaign ? (term == "campagne" || term == std::to_string(kCampaignType))
                                             : (term == "recolement" || term == std::to_string(kFicheType));
    if (field == "idno") return occ.idno == term;
    if (field == "occurrence_id") return std::to_string(occ.id) == term;
    const std::string needle = lower(term);
    // An empty text is contained in any text and would match all records.
    if (needle.empty()) return false;
    if (!field.empty()) {
        // Element or sub-element search: a word contained in a stored text or item label.
        for (const auto &a : occ.attrs)
            for (const auto &row : a.rows)
                for (const auto &[sub, v] : row.values) {
                    // The field may name the element, which searches all its parts, or a single
                    // part.
                    if (a.code != field && sub != field) continue;
                    std::string text = v.text;
                    // The stored text of a list value is empty, so its label is searched. at()
                    // finds the item because makeRow stores only ids that exist and items are not
                    // removed.
                    if (v.kind == Kind::List) text = items_.at(v.itemId).label;
                    if (lower(text).find(needle) != std::string::npos) return true;
                }
        return false;
    }
    return lower(occ.label).find(needle) != std::string::npos || lower(occ.idno).find(needle) != std::string::npos;
}

Json Store::findOccurrences(const std::string &q) const {
    std::shared_lock lock(mutex_);
    const auto clauses = parseQuery(q, "ca_occurrences.");
    Json out{{"ok", true}, {"total", 0}};
    Json results = Json::array();
    // The map is ordered by id, so hits come in ascending id order.
    for (const auto &[id, occ] : occurrences_) {
        if (!std::all_of(clauses.begin(), clauses.end(), [&](const Clause &c) { return matches(occ, c); })) continue;
        results.push_back({{"occurrence_id", occ.id}, {"id", occ.id}, {"idno", occ.idno}, {"display_label", occ.label}});
    }
    // No results member when nothing matched, only a total of 0.
    if (results.empty()) return out;
    out["total"] = results.size();
    out["results"] = std::move(results);
    return out;
}

// Tells three cases apart: null for a name outside the two relation bundles and the
// ca_occurrences. prefix, or for one asked without returnWithStructure; an empty object when the
// record has nothing to give; the data otherwise.
Json Store::bundleValue(const Occurrence &occ, const std::string &bundle, const Json &options, HitValues &made) const {
    const bool structure = options.is_object() && options.value("returnWithStructure", false) == true;
    const bool allLocales = options.is_object() && options.value("returnAllLocales", false) == true;
    const std::string id = std::to_string(occ.id);
    if (bundle == "ca_objects" || bundle == "ca_occurrences.related") {
        if (!structure) return nullptr;
        // Keyed by relation id, without the representations the item read adds.
        if (!made.related) made.related = relatedOccurrence(occ, false, {}, false);
        // Built for the first relation bundle that needs it and shared with the other one.
        Json &related = *made.related;
        const auto rows = related.find(bundle == "ca_objects" ? "ca_objects" : "ca_occurrences");
        Json out = Json::object();
        // Each bundle takes its own rows: moved, not copied.
        if (rows != related.end())
            for (Json &row : *rows) {
                // The key is read before the row is moved away. Moving is possible because a
                // bundle name occurs once in the request object, so the same rows are not asked
                // for again.
                const std::string key = row.value("relation_id", std::string());
                out[key] = std::move(row);
            }
        return out;
    }
    static const std::string prefix = "ca_occurrences.";
    if (bundle.rfind(prefix, 0) != 0 || !structure) return nullptr;
    const std::string code = bundle.substr(prefix.size());
    const ElementDef *def = findElement(code);
    const int mask = occ.type == OccType::Campaign ? OnCampaign : OnFiche;
    // An element that is unknown or belongs to another record type gives an empty object, not
    // null.
    if (!def || !(def->types & mask)) return Json::object();
    if (!made.attrs) made.attrs = attrsDefault(occ.attrs, "");
    const auto found = made.attrs->find(code);
    if (found == made.attrs->end()) return Json::object();
    // The item read's {value id: {locale: data}} as the search result gives it:
    // {row id: {locale id: {value id: data}}}, or {row id: {value id: data}} for one locale.
    Json byValue = Json::object();
    // Drops the locale level; fr_FR is the one locale attrsDefault writes.
    for (auto it = found->begin(); it != found->end(); ++it) byValue[it.key()] = (*it)["fr_FR"];
    // For record 42 and value 12 this is {42: {7: {12: data}}} with all locales and {42: {12:
    // data}} without.
    return Json{{id, allLocales ? Json{{kLocaleId, std::move(byValue)}} : std::move(byValue)}};
}

Json Store::findOccurrences(const std::string &q, const Json &bundles, long start, long limit, int *records) const {
    std::shared_lock lock(mutex_);
    const auto clauses = parseQuery(q, "ca_occurrences.");
    Json out{{"ok", true}, {"total", 0}};
    Json results = Json::array();
    long hits = 0;
    *records = 0;
    for (const auto &[id, occ] : occurrences_) {
        if (!std::all_of(clauses.begin(), clauses.end(), [&](const Clause &c) { return matches(occ, c); })) continue;
        // The count goes on after the page is full, because total must cover all hits. With start
        // 10 and limit 5, hits 0 to 9 are passed over, 10 to 14 are answered and the rest are only
        // counted.
        if (hits++ < start || (limit > 0 && long(results.size()) >= limit)) continue;
        Json hit{{"occurrence_id", occ.id}, {"id", occ.id}, {"idno", occ.idno}, {"display_label", occ.label}};
        // Made anew for each hit, since it caches data of this one record.
        HitValues made;
        // Bundles whose name contains ca_users get no member at all, whereas an unknown one gets a
        // null.
        for (auto it = bundles.begin(); it != bundles.end(); ++it)
            if (it.key().find("ca_users") == std::string::npos) hit[it.key()] = bundleValue(occ, it.key(), *it, made);
        results.push_back(std::move(hit));
        ++*records;
    }
    // Given even when the page is empty: a start beyond the last hit leaves total above 0 and no
    // results.
    out["total"] = hits;
    if (start > 0) out["start"] = start;
    if (limit > 0) out["limit"] = limit;
    if (!results.empty()) out["results"] = std::move(results);
    return out;
}

Json Store::occurrenceModel() const {
    // Takes no lock, because it reads only the constant element table.
    Json out{{"ok", true}};
    for (const auto &[type, mask, itemId, label] :
         {std::tuple{"campagne", int(OnCampaign), kCampaignType, "Campagne de récolement"},
          std::tuple{"recolement", int(OnFiche), kFicheType, "Fiche de récolement"}}) {
        Json elements = Json::object();
        for (const ElementDef &def : elementDefs()) {
            if (!(def.types & mask)) continue;
            Json inSet = Json::object();
            for (const SubDef &sub : def.subs)
                inSet[sub.code] = {{"element_code", sub.code},
                                   {"datatype", sub.kind == Kind::List ? "List" : sub.kind == Kind::Date ? "DateRange" : "Text"}};
            elements[def.code] = {{"elements_in_set", std::move(inSet)}, {"name", def.code}};
        }
        out[type] = {{"type_info", {{"item_id", std::to_string(itemId)}, {"idno", type}, {"display_label", label}}},
                     {"elements", std::move(elements)}};
    }
    return out;
}

Json Store::findObjects(const std::string &q) const {
    std::shared_lock lock(mutex_);
    const auto clauses = parseQuery(q, "ca_objects.");
    Json out{{"ok", true}, {"total", 0}};
    Json results = Json::array();
    for (const auto &[id, obj] : objects_) {
        // Each clause must be a modified one, so * or a label search finds no object.
        const bool hit = std::all_of(clauses.begin(), clauses.end(), [&](const Clause &c) {
            return c.field == "modified" && modifiedIn(c, obj.modified);
        });
        if (hit) results.push_back({{"object_id", obj.id}, {"id", obj.id}, {"idno", obj.idno}, {"display_label", obj.label}});
    }
    if (results.empty()) return out;
    out["total"] = results.size();
    out["results"] = std::move(results);
    return out;
}

std::optional<Json> Store::findListItems(const std::string &q, bool qualifiedOnly) const {
    std::shared_lock lock(mutex_);
    // Stays empty when neither prefix fits; parseId refuses an empty text, and the answer is then
    // an empty find. 22 and 8 are the lengths of the two prefixes.
    std::string rest;
    if (q.rfind("ca_list_items.list_id:", 0) == 0) rest = q.substr(22);
    else if (!qualifiedOnly && q.rfind("list_id:", 0) == 0) rest = q.substr(8);
    int listId = 0;
    Json out{{"ok", true}, {"total", 0}};
    static const std::string byCode = "ca_lists.list_code:";
    // A list code is first turned into its id; an unknown code answers like an empty list.
    if (q.rfind(byCode, 0) == 0) {
        auto code = listCodes_.find(q.substr(byCode.size()));
        if (code == listCodes_.end()) return out;
        listId = code->second;
    } else if (!parseId(rest, &listId)) {
        return out;
    }
    auto it = lists_.find(listId);
    if (it == lists_.end() || it->second.empty()) return out;
    Json results = Json::array();
    for (int id : it->second) {
        const auto &item = items_.at(id);
        results.push_back({{"item_id", item.id}, {"id", item.id}, {"idno", item.idno}, {"display_label", item.label}});
    }
    out["total"] = results.size();
    out["results"] = std::move(results);
    return out;
}

// ---------------------------------------------------------------- item reads

Json Store::repsJson(const Object &o, const std::string &label, const std::string &base, bool stockOnly) const {
    // Keyed by representation id. stockOnly, used by the edit format, keeps the preview170 version
    // alone; a representation without that version is still listed, but with no URLs.
    Json reps = Json::object();
    for (const auto &rep : o.reps) {
        Json urls = Json::object(), tags = Json::object(), info = Json{{"original_filename", ""}};
        Json paths = Json::object(), dims = Json::object();
        for (const auto &v : rep.versions) {
            if (stockOnly && v != "preview170") continue;
            auto [w, h] = versionSize(v, rep.portrait);
            std::string file = "ca_object_representations_media_" + std::to_string(rep.id) + "_" + v + ".png";
            // The folder is the id divided by 100 without remainder: 1234 goes to folder 12. The
            // number before the file name comes from mediaMagic and is the same on each call.
            std::string url = base + "/media/collectiveaccess/images/" + std::to_string(rep.id / 100) + "/" +
                              std::to_string(mediaMagic(rep.id, v)) + "_" + file;
            urls[v] = url;
            paths[v] = "/var/lib/ca-demo/media/" + file;
            dims[v] = std::to_string(w) + "p x " + std::to_string(h) + "p; 8 bpp; sRGB";
            tags[v] = "<img src='" + url + "' width='" + std::to_string(w) + "' height='" + std::to_string(h) +
                      "' alt='" + label + "' />";
            info[v] = {{"VOLUME", "images"}, {"MIMETYPE", "image/png"}, {"WIDTH", std::to_string(w)},
                       {"HEIGHT", std::to_string(h)}, {"FILENAME", file}, {"EXTENSION", "png"}};
        }
        std::string id = std::to_string(rep.id);
        // Room for 32 hex digits and the end mark. The text is made from four hashes of the id and
        // only has the form of an MD5 sum; it does not depend on the picture.
        char md5[33];
        std::snprintf(md5, sizeof md5, "%08x%08x%08x%08x", mediaMagic(rep.id, "a"), mediaMagic(rep.id, "b"),
                      mediaMagic(rep.id, "c"), mediaMagic(rep.id, "d"));
        reps[id] = {{"representation_id", id},
                    {"is_primary", rep.primary ? "1" : "0"},
                    {"access", "1"},
                    {"status", "0"},
                    {"is_transcribable", "0"},
                    {"name", "Français"},
                    {"locale_id", kLocaleId},
                    {"type_id", "142"},
                    {"idno", ""},
                    {"idno_sort", ""},
                    {"md5", md5},
                    {"mimetype", "image/png"},
                    {"original_filename", ""},
                    {"rank", std::to_string(rep.rank)},
                    {"relation_id", id},
                    {"tags", std::move(tags)},
                    {"urls", std::move(urls)},
                    {"typename", rep.primary ? "front" : "back"},
                    {"label", "[BLANK]"},
                    {"info", std::move(info)},
                    {"paths", std::move(paths)},
                    {"dimensions", std::move(dims)},
                    {"is_embedded", "0"},
                    {"num_multifiles", "0"},
                    {"num_transcriptions", "0"}};
    }
    return reps;
}

// The members of a related row that follow the other record's type and id, in the real
// server's order; the edit format leaves out the dates, source and labels.
static void relationMembers(Json &row, const Relation &rel, const RelType &rt, bool edit, int selfId,
                            const std::string &name, const std::string &idno, const std::string &direction,
                            const std::string &typeName)
{
    // Json is the ordered kind, so the order of these assignments is the order in the answer. The
    // type id has a different member name in each format.
    if (edit) {
        row["type_id"] = std::to_string(rt.id);
    } else {
        row["sdatetime"] = nullptr;
        row["edatetime"] = nullptr;
        row["relationship_type_id"] = std::to_string(rt.id);
    }
    row["idno"] = idno;
    row["idno_sort"] = idno;
    // bundleValue uses this text as the key of the row.
    row["relation_id"] = std::to_string(rel.id);
    row["name"] = name;
    row["locale_id"] = kLocaleId;
    if (!edit) row["source_info"] = "";
    row["row_id"] = std::to_string(selfId);
    row["rank"] = std::to_string(rel.rank);
    if (!edit) row["labels"] = Json{{kLocaleId, name}};
    row["_key"] = "relation_id";
    row["direction"] = direction;
    row["relationship_typename"] = typeName;
    row["relationship_type_code"] = rel.code;
    row["label"] = name;
}

Json Store::relatedOccurrence(const Occurrence &self, bool edit, const std::string &base, bool representations) const {
    Json occs = Json::array(), objs = Json::array();
    for (int index : self.relations) {
        const Relation &rel = relations_[static_cast<size_t>(index)];
        const RelType *rt = relType(rel.code);
        // A campaign is the one occurrence that stands on the left; a fiche is on the right
        // towards campaigns and objects alike.
        bool selfIsLeft = rel.code == "campagne_fiche" && rel.left == self.id;
        std::string direction = selfIsLeft ? "ltor" : "rtol";
        std::string typename_ = selfIsLeft ? rt->leftToRight : rt->rightToLeft;
        Json row = Json::object();
        std::string name, idno;
        int otherType = 0;
        if (rel.code == "campagne_fiche") {
            // at() finds the other record because remove unlinks a record from both sides before
            // it erases it.
            const Occurrence &other = occurrences_.at(selfIsLeft ? rel.right : rel.left);
            name = other.label;
            idno = other.idno;
            otherType = other.type == OccType::Campaign ? kCampaignType : kFicheType;
            row["item_type_id"] = std::to_string(otherType);
            if (!edit) row["item_source_id"] = nullptr;
            row["occurrence_id"] = std::to_string(other.id);
        } else {
            const Object &other = objects_.at(rel.left);
            name = other.label;
            idno = other.idno;
            row["item_type_id"] = std::to_string(kObjectType);
            if (!edit) row["item_source_id"] = nullptr;
            row["object_id"] = std::to_string(other.id);
        }
        relationMembers(row, rel, *rt, edit, self.id, name, idno, direction, typename_);
        if (rel.code == "campagne_fiche") {
            // Occurrences have no pictures here, but the item read still carries the empty array.
            if (!edit && representations) row["representations"] = Json::array();
            occs.push_back(std::move(row));
        } else {
            if (!edit && representations) {
                const Object &other = objects_.at(rel.left);
                row["representations"] = other.reps.empty() ? Json::array() : repsJson(other, name, base, false);
            }
            objs.push_back(std::move(row));
        }
    }
    // Members appear only when they have rows, so callers can test the result for empty.
    Json related = Json::object();
    if (!objs.empty()) related["ca_objects"] = std::move(objs);
    if (!occs.empty()) related["ca_occurrences"] = std::move(occs);
    return related;
}

Json Store::relatedObject(const Object &self, bool edit) const {
    Json occs = Json::array();
    for (int index : self.relations) {
        const Relation &rel = relations_[static_cast<size_t>(index)];
        const RelType *rt = relType(rel.code);
        // An object is the left end of all its relations, so the other record is a fiche and the
        // direction is ltor throughout.
        const Occurrence &fiche = occurrences_.at(rel.right);
        Json row = Json::object();
        row["item_type_id"] = std::to_string(kFicheType);
        if (!edit) row["item_source_id"] = nullptr;
        row["occurrence_id"] = std::to_string(fiche.id);
        relationMembers(row, rel, *rt, edit, self.id, fiche.label, fiche.idno, "ltor", rt->leftToRight);
        if (!edit) row["representations"] = Json::array();
        occs.push_back(std::move(row));
    }
    Json related = Json::object();
    if (!occs.empty()) related["ca_occurrences"] = std::move(occs);
    return related;
}

// The default format's preferred label of a record, as the real server lays it out.
static Json preferredLabels(const char *idKey, const std::string &id, const std::string &label, int typeId)
{
    // The store keeps no separate id for a label, so the record's own id fills label_id.
    return {{"fr_FR", Json::array({{{"label_id", id},
                                    {idKey, id},
                                    {"locale_id", kLocaleId},
                                    {"type_id", nullptr},
                                    {"name", label},
                                    {"name_sort", label},
                                    {"source_info", ""},
                                    {"is_preferred", "1"},
                                    {"sdatetime", nullptr},
                                    {"edatetime", nullptr},
                                    {"access", "0"},
                                    {"notes", ""},
                                    {"item_type_id", std::to_string(typeId)}}})}};
}


Json Store::occurrenceDefault(const std::string &key, const std::string &base) const {
    std::shared_lock lock(mutex_);
    const Occurrence *o = occurrenceByKey(key);
    if (!o) return errorAnswer("ID does not exist");
    const int typeId = o->type == OccType::Campaign ? kCampaignType : kFicheType;
    const std::string id = std::to_string(o->id);
    Json out{{"ok", true}};
    out["preferred_labels"] = preferredLabels("occurrence_id", id, o->label, typeId);
    out["occurrence_id"] = {{"value", o->id}};
    out["intrinsic"] = {{"occurrence_id", o->id}, {"type_id", typeId}, {"idno", o->idno}, {"access", 0},
                        {"status", 0},           {"deleted", "0"},    {"rank", o->id}};
    out["type_id"] = {{"value", typeId},
                      {"display_text",
                       o->type == OccType::Campaign
                           ? Json{{"en_US", "Check campaign"}, {"fr_FR", "Campagne de récolement"}}
                           : Json{{"en_US", "Check record"}, {"fr_FR", "Fiche de récolement"}}}};
    out["idno"] = {{"value", o->idno}};
    out["access"] = {{"value", 0}, {"display_text", {{"en_US", "not accessible to public"}, {"fr_FR", nullptr}}}};
    out["status"] = {{"value", 0}, {"display_text", {{"en_US", "new"}, {"fr_FR", nullptr}}}};
    out["deleted"] = {{"value", "0"}};
    out["rank"] = {{"value", o->id}};
    out["num_comments"] = 0;
    Json attrs = attrsDefault(o->attrs, "ca_occurrences.");
    // Attributes go to the top level of the answer, next to the fixed members; the prefix in their
    // names keeps them apart from those.
    for (auto &[k, v] : attrs.items()) out[k] = std::move(v);
    Json related = relatedOccurrence(*o, false, base);
    if (!related.empty()) out["related"] = std::move(related);
    return out;
}

Json Store::occurrenceEdit(const std::string &key) const {
    std::shared_lock lock(mutex_);
    const Occurrence *o = occurrenceByKey(key);
    if (!o) return errorAnswer("ID does not exist");
    const int typeId = o->type == OccType::Campaign ? kCampaignType : kFicheType;
    Json out{{"ok", true}};
    out["intrinsic_fields"] = {{"occurrence_id", o->id}, {"type_id", typeId}, {"idno", o->idno}, {"access", 0},
                               {"status", 0},           {"deleted", "0"},    {"rank", o->id}};
    out["preferred_labels"] = Json::array(
        {{{"locale", "fr_FR"}, {"name", o->label}, {"access", "0"}, {"notes", ""}, {"source_info", ""}}});
    Json attrs = attrsEdit(o->attrs);
    // A record without values has no "attributes" member at all.
    if (!attrs.empty()) out["attributes"] = std::move(attrs);
    // The base URL is empty because edit rows carry no representations.
    Json related = relatedOccurrence(*o, true, {});
    if (!related.empty()) out["related"] = std::move(related);
    return out;
}

Json Store::object(const std::string &key, bool edit, const std::string &base) const {
    std::shared_lock lock(mutex_);
    const Object *o = objectByKey(key);
    if (!o) return errorAnswer("ID does not exist");
    const std::string id = std::to_string(o->id);
    Json out{{"ok", true}};
    if (edit) {
        out["intrinsic_fields"] = {{"object_id", o->id}, {"type_id", kObjectType}, {"idno", o->idno},
                                   {"access", 0},        {"status", 0},           {"deleted", "0"}};
        out["preferred_labels"] = Json::array(
            {{{"locale", "fr_FR"}, {"name", o->label}, {"access", "0"}, {"notes", ""}, {"source_info", ""}}});
        Json attrs = attrsEdit(o->attrs);
        if (!attrs.empty()) out["attributes"] = std::move(attrs);
        // The edit format lists pictures with preview170 only, the default format with all their
        // versions.
        if (!o->reps.empty()) out["representations"] = repsJson(*o, o->label, base, true);
    } else {
        out["preferred_labels"] = preferredLabels("object_id", id, o->label, kObjectType);
        out["object_id"] = {{"value", o->id}};
        out["intrinsic"] = {{"object_id", o->id}, {"type_id", kObjectType}, {"idno", o->idno},
                            {"access", 0},        {"status", 0},           {"deleted", "0"}};
        out["type_id"] = {{"value", kObjectType}, {"display_text", {{"en_US", "Object"}, {"fr_FR", "Objet"}}}};
        out["idno"] = {{"value", o->idno}};
        out["num_comments"] = 0;
        Json attrs = attrsDefault(o->attrs, "ca_objects.");
        for (auto &[k, v] : attrs.items()) out[k] = std::move(v);
        if (!o->reps.empty()) out["representations"] = repsJson(*o, o->label, base, false);
    }
    Json related = relatedObject(*o, edit);
    if (!related.empty()) out["related"] = std::move(related);
    return out;
}

// ---------------------------------------------------------------- writes

WriteResult Store::write(const std::string &idText, const std::string &body, bool strictCodes,
                         const std::set<std::string> &dropCodes, Json *answer) {
    WriteResult result;
    // The third argument turns exceptions off, so bad JSON comes back as a discarded value. This
    // is done before the lock is taken, and *answer stays untouched on this path.
    Json doc = Json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        result.ok = false;
        result.httpStatus = 500;
        return result;
    }
    std::unique_lock lock(mutex_);
    Occurrence *o = occurrenceByKey(idText);
    if (!o) {
        // httpStatus stays 200 here: only a body that is not a JSON object gives 500.
        result.ok = false;
        result.errors = {"ID does not exist"};
        *answer = errorAnswer("ID does not exist");
        return result;
    }
    const Json remove = doc.value("remove_attributes", Json::array());
    const Json attributes = doc.value("attributes", Json::object());
    // value() hands over a member of whatever type is there, so the shapes are checked before the
    // loops below rely on them.
    if (!remove.is_array() || !attributes.is_object()) {
        result.errors.push_back("remove_attributes must be an array and attributes an object");
    }
    // Returns the definition when this record's type may have the element. Otherwise the result is
    // null, and strict mode also records an error while the lenient one stays silent.
    auto usable = [&](const std::string &code) -> const ElementDef * {
        const ElementDef *def = findElement(code);
        if (def && (def->types & typeMask(o->type))) return def;
        if (strictCodes) result.errors.push_back("Element '" + code + "' is not defined for this record type");
        return nullptr;
    };
    // Changes are collected first and applied only when no error was found, so a refused write
    // leaves the record as it was.
    std::vector<std::string> toClear;
    std::vector<std::pair<std::string, std::vector<Row>>> toAppend;
    if (result.errors.empty()) {
        for (const auto &c : remove) {
            if (!c.is_string()) {
                result.errors.push_back("remove_attributes holds " + c.dump());
                continue;
            }
            const std::string code = c.get<std::string>();
            // usable comes first, so an unknown code is reported in strict mode even if it is in
            // dropCodes.
            if (usable(code) && !dropCodes.count(code)) toClear.push_back(code);
        }
        for (const auto &[code, rows] : attributes.items()) {
            const ElementDef *def = usable(code);
            if (!def || dropCodes.count(code)) continue;
            if (!rows.is_array()) {
                result.errors.push_back("the values of " + code + " are not an array");
                continue;
            }
            std::vector<Row> made;
            for (const auto &r : rows) {
                Row row;
                // The loop goes on after an error, so the answer lists the refused rows together.
                if (auto err = makeRow(*def, r, dropCodes, &row)) result.errors.push_back(*err);
                else if (!row.values.empty()) made.push_back(std::move(row));
            }
            toAppend.emplace_back(code, std::move(made));
        }
    }
    if (!result.errors.empty()) {
        result.ok = false;
        Json errs = Json::array();
        for (const auto &e : result.errors) errs.push_back(e);
        *answer = Json{{"ok", false}, {"errors", errs}};
        return result;
    }
    // Clearing before appending makes a code that stands in both members a replacement; a code in
    // attributes alone adds rows to the old ones.
    for (const auto &code : toClear) applyRows(o->attrs, code, {}, true);
    for (auto &[code, rows] : toAppend) applyRows(o->attrs, code, std::move(rows), false);
    // Set even when all codes were ignored or dropped, as the write itself succeeded.
    o->modified = nowTime();
    *answer = Json{{"ok", true}, {"occurrence_id", std::to_string(o->id)}};
    return result;
}

// ---------------------------------------------------------------- changes without the client

std::vector<int> *Store::leftRelations(const Relation &rel, Time **modified) {
    // Sets *modified and returns the list, or returns null and leaves *modified alone when the
    // left record is not there.
    if (rel.code == "campagne_fiche") {
        auto it = occurrences_.find(rel.left);
        if (it == occurrences_.end()) return nullptr;
        *modified = &it->second.modified;
        return &it->second.relations;
    }
    auto it = objects_.find(rel.left);
    if (it == objects_.end()) return nullptr;
    *modified = &it->second.modified;
    return &it->second.relations;
}

void Store::addRelation(const std::string &code, int left, int right, Time at) {
    Relation rel;
    rel.code = code;
    // relations_ does not shrink, so an id of index + 1 is not given twice.
    rel.id = static_cast<int>(relations_.size()) + 1;
    rel.rank = rel.id;
    rel.left = left;
    rel.right = right;
    const int index = static_cast<int>(relations_.size());
    relations_.push_back(rel);
    Time *leftModified = nullptr;
    if (auto *list = leftRelations(rel, &leftModified)) {
        list->push_back(index);
        *leftModified = at;
    }
    // right must be a stored occurrence, or at() throws.
    Occurrence &fiche = occurrences_.at(right);
    fiche.relations.push_back(index);
    fiche.modified = at;
}

void Store::dropRelation(int index, Time at) {
    // The relation stays in relations_ (records hold indexes into it); only the records forget it.
    const Relation &rel = relations_[static_cast<size_t>(index)];
    // erase with remove takes out the index wherever it stands and keeps the order of the others;
    // each record that loses the relation counts as modified.
    auto drop = [&](std::vector<int> &list, Time &modified) {
        list.erase(std::remove(list.begin(), list.end(), index), list.end());
        modified = at;
    };
    Time *leftModified = nullptr;
    if (auto *list = leftRelations(rel, &leftModified)) drop(*list, *leftModified);
    auto fiche = occurrences_.find(rel.right);
    if (fiche != occurrences_.end()) drop(fiche->second.relations, fiche->second.modified);
}

Json Store::touch(int id, bool object, Time at, int *status) {
    std::unique_lock lock(mutex_);
    Time *slot = nullptr;
    if (object) {
        auto it = objects_.find(id);
        if (it != objects_.end()) slot = &it->second.modified;
    } else {
        auto it = occurrences_.find(id);
        if (it != occurrences_.end()) slot = &it->second.modified;
    }
    if (!slot) {
        *status = 404;
        return errorAnswer("ID does not exist");
    }
    *slot = at;
    *status = 200;
    return Json{{"ok", true}, {"id", id}, {"modified", formatTimestamp(at)}};
}

Json Store::relate(int campaign, int fiche, bool link, int *status) {
    std::unique_lock lock(mutex_);
    auto c = occurrences_.find(campaign), f = occurrences_.find(fiche);
    if (c == occurrences_.end() || c->second.type != OccType::Campaign) {
        *status = 404;
        return errorAnswer("campaign " + std::to_string(campaign) + " does not exist");
    }
    if (f == occurrences_.end() || f->second.type != OccType::Fiche) {
        *status = 404;
        return errorAnswer("fiche " + std::to_string(fiche) + " does not exist");
    }
    int existing = -1;
    // Dropped relations are no longer in the fiche's list, so a pair that was unlinked can be
    // linked again, with a new relation and id.
    for (int index : f->second.relations) {
        const Relation &rel = relations_[static_cast<size_t>(index)];
        if (rel.code == "campagne_fiche" && rel.left == campaign) existing = index;
    }
    if (link && existing >= 0) {
        *status = 400;
        return errorAnswer("already related");
    }
    if (!link && existing < 0) {
        *status = 404;
        return errorAnswer("not related");
    }
    const Time now = nowTime();
    if (link) addRelation("campagne_fiche", campaign, fiche, now);
    else dropRelation(existing, now);
    *status = 200;
    return Json{{"ok", true}, {"campaign", campaign}, {"fiche", fiche}, {"modified", formatTimestamp(now)}};
}

Json Store::remove(int id, int *status) {
    std::unique_lock lock(mutex_);
    auto it = occurrences_.find(id);
    if (it == occurrences_.end()) {
        *status = 404;
        return errorAnswer("ID does not exist");
    }
    const Time now = nowTime();
    // The records it was related to lose that relation and count as modified.
    const std::vector<int> links = it->second.relations;
    // Must come before the erase below, because dropRelation looks the records up again. links is
    // a copy, since dropRelation shortens the list it came from.
    for (int index : links) dropRelation(index, now);
    occurrenceIdnos_.erase(it->second.idno);
    occurrences_.erase(it);
    *status = 200;
    return Json{{"ok", true}, {"id", id}};
}

Json Store::create(const Json &record, int *status) {
    // The status is 400 until the end, so each early return is a refusal. The record is stored
    // only after all checks have passed.
    std::unique_lock lock(mutex_);
    *status = 400;
    if (!record.is_object()) return errorAnswer("the body must be a JSON object");
    Occurrence occ;
    const std::string type = record.value("type", "");
    if (type == "campagne") occ.type = OccType::Campaign;
    else if (type == "recolement") occ.type = OccType::Fiche;
    else return errorAnswer("type must be recolement or campagne");
    // One above the highest id present: after 41 comes 42, with REC-42 as the default idno and
    // Fiche REC-42 as the default label of a fiche.
    occ.id = occurrences_.empty() ? 1 : occurrences_.rbegin()->first + 1;
    const char *prefix = occ.type == OccType::Campaign ? "CAMP-" : "REC-";
    occ.idno = record.value("idno", prefix + std::to_string(occ.id));
    occ.label = record.value("label", std::string(occ.type == OccType::Campaign ? "Campagne " : "Fiche ") + occ.idno);
    // Checked for a default idno as well, since another record may have been given that text.
    if (occurrenceIdnos_.count(occ.idno)) return errorAnswer("idno " + occ.idno + " is taken");
    const Time now = nowTime();
    occ.modified = now;
    if (auto given = record.find("modified"); given != record.end()) {
        auto t = given->is_string() ? parseTimestamp(given->get<std::string>()) : std::nullopt;
        if (!t) return errorAnswer("modified time " + given->dump() + " is not readable");
        occ.modified = *t;
    }
    const std::set<std::string> none;
    const Json &attrs = member(record, "attributes");
    if (!attrs.is_null() && !attrs.is_object()) return errorAnswer("attributes must be an object");
    // items() on a null gives nothing, so a record without attributes passes through. Codes are
    // checked as strictly as in load.
    for (const auto &[code, rows] : attrs.items()) {
        const ElementDef *def = findElement(code);
        if (!def || !(def->types & typeMask(occ.type)) || !rows.is_array())
            return errorAnswer("element " + code + " is not defined for this record type");
        std::vector<Row> made;
        for (const auto &r : rows) {
            Row row;
            if (auto err = makeRow(*def, r, none, &row)) return errorAnswer(*err);
            if (!row.values.empty()) made.push_back(std::move(row));
        }
        applyRows(occ.attrs, code, std::move(made), false);
    }
    // A new fiche may join a campaign and check an object at once.
    const int campaign = record.value("campaign", 0), object = record.value("object", 0);
    if (campaign && (occ.type != OccType::Fiche || !occurrences_.count(campaign) ||
                     occurrences_.at(campaign).type != OccType::Campaign))
        return errorAnswer("campaign " + std::to_string(campaign) + " cannot take this record");
    if (object && (occ.type != OccType::Fiche || !objects_.count(object)))
        return errorAnswer("object " + std::to_string(object) + " cannot take this record");
    const int id = occ.id;
    const Time modified = occ.modified;
    occurrenceIdnos_[occ.idno] = id;
    Json answer{{"ok", true}, {"id", id}, {"idno", occ.idno}};
    // Stored before the links are made, because addRelation looks the fiche up.
    occurrences_[id] = std::move(occ);
    if (campaign) addRelation("campagne_fiche", campaign, id, now);
    if (object) addRelation("recole", object, id, now);
    // addRelation has set the fiche's time to now; this puts back the time asked for. The campaign
    // and the object keep now.
    occurrences_.at(id).modified = modified;
    answer["modified"] = formatTimestamp(modified);
    *status = 200;
    return answer;
}

}  // namespace demo
