/*
 * Keeps the items of server lists in memory and turns values read from records into item ids.
 * Loading asks the server by code first, and by list id when the code gives nothing; loadList and
 * preloadLists both store through setEntry, which signals the change. The synchronous readers,
 * such as readItem and yesNoOf, look at the stored entries alone, so a load or an import has to
 * come first for an idno to be understood. findMissingListCodes stands apart: it asks the server
 * and leaves the cache untouched.
 */
#include "cache/listoptions.h"

#include "ca/client.h"
#include "ca/lanes.h"
#include "ca/terms.h"
#include "cache/cachejson.h"

#include <algorithm>
#include <cmath>
#include <memory>

// Null means the list has no entry; a pointer to an empty vector means it was stored without
// items, and callers rely on the difference. The pointer goes into m_entries, so it must not be
// kept across setEntry, an import, a sort or a co_await.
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
                                                               ListRef list)
{
    // An entry without items is returned too, so a list stored empty is not requested again until
    // the entries are cleared.
    if (const auto *cached = entry(list.id))
        co_return *cached;
    std::vector<ListOption> options;
    if (!list.code.isEmpty())
        options = co_await ca::findListItemsByCode(transport, session, list.code);
    if (options.empty())
        options = co_await ca::findListItems(transport, session, list.id);
    setEntry(list.id, options);
    co_return options;
}

namespace {
// The lists still to load, grouped by code: a code is asked once for all the lists that share
// it, and only the lists of a code that found nothing are asked by id.
struct PendingCode {
    QString code;
    std::vector<qint64> ids;
};
} // namespace

QCoro::Task<void> ListOptionsCache::preloadLists(Transport &transport, const CaSession &session,
                                                 std::vector<ListRef> lists, int lanes)
{
    ca::SessionLanes pool(transport, session, lanes);
    co_await preloadLists(pool, std::move(lists));
    // Reached even when requests failed, because the overload above catches what its runs raise;
    // the lanes are therefore closed in either case.
    co_await pool.close();
}

// Works in two passes: first one request per distinct code, then one per list id for lists without
// a code and for those whose code gave nothing. The second pass starts after the first has ended,
// because the first one is still adding to byId.
QCoro::Task<void> ListOptionsCache::preloadLists(ca::SessionLanes &lanes, std::vector<ListRef> lists)
{
    std::vector<PendingCode> codes;
    std::vector<qint64> byId;
    std::vector<qint64> seen;
    for (const ListRef &list : lists) {
        // An id already seen is dropped, or it would be requested twice by id or listed twice
        // under its code.
        if (entry(list.id) || std::find(seen.begin(), seen.end(), list.id) != seen.end())
            continue;
        seen.push_back(list.id);
        if (list.code.isEmpty()) {
            byId.push_back(list.id);
            continue;
        }
        // For example, lists 4 and 9 with the same code become one PendingCode with ids {4, 9}:
        // one request, whose items are stored under both ids.
        auto it = std::find_if(codes.begin(), codes.end(), [&](const PendingCode &p) { return p.code == list.code; });
        if (it == codes.end())
            codes.push_back(PendingCode{list.code, {list.id}});
        else
            it->ids.push_back(list.id);
    }
    Transport &transport = lanes.transport();
    try {
        co_await lanes.run(codes.size(), [&](const CaSession &s, std::size_t i) -> QCoro::Task<void> {
            const PendingCode &pending = codes[i];
            std::vector<ListOption> items;
            try {
                items = co_await ca::findListItemsByCode(transport, s, pending.code);
            } catch (...) {
                // Asked by id below, like a code no list has.
            }
            // A failed request leaves items empty as well, so both cases send every id of the code
            // to the second pass.
            if (items.empty())
                byId.insert(byId.end(), pending.ids.begin(), pending.ids.end());
            else
                for (qint64 id : pending.ids)
                    setEntry(id, items);
        });
        co_await lanes.run(byId.size(), [&](const CaSession &s, std::size_t i) -> QCoro::Task<void> {
            const qint64 id = byId[i];
            try {
                setEntry(id, co_await ca::findListItems(transport, s, id));
            } catch (...) {
                // No entry: the next preload asks again, and the fiche screen names it meanwhile.
            }
        });
    } catch (...) {
        // The work above raises nothing; a lane's failure to log in only narrows the lanes.
    }
    // Entries in the order asked for, not the order the answers came in: the saved file does
    // not depend on the timing of the server.
    std::stable_sort(m_entries.begin(), m_entries.end(), [&](const auto &a, const auto &b) {
        // The rank is the position of the first ref with that id; an entry not asked for gets
        // lists.size() and goes last, and the stable sort keeps such entries in their former
        // order. With lists 7, 3 and entries 9, 3, 7, the ranks are 2, 1, 0 and the result is 7,
        // 3, 9.
        const auto rank = [&](qint64 id) {
            const auto it = std::find_if(lists.begin(), lists.end(), [&](const ListRef &r) { return r.id == id; });
            return std::distance(lists.begin(), it);
        };
        return rank(a.first) < rank(b.first);
    });
}

