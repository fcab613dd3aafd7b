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
#include <array>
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

// A file holding a value's text: a temporary file of its own, removed with it unless a whole
// write renamed it into place, or the store's file as last written.
struct StoreTextFile {
    int fd = -1;
    QByteArray temporary;   // its name while it is a temporary file ("" once renamed or for the store's file)
    StoreTextFile() = default;
    StoreTextFile(const StoreTextFile &) = delete;
    StoreTextFile &operator=(const StoreTextFile &) = delete;
    ~StoreTextFile()
    {
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
        if (fd >= 0)
            ::close(fd);
    }
};

struct StoreTextSource {
    std::shared_ptr<StoreTextFile> file;
    std::string key;        // the member a temporary file of its own starts with ("" otherwise)
    off_t start = 0;        // where the text begins in the file
    off_t size = 0;
    bool broken = false;    // an append failed: the file does not hold the text
};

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

// The first size bytes of the file, mapped without being read: pages come in as they are read.
std::shared_ptr<const Mapping> mapFile(int fd, std::size_t size)
{
    if (size == 0)
        return nullptr;
    void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto map = std::make_shared<Mapping>();
    map->data = static_cast<const char *>(mapped);
    map->size = size;
    return map;
}

// A value shared with the writes in flight. A file's values are held as their text in the
// mapped file (checked when the file was opened) until they are first read, so opening a large
// data.json builds nothing. A value set by the program is sorted only when it is read back or
// written, on the worker, so a set of the whole cache costs the UI thread nothing.
struct Entry {
    std::shared_ptr<const Json> value;       // null while only the text is held
    bool sorted = false;
    std::shared_ptr<const Mapping> file;     // keeps text valid
    std::string_view text;
    // A value given as text (setText): where that text lies on disk, copied from there as it is.
    std::shared_ptr<const StoreTextSource> source;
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
    // length bytes of src from offset at, copied by the kernel where it can: a text of hundreds of
    // megabytes never passes through this process's memory.
    void copyFrom(int src, off_t at, off_t length)
    {
        flush();
        bool kernel = true;
        std::vector<char> buffer;
        while (length > 0 && m_error == 0) {
            if (kernel) {
                const ssize_t n = ::copy_file_range(src, &at, m_fd, nullptr, std::size_t(length), 0);
                if (n > 0) {
                    length -= n;
                    m_written += quint64(n);
                } else if (n == 0) {
                    m_error = EIO;   // the source is shorter than its text
                } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
                    kernel = false;
                } else if (errno != EINTR) {
                    m_error = errno;
                }
                continue;
            }
            buffer.resize(std::size_t(1) << 20);
            const ssize_t n = ::pread(src, buffer.data(), std::size_t(std::min<off_t>(length, off_t(buffer.size()))), at);
            if (n > 0) {
                writeAll(buffer.data(), std::size_t(n));
                at += n;
                length -= n;
            } else if (n == 0) {
                m_error = EIO;
            } else if (errno != EINTR) {
                m_error = errno;
            }
        }
    }
    int error() const { return m_error; }
    // Bytes given so far, written or buffered.
    quint64 position() const { return m_written + m_buffer.size(); }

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
            m_written += quint64(n);
        }
    }

    int m_fd;
    int m_error = 0;
    quint64 m_written = 0;
    std::string m_buffer;
};

// The entry's value, built from its text when it has none yet.
std::shared_ptr<const Json> valueOf(const Entry &entry)
{
    if (entry.value)
        return entry.value;
    return std::make_shared<Json>(*storejson::parseSorted(entry.text));
}

// A top-level member's name as the file writes it, up to its value.
std::string memberHead(const std::string &key)
{
    std::string head = "  ";
    storejson::writeSorted(Json(key), nlohmann::detail::output_adapter<char, std::string>(head), 2);
    head += ": ";
    return head;
}

