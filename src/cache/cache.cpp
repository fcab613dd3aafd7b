#include "cache/cache.h"

#include "ca/client.h"
#include "cache/builders.h"
#include "cache/cachejson.h"
#include "cache/recordjournal.h"
#include "cache/savebatch_p.h"
#include "platform/errors.h"
#include "platform/failuretexts.h"
#include "platform/store.h"
#include "platform/task.h"
#include "platform/transport.h"
#include "settings/settings.h"

#include <QCoroFuture>
#include <unordered_map>
#include <unordered_set>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>

namespace {

// The records of the stored "campaigns", built on a worker: from the file's text one campaign
// at a time when the store still holds only that, so a large cache is never built twice in
// memory; the changes its journal holds are applied on the same worker. (A plain function:
// GCC 12 destroys a capturing lambda written inside a co_await expression twice.)
QFuture<CampaignList> recordsOf(const KeyValueStore &store, const ImageFiles *images)
{
    using Changes = std::vector<std::shared_ptr<const Json>>;
    Changes changes = store.patches("campaigns");
    if (std::optional<StoredText> text = store.storedText("campaigns"))
        return QtConcurrent::run([text = std::move(*text), images, changes = std::move(changes)] {
            CampaignList records = cachejson::campaignsFromText(text.json, images);
            recordjournal::apply(records, changes, images);
            return records;
        });
    if (std::shared_ptr<const Json> stored = store.value("campaigns"))
        return QtConcurrent::run([stored = std::move(stored), images, changes = std::move(changes)] {
            CampaignList records = cachejson::campaignsFromJson(*stored, images);
            recordjournal::apply(records, changes, images);
            return records;
        });
    return QtFuture::makeReadyFuture(CampaignList{});
}

QFuture<int> writeImages(std::vector<ImageFiles::Write> writes)
{
    return QtConcurrent::run([writes = std::move(writes)] { return ImageFiles::writeAll(writes); });
}

// The thumbnails a save names, written before it: data.json never names a file that is not on
// disk. Raises StoreError.
QCoro::Task<void> writeImagesFirst(std::vector<ImageFiles::Write> writes)
{
    if (writes.empty())
        co_return;
    QFuture<int> written = writeImages(std::move(writes));
    if (const int err = co_await written)
        throw StoreError::fromErrno(err);
}

// Longest stretch of the UI thread spent building data.json before giving the event loop a turn.
constexpr qint64 kBuildSliceMs = 4;
// How much of data.json's text a whole save holds before handing it to the disk.
constexpr std::size_t kTextPieceBytes = 4 * 1024 * 1024;

// Built on the UI thread, where the records are changed, but a slice at a time: the event loop
// gets a turn every few milliseconds, so even a cache of hundreds of megabytes never freezes the
// window. A record changed between two slices is written by the save that its change requests.
// Each fiche goes straight to its text and the text to disk a few megabytes at a time, the next
// piece made while the last one is written: the collection is never held twice in memory.
QCoro::Task<void> writeCampaignsText(CampaignList campaigns, cachejson::ImageSink *images, PendingText &text)
{
    QElapsedTimer slice;
    slice.start();
    cachejson::CampaignsText out(images);
    std::optional<QCoro::Task<void>> writing;
    QString failure;
    try {
        for (const auto &campaign : campaigns) {
            out.beginCampaign(*campaign);
            const auto fiches = campaign->fiches;
            for (const auto &fiche : fiches) {
                out.addFiche(*fiche);
                if (out.pendingBytes() >= kTextPieceBytes) {
                    if (writing)
                        co_await std::move(*writing);
                    writing.emplace(text.append(out.take()));
                }
                if (slice.elapsed() >= kBuildSliceMs) {
                    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                    slice.restart();
                }
            }
            out.endCampaign();
        }
        out.finish();
    } catch (const nlohmann::json::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (writing)
        co_await std::move(*writing);
    // As the store reports a value it cannot write.
    if (!failure.isEmpty())
        throw StoreError(QStringLiteral("Failed to serialize store. ") + failure);
    QCoro::Task<void> last = text.append(out.take());
    co_await std::move(last);
}

QFuture<void> removeUnusedImages(QString dir, std::set<QByteArray> used)
{
    return QtConcurrent::run([dir = std::move(dir), used = std::move(used)] { ImageFiles::removeUnused(dir, used); });
}


// The journal of data.json is folded into a whole write once it holds this much, or an eighth
// of the file: replaying it stays a small part of the start-up.
constexpr qint64 kJournalMinBound = 1024 * 1024;
constexpr qint64 kJournalFileShare = 8;
}

struct CacheService::SummaryWrites {
    std::mutex mutex;
    quint64 written = 0;   // generation of the last one written
};

CacheService::CacheService(Transport &transport, Settings &settings, StoreRegistry &stores,
                           std::vector<ListRef> requiredLists, QObject *parent)
    : QObject(parent),
      m_transport(transport),
      m_settings(settings),
      m_stores(stores),
      m_requiredLists(std::move(requiredLists)),
      m_images(transport.cacheDir() + QStringLiteral("/images")),
      m_summaryWrites(std::make_shared<SummaryWrites>())
{
    for (const ListRef &list : m_requiredLists)
        m_requiredListIds.push_back(list.id);
    m_lists.setOnChanged([this] { emit m_state.changed(); });
}

CacheService::~CacheService()
{
    m_lists.setOnChanged({});
}

QCoro::Task<std::shared_ptr<KeyValueStore>> CacheService::dataStore()
{
    if (!m_store) {
        auto store = co_await m_stores.openStore(QStringLiteral("data.json"));
        if (!m_store) {
            m_store = std::move(store);
            m_store->enableJournal();
            // Changes and drafts another process kept in the file (one it wrote after this one
            // read it) are never dropped by this one's next write; its changes are sent from here
            // too.
            for (const char *key : {"pendingChanges", "drafts"})
                m_store->setMerge(key, [](const Json &ours, const Json &theirs) {
                    return cachejson::pendingToJson(cache::mergedPending(cachejson::pendingFromJson(ours),
                                                                         cachejson::pendingFromJson(theirs)));
                });
            connect(m_store.get(), &KeyValueStore::mergedFromFile, this, [this](const QString &key) {
                if (!m_store)
                    return;
                const bool pending = key == QLatin1String("pendingChanges");
                if (!pending && key != QLatin1String("drafts"))
                    return;
                auto [value, present] = m_store->get(key.toStdString());
                if (!present)
                    return;
                const std::vector<PendingChange> theirs = cachejson::pendingFromJson(value);
                if (pending)
                    m_state.setPendingChanges(cache::mergedPending(m_state.pendingChanges(), theirs));
                else
                    m_state.setDrafts(cache::mergedPending(m_state.drafts(), theirs));
            });
        }
    }
    // A copy: g++ 12 moves a member named by co_return, which left m_store empty after every
    // call (and the store reopened, its handlers connected again, at the next).
    std::shared_ptr<KeyValueStore> store = m_store;
    co_return store;
}

// ---- persistence ----

std::vector<PendingChange> cache::mergedPending(std::vector<PendingChange> ours, const std::vector<PendingChange> &theirs)
{
    for (const PendingChange &change : theirs) {
        const bool known = std::any_of(ours.begin(), ours.end(), [&](const PendingChange &c) {
            return c.ficheId == change.ficheId && c.instance == change.instance;
        });
        if (!known)
            ours.push_back(change);
    }
    return ours;
}

QString CacheService::dataPath() const
{
    return m_stores.pathOf(QStringLiteral("data.json"));
}

bool CacheService::beginEarlyDashboard()
{
    try {
        const QString path = dataPath();
        m_early = dashboardsummary::readCurrent(dashboardsummary::pathFor(path), path);
    } catch (const StoreError &) {
        m_early.reset();
    }
    if (m_early && m_early->sections.empty())
        m_early.reset();
    if (!m_early)
        return false;
    m_state.setLoading(true);
    return true;
}

void CacheService::endEarlyDashboard()
{
    m_early.reset();
    m_state.setLoading(false);
}

// After a write of data.json: what the dashboard shows for the records of the file as it is on
// disk now. Only when the records held are exactly those: the records built, and no change since
// the last save took them. The caller knows that no save of the records is under way besides
// its own, just ended.
void CacheService::keepDashboardSummary(const KeyValueStore &store)
{
    const auto syncedAt = m_handed.find("syncedAt");
    if (m_state.loading() || m_state.hasChanges() || syncedAt == m_handed.end()
        || syncedAt->second != Json(m_state.syncedAt().toStdString()) || m_state.campaigns().empty()) {
        // The memo holds the records it last counted: never those a synchronisation replaced.
        m_dashboardMemo = {};
        return;
    }
    DashboardSummary summary;
    summary.disk = store.diskState();
    // The file kept already describes this one.
    if (summary.disk.file.size < 0 || summary.disk == m_summaryDisk)
        return;
    summary.syncedAt = m_state.syncedAt();
    // Whether fiches are shared is remembered from the dashboard's last count (looking every id
    // up again would stall the UI thread for tens of milliseconds after each save of a large
    // cache).
    summary.sections = dashboardSections(m_state.campaigns(), &m_dashboardMemo);
    for (const DataUrl &url : mosaicThumbnails(kMosaicTileCount)) {
        // A thumbnail held as text has no file to name: no mosaic rather than another one.
        if (url.fileName().isEmpty()) {
            summary.mosaic.clear();
            break;
        }
        summary.mosaic.push_back(url.fileName());
    }
    const QByteArray bytes = QByteArray::fromStdString(dashboardsummary::toJson(summary).dump());
    m_summaryDisk = summary.disk;
    const quint64 generation = ++m_summaryGeneration;
    m_lastSummaryWrite = QtConcurrent::run([writes = m_summaryWrites, generation, bytes,
                                            path = dashboardsummary::pathFor(store.path())] {
        std::lock_guard lock(writes->mutex);
        if (generation < writes->written)
            return;
        dashboardsummary::write(path, bytes);
        writes->written = generation;
    });
}

QCoro::Task<void> CacheService::keepDashboardSummaryAtExit()
{
    if (m_store && !m_saveWorkerRunning)
        keepDashboardSummary(*m_store);
    QFuture<void> last = m_lastSummaryWrite;
    co_await last;
}

QCoro::Task<void> CacheService::loadCache()
{
    auto store = co_await dataStore();
    // The figures shown early described another file than the one just opened (replaced after
    // they were checked): none rather than figures the records would contradict.
    if (m_early && !(store->diskState() == m_early->disk)) {
        m_early.reset();
        emit m_state.changed();
    }
    // The records are built on a worker from the store's own value, not a copy of it: with tens
    // of thousands of fiches and their thumbnails this is most of the start-up.
    m_state.setCampaigns(co_await recordsOf(*store, &m_images));
    auto [syncedAt, hasSyncedAt] = store->get("syncedAt");
    m_state.setSyncedAt(hasSyncedAt && syncedAt.is_string()
                            ? QString::fromStdString(syncedAt.get<std::string>())
                            : QString());
    auto [lists, hasLists] = store->get("listOptions");
    if (hasLists && !lists.is_null())
        m_lists.importLists(cachejson::listsFromJson(lists));
    auto [pending, hasPending] = store->get("pendingChanges");
    if (hasPending)
        m_state.setPendingChanges(cachejson::pendingFromJson(pending));
    auto [drafts, hasDrafts] = store->get("drafts");
    if (hasDrafts)
        m_state.setDrafts(cachejson::pendingFromJson(drafts));
    auto [baselines, hasBaselines] = store->get("finalBaselines");
    if (hasBaselines)
        m_state.setFinalBaselines(cachejson::baselinesFromJson(baselines));
    // What was read is what the file holds: the next save writes only what changes after.
    m_state.takeChanges();
    m_handed.clear();
    for (const char *key : {"syncedAt", "listOptions", "pendingChanges", "drafts"})
        m_handed[key] = store->get(key).first;
    // A file of the earlier layout holds its thumbnails as text: the first save moves them into
    // files. Until that save ends, the file on disk is the earlier one, whole.
    if (cachejson::holdsImageText(m_state.campaigns(), m_images)) {
        m_state.markAllChanged();
        startDetached(saveCache());
    }
}

// The small values saved beside the records, as data.json holds them; null for one left out.
Json CacheService::topLevelJson(const std::string &key) const
{
    if (key == "syncedAt")
        return m_state.syncedAt().toStdString();
    if (key == "listOptions")
        return cachejson::listsToJson(m_lists.exportLists());
    const auto &changes = key == "drafts" ? m_state.drafts() : m_state.pendingChanges();
    return changes.empty() ? Json() : cachejson::pendingToJson(changes);
}

QCoro::Task<void> CacheService::keepFinalBaseline(FinalBaseline baseline)
{
    m_state.putFinalBaseline(std::move(baseline));
    auto store = co_await dataStore();
    store->setInJournal("finalBaselines", cachejson::baselinesToJson(m_state.finalBaselines()));
    co_await store->saveJournal();
    if (!m_saveWorkerRunning)
        keepDashboardSummary(*store);
}

// Only while there is something to keep: a file without pending changes or drafts keeps its
// former layout. Through the journal unless the file is rewritten whole anyway.
void CacheService::storePending(KeyValueStore &store, bool whole)
{
    for (const char *key : {"pendingChanges", "drafts"})
        handTopLevel(store, key, whole);
}

// Hands the value to the store when it differs from the one handed last (always when whole).
void CacheService::handTopLevel(KeyValueStore &store, const std::string &key, bool whole)
{
    Json value = topLevelJson(key);
    if (!whole && m_handed.count(key) && m_handed[key] == value)
        return;
    if (value.is_null()) {
        if (whole)
            store.remove(key);
        else
            store.removeInJournal(key);
    } else if (whole) {
        store.set(key, value);
    } else {
        store.setInJournal(key, value);
    }
    m_handed[key] = std::move(value);
}

QCoro::Task<void> CacheService::savePendingChanges()
{
    // Written at once, without the records: the journal takes the changes alone.
    auto store = co_await dataStore();
    storePending(*store, false);
    co_await store->saveJournal();
    if (!m_saveWorkerRunning)
        keepDashboardSummary(*store);
}

QCoro::Task<void> CacheService::keepDrafts()
{
    auto store = co_await dataStore();
    storePending(*store, false);
}

void CacheService::noteServerReached()
{
    emit serverReached();
}

// Whether this save writes data.json whole: after a change of every record (a synchronisation,
// a reset), when the journal cannot take it, or when the journal has grown past its bound.
bool CacheService::wholeSaveDue(const SyncState::Changes &changes, const KeyValueStore &store) const
{
    if (changes.all || !store.journalOpen())
        return true;
    return store.journalBytes() > std::max(kJournalMinBound, store.fileBytes() / kJournalFileShare);
}

QCoro::Task<void> CacheService::runSaveWorker()
{
    m_saveWorkerRunning = true;
    QPointer<CacheService> self(this);
    while (m_nextBatch) {
        std::shared_ptr<SaveBatch> batch = std::move(m_nextBatch);
        m_nextBatch.reset();
        QElapsedTimer timer;
        timer.start();
        std::exception_ptr error;
        // What changed until now; a change made while this save runs is the next one's.
        SyncState::Changes changes = m_state.takeChanges();
        try {
            auto store = co_await dataStore();
            if (!self)
                co_return;
            const quint64 bytesBefore = store->bytesWritten();
            cachejson::ImageSink images;
            images.files = &m_images;
            const bool whole = wholeSaveDue(changes, *store);
            if (whole) {
                std::shared_ptr<PendingText> campaigns = store->beginText("campaigns");
                co_await writeCampaignsText(m_state.campaigns(), &images, *campaigns);
                if (!self)
                    co_return;
                QCoro::Task<void> imagesWritten = writeImagesFirst(std::move(images.writes));
                co_await std::move(imagesWritten);
                if (!self)
                    co_return;
                store->setText("campaigns", std::move(campaigns));
                for (const char *key : {"syncedAt", "listOptions"})
                    handTopLevel(*store, key, true);
                storePending(*store, true);
                co_await store->save();
            } else {
                // The changed records alone, into the journal beside data.json.
                std::vector<Json> records;
                const CampaignList &all = m_state.campaigns();
                for (std::size_t c = 0; c < all.size(); ++c) {
                    const Campaign &campaign = *all[c];
                    if (changes.campaigns.contains(&campaign))
                        records.push_back(recordjournal::campaignChange(c, campaign));
                    if (changes.fiches.empty())
                        continue;
                    for (std::size_t f = 0; f < campaign.fiches.size(); ++f)
                        if (changes.fiches.contains(campaign.fiches[f].get()))
                            records.push_back(recordjournal::ficheChange(c, campaign, f, *campaign.fiches[f], &images));
                }
                QCoro::Task<void> imagesWritten = writeImagesFirst(std::move(images.writes));
                co_await std::move(imagesWritten);
                if (!self)
                    co_return;
                for (Json &record : records)
                    store->addPatch("campaigns", std::move(record));
                for (const char *key : {"syncedAt", "listOptions"})
                    handTopLevel(*store, key, false);
                storePending(*store, false);
                co_await store->saveJournal();
            }
            if (!self)
                co_return;
            for (const auto &[url, name] : images.kept)
                m_images.kept(url, name);
            // Before the next save may write new ones: files no record names any more go. Only a
            // whole save knows every name.
            if (whole) {
                QFuture<void> removed = removeUnusedImages(*m_images.dir(), std::move(images.used));
                co_await removed;
                if (!self)
                    co_return;
            }
            ++m_fileWrites;
            m_lastFileSize = store->fileBytes();
            m_bytesWritten += store->bytesWritten() - bytesBefore;
            // The last save of a run leaves the file holding the records held now, unless one
            // changed meanwhile.
            if (!m_nextBatch)
                keepDashboardSummary(*store);
        } catch (...) {
            error = std::current_exception();
            // Written by the next save.
            if (self)
                m_state.restoreChanges(std::move(changes));
        }
        if (!self)
            co_return;
        m_lastSaveMs = timer.elapsed();
        m_sinceLastSave.restart();
        batch->error = error;
        batch->finished = true;
        emit batch->done();
    }
    m_saveWorkerRunning = false;
}

QCoro::Task<void> CacheService::saveCache()
{
    ++m_saveRequests;
    if (!m_nextBatch)
        m_nextBatch = std::make_shared<SaveBatch>();
    std::shared_ptr<SaveBatch> batch = m_nextBatch;
    if (!m_saveWorkerRunning)
        startDetached(runSaveWorker());
    if (!batch->finished)
        co_await qCoro(batch.get(), &SaveBatch::done);
    if (batch->error)
        std::rethrow_exception(batch->error);
}

QCoro::Task<void> CacheService::resetCache()
{
    m_state.setCampaigns({});
    m_state.setSyncedAt(QString());
    m_state.setError(QString());
    m_state.setProgress(QString());
    m_lists.clearLists();
    // Through the save queue, so a save that was already building older records cannot land
    // after this one: the file ends with an empty "campaigns", "syncedAt" and "listOptions".
    co_await saveCache();
}

// ---- synchronisation ----

namespace {
// The days to ask the server for: from the day before the last run (time zones and clocks
// differ between server and client by up to a day) to the day after today. Nothing when the
// last run cannot be placed or lies ahead of this clock.
// The ids of the hits that have a whole-number id.
QSet<qint64> idsOf(const std::vector<double> &hitIds)
{
    QSet<qint64> ids;
    ids.reserve(qsizetype(hitIds.size()));
    for (const double id : hitIds)
        if (std::isfinite(id) && std::floor(id) == id)
            ids.insert(cachejson::idOf(id));
    return ids;
}

QSet<qint64> idsOf(const std::vector<OccurrenceHit> &hits)
{
    std::vector<double> ids;
    ids.reserve(hits.size());
    for (const auto &hit : hits)
        ids.push_back(hit.id);
    return idsOf(ids);
}

std::optional<std::pair<QDate, QDate>> changedDays(const QString &syncedAt)
{
    const QDateTime last = QDateTime::fromString(syncedAt, Qt::ISODateWithMs);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!last.isValid() || last > now.addSecs(5 * 60))
        return std::nullopt;
    return std::pair{last.toUTC().date().addDays(-1), now.date().addDays(1)};
}
} // namespace

