// The storeroom walk on real widgets against the demo server: "Présent, RAS" from an open fiche,
// and the campaign list's selection mode on a narrow window.
#include "support/keys.h"
#include "support/uiharness.h"

#include "ca/client.h"
#include "ca/terms.h"
#include "cache/search.h"
#include "cache/stats.h"
#include "form/donestatus.h"
#include "form/inventoryfiche.h"
#include "form/presentras.h"
#include "ui/campaignview.h"
#include "ui/fichelist.h"
#include "ui/filterbar.h"
#include "ui/ficheform.h"
#include "ui/scanpanel.h"
#include "ui/selectionbar.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <map>

namespace {

// The window of the walk: active, as shortcuts answer in the active window only.
struct Walk : Harness {
    Walk(const DemoServer &demo, QSize size) : Harness(QList<int>{demo.port()}, size)
    {
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
        profile.configure(demo.baseUrl());
        runTask(profile.cache().synchronize());
    }
    CacheService &cache() { return profile.cache(); }
    std::vector<qint64> fiches(std::size_t campaign = 0)
    {
        std::vector<qint64> ids;
        for (const auto &f : cache().state().campaigns().at(campaign)->fiches)
            ids.push_back(f->id);
        return ids;
    }
    // What a barcode on the object reads: its inventory number, else the fiche's number.
    QString codeOf(qint64 id)
    {
        const auto f = cache().state().ficheById(id);
        const QString number = inventoryNumber(*f);
        return number.isEmpty() ? f->idno : number;
    }
    void scan(const QString &code)
    {
        QWidget *to = QApplication::focusWidget() ? QApplication::focusWidget() : app;
        typeBurst(to, code, 4);
    }
    CampaignView *openCampaign(qint64 id)
    {
        router().push(QStringLiteral("/campaign/%1").arg(id));
        return screen<CampaignView>();
    }
};

DemoServer::Options campaignsOf(int campaigns, int fichesPerCampaign)
{
    DemoServer::Options o;
    o.campaigns = campaigns;
    o.fichesPerCampaign = fichesPerCampaign;
    return o;
}

EditAttributes serverEdit(TestProfile &p, qint64 id)
{
    return runTask([&]() -> QCoro::Task<EditAttributes> {
        const CaSession session = co_await ca::login(p.transport(), p.settings().current());
        co_return co_await ca::getOccurrenceForEdit(p.transport(), session, id);
    }());
}

QString held(const EditAttributes &edit, const char *code)
{
    const Json rows = edit.value(code, Json::array());
    return rows.is_array() && !rows.empty() && rows.front().contains(code) ? ca::asText(rows.front()[code]) : QString();
}

int puts_(const DemoServer &demo)
{
    int n = 0;
    for (const auto &r : demo.requestLog())
        n += r.value("method", "") == "PUT";
    return n;
}

QPoint rowCentre(FicheListView *list, int row)
{
    return list->visualRect(list->model()->index(row, 0)).center();
}

} // namespace

