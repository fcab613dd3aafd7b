#include "platform/secretstore.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <stdexcept>

namespace {

// Runs a keychain job and waits for it at most timeLimit. The job deletes itself when it
// finishes; one that never finishes (a keyring stuck behind a prompt) is abandoned.
QCoro::Task<bool> runJob(QKeychain::Job *job, std::chrono::milliseconds timeLimit)
{
    auto finished = qCoro(job, &QKeychain::Job::finished, timeLimit);
    job->start();
    const auto result = co_await std::move(finished);
    co_return result.has_value();
}

} // namespace

SecretStore::SecretStore(const QString &service, QObject *parent, std::chrono::milliseconds timeLimit)
    : QObject(parent), m_service(service), m_timeLimit(timeLimit)
{
}

QCoro::Task<std::optional<QString>> SecretStore::read(const QString &account)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(account);
    if (!co_await runJob(job, m_timeLimit))
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<void> SecretStore::write(const QString &account, const QString &secret)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setAutoDelete(true);
    // Never fall back to a plain-text file when no secret store is available.
    job->setInsecureFallback(false);
    job->setKey(account);
    job->setTextData(secret);
    if (!co_await runJob(job, m_timeLimit))
        throw SecretStoreError(SecretStoreError::Kind::TimedOut, QStringLiteral("The secret store did not answer in time"));
    if (job->error() != QKeychain::NoError) {
        const QString text = job->errorString().isEmpty() ? QStringLiteral("The secret store refused the write")
                                                          : job->errorString();
        throw SecretStoreError(SecretStoreError::Kind::Refused, text);
    }
}
