#include "platform/store.h"

#include "platform/errors.h"
#include "platform/storejson.h"

#include <QCoroFuture>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kAutoSaveDelayMs = 100;
// How long the UI thread takes apart replaced values before giving the event loop a turn, and
// how soon it looks again at one that a write still holds.
constexpr int kReleaseSliceMs = 4;
constexpr int kReleaseRetryMs = 20;

// A file mapped into memory, unmapped when the last value read from it is gone.
struct Mapping {
    const char *data = nullptr;
    std::size_t size = 0;
    Mapping() = default;
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping()
    {
        if (data)
            ::munmap(const_cast<char *>(data), size);
    }
};

// A value shared with the writes in flight. A file's values are held as their text in the
// mapped file (checked when the file was opened) until they are first read, so opening a large
// data.json builds nothing. A value set by the program is sorted only when it is read back or
// written, on the worker, so a set of the whole cache costs the UI thread nothing.
struct Entry {
    std::shared_ptr<const Json> value;       // null while only the text is held
    bool sorted = false;
    std::shared_ptr<const Mapping> file;     // keeps text valid
    std::string_view text;
};
using Entries = std::map<std::string, Entry>;
using Snapshot = std::vector<std::pair<std::string, Entry>>;

struct WriteResult {
    int osError = 0;
    QString text;
    bool ok() const { return text.isEmpty(); }
};

WriteResult errnoResult(int err)
{
    const StoreError e = StoreError::fromErrno(err);
    return {err, QString::fromUtf8(e.what())};
}

// Buffered writes to a file descriptor; remembers the first failure's errno.
class FdOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit FdOutput(int fd) : m_fd(fd) { m_buffer.reserve(kCapacity); }

    void write_character(char c) override
    {
        m_buffer.push_back(c);
        if (m_buffer.size() >= kCapacity)
            flush();
    }
    void write_characters(const char *s, std::size_t length) override
    {
        if (m_buffer.size() + length > kCapacity) {
            flush();
            if (length >= kCapacity) {
                writeAll(s, length);
                return;
            }
        }
        m_buffer.append(s, length);
    }
    void flush()
    {
        writeAll(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    int error() const { return m_error; }

private:
    static constexpr std::size_t kCapacity = 1 << 16;

    void writeAll(const char *s, std::size_t length)
    {
        while (length > 0 && m_error == 0) {
            const ssize_t n = ::write(m_fd, s, length);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                m_error = errno;
                return;
            }
            s += n;
            length -= std::size_t(n);
        }
    }

    int m_fd;
    int m_error = 0;
    std::string m_buffer;
};

// The entry's value, built from its text when it has none yet.
std::shared_ptr<const Json> valueOf(const Entry &entry)
{
    if (entry.value)
        return entry.value;
    return std::make_shared<Json>(*storejson::parseSorted(entry.text));
}

// Streams the entries as the store's file format: the entries as one object, keys in the
// map's order, nested members sorted, no final line break.
void serialise(const Snapshot &entries, const std::shared_ptr<FdOutput> &out)
{
    if (entries.empty()) {
        out->write_characters("{}", 2);
        return;
    }
    out->write_characters("{\n", 2);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out->write_characters(",\n", 2);
        out->write_characters("  ", 2);
        storejson::writeSorted(Json(entries[i].first), out, 2);
        out->write_characters(": ", 2);
        storejson::writeSorted(*valueOf(entries[i].second), out, 2);
    }
    out->write_characters("\n}", 2);
}

