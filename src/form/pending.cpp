/*
 * Keeps edits that could not reach the server and sends them again once it answers. saveFields and
 * setDone try the write at once; on a connection failure they store a PendingChange holding the
 * typed values and the base, meaning what the server held when the user changed them. The
 * serverReached signal starts sendAll, which calls send for each waiting fiche; send reads the
 * server again and compares it with both sets of values before writing. The pending changes live
 * in the cache state, so they are copied, altered and put back through keep. The sender may be
 * destroyed during any co_await, hence the QPointer checks before its members are used again.
 */
#include "form/pending.h"

#include "ca/client.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "platform/errors.h"
#include "platform/task.h"
#include "settings/settings.h"

#include <QDateTime>
#include <QPointer>
#include <algorithm>

namespace {

// A group the model does not hold gives an empty object.
Json groupJson(const FormModel &model, const std::string &code)
{
    Json out = Json::object();
    if (const FormModel::Group *g = model.group(code))
        for (const auto &leaf : g->leaves)
            out[leaf.code] = leaf.value.toJson();
    return out;
}

// Whatever is neither a number nor a string, null included, reads as the empty text. Types are
// kept apart: the number 5 and the text "5" are different values.
FormValue formValueOf(const Json &value)
{
    if (value.is_number())
        return FormValue(value.get<double>());
    if (value.is_string())
        return FormValue(QString::fromStdString(value.get<std::string>()));
    return FormValue();
}

// Leaf by leaf: data.json gives members back sorted, so the order of the two may differ.
bool sameValues(const Json &a, const Json &b)
{
    // With equal sizes, finding every key of a in b is enough to prove that both hold the same
    // keys.
    if (!a.is_object() || !b.is_object() || a.size() != b.size())
        return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || !(formValueOf(*it) == formValueOf(*other)))
            return false;
    }
    return true;
}

// The pointer goes into change.groups, so it is valid only until a group is added or removed.
PendingChange::Group *groupOf(PendingChange &change, const std::string &code)
{
    for (auto &g : change.groups)
        if (g.code == code)
            return &g;
    return nullptr;
}

void dropGroups(PendingChange &change, const std::vector<std::string> &codes)
{
    std::erase_if(change.groups, [&](const PendingChange::Group &g) {
        return std::find(codes.begin(), codes.end(), g.code) != codes.end();
    });
}

} // namespace

// Marks a fiche as being sent for as long as the guard lives, and tells the screens when that
// changes (a send that fails the same way leaves the cached state as it was). The set is
// shared: a coroutine may outlive the sender.
class PendingSender::BusyGuard {
public:
    BusyGuard(PendingSender *sender, qint64 id) : m_sender(sender), m_busy(sender->m_busy), m_id(id)
    {
        // The set is updated before the signal, here and in the destructor, so a slot that asks
        // for the state sees the new one.
        m_busy->insert(id);
        emit sender->busyChanged(id);
    }
    ~BusyGuard()
    {
        m_busy->erase(m_id);
        // The sender may be gone by now; the set is still alive because the guard shares its
        // ownership.
        if (m_sender)
            emit m_sender->busyChanged(m_id);
    }
    // A copy would clear the busy mark when the first of the two died.
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    QPointer<PendingSender> m_sender;
    std::shared_ptr<std::set<qint64>> m_busy;
    qint64 m_id;
};

// Lays the typed values over the model. Codes the model does not know are skipped, since setValue
// refuses them without changing anything.
void applyPending(FormModel &model, const PendingChange &change)
{
    for (const auto &g : change.groups)
        for (auto it = g.values.begin(); it != g.values.end(); ++it)
            model.setValue(g.code, it.key(), formValueOf(*it));
}

// Same walk with the base values, which turns the model back to what the user started from for the
// pending groups.
void applyBase(FormModel &model, const PendingChange &change)
{
    for (const auto &g : change.groups)
        for (auto it = g.base.begin(); it != g.base.end(); ++it)
            model.setValue(g.code, it.key(), formValueOf(*it));
}