// Streams the entries as the store's file format: the entries as one object, keys in the
// map's order, nested members sorted, no final line break. From entry from on (the ones before
// already in the file); each value given as text goes where placed says.
void serialise(const Snapshot &entries, const std::shared_ptr<FdOutput> &out, std::size_t from,
               std::vector<std::pair<std::size_t, quint64>> &placed)
{
    if (entries.empty()) {
        out->write_characters("{}", 2);
        return;
    }
    if (from == 0)
        out->write_characters("{\n", 2);
    for (std::size_t i = from; i < entries.size(); ++i) {
        if (i > 0)
            out->write_characters(",\n", 2);
        const std::string head = memberHead(entries[i].first);
        out->write_characters(head.data(), head.size());
        const Entry &entry = entries[i].second;
        if (entry.source && !entry.value) {
            placed.emplace_back(i, out->position());
            out->copyFrom(entry.source->file->fd, entry.source->start, entry.source->size);
        } else {
            storejson::writeSorted(*valueOf(entry), out, 2);
        }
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

// A new temporary file for a write of target in dir, open for reading and writing and locked
// while it is written, so another process opening the store knows it is not a crash's leftover;
// its name in temp. -1 with errno on failure.
int openTemporary(const QByteArray &dir, const QByteArray &base, QByteArray &temp)
{
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir + '/' + temporaryPrefix(base)
            + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        fd = ::open(temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
        // One that another process removed between our open and our lock makes us start again
        // under a new name. A file system without locks still gets its write.
        struct stat st;
        if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 0) {
            ::close(fd);
            fd = -1;
            errno = EEXIST;
        }
    }
    return fd;
}

// The directory and the name of a store's file.
std::pair<QByteArray, QByteArray> splitPath(const QString &path)
{
    const QByteArray target = QFile::encodeName(path);
    const int slash = target.lastIndexOf('/');
    return {slash > 0 ? target.left(slash) : QByteArray("/"), target.mid(slash + 1)};
}

// A value given as text that a write copied into the new file: its entry from then on.
using Moved = std::vector<std::pair<std::size_t, Entry>>;

// Replaces the file atomically: a temporary file beside it, written, flushed to disk, then
// renamed over the target, so a crash or a full disk never leaves a truncated file. POSIX
// calls rather than QSaveFile so every failure carries the operating system's errno. When the
// first member is a value given as text whose own temporary file starts with it, the rest is
// written after that text and that file renamed into place: the text is never written twice.
WriteResult writeFile(const QString &path, const Snapshot &entries, Moved &moved)
{
    const QByteArray target = QFile::encodeName(path);
    const auto [dir, base] = splitPath(path);

    if (const int err = makeDirectories(dir))
        return errnoResult(err);

    struct stat existing;
    const bool keepMode = ::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode);

    StoreTextFile *inPlace = nullptr;
    off_t textEnd = 0;
    if (!entries.empty()) {
        const auto &[key, first] = entries.front();
        if (first.source && !first.value && !first.source->file->temporary.isEmpty() && first.source->key == key) {
            inPlace = first.source->file.get();
            textEnd = first.source->start + first.source->size;
        }
    }
    QByteArray temp;
    int fd = -1;
    if (inPlace) {
        temp = inPlace->temporary;
        fd = inPlace->fd;
        // What an earlier attempt wrote after the text goes.
        if (::ftruncate(fd, textEnd) != 0 || ::lseek(fd, textEnd, SEEK_SET) != textEnd)
            return errnoResult(errno);
    } else {
        fd = openTemporary(dir, base, temp);
        if (fd < 0)
            return errnoResult(errno);
    }

    // The value's own temporary file stays for the next attempt.
    auto discard = [&] {
        if (!inPlace) {
            ::close(fd);
            ::unlink(temp.constData());
        }
    };
    auto fail = [&](int err) {
        discard();
        return errnoResult(err);
    };

    // The owner's bits are kept; nobody else ever reads the inventory or the account.
    if (keepMode && ::fchmod(fd, existing.st_mode & 0700) != 0)
        return fail(errno);

    auto out = std::make_shared<FdOutput>(fd);
    std::vector<std::pair<std::size_t, quint64>> placed;
    try {
        serialise(entries, out, inPlace ? 1 : 0, placed);
    } catch (const std::exception &e) {
        discard();
        return {0, QStringLiteral("Failed to serialize store. ") + QString::fromUtf8(e.what())};
    }
    out->flush();
    if (out->error())
        return fail(out->error());
    if (::fsync(fd) != 0)
        return fail(errno);
    // The texts copied are read from the new file from now on, through its descriptor.
    std::shared_ptr<const Mapping> map;
    if (!placed.empty())
        map = mapFile(fd, std::size_t(textEnd) + std::size_t(out->position()));
    int kept = -1;
    if (map)
        kept = inPlace ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : fd;
    if (!inPlace && kept != fd && ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return errnoResult(err);
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        if (kept >= 0)
            ::close(kept);
        if (!inPlace)
            ::unlink(temp.constData());
        return errnoResult(err);
    }
    if (inPlace) {
        inPlace->temporary.clear();
        ::flock(fd, LOCK_UN);
    }
    if (kept >= 0) {
        ::flock(kept, LOCK_UN);
        auto file = std::make_shared<StoreTextFile>();
        file->fd = kept;
        for (const auto &[index, at] : placed) {
            auto source = std::make_shared<StoreTextSource>();
            source->file = file;
            source->start = off_t(textEnd) + off_t(at);
            source->size = entries[index].second.source->size;
            const std::string_view text(map->data + source->start, std::size_t(source->size));
            moved.emplace_back(index, Entry{nullptr, true, map, text, std::move(source)});
        }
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
        entries[name] = Entry{nullptr, true, file, text, nullptr};
    return entries;
}

// fsync of the directory holding a file just renamed or created in it: without it the new name
// may not survive a power loss even though the file's data did.
int syncDirectoryOf(const QString &path)
{
    const QByteArray target = QFile::encodeName(path);
    const int slash = target.lastIndexOf('/');
    const QByteArray dir = slash > 0 ? target.left(slash) : QByteArray("/");
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err == EINVAL ? 0 : err;   // a file system that cannot sync directories
}

// ---- journal ----
// The file: a magic, then entries, each a little-endian 32-bit length and CRC-32 of its payload,
// then the payload, one JSON object. The first entry names the file it extends
// ({"base": id, "size": bytes}); each other one holds {"set": {key: value}, "remove": [key],
// "patches": [[key, patch]]}. Reading stops at the first entry that is cut short, fails its
// checksum or is not such an object: what a crash interrupted is never replayed.

constexpr char kJournalMagic[8] = {'T', 'L', 'V', 'J', 'R', 'N', 'L', '1'};
constexpr const char *kJournalMember = "journal";
constexpr std::size_t kMaxJournalEntry = std::size_t(1) << 30;

QString journalPath(const QString &path)
{
    return path + QStringLiteral(".journal");
}

quint32 crc32(const char *data, std::size_t size)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ quint8(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putLe32(std::string &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

quint32 le32(const char *p)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(p[i]);
    return v;
}

// One entry as the journal holds it; throws nlohmann's type_error for text that is not UTF-8.
std::string journalEntry(const Json &payload)
{
    const std::string text = payload.dump();
    std::string out;
    out.reserve(text.size() + 8);
    putLe32(out, quint32(text.size()));
    putLe32(out, crc32(text.data(), text.size()));
    out += text;
    return out;
}

struct JournalRead {
    bool found = false;                 // a journal of this base, its first entry whole
    off_t valid = 0;                    // bytes up to the end of its last whole entry
    std::vector<Json> entries;          // the entries after the first
};

// The journal at path when it extends the base of this id and size.
JournalRead readJournal(const QString &path, const std::string &baseId, off_t baseSize)
{
    JournalRead out;
    if (baseId.empty())
        return out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray all = file.readAll();
    const char *p = all.constData();
    const std::size_t size = std::size_t(all.size());
    if (size < sizeof kJournalMagic || std::memcmp(p, kJournalMagic, sizeof kJournalMagic) != 0)
        return out;
    std::size_t at = sizeof kJournalMagic;
    bool first = true;
    while (size - at >= 8) {
        const std::size_t length = le32(p + at);
        if (length > size - at - 8)
            break;
        const char *text = p + at + 8;
        if (crc32(text, length) != le32(p + at + 4))
            break;
        std::optional<Json> payload = storejson::parseSorted(std::string_view(text, length));
        if (!payload || !payload->is_object())
            break;
        if (first) {
            const auto base = payload->find("base");
            const auto bytes = payload->find("size");
            if (base == payload->end() || !base->is_string() || base->get_ref<const std::string &>() != baseId
                || bytes == payload->end() || !bytes->is_number_integer() || bytes->get<long long>() != baseSize)
                return out;
            out.found = true;
            first = false;
        } else {
            out.entries.push_back(std::move(*payload));
        }
        at += 8 + length;
        out.valid = off_t(at);
    }
    return out;
}

std::string newJournalId()
{
    auto *rng = QRandomGenerator::system();
    return QByteArray::number(rng->generate64(), 16).rightJustified(16, '0').toStdString()
           + QByteArray::number(rng->generate64(), 16).rightJustified(16, '0').toStdString();
}

// Writes all of text at the descriptor's offset; 0 or an errno.
int writeAllTo(int fd, const std::string &text)
{
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= std::size_t(n);
    }
    return 0;
}

} // namespace

