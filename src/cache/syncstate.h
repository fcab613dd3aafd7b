#pragma once
// The observable cache state. Every mutation, also inside a record, ends with one changed()
// signal; screens coalesce them and recompute what they show.
#include "cache/finalbaseline.h"
#include "cache/records.h"

#include <QObject>
#include <unordered_set>
#include <utility>

class SyncState : public QObject {
    Q_OBJECT
public:
    explicit SyncState(QObject *parent = nullptr) : QObject(parent) {}

    const CampaignList &campaigns() const { return m_campaigns; }
    const QString &syncedAt() const { return m_syncedAt; }
    bool syncing() const { return m_syncing; }
    bool loadingFiche() const { return m_loadingFiche; }
    // The records of data.json are being built at start-up (the campaigns are empty until then).
    bool loading() const { return m_loading; }
    const QString &error() const { return m_error; }
    const QString &progress() const { return m_progress; }

    void setCampaigns(CampaignList campaigns)
    {
        m_campaigns = std::move(campaigns);
        m_changes.all = true;
        emit recordsReplaced();
        emit changed();
    }
    // Replaces the campaigns by new records of the same campaigns holding the same fiches in the
    // same places (a refresh that read a few changed fiches): the next save writes the campaigns'
    // own fields and these fiches, not the whole cache.
    void setCampaigns(CampaignList campaigns, const std::vector<std::shared_ptr<Fiche>> &changedFiches);
    // Whether the campaigns hold the same fiches in the same places as these.
    bool sameShape(const CampaignList &campaigns) const;
    void setSyncedAt(const QString &v) { if (v != m_syncedAt) { m_syncedAt = v; emit changed(); } }
    void setSyncing(bool v) { if (v != m_syncing) { m_syncing = v; emit changed(); } }
    void setLoadingFiche(bool v) { if (v != m_loadingFiche) { m_loadingFiche = v; emit changed(); } }
    void setLoading(bool v) { if (v != m_loading) { m_loading = v; emit changed(); } }
    void setError(const QString &v) { if (v != m_error) { m_error = v; emit changed(); } }
    void setProgress(const QString &v) { if (v != m_progress) { m_progress = v; emit changed(); } }

    // Changes a record in place (fiche or campaign), then notifies once. The next save writes
    // every record: prefer the overloads naming what changes.
    template<typename Fn>
    void modify(Fn &&fn) { fn(); m_changes.all = true; emit recordsReplaced(); emit changed(); }
    // Changes this fiche in place (not its place in a campaign), then notifies once; the next
    // save writes this record only.
    template<typename Fn>
    void modify(const Fiche &fiche, Fn &&fn)
    {
        fn();
        m_changes.fiches.insert(&fiche);
        emit ficheModified(fiche);
        emit changed();
    }
    // Changes this campaign's own fields (not its list of fiches), likewise.
    template<typename Fn>
    void modify(const Campaign &campaign, Fn &&fn)
    {
        fn();
        m_changes.campaigns.insert(&campaign);
        emit recordsReplaced();
        emit changed();
    }

    // The records changed since the last call (the save's business): all of them after
    // setCampaigns or an unnamed modify.
    struct Changes {
        bool all = false;
        std::unordered_set<const Fiche *> fiches;
        std::unordered_set<const Campaign *> campaigns;
        bool empty() const { return !all && fiches.empty() && campaigns.empty(); }
    };
    Changes takeChanges() { return std::exchange(m_changes, Changes{}); }
    // Whether a record changed since the last takeChanges.
    bool hasChanges() const { return !m_changes.empty(); }
    // Changes a failed save took are marked again, with those made since.
    void restoreChanges(Changes changes);
    void markAllChanged() { m_changes.all = true; }

    // Changes the server has not had yet (any instance); kept across resets of the cache.
    const std::vector<PendingChange> &pendingChanges() const { return m_pending; }
    void setPendingChanges(std::vector<PendingChange> pending) { m_pending = std::move(pending); emit changed(); }
    // The fiche's pending change for this instance (trimmed URL), or nullptr.
    const PendingChange *pendingFor(qint64 ficheId, const QString &instance) const;
    // Whether the fiche id has a pending change typed for another instance.
    bool pendingElsewhere(qint64 ficheId, const QString &instance) const;
    // Replaces the fiche's change for its instance (an empty one removes it).
    void putPending(PendingChange change);
    void removePending(qint64 ficheId, const QString &instance);

    // Values typed and not yet saved, per fiche and instance, in the same form as pending changes
    // but never sent without the user's "Enregistrer"; kept across resets of the cache.
    const std::vector<PendingChange> &drafts() const { return m_drafts; }
    void setDrafts(std::vector<PendingChange> drafts) { m_drafts = std::move(drafts); emit changed(); }
    const PendingChange *draftFor(qint64 ficheId, const QString &instance) const;
    // Replaces the fiche's draft for its instance (an empty one removes it).
    void putDraft(PendingChange draft);

    // The final procès-verbal versions this cache made, one per campaign (the latest); kept
    // across resets of the cache.
    const std::vector<FinalBaseline> &finalBaselines() const { return m_baselines; }
    void setFinalBaselines(std::vector<FinalBaseline> baselines) { m_baselines = std::move(baselines); emit changed(); }
    // Replaces the campaign's baseline.
    void putFinalBaseline(FinalBaseline baseline);
    const FinalBaseline *finalBaselineOf(qint64 campaignId) const;

    // Lookups: the first match in cache order.
    std::shared_ptr<Campaign> campaignById(qint64 id) const;
    std::shared_ptr<Fiche> ficheById(qint64 id) const;
    std::shared_ptr<Campaign> campaignOfFiche(qint64 ficheId) const;

signals:
    void changed();
    // Each comes just before its changed(), for what keeps something per record: any record or
    // campaign's list may differ (records replaced, a campaign changed, or records changed
    // without being named)...
    void recordsReplaced();
    // ...or only this fiche record, changed in place.
    void ficheModified(const Fiche &fiche);

private:
    CampaignList m_campaigns;
    QString m_syncedAt;
    bool m_syncing = false;
    bool m_loadingFiche = false;
    bool m_loading = false;
    QString m_error;
    QString m_progress;
    std::vector<PendingChange> m_pending;
    std::vector<PendingChange> m_drafts;
    std::vector<FinalBaseline> m_baselines;
    Changes m_changes;
};
