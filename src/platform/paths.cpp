/*
 * Builds the per-user data and cache paths without creating them, and narrows the permissions of a
 * directory and its direct files.
 */
#include "platform/paths.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static QString underAppId(QStandardPaths::StandardLocation location)
{
    const QString base = QStandardPaths::writableLocation(location);
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("/") + QStringLiteral(TALLIVO_APP_ID);
}

QString appDataDir()
{
    return underAppId(QStandardPaths::GenericDataLocation);
}

QString appCacheDir()
{
    return underAppId(QStandardPaths::GenericCacheLocation);
}

int restrictToOwner(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    // O_NOFOLLOW refuses a link in place of dir; later calls use this descriptor, so they act on
    // the same directory even if the path is renamed.
    const int dirFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return errno == ENOENT ? 0 : errno;
    int failure = 0;
    struct stat st;
    if (::fstat(dirFd, &st) == 0 && (st.st_mode & 077) != 0 && ::fchmod(dirFd, 0700) != 0)
        failure = errno;
    // On success the stream owns dirFd, and closedir closes it.
    DIR *d = ::fdopendir(dirFd);
    if (!d) {
        const int err = errno;
        ::close(dirFd);
        return failure ? failure : err;
    }
    while (const dirent *e = ::readdir(d)) {
        // Links are left alone: the target is not ours to change.
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0)
            continue;
        // Masking only removes bits: 0644 becomes 0600, 0400 stays. A failure is remembered and
        // the loop goes on.
        if (::fchmodat(dirFd, e->d_name, st.st_mode & 0700, 0) != 0 && !failure)
            failure = errno;
    }
    ::closedir(d);
    return failure;
}