FileStamp stampOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// What the workers share with the handle; kept alive by every write in flight.
// A change inside a value, kept for the journal; seq orders them.
struct Patch {
    quint64 seq = 0;
    std::string key;
    std::shared_ptr<const Json> value;
};

// What the workers share with the handle; kept alive by every write in flight.
struct StoreShared {
    QString path;
    std::mutex mutex;        // guards everything below but writeMutex and the counters
    Entries entries;
    FileStamp seen;          // the file as last read or written here
    std::set<std::string> removed;   // keys removed here since then
    std::map<std::string, KeyValueStore::Merge> mergers;
    std::set<std::string> merged;    // keys taken from another writer's file, not yet reported
    bool journaled = false;
    bool wholeDirty = false;         // a set or remove not yet written whole
    std::set<std::string> journalKeys;   // set or removed through the journal, not yet written
    std::string journalId;           // the id the file on disk gives its journal ("": none)
    std::vector<Patch> patches;      // since their key was last set, oldest first
    quint64 patchSeq = 0;
    quint64 writtenSeq = 0;          // patches up to this one are on disk
    off_t journalValid = 0;          // the journal's bytes up to its last whole entry (0: start anew)
    FileStamp journalSeen;           // the journal as last read or written here
    std::mutex writeMutex;   // one write of this file at a time
    std::atomic<quint64> writes{0};
    std::atomic<quint64> bytes{0};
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

// The file's own member "journal": the id of its journal and the patches that a whole write
// carried over (written while their key's value was not set again), taken out of entries.
std::string takeJournalMember(Entries &entries, std::vector<Patch> *carried)
{
    const auto it = entries.find(kJournalMember);
    if (it == entries.end())
        return {};
    const std::shared_ptr<const Json> value = valueOf(it->second);
    entries.erase(it);
    if (!value->is_object())
        return {};
    std::string id;
    if (const auto v = value->find("id"); v != value->end() && v->is_string())
        id = v->get<std::string>();
    if (const auto changes = value->find("changes"); carried && changes != value->end() && changes->is_array())
        for (const Json &c : *changes)
            if (c.is_array() && c.size() == 2 && c[0].is_string())
                carried->push_back({0, c[0].get<std::string>(), std::make_shared<const Json>(c[1])});
    return id;
}

// The journal's entries applied over entries, in order; its patches added to patches when given.
void replayJournal(Entries &entries, std::vector<Patch> *patches, const std::vector<Json> &journal)
{
    auto dropPatches = [patches](const std::string &key) {
        if (patches)
            std::erase_if(*patches, [&](const Patch &p) { return p.key == key; });
    };
    for (const Json &e : journal) {
        if (const auto set = e.find("set"); set != e.end() && set->is_object())
            for (const auto &[key, value] : set->items()) {
                if (key == kJournalMember)
                    continue;
                entries[key] = Entry{std::make_shared<const Json>(value), true, nullptr, {}, nullptr};
                dropPatches(key);
            }
        if (const auto removed = e.find("remove"); removed != e.end() && removed->is_array())
            for (const Json &key : *removed)
                if (key.is_string()) {
                    entries.erase(key.get<std::string>());
                    dropPatches(key.get<std::string>());
                }
        if (const auto added = e.find("patches"); patches && added != e.end() && added->is_array())
            for (const Json &p : *added)
                if (p.is_array() && p.size() == 2 && p[0].is_string())
                    patches->push_back({0, p[0].get<std::string>(), std::make_shared<const Json>(p[1])});
    }
}

// Opening: the file's entries with its journal replayed.
void readStore(StoreShared &s)
{
    const FileStamp stamp = stampOf(s.path);
    Entries entries = readEntries(s.path);
    std::vector<Patch> patches;
    const std::string id = takeJournalMember(entries, &patches);
    const QString jpath = journalPath(s.path);
    const FileStamp journalStamp = stampOf(jpath);
    const JournalRead journal = readJournal(jpath, id, stamp.size);
    replayJournal(entries, &patches, journal.entries);
    std::lock_guard lock(s.mutex);
    s.entries = std::move(entries);
    s.seen = stamp;
    s.journaled = !id.empty();
    s.journalId = id;
    for (Patch &p : patches)
        p.seq = ++s.patchSeq;
    s.writtenSeq = s.patchSeq;
    s.patches = std::move(patches);
    s.journalValid = journal.found ? journal.valid : 0;
    s.journalSeen = journalStamp;
}

// The snapshot is taken inside the write lock, so the write that runs last always stores the
// latest entries; values are shared pointers, so the snapshot copies no JSON.
// Another writer replaced the file since this store last read or wrote it: what it added is
// taken in before this write replaces its file. A key this store does not hold (and did not
// remove) is kept as the file has it; a key with a merge function is merged. Its journal's
// values count as its file's; its patches are dropped with it.
void takeInOtherWriter(StoreShared &s)
{
    const FileStamp now = stampOf(s.path);
    {
        std::lock_guard lock(s.mutex);
        if (now.size < 0 || now == s.seen)
            return;
    }
    Entries theirs = readEntries(s.path);
    const std::string theirId = takeJournalMember(theirs, nullptr);
    replayJournal(theirs, nullptr, readJournal(journalPath(s.path), theirId, now.size).entries);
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
            it->second = Entry{std::make_shared<const Json>(std::move(out)), false, nullptr, {}, nullptr};
            s.merged.insert(key);
        }
    }
    s.seen = now;
}