std::vector<ListOption> ListOptionsCache::optionsOfList(qint64 listId) const
{
    if (const auto *e = entry(listId))
        return *e;
    return {};
}

bool ListOptionsCache::hasAllLists(const std::vector<qint64> &listIds) const
{
    // A list stored without items counts as held here, whereas missingLists reports it; an empty
    // listIds gives true.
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
    // Merges: an imported list replaces the entry of the same id in place, and entries absent from
    // pairs stay. The change is signalled once after the loop, not once per list.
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

QCoro::Task<QStringList> findMissingListCodes(Transport &transport, const CaSession &session, std::vector<ListRef> lists)
{
    QStringList checked;
    QStringList missing;
    for (const ListRef &ref : lists) {
        if (checked.contains(ref.code))
            continue;
        checked << ref.code;
        // Items found by the code settle it for every list that shares it, so none of them is
        // asked by id.
        if (!ref.code.isEmpty() && !(co_await ca::findListItemsByCode(transport, session, ref.code)).empty())
            continue;
        for (const ListRef &same : lists) {
            if (same.code != ref.code)
                continue;
            if ((co_await ca::findListItems(transport, session, same.id)).empty()) {
                missing << (ref.code.isEmpty() ? QString::number(ref.id) : ref.code);
                break;
            }
        }
    }
    co_return missing;
}

// Tries the value as an item id first, then as an idno. A text "42" is item 42 if the list has
// that id; otherwise it can still match an item whose idno is "42".
ListOptionsCache::ReadItem ListOptionsCache::readItem(qint64 listId, const Json *value) const
{
    if (!value || value->is_null() || (value->is_string() && value->get_ref<const std::string &>().empty()))
        return {};
    const auto *items = entry(listId);
    const auto known = [&](double id) {
        // Without an entry any id passes; with an entry that holds no items, none does.
        return !items || std::any_of(items->begin(), items->end(), [&](const ListOption &o) { return o.id == id; });
    };
    if (value->is_number() || value->is_string()) {
        const double n = ca::asNumber(*value);
        const QString text = value->is_string() ? ca::trimmed(QString::fromStdString(value->get<std::string>())) : QString();
        // Text has to start with a digit and be above zero to count as an id, so "-5" or "0" goes
        // on to the idno search; a JSON number only has to be whole.
        const bool integral = std::isfinite(n) && n == std::floor(n)
            && (value->is_number() || (n > 0 && !text.isEmpty() && text.front().isDigit()));
        if (integral && known(n))
            return {ItemRead::Item, cachejson::idOf(n)};
        if (value->is_string() && items) {
            // The exact search covers the whole list before case is ignored, so with idnos "OUI"
            // and "oui" the text "oui" finds the second, not the first.
            for (const auto &o : *items)
                if (o.idno == text)
                    return {ItemRead::Item, cachejson::idOf(o.id)};
            for (const auto &o : *items)
                if (o.idno.compare(text, Qt::CaseInsensitive) == 0)
                    return {ItemRead::Item, cachejson::idOf(o.id)};
        }
    }
    return {ItemRead::Unreadable, 0};
}

std::vector<ListRef> ListOptionsCache::missingLists(const std::vector<ListRef> &lists) const
{
    std::vector<ListRef> missing;
    for (const ListRef &list : lists) {
        const auto *items = entry(list.id);
        if ((!items || items->empty()) && std::find(missing.begin(), missing.end(), list) == missing.end())
            missing.push_back(list);
    }
    return missing;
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

// Takes the first item that matches each side, by idno or by label: "reponse_oui" matches, "loui"
// does not. Both sides must be found, as half a pair could not be used to write either answer.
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
            // An item taken as oui is not also tested for non.
            continue;
        }
        if (!non && (isNoIdno(idno) || label == QLatin1String("non")))
            non = item.id;
    }
    if (!oui || !non)
        return std::nullopt;
    return YesNoIds{cachejson::idOf(*oui), cachejson::idOf(*non)};
}
