/*
 * Turns inventory numbers, labels and places into folded byte strings, then sorts, filters and
 * searches fiches by comparing those strings. Two kinds of key come out of the same folding:
 * searchKey gives space-separated words for substring matching, and naturalKey gives bytes whose
 * order is the sort order. The campaign functions rebuild their keys on each call, while
 * FicheIndex keeps them between queries in arrays that share one entry number. Its queries call
 * ensureFresh before reading those arrays, because signals from the state merely mark what has
 * changed. The matches of one search are kept as entry numbers so that a longer query can narrow
 * them.
 */
#include "cache/search.h"

#include "cache/syncstate.h"

#include <algorithm>
#include <cstring>

namespace {

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// Handles one UTF-16 unit, in one to three bytes: U+00E9 gives 0xC3 0xA9. Callers pass just
// letters and digits by classOf, which drops surrogate halves, so the four-byte form is not
// needed.
void appendUtf8(std::string &out, QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

enum class CharClass { Other, Letter, Digit };

CharClass classOf(QChar c)
{
    // ASCII is settled by range tests, and the Unicode property lookups below serve the remaining
    // characters.
    if (c.unicode() < 0x80) {
        const char a = char(c.unicode());
        if (a >= '0' && a <= '9')
            return CharClass::Digit;
        if ((a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z'))
            return CharClass::Letter;
        return CharClass::Other;
    }
    if (c.isDigit())
        return CharClass::Digit;
    return c.isLetter() ? CharClass::Letter : CharClass::Other;
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Sort key of a fiche in the lists: known inventory numbers first, then by that number (or the
// fiche's idno when unknown), then by label.
std::string orderKey(const QString &inventory, const QString &idno, const QString &label)
{
    // The first byte decides before anything else: \x01 for a known inventory number sorts ahead
    // of \x02, whatever the texts hold.
    std::string key(1, inventory.isEmpty() ? '\x02' : '\x01');
    key += naturalKey(inventory.isEmpty() ? idno : inventory);
    // No byte of a natural key is zero, so this separator sorts below any continuation: a number
    // that is a prefix of another comes first, and the label counts only when the numbers are
    // equal.
    key += '\0';
    key += naturalKey(label);
    return key;
}

std::vector<std::string> wordsOf(const std::string &key)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < key.size()) {
        std::size_t end = key.find(' ', start);
        if (end == std::string::npos)
            end = key.size();
        if (end > start)
            words.emplace_back(key, start, end - start);
        start = end + 1;
    }
    return words;
}

} // namespace

QString foldText(const QString &text)
{
    if (isAscii(text))
        return text.toLower();
    // Compatibility decomposition splits é into e and a combining accent, which the loop then
    // drops. Œ, Æ and ß have no decomposition, hence their own cases below.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        switch (c.unicode()) {
        case 0x0152: case 0x0153: out += QLatin1String("oe"); break;   // Œ œ
        case 0x00C6: case 0x00E6: out += QLatin1String("ae"); break;   // Æ æ
        case 0x00DF: out += QLatin1String("ss"); break;                // ß
        default: out += c.toLower();
        }
    }
    return out;
}

std::string searchKey(const QString &text)
{
    const QString folded = foldText(text);
    std::string key;
    key.reserve(std::size_t(folded.size()));
    CharClass previous = CharClass::Other;
    for (QChar c : folded) {
        const CharClass cls = classOf(c);
        if (cls == CharClass::Other) {
            previous = cls;
            continue;
        }
        // The space goes in just before a character that opens a new run, so a key has no leading,
        // trailing or double space. For "D2003-4", the change from letter to digit and then the
        // dropped hyphen each open a run, giving "d 2003 4".
        if (!key.empty() && cls != previous)
            key += ' ';
        appendUtf8(key, c);
        previous = cls;
    }
    return key;
}

// Each digit run becomes \x01, a length byte and the digits. "4.2" ends in \x01 \x01 "2" and
// "4.12" in \x01 \x02 "12", so the length byte puts 2 before 12. Punctuation and spaces leave no
// trace, and the marker sorts numbers ahead of letters at the same position.
std::string naturalKey(const QString &text)
{
    const QString folded = foldText(text);
    std::string key;
    key.reserve(std::size_t(folded.size()) + 8);
    const qsizetype n = folded.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = folded[i];
        const CharClass cls = classOf(c);
        if (cls == CharClass::Digit) {
            // A number: its length, then its digits without leading zeros, so that byte order
            // is numeric order.
            std::string digits;
            for (; i < n && classOf(folded[i]) == CharClass::Digit; ++i) {
                const int v = folded[i].digitValue();
                // Leading zeros are skipped so that "007" and "7" give the same key. A run made of
                // zeros alone ends up empty and is written as "0" below, which keeps it ahead of
                // "1".
                if (digits.empty() && v == 0)
                    continue;
                digits += char('0' + v);
            }
            if (digits.empty())
                digits = "0";
            key += '\x01';
            key += char(std::min<std::size_t>(digits.size(), 255));
            key += digits;
            // The inner loop has already moved i past the run, so the increment at the end of the
            // outer loop must be skipped.
            continue;
        }
        if (cls == CharClass::Letter)
            appendUtf8(key, c);
        ++i;
    }
    return key;
}