// The whole file, with a new journal id when the store keeps a journal: the journal beside it,
// made for the former file, is never replayed over this one (and is removed once this one is on
// disk). The patches written so far travel inside the file.
WriteResult writeWhole(StoreShared &s)
{
    takeInOtherWriter(s);
    Snapshot snapshot;
    bool wholeTaken;
    std::set<std::string> journalTaken;
    std::vector<Patch> carried;
    quint64 upTo;
    bool journaled;
    {
        std::lock_guard lock(s.mutex);
        snapshot.assign(s.entries.begin(), s.entries.end());
        wholeTaken = std::exchange(s.wholeDirty, false);
        journalTaken.swap(s.journalKeys);
        carried = s.patches;
        upTo = s.patchSeq;
        journaled = s.journaled;
    }
    std::string id;
    // An empty file starts no journal: the first change goes to a whole write anyway.
    if (journaled && !(snapshot.empty() && carried.empty())) {
        id = newJournalId();
        Json member = Json::object();
        member["id"] = id;
        if (!carried.empty()) {
            Json changes = Json::array();
            for (const Patch &p : carried)
                changes.push_back(Json::array({p.key, *p.value}));
            member["changes"] = std::move(changes);
        }
        std::erase_if(snapshot, [](const auto &e) { return e.first == kJournalMember; });
        const auto at = std::lower_bound(snapshot.begin(), snapshot.end(), std::string(kJournalMember),
                                         [](const auto &e, const std::string &k) { return e.first < k; });
        snapshot.insert(at, {kJournalMember, Entry{std::make_shared<const Json>(std::move(member)), false, nullptr, {}, nullptr}});
    }
    Moved moved;
    WriteResult result = writeFile(s.path, snapshot, moved);
    if (result.ok() && !id.empty()) {
        if (const int err = syncDirectoryOf(s.path))
            result = errnoResult(err);
        else
            ::unlink(QFile::encodeName(journalPath(s.path)).constData());   // no longer replayed anyway
    }
    const FileStamp written = stampOf(s.path);
    std::lock_guard lock(s.mutex);
    // A value given as text is read from the new file from now on, unless it was replaced meanwhile.
    for (auto &[index, entry] : moved) {
        const auto it = s.entries.find(snapshot[index].first);
        if (it != s.entries.end() && !it->second.value && it->second.source == snapshot[index].second.source)
            it->second = std::move(entry);
    }
    if (!result.ok()) {
        s.wholeDirty = s.wholeDirty || wholeTaken;
        s.journalKeys.merge(journalTaken);
        return result;
    }
    ++s.writes;
    s.bytes += quint64(std::max<off_t>(written.size, 0));
    s.seen = written;
    s.removed.clear();
    s.journalId = id;
    s.journalValid = 0;
    s.journalSeen = {};
    s.writtenSeq = std::max(s.writtenSeq, upTo);
    return result;
}

