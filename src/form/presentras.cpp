#include "form/presentras.h"

#include "ca/client.h"
#include "ca/lanes.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "form/pending.h"
#include "platform/errors.h"
#include "settings/settings.h"

#include <QPointer>

namespace {

const char *const kPresence = "presence_bien";
const char *const kDate = "recolement_date";
const char *const kRecoleur = "recoleur";
const char *const kLocation = "mention_localisation";
constexpr int kBatchLanes = 6;

const FieldLeaf &presenceLeaf()
{
    return editableGroups().find(kPresence)->leaves.front();
}

// Reads the fiche's edit attributes when the cache has none yet: the check keeps the fiche's
// other values, so it must know them.
QCoro::Task<void> ensureEditAttributes(CacheService &cache, const std::shared_ptr<Fiche> &fiche, const CaSession &session)
{
    if (fiche->editAttributes)
        co_return;
    EditAttributes edit = co_await ca::getOccurrenceForEdit(cache.transport(), session, fiche->id);
    cache.state().modify(*fiche, [&] { fiche->editAttributes = std::move(edit); });
}

using FicheWork = std::function<QCoro::Task<void>(qint64 index, const CaSession &session)>;

// Runs work for every index over the lanes of one operation; each item's failure is caught and
// becomes its outcome's text.
QCoro::Task<std::vector<FicheOutcome>> overLanes(CacheService &cache, std::vector<qint64> ids, FicheWork work,
                                                 BatchProgress progress)
{
    std::vector<FicheOutcome> outcomes(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        outcomes[i].ficheId = ids[i];
    if (ids.empty())
        co_return outcomes;
    const CaSession session = co_await ca::login(cache.transport(), cache.settings().current());
    // Two requests per fiche and nothing else to wait for: every connection the transport
    // allows towards one server carries a lane.
    ca::SessionLanes lanes(cache.transport(), session, kBatchLanes);
    std::size_t finished = 0;
    const ca::SessionLanes::Work each = [&](const CaSession &s, std::size_t i) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> one = work(qint64(i), s);
            co_await std::move(one);
        } catch (const std::exception &e) {
            outcomes[i].failure = failureText(e);
            if (outcomes[i].failure.isEmpty())
                outcomes[i].failure = QStringLiteral("Échec sans message.");
        }
        ++finished;
        if (progress)
            progress(finished, ids.size());
    };
    QCoro::Task<void> all = lanes.run(ids.size(), each);
    co_await std::move(all);
    co_await lanes.close();
    try {
        co_await ca::logout(cache.transport(), session);
    } catch (...) {
        // The writes are done and verified; a lost logout changes none of them.
    }
    // The read-backs of every fiche, written once.
    co_await cache.saveCache();
    co_return outcomes;
}

} // namespace

const std::vector<std::string> &presentRasGroups()
{
    static const std::vector<std::string> groups{kPresence, kDate, kRecoleur};
    return groups;
}

std::vector<std::string> checkGroups(const CheckValues &check)
{
    std::vector<std::string> groups = presentRasGroups();
    if (check.movedTo)
        groups.push_back(kLocation);
    return groups;
}

std::optional<FormModel> presentRasModel(const Fiche &fiche, const ListOptionsCache &lists, QDate day,
                                         const QString &recoleur, const CheckValues &check)
{
    const FieldLeaf &presence = presenceLeaf();
    const Json idno = check.presence.toStdString();
    const auto item = lists.readItem(presence.listId.value_or(0), &idno);
    if (item.kind != ListOptionsCache::ItemRead::Item || !lists.entry(presence.listId.value_or(0)))
        return std::nullopt;
    FormModel model = buildFormModel(fiche, lists);
    model.setValue(kPresence, presence.code, FormValue(item.id));
    model.setValue(kDate, kDate, day.toString(QStringLiteral("dd/MM/yyyy")));
    model.setValue(kRecoleur, kRecoleur, recoleur);
    if (check.movedTo) {
        model.setValue(kLocation, "mention_localisation_loc", FormValue(*check.movedTo));
        model.setValue(kLocation, "mention_localisation_date", day.toString(QStringLiteral("dd/MM/yyyy")));
    }
    return model;
}

std::size_t BatchResult::failures() const
{
    return std::size_t(std::count_if(outcomes.begin(), outcomes.end(),
                                     [](const FicheOutcome &o) { return !o.failure.isEmpty(); }));
}

