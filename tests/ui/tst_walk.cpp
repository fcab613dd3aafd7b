// The storeroom walk on real widgets against the demo server: "Présent, RAS" from an open fiche,
// and the campaign list's selection mode on a narrow window.
#include "support/demoserver.h"
#include "support/profile.h"

#include "ca/client.h"
#include "ca/terms.h"
#include "form/donestatus.h"
#include "form/presentras.h"
#include "platform/linkopener.h"
#include "ui/app.h"
#include "ui/campaignview.h"
#include "ui/fichelist.h"
#include "ui/ficheform.h"
#include "ui/ficheview.h"
#include "ui/router.h"
#include "ui/selectionbar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

class NoOpener : public LinkOpener {
public:
    QCoro::Task<void> openUrl(const QString &) override { co_return; }
    QCoro::Task<void> openFile(const QString &) override { co_return; }
};

struct Harness {
    TestProfile profile;
    NoOpener links;
    QWidget window;
    App *app;
    Harness(const DemoServer &demo, QSize size) : profile(QList<int>{demo.port()})
    {
        window.resize(size);
        app = new App(profile.cache(), profile.settings(), links, &window);
        app->resize(size);
        window.show();
        // Shortcuts answer in the active window only.
        window.activateWindow();
        QTest::qWaitForWindowActive(&window);
        profile.configure(demo.baseUrl());
        runTask(profile.cache().synchronize());
    }
    template<typename T>
    T *screen() { return qobject_cast<T *>(app->currentScreen()); }
    template<typename T = QWidget>
    T *find(const QString &name) { return app->findChild<T *>(name); }
    CacheService &cache() { return profile.cache(); }
    std::vector<qint64> fiches() const
    {
        std::vector<qint64> ids;
        for (const auto &f : const_cast<TestProfile &>(profile).cache().state().campaigns().front()->fiches)
            ids.push_back(f->id);
        return ids;
    }
};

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

int puts(const DemoServer &demo)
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
        DemoServer::Options o;
        o.campaigns = 1;
        o.fichesPerCampaign = 3;
        DemoServer demo(o);
        Harness h(demo, {1100, 800});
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
        QTRY_VERIFY_WITH_TIMEOUT(!view->saving() && puts(demo) >= 1, 20000);
        QCOMPARE(puts(demo), 1);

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
        DemoServer::Options o;
        o.campaigns = 1;
        o.fichesPerCampaign = 4;
        DemoServer demo(o);
        Harness h(demo, {360, 700});
        h.app->router().push(QStringLiteral("/campaign/%1").arg(h.cache().state().campaigns().front()->id));
        auto *view = h.screen<CampaignView>();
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
};

QTEST_MAIN(TestWalk)
#include "tst_walk.moc"
