/*
 * Turns base64 data URLs into files named by the SHA-256 of their bytes, and back. A new text is
 * held in memory; nameOf works out its name and queues the bytes, writeAll puts them on disk, and
 * kept then swaps the text for the name in the holder that copies share. From then on text()
 * rebuilds the URL from the file at each call. The order matters: calling kept before a successful
 * writeAll could drop the only copy of an image.
 */
#include "platform/imagefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kBase64Mark[] = ";base64,";

// Accepts exactly 64 lower-case hex digits, the form toHex() gives a SHA-256; upper case is
// refused.
bool isDigest(const char *name)
{
    std::size_t n = 0;
    for (; name[n]; ++n)
        if (!((name[n] >= '0' && name[n] <= '9') || (name[n] >= 'a' && name[n] <= 'f')))
            return false;
    return n == 64;
}

// Writes a temporary file in the target's own directory, so that the rename stays on one file
// system and readers see the whole file or none. The directory must exist. Returns 0 or an errno;
// flushing to disk is left to writeAll.
int writeFile(const QByteArray &path, const QByteArray &bytes)
{
    const QByteArray temp = path + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const char *p = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because close and unlink may overwrite errno.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.constData());
            return err;
        }
        p += n;
        left -= std::size_t(n);
    }
    if (::close(fd) != 0 || ::rename(temp.constData(), path.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return err;
    }
    return 0;
}

} // namespace

DataUrl::DataUrl(QByteArray text) : m(std::make_shared<Holder>())
{
    m->text = std::move(text);
}

DataUrl DataUrl::inFile(std::shared_ptr<const QString> dir, QByteArray name)
{
    DataUrl url;
    url.m = std::make_shared<Holder>();
    url.m->name = std::move(name);
    url.m->dir = std::move(dir);
    return url;
}

