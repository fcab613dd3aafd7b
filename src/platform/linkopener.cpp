/*
 * Checks a URL or file path, then passes it to the desktop's opener program. openUrl and openFile
 * each apply their own check and meet in handOver, which tries the platform command first and the
 * fallback second, and emits opened only when one of them succeeds.
 */
#include "platform/linkopener.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QStringList>

#include <stdexcept>

LinkOpener::LinkOpener(QObject *parent) : QObject(parent) {}

bool LinkOpener::isAllowed(const QString &url)
{
    static const QLatin1StringView prefixes[] = {
        QLatin1StringView("mailto:"), QLatin1StringView("tel:"),
        QLatin1StringView("http://"), QLatin1StringView("https://"),
    };
    for (const auto &prefix : prefixes) {
        if (url.startsWith(prefix, Qt::CaseSensitive))
            return true;
    }
    return false;
}

void LinkOpener::setFallback(std::function<bool(const QString &)> fallback)
{
    m_fallback = std::move(fallback);
}

// A coroutine that never suspends; a refusal or start failure is stored in the task and rethrown
// when the caller awaits it.
QCoro::Task<void> LinkOpener::openUrl(const QString &url)
{
    if (!isAllowed(url))
        throw std::runtime_error(QStringLiteral("Not allowed to open url %1").arg(url).toStdString());
    handOver(url);
    co_return;
}

QCoro::Task<void> LinkOpener::openFile(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isAbsolute() || !info.isFile())
        throw std::runtime_error(QStringLiteral("Not allowed to open file %1").arg(path).toStdString());
    handOver(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded));
    co_return;
}

void LinkOpener::handOver(const QString &url)
{
#if defined(Q_OS_MACOS)
    const QString program = QStringLiteral("/usr/bin/open");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    // An argument list, never a shell: the URL reaches the opener as one argument, unchanged.
    // The detached process is not waited for.
    if (QProcess::startDetached(program, QStringList{url})) {
        // Means the opener process started, not that it showed the page.
        emit opened(url);
        return;
    }
    if (m_fallback && m_fallback(url)) {
        emit opened(url);
        return;
    }
    throw std::runtime_error(QStringLiteral("Failed to start %1 for url %2").arg(program, url).toStdString());
}