// mkdir -p; 0 or an errno.
int makeDirectories(const QByteArray &dir)
{
    struct stat st;
    if (::stat(dir.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const int slash = dir.lastIndexOf('/');
    if (slash > 0) {
        if (const int err = makeDirectories(dir.left(slash)))
            return err;
    }
    if (::mkdir(dir.constData(), 0700) != 0) {
        const int err = errno;
        if (err == EEXIST && ::stat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return 0;
        return err;
    }
    return 0;
}

// The temporary files of a write of base: this prefix, then 1 to 16 lower-case hex digits.
QByteArray temporaryPrefix(const QByteArray &base)
{
    return '.' + base + ".tmp-";
}

bool isOwnTemporaryName(const char *name, const QByteArray &prefix)
{
    if (std::strncmp(name, prefix.constData(), std::size_t(prefix.size())) != 0)
        return false;
    const char *rest = name + prefix.size();
    const std::size_t n = std::strlen(rest);
    return n >= 1 && n <= 16
           && std::all_of(rest, rest + n, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A write that a crash interrupted leaves its temporary file, as large as the store. Removed
// when the store is opened: only regular files of our own name pattern, and only when no
// process holds the lock a write keeps on its file (another instance still writing).
void removeStaleTemporaries(const QString &path)
{
    const QByteArray target = QFile::encodeName(path);
    const int slash = target.lastIndexOf('/');
    const QByteArray dir = slash > 0 ? target.left(slash) : QByteArray("/");
    const QByteArray prefix = temporaryPrefix(target.mid(slash + 1));
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return;
    const int dirFd = ::dirfd(d);
    while (const dirent *e = ::readdir(d)) {
        if (!isOwnTemporaryName(e->d_name, prefix))
            continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

// Replaces the file atomically: a temporary file beside it, written, flushed to disk, then
// renamed over the target, so a crash or a full disk never leaves a truncated file. POSIX
// calls rather than QSaveFile so every failure carries the operating system's errno.
WriteResult writeFile(const QString &path, const Snapshot &entries)
{
    const QByteArray target = QFile::encodeName(path);
    const int slash = target.lastIndexOf('/');
    const QByteArray dir = slash > 0 ? target.left(slash) : QByteArray("/");
    const QByteArray base = target.mid(slash + 1);

    if (const int err = makeDirectories(dir))
        return errnoResult(err);

    struct stat existing;
    const bool keepMode = ::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode);

    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir + '/' + temporaryPrefix(base)
            + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
        // Locked while being written, so another process opening the store knows it is not a
        // crash's leftover; one that removed it between our open and our lock makes us start
        // again under a new name. A file system without locks still gets its write.
        struct stat st;
        if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 0) {
            ::close(fd);
            fd = -1;
            errno = EEXIST;
        }
    }
    if (fd < 0)
        return errnoResult(errno);

    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.constData());
        return errnoResult(err);
    };

    // The owner's bits are kept; nobody else ever reads the inventory or the account.
    if (keepMode && ::fchmod(fd, existing.st_mode & 0700) != 0)
        return fail(errno);

    auto out = std::make_shared<FdOutput>(fd);
    try {
        serialise(entries, out);
    } catch (const std::exception &e) {
        ::close(fd);
        ::unlink(temp.constData());
        return {0, QStringLiteral("Failed to serialize store. ") + QString::fromUtf8(e.what())};
    }
    out->flush();
    if (out->error())
        return fail(out->error());
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return errnoResult(err);
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return errnoResult(err);
    }
    return {};
}

// Missing, unreadable or malformed files, and anything but an object, give no entries.
Entries readEntries(const QString &path)
{
    Entries entries;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return entries;
    auto file = std::make_shared<Mapping>();
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = std::size_t(st.st_size);
        void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped != MAP_FAILED) {
            file->data = static_cast<const char *>(mapped);
            file->size = size;
        }
    }
    ::close(fd);
    if (!file->data)
        return entries;
    const auto members = storejson::objectMembers(std::string_view(file->data, file->size));
    if (!members)
        return entries;
    // A repeated name keeps its last value, as a parser building the object would.
    for (const auto &[name, text] : *members)
        entries[name] = Entry{nullptr, true, file, text};
    return entries;
}

} // namespace

// Which version of the file is on disk: another writer (a second process on the same
// profile, an older version of the program) changes at least one of these.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;         // -1: no file
    long long mtimeNs = 0;
    bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// What the workers share with the handle; kept alive by every write in flight.
