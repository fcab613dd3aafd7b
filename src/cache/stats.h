#pragma once
// Progress statistics of campaigns, computed from the cached default-format attributes each
// time a screen shows them. Only the per-fiche facts they are summed from are kept, beside
// each fiche's attributes, and dropped whenever those change.
#include "cache/records.h"

#include <QString>
#include <string_view>
#include <utility>
#include <vector>

// The first non-blank text among a fiche's cached values of one element, trimmed; with a
// sub-element code only that member of record values is read, else their first member.
QString firstCachedText(const Fiche &fiche, std::string_view code, std::string_view subCode = {});

// Trimmed text is oui, yes, 1 or true, in any case.
bool isTruthyText(const QString &text);
bool isTruthyText(std::string_view utf8);

// The classes of presence values (records.h) are counted on the dashboard, filtered in the
// campaign lists and listed in the procès-verbal and the exports.
inline constexpr PresenceClass kPresenceClasses[] = {PresenceClass::Seen, PresenceClass::Missing,
                                                     PresenceClass::Destroyed, PresenceClass::Deposited,
                                                     PresenceClass::Other, PresenceClass::NotFilled};

// One presence text, read as an item idno ("non_vu") or a label ("Non vu") alike. A negation
// ("Non vu", "pas trouvé", "not seen") is never seen.
PresenceClass classifyPresence(std::string_view utf8);
PresenceClass classifyPresence(const QString &text);
// A list item: its idno decides when it means something, else its label.
PresenceClass classifyPresence(const QString &idno, const QString &label);
// "Vus ou présents", "Non vus ou manquants", …
QString presenceClassLabel(PresenceClass presenceClass);

// Presence text -> number of fiches. Texts that are plain non-negative integers come first in
// ascending order, the others in the order in which they first occurred.
class PresenceCounts {
public:
    using Entry = std::pair<QString, int>;

    void add(const QString &text, int count = 1);
    void add(std::string_view utf8, int count = 1);
    // Adds every entry of other, in other's order.
    void merge(const PresenceCounts &other);
    const std::vector<Entry> &entries() const { return m_entries; }
    // 0 for a text that never occurred.
    int count(const QString &text) const;
    bool isEmpty() const { return m_entries.empty(); }
    bool operator==(const PresenceCounts &) const = default;

private:
    std::vector<Entry> m_entries;
    std::vector<std::string> m_keys;   // UTF-8 of each entry, same index
    int m_integerKeys = 0;             // the leading entries whose text is an integer key
};

struct CampaignStats {
    int total = 0;
    int detailLoaded = 0;
    int recoles = 0;
    int vus = 0;   // fiches whose presence is of the seen class
    int problemesIdentification = 0;
    int inventoriesPlusieursFois = 0;
    int marques = 0;
    PresenceCounts presence;
    int pct = 0;   // recoles as a rounded percentage of total
    bool operator==(const CampaignStats &) const = default;
};

// (recoles / total) * 100 in double, rounded half up; 0 when total is 0.
int percentOf(int recoles, int total);

CampaignStats campaignStats(const Campaign &campaign);
// Sums of the campaigns' counts; pct from the sums, not an average.
// A fiche in several of the campaigns counts once.
CampaignStats groupStats(const CampaignList &campaigns);
// Whether a fiche id occurs twice among the campaigns' fiches, remembered for the records last
// asked about: a refresh that finds the very same records in the same order (a fiche's id never
// changes once it is built) compares their addresses instead of looking every id up again.
class SharedFichesMemo {
public:
    bool anyShared(const CampaignList &campaigns);

private:
    std::vector<std::shared_ptr<Fiche>> m_fiches;   // held, so no other record takes an address
    bool m_shared = false;
    bool m_known = false;
};

// The same over statistics already computed for each campaign (same order): their sum when no
// fiche is shared, else the statistics of the distinct fiches.
CampaignStats groupStats(const CampaignList &campaigns, const std::vector<CampaignStats> &parts,
                         SharedFichesMemo *memo = nullptr);
// The plain sum of statistics, campaign by campaign in order.
CampaignStats sumStats(const std::vector<CampaignStats> &parts);

// The facts the statistics count for the fiche; nullptr when it has no attributes.
const ProgressFacts *progressFactsOf(const Fiche &fiche);