// Builds the change without storing it. Codes that are not editable groups are dropped by
// keptGroups, and the done status is left unset.
PendingChange draftOf(qint64 ficheId, const QString &instance, const FormModel &typed, const FormModel &base,
                      const std::vector<std::string> &groups)
{
    PendingChange draft;
    draft.ficheId = ficheId;
    draft.instance = instance;
    for (const FieldGroup *g : keptGroups(groups))
        draft.groups.push_back({g->code, groupJson(typed, g->code), groupJson(base, g->code)});
    draft.since = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    return draft;
}

PendingSender::PendingSender(CacheService &cache, QObject *parent) : QObject(parent), m_cache(cache)
{
    // Nobody awaits this run, so it is detached. Signals that arrive while a run is under way are
    // folded into it by m_flushing.
    connect(&cache, &CacheService::serverReached, this, [this] { startDetached(sendAll()); });
}

QString PendingSender::instance() const
{
    // Identifies the server a change was made for, so that it is not sent to another one after the
    // settings change.
    return ca::trimBaseUrl(m_cache.settings().current().baseUrl);
}

const PendingChange *PendingSender::pendingFor(qint64 ficheId) const
{
    return m_cache.state().pendingFor(ficheId, instance());
}

QCoro::Task<void> PendingSender::keep(PendingChange change)
{
    // Memory is updated before the first suspension, so the change is visible even while the file
    // is being written.
    m_cache.state().putPending(std::move(change));
    try {
        co_await m_cache.savePendingChanges();
    } catch (...) {
        // Memory holds it; the next save of data.json writes it.
    }
}

namespace {
// The fiche's pending change to add to, or a new one dated now.
PendingChange existingOrNew(const PendingChange *existing, qint64 ficheId, const QString &instance)
{
    // Returns a copy, which keeps the first date and the bases already recorded.
    if (existing)
        return *existing;
    PendingChange change;
    change.ficheId = ficheId;
    change.instance = instance;
    change.since = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    return change;
}
} // namespace