// Builds both keys on every call; for sorting a whole list, computing each key once, as
// orderedFiches does, is cheaper.
int naturalCompare(const QString &a, const QString &b)
{
    return naturalKey(a).compare(naturalKey(b));
}

QString inventoryNumber(const Fiche &fiche)
{
    if (fiche.object && fiche.object->idno && !fiche.object->idno->isEmpty())
        return *fiche.object->idno;
    // Until the object itself supplies a non-empty idno, the related entry with the same id stands
    // in for it. Entries without an idno are passed over.
    if (fiche.objectId && fiche.related)
        for (const RelatedRecord &r : fiche.related->objects)
            if (qint64(r.id) == *fiche.objectId && r.idno)
                return *r.idno;
    return {};
}

std::vector<std::shared_ptr<Fiche>> orderedFiches(const Campaign &campaign)
{
    struct Item {
        std::string key;
        // Points at the campaign's own shared_ptr, so sorting moves plain pointers and leaves
        // reference counts alone. The campaign's list must not change until the copies are made
        // below.
        const std::shared_ptr<Fiche> *fiche;
    };
    std::vector<Item> items;
    items.reserve(campaign.fiches.size());
    for (const auto &f : campaign.fiches)
        items.push_back({orderKey(inventoryNumber(*f), f->idno, f->label), &f});
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.key < b.key; });
    std::vector<std::shared_ptr<Fiche>> out;
    out.reserve(items.size());
    for (const Item &i : items)
        out.push_back(*i.fiche);
    return out;
}

QString filterLabel(FicheFilter filter)
{
    switch (filter) {
    case FicheFilter::All: return QStringLiteral("Toutes");
    case FicheFilter::ToCheck: return QStringLiteral("À récoler");
    case FicheFilter::Checked: return QStringLiteral("Récolées");
    case FicheFilter::Missing: return QStringLiteral("Non vues ou manquantes");
    case FicheFilter::IdentificationProblem: return QStringLiteral("Problème d'identification");
    case FicheFilter::Seen: return presenceClassLabel(PresenceClass::Seen);
    case FicheFilter::Destroyed: return presenceClassLabel(PresenceClass::Destroyed);
    case FicheFilter::Deposited: return presenceClassLabel(PresenceClass::Deposited);
    case FicheFilter::OtherPresence: return presenceClassLabel(PresenceClass::Other);
    }
    return {};
}

namespace {
// The presence class a chip stands for, if it stands for one.
std::optional<PresenceClass> chipClass(FicheFilter filter)
{
    switch (filter) {
    case FicheFilter::Seen: return PresenceClass::Seen;
    case FicheFilter::Missing: return PresenceClass::Missing;
    case FicheFilter::Destroyed: return PresenceClass::Destroyed;
    case FicheFilter::Deposited: return PresenceClass::Deposited;
    case FicheFilter::OtherPresence: return PresenceClass::Other;
    default: return std::nullopt;
    }
}
} // namespace

bool passesFilter(const Fiche &fiche, FicheFilter filter)
{
    if (filter == FicheFilter::All)
        return true;
    const ProgressFacts *facts = progressFactsOf(fiche);
    // A fiche without facts counts as not done: it passes ToCheck and fails every other chip
    // except All.
    const bool done = facts && facts->recole;
    switch (filter) {
    case FicheFilter::All: return true;
    case FicheFilter::ToCheck: return !done;
    case FicheFilter::Checked: return done;
    case FicheFilter::IdentificationProblem: return facts && facts->identificationPb;
    // Only the five presence chips get here, and chipClass has a value for each of them.
    default: return facts && facts->presenceClass == chipClass(filter);
    }
    return false;
}

