// The road of a user against a real CollectiveAccess server, when one is named in the
// environment (skipped otherwise): TALLIVO_CA_URL (default port only), TALLIVO_CA_USER,
// TALLIVO_CA_PASSWORD. The server must hold Tallivo's installation profile and at least one
// campaign with a fiche (tools/providence-sample.sh loads such data). It writes to that fiche.
#include "support/profile.h"
#include "userroad.h"

#include "ca/client.h"
#include "ca/terms.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "form/formmodel.h"
#include "form/pending.h"
#include "form/schema.h"
#include "form/inventoryfiche.h"
#include "form/presentras.h"
#include "cache/stats.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <map>

namespace {
// A relay on a local port to the real server, that can drop every connection and refuse new
// ones: the server "unreachable" while it keeps running.
class Relay : public QObject {
public:
    Relay(QString host, quint16 port) : m_host(std::move(host)), m_port(port)
    {
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = m_listener.nextPendingConnection()) {
                auto *out = new QTcpSocket(in);
                out->connectToHost(m_host, m_port);
                connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
                connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
            }
        });
    }
    bool open(quint16 port = 0) { return m_listener.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return m_listener.serverPort(); }
    void cut()
    {
        m_listener.close();
        for (QTcpSocket *in : m_listener.findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
            in->abort();
    }

private:
    QTcpServer m_listener;
    QString m_host;
    quint16 m_port;
};
// The first fiche of the first campaign that has one, its details loaded; nullptr when none.
std::shared_ptr<Fiche> firstFiche(CacheService &cache)
{
    for (const auto &c : cache.state().campaigns())
        if (!c->fiches.empty()) {
            runTask(cache.ensureFicheDetails(c->fiches.front()->id));
            return c->fiches.front();
        }
    return nullptr;
}
} // namespace

class TestRealServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_url = qEnvironmentVariable("TALLIVO_CA_URL");
        if (m_url.isEmpty())
            QSKIP("no real server named (TALLIVO_CA_URL)");
    }

    void theWholeRoad()
    {
        TestProfile profile;
        profile.configure(m_url, qEnvironmentVariable("TALLIVO_CA_USER"), qEnvironmentVariable("TALLIVO_CA_PASSWORD"));
        CacheService &cache = profile.cache();

        // The connection test: every list the form needs is on the server.
        {
            const CaSession session = runTask(ca::login(profile.transport(), profile.settings().current()));
            QCOMPARE(runTask(findMissingListCodes(profile.transport(), session, requiredLists())), QStringList());
            runTask(ca::logout(profile.transport(), session));
        }

        runTask(cache.synchronize());
        QCOMPARE(cache.state().error(), QString());
        QVERIFY(!cache.state().campaigns().empty());
        QCOMPARE(missingListsMessage(cache.lists()), QString());
        const std::shared_ptr<Fiche> fiche = firstFiche(cache);
        QVERIFY(fiche);
        const qint64 id = fiche->id;
        const QString before = getDoneState(*fiche, cache.lists());

        for (const char *status : {"non", "oui"}) {
            runTask(setDoneState(cache, id, QString::fromLatin1(status)));
            QCOMPARE(getDoneState(*cache.state().ficheById(id), cache.lists()), QString::fromLatin1(status));
        }

        const Json done = roadtest::serverEdit(profile, id)["done"][0]["done"];
        qInfo("done as the server answers it: %s", done.dump().c_str());
        QCOMPARE(roadtest::itemOf(cache.lists(), DONE_LIST_ID, done), cache.lists().yesNoOf(DONE_LIST_ID)->oui);
        roadtest::enterSaveAndReadBack(profile, id);

        // A refresh reads what changed: the server's day search answers, the fiche just saved
        // is read again and holds what the server holds.
        runTask(cache.synchronize(CacheService::SyncMode::Changes));
        QCOMPARE(cache.state().error(), QString());
        QCOMPARE(cache.lastSyncMode(), CacheService::SyncMode::Changes);
        QVERIFY(QString::fromStdString(cache.state().ficheById(id)->attributes->dump()).contains(QStringLiteral("Fêlure réparée")));

        if (!before.isEmpty())
            runTask(setDoneState(cache, id, before));
    }

    // Two users of one server: a save never replaces what the other wrote since the form was
    // built, and a constat added to the history leaves the earlier ones as they were.
    void colleagueAndHistory()
    {
        TestProfile profile;
        profile.configure(m_url, qEnvironmentVariable("TALLIVO_CA_USER"), qEnvironmentVariable("TALLIVO_CA_PASSWORD"));
        CacheService &cache = profile.cache();
        runTask(cache.synchronize());
        QCOMPARE(cache.state().error(), QString());
        const std::shared_ptr<Fiche> fiche = firstFiche(cache);
        QVERIFY(fiche);
        const qint64 id = fiche->id;
        const auto remarks = [&] {
            QStringList out;
            for (const Json &row : roadtest::serverEdit(profile, id).value("constatEtat", Json::array()))
                out << QString::fromStdString(row.value("remarques_etatActuel", std::string()));
            return out;
        };
        const auto colleagueWrites = [&](Json rows) {
            const CaSession session = runTask(ca::login(profile.transport(), profile.settings().current()));
            runTask(ca::putOccurrenceAttributes(profile.transport(), session, id, Json{{"constatEtat", std::move(rows)}}));
            runTask(ca::logout(profile.transport(), session));
        };
        const auto row = [](const char *remark) { return Json{{"locale", "fr_FR"}, {"remarques_etatActuel", remark}}; };

        // The history: two constats on the server; the latest is edited, the earlier one kept.
        colleagueWrites(Json::array({row("Constat 2016 : fente"), row("Constat 2021 : restauré")}));
        QCOMPARE(remarks(), (QStringList{QStringLiteral("Constat 2016 : fente"), QStringLiteral("Constat 2021 : restauré")}));
        // As a synchronisation brings it: the server's edit values now.
        cache.state().modify([&] { fiche->editAttributes = roadtest::serverEdit(profile, id); });
        FormModel base = buildFormModel(*fiche, cache.lists());
        QCOMPARE(base.value("constatEtat", "remarques_etatActuel")->text(), QStringLiteral("Constat 2021 : restauré"));
        FormModel typed = base;
        typed.setValue("constatEtat", "remarques_etatActuel", FormValue(QStringLiteral("Constat 2026 : stable")));
        runTask(saveFicheFields(cache, id, typed, {"constatEtat"}, base));
        QCOMPARE(remarks(), (QStringList{QStringLiteral("Constat 2016 : fente"), QStringLiteral("Constat 2026 : stable")}));

        // A colleague's change since the form was built is not overwritten.
        base = buildFormModel(*cache.state().ficheById(id), cache.lists());
        typed = base;
        typed.setValue("constatEtat", "remarques_etatActuel", FormValue(QStringLiteral("Éclat")));
        colleagueWrites(Json::array({row("Constat 2016 : fente"), row("Fente signalée par un collègue")}));
        bool refused = false;
        try {
            runTask(saveFicheFields(cache, id, typed, {"constatEtat"}, base));
        } catch (const ServerValuesChanged &e) {
            refused = e.groups() == std::vector<std::string>{"constatEtat"};
        }
        QVERIFY(refused);
        QCOMPARE(remarks(), (QStringList{QStringLiteral("Constat 2016 : fente"), QStringLiteral("Fente signalée par un collègue")}));
        qInfo("constatEtat on the server afterwards: %s", roadtest::serverEdit(profile, id)["constatEtat"].dump().c_str());
    }

    // A save made while the server cannot be reached is kept and reaches the server once it can.
    void unsentChangeReachesTheServer()
    {
        const QUrl real(m_url);
        Relay relay(real.host(), quint16(real.port(80)));
        QVERIFY(relay.open());
        const quint16 port = relay.port();
        TestProfile profile({port});
        profile.configure(QStringLiteral("http://127.0.0.1:%1").arg(port) + real.path(),
                          qEnvironmentVariable("TALLIVO_CA_USER"), qEnvironmentVariable("TALLIVO_CA_PASSWORD"));
        CacheService &cache = profile.cache();
        runTask(cache.synchronize());
        QCOMPARE(cache.state().error(), QString());
        qint64 id = 0;
        for (const auto &c : cache.state().campaigns())
            if (!id && !c->fiches.empty())
                id = c->fiches.front()->id;
        QVERIFY(id);
        runTask(cache.ensureFicheDetails(id));

        PendingSender sender(cache);
        QSignalSpy sent(&sender, &PendingSender::sent);
        const QString remark = QStringLiteral("Hors ligne — « %1 »").arg(QDateTime::currentMSecsSinceEpoch());
        FormModel model = buildFormModel(*cache.state().ficheById(id), cache.lists());
        model.setValue("constatEtat", "remarques_etatActuel", remark);
        relay.cut();
        try {
            runTask(sender.saveFields(id, model, {"constatEtat"}));
            QFAIL("the save succeeded without a server");
        } catch (const std::exception &e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Connexion impossible à ")), e.what());
        }
        QVERIFY(sender.pendingFor(id));

        QVERIFY(relay.open(port));
        runTask(cache.synchronize());
        QCOMPARE(cache.state().error(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 60000);
        QVERIFY(!sender.pendingFor(id));
        const EditAttributes server = roadtest::serverEdit(profile, id);
        // The edited constat is the latest; earlier ones stay as they were.
        QCOMPARE(QString::fromStdString(server["constatEtat"].back()["remarques_etatActuel"].get<std::string>()), remark);
    }

    // The storeroom walk on the real server: three fiches checked at once then put back, an
    // object found elsewhere than expected, an object missing from the inventory. What the
    // server holds afterwards is printed.
    void theStoreroomWalk()
    {
        TestProfile profile;
        profile.configure(m_url, qEnvironmentVariable("TALLIVO_CA_USER"), qEnvironmentVariable("TALLIVO_CA_PASSWORD"));
        CacheService &cache = profile.cache();
        runTask(cache.synchronize());
        std::shared_ptr<Campaign> campaign;
        for (const auto &c : cache.state().campaigns())
            if (c->fiches.size() >= 3)
                campaign = c;
        if (!campaign)
            QSKIP("no campaign with three fiches on the server");
        const QString user = qEnvironmentVariable("TALLIVO_CA_USER");
        const auto serverEdit = [&](qint64 id) {
            return runTask([&]() -> QCoro::Task<EditAttributes> {
                const CaSession session = co_await ca::login(profile.transport(), profile.settings().current());
                EditAttributes edit = co_await ca::getOccurrenceForEdit(profile.transport(), session, id);
                co_await ca::logout(profile.transport(), session);
                co_return edit;
            }());
        };
        const auto text = [](const EditAttributes &edit, const char *group, const char *leaf) {
            const Json rows = edit.value(group, Json::array());
            return rows.is_array() && !rows.empty() && rows.back().contains(leaf) ? ca::asText(rows.back()[leaf]) : QString();
        };
        std::vector<qint64> ids;
        for (std::size_t i = 0; i < 3; ++i)
            ids.push_back(campaign->fiches[i]->id);
        std::map<qint64, QString> recoleurBefore;
        for (qint64 id : ids)
            recoleurBefore[id] = text(serverEdit(id), "recoleur", "recoleur");

        PendingSender sender(cache);
        const BatchResult checked = runTask(recordPresentRasMany(cache, sender, ids, QDate::currentDate()));
        QCOMPARE(checked.failures(), std::size_t(0));
        for (qint64 id : ids) {
            const EditAttributes edit = serverEdit(id);
            QCOMPARE(text(edit, "recoleur", "recoleur"), user);
            QCOMPARE(getDoneState(*cache.state().ficheById(id), cache.lists()), QStringLiteral("oui"));
            qInfo("checked: fiche %lld presence %s, date %s, récoleur %s", id,
                  qPrintable(firstCachedText(*cache.state().ficheById(id), "presence_bien", "presence_bien")),
                  qPrintable(text(edit, "recolement_date", "recolement_date")), qPrintable(text(edit, "recoleur", "recoleur")));
        }
        const BatchResult undone = runTask(undoPresentRas(cache, sender, checked.undo));
        QCOMPARE(undone.failures(), std::size_t(0));
        for (qint64 id : ids) {
            QCOMPARE(text(serverEdit(id), "recoleur", "recoleur"), recoleurBefore[id]);
            qInfo("undone: fiche %lld récoleur back to \"%s\"", id, qPrintable(recoleurBefore[id]));
        }

        // Found elsewhere: the first place of the list that is not the fiche's.
        const FieldGroup *location = editableGroups().find("mention_localisation");
        const auto *places = cache.lists().entry(location->leaves.front().listId.value_or(0));
        QVERIFY(places && !places->empty());
        const qint64 id = ids.front();
        const QString was = text(serverEdit(id), "mention_localisation", "mention_localisation_loc");
        const ListOption *there = nullptr;
        for (const ListOption &o : *places)
            if (QString::number(qint64(o.id)) != was && o.idno != was)
                there = &o;
        QVERIFY(there);
        CheckValues moved;
        moved.movedTo = qint64(there->id);
        runTask(recordPresentRas(cache, sender, id, QDate::currentDate(), user, nullptr, std::nullopt, std::nullopt, moved));
        // A 2.0.11 release answers list values by item idno, later ones by id.
        const QString now = text(serverEdit(id), "mention_localisation", "mention_localisation_loc");
        QVERIFY2(now == QString::number(qint64(there->id)) || now == there->idno, qPrintable(now));
        qInfo("moved: fiche %lld found at \"%s\" (item %lld), was item \"%s\"", id, qPrintable(there->label),
              qint64(there->id), qPrintable(was));

        // Missing from the inventory: a new fiche of the campaign, flagged and described.
        const QString code = QStringLiteral("TLV-%1").arg(QDateTime::currentSecsSinceEpoch());
        const auto made = runTask(createInventoryFiche(
            cache, {campaign->id, code, QStringLiteral("Coupe en verre sans numéro"), user, QDate::currentDate()}));
        QVERIFY(made);
        runTask(cache.synchronize());
        const auto again = cache.state().ficheById(made->id);
        QVERIFY2(again, "the new fiche is in its campaign after a synchronisation");
        QCOMPARE(cache.state().campaignOfFiche(made->id)->id, campaign->id);
        const EditAttributes edit = serverEdit(made->id);
        QCOMPARE(text(edit, "recol_suites_objet_inv_c", "recol_suites_objet_inv_p"), QStringLiteral("Coupe en verre sans numéro"));
        qInfo("to inventory: fiche %lld idno %s label \"%s\" in campaign %lld, remark \"%s\"", made->id, qPrintable(again->idno),
              qPrintable(again->label), campaign->id, qPrintable(text(edit, "recol_suites_objet_inv_c", "recol_suites_objet_inv_p")));
    }

private:
    QString m_url;
};

QTEST_MAIN(TestRealServer)
#include "tst_realserver.moc"
