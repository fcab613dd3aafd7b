// An object found without anomaly, recorded against the demo server over real sockets: one
// write per fiche holding presence, date, récoleur and done status, read back and verified; the
// état and localisation kept; many fiches over the lanes with per-fiche failures; the undo.
#include "support/demoserver.h"
#include "support/profile.h"

#include "ca/client.h"
#include "ca/terms.h"
#include "form/donestatus.h"
#include "form/pending.h"
#include "form/presentras.h"

#include <QTest>

#include "support/demosetup.h"

namespace {

// The first value of an element's first row, as the server holds it.
QString held(const EditAttributes &edit, const char *group, const char *leaf)
{
    // A missing group, an empty one and a first row without the leaf all give a null string, so a
    // value absent both before and after a write compares as unchanged.
    const Json rows = edit.value(group, Json::array());
    if (!rows.is_array() || rows.empty() || !rows.front().contains(leaf))
        return {};
    return ca::asText(rows.front()[leaf]);
}

QString presenceIdno(CacheService &cache, const EditAttributes &edit)
{
    const Json rows = edit.value("presence_bien", Json::array());
    if (!rows.is_array() || rows.empty())
        return {};
    const Json v = rows.front().value("presence_bien", Json());
    // The stored value is resolved to an item of list 115 and then to that option's idno, so the
    // tests can expect "present" without knowing the server's numeric ids. A value not read as an
    // item gives an empty string.
    const auto read = cache.lists().readItem(115, &v);
    for (const auto &o : cache.lists().optionsOfList(115))
        if (read.kind == ListOptionsCache::ItemRead::Item && qint64(o.id) == read.id)
            return o.idno;
    return {};
}

int writesTo(const DemoServer &demo, qint64 id)
{
    // The & after the id makes the match exact at its end: 12 does not count a write to 123.
    int n = 0;
    for (const auto &r : demo.requestLog())
        if (r.value("method", "") == "PUT" && r.value("query", std::string()).find("id=" + std::to_string(id) + "&") != std::string::npos)
            ++n;
    return n;
}

// The fiche's values the check must leave as they are.
QStringList keptValues(const EditAttributes &edit)
{
    return {held(edit, "constatEtat", "etat_global"), held(edit, "constatEtat", "remarques_etatActuel"),
            held(edit, "mention_localisation", "mention_localisation_loc"), held(edit, "source_type", "source_type")};
}

} // namespace

// Each test starts its own demo server and profile, records through the cache and a PendingSender,
// then compares what serverEdit() reads from the server with a snapshot or fixed values.
// waitFailure() turns a task into text, empty on success.
class TestPresentRas : public QObject {
    Q_OBJECT
private slots:
    void oneWriteSetsTheCheckAndKeepsTheRest()
    {
        Setup s;
        QVERIFY(start(s, {}));
        CacheService &cache = s.cache();
        PendingSender sender(cache);
        const qint64 id = s.ficheIds().at(3);
        const EditAttributes before = serverEdit(*s.profile, id);
        // Cleared after the snapshot, so writesTo() counts only what the recording sends.
        s.demo->clearLog();
        const QDate day(2026, 4, 17);
        const QString failure = waitFailure(recordPresentRas(cache, sender, id, day, QStringLiteral("Camille Roux")));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        QCOMPARE(writesTo(*s.demo, id), 1);
        const EditAttributes after = serverEdit(*s.profile, id);
        QCOMPARE(presenceIdno(cache, after), QStringLiteral("present"));
        QCOMPARE(formatSortDate(held(after, "recolement_date", "recolement_date_sort_")), QStringLiteral("17/04/2026"));
        QCOMPARE(held(after, "recoleur", "recoleur"), QStringLiteral("Camille Roux"));
        QCOMPARE(keptValues(after), keptValues(before));
        // The cache holds the read-back: the fiche shows done and the values just written.
        const auto fiche = cache.state().ficheById(id);
        QCOMPARE(getDoneState(*fiche, cache.lists()), QStringLiteral("oui"));
        // The schema has no recoleur leaf, so this checks that the form model carries the value
        // all the same.
        QCOMPARE(buildFormModel(*fiche, cache.lists()).value("recoleur", "recoleur")->text(), QStringLiteral("Camille Roux"));
        QVERIFY(!sender.pendingFor(id));
    }

