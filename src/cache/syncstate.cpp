/*
 * Holds the campaigns with their fiches, the pending changes and drafts entered on them, and the
 * baselines, and emits changed() when a setter alters one of these. Lookups are linear and return
 * the first match or null. Pending changes and drafts follow the same rule, one entry per fiche
 * and instance, through the shared helpers changeFor and putChange. Beside this, m_changes notes
 * which records were touched, until it is marked as covering all.
 */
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

// A fiche can be in several campaigns; the first in list order is given, the same one whose record
// ficheById finds.
std::shared_ptr<Campaign> SyncState::campaignOfFiche(qint64 ficheId) const
{
    for (const auto &c : m_campaigns)
        for (const auto &f : c->fiches)
            if (f->id == ficheId)
                return c;
    return nullptr;
}

// Merges into what has been noted since, so nothing newer is lost. No signal is emitted, because
// the records themselves do not change.
void SyncState::restoreChanges(Changes changes)
{
    m_changes.all = m_changes.all || changes.all;
    m_changes.fiches.merge(changes.fiches);
    m_changes.campaigns.merge(changes.campaigns);
}

void SyncState::setCampaigns(CampaignList campaigns, const std::vector<std::shared_ptr<Fiche>> &changedFiches)
{
    m_campaigns = std::move(campaigns);
    // Once everything is marked as changed, single records need no noting.
    if (!m_changes.all) {
        // The former campaign records are gone: a change noted on one is now on its successor.
        m_changes.campaigns.clear();
        for (const auto &c : m_campaigns)
            m_changes.campaigns.insert(c.get());
        for (const auto &f : changedFiches)
            m_changes.fiches.insert(f.get());
    }
    emit recordsReplaced();
    emit changed();
}

// Compares ids and their order only; fiches with the same ids but other contents still have the
// same shape.
bool SyncState::sameShape(const CampaignList &campaigns) const
{
    if (campaigns.size() != m_campaigns.size())
        return false;
    for (std::size_t c = 0; c < campaigns.size(); ++c) {
        const Campaign &a = *campaigns[c], &b = *m_campaigns[c];
        if (a.id != b.id || a.fiches.size() != b.fiches.size())
            return false;
        for (std::size_t f = 0; f < a.fiches.size(); ++f)
            if (a.fiches[f]->id != b.fiches[f]->id)
                return false;
    }
    return true;
}

namespace {
// The result points into the vector, so adding or removing an entry there can invalidate it.
const PendingChange *changeFor(const std::vector<PendingChange> &changes, qint64 ficheId, const QString &instance)
{
    for (const auto &p : changes)
        if (p.ficheId == ficheId && p.instance == instance)
            return &p;
    return nullptr;
}

// Puts the change in place of the fiche's one for its instance; false when nothing changed.
bool putChange(std::vector<PendingChange> &changes, PendingChange change)
{
    auto it = std::find_if(changes.begin(), changes.end(), [&](const PendingChange &p) {
        return p.ficheId == change.ficheId && p.instance == change.instance;
    });
    // An empty change means removal, and removing what is not there counts as no change, so
    // callers emit no signal for it.
    if (change.empty()) {
        if (it == changes.end())
            return false;
        changes.erase(it);
    } else if (it != changes.end()) {
        // Entering the same values again must not set off a refresh.
        if (*it == change)
            return false;
        *it = std::move(change);
    } else {
        changes.push_back(std::move(change));
    }
    return true;
}
} // namespace

const PendingChange *SyncState::pendingFor(qint64 ficheId, const QString &instance) const
{
    return changeFor(m_pending, ficheId, instance);
}

const PendingChange *SyncState::draftFor(qint64 ficheId, const QString &instance) const
{
    return changeFor(m_drafts, ficheId, instance);
}

void SyncState::putDraft(PendingChange draft)
{
    if (putChange(m_drafts, std::move(draft)))
        emit changed();
}

// Tells whether the fiche has a pending change under another instance than the one given.
bool SyncState::pendingElsewhere(qint64 ficheId, const QString &instance) const
{
    return std::any_of(m_pending.begin(), m_pending.end(),
                       [&](const PendingChange &p) { return p.ficheId == ficheId && p.instance != instance; });
}

void SyncState::putPending(PendingChange change)
{
    if (putChange(m_pending, std::move(change)))
        emit changed();
}

void SyncState::removePending(qint64 ficheId, const QString &instance)
{
    // A change carrying only its key takes the removal path of putChange. This works as long as
    // empty() disregards ficheId and instance.
    PendingChange none;
    none.ficheId = ficheId;
    none.instance = instance;
    putPending(std::move(none));
}

void SyncState::putFinalBaseline(FinalBaseline baseline)
{
    // Removing the former entry first keeps one baseline per campaign. It must also precede the
    // move below, since the comparison reads baseline.
    std::erase_if(m_baselines, [&](const FinalBaseline &b) { return b.campaignId == baseline.campaignId; });
    m_baselines.push_back(std::move(baseline));
    emit changed();
}

const FinalBaseline *SyncState::finalBaselineOf(qint64 campaignId) const
{
    for (const FinalBaseline &b : m_baselines)
        if (b.campaignId == campaignId)
            return &b;
    return nullptr;
}
