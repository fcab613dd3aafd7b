#include "cache/syncstate.h"

std::shared_ptr<Campaign> SyncState::campaignById(qint64 id) const
{
    for (const auto &c : m_campaigns)
        if (c->id == id)
            return c;
    return nullptr;
}

std::shared_ptr<Fiche> SyncState::ficheById(qint64 id) const
{
    for (const auto &c : m_campaigns)
        for (const auto &f : c->fiches)
            if (f->id == id)
                return f;
    return nullptr;
}

std::shared_ptr<Campaign> SyncState::campaignOfFiche(qint64 ficheId) const
{
    for (const auto &c : m_campaigns)
        for (const auto &f : c->fiches)
            if (f->id == ficheId)
                return c;
    return nullptr;
}