int filterCount(const CampaignStats &stats, FicheFilter filter)
{
    switch (filter) {
    case FicheFilter::All: return stats.total;
    case FicheFilter::ToCheck: return stats.total - stats.recoles;
    case FicheFilter::Checked: return stats.recoles;
    case FicheFilter::IdentificationProblem: return stats.problemesIdentification;
    default: {
        // Several presence texts can fall into one class, so their counts are added up. The texts
        // are classified here, because the statistics are keyed by text.
        int n = 0;
        for (const auto &[text, count] : stats.presence.entries())
            if (classifyPresence(text) == chipClass(filter))
                n += count;
        return n;
    }
    }
    return 0;
}

// m_words is cut from m_key, so m_key must stay declared before m_words in the class: members are
// initialised in declaration order.
SearchQuery::SearchQuery(const QString &text) : m_key(searchKey(text)), m_words(wordsOf(m_key)) {}

// Words are looked up as substrings in any order, so "200" matches "2003 4". A query without words
// matches everything.
bool SearchQuery::matches(std::string_view haystack) const
{
    for (const std::string &w : m_words)
        if (haystack.find(w) == std::string_view::npos)
            return false;
    return true;
}

// The first of equally long words wins. The reference points into this query, or to a static empty
// string, so it must not outlive the query.
const std::string &SearchQuery::rarestWord() const
{
    static const std::string none;
    const std::string *best = &none;
    for (const std::string &w : m_words)
        if (w.size() > best->size())
            best = &w;
    return *best;
}

std::string ficheHaystack(const Fiche &fiche)
{
    // FicheIndex cuts the two number keys back out by length, so the inventory key, one space and
    // the idno key must stay first and in this order. The space is added even when the inventory
    // key is empty, which puts the idno key at offset 1.
    std::string h = searchKey(inventoryNumber(fiche));
    for (const QString *t : {&fiche.idno, &fiche.label}) {
        h += ' ';
        h += searchKey(*t);
    }
    if (fiche.objectLabel) {
        h += ' ';
        h += searchKey(*fiche.objectLabel);
    }
    // "Réserve B" finds the fiches of that place.
    for (const QString &place : ficheLocations(fiche)) {
        h += ' ';
        h += searchKey(place);
    }
    return h;
}

bool passesListFilter(const Fiche &fiche, const ListFilter &filter, const SearchQuery &text)
{
    // The tests run from cheap to costly: the haystack is built only for a fiche that passed the
    // chip and the place, and only when there are words to find. The text of the filter is not
    // read here, so callers must pass a query made from it.
    return passesFilter(fiche, filter.chip) && (filter.location.isEmpty() || ficheLocations(fiche).contains(filter.location))
        && (text.isEmpty() || text.matches(ficheHaystack(fiche)));
}

QStringList ficheLocations(const Fiche &fiche)
{
    QStringList out;
    for (const auto &[group, leaf] : {std::pair{"mention_localisation", "mention_localisation_loc"},
                                      std::pair{"mention_localisation_precedent", "mention_localisation_prec_loc"}}) {
        const QString place = firstCachedText(fiche, group, leaf).trimmed();
        if (!place.isEmpty() && !out.contains(place))
            out << place;
    }
    return out;
}

bool ficheMoved(const Fiche &fiche)
{
    const QString now = firstCachedText(fiche, "mention_localisation", "mention_localisation_loc").trimmed();
    const QString before = firstCachedText(fiche, "mention_localisation_precedent", "mention_localisation_prec_loc").trimmed();
    return !now.isEmpty() && !before.isEmpty() && now != before;
}

std::vector<LocationCount> locationCounts(const Campaign &campaign)
{
    std::vector<LocationCount> out;
    // Maps a place to its index in out rather than to a pointer, since push_back may move the
    // elements. The indexes hold until the sort, which therefore comes after the counting.
    QHash<QString, std::size_t> at;
    for (const auto &f : campaign.fiches) {
        const ProgressFacts *facts = progressFactsOf(*f);
        for (const QString &place : ficheLocations(*f)) {
            auto it = at.constFind(place);
            if (it == at.constEnd()) {
                it = at.insert(place, out.size());
                out.push_back({place, 0, 0});
            }
            LocationCount &c = out[*it];
            // A fiche naming two places counts under both, so these counts can add up to more than
            // the number of fiches.
            ++c.fiches;
            c.checked += facts && facts->recole;
        }
    }
    std::sort(out.begin(), out.end(), [](const LocationCount &a, const LocationCount &b) {
        return QString::localeAwareCompare(a.place, b.place) < 0;
    });
    return out;
}

