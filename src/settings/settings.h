#pragma once
// The connection settings: one current record for the run, config.json for the URL and user
// name, the platform secret store for the password.
#include <QObject>
#include <QString>
#include <QCoroTask>
#include <memory>

class StoreRegistry;
class SecretStore;
class KeyValueStore;

struct ConnectionSettings {
    QString baseUrl;
    QString username;
    QString password;
    // Who signs the procès-verbal; kept in config.json beside the connection.
    QString institution{};        // "Établissement"
    bool museeDeFrance = false;   // "Appellation « musée de France »"
    QString responsable{};        // "Responsable scientifique des collections"
    bool operator==(const ConnectionSettings &) const = default;
};

// No address until the user gives one (a pre-filled one would have to be erased first); the
// field shows an example, under a reserved domain, as its placeholder.
inline const QString kDefaultBaseUrl;
inline const QString kExampleBaseUrl = QStringLiteral("https://musee.example.org/providence");

// Removes the white-space set of the application (Unicode blanks and line ends) at both ends.
QString trimText(const QString &text);

class SecretStoreError;
// Why the password could not be stored, in French, with what to do, then the technical text.
QString secretStoreMessage(const SecretStoreError &e);

class Settings : public QObject {
    Q_OBJECT
public:
    Settings(StoreRegistry &stores, SecretStore &secrets, QObject *parent = nullptr);
    ~Settings() override;

    const ConnectionSettings &current() const { return m_current; }
    bool isConfigured() const;

    QCoro::Task<void> loadSettings();
    // Stores then makes current; raises on failure, leaving the current settings unchanged.
    QCoro::Task<void> saveSettings(ConnectionSettings settings);

signals:
    void changed();

private:
    QCoro::Task<std::shared_ptr<KeyValueStore>> store();
    void assign(QString ConnectionSettings::*field, const QString &value);

    StoreRegistry &m_stores;
    SecretStore &m_secrets;
    std::shared_ptr<KeyValueStore> m_store;
    ConnectionSettings m_current{kDefaultBaseUrl, {}, {}, {}, false, {}};
};
