// The road a user takes, through the widgets of the real application (same start-up, services
// and main window as the tallivo executable, default transport), against the demo server on
// 127.0.0.1:80: synchronise, open a fiche, mark it checked, tick a box, pick a date, save;
// the server holds the values. Then a restart with the server gone shows the same data.
#include "support/demoserver.h"
#include "support/profile.h"

#include "app/application.h"
#include "ca/client.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "form/schema.h"
#include "settings/settings.h"
#include "ui/app.h"
#include "ui/campaignview.h"
#include "ui/fichelist.h"
#include "ui/dashboardview.h"
#include "ui/datefield.h"
#include "ui/ficheform.h"
#include "ui/ficheview.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

template<typename T>
QList<T *> visibleChildren(QWidget *root, const QString &name)
{
    QList<T *> out;
    for (T *w : root->findChildren<T *>(name))
        if (w->isVisibleTo(root))
            out << w;
    return out;
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // An isolated profile: the application finds its directories through these.
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/data")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/cache")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
        const QString appData = m_home.path() + QStringLiteral("/data/fr.tallivo.Tallivo");
        QVERIFY(QDir().mkpath(appData));
        // The demo account, the way scripts/demo prepares it: start-up moves the password
        // into the secret store.
        QFile config(appData + QStringLiteral("/config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        const Json settings = {{"baseUrl", "http://127.0.0.1"}, {"username", "demo"}, {"password", "demo"}};
        config.write(QByteArray::fromStdString(settings.dump()));
    }

    void checkAFicheThenFindItOffline()
    {
        DemoServer::Options options;
        options.listen = QStringLiteral("127.0.0.1:80");
        options.campaigns = 2;
        options.fichesPerCampaign = 4;
        // As a fresh 2.0.11 installation with Tallivo's profile answers: its own list ids, list
        // values as idnos, tokens ended when two requests share them.
        options.profileLists = true;
        options.editListIdnos = true;
        options.strictTokens = true;
        auto server = std::make_unique<DemoServer>(options);
        if (!server->isRunning())
            QSKIP(qPrintable(QStringLiteral("the demo server cannot listen on port 80 here: ") + server->errorString()));

        qint64 ficheId = 0;
        {
            TallivoApplication tallivo;
            tallivo.setExitHandler([](int) {});
            tallivo.start();
            QTRY_VERIFY_WITH_TIMEOUT(tallivo.app(), 20000);
            App *app = tallivo.app();
            QVERIFY(tallivo.settings().isConfigured());

            // Refresh: the dashboard fills with the campaigns.
            QTest::mouseClick(app->findChild<QAbstractButton *>(QStringLiteral("refreshButton")), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!tallivo.cache().state().campaigns().empty() && !tallivo.cache().state().syncing(), 60000);
            QVERIFY(tallivo.cache().state().error().isEmpty());
            auto *dashboard = qobject_cast<DashboardView *>(app->currentScreen());
            QVERIFY(dashboard);
            QTRY_COMPARE(dashboard->mode(), QStringLiteral("sections"));

            // Open a campaign, then its first fiche.
            QList<QWidget *> cards;
            QTRY_VERIFY((cards = visibleChildren<QWidget>(app->currentScreen(), QStringLiteral("campaignCard"))).size() > 0);
            QTest::mouseClick(cards.front(), Qt::LeftButton);
            QTRY_VERIFY(qobject_cast<CampaignView *>(app->currentScreen()));
            auto *list = qobject_cast<CampaignView *>(app->currentScreen())->ficheList();
            QTRY_VERIFY(list->isVisible() && list->model()->rowCount() > 0);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
            auto *fiche = qobject_cast<FicheView *>(app->currentScreen());
            QTRY_VERIFY((fiche = qobject_cast<FicheView *>(app->currentScreen())));
            QTRY_VERIFY_WITH_TIMEOUT(fiche->formReady(), 30000);
            ficheId = app->router().current().id.toLongLong();

            // Mark it checked.
            auto *yes = app->findChild<QPushButton *>(QStringLiteral("doneYes"));
            if (getDoneState(*tallivo.cache().state().ficheById(ficheId), tallivo.cache().lists()) == QLatin1String("oui")) {
                QTest::mouseClick(app->findChild<QPushButton *>(QStringLiteral("doneNo")), Qt::LeftButton);
                QTRY_VERIFY_WITH_TIMEOUT(!fiche->doneSaving(), 20000);
                yes = app->findChild<QPushButton *>(QStringLiteral("doneYes"));
            }
            QTest::mouseClick(yes, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!fiche->doneSaving(), 20000);
            QTRY_VERIFY(isDone(*tallivo.cache().state().ficheById(ficheId), tallivo.cache().lists()));
            QVERIFY(tallivo.cache().state().error().isEmpty());

            // Tick a box and pick a date in the calendar.
            auto *box = fiche->form()->findChild<QCheckBox *>(QStringLiteral("input_occurrence_photo_marques"));
            QVERIFY(box);
            const bool ticked = !box->isChecked();
            box->click();
            auto *date = fiche->form()->findChild<DateField *>(QStringLiteral("input_recolement_date"));
            QVERIFY(date);
            date->input()->setText(QStringLiteral("1/3/2021"));
            QTest::mouseClick(date->calendarButton(), Qt::LeftButton);
            QTRY_VERIFY(date->calendarOpen());
            QTest::mouseClick(date->popup()->dayButtons().at(4), Qt::LeftButton);
            QCOMPARE(date->text(), QStringLiteral("05/03/2021"));
            QCOMPARE(app->findChild<QLabel *>(QStringLiteral("saveState"))->text(), QStringLiteral("Modifications non enregistrées"));

            QTest::mouseClick(app->findChild<QPushButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(app->findChild<QLabel *>(QStringLiteral("saveState"))->text(), QStringLiteral("✓ Enregistré"), 30000);
            QVERIFY(tallivo.cache().state().error().isEmpty());

            // The server holds the values.
            const CaSession session = runTask(ca::login(tallivo.transport(), tallivo.settings().current()));
            const EditAttributes edit = runTask(ca::getOccurrenceForEdit(tallivo.transport(), session, ficheId));
            const auto yn = tallivo.cache().lists().yesNoOf(DONE_LIST_ID);
            QVERIFY(yn.has_value());
            QCOMPARE(itemOf(tallivo.cache().lists(), DONE_LIST_ID, edit["done"][0]["done"]), yn->oui);
            const auto photoList = tallivo.cache().lists().yesNoOf(135);
            QVERIFY(photoList.has_value());
            QCOMPARE(itemOf(tallivo.cache().lists(), 135, edit["occurrence_media"][0]["occurrence_photo_marques"]),
                     ticked ? photoList->oui : photoList->non);
            const std::string sortable = edit["recolement_date"][0].value("recolement_date_sort_", std::string());
            QVERIFY2(sortable.rfind("2021.0305", 0) == 0, sortable.c_str());

            tallivo.requestQuit();
            QTRY_VERIFY_WITH_TIMEOUT(tallivo.hasEnded(), 20000);
        }

        // The network is gone: the same data shows from the cache after a restart.
        server.reset();
        TallivoApplication again;
        again.setExitHandler([](int) {});
        again.start();
        QTRY_VERIFY_WITH_TIMEOUT(again.app(), 20000);
        // The window may come first, with the figures the last save kept; then the records.
        QTRY_VERIFY_WITH_TIMEOUT(again.startupFinished(), 20000);
        QVERIFY(!again.cache().state().campaigns().empty());
        QTRY_COMPARE(qobject_cast<DashboardView *>(again.app()->currentScreen())->mode(), QStringLiteral("sections"));
        const auto fiche = again.cache().state().ficheById(ficheId);
        QVERIFY(fiche);
        QVERIFY(isDone(*fiche, again.cache().lists()));
        again.app()->router().push(QStringLiteral("/fiche/%1").arg(ficheId));
        auto *view = qobject_cast<FicheView *>(again.app()->currentScreen());
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        auto *date = view->form()->findChild<DateField *>(QStringLiteral("input_recolement_date"));
        QVERIFY(date);
        QCOMPARE(date->text(), QStringLiteral("05/03/2021"));
        again.requestQuit();
        QTRY_VERIFY_WITH_TIMEOUT(again.hasEnded(), 20000);
    }

private:
    // The item a list value of the edit format names (an id or an idno); -1 when none.
    static qint64 itemOf(const ListOptionsCache &lists, qint64 list, const Json &v)
    {
        const auto read = lists.readItem(list, &v);
        return read.kind == ListOptionsCache::ItemRead::Item ? read.id : -1;
    }
    QTemporaryDir m_home;
};

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