std::vector<std::shared_ptr<Fiche>> filteredFiches(const Campaign &campaign, const ListFilter &filter)
{
    std::vector<std::shared_ptr<Fiche>> out = orderedFiches(campaign);
    if (!filter.isActive())
        return out;
    const SearchQuery text(filter.text);
    std::erase_if(out, [&](const std::shared_ptr<Fiche> &f) { return !passesListFilter(*f, filter, text); });
    return out;
}

ListNeighbours listNeighbours(const Campaign &campaign, const ListFilter &filter, qint64 ficheId)
{
    ListNeighbours n;
    const std::vector<std::shared_ptr<Fiche>> ordered = orderedFiches(campaign);
    const SearchQuery text(filter.text);
    std::vector<char> shown(ordered.size());
    int at = -1;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        // Hidden fiches stay in the walk so that the place of the requested one is known even when
        // the filter excludes it. With A, B, C, D in order and B hidden, asking for B gives
        // previous A, next C, position -1 and count 3.
        shown[i] = passesListFilter(*ordered[i], filter, text);
        if (at < 0 && ordered[i]->id == ficheId) {
            at = int(i);
            // The count does not include this fiche yet, so it equals the fiche's zero-based index
            // in the shown list.
            if (shown[i])
                n.position = n.count;
        }
        n.count += shown[i];
    }
    if (at < 0)
        return n;
    // Walks outwards to the nearest shown fiche, skipping other records with the same id so that a
    // fiche is not its own neighbour.
    for (int i = at - 1; i >= 0 && !n.previous; --i)
        if (shown[std::size_t(i)] && ordered[std::size_t(i)]->id != ficheId)
            n.previous = ordered[std::size_t(i)]->id;
    for (std::size_t i = std::size_t(at) + 1; i < ordered.size() && !n.next; ++i)
        if (shown[i] && ordered[i]->id != ficheId)
            n.next = ordered[i]->id;
    return n;
}

// The state is held by reference and read again at each rebuild, so it must outlive any query on
// the index.
FicheIndex::FicheIndex(const SyncState &state, QObject *parent) : QObject(parent), m_state(state)
{
    connect(&state, &SyncState::recordsReplaced, this, &FicheIndex::markStale);
    connect(&state, &SyncState::ficheModified, this, [this](const Fiche &fiche) {
        // Past a few thousand (a prefetch of objects), one walk costs less than the looks.
        if (m_touched.size() >= 4096)
            markStale();
        // Once the index is stale, the next query walks every fiche anyway, so single changes need
        // no noting.
        if (!m_stale)
            m_touched.push_back(fiche.id);
    });
}

// The remembered matches are entry numbers, which a rebuild may reassign, so they go at once. The
// entries and keys stay: ensureFresh reuses the keys of fiches whose texts are the same.
void FicheIndex::markStale()
{
    m_stale = true;
    m_touched.clear();
    m_lastKey.clear();
    m_lastMatches.clear();
}

int FicheIndex::size()
{
    ensureFresh();
    return int(m_entries.size());
}

bool FicheIndex::sameTexts(const Keys &keys, const Fiche &fiche)
{
    return keys.idno == fiche.idno && keys.label == fiche.label
        && keys.objectLabel == fiche.objectLabel.value_or(QString()) && keys.inventory == inventoryNumber(fiche);
}

