#pragma once
// "Présent, RAS": the check of an object found where expected and without anomaly, recorded in
// one verified write (presence, date, récoleur and done status; état and localisation kept),
// for one fiche or many, and undone by writing back what it replaced.
#include "form/formmodel.h"

#include <QDate>
#include <functional>

class CacheService;
class PendingSender;

// The groups the check writes, besides the done status.
const std::vector<std::string> &presentRasGroups();

// What the check records besides the date, the récoleur and the done status: "present" by
// default; "non_vu" for an object not found where it was expected; found elsewhere than
// expected, the place it was found (a "localisation" item), written as its location.
struct CheckValues {
    QString presence = QStringLiteral("present");   // item idno of the presence list
    std::optional<qint64> movedTo;
};
std::vector<std::string> checkGroups(const CheckValues &check);

// The fiche's model as read, with the presence (the item of that idno), the date, the récoleur
// and, when moved, the location set. Empty when the presence list has no such item.
std::optional<FormModel> presentRasModel(const Fiche &fiche, const ListOptionsCache &lists, QDate day,
                                         const QString &recoleur, const CheckValues &check = {});

// What a check replaced on one fiche, to put it back.
struct PresentRasUndo {
    qint64 ficheId = 0;
    FormModel before;     // the fiche's model as read before the write
    QString doneBefore;   // "oui", "non" or "" (no status)
    std::vector<std::string> groups = presentRasGroups();   // the groups written
};

// The outcome for one fiche: failure is empty when the write was read back and verified.
struct FicheOutcome {
    qint64 ficheId = 0;
    QString failure;
};

struct BatchResult {
    std::vector<FicheOutcome> outcomes;   // in the order of the ids given
    std::vector<PresentRasUndo> undo;     // one per fiche written and verified
    std::size_t failures() const;
};

using BatchProgress = std::function<void(std::size_t finished, std::size_t total)>;

// One fiche's check through the pending sender (a write the server never answered stays
// pending). Raises the save's failure. base and doneBase: the values the user saw (the form's);
// without them the cached ones. A value a colleague changed since is not overwritten.
QCoro::Task<PresentRasUndo> recordPresentRas(CacheService &cache, PendingSender &pending, qint64 ficheId,
                                             QDate day, QString recoleur, const CaSession *session = nullptr,
                                             std::optional<FormModel> base = std::nullopt,
                                             std::optional<QString> doneBase = std::nullopt, CheckValues check = {});

// Many fiches over the lanes of one operation: a fiche's failure is reported in its outcome and
// never stops the others. Raises only when no session can be opened. The récoleur is the
// account's name in the current settings.
QCoro::Task<BatchResult> recordPresentRasMany(CacheService &cache, PendingSender &pending, std::vector<qint64> ficheIds,
                                              QDate day, BatchProgress progress = {});

// Writes back what the checks replaced, over the lanes, fiche by fiche like recordPresentRasMany.
QCoro::Task<BatchResult> undoPresentRas(CacheService &cache, PendingSender &pending, std::vector<PresentRasUndo> undo,
                                        BatchProgress progress = {});
