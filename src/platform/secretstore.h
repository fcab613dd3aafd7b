#pragma once
// The platform secret store (Secret Service on Linux) through QtKeychain. Every call has a
// time limit so an absent or locked keyring cannot hang the application.
#include <QObject>
#include <QString>
#include <QCoroTask>
#include <chrono>
#include <optional>

#include <stdexcept>

// A write the secret store did not carry out; what() is the technical (English) text.
class SecretStoreError : public std::runtime_error {
public:
    enum class Kind { Refused, TimedOut };
    SecretStoreError(Kind kind, const QString &text) : std::runtime_error(text.toStdString()), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class SecretStore : public QObject {
    Q_OBJECT
public:
    explicit SecretStore(const QString &service, QObject *parent = nullptr,
                         std::chrono::milliseconds timeLimit = std::chrono::seconds(5));

    // The item's content, or nothing when missing or unreadable.
    QCoro::Task<std::optional<QString>> read(const QString &account);
    // Creates or replaces the item; raises SecretStoreError when the store refuses or does not answer.
    QCoro::Task<void> write(const QString &account, const QString &secret);

private:
    QString m_service;
    std::chrono::milliseconds m_timeLimit;
};