void FicheIndex::ensureFresh()
{
    // A fiche changed in place keeps its entry unless its texts changed (the object read,
    // say), which moves it in the order: then every entry is placed again.
    for (const qint64 id : std::exchange(m_touched, {})) {
        const auto known = m_keysById.constFind(id);
        if (known == m_keysById.constEnd() || !sameTexts(*known->keys, *known->fiche)) {
            markStale();
            break;
        }
    }
    if (!m_stale)
        return;
    m_stale = false;
    std::vector<Entry> entries;
    QHash<qint64, Known> keysById;
    QHash<qint64, std::size_t> at;
    for (const auto &campaign : m_state.campaigns()) {
        for (const auto &fiche : campaign->fiches) {
            // A fiche id met again adds its campaign to the first entry. Campaigns are walked one
            // after another, so comparing with the last id is enough to avoid listing a campaign
            // twice.
            if (const auto seen = at.constFind(fiche->id); seen != at.constEnd()) {
                auto &ids = entries[*seen].campaignIds;
                if (ids.back() != campaign->id)
                    ids.push_back(campaign->id);
                continue;
            }
            // An id not seen before yields a null keys pointer, which leads to building them.
            std::shared_ptr<const Keys> keys = m_keysById.value(fiche->id).keys;
            if (!keys || !sameTexts(*keys, *fiche)) {
                const QString inventory = inventoryNumber(*fiche);
                auto k = std::make_shared<Keys>();
                k->idno = fiche->idno;
                k->label = fiche->label;
                k->objectLabel = fiche->objectLabel.value_or(QString());
                k->inventory = inventory;
                k->inventoryLength = quint32(searchKey(inventory).size());
                k->idnoLength = quint32(searchKey(fiche->idno).size());
                k->haystack = ficheHaystack(*fiche);
                k->order = orderKey(inventory, fiche->idno, fiche->label);
                keys = std::move(k);
            }
            // The keys are shared with the map before being moved into the entry, so this line
            // must precede the push_back. The raw pointer stays valid because the entry owns the
            // fiche.
            keysById.insert(fiche->id, {keys, fiche.get()});
            at.insert(fiche->id, entries.size());
            entries.push_back({fiche, std::move(keys), {campaign->id}});
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.keys->order < b.keys->order; });
    std::size_t length = 0;
    for (const Entry &e : entries)
        length += e.keys->haystack.size() + 1;
    std::string text;
    text.reserve(length);
    std::vector<quint32> starts;
    starts.reserve(entries.size() + 1);
    std::vector<NumberLengths> numbers;
    numbers.reserve(entries.size());
    for (const Entry &e : entries) {
        // Each start counts the line feeds before it. Haystacks of 5 and 3 bytes give starts 0, 6
        // and 10, and haystackOf subtracts one for the line feed: 6 - 0 - 1 = 5. The extra start
        // at the end serves the last entry.
        starts.push_back(quint32(text.size()));
        numbers.push_back({e.keys->inventoryLength, e.keys->idnoLength});
        text += e.keys->haystack;
        text += '\n';
    }
    starts.push_back(quint32(text.size()));
    // Entries, starts and numbers are read by the same entry number, so they are replaced together
    // once all are complete.
    m_entries = std::move(entries);
    m_text = std::move(text);
    m_starts = std::move(starts);
    m_numbers = std::move(numbers);
    m_keysById = std::move(keysById);
    m_lastKey.clear();
    m_lastMatches.clear();
}

// The tests go from best kind to worst and the first that holds wins. With inventory key "2003 4
// 12", "2003 4" is an InventoryPrefix and "4 12" is NumberContains, while "12 2003" falls through
// to Words unless the idno holds it. The query must not be empty, as an empty one is a prefix of
// anything.
SearchHit::Kind FicheIndex::kindOf(std::size_t i, std::string_view q) const
{
    const std::string_view inventory = inventoryKeyOf(i);
    const std::string_view idno = idnoKeyOf(i);
    if (!inventory.empty() && inventory == q)
        return SearchHit::Kind::ExactInventory;
    if (idno == q)
        return SearchHit::Kind::ExactIdno;
    if (startsWith(inventory, q))
        return SearchHit::Kind::InventoryPrefix;
    if (startsWith(idno, q))
        return SearchHit::Kind::IdnoPrefix;
    if (inventory.find(q) != std::string_view::npos || idno.find(q) != std::string_view::npos)
        return SearchHit::Kind::NumberContains;
    return SearchHit::Kind::Words;
}