    // A write the server never answers stays pending, done status included; one it refuses is
    // reported and not kept.
    void failuresOfOneFiche_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("pending");
        QTest::newRow("503") << 503 << true;
        QTest::newRow("403") << 403 << false;
    }
    void failuresOfOneFiche()
    {
        QFETCH(int, status);
        QFETCH(bool, pending);
        Setup s;
        QVERIFY(start(s, {}));
        // The failure rule needs a fiche id before its server starts, so a first setup supplies
        // one and is shut down. This relies on both servers generating the same ids.
        const qint64 id = s.ficheIds().at(1);
        s.profile.reset();
        s.demo.reset();
        DemoServer::Options o;
        // The last number is the status to answer with: for fiche 57 and status 503 the rule ends
        // in id=57&authToken=503.
        o.fail = {QStringLiteral("ca_occurrences\\?id=%1&authToken=%2").arg(id).arg(status)};
        // The same generated collection, its writes to that fiche failing.
        Setup f;
        QVERIFY(start(f, o));
        PendingSender sender(f.cache());
        const QString failure = waitFailure(recordPresentRas(f.cache(), sender, id, QDate(2026, 4, 17), QStringLiteral("demo")));
        QVERIFY(!failure.isEmpty());
        const PendingChange *p = sender.pendingFor(id);
        QCOMPARE(p != nullptr, pending);
        if (p) {
            QCOMPARE(p->done, std::optional<QString>(QStringLiteral("oui")));
            // The done status has its own field and is not one of the three groups.
            QCOMPARE(p->groups.size(), std::size_t(3));
        }
    }

    void manyOverLanesWithAFailureAndTheUndo()
    {
        Setup first;
        QVERIFY(start(first, {}, 12));
        const std::vector<qint64> ids = first.ficheIds();
        first.profile.reset();
        first.demo.reset();
        const qint64 refused = ids.at(5);
        DemoServer::Options o;
        o.fail = {QStringLiteral("ca_occurrences\\?id=%1&authToken=403").arg(refused)};
        Setup s;
        QVERIFY(start(s, o, 12));
        CacheService &cache = s.cache();
        PendingSender sender(cache);
        std::map<qint64, EditAttributes> before;
        // The refused fiche gets no snapshot, so the loops over before check only fiches whose
        // write should succeed.
        for (qint64 id : ids)
            if (id != refused)
                before[id] = serverEdit(*s.profile, id);

        std::vector<std::size_t> progress;
        BatchResult result;
        // The lambda is a coroutine that captures by reference, so the closure must outlive the
        // task. Keeping it in a named variable ensures that until waitFailure() returns.
        auto run = [&]() -> QCoro::Task<void> {
            result = co_await recordPresentRasMany(cache, sender, ids, QDate(2026, 4, 17),
                                                   [&](std::size_t n, std::size_t total) {
                                                       // Only reports whose total is the whole batch are
                                                       // kept. The refused fiche counts as progress too, so
                                                       // the last value must equal ids.size().
                                                       if (total == ids.size())
                                                           progress.push_back(n);
                                                   });
        };
        const QString failure = waitFailure(run());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(result.outcomes.size(), ids.size());
        QCOMPARE(result.failures(), std::size_t(1));
        for (const auto &outcome : result.outcomes)
            QCOMPARE(outcome.failure.isEmpty(), outcome.ficheId != refused);
        QCOMPARE(progress.size(), ids.size());
        QCOMPARE(progress.back(), ids.size());
        // The refused fiche was not changed, so it has no undo entry.
        QCOMPARE(result.undo.size(), ids.size() - 1);
        // Several sessions of the account shared the work.
        int logins = 0;
        for (const auto &r : s.demo->requestLog())
            if (r.value("path", "").find("/auth/login") != std::string::npos)
                ++logins;
        QVERIFY(logins > 1);
        for (const auto &[id, edit] : before) {
            const EditAttributes now = serverEdit(*s.profile, id);
            QCOMPARE(presenceIdno(cache, now), QStringLiteral("present"));
            // The batch call is given no récoleur name, yet each written fiche must hold "demo".
            QCOMPARE(held(now, "recoleur", "recoleur"), QStringLiteral("demo"));
            QCOMPARE(keptValues(now), keptValues(edit));
        }

        BatchResult undone;
        auto undo = [&]() -> QCoro::Task<void> { undone = co_await undoPresentRas(cache, sender, result.undo); };
        const QString undoFailure = waitFailure(undo());
        QVERIFY2(undoFailure.isEmpty(), qPrintable(undoFailure));
        QCOMPARE(undone.failures(), std::size_t(0));
        // Each group is compared with its snapshot, not with a blank, because a fiche may have
        // held values before the batch. The done status is compared separately, in the same way.
        for (const auto &[id, edit] : before) {
            const EditAttributes now = serverEdit(*s.profile, id);
            for (const char *group : {"presence_bien", "recolement_date", "recoleur"})
                QCOMPARE(held(now, group, group), held(edit, group, group));
            const QString doneBefore = held(edit, "done", "done");
            QCOMPARE(held(now, "done", "done"), doneBefore);
        }
    }
};

QTEST_GUILESS_MAIN(TestPresentRas)
#include "tst_presentras.moc"
