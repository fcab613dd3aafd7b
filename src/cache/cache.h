#pragma once
// The inventory cache service: SyncState and the list options, their file data.json, the
// synchronisation, detail loading and the object prefetch.
#include "ca/lanes.h"
#include "cache/cachejson.h"
#include "cache/dashboardsummary.h"
#include "cache/listoptions.h"
#include "cache/syncstate.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QCoroTask>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

class Transport;
class RequestStop;
class Settings;
class StoreRegistry;
class KeyValueStore;
class SaveBatch;

// When the object prefetch saves. Every `every` attempted objects at most; once data.json has
// reached largeFileBytes, also not before minInterval (or four times the last save's duration,
// whichever is longer) has passed since the previous save ended.
struct PrefetchSavePolicy {
    int every = 5;
    qint64 largeFileBytes = 4 * 1024 * 1024;
    std::chrono::milliseconds minInterval{std::chrono::seconds(3)};
};

namespace cache {
// ours, then the changes of theirs for a fiche (of an instance) that ours does not hold.
std::vector<PendingChange> mergedPending(std::vector<PendingChange> ours, const std::vector<PendingChange> &theirs);
}

class CacheService : public QObject {
    Q_OBJECT
public:
    // requiredLists: the lists the fiche screens need (the form schema's, handed in by the
    // application so the cache does not depend on the form module).
    CacheService(Transport &transport, Settings &settings, StoreRegistry &stores,
                 std::vector<ListRef> requiredLists, QObject *parent = nullptr);
    ~CacheService() override;

    SyncState &state() { return m_state; }
    const SyncState &state() const { return m_state; }
    ListOptionsCache &lists() { return m_lists; }
    const ListOptionsCache &lists() const { return m_lists; }
    Transport &transport() { return m_transport; }
    const std::vector<ListRef> &requiredLists() const { return m_requiredLists; }
    Settings &settings() { return m_settings; }

    // Persistence of data.json.
    QCoro::Task<void> loadCache();
    QCoro::Task<void> saveCache();
    // Keeps the campaigns and lists, and the changes not yet sent (they name their instance).
    QCoro::Task<void> resetCache();
    // Start-up: the dashboard's figures kept by the last save, when data.json and its journal are
    // still as that save left them; they are shown (SyncState::loading) until endEarlyDashboard,
    // called once loadCache has built the records. False, and nothing shown, otherwise.
    bool beginEarlyDashboard();
    void endEarlyDashboard();
    // While loading: the figures to show, or nullptr (none kept, or the file changed since).
    const DashboardSummary *earlyDashboard() const { return m_state.loading() && m_early ? &*m_early : nullptr; }
    // Shared by the dashboard and the summary a save keeps: counted for the one, it spares the
    // other a look at every fiche on the UI thread.
    DashboardMemo &dashboardMemo() { return m_dashboardMemo; }
    // Keeps the dashboard's figures beside data.json when the records held are those on disk now,
    // then waits for every summary write; at the end of the process, after the stores' last writes.
    QCoro::Task<void> keepDashboardSummaryAtExit();

    // Writes the changes not yet sent and the drafts now, not at the next whole save: typed
    // values must survive a crash that follows.
    QCoro::Task<void> savePendingChanges();
    // The drafts (and changes not sent) handed to data.json, written by its auto-save a moment
    // after the last keystroke rather than once per keystroke.
    QCoro::Task<void> keepDrafts();
    // Remembers what a final procès-verbal covered (replacing the campaign's former one) and
    // writes it to data.json at once.
    QCoro::Task<void> keepFinalBaseline(FinalBaseline baseline);
    // Another part of the program (the connection test) reached the server.
    void noteServerReached();