// One journal entry with what changed since the last write, flushed to disk; the whole file
// when the journal cannot hold it.
WriteResult appendJournal(StoreShared &s)
{
    const FileStamp now = stampOf(s.path);
    Json entry = Json::object();
    std::set<std::string> taken;
    quint64 upTo;
    off_t valid;
    FileStamp journalSeen;
    std::string id;
    {
        std::unique_lock lock(s.mutex);
        if (!s.journaled || s.wholeDirty || s.journalId.empty() || now.size < 0 || !(now == s.seen)) {
            lock.unlock();
            return writeWhole(s);
        }
        Json set = Json::object();
        Json removed = Json::array();
        for (const std::string &key : s.journalKeys) {
            const auto it = s.entries.find(key);
            if (it == s.entries.end())
                removed.push_back(key);
            else
                set[key] = *valueOf(it->second);
        }
        Json patches = Json::array();
        for (const Patch &p : s.patches)
            if (p.seq > s.writtenSeq)
                patches.push_back(Json::array({p.key, *p.value}));
        if (set.empty() && removed.empty() && patches.empty())
            return {};
        if (!set.empty())
            entry["set"] = std::move(set);
        if (!removed.empty())
            entry["remove"] = std::move(removed);
        if (!patches.empty())
            entry["patches"] = std::move(patches);
        taken.swap(s.journalKeys);
        upTo = s.patchSeq;
        valid = s.journalValid;
        journalSeen = s.journalSeen;
        id = s.journalId;
    }
    auto giveBack = [&] {
        std::lock_guard lock(s.mutex);
        s.journalKeys.merge(taken);
    };
    std::string bytes;
    try {
        bytes = journalEntry(entry);
        if (bytes.size() > kMaxJournalEntry)
            throw std::length_error("journal entry too large");
    } catch (const std::exception &e) {
        giveBack();
        return {0, QStringLiteral("Failed to serialize store. ") + QString::fromUtf8(e.what())};
    }
    const QString jpath = journalPath(s.path);
    const FileStamp before = stampOf(jpath);
    // Changed by another writer, or never read here: its last whole entry is found again.
    if (!(before == journalSeen)) {
        const JournalRead read = readJournal(jpath, id, now.size);
        valid = read.found ? read.valid : 0;
    }
    if (valid == 0) {
        std::string header(kJournalMagic, sizeof kJournalMagic);
        header += journalEntry(Json{{"base", id}, {"size", qint64(now.size)}});
        bytes = header + bytes;
    }
    const QByteArray target = QFile::encodeName(jpath);
    const int fd = ::open(target.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int err = errno;
        giveBack();
        return errnoResult(err);
    }
    // A torn entry a crash left at the end goes before this one is added after it.
    int err = ::ftruncate(fd, valid) == 0 && ::lseek(fd, valid, SEEK_SET) == valid ? 0 : errno;
    if (!err)
        err = writeAllTo(fd, bytes);
    if (!err && ::fdatasync(fd) != 0)
        err = errno;
    if (err) {
        (void)!::ftruncate(fd, valid);
        ::close(fd);
        giveBack();
        return errnoResult(err);
    }
    if (::close(fd) != 0 || (before.size < 0 && syncDirectoryOf(jpath) != 0)) {
        err = errno;
        giveBack();
        return errnoResult(err ? err : EIO);
    }
    const FileStamp after = stampOf(jpath);
    std::lock_guard lock(s.mutex);
    ++s.writes;
    s.bytes += quint64(bytes.size());
    s.journalValid = valid + off_t(bytes.size());
    s.journalSeen = after;
    s.writtenSeq = std::max(s.writtenSeq, upTo);
    return {};
}

