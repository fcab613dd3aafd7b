#pragma once
// Records built in memory for screen and model tests: a campaign with bare fiches.
#include "cache/records.h"

#include <QString>
#include <memory>

// Fiche ids are id * 100 + index; the label is "Campagne {id}" unless given.
inline std::shared_ptr<Campaign> fakeCampaign(qint64 id, const QString &decennal, int fiches = 0, const QString &label = {})
{
    auto c = std::make_shared<Campaign>();
    c->id = id;
    c->label = label.isEmpty() ? QStringLiteral("Campagne %1").arg(id) : label;
    c->decennal = decennal;
    for (int i = 0; i < fiches; ++i) {
        auto f = std::make_shared<Fiche>();
        f->id = id * 100 + i;
        f->label = QStringLiteral("Fiche %1").arg(f->id);
        c->fiches.push_back(f);
    }
    return c;
}