QCoro::Task<void> CacheService::synchronize(SyncMode mode)
{
    if (m_state.syncing()) {
        m_syncRefused = true;
        co_return;
    }
    m_state.setSyncing(true);
    m_state.setError(QString());
    m_syncRefused = false;
    const auto stop = m_syncStop = std::make_shared<RequestStop>();
    const auto throwIfStopped = [&stop] {
        if (stop->stopped())
            throw CaError(failuretext::synchronizationStopped());
    };

    const ConnectionSettings settings = m_settings.current();
    const QString instance = ca::trimBaseUrl(settings.baseUrl);
    bool listsReloaded = false;
    std::exception_ptr failure;
    QPointer<CacheService> self(this);
    Transport &transport = m_transport;   // outlives this service
    std::optional<CaSession> login;
    std::optional<ca::SessionLanes> lanes;
    std::vector<std::pair<qint64, std::vector<ListOption>>> listsBefore;

    try {
        m_state.setProgress(QStringLiteral("Authentification…"));
        login.emplace(co_await ca::login(transport, settings, stop));
        const CaSession &session = *login;

        // Up to four requests in flight, each lane with its own login: a server may end a token
        // that two requests use at once.
        lanes.emplace(transport, session, m_syncLanes);

        m_state.setProgress(QStringLiteral("Chargement des listes…"));
        listsBefore = m_lists.exportLists();
        m_lists.clearLists();
        listsReloaded = true;
        co_await m_lists.preloadLists(*lanes, m_requiredLists);

        m_state.setProgress(QStringLiteral("Recherche des campagnes…"));
        const auto campaignHits = co_await ca::findOccurrencesByType(transport, session, QStringLiteral("campagne"));

        // Only the fiches the server saw modified are read again, when that can be trusted.
        std::optional<QSet<qint64>> changed;
        const auto days = changedDays(m_state.syncedAt());
        if (mode == SyncMode::Changes && days && !m_state.campaigns().empty()) {
            m_state.setProgress(QStringLiteral("Recherche des fiches modifiées…"));
            try {
                changed = idsOf(co_await ca::findModifiedOccurrences(transport, session, QStringLiteral("recolement"),
                                                                     days->first, days->second));
            } catch (...) {
                // A server that refuses the search gets the full run.
            }
        }

        // Every fiche's id, to tell the campaigns' fiches from their other occurrences. A full
        // run needs their number before its pages; a refresh asks for them on a lane, beside the
        // campaigns' reads: on a large collection that answer is the longest of the run.
        QSet<qint64> knownFicheIds;
        const auto findFiches = [&](const CaSession &s) -> QCoro::Task<void> {
            QCoro::Task<std::vector<double>> found = ca::findOccurrenceIdsByType(transport, s, QStringLiteral("recolement"));
            knownFicheIds = idsOf(co_await std::move(found));
        };
        if (!changed) {
            m_state.setProgress(QStringLiteral("Recherche des fiches de récolement…"));
            QCoro::Task<void> found = findFiches(session);
            co_await std::move(found);
        }

        // The fiches are read many per request through the find service when the server gives
        // the element codes (the model service); what the pages could not give is read below,
        // one item read per fiche.
        const qint64 total = changed ? qint64(changed->size()) : qint64(knownFicheIds.size());
        const qint64 size = m_syncPageSize;
        std::vector<std::string> codes;
        std::size_t pages = 0;
        if (size > 0 && total > 1) {
            try {
                codes = co_await ca::findElementCodes(transport, session, QStringLiteral("recolement"));
                pages = std::size_t((total + size - 1) / size);
            } catch (...) {
                // A server without the model service gets item reads.
            }
        }
        const QString query = changed
            ? ca::modifiedQuery(QStringLiteral("recolement"), days->first, days->second)
            : QStringLiteral("ca_occurrences.type_id:recolement");

        // The campaigns, then the pages, in one run of the lanes: a lane that is done with the
        // campaigns goes on with the pages, none waits for the slowest campaign. Answers are
        // applied as they arrive, into their own place: the records keep the order of the
        // server's lists whatever order the reads complete in. A page's details wait, by fiche,
        // until the campaigns say which fiches are to be read.
        const qsizetype n = qsizetype(campaignHits.size());
        CampaignList fresh(campaignHits.size());
        qsizetype done = 0;
        std::unordered_map<qint64, cache::FicheDetail> paged;
        bool pageRead = false;
        bool noPages = false;
        // A page: asked on a lane's session, then read on a worker; arrived is called as soon as
        // its answer is in. It raises nothing: a page that fails leaves its fiches to item reads.
        const std::function<QCoro::Task<void>(const CaSession &, std::size_t, std::function<void()>)> readPage =
            [&](const CaSession &s, std::size_t p, std::function<void()> arrived) -> QCoro::Task<void> {
            // Each fiche's detail is made on the worker that reads the page: the window is not held.
            using Details = std::vector<std::pair<qint64, cache::FicheDetail>>;
            auto details = std::make_shared<Details>();
            std::function<void(BundleHit &&)> use = [details](BundleHit &&hit) {
                if (hit.answer && std::isfinite(hit.id) && std::floor(hit.id) == hit.id) {
                    try {
                        details->emplace_back(cachejson::idOf(hit.id), cache::readOccurrenceDetail(*hit.answer));
                    } catch (...) {
                        // Read with its own request.
                    }
                }
                hit.answer.reset();   // freed where it was made
            };
            bool readable = false;
            try {
                const BundlePage page = co_await ca::findOccurrencePage(transport, s, query, codes, qint64(p) * size,
                                                                        size, std::move(use), std::move(arrived));
                readable = page.readable > 0;
            } catch (...) {
                // Its fiches are read one by one below.
            }
            // The first page refused or not understood, and none read (bundles unknown to the
            // server): no more pages. A later page that fails only leaves its own fiches to item
            // reads.
            if (p == 0 && !readable && !pageRead)
                noPages = true;
            pageRead = pageRead || readable;
            for (auto &[id, detail] : *details)
                paged.insert_or_assign(id, std::move(detail));
            m_state.setProgress(QStringLiteral("Fiches %1/%2").arg(paged.size()).arg(total));
        };
        const auto readThenRelease = [&](const CaSession &s, std::size_t p,
                                         std::function<void()> release) -> QCoro::Task<void> {
            co_await readPage(s, p, release);
            release();
        };
        // Pages whose answers are still being read.
        std::vector<QCoro::Task<void>> reading;
        const ca::SessionLanes::Work askPage = [&](const CaSession &s, std::size_t p) -> QCoro::Task<void> {
            if (noPages)
                co_return;
            // Until a page has been read, each lane waits for its page's reading: a server without
            // pages stops them at the first.
            if (!pageRead) {
                co_await readPage(s, p, {});
                co_return;
            }
            // Then a lane asks for its next page as soon as this one's answer is in, while this one
            // is read on a worker: the server is never left waiting for the client's reading.
            auto in = std::make_shared<QPromise<void>>();
            in->start();
            const QFuture<void> arrival = in->future();
            reading.push_back(readThenRelease(s, p, [in] {
                if (!in->future().isFinished())
                    in->finish();
            }));
            co_await arrival;
        };
        const ca::SessionLanes::Work readCampaign = [&](const CaSession &s, std::size_t i) -> QCoro::Task<void> {
            const auto &hit = campaignHits[i];
            const qint64 id = cachejson::idOf(hit.id);
            // Built where the answer is read: a campaign of a thousand fiches takes longer than a
            // frame to build and to free.
            std::function<std::shared_ptr<Campaign>(ItemAnswer &&)> build =
                [id, idno = hit.idno, label = hit.label](ItemAnswer &&answer) {
                    return cache::buildCampaign(id, idno, label, answer);
                };
            fresh[i] = co_await ca::getOccurrenceAs(transport, s, id, std::move(build));
            m_state.setProgress(QStringLiteral("Campagne %1/%2 : ").arg(++done).arg(n) + hit.label);
        };
        // A refresh's search of every fiche goes first, on a lane of its own while it lasts.
        const std::size_t searches = changed ? 1 : 0;
        std::exception_ptr readFailure;
        try {
            co_await lanes->run(searches + campaignHits.size() + pages, [&](const CaSession &s, std::size_t i) {
                if (i < searches)
                    return findFiches(s);
                i -= searches;
                return i < campaignHits.size() ? readCampaign(s, i) : askPage(s, i - campaignHits.size());
            });
        } catch (...) {
            readFailure = std::current_exception();
        }
        // Every page read to its end before anything it uses goes, also after a failure.
        for (auto &r : reading)
            co_await std::move(r);
        reading.clear();
        if (readFailure)
            std::rethrow_exception(readFailure);
        QElapsedTimer slice;
        slice.start();
        for (const auto &c : fresh) {
            if (slice.elapsed() >= kBuildSliceMs) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                slice.restart();
            }
            cache::keepKnownFiches(*c, knownFicheIds);
        }

        // A fiche the server did not see modified keeps its cached record, if it has its detail:
        // the record itself moves to the new campaign (copying 20,000 of them would stall the
        // window), a copy only where a second campaign holds the same fiche. The cached records
        // are indexed once (a scan per fiche is quadratic).
        std::vector<std::shared_ptr<Fiche>> fiches;
        std::unordered_map<qint64, std::shared_ptr<Fiche>> previous;
        for (const auto &c : m_state.campaigns())
            for (const auto &f : c->fiches)
                previous.emplace(f->id, f);
        std::unordered_set<const Fiche *> reused;
        for (const auto &c : fresh)
            for (auto &f : c->fiches) {
                if (slice.elapsed() >= kBuildSliceMs) {
                    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                    slice.restart();
                }
                const auto it = changed && !changed->contains(f->id) ? previous.find(f->id) : previous.end();
                if (it == previous.end() || !it->second->detailLoaded)
                    fiches.push_back(f);
                else if (reused.insert(it->second.get()).second)
                    f = it->second;
                else
                    f = std::make_shared<Fiche>(*it->second);
            }
        // Each fiche is read once, however many campaigns hold it; every holder takes the same
        // answer.
        std::vector<qint64> toRead;
        std::unordered_map<qint64, std::vector<std::shared_ptr<Fiche>>> holders;
        for (const auto &f : fiches) {
            auto &h = holders[f->id];
            if (h.empty())
                toRead.push_back(f->id);
            h.push_back(f);
        }
        const qsizetype m = qsizetype(toRead.size());
        std::unordered_set<qint64> unread(toRead.begin(), toRead.end());
        done = 0;
        const auto applyDetail = [&](qint64 id, cache::FicheDetail detail) {
            const auto &h = holders[id];
            for (std::size_t k = 0; k < h.size(); ++k)
                cache::applyOccurrenceDetail(*h[k], k + 1 < h.size() ? detail : std::move(detail));
            unread.erase(id);
            ++done;
        };
        // The pages' details go to the fiches to read; the label of a fiche its campaign names
        // without one comes from the item read.
        for (const qint64 id : toRead) {
            if (slice.elapsed() >= kBuildSliceMs) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                slice.restart();
            }
            const auto d = paged.find(id);
            if (d == paged.end())
                continue;
            const auto &h = holders[id];
            if (std::none_of(h.begin(), h.end(), [](const auto &f) { return f->label.isEmpty(); }))
                applyDetail(id, std::move(d->second));
        }
        // Freed a slice at a time: the details no fiche took.
        for (auto it = paged.begin(); it != paged.end();) {
            if (slice.elapsed() >= kBuildSliceMs) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                slice.restart();
            }
            it = paged.erase(it);
        }

        // Stopped while reading pages: no fiche is read one by one.
        throwIfStopped();
        std::vector<qint64> rest;
        for (const qint64 id : toRead)
            if (unread.contains(id))
                rest.push_back(id);
        co_await lanes->run(rest.size(), [&](const CaSession &s, std::size_t j) -> QCoro::Task<void> {
            const qint64 id = rest[j];
            const auto &fiche = holders[id].front();
            try {
                const ItemAnswer answer = co_await ca::getOccurrence(transport, s, id);
                applyDetail(id, cache::readOccurrenceDetail(answer));
            } catch (...) {
                // This fiche stays without detail; the statistics show it.
                ++done;
            }
            m_state.setProgress(QStringLiteral("Fiche %1/%2 : ").arg(done).arg(m) + fiche->label);
        });

        // Stopped while reading fiches (each failure is kept to its fiche): nothing replaced.
        throwIfStopped();
        // A run that outlived its instance (the settings now name another server) must not put
        // the former server's records into the new instance's cache.
        if (ca::trimBaseUrl(m_settings.current().baseUrl) == instance) {
            // An object and its photographs, downloaded by the prefetch, stay with a fiche that
            // still checks the same object: the next start does not fetch them all again. A full
            // run, the one that reads everything, has the prefetch read them again behind them
            // (a new photograph does not change the fiche, so a refresh cannot see it).
            for (const auto &c : fresh)
                for (const auto &f : c->fiches)
                    if (f->objectId && !f->object)
                        if (const auto before = previous.find(f->id);
                            before != previous.end() && before->second->objectId == f->objectId) {
                            f->object = before->second->object;
                            f->objectStale = f->object && !changed;
                        }
            const QString previousSyncedAt = m_state.syncedAt();
            // A refresh that moved no fiche saves the fiches it read, not the whole cache again.
            if (changed && m_state.sameShape(fresh))
                m_state.setCampaigns(std::move(fresh), fiches);
            else
                m_state.setCampaigns(std::move(fresh));
            m_state.setSyncedAt(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
            try {
                co_await saveCache();
            } catch (const StoreError &e) {
                // Not saved, so not a synchronisation: the dashboard keeps the last one that was.
                if (self) {
                    m_state.setSyncedAt(previousSyncedAt);
                    if (m_store)
                        m_store->set("syncedAt", previousSyncedAt.toStdString());
                }
                if (e.osError() == ENOSPC || e.osError() == EDQUOT)
                    throw CaError(failuretext::synchronizationNotSavedDiskFull(failureText(e)));
                throw CaError(failuretext::synchronizationNotSaved(failureText(e)));
            }
            m_lastSyncMode = changed ? SyncMode::Changes : SyncMode::Full;
        }
    } catch (...) {
        failure = std::current_exception();
        // Whatever request the stop ended, the user reads why the run ended.
        if (stop->stopped()) {
            try {
                throwIfStopped();
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    if (lanes)
        co_await lanes->close();
    if (login)
        co_await ca::logout(transport, *login);
    if (!self)
        co_return;
    if (m_syncStop == stop)
        m_syncStop.reset();

    const bool instanceChanged = ca::trimBaseUrl(m_settings.current().baseUrl) != instance;
    if (failure)
        m_state.setError(failureText(failure));
    if (instanceChanged && listsReloaded)
        m_lists.clearLists();   // they came from the former instance
    else if (failure && stop->stopped() && listsReloaded) {
        m_lists.clearLists();
        m_lists.importLists(listsBefore);
    }
    m_state.setSyncing(false);
    m_state.setProgress(QString());

    if (instanceChanged) {
        if (!failure)
            emit synchronizationDiscarded();
        // The call the new instance made while this run held the guard was refused: run it now.
        if (m_syncRefused) {
            m_syncRefused = false;
            startDetached(synchronize());
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    emit serverReached();
}

void CacheService::stopSynchronization()
{
    if (m_syncStop)
        m_syncStop->stop();
}

// ---- detail loading and prefetch ----

QCoro::Task<std::shared_ptr<Fiche>> CacheService::loadFicheDetail(qint64 ficheId)
{
    std::shared_ptr<Fiche> fiche = m_state.ficheById(ficheId);
    if (!fiche)
        co_return std::shared_ptr<Fiche>();
    if (fiche->detailLoaded)
        co_return fiche;

    m_state.setLoadingFiche(true);
    m_state.setError(QString());
    std::exception_ptr failure;
    QPointer<CacheService> self(this);
    Transport &transport = m_transport;   // outlives this service
    std::optional<CaSession> login;
    try {
        login.emplace(co_await ca::login(m_transport, m_settings.current()));
        const CaSession &session = *login;
        const ItemAnswer answer = co_await ca::getOccurrence(m_transport, session, fiche->id);
        m_state.modify(*fiche, [&] { cache::applyOccurrenceDetail(*fiche, answer); });
        try {
            EditAttributes edit = co_await ca::getOccurrenceForEdit(m_transport, session, fiche->id);
            m_state.modify(*fiche, [&] { fiche->editAttributes = std::move(edit); });
        } catch (...) {
            // Without edit attributes the detail is still worth keeping.
        }
        co_await saveCache();
    } catch (...) {
        failure = std::current_exception();
    }
    // A service ended meanwhile (with, in tests, its transport) has nothing left to tell.
    if (!self)
        co_return fiche;
    if (login)
        co_await ca::logout(transport, *login);
    if (!self)
        co_return fiche;
    if (failure)
        m_state.setError(failureText(failure));
    m_state.setLoadingFiche(false);
    if (failure)
        std::rethrow_exception(failure);
    emit serverReached();
    co_return fiche;
}

QCoro::Task<void> CacheService::ensureFicheDetails(qint64 ficheId)
{
    std::shared_ptr<Fiche> fiche = m_state.ficheById(ficheId);
    if (!fiche)
        co_return;
    const bool needEdit = !fiche->editAttributes.has_value();
    const bool needObject = fiche->objectId && *fiche->objectId != 0
        && (!fiche->object || !fiche->object->media.has_value());
    const bool needLists = !m_lists.hasAllLists(m_requiredListIds);
    if (!needEdit && !needObject && !needLists)
        co_return;
    const qint64 objectId = needObject ? *fiche->objectId : 0;

    QPointer<CacheService> self(this);
    Transport &transport = m_transport;   // outlives this service
    std::optional<CaSession> login;
    std::exception_ptr failure;
    try {
        login.emplace(co_await ca::login(m_transport, m_settings.current()));
        const CaSession &session = *login;
        if (needEdit) {
            EditAttributes edit = co_await ca::getOccurrenceForEdit(m_transport, session, fiche->id);
            m_state.modify(*fiche, [&] { fiche->editAttributes = std::move(edit); });
        }
        if (needObject) {
            try {
                ObjectSummary object = co_await ca::getObject(m_transport, session, objectId);
                m_state.modify(*fiche, [&] { fiche->object = std::move(object); });
            } catch (...) {
                // Tried again the next time the fiche is shown.
            }
        }
        if (needLists)
            co_await m_lists.preloadLists(m_transport, session, m_requiredLists);
        co_await saveCache();
    } catch (...) {
        failure = std::current_exception();
    }
    // A service ended meanwhile (with, in tests, its transport) has nothing left to tell: a
    // save it was waiting for is released at its end.
    if (!self)
        co_return;
    if (login)
        co_await ca::logout(transport, *login);
    if (!self)
        co_return;
    if (failure && !fiche->editAttributes)
        std::rethrow_exception(failure);
    if (!failure)
        emit serverReached();
}

bool CacheService::prefetchSaveDue(int attemptedSinceSave) const
{
    if (attemptedSinceSave < m_prefetchPolicy.every)
        return false;
    if (m_lastFileSize < m_prefetchPolicy.largeFileBytes || !m_sinceLastSave.isValid())
        return true;
    const qint64 wait = std::max<qint64>(m_prefetchPolicy.minInterval.count(), 4 * m_lastSaveMs);
    return m_sinceLastSave.elapsed() >= wait;
}

QCoro::Task<void> CacheService::loadMissingObjects()
{
    if (m_prefetching)
        co_return;
    // The objects never read first, then those a full synchronisation asked to read again; each
    // object once, however many fiches check it (with its photographs downloaded once).
    struct Wanted {
        qint64 objectId = 0;
        bool missing = false;
        std::vector<std::shared_ptr<Fiche>> fiches;
    };
    std::vector<Wanted> wanted;
    std::unordered_map<qint64, std::size_t> byObject;
    for (const auto &c : m_state.campaigns())
        for (const auto &f : c->fiches)
            if (f->objectId && *f->objectId != 0 && (!f->object || f->objectStale)) {
                const auto [it, added] = byObject.emplace(*f->objectId, wanted.size());
                if (added)
                    wanted.push_back({*f->objectId, false, {}});
                Wanted &w = wanted[it->second];
                w.missing = w.missing || !f->object;
                w.fiches.push_back(f);
            }
    std::stable_partition(wanted.begin(), wanted.end(), [](const Wanted &w) { return w.missing; });
    if (wanted.empty())
        co_return;

    m_prefetching = true;
    QPointer<CacheService> self(this);
    Transport &transport = m_transport;   // outlives this service
    std::optional<CaSession> login;
    try {
        login.emplace(co_await ca::login(m_transport, m_settings.current()));
        const CaSession &session = *login;
        int sinceSave = 0;
        for (const Wanted &w : wanted) {
            try {
                ObjectSummary object = co_await ca::getObject(m_transport, session, w.objectId);
                if (!self)
                    co_return;
                for (std::size_t k = 0; k < w.fiches.size(); ++k) {
                    Fiche &fiche = *w.fiches[k];
                    // A fiche changed to check another object meanwhile keeps what it has.
                    if (fiche.objectId != w.objectId)
                        continue;
                    m_state.modify(fiche, [&] {
                        fiche.object = k + 1 < w.fiches.size() ? object : std::move(object);
                        fiche.objectStale = false;
                    });
                }
            } catch (...) {
                // The fiches keep what they had (nothing, or the former object); the next run
                // tries again.
            }
            if (!self)
                co_return;
            ++sinceSave;
            if (prefetchSaveDue(sinceSave)) {
                co_await saveCache();
                sinceSave = 0;
            }
        }
        co_await saveCache();
        if (self)
            emit serverReached();
    } catch (...) {
        // A failed login or save ends the run quietly.
    }
    if (login && self)
        co_await ca::logout(transport, *login);
    if (self)
        m_prefetching = false;
}

std::vector<DataUrl> CacheService::mosaicThumbnails(std::size_t limit) const
{
    std::vector<DataUrl> out;
    for (const auto &c : m_state.campaigns())
        for (const auto &f : c->fiches) {
            if (out.size() >= limit)
                return out;
            if (f->object && f->object->thumbDataUrl
                && (!f->object->thumbDataUrl->held() || !f->object->thumbDataUrl->text().isEmpty()))
                out.push_back(*f->object->thumbDataUrl);
        }
    return out;
}
