#pragma once
// Turning server answers into cached records. No request, nothing raised for missing data.
#include "cache/records.h"

#include <QSet>

namespace cache {

AttributeMap occurrenceAttributeMap(const ItemAnswer &answer);

// id, idno and label come from the campaign's search hit; every related occurrence becomes a
// fiche, until keepKnownFiches drops those that are not fiches.
std::shared_ptr<Campaign> buildCampaign(qint64 id, const QString &idno, const QString &label,
                                        const ItemAnswer &answer);
// knownFicheIds: the ids of every occurrence of type recolement the synchronisation found.
void keepKnownFiches(Campaign &campaign, const QSet<qint64> &knownFicheIds);
std::shared_ptr<Campaign> buildCampaign(qint64 id, const QString &idno, const QString &label,
                                        const ItemAnswer &answer, const QSet<qint64> &knownFicheIds);

// A fiche's default-format detail read from its answer; it touches no record, so it can be made
// on a worker, where the answer is read.
struct FicheDetail {
    std::optional<qint64> objectId;
    std::optional<QString> objectLabel;
    AttributeMap attributes;
    RelatedSet related;
    QString preferredLabel;
};
FicheDetail readOccurrenceDetail(const ItemAnswer &answer);
// Merges the detail into the fiche (the label only where the fiche has none).
Fiche &applyOccurrenceDetail(Fiche &fiche, FicheDetail detail);
// Both at once. Everything is computed before the fiche is touched, so a failure of a reader
// leaves the fiche as it was.
Fiche &applyOccurrenceDetail(Fiche &fiche, const ItemAnswer &answer);

// The related object a fiche checks: the first with relationship code "recole", else the first.
const RelatedRecord *chooseFicheObject(const RelatedSet &related);

} // namespace cache
