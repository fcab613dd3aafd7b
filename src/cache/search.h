#pragma once
// Finding fiches in the cache: folded search keys, the natural order of inventory numbers,
// the campaign list's filters and the index searched from the app bar. Plain functions over
// the cached records; nothing here makes a request.
#include "cache/records.h"
#include "cache/stats.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SyncState;

// Lower case, accents and ligatures removed (é → e, œ → oe), nothing else changed.
QString foldText(const QString &text);

// The folded text as its words, separated by one space: runs of letters and runs of digits
// (a letter next to a digit also separates them), every other character dropped. "2003.4.12",
// "2003-4-12" and "2003 4 12" give the same key, "D2003" the same as "d 2003". UTF-8.
std::string searchKey(const QString &text);

// A key whose byte order is the natural order of the text: case, accents and punctuation
// ignored, digit runs compared as numbers (2003.4.2 before 2003.4.12).
std::string naturalKey(const QString &text);
// <0, 0 or >0 by natural order.
int naturalCompare(const QString &a, const QString &b);

// The inventory number of the fiche's object: the object's idno once read, else the idno of
// the related object entry; empty when unknown.
QString inventoryNumber(const Fiche &fiche);

// The campaign list's fiches by inventory number in natural order; fiches whose inventory
// number is not known yet follow, by their own idno; ties keep the campaign's order.
std::vector<std::shared_ptr<Fiche>> orderedFiches(const Campaign &campaign);

// The progress filter chips of the campaign list.
// One chip per class of presence, besides the check's progress.
enum class FicheFilter { All, ToCheck, Checked, Missing, IdentificationProblem, Seen, Destroyed, Deposited, OtherPresence };
inline constexpr FicheFilter kFicheFilters[] = {FicheFilter::All,       FicheFilter::ToCheck,   FicheFilter::Checked,
                                                FicheFilter::Seen,      FicheFilter::Missing,   FicheFilter::Destroyed,
                                                FicheFilter::Deposited, FicheFilter::OtherPresence,
                                                FicheFilter::IdentificationProblem};
QString filterLabel(FicheFilter filter);
// Whether the fiche passes the chip, read from the same per-fiche facts as the statistics.
bool passesFilter(const Fiche &fiche, FicheFilter filter);
// The number of the chip's fiches, taken from the campaign's statistics.
int filterCount(const CampaignStats &stats, FicheFilter filter);

// What the campaign list is narrowed to; kept per campaign while the application runs.
struct ListFilter {
    FicheFilter chip = FicheFilter::All;
    QString text;
    QString location;   // a place of ficheLocations; empty: every place
    bool isActive() const { return chip != FicheFilter::All || !text.trimmed().isEmpty() || !location.isEmpty(); }
    bool operator==(const ListFilter &) const = default;
};
using ListFilters = QHash<qint64, ListFilter>;

// A typed query, prepared once for many fiches.
class SearchQuery {
public:
    explicit SearchQuery(const QString &text);
    bool isEmpty() const { return m_key.empty(); }
    const std::string &key() const { return m_key; }
    // Every word of the query occurs in the haystack (a search key).
    bool matches(std::string_view haystack) const;
    // The word that fewest haystacks are likely to hold (the longest), empty for an empty query.
    const std::string &rarestWord() const;

private:
    std::string m_key;
    std::vector<std::string> m_words;
};

// The fiche's searched texts as one search key: inventory number, idno, labels.
std::string ficheHaystack(const Fiche &fiche);
bool passesListFilter(const Fiche &fiche, const ListFilter &filter, const SearchQuery &text);

// The places a fiche names: where the check found it, then where it was before (each once).
QStringList ficheLocations(const Fiche &fiche);
// Found elsewhere than where it was before: both places known and different.
bool ficheMoved(const Fiche &fiche);
// A campaign's places, by name, with their fiches and how many of them are checked.
struct LocationCount {
    QString place;
    int fiches = 0;
    int checked = 0;
};
std::vector<LocationCount> locationCounts(const Campaign &campaign);

// The campaign's list as shown: ordered, then narrowed by the filter.
std::vector<std::shared_ptr<Fiche>> filteredFiches(const Campaign &campaign, const ListFilter &filter);