enum class WriteMode { Whole, Journal };

WriteResult writeNow(StoreShared &s, WriteMode mode)
{
    std::lock_guard writeLock(s.writeMutex);
    return mode == WriteMode::Whole ? writeWhole(s) : appendJournal(s);
}

QFuture<WriteResult> startWrite(const std::shared_ptr<StoreShared> &shared, WriteMode mode = WriteMode::Whole)
{
    return QtConcurrent::run([shared, mode] { return writeNow(*shared, mode); });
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
        startWrite(d->shared, WriteMode::Journal).then(this, [this](WriteResult) { reportMerged(); });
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
    // A value given as text is built each time, never kept: it may be the whole collection.
    if (entry.source)
        return valueOf(entry);
    auto ordered = entry.value ? std::make_shared<Json>(storejson::sorted(*entry.value)) : valueOf(entry);
    std::lock_guard lock(d->shared->mutex);
    // Kept, built and sorted, unless it was set again meanwhile.
    const auto it = d->shared->entries.find(key);
    if (it != d->shared->entries.end() && it->second.value == entry.value && it->second.text.data() == entry.text.data())
        it->second = Entry{ordered, true, nullptr, {}, nullptr};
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
        slot = Entry{std::move(held), false, nullptr, {}, nullptr};
        d->shared->wholeDirty = true;
        std::erase_if(d->shared->patches, [&](const Patch &p) { return p.key == key; });
    }
    replacedBy(key, std::move(replaced));
}