QCoro::Task<void> PendingSender::saveFields(qint64 ficheId, FormModel model, std::vector<std::string> groups,
                                            std::optional<FormModel> base, FicheWriteExtras extras)
{
    const std::shared_ptr<Fiche> fiche = m_cache.state().ficheById(ficheId);
    if (!fiche)
        co_return;
    QPointer<PendingSender> self(this);
    // Read before the write: the settings may point to another server by the time it ends.
    const QString inst = instance();
    // What the server held when the user changed it: a later, different server value is news.
    const FormModel asRead = base ? *base : buildFormModel(*fiche, m_cache.lists());
    const QString doneAsRead = extras.doneBase ? *extras.doneBase : getDoneState(*fiche, m_cache.lists());
    const std::optional<QString> &done = extras.done;
    std::exception_ptr failure;
    // Starts as everything asked for; refused groups are taken out, and any other failure empties
    // it.
    std::vector<std::string> delivered = groups;
    if (done)
        delivered.push_back(kDoneCode);
    {
        BusyGuard busy(this, ficheId);
        try {
            co_await saveFicheFields(m_cache, ficheId, model, groups, base, extras);
        } catch (const GroupsNotSaved &e) {
            failure = std::current_exception();
            for (const auto &code : e.refusedGroups())
                std::erase(delivered, code);
        } catch (...) {
            failure = std::current_exception();
            delivered.clear();
        }
    }
    // Without the sender no pending change can be updated; the caller still learns of the failure.
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    // Looked up only now, because a pointer taken before the await could have become invalid.
    const PendingChange *existing = m_cache.state().pendingFor(ficheId, inst);
    if (ca::isConnectionFailure(failure)) {
        PendingChange change = existingOrNew(existing, ficheId, inst);
        for (const FieldGroup *g : keptGroups(groups)) {
            // Only the values of a group already waiting are replaced; its base stays. If the
            // server held "A" and the user typed "B" then "C" offline, the change has base "A" and
            // value "C", so a server still at "A" is no conflict.
            if (PendingChange::Group *kept = groupOf(change, g->code))
                kept->values = groupJson(model, g->code);
            else
                change.groups.push_back({g->code, groupJson(model, g->code), groupJson(asRead, g->code)});
        }
        if (done && !done->isEmpty()) {
            // As for the groups, the base of the first unsent status is kept.
            if (!change.done)
                change.doneBase = doneAsRead;
            change.done = *done;
        }
        // sendAll skips changes with a conflict or a refusal, so both are cleared to let the new
        // values go out.
        change.conflict = false;
        change.refusal.clear();
        co_await keep(std::move(change));
    } else if (existing && !delivered.empty()) {
        // What was just written replaces the older waiting values for the same groups; groups that
        // were refused or not part of this save go on waiting.
        PendingChange change = *existing;
        dropGroups(change, delivered);
        if (std::find(delivered.begin(), delivered.end(), kDoneCode) != delivered.end())
            change.done.reset();
        co_await keep(std::move(change));
    }
    // Raised even when the change was kept, so the caller can tell a stored edit from a delivered
    // one.
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PendingSender::setDone(qint64 ficheId, QString status)
{
    const std::shared_ptr<Fiche> fiche = m_cache.state().ficheById(ficheId);
    if (!fiche)
        co_return;
    const QString inst = instance();
    const QString serverState = getDoneState(*fiche, m_cache.lists());
    if (const PendingChange *existing = m_cache.state().pendingFor(ficheId, inst); existing && existing->done) {
        // Choosing again the status the server holds withdraws the one not sent.
        if (status == serverState) {
            // Nothing needs writing in this case, so the server is not contacted.
            PendingChange change = *existing;
            change.done.reset();
            co_await keep(std::move(change));
            co_return;
        }
    }
    QPointer<PendingSender> self(this);
    std::exception_ptr failure;
    try {
        BusyGuard busy(this, ficheId);
        // The status read earlier goes along as the base of this write.
        co_await setDoneState(m_cache, ficheId, status, serverState);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    const PendingChange *existing = m_cache.state().pendingFor(ficheId, inst);
    if (ca::isConnectionFailure(failure)) {
        PendingChange change = existingOrNew(existing, ficheId, inst);
        if (!change.done)
            change.doneBase = serverState;
        change.done = status;
        change.conflict = false;
        change.refusal.clear();
        co_await keep(std::move(change));
    } else if (!failure && existing && existing->done) {
        PendingChange change = *existing;
        change.done.reset();
        co_await keep(std::move(change));
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Forced: a change in conflict is sent over the server's values, and one refused before is tried
// again.
QCoro::Task<void> PendingSender::retry(qint64 ficheId)
{
    co_await send(ficheId, true);
}

QCoro::Task<void> PendingSender::send(qint64 ficheId, bool force)
{
    const QString inst = instance();
    const PendingChange *found = m_cache.state().pendingFor(ficheId, inst);
    const std::shared_ptr<Fiche> fiche = m_cache.state().ficheById(ficheId);
    // A change whose fiche is not cached waits for a synchronisation that brings it back.
    if (!found || !fiche || inst.isEmpty() || sending(ficheId))
        co_return;
    // A copy, since the stored change may be replaced or removed during the awaits below.
    PendingChange change = *found;
    QPointer<PendingSender> self(this);
    BusyGuard busy(this, ficheId);
    // Lets the steps after an await reach the cache without going through this, which may be gone.
    CacheService &cache = m_cache;

    // The server's values now, not the cached ones: someone may have changed them since.
    {
        // If the login or the read fails, the exception leaves from here and the stored change
        // stays untouched.
        const CaSession session = co_await ca::login(cache.transport(), cache.settings().current());
        EditAttributes edit;
        std::exception_ptr readFailure;
        try {
            edit = co_await ca::getOccurrenceForEdit(cache.transport(), session, ficheId);
        } catch (...) {
            readFailure = std::current_exception();
        }
        co_await ca::logout(cache.transport(), session);
        if (readFailure)
            std::rethrow_exception(readFailure);
        cache.state().modify(*fiche, [&] { fiche->editAttributes = std::move(edit); });
    }
    if (!self)
        co_return;

    const FormModel current = buildFormModel(*fiche, cache.lists());
    // Starting from the server's present values means that the leaves the change does not mention
    // are written back as they are now.
    FormModel toSend = current;
    std::vector<std::string> codes;
    bool conflict = false;
    for (const auto &g : change.groups) {
        // With base "A" and typed "B": a server at "B" needs nothing, one at "A" gets the write,
        // and one at "C" is a conflict.
        const Json now = groupJson(current, g.code);
        if (sameValues(now, g.values))
            continue;   // already there (a write whose answer was lost)
        if (!sameValues(now, g.base))
            conflict = true;
        codes.push_back(g.code);
    }
    applyPending(toSend, change);
    const QString doneNow = getDoneState(*fiche, cache.lists());
    const bool sendDone = change.done && *change.done != doneNow;
    if (sendDone && doneNow != change.doneBase)
        conflict = true;

    // Groups the server already holds as typed leave the change, so a conflict or a later attempt
    // concerns only real differences.
    std::erase_if(change.groups, [&](const PendingChange::Group &g) {
        return std::find(codes.begin(), codes.end(), g.code) == codes.end();
    });
    if (!sendDone)
        change.done.reset();
    if (conflict && !force) {
        // The user decides: their value is kept and shown, never dropped or sent over the other.
        change.conflict = true;
        if (self)
            co_await keep(std::move(change));
        co_return;
    }
    change.conflict = false;
    change.refusal.clear();

    std::exception_ptr failure;
    try {
        // Checked right before each write, whose operation copies the settings at once.
        if (!codes.empty() && instance() == change.instance) {
            // No base is passed: the comparison with the server was made just above, and a forced
            // send is meant to go over it.
            co_await saveFicheFields(cache, ficheId, toSend, codes);
            // Cleared before the status is sent, so if that second write fails only the status
            // stays pending.
            change.groups.clear();
        }
        // The instance is read through the sender, which may have been destroyed during the
        // previous write. If the server setting changed, the status stays in the change for later.
        if (sendDone && self && instance() == change.instance) {
            co_await setDoneState(cache, ficheId, *change.done);
            change.done.reset();
        }
    } catch (const GroupsNotSaved &e) {
        failure = std::current_exception();
        // The groups not named as refused were written, so they stop waiting. An unsent status
        // stays, because the exception skipped its write.
        std::erase_if(change.groups, [&](const PendingChange::Group &g) {
            return std::find(e.refusedGroups().begin(), e.refusedGroups().end(), g.code) == e.refusedGroups().end();
        });
        change.refusal = failureText(e);
    } catch (const std::exception &e) {
        failure = std::current_exception();
        // After a lost connection the refusal stays empty, which leaves the change eligible for
        // the next sendAll.
        if (!ca::isConnectionFailure(failure))
            change.refusal = failureText(e);
    }
    if (!self)
        co_return;
    // Read before the change is moved into keep.
    const bool delivered = change.empty();
    co_await keep(std::move(change));
    if (failure)
        std::rethrow_exception(failure);
    if (delivered && self)
        emit sent(ficheId);
}

QCoro::Task<void> PendingSender::sendAll()
{
    if (m_flushing) {
        // Asks the current run for another pass instead of starting a second one beside it.
        m_flushAgain = true;
        co_return;
    }
    QPointer<PendingSender> self(this);
    m_flushing = true;
    do {
        // Reset before the list is built, so a request that arrives during the pass is not lost.
        m_flushAgain = false;
        const QString inst = instance();
        // The ids are collected first because send modifies the pending changes while they would
        // be iterated.
        std::vector<qint64> ids;
        for (const auto &p : m_cache.state().pendingChanges())
            if (p.instance == inst && !p.conflict && p.refusal.isEmpty())
                ids.push_back(p.ficheId);
        for (qint64 id : ids) {
            try {
                co_await send(id, false);
            } catch (...) {
                if (!self)
                    co_return;
                // Any other failure concerns one fiche only, so the loop goes on with the next.
                if (ca::isConnectionFailure(std::current_exception()))
                    break;   // the server is gone again; the next success resumes
            }
            if (!self)
                co_return;
        }
    } while (m_flushAgain);
    m_flushing = false;
}
