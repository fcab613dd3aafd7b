#pragma once
// Cached items of server lists by list id; entries keep the order in which they were set.
#include "ca/lanes.h"
#include "ca/types.h"
#include "platform/json.h"

#include <QCoroTask>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class Transport;

// The lists (by code) that this server cannot give: the code finds no list and the fallback id
// finds no items for at least one list of that code. One request at a time on session.
QCoro::Task<QStringList> findMissingListCodes(Transport &, const CaSession &, std::vector<ListRef> lists);

struct YesNoIds {
    qint64 oui = 0;
    qint64 non = 0;
};

// Entries are keyed by ListRef::id; the items come from the list found by the ref's code, or,
// when no list has that code, from the list with that id.
class ListOptionsCache {
public:
    // The cached entry, or the items found by code then by id (stored; a failure raises and
    // stores nothing).
    QCoro::Task<std::vector<ListOption>> loadList(Transport &, const CaSession &, ListRef list);
    // Never raises. Loads the lists that have no entry, each code asked once, over at most
    // `lanes` sessions (session is the first; the others log in here and out at the end). A
    // list that answers no items is stored empty; one whose loading failed gets no entry, so
    // the next preload asks for it again.
    QCoro::Task<void> preloadLists(Transport &, const CaSession &, std::vector<ListRef> lists,
                                   int lanes = ca::kDefaultLanes);
    // The same over the lanes of an operation that has them already.
    QCoro::Task<void> preloadLists(ca::SessionLanes &lanes, std::vector<ListRef> lists);

    std::vector<ListOption> optionsOfList(qint64 listId) const;
    bool hasAllLists(const std::vector<qint64> &listIds) const;
    std::vector<std::pair<qint64, std::vector<ListOption>>> exportLists() const;
    void importLists(const std::vector<std::pair<qint64, std::vector<ListOption>>> &pairs);
    void clearLists();
    std::optional<YesNoIds> yesNoOf(qint64 listId) const;

    // The item that a value read from the server names: an item id (number or digit text) or
    // an item idno (text), as servers answer either. Without an entry for the list, an id is
    // taken as it is and an idno cannot be read. Empty: no value (absent, null, "").
    enum class ItemRead { Empty, Item, Unreadable };
    struct ReadItem {
        ItemRead kind = ItemRead::Empty;
        qint64 id = 0;
    };
    ReadItem readItem(qint64 listId, const Json *value) const;
    // The lists among these that have no items (not loaded, failed, or empty on the server).
    std::vector<ListRef> missingLists(const std::vector<ListRef> &lists) const;

    const std::vector<ListOption> *entry(qint64 listId) const;
    void setEntry(qint64 listId, std::vector<ListOption> options);

    // Called after every change of the entries (the cache service turns it into
    // SyncState::changed so the form's check boxes and selects follow the lists).
    void setOnChanged(std::function<void()> callback) { m_onChanged = std::move(callback); }

private:
    void notify() const { if (m_onChanged) m_onChanged(); }

    std::vector<std::pair<qint64, std::vector<ListOption>>> m_entries;
    std::function<void()> m_onChanged;
};
