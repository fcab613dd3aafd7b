#pragma once
// One process per profile. Two windows on one data.json each write it from their own memory,
// and the second to write drops what the first saved; so a second start on the same profile
// hands over to the running one (which comes to the front) and ends.
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // dataDir: the profile's data directory; the lock file and the socket are named from it.
    explicit SingleInstance(const QString &dataDir, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the profile's only one (it then listens for later starts);
    // false when another holds the profile, which has been asked to come to the front.
    bool claim();

signals:
    // A later start on the same profile asked this one to show its window.
    void raiseRequested();

private:
    QString m_dataDir;
    QString m_socketName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
