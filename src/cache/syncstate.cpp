#include "cache/syncstate.h"

#include <algorithm>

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

const PendingChange *SyncState::pendingFor(qint64 ficheId, const QString &instance) const
{
    for (const auto &p : m_pending)
        if (p.ficheId == ficheId && p.instance == instance)
            return &p;
    return nullptr;
}

bool SyncState::pendingElsewhere(qint64 ficheId, const QString &instance) const
{
    return std::any_of(m_pending.begin(), m_pending.end(),
                       [&](const PendingChange &p) { return p.ficheId == ficheId && p.instance != instance; });
}

void SyncState::putPending(PendingChange change)
{
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const PendingChange &p) {
        return p.ficheId == change.ficheId && p.instance == change.instance;
    });
    if (change.empty()) {
        if (it == m_pending.end())
            return;
        m_pending.erase(it);
    } else if (it != m_pending.end()) {
        if (*it == change)
            return;
        *it = std::move(change);
    } else {
        m_pending.push_back(std::move(change));
    }
    emit changed();
}

void SyncState::removePending(qint64 ficheId, const QString &instance)
{
    PendingChange none;
    none.ficheId = ficheId;
    none.instance = instance;
    putPending(std::move(none));
}