std::vector<SearchHit> FicheIndex::search(const QString &text, int limit)
{
    ensureFresh();
    const SearchQuery query(text);
    const std::string &q = query.key();
    // Text made of punctuation alone also ends here, since its key is empty.
    if (q.empty()) {
        m_lastKey.clear();
        m_lastMatches.clear();
        m_lastCount = 0;
        return {};
    }
    std::vector<int> matches;
    // Must equal the number of SearchHit::Kind values, whose declared order is the ranking: the
    // buckets are indexed by kind and read out from 0 up.
    constexpr int kKinds = 6;
    std::vector<int> byKind[kKinds];
    // Most keystrokes match most fiches: what is known of a fiche already is not searched again.
    // found: where the query, a single word, first occurs in the fiche's haystack (npos: unknown).
    const auto take = [&](std::size_t i, std::size_t found) {
        if (found == std::string_view::npos && !query.matches(haystackOf(i)))
            return;
        // Every match is recorded even when its bucket is full, because both the total count and
        // the narrowing of the next query need the complete set.
        matches.push_back(int(i));
        const NumberLengths &n = m_numbers[i];
        // Only a query held by the inventory number or the idno is of another kind than words.
        const bool words = (q.size() > n.inventory && q.size() > n.idno)
                           || (found != std::string_view::npos && found > n.inventory + n.idno);
        auto &bucket = byKind[int(words ? SearchHit::Kind::Words : kindOf(i, q))];
        if (int(bucket.size()) < limit)
            bucket.push_back(int(i));
    };
    const std::string &word = query.rarestWord();
    // The longest word is as long as the whole key exactly when the query has one word.
    const bool whole = word.size() == q.size();
    // Every fiche matching the longer query matches the shorter one it extends.
    if (!m_lastKey.empty() && startsWith(q, m_lastKey)) {
        const std::vector<int> candidates = std::move(m_lastMatches);
        matches.reserve(candidates.size());
        for (int i : candidates) {
            if (!whole) {
                take(std::size_t(i), std::string_view::npos);
                continue;
            }
            // A single word: one search tells both whether and where, which spares most
            // matches the reading of their numbers.
            const std::size_t found = haystackOf(std::size_t(i)).find(q);
            if (found != std::string_view::npos)
                take(std::size_t(i), found);
        }
    } else {
        // One pass over the whole text for the longest word; only the entries it lands in are
        // read further. Found in entry order, so the buckets keep the natural order.
        const char *base = m_text.data();
        const std::size_t size = m_text.size();
        std::size_t from = 0, entry = 0;
        while (from < size) {
            const void *found = memmem(base + from, size - from, word.data(), word.size());
            if (!found)
                break;
            const std::size_t at = std::size_t(static_cast<const char *>(found) - base);
            // Moves on to the entry containing the hit; a word holds no line feed, so a hit cannot
            // span two entries. With starts 0, 6 and 10, a hit at 7 belongs to entry 1, at offset
            // 1 in its haystack.
            while (m_starts[entry + 1] <= at)
                ++entry;
            take(entry, whole ? at - m_starts[entry] : std::string_view::npos);
            // One hit per entry is enough, so the search resumes at the next start. After the last
            // entry that is the end of the text, which stops the loop.
            from = m_starts[++entry];
        }
    }
    m_lastKey = q;
    // The size has to be read before the vector is moved away on the next line.
    m_lastCount = int(matches.size());
    m_lastMatches = std::move(matches);

    std::vector<SearchHit> hits;
    for (int kind = 0; kind < kKinds && int(hits.size()) < limit; ++kind)
        for (int i : byKind[kind]) {
            if (int(hits.size()) >= limit)
                break;
            const Entry &e = m_entries[std::size_t(i)];
            hits.push_back({e.fiche, e.keys->inventory, e.campaignIds, SearchHit::Kind(kind)});
        }
    return hits;
}

// When several fiches share the code, the first in the index's natural order is returned.
std::optional<qint64> FicheIndex::findCode(const QString &code)
{
    const std::vector<qint64> all = findCodeAll(code);
    return all.empty() ? std::nullopt : std::optional<qint64>(all.front());
}

std::vector<qint64> FicheIndex::findCodeAll(const QString &code)
{
    ensureFresh();
    const QString raw = code.trimmed();
    const std::string key = searchKey(raw);
    std::vector<qint64> out;
    if (raw.isEmpty())
        return out;
    // Appends the matching ids and tells whether there were any, so the || below stops at the
    // first level that finds something and levels are not mixed.
    const auto every = [&](auto &&equal) {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (equal(i))
                out.push_back(m_entries[i].fiche->id);
        return !out.empty();
    };
    if (every([&](std::size_t i) { return m_entries[i].keys->inventory == raw; })
        || every([&](std::size_t i) { return m_entries[i].keys->idno == raw; }))
        return out;
    // A code such as "--" has an empty key, which would equal the inventory key of every fiche
    // whose number is unknown.
    if (key.empty())
        return out;
    // Here "2003-4-12" finds "2003.4.12", as both give the key "2003 4 12".
    if (every([&](std::size_t i) { return inventoryKeyOf(i) == key; }))
        return out;
    every([&](std::size_t i) { return idnoKeyOf(i) == key; });
    return out;
}
