#pragma once
// The done status ("Récolement fait") of a fiche: read from the cached fiche, changed on the
// server with a verified write.
#include "cache/listoptions.h"
#include "cache/records.h"

#include <QCoroTask>

class CacheService;

// "oui", "non" or the empty text. The edit attributes decide first (by item id of the
// first row), then the default-format values (by text).
QString getDoneState(const Fiche &fiche, const ListOptionsCache &lists);
bool isDone(const Fiche &fiche, const ListOptionsCache &lists);

// status: "oui" or "non" (anything else is a programming error: std::invalid_argument).
// Raises CaError when the list is missing or the server did not keep the value.
// With base (the status the user saw), the server's status is read first: already the chosen one,
// nothing is written; another one than base raises ServerValuesChanged({"done"}).
QCoro::Task<void> setDoneState(CacheService &cache, qint64 ficheId, QString status,
                               std::optional<QString> base = std::nullopt);
