#pragma once
// Turning server answers into cached records. No request, nothing raised for missing data.
#include "cache/records.h"

#include <QSet>

namespace cache {

AttributeMap occurrenceAttributeMap(const ItemAnswer &answer);

// id, idno and label come from the campaign's search hit; knownFicheIds are the ids of every
// occurrence of type recolement the synchronisation found.
std::shared_ptr<Campaign> buildCampaign(qint64 id, const QString &idno, const QString &label,
                                        const ItemAnswer &answer, const QSet<qint64> &knownFicheIds);

// Merges the fiche's default-format detail in place. Everything is computed before the fiche is
// touched, so a failure of a reader leaves the fiche as it was.
Fiche &applyOccurrenceDetail(Fiche &fiche, const ItemAnswer &answer);

// The related object a fiche checks: the first with relationship code "recole", else the first.
const RelatedRecord *chooseFicheObject(const RelatedSet &related);

} // namespace cache