class TestWalk : public QObject {
    Q_OBJECT
private slots:
    // "Présent, RAS" on an open fiche: one write, the check shown, the remark typed meanwhile kept.
    void presentRasFromTheFiche()
    {
        DemoServer demo(campaignsOf(1, 3));
        Walk h(demo, {1100, 800});
        const qint64 id = h.fiches().front();
        const std::string stateBefore = serverEdit(h.profile, id).value("constatEtat", Json()).dump();
        h.app->router().push(QStringLiteral("/fiche/%1").arg(id));
        auto *view = h.screen<FicheView>();
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        auto *remark = view->form()->findChild<QLineEdit *>(QStringLiteral("input_remarques_etatActuel"));
        QVERIFY(remark);
        remark->setFocus();
        QTest::keyClicks(remark, QStringLiteral("Éclat sur le pied"));
        const QString typed = view->model().value("constatEtat", "remarques_etatActuel")->text();
        QVERIFY(typed.startsWith(QStringLiteral("Éclat sur le pied")));
        demo.clearLog();
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("presentRasButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!view->saving() && puts_(demo) >= 1, 20000);
        QCOMPARE(puts_(demo), 1);

        const EditAttributes edit = serverEdit(h.profile, id);
        QCOMPARE(held(edit, "recoleur"), QStringLiteral("demo"));
        QCOMPARE(formatSortDate(ca::asText(edit["recolement_date"][0]["recolement_date_sort_"])),
                 QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
        QCOMPARE(getDoneState(*h.cache().state().ficheById(id), h.cache().lists()), QStringLiteral("oui"));
        QTRY_VERIFY(h.find<QPushButton>(QStringLiteral("doneYes"))->isChecked());
        QTRY_COMPARE(view->form()->findChild<QLineEdit *>(QStringLiteral("input_recoleur"))->text(), QStringLiteral("demo"));
        // The remark was not part of the check: still typed, still to save, not on the server.
        QCOMPARE(view->model().value("constatEtat", "remarques_etatActuel")->text(), typed);
        QCOMPARE(view->changedGroups(), std::vector<std::string>{"constatEtat"});
        QCOMPARE(edit.value("constatEtat", Json()).dump(), stateBefore);
    }

    // At 360 px the selection mode puts a box on each row; a tap ticks it instead of opening.
    void selectionModeOnANarrowWindow()
    {
        DemoServer demo(campaignsOf(1, 4));
        Walk h(demo, {360, 700});
        auto *view = h.openCampaign(h.cache().state().campaigns().front()->id);
        FicheListView *list = view->ficheList();
        const QString route = h.app->router().current().path();
        QVERIFY(!list->model()->index(0, 0).data(FicheListModel::CheckBoxRole).toBool());
        auto *mode = h.find<QPushButton>(QStringLiteral("selectionMode"));
        QVERIFY(mode->isVisible());
        QTest::mouseClick(mode, Qt::LeftButton);
        QVERIFY(list->model()->index(0, 0).data(FicheListModel::CheckBoxRole).toBool());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(list, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(list, 2));
        QCOMPARE(h.app->router().current().path(), route);
        QCOMPARE(view->ficheModel()->selectedCount(), std::size_t(2));
        QCOMPARE(h.find<QPushButton>(QStringLiteral("bulkRasButton"))->text(), QStringLiteral("Présent, RAS (2)"));
        // Leaving the mode clears the selection; a tap opens again.
        QTest::mouseClick(mode, Qt::LeftButton);
        QCOMPARE(view->ficheModel()->selectedCount(), std::size_t(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(list, 1));
        QTRY_VERIFY(h.app->router().current().path() != route);
    }
    // Scan mode: 20 scans, 20 verified writes; a scan of another campaign's object records
    // nothing; a line's "Annuler" puts the previous values back.
    void scanModeRecordsEachScan()
    {
        DemoServer demo(campaignsOf(2, 45));
        Walk h(demo, {1100, 900});
        const qint64 campaign = h.cache().state().campaigns().front()->id;
        auto *view = h.openCampaign(campaign);
        ScanPanel *panel = view->scanPanel();
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("scanModeButton")), Qt::LeftButton);
        QVERIFY(panel->active());
        // The objects not yet found: one already recorded present is not written again.
        std::vector<qint64> ids;
        for (qint64 id : h.fiches()) {
            const auto f = h.cache().state().ficheById(id);
            if (!(isDone(*f, h.cache().lists())
                  && classifyPresence(firstCachedText(*f, "presence_bien", "presence_bien")) == PresenceClass::Seen))
                ids.push_back(id);
        }
        QVERIFY(ids.size() >= 20);
        std::map<qint64, QString> doneBefore, recoleurBefore;
        for (qint64 id : ids) {
            doneBefore[id] = getDoneState(*h.cache().state().ficheById(id), h.cache().lists());
            recoleurBefore[id] = held(serverEdit(h.profile, id), "recoleur");
        }
        demo.clearLog();
        for (int i = 0; i < 20; ++i)
            h.scan(h.codeOf(ids[std::size_t(i)]));
        QTRY_VERIFY_WITH_TIMEOUT(panel->lines().size() == 20 && panel->busy() == 0, 60000);
        QCOMPARE(h.router().current().path(), QStringLiteral("/campaign/%1").arg(campaign));
        int puts = 0, readBacks = 0;
        for (const auto &r : demo.requestLog()) {
            puts += r.value("method", "") == "PUT";
            readBacks += r.value("method", "") == "GET" && r.value("target", "").find("format=edit") != std::string::npos;
        }
        QCOMPARE(puts, 20);
        QVERIFY2(readBacks >= 20, qPrintable(QString::number(readBacks)));
        for (const auto &line : panel->lines()) {
            QCOMPARE(int(line->state), int(ScanPanel::Line::State::Recorded));
            const EditAttributes edit = serverEdit(h.profile, line->ficheId);
            QCOMPARE(held(edit, "recoleur"), QStringLiteral("demo"));
            QCOMPARE(getDoneState(*h.cache().state().ficheById(line->ficheId), h.cache().lists()), QStringLiteral("oui"));
            QCOMPARE(classifyPresence(firstCachedText(*h.cache().state().ficheById(line->ficheId), "presence_bien", "presence_bien")),
                     PresenceClass::Seen);
        }

        // The same object again: nothing written twice.
        demo.clearLog();
        h.scan(h.codeOf(ids[0]));
        QTRY_COMPARE(panel->lines().size(), std::size_t(21));
        QCOMPARE(int(panel->lines().front()->state), int(ScanPanel::Line::State::AlreadyDone));
        // Another campaign's object: said, not recorded.
        qint64 elsewhere = 0;
        for (qint64 id : h.fiches(1)) {
            const std::vector<qint64> named = h.app->ficheIndex().findCodeAll(h.codeOf(id));
            if (std::none_of(named.begin(), named.end(), [&](qint64 n) { return h.cache().state().campaignOfFiche(n)->id == campaign; }))
                elsewhere = id;
        }
        QVERIFY(elsewhere);
        h.scan(h.codeOf(elsewhere));
        QTRY_COMPARE(panel->lines().size(), std::size_t(22));
        QCOMPARE(int(panel->lines().front()->state), int(ScanPanel::Line::State::Elsewhere));
        QVERIFY(panel->lines().front()->text.contains(h.cache().state().campaigns().at(1)->label));
        QCOMPARE(puts_(demo), 0);

        // "Annuler" on the last recorded line: its previous values come back on the server.
        const auto recorded = panel->lines().at(2);
        QCOMPARE(int(recorded->state), int(ScanPanel::Line::State::Recorded));
        QVERIFY(recorded->undoButton && recorded->undoButton->isVisible());
        QTest::mouseClick(recorded->undoButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(int(recorded->state), int(ScanPanel::Line::State::Undone), 20000);
        const EditAttributes undone = serverEdit(h.profile, recorded->ficheId);
        QCOMPARE(held(undone, "recoleur"), recoleurBefore[recorded->ficheId]);
        QCOMPARE(getDoneState(*h.cache().state().ficheById(recorded->ficheId), h.cache().lists()),
                 doneBefore[recorded->ficheId]);
    }

    // A code no fiche holds: a new fiche "à inventorier" in the campaign, on the server and in
    // the list.
    void unknownCodeBecomesAFicheToInventory()
    {
        DemoServer demo(campaignsOf(1, 3));
        Walk h(demo, {1100, 900});
        const auto campaign = h.cache().state().campaigns().front();
        auto *view = h.openCampaign(campaign->id);
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("scanModeButton")), Qt::LeftButton);
        h.scan(QStringLiteral("1999.77.4"));
        QTRY_COMPARE(view->scanPanel()->lines().size(), std::size_t(1));
        const auto line = view->scanPanel()->lines().front();
        QCOMPARE(int(line->state), int(ScanPanel::Line::State::Unknown));
        auto *remark = view->findChild<QLineEdit *>(QStringLiteral("inventoryRemark"));
        QVERIFY(remark);
        remark->insert(QStringLiteral("Vase bleu sans numéro"));
        QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("inventoryCreate")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(int(line->state), int(ScanPanel::Line::State::Created), 20000);
        const auto made = h.cache().state().ficheById(line->ficheId);
        QVERIFY(made);
        QCOMPARE(made->idno, QStringLiteral("1999.77.4"));
        QCOMPARE(h.cache().state().campaignOfFiche(made->id)->id, campaign->id);
        const EditAttributes edit = serverEdit(h.profile, made->id);
        QCOMPARE(ca::asText(edit["recol_suites_objet_inv_c"][0]["recol_suites_objet_inv_p"]), QStringLiteral("Vase bleu sans numéro"));
        QTRY_COMPARE(view->ficheModel()->totalCount(), 4);
        // Scanned again, the code finds its new fiche.
        h.scan(QStringLiteral("1999.77.4"));
        QTRY_COMPARE(view->scanPanel()->lines().size(), std::size_t(2));
        QVERIFY(view->scanPanel()->lines().front()->state != ScanPanel::Line::State::Unknown);
    }

