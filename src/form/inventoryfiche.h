#pragma once
// An object found during the walk that no fiche names: a new fiche in the campaign, flagged
// "à inventorier", created on the server, read back and verified, then kept in the cache.
#include "cache/records.h"

#include <QCoroTask>
#include <QDate>

class CacheService;

struct InventoryFicheRequest {
    qint64 campaignId = 0;
    QString code;       // the scanned code, kept as the fiche's number
    QString remark;     // the registrar's description of the object
    QString recoleur;
    QDate day;
};

// The fiche's number and label for a scanned code.
QString inventoryFicheLabel(const QString &code);

// Creates the fiche and returns it as cached. Raises CaError when the server refuses it or does
// not hold what was sent (then the fiche, if made, is still read into the cache as it is).
QCoro::Task<std::shared_ptr<Fiche>> createInventoryFiche(CacheService &cache, InventoryFicheRequest request);
