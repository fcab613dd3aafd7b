/*
 * Turns item answers into the campaign and fiche records of the cache. A campaign is built with
 * light fiches that carry only an id, an idno and a label from its related occurrences. A fiche's
 * own answer is later read into a separate detail, which is then moved into the fiche and marks it
 * as loaded.
 */
#include "cache/builders.h"

#include "ca/readers.h"
#include "cache/cachejson.h"

#include <cmath>

namespace cache {

// Both calls use the same reading of a code, so each code in the map has at least one value; codes
// without values are absent instead of holding an empty array.
AttributeMap occurrenceAttributeMap(const ItemAnswer &answer)
{
    AttributeMap map = Json::object();
    for (const auto &code : ca::populatedOccurrenceAttributeCodes(answer)) {
        Json values = Json::array();
        for (auto &v : ca::occurrenceAttributeValues(answer, code))
            values.push_back(std::move(v));
        map[code] = std::move(values);
    }
    return map;
}

std::shared_ptr<Campaign> buildCampaign(qint64 id, const QString &idno, const QString &label,
                                        const ItemAnswer &answer, const QSet<qint64> &knownFicheIds)
{
    auto c = buildCampaign(id, idno, label, answer);
    keepKnownFiches(*c, knownFicheIds);
    return c;
}

void keepKnownFiches(Campaign &campaign, const QSet<qint64> &knownFicheIds)
{
    // The order of the remaining fiches is kept. An empty set of known ids removes them all.
    std::erase_if(campaign.fiches, [&](const auto &f) { return !knownFicheIds.contains(f->id); });
}

std::shared_ptr<Campaign> buildCampaign(qint64 id, const QString &idno, const QString &label, const ItemAnswer &answer)
{
    const RelatedSet related = ca::parseRelated(answer);
    auto c = std::make_shared<Campaign>();
    c->id = id;
    c->idno = idno;
    for (const auto &entry : related.occurrences) {
        // A related row without a usable id carries NaN, which has no integer form. Infinite and
        // fractional ids such as 12.5 are skipped as well, before the conversion to a 64-bit id.
        if (!std::isfinite(entry.id) || std::floor(entry.id) != entry.id)
            continue;
        const qint64 ficheId = cachejson::idOf(entry.id);
        auto f = std::make_shared<Fiche>();
        f->id = ficheId;
        f->idno = entry.idno.value_or(QString());
        f->label = entry.label;
        c->fiches.push_back(std::move(f));
    }
    c->label = label.isEmpty() ? ca::preferredLabel(answer) : label;
    c->decennal = ca::firstAttributeText(answer, "recolement_decennal", "recolement_decennal");
    c->datesPrevisionnelles = ca::firstAttributeText(answer, "campagne_date_prev", "campagne_date_prev");
    c->datesEffectives = ca::firstAttributeText(answer, "date_campagne_c", "date_campagne_debut");
    // No sub-code is given, so a structured value supplies the text of its first member.
    c->datePv = ca::firstAttributeText(answer, "campagne_date_pv");
    c->caracteristiques = ca::firstAttributeText(answer, "campagne_methode_c", "campagne_caracteristiques");
    c->moyens = ca::firstAttributeText(answer, "campagne_methode_c", "campagne_moyens");
    c->champsCouverts = ca::firstAttributeText(answer, "campagne_champs_c");
    c->attributes = occurrenceAttributeMap(answer);
    return c;
}

// The first object related as "recole" wins, otherwise the first object of the list. The pointer
// leads into related.objects and is null when there are none.
const RelatedRecord *chooseFicheObject(const RelatedSet &related)
{
    for (const auto &o : related.objects)
        if (o.relationshipTypeCode && *o.relationshipTypeCode == QLatin1String("recole"))
            return &o;
    return related.objects.empty() ? nullptr : &related.objects.front();
}

FicheDetail readOccurrenceDetail(const ItemAnswer &answer)
{
    FicheDetail d;
    d.related = ca::parseRelated(answer);
    d.attributes = occurrenceAttributeMap(answer);
    if (const RelatedRecord *object = chooseFicheObject(d.related)) {
        d.objectId = cachejson::idOf(object->id);
        d.objectLabel = object->label;
    }
    d.preferredLabel = ca::preferredLabel(answer);
    return d;
}

// Replaces the object, attributes and related records as a whole, even with empty ones. Only the
// label is protected: the preferred label is used when the fiche has none.
Fiche &applyOccurrenceDetail(Fiche &fiche, FicheDetail detail)
{
    fiche.objectId = detail.objectId;
    fiche.objectLabel = std::move(detail.objectLabel);
    fiche.attributes = std::move(detail.attributes);
    fiche.related = std::move(detail.related);
    if (fiche.label.isEmpty())
        fiche.label = std::move(detail.preferredLabel);
    fiche.detailLoaded = true;
    return fiche;
}

Fiche &applyOccurrenceDetail(Fiche &fiche, const ItemAnswer &answer)
{
    // The answer is read completely before the fiche is touched, so a related list of the wrong
    // shape throws and leaves the fiche as it was.
    return applyOccurrenceDetail(fiche, readOccurrenceDetail(answer));
}

} // namespace cache