    // A scanner burst ending with Enter in the remark is a scan: the remark keeps what was typed.
    void burstInTheRemarkIsAScan()
    {
        DemoServer demo(campaignsOf(1, 3));
        Walk h(demo, {1100, 800});
        const std::vector<qint64> ids = h.fiches();
        h.router().push(QStringLiteral("/fiche/%1").arg(ids[0]));
        auto *view = h.screen<FicheView>();
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        auto *remark = view->form()->findChild<QLineEdit *>(QStringLiteral("input_remarques_etatActuel"));
        remark->setFocus();
        remark->selectAll();
        typeBurst(remark, QStringLiteral("Fente"), 120);
        QCOMPARE(remark->text(), QStringLiteral("Fente"));
        typeBurst(remark, h.codeOf(ids[1]), 4);
        QCOMPARE(h.router().current().path(), QStringLiteral("/fiche/%1").arg(ids[1]));
        // The first fiche's remark, as typed, is its draft.
        const PendingChange *draft = h.cache().state().draftFor(ids[0], h.app->pending().instance());
        QVERIFY(draft);
        QVERIFY(QString::fromStdString(draft->groups.front().values.dump()).contains(QStringLiteral("Fente")));
        QVERIFY(!QString::fromStdString(draft->groups.front().values.dump()).contains(h.codeOf(ids[1])));
    }

