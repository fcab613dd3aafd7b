#pragma once
// The cached records. Campaigns and fiches are held by shared_ptr so an operation that
// suspends keeps the records it works on alive even when a synchronisation replaces them.
#include "ca/types.h"

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the progress statistics read from a fiche's attributes; cache/stats.cpp derives it.
// How the check found an object, from its presence value (classifyPresence).
enum class PresenceClass { NotFilled, Seen, Missing, Destroyed, Deposited, Other };

struct ProgressFacts {
    std::string presence;          // first presence text, trimmed UTF-8; empty when none
    PresenceClass presenceClass = PresenceClass::NotFilled;
    bool recole = false;
    bool vu = false;
    bool identificationPb = false;
    bool plusieursFois = false;
    bool marque = false;
};

// A fiche's default-format attributes (code -> array of values), or none, read like a
// std::optional, with the progress facts derived from them kept alongside.
//
// The statistics run on every change of the state over every fiche; deriving the facts means
// walking a JSON tree of several KB per fiche, so they are derived once and kept until the
// attributes change. Stale facts would show wrong figures, so invalidation does not rely on
// each mutation path remembering to signal it: the facts are dropped by everything that can
// change the attributes (assignment, reset, and any non-const access: operator*, operator->,
// value()). Reads through a non-const fiche drop them too, which costs one re-derivation,
// never a wrong figure. The facts live in the same object as the attributes, not in a table
// keyed by address, so a freed and reused record can never inherit another's facts, and a
// copy carries facts derived from the very value it copies.
// A non-const reference is for the change at hand: one kept across a statistics call and
// written through later would go unseen.
class FicheAttributes {
public:
    FicheAttributes() = default;
    FicheAttributes(std::nullopt_t) {}
    FicheAttributes(std::optional<AttributeMap> value) : m_value(std::move(value)) {}
    FicheAttributes(AttributeMap value) : m_value(std::move(value)) {}
    FicheAttributes(const FicheAttributes &) = default;
    FicheAttributes(FicheAttributes &&other) noexcept
        : m_value(std::move(other.m_value)), m_facts(std::move(other.m_facts))
    {
        other.m_facts.reset();
    }
    FicheAttributes &operator=(const FicheAttributes &) = default;
    FicheAttributes &operator=(FicheAttributes &&other) noexcept
    {
        m_value = std::move(other.m_value);
        m_facts = std::move(other.m_facts);
        other.m_facts.reset();
        return *this;
    }
    FicheAttributes &operator=(std::nullopt_t) { reset(); return *this; }
    FicheAttributes &operator=(std::optional<AttributeMap> value)
    {
        m_facts.reset();
        m_value = std::move(value);
        return *this;
    }
    FicheAttributes &operator=(AttributeMap value)
    {
        m_facts.reset();
        m_value = std::move(value);
        return *this;
    }

    bool has_value() const { return m_value.has_value(); }
    explicit operator bool() const { return m_value.has_value(); }
    const AttributeMap &operator*() const { return *m_value; }
    const AttributeMap *operator->() const { return &*m_value; }
    const AttributeMap &value() const { return m_value.value(); }
    const std::optional<AttributeMap> &optional() const { return m_value; }
    AttributeMap value_or(AttributeMap otherwise) const { return m_value ? *m_value : std::move(otherwise); }

    AttributeMap &operator*() { m_facts.reset(); return *m_value; }
    AttributeMap *operator->() { m_facts.reset(); return &*m_value; }
    AttributeMap &value() { m_facts.reset(); return m_value.value(); }
    void reset() { m_facts.reset(); m_value.reset(); }

    bool operator==(const FicheAttributes &other) const { return m_value == other.m_value; }

    // The facts of the attributes present, derived by derive(attributes) on the first call
    // after a change. UI thread only, like every record.
    template<typename Derive>
    const ProgressFacts &progressFacts(Derive &&derive) const
    {
        if (!m_facts)
            m_facts = derive(*m_value);
        return *m_facts;
    }
    bool hasProgressFacts() const { return m_facts.has_value(); }

private:
    std::optional<AttributeMap> m_value;
    mutable std::optional<ProgressFacts> m_facts;
};

struct Fiche {
    qint64 id = 0;
    QString idno;
    QString label;
    bool detailLoaded = false;
    std::optional<qint64> objectId;
    std::optional<QString> objectLabel;
    FicheAttributes attributes;                   // default format: code -> array of values
    std::optional<RelatedSet> related;
    std::optional<EditAttributes> editAttributes; // edit format: code -> array of rows
    std::optional<ObjectSummary> object;
    // The object (kept by a full synchronisation) is read again by the next prefetch, shown
    // meanwhile. Not kept in data.json: an unfinished re-read leaves the object as it was.
    bool objectStale = false;
};

struct Campaign {
    qint64 id = 0;
    QString idno;
    QString label;
    QString decennal;
    QString datesPrevisionnelles;
    QString datesEffectives;
    QString datePv;
    QString caracteristiques;
    QString moyens;
    QString champsCouverts;
    AttributeMap attributes = Json::object();
    std::vector<std::shared_ptr<Fiche>> fiches;
};

using CampaignList = std::vector<std::shared_ptr<Campaign>>;

// What the user typed on a fiche and the server never answered (no connection, a time limit, a
// 5xx): kept in data.json until it is sent, and only ever sent to the instance it was typed for.
struct PendingChange {
    struct Group {
        std::string code;
        Json values = Json::object();   // leaf code -> the value typed
        Json base = Json::object();     // leaf code -> the server's value the user changed
        bool operator==(const Group &) const = default;
    };
    qint64 ficheId = 0;
    QString instance;                  // trimmed instance URL it was typed for
    std::vector<Group> groups;         // in the order of their first change
    std::optional<QString> done;       // "oui" or "non"
    QString doneBase;                  // the status the user changed
    QString since;                     // when it was first kept (ISO 8601, UTC)
    // The server took another value meanwhile: it waits for the user to send it anyway.
    bool conflict = false;
    // The server refused it when it was sent: the message, shown until the user decides.
    QString refusal;

    bool empty() const { return groups.empty() && !done; }
    bool operator==(const PendingChange &) const = default;
};
