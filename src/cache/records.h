#pragma once
// The cached records. Campaigns and fiches are held by shared_ptr so an operation that
// suspends keeps the records it works on alive even when a synchronisation replaces them.
#include "ca/types.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

struct Fiche {
    qint64 id = 0;
    QString idno;
    QString label;
    bool detailLoaded = false;
    std::optional<qint64> objectId;
    std::optional<QString> objectLabel;
    std::optional<AttributeMap> attributes;       // default format: code -> array of values
    std::optional<RelatedSet> related;
    std::optional<EditAttributes> editAttributes; // edit format: code -> array of rows
    std::optional<ObjectSummary> object;
};

struct Campaign {
    qint64 id = 0;
    QString idno;
    QString label;
    QString decennal;
    QString datesPrevisionnelles;
    QString datesEffectives;
    QString datePv;
    QString caracteristiques;
    QString moyens;
    QString champsCouverts;
    AttributeMap attributes = Json::object();
    std::vector<std::shared_ptr<Fiche>> fiches;
};

using CampaignList = std::vector<std::shared_ptr<Campaign>>;