    // The keyboard walk: Alt+→ to the next fiche with the keyboard on its first field, Ctrl+Entrée
    // records it, "Retour" climbs to the campaign then the dashboard.
    void keyboardWalk()
    {
        DemoServer demo(campaignsOf(1, 3));
        Walk h(demo, {1100, 800});
        const auto campaign = h.cache().state().campaigns().front();
        const QList<qint64> order = h.openCampaign(campaign->id)->shownFiches();
        h.router().push(QStringLiteral("/fiche/%1").arg(order[0]));
        auto *view = h.screen<FicheView>();
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(h.router().current().path(), QStringLiteral("/fiche/%1").arg(order[1]));
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("input_presence_bien"));
        demo.clearLog();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!view->saving() && puts_(demo) == 1, 20000);
        QCOMPARE(getDoneState(*h.cache().state().ficheById(order[1]), h.cache().lists()), QStringLiteral("oui"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(h.router().current().path(), QStringLiteral("/fiche/%1").arg(order[0]));
        // Three fiches visited, one "Retour" to the campaign, one more to the dashboard.
        QTest::mouseClick(h.find<QWidget>(QStringLiteral("backButton")), Qt::LeftButton);
        QCOMPARE(h.router().current().path(), QStringLiteral("/campaign/%1").arg(campaign->id));
        QTest::mouseClick(h.find<QWidget>(QStringLiteral("backButton")), Qt::LeftButton);
        QCOMPARE(h.router().current().path(), QStringLiteral("/"));
    }
    // Location by location: the places with their counts, the list narrowed to a place (also by
    // typing its name), an object expected elsewhere recorded as found here, and at the end of
    // the place the fiches not seen marked so.
    void locationWalk()
    {
        DemoServer demo(campaignsOf(1, 30));
        Walk h(demo, {1100, 900});
        const auto campaign = h.cache().state().campaigns().front();
        auto *view = h.openCampaign(campaign->id);
        QComboBox *places = view->filterBar()->locationField();
        QVERIFY(places->isVisibleTo(view));
        QVERIFY(places->count() > 2);
        places->setCurrentIndex(1);
        const QString place = places->currentData().toString();
        QVERIFY(!place.isEmpty());
        const QList<qint64> here = view->shownFiches();
        QVERIFY(!here.isEmpty());
        for (qint64 id : here)
            QVERIFY(ficheLocations(*h.cache().state().ficheById(id)).contains(place));
        QVERIFY(here.size() < int(campaign->fiches.size()));

        // Typing the place's name finds the same fiches among all places.
        places->setCurrentIndex(0);
        view->filterBar()->textField()->setText(place);
        for (qint64 id : here)
            QVERIFY(view->shownFiches().contains(id));
        view->filterBar()->textField()->clear();
        places->setCurrentIndex(1);

        // An object expected elsewhere, scanned here: found here, "déplacé".
        qint64 away = 0;
        for (const auto &f : campaign->fiches)
            if (!ficheLocations(*f).contains(place) && !ficheLocations(*f).isEmpty())
                away = f->id;
        QVERIFY(away);
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("scanModeButton")), Qt::LeftButton);
        h.scan(h.codeOf(away));
        ScanPanel *panel = view->scanPanel();
        QTRY_VERIFY_WITH_TIMEOUT(panel->lines().size() == 1 && panel->busy() == 0, 20000);
        QCOMPARE(int(panel->lines().front()->state), int(ScanPanel::Line::State::Recorded));
        const auto moved = h.cache().state().ficheById(away);
        QCOMPARE(firstCachedText(*moved, "mention_localisation", "mention_localisation_loc"), place);
        QVERIFY(panel->lines().front()->text.contains(QStringLiteral("déplacé")));

        // The end of the place: what was expected here and not checked, marked "non vu".
        std::vector<qint64> left;
        for (qint64 id : here)
            if (!isDone(*h.cache().state().ficheById(id), h.cache().lists()))
                left.push_back(id);
        QVERIFY(!left.empty());
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("endOfPlace")), Qt::LeftButton);
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("markAllNotSeen")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(panel->lines().size() == 1 + left.size() && panel->busy() == 0, 30000);
        for (qint64 id : left) {
            const auto f = h.cache().state().ficheById(id);
            QCOMPARE(classifyPresence(firstCachedText(*f, "presence_bien", "presence_bien")), PresenceClass::Missing);
            QCOMPARE(getDoneState(*f, h.cache().lists()), QStringLiteral("oui"));
        }
    }
};

QTEST_MAIN(TestWalk)
#include "tst_walk.moc"
