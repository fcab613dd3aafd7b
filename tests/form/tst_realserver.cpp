// The road of a user against a real CollectiveAccess server, when one is named in the
// environment (skipped otherwise): TALLIVO_CA_URL (default port only), TALLIVO_CA_USER,
// TALLIVO_CA_PASSWORD. The server must hold Tallivo's installation profile and at least one
// campaign with a fiche (tools/providence-sample.sh loads such data). It writes to that fiche.
#include "support/profile.h"
#include "userroad.h"

#include "ca/client.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "form/formmodel.h"
#include "form/pending.h"
#include "form/schema.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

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

private:
    QString m_url;
};

QTEST_MAIN(TestRealServer)
#include "tst_realserver.moc"
