/*
 * Reduces the JSON attributes of a fiche to a few flags and one presence text, and sums these into
 * the figures of a campaign or a group. The text helpers trim UTF-8, fold accents and classify
 * words; deriveFacts applies them to five elements of the attributes, and campaignStats goes
 * through the fiches in chunks, deriving what a chunk lacks before counting it. A group's figures
 * are the sum of its campaigns' figures unless a fiche id occurs twice, when they are counted
 * afresh over the distinct fiches. The text helpers pass views into the JSON or a caller's buffer,
 * so that storage must outlive the result.
 */
#include "cache/stats.h"

#include "ca/readers.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

// The dashboard recomputes these over every cached fiche at each change of the state. Each
// fiche keeps the few facts the counts need beside its attributes (see FicheAttributes), so
// a call over unchanged fiches reads those facts only, and derives them again for the fiches
// whose attributes changed since.

namespace {

// Length of the white-space character at the start of s (0 when none). The set is the
// application's: U+0009..U+000D, U+0020, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000, U+FEFF.
std::size_t blankAtStart(std::string_view s)
{
    if (s.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20)
        return 1;
    // U+00A0 is C2 A0, the only two-byte blank of the set; the three-byte ones are told apart by
    // their first byte below.
    if (s.size() >= 2 && b0 == 0xC2 && static_cast<unsigned char>(s[1]) == 0xA0)
        return 2;
    if (s.size() < 3)
        return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    switch (b0) {
    case 0xE1: return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:
        // E2 80 80..8A is U+2000..U+200A, E2 80 A8 and A9 are U+2028 and U+2029, and E2 80 AF is
        // U+202F.
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3;
        return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;
    case 0xE3: return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    case 0xEF: return (b1 == 0xBB && b2 == 0xBF) ? 3 : 0;
    default: return 0;
    }
}

// Length of the white-space character at the end of s (0 when none).
std::size_t blankAtEnd(std::string_view s)
{
    if (s.empty())
        return 0;
    const auto last = static_cast<unsigned char>(s.back());
    // A byte below 0x80 is a whole character in UTF-8, so it can be tested alone; a higher one is
    // the tail of a longer sequence.
    if (last < 0x80)
        return blankAtStart(s.substr(s.size() - 1));
    // The length must be compared, not just tested for non-zero: a tail that starts with a space
    // would give 1, and a blank that does not reach the end of s must not be cut.
    if (s.size() >= 2 && blankAtStart(s.substr(s.size() - 2)) == 2)
        return 2;
    if (s.size() >= 3 && blankAtStart(s.substr(s.size() - 3)) == 3)
        return 3;
    return 0;
}

// Drops blanks from both ends one character at a time and returns a view into the same storage.
// Text made of blanks alone is emptied by the first loop, and the second then stops at once.
std::string_view trimView(std::string_view s)
{
    while (std::size_t n = blankAtStart(s))
        s.remove_prefix(n);
    while (std::size_t n = blankAtEnd(s))
        s.remove_suffix(n);
    return s;
}

// A member name that member order puts first: plain decimal, no sign, no leading zero
// (except "0"), below 2^32 - 1. Gives its value, or -1.
long long integerKey(std::string_view key)
{
    // Ten digits are enough for 4294967294, the highest value accepted, and the limit keeps the
    // sum below far from overflowing. "0" passes, "007" and the empty text do not.
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0'))
        return -1;
    long long v = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v < 4294967295LL ? v : -1;
}

// The trimmed text of a JSON string; a null pointer or a value of another type gives an empty
// view, so numbers and booleans do not count as text. The string is taken by reference because the
// view returned points into it.
std::string_view textOf(const Json *value)
{
    if (!value || !value->is_string())
        return {};
    return trimView(value->get_ref<const std::string &>());
}

// The member of a record or array under key, or its first member in member order when key
// is empty; nullptr when there is none.
const Json *keyedMember(const Json &value, std::string_view key)
{
    // Callers pass an object or an array only; what is not an object is read as an array further
    // down.
    if (value.is_object()) {
        const auto &members = value.get_ref<const Json::object_t &>();
        if (!key.empty()) {
            for (const auto &m : members)
                if (m.first == key)
                    return &m.second;
            return nullptr;
        }
        const Json *first = nullptr;
        const Json *lowestInteger = nullptr;
        long long lowest = -1;
        // Finds the first member in one pass, keeping both the first stored and the one with the
        // lowest integer key. With the keys "b", "10", "2" in that order the result is the member
        // "2", since integer keys come before the others whatever their place.
        for (const auto &m : members) {
            if (!first)
                first = &m.second;
            const long long k = integerKey(m.first);
            if (k >= 0 && (lowest < 0 || k < lowest)) {
                lowest = k;
                lowestInteger = &m.second;
            }
        }
        // The first member key must not be empty.
        if (lowestInteger)
            return lowestInteger;
        if (first && !members.front().first.empty())
            return first;
        return nullptr;
    }
    // An array's members are its elements under the keys "0", "1", …
    const auto &elements = value.get_ref<const Json::array_t &>();
    // An empty key means the first element. A key that is not a plain integer gives -1 and so
    // finds nothing, as does an index past the end.
    const long long index = key.empty() ? 0 : integerKey(key);
    if (index < 0 || std::size_t(index) >= elements.size())
        return nullptr;
    return &elements[std::size_t(index)];
}

// The rule of the first cached text, on a view: the first non-blank text of the values.
std::string_view firstTextView(const Json *values, std::string_view subCode)
{
    if (!values || !values->is_array())
        return {};
    for (const Json &v : values->get_ref<const Json::array_t &>()) {
        // A plain string counts as it is, whatever subCode says. A blank text does not end the
        // search: for [" ", {"done": "oui"}] with subCode "done" the result is "oui".
        if (v.is_string()) {
            if (auto t = textOf(&v); !t.empty())
                return t;
        } else if (v.is_object() || v.is_array()) {
            if (auto t = textOf(keyedMember(v, subCode)); !t.empty())
                return t;
        }
    }
    return {};
}

// The second text must already be lower case, as only the first is folded. Bytes outside A to Z
// are compared unchanged.
bool equalsAsciiNoCase(std::string_view a, std::string_view lower)
{
    if (a.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

// The words of a text, lower case, without accents; anything but a letter or a digit
// separates words ("Non_localisé" gives non, localise).
std::vector<std::string> foldedWords(std::string_view s)
{
    // The last word is the one being built, and cut opens a new one only if it holds something.
    // Runs of separators therefore leave no empty words, except perhaps one at the end, removed
    // before returning.
    std::vector<std::string> words(1);
    const auto put = [&](const char *letters) {
        words.back() += letters;
    };
    const auto cut = [&] {
        if (!words.back().empty())
            words.emplace_back();
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            words.back() += char(c);
        } else if (c >= 'A' && c <= 'Z') {
            words.back() += char(c - 'A' + 'a');
        } else if (c == 0xC3 && i + 1 < s.size()) {
            // In UTF-8 the letters U+00C0 to U+00FF are C3 followed by 80..BF, and lower case
            // differs from upper case by 0x20. Clearing that bit takes é (C3 A9) to 0x89, the same
            // as É, which the range 88..8B turns into e. The increment of i consumes the second
            // byte so it is not read again as a separator.
            const auto n = static_cast<unsigned char>(s[++i]) & ~0x20u;   // upper and lower case alike
            if (n >= 0x80 && n <= 0x85) put("a");
            else if (n == 0x87) put("c");
            else if (n >= 0x88 && n <= 0x8B) put("e");
            else if (n >= 0x8C && n <= 0x8F) put("i");
            else if (n == 0x91) put("n");
            else if (n >= 0x92 && n <= 0x96) put("o");
            else if (n >= 0x99 && n <= 0x9C) put("u");
            else cut();
        } else if (c == 0xC5 && i + 1 < s.size() && (s[i + 1] == '\x92' || s[i + 1] == '\x93')) {
            ++i;
            put("oe");
        } else {
            // Each byte of a character not handled above lands here in turn; the repeated cuts
            // have no effect after the first.
            cut();
        }
    }
    if (words.back().empty())
        words.pop_back();
    return words;
}

// A word without its plural and feminine endings: vues, vue and vu give vu.
std::string_view stemOf(std::string_view w)
{
    // The length limits keep short words whole. "egarees" loses its s, then two e's, and gives
    // "egar"; "vole" gives "vol" and stops there because three letters are left.
    if (w.size() > 2 && w.back() == 's')
        w.remove_suffix(1);
    for (int k = 0; k < 2 && w.size() > 3 && w.back() == 'e'; ++k)
        w.remove_suffix(1);
    // "vue" is too short for the loop above, so it needs a case of its own.
    if (w == "vue")
        return "vu";
    return w;
}

bool oneOf(std::string_view w, std::initializer_list<std::string_view> set)
{
    return std::find(set.begin(), set.end(), w) != set.end();
}

// Collects what the words hint at, then lets the order of the tests at the end settle conflicts.
// "Non_localisé" sets both negation and seen, and comes out as Missing because negation is tested
// before seen.
PresenceClass classifyWords(const std::vector<std::string> &words)
{
    if (words.empty())
        return PresenceClass::NotFilled;
    bool negation = false;
    bool seen = false, missing = false, destroyed = false, deposited = false, unfilled = false;
    for (const std::string &word : words) {
        // Negations are looked up in the unstemmed word, since stemming would turn "pas" into "pa"
        // and "sans" into "san".
        if (oneOf(word, {"non", "pas", "not", "no", "aucun", "aucune", "jamais", "ne", "n", "sans"}))
            negation = true;
        // The lists below hold stems, not words: an entry must be written as stemOf leaves it,
        // lower case and without accents, or it cannot match. "introuvable" is therefore listed as
        // "introuvabl".
        const std::string_view w = stemOf(word);
        if (oneOf(w, {"vu", "present", "localis", "trouv", "retrouv", "seen", "found", "located", "oui", "yes"}))
            seen = true;
        else if (oneOf(w, {"manquant", "manqu", "disparu", "introuvabl", "vol", "absent", "perdu", "egar",
                           "missing", "stolen", "lost", "unlocated", "unseen"}))
            missing = true;
        else if (oneOf(w, {"detruit", "destroyed", "destruction"}))
            destroyed = true;
        else if (oneOf(w, {"depos", "depot", "deposited", "pret", "loan", "lent"}))
            deposited = true;
        else if (oneOf(w, {"renseign", "renseigner", "precis", "preciser", "inconnu", "unknown"}))
            unfilled = true;
    }
    // Tested first, as "non renseigné" carries a negation and would otherwise end up as Missing.
    // Without a negation, a word such as "inconnu" decides only in a text of one or two words; in
    // a longer one the other hints are used.
    if (unfilled && (negation || words.size() <= 2))
        return PresenceClass::NotFilled;
    if (destroyed)
        return PresenceClass::Destroyed;
    if (missing || negation)
        return PresenceClass::Missing;
    if (deposited)
        return PresenceClass::Deposited;
    if (seen)
        return PresenceClass::Seen;
    return PresenceClass::Other;
}

// Pointers into a fiche's attributes, null for an element that is absent. They hold only as long
// as those attributes are neither changed nor freed.
struct FicheElements {
    const Json *done = nullptr;
    const Json *presence = nullptr;
    const Json *identification = nullptr;
    const Json *plusieursFois = nullptr;
    const Json *numInventaire = nullptr;
};

// One pass over the fiche's attributes instead of five linear lookups in the ordered map.
FicheElements elementsOf(const Json &attributes)
{
    FicheElements e;
    if (!attributes.is_object())
        return e;
    for (const auto &[key, value] : attributes.get_ref<const Json::object_t &>()) {
        // The five names differ in length, so the length picks the one name worth comparing. A new
        // element needs its exact length as the case, and a shared case if that length is taken.
        // The test for null keeps the first of duplicate keys.
        switch (key.size()) {
        case 4: if (!e.done && key == "done") e.done = &value; break;
        case 13: if (!e.presence && key == "presence_bien") e.presence = &value; break;
        case 17: if (!e.identification && key == "identification_pb") e.identification = &value; break;
        case 23: if (!e.numInventaire && key == "numinventaire_expertise") e.numInventaire = &value; break;
        case 30: if (!e.plusieursFois && key == "recol_objet_inventorie_plsfois") e.plusieursFois = &value; break;
        default: break;
        }
    }
    return e;
}

// Adds the plain counters only. The presence texts and pct are left to the caller, since texts
// need merging and a percentage cannot be summed.
void addCounts(CampaignStats &into, const CampaignStats &from)
{
    into.total += from.total;
    into.detailLoaded += from.detailLoaded;
    into.recoles += from.recoles;
    into.vus += from.vus;
    into.problemesIdentification += from.problemesIdentification;
    into.inventoriesPlusieursFois += from.inventoriesPlusieursFois;
    into.marques += from.marques;
}

// Deriving a fiche's facts is bound by memory latency: its values sit five pointers deep in
// the JSON tree, and one fiche at a time leaves the processor waiting on one miss after
// another. After a load or a synchronisation every fiche needs its facts, so this walks a
// chunk of attribute maps level by level, each level's loads independent of each other, and
// only prefetches: the derivation that follows reads the same data from cache. It changes no
// result.
constexpr std::size_t kChunk = 64;

inline void prefetch(const void *p)
{
    if (p)
        __builtin_prefetch(p);
}

// Touches one address per 64 bytes and stops after 2048 bytes, so a very large map costs at most
// 32 prefetches.
void prefetchLines(const void *begin, std::size_t bytes)
{
    const char *p = static_cast<const char *>(begin);
    for (std::size_t off = 0; off < bytes && off < 2048; off += 64)
        __builtin_prefetch(p + off);
}

// Needs n no greater than kChunk, the size of the arrays on the stack, and no null among the
// pointers. Slot i * 5 + k holds element k of fiche i throughout. Each loop reads what an earlier
// one prefetched and requests the next level, so merging the loops would bring the waiting back.
void warmChunk(const Json *const *attributes, std::size_t n)
{
    const Json::object_t *objects[kChunk];
    const Json::array_t *arrays[kChunk * 5];
    const Json *firsts[kChunk * 5];
    const Json::object_t *records[kChunk * 5];

    for (std::size_t i = 0; i < n; ++i) {
        objects[i] = attributes[i]->get_ptr<const Json::object_t *>();
        prefetch(objects[i]);
    }
    for (std::size_t i = 0; i < n; ++i)
        if (objects[i] && !objects[i]->empty())
            prefetchLines(objects[i]->data(), objects[i]->size() * sizeof(Json::object_t::value_type));
    // libstdc++ stores up to 15 characters inside the string object, so only longer keys have a
    // separate buffer to fetch. elementsOf compares these keys in the next loop.
    for (std::size_t i = 0; i < n; ++i)
        if (objects[i])
            for (const auto &m : *objects[i])
                if (m.first.size() > 15)
                    prefetch(m.first.data());
    for (std::size_t i = 0; i < n; ++i) {
        const FicheElements e = objects[i] ? elementsOf(*attributes[i]) : FicheElements{};
        const Json *elements[5] = {e.done, e.presence, e.identification, e.plusieursFois, e.numInventaire};
        for (std::size_t k = 0; k < 5; ++k) {
            arrays[i * 5 + k] = elements[k] ? elements[k]->get_ptr<const Json::array_t *>() : nullptr;
            prefetch(arrays[i * 5 + k]);
        }
    }
    // Only the first value of each element is warmed. The derivation goes further only when that
    // one gives no text, and then simply reads without help.
    for (std::size_t j = 0; j < n * 5; ++j) {
        firsts[j] = arrays[j] && !arrays[j]->empty() ? arrays[j]->data() : nullptr;
        prefetch(firsts[j]);
    }
    for (std::size_t j = 0; j < n * 5; ++j) {
        records[j] = nullptr;
        if (!firsts[j])
            continue;
        // A value is either a plain string or a record; for a record, its members and their
        // strings follow in the loops below.
        if (const auto *str = firsts[j]->get_ptr<const Json::string_t *>())
            prefetch(str);
        records[j] = firsts[j]->get_ptr<const Json::object_t *>();
        prefetch(records[j]);
    }
    for (std::size_t j = 0; j < n * 5; ++j)
        if (records[j] && !records[j]->empty())
            prefetchLines(records[j]->data(), records[j]->size() * sizeof(Json::object_t::value_type));
    for (std::size_t j = 0; j < n * 5; ++j)
        if (records[j])
            for (const auto &m : *records[j]) {
                if (m.first.size() > 15)
                    prefetch(m.first.data());
                if (const auto *str = m.second.get_ptr<const Json::string_t *>())
                    prefetch(str);
            }
}

// What the counts need from one fiche's attributes.
ProgressFacts deriveFacts(const Json &attributes)
{
    ProgressFacts f;
    const FicheElements e = elementsOf(attributes);
    f.recole = isTruthyText(firstTextView(e.done, "done"));
    const std::string_view presence = firstTextView(e.presence, "presence_bien");
    // Copied, as the view points into the JSON while the facts are kept on their own.
    f.presence.assign(presence);
    // An empty presence has no words and so is classed NotFilled, which leaves vu false.
    f.presenceClass = classifyPresence(presence);
    f.vu = f.presenceClass == PresenceClass::Seen;
    f.identificationPb = isTruthyText(firstTextView(e.identification, "identification_pb"));
    // No sub-element code is given here, so a record answers with its first member.
    f.plusieursFois = isTruthyText(firstTextView(e.plusieursFois, {}));
    // A truthy text under either sub-element is enough, and the second is searched only when the
    // first is not truthy.
    f.marque = isTruthyText(firstTextView(e.numInventaire, "numinventaire_marque_objet"))
        || isTruthyText(firstTextView(e.numInventaire, "numinventaire_marque_etiquette"));
    return f;
}

// Derives the facts the fiches of a chunk lack, warming their JSON first when several do.
void deriveMissingFacts(const std::shared_ptr<Fiche> *fiches, std::size_t n)
{
    // Both arrays have room for kChunk entries, so n must not exceed it. The entries point into
    // the fiches, which the caller keeps alive and unchanged during the call.
    const FicheAttributes *owners[kChunk];
    const Json *pending[kChunk];
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Read through a const reference, since nothing here is meant to modify the attributes.
        const FicheAttributes &a = std::as_const(*fiches[i]).attributes;
        if (a && !a.hasProgressFacts()) {
            owners[m] = &a;
            pending[m++] = &*a;
        }
    }
    // The usual end when nothing changed since the last count: the flags were checked and no JSON
    // was read.
    if (m == 0)
        return;
    // With a single fiche there are no independent loads to overlap, so warming would only add
    // work.
    if (m > 1)
        warmChunk(pending, m);
    for (std::size_t i = 0; i < m; ++i)
        owners[i]->progressFacts(deriveFacts);
}

} // namespace