PendingText::PendingText(QString storePath, std::string key)
    : m_storePath(std::move(storePath)), m_key(std::move(key)), m_source(std::make_shared<StoreTextSource>())
{
    m_source->file = std::make_shared<StoreTextFile>();
    m_source->key = m_key;
}

PendingText::~PendingText() = default;

QCoro::Task<void> PendingText::append(std::string piece)
{
    if (m_handed)
        throw StoreError(QStringLiteral("Failed to serialize store. The text was handed over"));
    // Nothing of this object is touched after the write: the state lives in the source.
    QFuture<int> written = QtConcurrent::run([source = m_source, path = m_storePath, piece = std::move(piece)] {
        StoreTextFile &file = *source->file;
        if (source->broken)
            return EIO;
        auto write = [&]() -> int {
            // The file starts as the store's own would: a later whole write renames it into place.
            if (file.fd < 0) {
                const auto [dir, base] = splitPath(path);
                if (const int err = makeDirectories(dir))
                    return err;
                QByteArray temp;
                const int fd = openTemporary(dir, base, temp);
                if (fd < 0)
                    return errno;
                file.fd = fd;
                file.temporary = temp;
                const std::string head = "{\n" + memberHead(source->key);
                if (const int err = writeAllTo(fd, head))
                    return err;
                source->start = off_t(head.size());
            }
            return writeAllTo(file.fd, piece);
        };
        const int err = write();
        if (err)
            source->broken = true;   // what the file holds is not the text any more
        else
            source->size += off_t(piece.size());
        return err;
    });
    if (const int err = co_await written)
        throw StoreError::fromErrno(err);
}

quint64 PendingText::size() const
{
    return quint64(m_source->size);
}

std::shared_ptr<PendingText> KeyValueStore::beginText(const std::string &key)
{
    return std::shared_ptr<PendingText>(new PendingText(d->shared->path, key));
}

void KeyValueStore::setText(const std::string &key, std::shared_ptr<PendingText> text)
{
    if (!text || text->size() == 0) {
        set(key, Json());
        return;
    }
    if (text->m_handed || text->m_source->broken)
        throw StoreError(QStringLiteral("Failed to serialize store. The text was handed over or cut short"));
    std::shared_ptr<StoreTextSource> source = text->m_source;
    const std::shared_ptr<const Mapping> map = mapFile(source->file->fd, std::size_t(source->start + source->size));
    if (!map)
        throw StoreError::fromErrno(errno);
    text->m_handed = true;
    Entry entry{nullptr, true, map, std::string_view(map->data + source->start, std::size_t(source->size)), std::move(source)};
    std::shared_ptr<const Json> replaced;
    {
        std::lock_guard lock(d->shared->mutex);
        Entry &slot = d->shared->entries[key];
        d->shared->removed.erase(key);
        replaced = std::move(slot.value);
        slot = std::move(entry);
        d->shared->wholeDirty = true;
        std::erase_if(d->shared->patches, [&](const Patch &p) { return p.key == key; });
    }
    replacedBy(key, std::move(replaced));
}