    // Synchronisation, detail loading, prefetch.
    // Full: every campaign and fiche read again. Changes: the campaigns, the fiche list and
    // the lists read again, but only the fiches the server saw modified since (the day before)
    // the last synchronisation, and those new to the cache; a full run whenever that cannot be
    // trusted (no earlier run, a clock gone back, a server that refuses the search).
    enum class SyncMode { Full, Changes };
    static constexpr int kDefaultSyncPageSize = 200;
    QCoro::Task<void> synchronize(SyncMode mode = SyncMode::Full);
    // Stops the running synchronisation: its requests end at once and the cache stays as it
    // was before the run. Nothing when none runs.
    void stopSynchronization();
    // The mode of the last run that completed (Changes only when it read changes only).
    SyncMode lastSyncMode() const { return m_lastSyncMode; }
    QCoro::Task<std::shared_ptr<Fiche>> loadFicheDetail(qint64 ficheId);
    QCoro::Task<void> ensureFicheDetails(qint64 ficheId);
    QCoro::Task<void> loadMissingObjects();
    // The objects' thumbnails, for the dashboard's mosaic, the first limit of them in cache
    // order; their text is read when shown.
    std::vector<DataUrl> mosaicThumbnails(std::size_t limit = std::size_t(-1)) const;
    const ImageFiles &images() const { return m_images; }

    // Counters for tests and benchmarks: saveCache calls, completed writes of data.json, and
    // the bytes those writes produced (file size after each write).
    quint64 saveRequests() const { return m_saveRequests; }
    quint64 fileWrites() const { return m_fileWrites; }
    quint64 bytesWritten() const { return m_bytesWritten; }
    bool prefetching() const { return m_prefetching; }

    void setPrefetchSavePolicy(const PrefetchSavePolicy &policy) { m_prefetchPolicy = policy; }
    // Requests a synchronisation keeps in flight (each with its own login); 1 reads one after
    // the other.
    void setSyncLanes(int lanes) { m_syncLanes = std::max(lanes, 1); }
    // Fiches a synchronisation reads per request through the find service; 0 reads each fiche
    // with its own item read.
    void setSyncPageSize(int fiches) { m_syncPageSize = std::max(fiches, 0); }
    const PrefetchSavePolicy &prefetchSavePolicy() const { return m_prefetchPolicy; }

signals:
    // A synchronisation ended without storing its results because the instance URL changed
    // while it ran.
    void synchronizationDiscarded();
    // A server operation succeeded: the server can be reached now (changes waiting for it are
    // sent then).
    void serverReached();

private:
    QCoro::Task<std::shared_ptr<KeyValueStore>> dataStore();
    void storePending(KeyValueStore &store, bool whole);
    void handTopLevel(KeyValueStore &store, const std::string &key, bool whole);
    Json topLevelJson(const std::string &key) const;
    bool wholeSaveDue(const SyncState::Changes &changes, const KeyValueStore &store) const;
    QCoro::Task<void> runSaveWorker();
    bool prefetchSaveDue(int attemptedSinceSave) const;
    QString dataPath() const;
    void keepDashboardSummary(const KeyValueStore &store);

    Transport &m_transport;
    Settings &m_settings;
    StoreRegistry &m_stores;
    std::vector<ListRef> m_requiredLists;
    std::vector<qint64> m_requiredListIds;
    SyncState m_state;
    ListOptionsCache m_lists;
    std::shared_ptr<KeyValueStore> m_store;
    ImageFiles m_images;
    bool m_prefetching = false;
    int m_syncLanes = ca::kDefaultLanes;
    int m_syncPageSize = kDefaultSyncPageSize;
    SyncMode m_lastSyncMode = SyncMode::Full;

    // Stops the running synchronisation's requests.
    std::shared_ptr<RequestStop> m_syncStop;
    // A synchronize call refused while a run was going on.
    bool m_syncRefused = false;

    // Saves are coalesced: one writer at a time; calls made while it writes share the next batch.
    std::shared_ptr<SaveBatch> m_nextBatch;
    bool m_saveWorkerRunning = false;
    quint64 m_saveRequests = 0;
    quint64 m_fileWrites = 0;
    quint64 m_bytesWritten = 0;
    qint64 m_lastFileSize = 0;
    qint64 m_lastSaveMs = 0;
    QElapsedTimer m_sinceLastSave;
    PrefetchSavePolicy m_prefetchPolicy;
    // The small values last handed to data.json's store, so a save writes those that changed.
    std::map<std::string, Json> m_handed;

    std::optional<DashboardSummary> m_early;
    DashboardMemo m_dashboardMemo;
    // Summary writes run one at a time, in order: an older one never replaces a newer one.
    struct SummaryWrites;
    std::shared_ptr<SummaryWrites> m_summaryWrites;
    quint64 m_summaryGeneration = 0;
    StoreDiskState m_summaryDisk;   // the files the last summary kept describes
    QFuture<void> m_lastSummaryWrite;
};