// The pointer refers to the facts held with the fiche's attributes, so do not keep it beyond a
// change to them or the life of the fiche.
const ProgressFacts *progressFactsOf(const Fiche &fiche)
{
    return fiche.attributes ? &fiche.attributes.progressFacts(deriveFacts) : nullptr;
}

QString firstCachedText(const Fiche &fiche, std::string_view code, std::string_view subCode)
{
    if (!fiche.attributes || !fiche.attributes->is_object())
        return {};
    const auto &members = fiche.attributes->get_ref<const Json::object_t &>();
    // The first member with this code decides: if it is not an array the result is empty, and
    // later members are not tried.
    for (const auto &m : members) {
        if (m.first != code)
            continue;
        if (!m.second.is_array())
            return {};
        return ca::firstTextOfValues(m.second.get_ref<const Json::array_t &>(), std::string(subCode));
    }
    return {};
}

bool isTruthyText(std::string_view utf8)
{
    const std::string_view t = trimView(utf8);
    return equalsAsciiNoCase(t, "oui") || equalsAsciiNoCase(t, "yes") || equalsAsciiNoCase(t, "1")
        || equalsAsciiNoCase(t, "true");
}

bool isTruthyText(const QString &text)
{
    // Kept in a named variable because the view passed on points into it; the same holds for the
    // other QString overloads here.
    const QByteArray utf8 = text.toUtf8();
    return isTruthyText(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

void PresenceCounts::add(const QString &text, int count)
{
    const QByteArray utf8 = text.toUtf8();
    add(std::string_view(utf8.constData(), std::size_t(utf8.size())), count);
}

void PresenceCounts::add(std::string_view utf8, int count)
{
    // A known text only has its count raised and keeps its place. The keys are held in UTF-8 so
    // that this search needs no conversion to QString.
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        if (m_keys[i] == utf8) {
            m_entries[i].second += count;
            return;
        }
    }
    const long long k = integerKey(utf8);
    std::size_t at = m_entries.size();
    if (k >= 0) {
        // Integer texts form a sorted block at the front, m_integerKeys long. Adding "3" to "2",
        // "10", "vu" passes "2", stops at "10" and inserts at index 1, giving "2", "3", "10",
        // "vu". Any other text goes to the end.
        at = 0;
        while (at < std::size_t(m_integerKeys) && integerKey(m_keys[at]) < k)
            ++at;
        ++m_integerKeys;
    }
    m_entries.insert(m_entries.begin() + std::ptrdiff_t(at),
                     Entry{QString::fromUtf8(utf8.data(), qsizetype(utf8.size())), count});
    // Must be inserted at the same index as the entry, because add and merge pair the two vectors
    // by position.
    m_keys.insert(m_keys.begin() + std::ptrdiff_t(at), std::string(utf8));
}

void PresenceCounts::merge(const PresenceCounts &other)
{
    // Goes through add, so texts already known are summed and new integer texts find their sorted
    // place.
    for (std::size_t i = 0; i < other.m_keys.size(); ++i)
        add(other.m_keys[i], other.m_entries[i].second);
}

PresenceClass classifyPresence(std::string_view utf8)
{
    return classifyWords(foldedWords(utf8));
}

PresenceClass classifyPresence(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return classifyPresence(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

PresenceClass classifyPresence(const QString &idno, const QString &label)
{
    const PresenceClass byIdno = classifyPresence(idno);
    // An idno such as "12" has no known word and gives Other, so the label is read instead;
    // "non_vu" gives Missing and settles it without the label.
    if (byIdno != PresenceClass::Other && byIdno != PresenceClass::NotFilled)
        return byIdno;
    const PresenceClass byLabel = classifyPresence(label);
    return byLabel == PresenceClass::NotFilled && !idno.trimmed().isEmpty() ? PresenceClass::Other : byLabel;
}

QString presenceClassLabel(PresenceClass presenceClass)
{
    // There is no default, so that a compiler can warn when a class is added without a label. A
    // new class also has to be listed in kPresenceClasses.
    switch (presenceClass) {
    case PresenceClass::Seen: return QStringLiteral("Vus ou présents");
    case PresenceClass::Missing: return QStringLiteral("Non vus ou manquants");
    case PresenceClass::Destroyed: return QStringLiteral("Détruits");
    case PresenceClass::Deposited: return QStringLiteral("Déposés ou prêtés");
    case PresenceClass::Other: return QStringLiteral("Autre présence");
    case PresenceClass::NotFilled: return QStringLiteral("Présence non renseignée");
    }
    return {};
}

int PresenceCounts::count(const QString &text) const
{
    for (const auto &e : m_entries)
        if (e.first == text)
            return e.second;
    return 0;
}

// 1 of 8 gives 12.5, whose floor is 12 with a remainder of 0.5, so the result is 13. 399 of 400
// gives 99.75 and so 100: a result of 100 does not prove that all are done.
int percentOf(int recoles, int total)
{
    if (total == 0)
        return 0;
    const double x = (double(recoles) / double(total)) * 100.0;
    // Halves upwards, without the x + 0.5 error just below a half.
    const double f = std::floor(x);
    return int(x - f >= 0.5 ? f + 1 : f);
}

CampaignStats campaignStats(const Campaign &campaign)
{
    CampaignStats s;
    const std::size_t size = campaign.fiches.size();
    // Fiches without attributes stay in the total and so lower the percentage.
    s.total = int(size);
    // Presence texts in order of first occurrence, pointing into the fiches' facts.
    struct Tally {
        // Points at the presence text inside a fiche's facts instead of copying it, so those facts
        // must stay in place until the tallies are added to the result.
        const std::string *text;
        int count;
    };
    std::vector<Tally> tallies;
    for (std::size_t start = 0; start < size; start += kChunk) {
        const std::size_t n = std::min(kChunk, size - start);
        const std::shared_ptr<Fiche> *chunk = campaign.fiches.data() + start;
        // Has to come before the counting loop: progressFacts would derive a missing fact by
        // itself, but one fiche at a time and without the warming.
        deriveMissingFacts(chunk, n);
        for (std::size_t i = 0; i < n; ++i) {
            const Fiche &fiche = *chunk[i];
            if (fiche.detailLoaded)
                ++s.detailLoaded;
            if (!fiche.attributes)
                continue;
            const ProgressFacts &f = fiche.attributes.progressFacts(deriveFacts);
            s.recoles += f.recole;
            s.problemesIdentification += f.identificationPb;
            s.inventoriesPlusieursFois += f.plusieursFois;
            s.marques += f.marque;
            // A fiche with no presence text appears in no tally, so the presence counts can add up
            // to less than the total.
            if (f.presence.empty())
                continue;
            s.vus += f.vu;
            auto t = std::find_if(tallies.begin(), tallies.end(), [&](const Tally &t) { return *t.text == f.presence; });
            if (t == tallies.end())
                tallies.push_back({&f.presence, 1});
            else
                ++t->count;
        }
    }
    // Adding each text once with its count gives the order adding them one by one would.
    for (const Tally &t : tallies)
        s.presence.add(std::string_view(*t.text), t.count);
    s.pct = percentOf(s.recoles, s.total);
    return s;
}

// Presence texts keep the order of the parts. For parts of 1 of 1 and 0 of 3, the sums are 1 of 4
// and pct is 25, where averaging 100 and 0 would give 50.
CampaignStats sumStats(const std::vector<CampaignStats> &parts)
{
    CampaignStats g;
    for (const CampaignStats &s : parts) {
        addCounts(g, s);
        g.presence.merge(s.presence);
    }
    g.pct = percentOf(g.recoles, g.total);
    return g;
}

namespace {
// Stops at the first id that cannot be inserted. An id repeated within one campaign counts as well
// as one shared between two.
bool anyIdTwice(const CampaignList &campaigns)
{
    std::size_t count = 0;
    for (const auto &campaign : campaigns)
        count += campaign->fiches.size();
    std::unordered_set<qint64> ids;
    ids.reserve(count);
    for (const auto &campaign : campaigns)
        for (const auto &f : campaign->fiches)
            if (!ids.insert(f->id).second)
                return true;
    return false;
}
} // namespace

bool SharedFichesMemo::anyShared(const CampaignList &campaigns)
{
    std::size_t count = 0;
    for (const auto &campaign : campaigns)
        count += campaign->fiches.size();
    // Equal counts are needed before the comparison below, as they keep the running index inside
    // m_fiches. Where one campaign ends and the next begins is not compared, since the answer
    // depends only on the ids.
    bool same = m_known && count == m_fiches.size();
    for (std::size_t c = 0, at = 0; same && c < campaigns.size(); ++c)
        for (const auto &f : campaigns[c]->fiches)
            if (f.get() != m_fiches[at++].get()) {
                same = false;
                break;
            }
    if (same)
        return m_shared;
    // Replacing the list releases the records held for the former answer and takes hold of the new
    // ones, so that the next call can trust a matching address.
    m_fiches.clear();
    m_fiches.reserve(count);
    for (const auto &campaign : campaigns)
        m_fiches.insert(m_fiches.end(), campaign->fiches.begin(), campaign->fiches.end());
    m_shared = anyIdTwice(campaigns);
    m_known = true;
    return m_shared;
}

CampaignStats groupStats(const CampaignList &campaigns, const std::vector<CampaignStats> &parts, SharedFichesMemo *memo)
{
    // The parts are used only when no id repeats. Otherwise they are ignored, as their sums would
    // count a shared fiche more than once: campaigns with the ids 1, 2 and 2, 3 have 3 fiches, not
    // 4.
    if (!(memo ? memo->anyShared(campaigns) : anyIdTwice(campaigns)))
        return sumStats(parts);
    // The first of a fiche's records counts; the others are the same fiche seen from another
    // campaign.
    Campaign distinct;
    // Campaign order decides which record of a shared fiche is kept. The temporary campaign shares
    // the records themselves, so facts already derived for them are used again.
    std::unordered_set<qint64> ids;
    for (const auto &campaign : campaigns)
        for (const auto &f : campaign->fiches)
            if (ids.insert(f->id).second)
                distinct.fiches.push_back(f);
    return campaignStats(distinct);
}

CampaignStats groupStats(const CampaignList &campaigns)
{
    std::vector<CampaignStats> parts;
    parts.reserve(campaigns.size());
    // Computed before it is known whether they will be used; if a fiche is shared, the work still
    // leaves the facts derived for the second count.
    for (const auto &campaign : campaigns)
        parts.push_back(campaignStats(*campaign));
    return groupStats(campaigns, parts);
}