// Freeing a large value (the records of 20,000 fiches) takes longer than a frame: it is taken
// apart a slice at a time, on this thread. (A worker freeing the UI thread's memory leaves a
// million chunks that the UI thread's next allocation must sort out in one go.)
void KeyValueStore::replacedBy(const std::string &key, std::shared_ptr<const Json> replaced)
{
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
        if (removed) {
            d->shared->removed.insert(key);
            d->shared->wholeDirty = true;
            std::erase_if(d->shared->patches, [&](const Patch &p) { return p.key == key; });
        }
    }
    if (removed) {
        emit changed(QString::fromStdString(key));
        scheduleAutoSave();
    }
    return removed;
}

void KeyValueStore::enableJournal()
{
    std::lock_guard lock(d->shared->mutex);
    d->shared->journaled = true;
}

void KeyValueStore::setInJournal(const std::string &key, Json value)
{
    std::shared_ptr<const Json> held = std::make_shared<Json>(std::move(value));
    std::shared_ptr<const Json> replaced;
    {
        std::lock_guard lock(d->shared->mutex);
        StoreShared &s = *d->shared;
        Entry &slot = s.entries[key];
        s.removed.erase(key);
        replaced = std::move(slot.value);
        slot = Entry{std::move(held), false, nullptr, {}, nullptr};
        s.journalKeys.insert(key);
        if (!s.journaled)
            s.wholeDirty = true;
    }
    replacedBy(key, std::move(replaced));
}

void KeyValueStore::removeInJournal(const std::string &key)
{
    {
        std::lock_guard lock(d->shared->mutex);
        StoreShared &s = *d->shared;
        if (s.entries.erase(key) == 0)
            return;
        s.removed.insert(key);
        s.journalKeys.insert(key);
        if (!s.journaled)
            s.wholeDirty = true;
    }
    emit changed(QString::fromStdString(key));
    scheduleAutoSave();
}

void KeyValueStore::addPatch(const std::string &key, Json patch)
{
    std::lock_guard lock(d->shared->mutex);
    StoreShared &s = *d->shared;
    s.patches.push_back({++s.patchSeq, key, std::make_shared<const Json>(std::move(patch))});
    if (!s.journaled)
        s.wholeDirty = true;
}

std::vector<std::shared_ptr<const Json>> KeyValueStore::patches(const std::string &key) const
{
    std::vector<std::shared_ptr<const Json>> out;
    std::lock_guard lock(d->shared->mutex);
    for (const Patch &p : d->shared->patches)
        if (p.key == key)
            out.push_back(p.value);
    return out;
}

QCoro::Task<void> KeyValueStore::saveJournal()
{
    d->autoSave.stop();
    const WriteResult result = co_await startWrite(d->shared, WriteMode::Journal);
    reportMerged();
    if (!result.ok())
        throw StoreError(result.text, result.osError);
}

bool KeyValueStore::journalOpen() const
{
    std::lock_guard lock(d->shared->mutex);
    return d->shared->journaled && !d->shared->journalId.empty() && !d->shared->wholeDirty;
}

StoreDiskState KeyValueStore::diskState() const
{
    std::lock_guard lock(d->shared->mutex);
    const StoreShared &s = *d->shared;
    return {s.seen, s.journalSeen, s.journalId, qint64(s.journalValid)};
}

FileStamp KeyValueStore::stampOnDisk(const QString &path)
{
    return stampOf(path);
}

QString KeyValueStore::journalPathOf(const QString &path)
{
    return journalPath(path);
}

qint64 KeyValueStore::journalBytes() const
{
    std::lock_guard lock(d->shared->mutex);
    return qint64(d->shared->journalValid);
}

qint64 KeyValueStore::fileBytes() const
{
    std::lock_guard lock(d->shared->mutex);
    return std::max<qint64>(qint64(d->shared->seen.size), 0);
}

quint64 KeyValueStore::bytesWritten() const
{
    return d->shared->bytes.load();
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

QString StoreRegistry::pathOf(const QString &name) const
{
    return d->resolve(name);
}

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
                readStore(*shared);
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
        // A store with a journal has nothing to rewrite but what it has not written yet.
        bool journaled;
        {
            std::lock_guard lock(store->d->shared->mutex);
            journaled = store->d->shared->journaled;
        }
        writes.push_back(startWrite(store->d->shared, journaled ? WriteMode::Journal : WriteMode::Whole));
    }
    for (auto &w : writes)
        co_await w; // failures ignored
}