struct StoreShared {
    QString path;
    std::mutex mutex;        // guards entries, seen, removed, mergers, merged
    Entries entries;
    FileStamp seen;          // the file as last read or written here
    std::set<std::string> removed;   // keys removed here since then
    std::map<std::string, KeyValueStore::Merge> mergers;
    std::set<std::string> merged;    // keys taken from another writer's file, not yet reported
    std::mutex writeMutex;   // one write of this file at a time
    std::atomic<quint64> writes{0};
};

class KeyValueStorePrivate {
public:
    std::shared_ptr<StoreShared> shared = std::make_shared<StoreShared>();
    QTimer autoSave;
    // Replaced values, taken apart a slice at a time (releaseSome).
    std::vector<std::shared_ptr<const Json>> releasing;
    QTimer release;
};

namespace {

// The snapshot is taken inside the write lock, so the write that runs last always stores the
// latest entries; values are shared pointers, so the snapshot copies no JSON.
// Another writer replaced the file since this store last read or wrote it: what it added is
// taken in before this write replaces its file. A key this store does not hold (and did not
// remove) is kept as the file has it; a key with a merge function is merged.
void takeInOtherWriter(StoreShared &s)
{
    const FileStamp now = stampOf(s.path);
    {
        std::lock_guard lock(s.mutex);
        if (now.size < 0 || now == s.seen)
            return;
    }
    Entries theirs = readEntries(s.path);
    std::lock_guard lock(s.mutex);
    for (auto &[key, entry] : theirs) {
        auto it = s.entries.find(key);
        if (it == s.entries.end()) {
            if (!s.removed.count(key)) {
                s.entries.emplace(key, std::move(entry));
                s.merged.insert(key);
            }
            continue;
        }
        const auto merger = s.mergers.find(key);
        if (merger == s.mergers.end())
            continue;
        const std::shared_ptr<const Json> ours = valueOf(it->second);
        Json out = merger->second(*ours, *valueOf(entry));
        if (out != *ours) {
            it->second = Entry{std::make_shared<const Json>(std::move(out)), false, nullptr, {}};
            s.merged.insert(key);
        }
    }
    s.seen = now;
}

WriteResult writeNow(StoreShared &s)
{
    std::lock_guard writeLock(s.writeMutex);
    takeInOtherWriter(s);
    Snapshot snapshot;
    {
        std::lock_guard lock(s.mutex);
        snapshot.assign(s.entries.begin(), s.entries.end());
    }
    WriteResult result = writeFile(s.path, snapshot);
    if (result.ok()) {
        ++s.writes;
        const FileStamp written = stampOf(s.path);
        std::lock_guard lock(s.mutex);
        s.seen = written;
        s.removed.clear();
    }
    return result;
}

QFuture<WriteResult> startWrite(const std::shared_ptr<StoreShared> &shared)
{
    return QtConcurrent::run([shared] { return writeNow(*shared); });
}

} // namespace

KeyValueStore::KeyValueStore(const QString &path)
    : d(std::make_unique<KeyValueStorePrivate>())
{
    d->shared->path = path;
    d->autoSave.setSingleShot(true);
    d->autoSave.setInterval(kAutoSaveDelayMs);
    // A failed automatic save is ignored: the entries stay and the next write tries again.
    connect(&d->autoSave, &QTimer::timeout, this, [this] {
        startWrite(d->shared).then(this, [this](WriteResult) { reportMerged(); });
    });
    d->release.setSingleShot(true);
    connect(&d->release, &QTimer::timeout, this, [this] { releaseSome(); });
}

