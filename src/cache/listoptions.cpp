#include "cache/listoptions.h"

#include "ca/client.h"
#include "ca/terms.h"
#include "cache/cachejson.h"

#include <algorithm>

const std::vector<ListOption> *ListOptionsCache::entry(qint64 listId) const
{
    for (const auto &[id, options] : m_entries)
        if (id == listId)
            return &options;
    return nullptr;
}

void ListOptionsCache::setEntry(qint64 listId, std::vector<ListOption> options)
{
    bool replaced = false;
    for (auto &[id, existing] : m_entries) {
        if (id == listId) {
            existing = std::move(options);
            replaced = true;
            break;
        }
    }
    if (!replaced)
        m_entries.emplace_back(listId, std::move(options));
    notify();
}

QCoro::Task<std::vector<ListOption>> ListOptionsCache::loadList(Transport &transport, const CaSession &session,
                                                               qint64 listId)
{
    if (const auto *cached = entry(listId))
        co_return *cached;
    std::vector<ListOption> options = co_await ca::findListItems(transport, session, listId);
    setEntry(listId, options);
    co_return options;
}

namespace {
QCoro::Task<void> loadOrEmpty(ListOptionsCache &cache, Transport &transport, CaSession session, qint64 listId)
{
    try {
        co_await cache.loadList(transport, session, listId);
    } catch (...) {
        cache.setEntry(listId, {});
    }
}
} // namespace

QCoro::Task<void> ListOptionsCache::preloadLists(Transport &transport, const CaSession &session,
                                                 std::vector<qint64> listIds)
{
    std::vector<qint64> missing;
    for (qint64 id : listIds)
        if (!entry(id) && std::find(missing.begin(), missing.end(), id) == missing.end())
            missing.push_back(id);
    if (missing.empty())
        co_return;
    // Every load starts here (tasks start eagerly), so all requests are in flight together.
    std::vector<QCoro::Task<void>> loads;
    loads.reserve(missing.size());
    for (qint64 id : missing)
        loads.push_back(loadOrEmpty(*this, transport, session, id));
    for (auto &load : loads)
        co_await std::move(load);
}

std::vector<ListOption> ListOptionsCache::optionsOfList(qint64 listId) const
{
    if (const auto *e = entry(listId))
        return *e;
    return {};
}

bool ListOptionsCache::hasAllLists(const std::vector<qint64> &listIds) const
{
    return std::all_of(listIds.begin(), listIds.end(), [this](qint64 id) { return entry(id) != nullptr; });
}

std::vector<std::pair<qint64, std::vector<ListOption>>> ListOptionsCache::exportLists() const
{
    return m_entries;
}

void ListOptionsCache::importLists(const std::vector<std::pair<qint64, std::vector<ListOption>>> &pairs)
{
    if (pairs.empty())
        return;
    for (const auto &[id, options] : pairs) {
        bool replaced = false;
        for (auto &[existingId, existing] : m_entries) {
            if (existingId == id) {
                existing = options;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            m_entries.emplace_back(id, options);
    }
    notify();
}

void ListOptionsCache::clearLists()
{
    if (m_entries.empty())
        return;
    m_entries.clear();
    notify();
}

namespace {
// Whole identifier, case-insensitive: "(_|^)oui$".
bool isYesIdno(const QString &lower)
{
    return lower == QLatin1String("oui") || lower.endsWith(QLatin1String("_oui"));
}
// Whole identifier, case-insensitive: "(_|^)non_?$".
bool isNoIdno(const QString &lower)
{
    return lower == QLatin1String("non") || lower == QLatin1String("non_")
        || lower.endsWith(QLatin1String("_non")) || lower.endsWith(QLatin1String("_non_"));
}
} // namespace

std::optional<YesNoIds> ListOptionsCache::yesNoOf(qint64 listId) const
{
    const auto *items = entry(listId);
    if (!items)
        return std::nullopt;
    std::optional<double> oui;
    std::optional<double> non;
    for (const auto &item : *items) {
        const QString idno = item.idno.toLower();
        const QString label = ca::trimmed(item.label).toLower();
        if (!oui && (isYesIdno(idno) || label == QLatin1String("oui"))) {
            oui = item.id;
            continue;
        }
        if (!non && (isNoIdno(idno) || label == QLatin1String("non")))
            non = item.id;
    }
    if (!oui || !non)
        return std::nullopt;
    return YesNoIds{cachejson::idOf(*oui), cachejson::idOf(*non)};
}
