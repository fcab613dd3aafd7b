#pragma once
// Key-value store files (config.json, data.json): one JSON object per file, kept in memory,
// written whole on a worker, 100 ms debounced auto-save, one shared handle per path. A store
// with a journal (data.json) can also append small changes to a file beside it instead of
// rewriting a large file for each.
#include "platform/json.h"

#include <QObject>
#include <QString>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <string_view>
#include <utility>

class KeyValueStorePrivate;
struct StoreTextSource;

// Which version of a file is on disk: another writer (a second process on the same profile, an
// older version of the program) changes at least one of these.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;         // -1: no file
    long long mtimeNs = 0;
    bool operator==(const FileStamp &) const = default;
};

// A journaled store's file and journal as this handle last read or wrote them: equal stamps
// mean the same values on disk.
struct StoreDiskState {
    FileStamp file;
    FileStamp journal;         // size -1: none
    std::string journalId;     // "": the file names no journal
    qint64 journalBytes = 0;   // up to its last whole entry
    bool operator==(const StoreDiskState &) const = default;
};

// A value's JSON text as the file holds it; owner keeps json valid.
struct StoredText {
    std::shared_ptr<const void> owner;
    std::string_view json;
};

// A value's JSON text written to disk as it is made, for a value too large to hold in memory
// whole (the records of a whole collection): from KeyValueStore::beginText, appended to in order,
// then handed to KeyValueStore::setText. Dropped before that, its file is removed.
class PendingText {
public:
    ~PendingText();
    PendingText(const PendingText &) = delete;
    PendingText &operator=(const PendingText &) = delete;
    // Writes piece after the text appended so far, on a worker. One append at a time: each is
    // awaited before the next one starts. Raises StoreError.
    QCoro::Task<void> append(std::string piece);
    quint64 size() const;

private:
    friend class KeyValueStore;
    PendingText(QString storePath, std::string key);
    QString m_storePath;
    std::string m_key;
    std::shared_ptr<StoreTextSource> m_source;
    bool m_handed = false;
};

class KeyValueStore : public QObject {
    Q_OBJECT
public:
    ~KeyValueStore() override;

    QString path() const;

    // (value, present); (null, false) for an absent key. Objects come back with their members
    // sorted by name (UTF-8 byte order) at every depth.
    std::pair<Json, bool> get(const std::string &key) const;
    // The same value without copying it (nullptr when absent); it is never changed afterwards,
    // so any thread may read it.
    std::shared_ptr<const Json> value(const std::string &key) const;
    // The value's text as read from the file, while the value has been neither set nor read
    // since the file was opened; nullopt otherwise. Lets a caller build its own records from a
    // large value, on any thread, without the store building it first.
    std::optional<StoredText> storedText(const std::string &key) const;
    bool has(const std::string &key) const;
    // Replaces the value and schedules an auto-save 100 ms after the last change.
    void set(const std::string &key, Json value);
    // A value given as its JSON text, exactly as this store writes a member's value
    // (storejson::writeSorted at an indentation of 2), which is written as it is: never built as
    // JSON in memory. Its text goes to a temporary file beside the store's as it is made, which
    // the next whole write renames into place (or copies from); afterwards the text is read from
    // the file written. get and value parse it each time (nothing kept), storedText gives it.
    std::shared_ptr<PendingText> beginText(const std::string &key);
    // Makes text, fully appended, key's value, as set does. An empty text is null. Raises
    // StoreError when the text cannot be mapped for reading.
    void setText(const std::string &key, std::shared_ptr<PendingText> text);
    // True when the key was present (then an auto-save is scheduled).
    bool remove(const std::string &key);
    // Cancels a pending auto-save and writes now; raises StoreError.
    QCoro::Task<void> save();

    // Journal: changes appended to path + ".journal" (length-prefixed, checksummed entries,
    // flushed to disk) and replayed over the file when the store is opened; a torn last entry
    // is ignored. Each whole write starts a new journal: the file names its journal by an id
    // (the reserved member "journal"), so a journal left beside a newer file is never replayed.
    // Without enableJournal, the journal calls below write the file whole.
    void enableJournal();
    // Like set and remove, but the next journal write appends the value instead of rewriting
    // the file.
    void setInJournal(const std::string &key, Json value);
    void removeInJournal(const std::string &key);
    // A change inside key's value that the caller applies itself, to what it built from the
    // value: appended by the next journal write, dropped when key is set again.
    void addPatch(const std::string &key, Json patch);
    // key's patches since its value was last set, oldest first (those the journal held at open
    // included).
    std::vector<std::shared_ptr<const Json>> patches(const std::string &key) const;
    // Appends what changed since the last write as one journal entry; writes the file whole
    // instead when a set or remove is unwritten, the file has no journal yet, or another writer
    // replaced it. Raises StoreError.
    QCoro::Task<void> saveJournal();
    // Whether saveJournal would append now (a journal is started and no set or remove waits).
    bool journalOpen() const;
    // Bytes of the journal on disk (0: none), and of the file as last read or written.
    qint64 journalBytes() const;
    qint64 fileBytes() const;
    // The file and its journal as last read or written by this handle.
    StoreDiskState diskState() const;
    // The file at path as it is on disk now, from its metadata alone (nothing read).
    static FileStamp stampOnDisk(const QString &path);
    static QString journalPathOf(const QString &path);

    // Another writer may replace the file between two writes of this store (a second process
    // on the same profile). Before each write, the keys it added are kept; a key given a merge
    // here gets merge(ours, theirs) instead of ours. Called on a worker.
    using Merge = std::function<Json(const Json &ours, const Json &theirs)>;
    void setMerge(const std::string &key, Merge merge);

    // Number of completed file writes (explicit, automatic and at exit), for tests and diagnostics.
    quint64 writeCount() const;
    // Bytes those writes produced (whole files and journal entries).
    quint64 bytesWritten() const;

signals:
    void changed(const QString &key);
    // A write took in this key's value from another writer's file (see setMerge).
    void mergedFromFile(const QString &key);

private:
    friend class StoreRegistry;
    explicit KeyValueStore(const QString &path);
    void scheduleAutoSave();
    // After the key's value was replaced: the old one freed, listeners told, a save scheduled.
    void replacedBy(const std::string &key, std::shared_ptr<const Json> replaced);
    void releaseSome();
    void reportMerged();
    std::unique_ptr<KeyValueStorePrivate> d;
};

class StoreRegistry : public QObject {
    Q_OBJECT
public:
    // Relative names resolve against dataDir (the per-user data directory of the application).
    explicit StoreRegistry(const QString &dataDir, QObject *parent = nullptr);
    ~StoreRegistry() override;

    // Same handle for every call resolving to the same path. Raises StoreError when the
    // path cannot be resolved.
    QCoro::Task<std::shared_ptr<KeyValueStore>> openStore(const QString &name);
    // The path openStore(name) opens, without opening it. Raises StoreError like openStore.
    QString pathOf(const QString &name) const;

    // End of process: every opened store written once more (one with a journal: what it has not
    // written yet); failures ignored.
    QCoro::Task<void> writeAllAtExit();

private:
    class Private;
    std::unique_ptr<Private> d;
};
