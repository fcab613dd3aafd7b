#pragma once
// The inventory cache service: SyncState and the list options, their file data.json, the
// synchronisation, detail loading and the object prefetch.
#include "cache/listoptions.h"
#include "cache/syncstate.h"

#include <QObject>
#include <QCoroTask>
#include <memory>

class Transport;
class Settings;
class StoreRegistry;
class KeyValueStore;

class CacheService : public QObject {
    Q_OBJECT
public:
    // requiredListIds: the lists the fiche screens need (the form schema's, handed in by the
    // application so the cache does not depend on the form module).
    CacheService(Transport &transport, Settings &settings, StoreRegistry &stores,
                 std::vector<qint64> requiredListIds, QObject *parent = nullptr);
    ~CacheService() override;

    SyncState &state() { return m_state; }
    const SyncState &state() const { return m_state; }
    ListOptionsCache &lists() { return m_lists; }
    const ListOptionsCache &lists() const { return m_lists; }
    Transport &transport() { return m_transport; }
    Settings &settings() { return m_settings; }

    // Persistence of data.json.
    QCoro::Task<void> loadCache();
    QCoro::Task<void> saveCache();
    QCoro::Task<void> resetCache();

    // Synchronisation, detail loading, prefetch.
    QCoro::Task<void> synchronize();
    QCoro::Task<std::shared_ptr<Fiche>> loadFicheDetail(qint64 ficheId);
    QCoro::Task<void> ensureFicheDetails(qint64 ficheId);
    QCoro::Task<void> loadMissingObjects();
    std::vector<QByteArray> mosaicThumbnails() const;

private:
    Transport &m_transport;
    Settings &m_settings;
    StoreRegistry &m_stores;
    std::vector<qint64> m_requiredListIds;
    SyncState m_state;
    ListOptionsCache m_lists;
    std::shared_ptr<KeyValueStore> m_store;
    bool m_prefetching = false;
};
