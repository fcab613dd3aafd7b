// The road of a user against a real CollectiveAccess server, when one is named in the
// environment (skipped otherwise): TALLIVO_CA_URL (default port only), TALLIVO_CA_USER,
// TALLIVO_CA_PASSWORD. The server must hold Tallivo's installation profile and at least one
// campaign with a fiche (tools/providence-sample.sh loads such data). It writes to that fiche.
#include "support/profile.h"

#include "ca/client.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "form/formmodel.h"
#include "form/schema.h"

#include <QTest>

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
        std::shared_ptr<Fiche> fiche;
        for (const auto &c : cache.state().campaigns())
            if (!fiche && !c->fiches.empty())
                fiche = c->fiches.front();
        QVERIFY(fiche);
        const qint64 id = fiche->id;
        runTask(cache.ensureFicheDetails(id));
        const QString before = getDoneState(*fiche, cache.lists());

        for (const char *status : {"non", "oui"}) {
            runTask(setDoneState(cache, id, QString::fromLatin1(status)));
            QCOMPARE(getDoneState(*cache.state().ficheById(id), cache.lists()), QString::fromLatin1(status));
        }

        const auto marks = cache.lists().yesNoOf(135);
        QVERIFY(marks.has_value());
        const auto presence = cache.lists().optionsOfList(115);
        const auto states = cache.lists().optionsOfList(81);
        QVERIFY(presence.size() > 1 && states.size() > 2);
        FormModel model = buildFormModel(*fiche, cache.lists());
        QVERIFY(model.setValue("occurrence_media", "occurrence_photo_marques", FormValue(marks->oui)));
        QVERIFY(model.setValue("presence_bien", "presence_bien", FormValue(presence[1].id)));
        QVERIFY(model.setValue("recolement_date", "recolement_date", FormValue(QStringLiteral("05/03/2021"))));
        QVERIFY(model.setValue("constatEtat", "etat_global", FormValue(states[2].id)));
        QVERIFY(model.setValue("constatEtat", "remarques_etatActuel", FormValue(QStringLiteral("Fêlure au col"))));
        runTask(saveFicheFields(cache, id, model, {"occurrence_media", "presence_bien", "recolement_date", "constatEtat"}));

        // Only the remark changes: the état the server holds survives the rewrite of its group.
        model = buildFormModel(*fiche, cache.lists());
        QVERIFY(model.setValue("constatEtat", "remarques_etatActuel", FormValue(QStringLiteral("Fêlure réparée"))));
        runTask(saveFicheFields(cache, id, model, {"constatEtat"}));

        const CaSession session = runTask(ca::login(profile.transport(), profile.settings().current()));
        const EditAttributes edit = runTask(ca::getOccurrenceForEdit(profile.transport(), session, id));
        const auto item = [&](qint64 list, const Json &value) {
            const auto read = cache.lists().readItem(list, &value);
            return read.kind == ListOptionsCache::ItemRead::Item ? read.id : qint64(-1);
        };
        qInfo("done as the server answers it: %s", edit["done"][0]["done"].dump().c_str());
        QCOMPARE(item(DONE_LIST_ID, edit["done"][0]["done"]), cache.lists().yesNoOf(DONE_LIST_ID)->oui);
        QCOMPARE(item(135, edit["occurrence_media"][0]["occurrence_photo_marques"]), marks->oui);
        QCOMPARE(item(115, edit["presence_bien"][0]["presence_bien"]), qint64(presence[1].id));
        QCOMPARE(item(81, edit["constatEtat"][0]["etat_global"]), qint64(states[2].id));
        QCOMPARE(QString::fromStdString(edit["constatEtat"][0]["remarques_etatActuel"].get<std::string>()),
                 QStringLiteral("Fêlure réparée"));
        const std::string sortable = edit["recolement_date"][0].value("recolement_date_sort_", std::string());
        QVERIFY2(sortable.rfind("2021.0305", 0) == 0, sortable.c_str());
        runTask(ca::logout(profile.transport(), session));

        if (!before.isEmpty())
            runTask(setDoneState(cache, id, before));
    }

private:
    QString m_url;
};

QTEST_MAIN(TestRealServer)
#include "tst_realserver.moc"
