#include "app/singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

const QByteArray kRaise = QByteArrayLiteral("raise\n");

// In the user's runtime directory (0700, the user's own), so no other local user can answer
// in our place; the name comes from the profile's folder, so two profiles run side by side.
QString socketNameFor(const QString &dataDir)
{
    const QByteArray key = QFileInfo(dataDir).absoluteFilePath().toUtf8();
    const QString id = QStringLiteral(TALLIVO_APP_ID "-")
        + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? id : runtime + QLatin1Char('/') + id;
}

} // namespace

SingleInstance::SingleInstance(const QString &dataDir, QObject *parent)
    : QObject(parent), m_dataDir(dataDir), m_socketName(socketNameFor(dataDir))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim()
{
    if (m_dataDir.isEmpty())
        return true;   // no profile folder: nothing to share
    // The lock decides (a crashed holder's lock is taken over); the socket only carries the
    // request to come to the front. Both sit in the runtime folder, so a start that fails
    // before the profile's folders exist leaves none behind.
    const QString base = m_socketName.contains(QLatin1Char('/')) ? m_socketName
                                                                 : QDir::tempPath() + QLatin1Char('/') + m_socketName;
    m_lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        const bool heldByAnother = m_lock->error() == QLockFile::LockFailedError;
        m_lock.reset();
        // A lock that cannot be written at all protects nothing: the start goes on, and says
        // itself what is wrong with the folders.
        if (!heldByAnother)
            return true;
        QLocalSocket socket;
        socket.connectToServer(m_socketName);
        if (socket.waitForConnected(2000)) {
            socket.write(kRaise);
            socket.waitForBytesWritten(2000);
            socket.disconnectFromServer();
        }
        return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a crashed holder of the lock is ours to replace.
    QLocalServer::removeServer(m_socketName);
    m_server->listen(m_socketName);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains('\n'))
                    emit raiseRequested();
            });
        }
    });
    return true;
}
