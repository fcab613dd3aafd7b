#pragma once
// The services of one user profile on temporary directories, for tests that need the real
// transport, store files, keyring and cache service (typically against the demo server).
//
//   DemoServer demo({"--campaigns", "2"});
//   TestProfile profile({demo.port()});
//   profile.configure(demo.baseUrl());          // settings saved (config.json + keyring)
//   runTask(profile.cache().synchronize());
//
// configure() writes the password to the secret store: run such tests under scripts/with-keyring.
// Header-only so the support library keeps its own dependencies: the executable that includes
// it links tallivo_cache.
#include "cache/cache.h"
#include "platform/secretstore.h"
#include "platform/store.h"
#include "platform/transport.h"
#include "settings/settings.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace testsupport {

template<typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;   // quit when the task completes
};
template<>
struct TaskOutcome<void> {
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template<typename T>
QCoro::Task<void> captureOutcome(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}

} // namespace testsupport

// Runs the event loop until the task completes; returns its result or rethrows its failure.
// Throws std::runtime_error when it has not completed within timeoutMs.
template<typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 60000)
{
    auto outcome = std::make_shared<testsupport::TaskOutcome<T>>();
    auto wrapper = testsupport::captureOutcome<T>(std::move(task), outcome);
    // A real nested event loop: QTest::qWaitFor's polling never lets a keyring job finish.
    if (!outcome->done) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeoutMs);
        outcome->loop = &loop;
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done)
        throw std::runtime_error("task did not complete in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// The failure text of a task, or an empty text when it succeeded.
template<typename T>
QString taskFailure(QCoro::Task<T> task, int timeoutMs = 60000)
{
    try {
        runTask(std::move(task), timeoutMs);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// data.json as the next start reads it: the keys the cache writes, with its journal replayed
// (the records' changes put in place in "campaigns"). Objects come back with their members
// sorted, as the store gives them.
inline Json storedData(const QString &dataDir)
{
    StoreRegistry stores(dataDir);
    const auto store = runTask(stores.openStore(QStringLiteral("data.json")));
    Json out = Json::object();
    for (const char *key : {"campaigns", "drafts", "finalBaselines", "listOptions", "pendingChanges", "syncedAt"})
        if (auto [value, present] = store->get(key); present)
            out[key] = std::move(value);
    // A record is found where the change was made, else by its id.
    const auto find = [](Json &records, const Json &at, const Json &id) -> Json * {
        if (!records.is_array())
            return nullptr;
        if (at.is_number_integer() && at.get<qint64>() >= 0 && std::size_t(at.get<qint64>()) < records.size()
            && records[std::size_t(at.get<qint64>())].value("id", Json()) == id)
            return &records[std::size_t(at.get<qint64>())];
        for (Json &r : records)
            if (r.value("id", Json()) == id)
                return &r;
        return nullptr;
    };
    for (const auto &change : store->patches("campaigns")) {
        if (!out.contains("campaigns"))
            break;
        Json *campaign = find(out["campaigns"], change->value("campaign", Json()), change->value("campaignId", Json()));
        if (!campaign)
            continue;
        if (change->contains("fiche")) {
            const Json &fiche = (*change)["fiche"];
            if (Json *slot = find((*campaign)["fiches"], change->value("index", Json()), fiche.value("id", Json())))
                *slot = fiche;
        } else if (change->contains("fields")) {
            for (const auto &[name, value] : (*change)["fields"].items())
                (*campaign)[name] = value;
        }
    }
    return out;
}

class TestProfile {
public:
    // The 27 lists the fiche form needs, DONE_LIST_ID (125) first.
    static std::vector<qint64> requiredListIds()
    {
        return {125, 133, 135, 134, 136, 96, 97, 98, 99, 123, 108, 115, 93, 81,
                121, 53, 84, 119, 128, 130, 131, 129, 132, 120, 118, 124, 137};
    }
    // The same lists with the codes the form asks for (the check boxes share one yes/no list).
    static std::vector<ListRef> requiredLists()
    {
        std::vector<ListRef> lists;
        for (qint64 id : requiredListIds()) {
            const char *code = id == 125 ? "recolement_done" : id == 115 ? "presence_bien"
                : id == 93 ? "localisation" : id == 81 ? "etat_global" : "oui_non";
            lists.push_back(ListRef{id, QString::fromLatin1(code)});
        }
        return lists;
    }

    // allowedPorts: the ephemeral ports of the local servers the transport may reach.
    explicit TestProfile(const QList<int> &allowedPorts = {}, TransportOptions options = {})
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary directory");
        QDir(m_dir.path()).mkpath(QStringLiteral("data"));
        QDir(m_dir.path()).mkpath(QStringLiteral("cache"));
        options.extraAllowedPorts += allowedPorts;
        m_transport = std::make_unique<Transport>(cacheDir(), options);
        m_stores = std::make_unique<StoreRegistry>(dataDir());
        // A service name of its own per profile, so profiles never share a keyring item.
        m_secrets = std::make_unique<SecretStore>(QStringLiteral("fr.tallivo.Tallivo.test-")
                                                  + QUuid::createUuid().toString(QUuid::WithoutBraces));
        m_settings = std::make_unique<Settings>(*m_stores, *m_secrets);
    }
    ~TestProfile()
    {
        m_cache.reset();
        m_settings.reset();
        m_secrets.reset();
        m_stores.reset();
        m_transport.reset();
    }
    TestProfile(const TestProfile &) = delete;
    TestProfile &operator=(const TestProfile &) = delete;

    QString rootDir() const { return m_dir.path(); }
    QString dataDir() const { return m_dir.path() + QStringLiteral("/data"); }
    QString cacheDir() const { return m_dir.path() + QStringLiteral("/cache"); }
    QString dataFile() const { return dataDir() + QStringLiteral("/data.json"); }
    Json storedData() const { return ::storedData(dataDir()); }

    Transport &transport() { return *m_transport; }
    StoreRegistry &stores() { return *m_stores; }
    SecretStore &secrets() { return *m_secrets; }
    Settings &settings() { return *m_settings; }

    // Saves the connection settings through Settings::saveSettings (config.json + keyring).
    void configure(const QString &baseUrl, const QString &username = QStringLiteral("demo"),
                   const QString &password = QStringLiteral("demo"))
    {
        runTask(m_settings->saveSettings(ConnectionSettings{baseUrl, username, password}));
    }

    // The cache service of this profile, created on first use with requiredLists().
    CacheService &cache()
    {
        if (!m_cache)
            m_cache = std::make_unique<CacheService>(*m_transport, *m_settings, *m_stores, requiredLists());
        return *m_cache;
    }

    // A second store registry, settings and cache service on the same directories, as after a
    // restart: the next cache() call opens data.json afresh. The settings start from their
    // defaults; call runTask(settings().loadSettings()) when the test needs them back.
    void restart()
    {
        m_cache.reset();
        m_settings.reset();
        m_stores = std::make_unique<StoreRegistry>(dataDir());
        m_settings = std::make_unique<Settings>(*m_stores, *m_secrets);
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Transport> m_transport;
    std::unique_ptr<StoreRegistry> m_stores;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<CacheService> m_cache;
};