// Where a fiche stands in its campaign's shown list, for previous/next. A fiche that has left
// the list (marked done under "À récoler") still has the neighbours of its place in the order.
struct ListNeighbours {
    std::optional<qint64> previous;
    std::optional<qint64> next;
    int position = -1;   // index in the shown list, -1 when the fiche is not in it
    int count = 0;       // fiches in the shown list
};
ListNeighbours listNeighbours(const Campaign &campaign, const ListFilter &filter, qint64 ficheId);

// One result of the search from the app bar.
struct SearchHit {
    enum class Kind { ExactInventory, ExactIdno, InventoryPrefix, IdnoPrefix, NumberContains, Words };
    std::shared_ptr<Fiche> fiche;          // the first cached record of that id
    QString inventoryNumber;
    std::vector<qint64> campaignIds;       // every campaign holding the fiche, in cache order
    Kind kind = Kind::Words;
};

// Every cached fiche (one entry per fiche id, whatever the number of campaigns holding it)
// with its search keys. It follows the state: replaced records mark it stale and the next
// query rebuilds it, reusing the keys of every fiche whose texts did not change, so a
// synchronisation that brings back the same fiches costs one walk over them. A fiche changed
// in place (a check recorded) costs only a look at its own texts: the walk happens only when
// they changed.
class FicheIndex : public QObject {
    Q_OBJECT
public:
    explicit FicheIndex(const SyncState &state, QObject *parent = nullptr);

    // At most limit hits, best first: exact inventory number, exact fiche idno, then prefixes,
    // then numbers containing the query, then fiches holding every word; each kind in natural
    // order of inventory number. An empty query gives nothing.
    std::vector<SearchHit> search(const QString &query, int limit = 50);
    // Total matches of the last search (before the limit).
    int lastMatchCount() const { return m_lastCount; }
    // The fiche a scanned code names: inventory number or fiche idno equal to the code, the
    // exact text first, then equal up to case, accents and punctuation.
    std::optional<qint64> findCode(const QString &code);
    // Every fiche the code names, at the best of those levels (one object may have a fiche in
    // several campaigns).
    std::vector<qint64> findCodeAll(const QString &code);
    int size();

private:
    // The haystack starts with the inventory number's key, a space, then the idno's key.
    struct Keys {
        QString idno, label, objectLabel, inventory;
        std::string haystack, order;
        quint32 inventoryLength = 0, idnoLength = 0;
    };
    struct Entry {
        std::shared_ptr<Fiche> fiche;
        std::shared_ptr<const Keys> keys;
        std::vector<qint64> campaignIds;
    };
    // The keys of an id and the record they were read from (the id's first, kept alive by its entry).
    struct Known {
        std::shared_ptr<const Keys> keys;
        const Fiche *fiche = nullptr;
    };
    // Whether the keys were read from texts equal to the fiche's.
    static bool sameTexts(const Keys &keys, const Fiche &fiche);
    void ensureFresh();
    void markStale();
    std::string_view haystackOf(std::size_t i) const
    {
        return std::string_view(m_text).substr(m_starts[i], m_starts[i + 1] - m_starts[i] - 1);
    }
    std::string_view inventoryKeyOf(std::size_t i) const { return haystackOf(i).substr(0, m_numbers[i].inventory); }
    std::string_view idnoKeyOf(std::size_t i) const
    {
        return haystackOf(i).substr(m_numbers[i].inventory + 1, m_numbers[i].idno);
    }
    SearchHit::Kind kindOf(std::size_t i, std::string_view q) const;

    const SyncState &m_state;
    bool m_stale = true;
    std::vector<Entry> m_entries;               // in natural order of their keys
    // Every entry's haystack in entry order, each followed by a line feed (no key holds one): a
    // keystroke reads one block of memory instead of a record and its strings per fiche.
    std::string m_text;
    std::vector<quint32> m_starts;              // entry i's haystack begins at m_starts[i]; one more at the end
    struct NumberLengths {
        quint32 inventory = 0, idno = 0;
    };
    std::vector<NumberLengths> m_numbers;       // entry i's key lengths, beside the text rather than in its record
    QHash<qint64, Known> m_keysById;
    // Fiches changed in place since the last look; their texts are compared at the next query.
    std::vector<qint64> m_touched;
    // The previous query's matches, narrowed when the next query extends it.
    std::string m_lastKey;
    std::vector<int> m_lastMatches;
    int m_lastCount = 0;
};