QByteArray DataUrl::text() const
{
    // A name with no text and a known directory is what leads to the file; otherwise the held
    // text, possibly empty, is the answer.
    if (!m || m->name.isEmpty() || !m->text.isEmpty() || !m->dir)
        return m ? m->text : QByteArray();
    QFile file(ImageFiles::pathOf(*m->dir, m->name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The last semicolon, since the type may hold some itself:
    // "image/svg+xml;charset=utf-8;<digest>" keeps its charset.
    const qsizetype semicolon = m->name.lastIndexOf(';');
    return "data:" + m->name.left(semicolon) + kBase64Mark + bytes.toBase64();
}

bool DataUrl::held() const
{
    // A default-constructed DataUrl has no holder and so is not held either.
    return m && m->name.isEmpty();
}

QByteArray DataUrl::fileName() const
{
    return m ? m->name : QByteArray();
}

bool operator==(const DataUrl &a, const DataUrl &b)
{
    if (a.m == b.m)
        return true;
    // Two kept images compare by type and digest without reading a file; a mixed pair falls
    // through to text(), which may read and encode one.
    if (a.m && b.m && !a.m->name.isEmpty() && !b.m->name.isEmpty())
        return a.m->name == b.m->name;
    return a.text() == b.text();
}

ImageFiles::ImageFiles(const QString &dir) : m_dir(std::make_shared<const QString>(dir)) {}

QString ImageFiles::pathOf(const QString &dir, const QByteArray &name)
{
    // For "image/png;ab12…" this gives dir/ab/ab12…; a bare digest without a type works too, as
    // lastIndexOf then yields -1.
    const QByteArray digest = name.mid(name.lastIndexOf(';') + 1);
    return dir + QLatin1Char('/') + QLatin1String(digest.left(2)) + QLatin1Char('/') + QLatin1String(digest);
}

std::optional<QByteArray> ImageFiles::nameOf(const DataUrl &url, std::vector<Write> *toWrite) const
{
    if (!url.m)
        return std::nullopt;
    // Already kept: the name is returned and nothing is queued for writing.
    if (!url.held())
        return url.m->name;
    const QByteArray &text = url.m->text;
    if (!text.startsWith("data:"))
        return std::nullopt;
    const qsizetype mark = text.indexOf(kBase64Mark);
    if (mark < 0)
        return std::nullopt;
    const QByteArray type = text.mid(5, mark - 5);
    // sizeof counts the closing NUL, hence the -1. In "data:image/png;base64,AAAA" mark is 14, the
    // type is the 9 characters from 5, and the payload starts at 14 + 9 - 1 = 22.
    const QByteArray payload = text.mid(mark + qsizetype(sizeof kBase64Mark) - 1);
    auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    // Only a text the file gives back exactly goes to a file.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.toBase64() != payload)
        return std::nullopt;
    // Hashes the decoded bytes without the type, so the same bytes under two types share one file.
    const QByteArray digest = QCryptographicHash::hash(decoded.decoded, QCryptographicHash::Sha256).toHex();
    const QByteArray name = type + ';' + digest;
    if (toWrite)
        toWrite->push_back({pathOf(*m_dir, name), std::move(decoded.decoded)});
    return name;
}

void ImageFiles::kept(const DataUrl &url, const QByteArray &name) const
{
    if (!url.held() || name.isEmpty())
        return;
    // Changes the shared holder, so every copy of url switches to the file at once; a later call
    // for one of those copies returns early.
    url.m->name = name;
    url.m->dir = m_dir;
    url.m->text = QByteArray();
}

int ImageFiles::writeAll(const std::vector<Write> &writes)
{
    QByteArray syncDir;
    for (const Write &w : writes) {
        const QByteArray path = QFile::encodeName(w.path);
        struct stat st;
        // Only the size is compared, not the content; a file of another size is replaced.
        if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == w.bytes.size())
            continue;   // named by its content: already there
        const QByteArray sub = path.left(path.lastIndexOf('/'));
        const QByteArray top = sub.left(sub.lastIndexOf('/'));
        if (::mkdir(top.constData(), 0700) != 0 && errno != EEXIST) {
            // The cache directory itself may be missing (removed by the user meanwhile).
            const QByteArray parent = top.left(top.lastIndexOf('/'));
            // Creates one missing level above the image directory, then tries again; if more
            // levels are missing, ENOENT is returned.
            if (errno != ENOENT || (::mkdir(parent.constData(), 0700) != 0 && errno != EEXIST)
                || (::mkdir(top.constData(), 0700) != 0 && errno != EEXIST))
                return errno;
        }
        if (::mkdir(sub.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (const int err = writeFile(path, w.bytes))
            return err;
        // Stays empty when every file was already there, which skips the sync below.
        syncDir = top;
    }
    if (!syncDir.isEmpty()) {
        const int fd = ::open(syncDir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        // One call flushes the whole file system holding this directory, instead of an fsync for
        // each image.
        const int rc = ::syncfs(fd);
        const int err = errno;
        ::close(fd);
        if (rc != 0)
            return err;
    }
    return 0;
}

void ImageFiles::removeUnused(const QString &dir, const std::set<QByteArray> &usedDigests)
{
    const QByteArray top = QFile::encodeName(dir);
    DIR *d = ::opendir(top.constData());
    if (!d)
        return;
    const std::time_t now = std::time(nullptr);
    while (const dirent *e = ::readdir(d)) {
        if (std::strlen(e->d_name) != 2 || e->d_name[0] == '.')
            continue;
        const QByteArray sub = top + '/' + e->d_name;
        DIR *s = ::opendir(sub.constData());
        if (!s)
            continue;
        while (const dirent *f = ::readdir(s)) {
            const QByteArray path = sub + '/' + f->d_name;
            // Names that are neither a digest nor a temporary file are left alone.
            if (isDigest(f->d_name)) {
                if (!usedDigests.count(QByteArray(f->d_name)))
                    ::unlink(path.constData());
            } else if (std::strstr(f->d_name, ".tmp-")) {
                // A write a crash interrupted; another process's write in progress is younger.
                struct stat st;
                // Age is in seconds: a leftover is removed at 601, not yet at 600.
                if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > 600)
                    ::unlink(path.constData());
            }
        }
        ::closedir(s);
    }
    ::closedir(d);
}
