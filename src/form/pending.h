#pragma once
// Changes the server never answered: a save or a done change that failed for want of a
// connection, a time limit or a 5xx is kept with its fiche in data.json and sent at the next
// successful server operation, to the instance it was typed for only.
#include "form/formmodel.h"

#include <QObject>
#include <memory>
#include <set>

class CacheService;

// The typed values of the pending groups, put on a model.
void applyPending(FormModel &model, const PendingChange &change);
// The values the change was typed over, put on a model.
void applyBase(FormModel &model, const PendingChange &change);
// A draft of the fiche: the typed values of the groups and the values they were typed over.
PendingChange draftOf(qint64 ficheId, const QString &instance, const FormModel &typed, const FormModel &base,
                      const std::vector<std::string> &groups);

class PendingSender : public QObject {
    Q_OBJECT
public:
    explicit PendingSender(CacheService &cache, QObject *parent = nullptr);

    // The trimmed instance URL of the current settings: the one pending changes are sent to.
    QString instance() const;
    const PendingChange *pendingFor(qint64 ficheId) const;
    bool sending(qint64 ficheId) const { return m_busy->count(ficheId) > 0; }

    // saveFicheFields and setDoneState, keeping what the server never answered as pending (the
    // failure is still raised). A success clears the groups (or status) it delivered.
    // With base (the values the form was built from), a value another user changed since is
    // not overwritten (ServerValuesChanged).
    QCoro::Task<void> saveFields(qint64 ficheId, FormModel model, std::vector<std::string> groups,
                                 std::optional<FormModel> base = std::nullopt);
    QCoro::Task<void> setDone(qint64 ficheId, QString status);

    // "Réessayer": sends the fiche's change now, also over a newer server value or an earlier
    // refusal. Raises the failure.
    QCoro::Task<void> retry(qint64 ficheId);
    // Sends every change of the current instance that waits only for the server; stops at the
    // first connection failure. Raises nothing.
    QCoro::Task<void> sendAll();

signals:
    // The fiche's pending change reached the server and was verified.
    void sent(qint64 ficheId);
    // A save or send of the fiche started or ended.
    void busyChanged(qint64 ficheId);

private:
    class BusyGuard;
    QCoro::Task<void> send(qint64 ficheId, bool force);
    QCoro::Task<void> keep(PendingChange change);

    CacheService &m_cache;
    std::shared_ptr<std::set<qint64>> m_busy = std::make_shared<std::set<qint64>>();
    bool m_flushing = false;
    bool m_flushAgain = false;
};
