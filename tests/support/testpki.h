#pragma once
// A private certificate authority and server certificates made with the openssl command in a
// temporary directory, for HTTPS tests. Nothing is trusted by the machine.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestPki {
public:
    // Creates the authority. Throws std::runtime_error when openssl is missing or fails.
    TestPki();

    QString caCertFile() const;
    QByteArray caCertPem() const;

    struct Leaf {
        QString certFile;
        QString keyFile;
    };
    // A server certificate signed by the authority for the given names ("DNS:localhost",
    // "IP:127.0.0.1").
    Leaf issue(const QString &name, const QStringList &subjectAltNames);

    static bool opensslAvailable();

private:
    void run(const QStringList &args);
    QTemporaryDir m_dir;
};
