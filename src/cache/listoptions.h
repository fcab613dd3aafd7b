#pragma once
// Cached items of server lists by list id; entries keep the order in which they were set.
#include "ca/types.h"

#include <QCoroTask>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class Transport;

struct YesNoIds {
    qint64 oui = 0;
    qint64 non = 0;
};

class ListOptionsCache {
public:
    QCoro::Task<std::vector<ListOption>> loadList(Transport &, const CaSession &, qint64 listId);
    // Never raises; a failed list becomes an empty entry.
    QCoro::Task<void> preloadLists(Transport &, const CaSession &, std::vector<qint64> listIds);

    std::vector<ListOption> optionsOfList(qint64 listId) const;
    bool hasAllLists(const std::vector<qint64> &listIds) const;
    std::vector<std::pair<qint64, std::vector<ListOption>>> exportLists() const;
    void importLists(const std::vector<std::pair<qint64, std::vector<ListOption>>> &pairs);
    void clearLists();
    std::optional<YesNoIds> yesNoOf(qint64 listId) const;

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