namespace {
// Frees nodes from the back of value until it is empty (true) or the deadline passes.
bool takeApart(Json &value, const QDeadlineTimer &deadline)
{
    auto isOpen = [](const Json &j) { return j.is_structured() && !j.empty(); };
    unsigned freed = 0;
    while (isOpen(value)) {
        // The deepest last node that still holds something: its last child goes.
        Json *parent = &value;
        for (;;) {
            Json &last = parent->is_array() ? parent->get_ref<Json::array_t &>().back()
                                            : parent->get_ref<Json::object_t &>().back().second;
            if (!isOpen(last))
                break;
            parent = &last;
        }
        if (parent->is_array())
            parent->get_ref<Json::array_t &>().pop_back();
        else
            parent->get_ref<Json::object_t &>().pop_back();
        if (++freed % 256 == 0 && deadline.hasExpired())
            return false;
    }
    return true;
}
} // namespace

void KeyValueStore::releaseSome()
{
    const QDeadlineTimer deadline(kReleaseSliceMs);
    bool waiting = false;
    for (auto it = d->releasing.begin(); it != d->releasing.end();) {
        // A write still holding the value in its snapshot: its turn comes when the write is done.
        if (it->use_count() > 1) {
            waiting = true;
            ++it;
            continue;
        }
        if (!takeApart(const_cast<Json &>(**it), deadline)) {
            d->release.start(0);
            return;
        }
        it = d->releasing.erase(it);
    }
    if (waiting)
        d->release.start(kReleaseRetryMs);
}

KeyValueStore::~KeyValueStore() = default;

QString KeyValueStore::path() const
{
    return d->shared->path;
}

std::pair<Json, bool> KeyValueStore::get(const std::string &key) const
{
    std::shared_ptr<const Json> held = value(key);
    if (!held)
        return {Json(), false};
    return {*held, true};
}

std::shared_ptr<const Json> KeyValueStore::value(const std::string &key) const
{
    Entry entry;
    {
        std::lock_guard lock(d->shared->mutex);
        const auto it = d->shared->entries.find(key);
        if (it == d->shared->entries.end())
            return nullptr;
        entry = it->second;
    }
    if (entry.value && entry.sorted)
        return entry.value;
    auto ordered = entry.value ? std::make_shared<Json>(storejson::sorted(*entry.value)) : valueOf(entry);
    std::lock_guard lock(d->shared->mutex);
    // Kept, built and sorted, unless it was set again meanwhile.
    const auto it = d->shared->entries.find(key);
    if (it != d->shared->entries.end() && it->second.value == entry.value && it->second.text.data() == entry.text.data())
        it->second = Entry{ordered, true, nullptr, {}};
    return ordered;
}

std::optional<StoredText> KeyValueStore::storedText(const std::string &key) const
{
    std::lock_guard lock(d->shared->mutex);
    const auto it = d->shared->entries.find(key);
    if (it == d->shared->entries.end() || it->second.value)
        return std::nullopt;
    return StoredText{it->second.file, it->second.text};
}

bool KeyValueStore::has(const std::string &key) const
{
    std::lock_guard lock(d->shared->mutex);
    return d->shared->entries.count(key) > 0;
}

void KeyValueStore::set(const std::string &key, Json value)
{
    // Held as const, made mutable: a replaced value is taken apart in place (releaseSome).
    std::shared_ptr<const Json> held = std::make_shared<Json>(std::move(value));
    std::shared_ptr<const Json> replaced;
    {
        std::lock_guard lock(d->shared->mutex);
        Entry &slot = d->shared->entries[key];
        d->shared->removed.erase(key);
        replaced = std::move(slot.value);
        slot = Entry{std::move(held), false, nullptr, {}};
    }
    // Freeing a large value (the records of 20,000 fiches) takes longer than a frame: it is taken
    // apart a slice at a time, on this thread. (A worker freeing the UI thread's memory leaves
    // a million chunks that the UI thread's next allocation must sort out in one go.)
    if (replaced && replaced->is_structured()) {
        d->releasing.push_back(std::move(replaced));
        if (!d->release.isActive())
            d->release.start(0);
    }
    emit changed(QString::fromStdString(key));
    scheduleAutoSave();
}

bool KeyValueStore::remove(const std::string &key)
{
    bool removed;
    {
        std::lock_guard lock(d->shared->mutex);
        removed = d->shared->entries.erase(key) > 0;
        if (removed)
            d->shared->removed.insert(key);
    }
    if (removed) {
        emit changed(QString::fromStdString(key));
        scheduleAutoSave();
    }
    return removed;
}