QCoro::Task<PresentRasUndo> recordPresentRas(CacheService &cache, PendingSender &pending, qint64 ficheId, QDate day,
                                             QString recoleur, const CaSession *session, std::optional<FormModel> base,
                                             std::optional<QString> doneBase, CheckValues check)
{
    const std::shared_ptr<Fiche> fiche = cache.state().ficheById(ficheId);
    if (!fiche)
        throw CaError(QStringLiteral("Fiche absente du cache — synchronisez."));
    // A caller's session is a run over many fiches, which saves the cache once at its end.
    const bool batch = session != nullptr;
    // One login for the read (when needed) and the write.
    std::optional<CaSession> own;
    if (!session && !fiche->editAttributes) {
        own = co_await ca::login(cache.transport(), cache.settings().current());
        session = &*own;
    }
    const bool justRead = !fiche->editAttributes;
    if (session)
        co_await ensureEditAttributes(cache, fiche, *session);
    // What the user decided on: the values shown, or the cached ones for a selection. A value a
    // colleague wrote since is not overwritten (the save refuses it); values read a moment ago
    // are the server's own, with nothing to compare.
    const bool compare = base || !justRead;
    if (!base)
        base = buildFormModel(*fiche, cache.lists());
    if (!doneBase)
        doneBase = getDoneState(*fiche, cache.lists());
    PresentRasUndo undo{ficheId, *base, *doneBase, checkGroups(check)};
    const auto model = presentRasModel(*fiche, cache.lists(), day, recoleur, check);
    if (!model)
        throw CaError(QStringLiteral("Valeur « %1 » introuvable dans la liste « presence_bien » — synchronisez à nouveau.")
                          .arg(check.presence));
    std::exception_ptr failure;
    try {
        FicheWriteExtras extras;
        extras.done = QStringLiteral("oui");
        extras.doneBase = doneBase;
        extras.session = session;
        extras.cacheSavedByCaller = batch;
        std::vector<std::string> groups = checkGroups(check);
        std::optional<FormModel> against = compare ? base : std::nullopt;
        QCoro::Task<void> write = pending.saveFields(ficheId, *model, std::move(groups), std::move(against),
                                                     std::move(extras));
        co_await std::move(write);
    } catch (...) {
        failure = std::current_exception();
    }
    if (own) {
        try {
            co_await ca::logout(cache.transport(), *own);
        } catch (...) {
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return undo;
}

QCoro::Task<BatchResult> recordPresentRasMany(CacheService &cache, PendingSender &pending, std::vector<qint64> ficheIds,
                                              QDate day, BatchProgress progress)
{
    const QString recoleur = cache.settings().current().username;
    BatchResult result;
    std::vector<std::optional<PresentRasUndo>> undo(ficheIds.size());
    // Named, not temporaries of the co_await: the compiler destroys those twice.
    const FicheWork each = [&](qint64 i, const CaSession &s) -> QCoro::Task<void> {
        QCoro::Task<PresentRasUndo> record = recordPresentRas(cache, pending, ficheIds[std::size_t(i)], day, recoleur, &s);
        undo[std::size_t(i)] = co_await std::move(record);
    };
    QCoro::Task<std::vector<FicheOutcome>> run = overLanes(cache, ficheIds, each, progress);
    result.outcomes = co_await std::move(run);
    for (auto &u : undo)
        if (u)
            result.undo.push_back(std::move(*u));
    co_return result;
}

QCoro::Task<BatchResult> undoPresentRas(CacheService &cache, PendingSender &pending, std::vector<PresentRasUndo> undo,
                                        BatchProgress progress)
{
    std::vector<qint64> ids;
    for (const auto &u : undo)
        ids.push_back(u.ficheId);
    BatchResult result;
    const FicheWork each = [&](qint64 i, const CaSession &s) -> QCoro::Task<void> {
        const PresentRasUndo &u = undo[std::size_t(i)];
        const std::shared_ptr<Fiche> fiche = cache.state().ficheById(u.ficheId);
        if (!fiche)
            throw CaError(QStringLiteral("Fiche absente du cache — synchronisez."));
        // Put back only over what the check wrote: a colleague's later value stays.
        std::optional<FormModel> written = buildFormModel(*fiche, cache.lists());
        FicheWriteExtras extras;
        extras.done = u.doneBefore;
        extras.doneBase = QStringLiteral("oui");
        extras.session = &s;
        extras.cacheSavedByCaller = true;
        std::vector<std::string> groups = u.groups;
        QCoro::Task<void> write = pending.saveFields(u.ficheId, u.before, std::move(groups), std::move(written),
                                                     std::move(extras));
        co_await std::move(write);
    };
    QCoro::Task<std::vector<FicheOutcome>> run = overLanes(cache, ids, each, progress);
    result.outcomes = co_await std::move(run);
    // What could not be put back can be tried again.
    for (std::size_t i = 0; i < undo.size(); ++i)
        if (!result.outcomes[i].failure.isEmpty())
            result.undo.push_back(undo[i]);
    co_return result;
}