void KeyValueStore::scheduleAutoSave()
{
    d->autoSave.start(); // restarts a pending wait
}

QCoro::Task<void> KeyValueStore::save()
{
    d->autoSave.stop();
    const WriteResult result = co_await startWrite(d->shared);
    reportMerged();
    if (!result.ok())
        throw StoreError(result.text, result.osError);
}

void KeyValueStore::setMerge(const std::string &key, Merge merge)
{
    std::lock_guard lock(d->shared->mutex);
    d->shared->mergers[key] = std::move(merge);
}

void KeyValueStore::reportMerged()
{
    std::set<std::string> keys;
    {
        std::lock_guard lock(d->shared->mutex);
        keys.swap(d->shared->merged);
    }
    for (const std::string &key : keys)
        emit mergedFromFile(QString::fromStdString(key));
}

quint64 KeyValueStore::writeCount() const
{
    return d->shared->writes.load();
}

class StoreRegistry::Private {
public:
    struct Entry {
        std::shared_ptr<KeyValueStore> store;
        QFuture<void> loading;
    };
    QString dataDir;
    std::mutex mutex;
    std::map<QString, Entry> stores;

    QString resolve(const QString &name) const
    {
        QString path;
        if (QDir::isAbsolutePath(name)) {
            path = QDir::cleanPath(name);
        } else {
            if (dataDir.isEmpty())
                throw StoreError(QStringLiteral("No per-user data directory"));
            path = QDir::cleanPath(dataDir + QLatin1Char('/') + name);
        }
        // The file's directory must be able to exist: a regular file in its place (or above
        // it) means no file of this name can ever be read or written.
        const QByteArray parent = QFile::encodeName(QFileInfo(path).path());
        struct stat st;
        if (::stat(parent.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw StoreError::fromErrno(ENOTDIR);
        } else if (errno == ENOTDIR) {
            throw StoreError::fromErrno(ENOTDIR);
        }
        return path;
    }
};

StoreRegistry::StoreRegistry(const QString &dataDir, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->dataDir = dataDir;
}

StoreRegistry::~StoreRegistry() = default;

QCoro::Task<std::shared_ptr<KeyValueStore>> StoreRegistry::openStore(const QString &name)
{
    const QString path = d->resolve(name);
    std::shared_ptr<KeyValueStore> store;
    QFuture<void> loading;
    {
        std::lock_guard lock(d->mutex);
        auto it = d->stores.find(path);
        if (it == d->stores.end()) {
            store = std::shared_ptr<KeyValueStore>(new KeyValueStore(path));
            std::shared_ptr<StoreShared> shared = store->d->shared;
            loading = QtConcurrent::run([shared] {
                removeStaleTemporaries(shared->path);
                const FileStamp stamp = stampOf(shared->path);
                Entries entries = readEntries(shared->path);
                std::lock_guard entriesLock(shared->mutex);
                shared->entries = std::move(entries);
                shared->seen = stamp;
            });
            d->stores.emplace(path, Private::Entry{store, loading});
        } else {
            store = it->second.store;
            loading = it->second.loading;
        }
    }
    // A second open of the same file during the first one's read waits for that read.
    co_await loading;
    co_return store;
}

QCoro::Task<void> StoreRegistry::writeAllAtExit()
{
    std::vector<std::pair<std::shared_ptr<KeyValueStore>, QFuture<void>>> stores;
    {
        std::lock_guard lock(d->mutex);
        for (auto &[path, entry] : d->stores)
            stores.emplace_back(entry.store, entry.loading);
    }
    std::vector<QFuture<WriteResult>> writes;
    for (auto &[store, loading] : stores) {
        co_await loading; // never write a file before its entries were read
        store->d->autoSave.stop();
        writes.push_back(startWrite(store->d->shared));
    }
    for (auto &w : writes)
        co_await w; // failures ignored
}
