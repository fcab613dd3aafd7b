// The process: the built executable launched and ended by signals, and the same application
// built in-test for the window and the ends driven from it.
#include "app/application.h"
#include "cache/cache.h"
#include "ui/app.h"
#include "ui/campaignview.h"
#include "ui/dashboardview.h"
#include "ui/widgets.h"

#include "platform/secretstore.h"
#include "platform/store.h"
#include "platform/transport.h"
#include "settings/settings.h"

#include <QAction>
#include <QApplication>
#include <QCoroTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/testfiles.h"

#include <csignal>
#include <memory>

namespace {

// Names both the data and the cache subdirectory that the tests inspect, and windowAndIdentity
// also compares it with the desktop file name. If the application's identifier changes without it,
// the path checks look in the wrong directory.
const QString kAppId = QStringLiteral("fr.tallivo.Tallivo");


// A private profile: home and the XDG directories under one temporary directory.
struct Profile {
    // The tree is deleted with this member, so a Profile is declared ahead of the process or
    // application that uses it and is destroyed after it.
    QTemporaryDir root;
    QString data() const { return root.filePath(QStringLiteral("data")); }
    QString cache() const { return root.filePath(QStringLiteral("cache")); }
    QString appData() const { return data() + QLatin1Char('/') + kAppId; }
    QString appCache() const { return cache() + QLatin1Char('/') + kAppId; }

    Profile()
    {
        // Only the parent directories are made. The application's own subdirectories are left out
        // so that a test can start from a first run, or put a plain file where one of them would
        // go.
        for (const char *d : {"home", "data", "cache", "config"})
            QDir().mkpath(root.filePath(QLatin1String(d)));
    }
    QProcessEnvironment environment() const
    {
        // Starts from the real environment so that the child keeps whatever else it needs to run;
        // insert() replaces a variable that is already set.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), data());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        return env;
    }
    void applyToThisProcess() const
    {
        const QProcessEnvironment env = environment();
        // QT_QPA_PLATFORM is left out because QTEST_MAIN has already built the QApplication, which
        // picks its platform at construction. The variables stay set after the test, so each
        // in-process test applies its own profile before building anything that looks up these
        // paths.
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            qputenv(name, env.value(QLatin1String(name)).toUtf8());
    }
};

// True once the process has handlers for all three termination signals (from /proc).
bool handlesTerminationSignals(qint64 pid)
{
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            // mid(7) drops the seven characters of "SigCgt:"; the rest is a hexadecimal mask of
            // the caught signals.
            const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            // Signal n is bit n - 1. On Linux SIGHUP is 1, SIGINT 2 and SIGTERM 15, so wanted is
            // 0x4003. A mask of 0x4002 still lacks SIGHUP and gives false.
            const quint64 wanted = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGHUP - 1));
            return ok && (mask & wanted) == wanted;
        }
    }
    return false;
}

// Campaigns of two decennial periods, with fiches done or not.
CampaignList smallCollection()
{
    CampaignList out;
    // Gives campaigns 70, 71 and 72 with 4, 5 and 6 fiches; the first two share a period and the
    // third has its own.
    for (int c = 0; c < 3; ++c) {
        auto campaign = std::make_shared<Campaign>();
        campaign->id = 70 + c;
        campaign->idno = QStringLiteral("CAMP-%1").arg(c);
        campaign->label = QStringLiteral("Campagne %1").arg(c);
        campaign->decennal = c == 2 ? QStringLiteral("2026-2035") : QStringLiteral("2016-2025");
        for (int f = 0; f < 4 + c; ++f) {
            auto fiche = std::make_shared<Fiche>();
            // The step of 100 keeps fiche ids unique across campaigns: 7000 to 7003, 7100 to 7104,
            // 7200 to 7205.
            fiche->id = 7000 + c * 100 + f;
            fiche->label = QStringLiteral("Fiche %1").arg(fiche->id);
            // A fiche is "non" when f is a multiple of c + 2, so the done share differs by
            // campaign: 2 of 4, 3 of 5, then 4 of 6. For c = 1 the "non" ones are f = 0 and 3.
            fiche->attributes = Json{{"done", Json::array({Json{{"done", f % (c + 2) ? "oui" : "non"}}})}};
            campaign->fiches.push_back(fiche);
        }
        out.push_back(campaign);
    }
    return out;
}

// Every text the dashboard's page shows, in order.
QStringList pageTexts(QWidget *screen)
{
    QStringList out;
    // isVisibleTo() leaves out labels hidden within the screen, whether or not the window itself
    // is showing. The order is that of the widget tree, so two lists are equal only if the labels
    // also come in the same order.
    for (QLabel *label : screen->findChildren<QLabel *>())
        if (label->isVisibleTo(screen) && !label->text().isEmpty())
            out << label->text();
    return out;
}

QStringList lines(const QByteArray &bytes)
{
    // Skipping empty parts makes empty output an empty list, equal to a default QStringList;
    // otherwise it would be a list holding one empty string.
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs the private slots as tests in the order declared; a slot ending in _data fills the
// table of rows for the slot of the same name and is not a test itself.
class TestApp : public QObject {
    Q_OBJECT

private slots:
    void endsCleanlyOnSignal_data();
    void endsCleanlyOnSignal();
    void transportFailureOpensNoWindow();
    void windowAndIdentity();
    void saveDialogSpeaksFrench();
    void endFromWindow_data();
    void endFromWindow();
    void earlyDashboardUntilTheRecordsAreBuilt();
};

void TestApp::endsCleanlyOnSignal_data()
{
    // Column names and types must match the QFETCH calls of the test; a mismatch only shows at run
    // time. The signal macros are cast to int for that reason.
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("expectedConfig");
    QTest::addColumn<QStringList>("expectedStderr");

    QTest::newRow("SIGTERM, first run") << int(SIGTERM) << QString() << QByteArray("{}") << QStringList();
    QTest::newRow("SIGINT, first run") << int(SIGINT) << QString() << QByteArray("{}") << QStringList();
    QTest::newRow("SIGHUP, first run") << int(SIGHUP) << QString() << QByteArray("{}") << QStringList();
    QTest::newRow("invalid config.json replaced at the end")
        << int(SIGTERM) << QStringLiteral("invalid-config") << QByteArray("{}") << QStringList();
    // The input has the keys in the other order and on one line, so the expected text can only
    // appear if the file was really rewritten, not merely left alone.
    QTest::newRow("saved settings written back")
        << int(SIGTERM) << QStringLiteral("saved-config")
        << QByteArray("{\n  \"baseUrl\": \"https://m.example.org/ca\",\n  \"username\": \"anne\"\n}") << QStringList();
    // The config path runs through a plain file here, so it cannot be opened, and "<missing>" is
    // what readFile is expected to return for it. The run must report the error once and still
    // exit with 0.
    QTest::newRow("config.json cannot be opened")
        << int(SIGTERM) << QStringLiteral("data-dir-is-file") << QByteArray("<missing>")
        << QStringList{QStringLiteral("Initialisation: Not a directory (os error 20)")};
}

void TestApp::endsCleanlyOnSignal()
{
    QFETCH(int, signal);
    QFETCH(QString, setup);
    QFETCH(QByteArray, expectedConfig);
    QFETCH(QStringList, expectedStderr);

    Profile profile;
    const QString config = profile.appData() + QStringLiteral("/config.json");
    if (setup == QLatin1String("invalid-config")) {
        QVERIFY(QDir().mkpath(profile.appData()));
        // Cut off after the key, so it does not parse as JSON.
        QVERIFY(writeFile(config, "{\"baseUrl\": "));
    } else if (setup == QLatin1String("saved-config")) {
        QVERIFY(QDir().mkpath(profile.appData()));
        QVERIFY(writeFile(config, "{\"username\":\"anne\",\"baseUrl\":\"https://m.example.org/ca\"}"));
    } else if (setup == QLatin1String("data-dir-is-file")) {
        QVERIFY(writeFile(profile.appData(), "a file where the data directory would be"));
    }

    QProcess tallivo;
    tallivo.setProcessEnvironment(profile.environment());
    tallivo.start(QStringLiteral(TALLIVO_EXECUTABLE), {});
    QVERIFY(tallivo.waitForStarted());
    // A signal sent before the handlers exist would kill the process by default action and count
    // as a crash. Also accepting NotRunning stops the wait at once if the process dies early; the
    // next check then turns that into a failure.
    QTRY_VERIFY_WITH_TIMEOUT(handlesTerminationSignals(tallivo.processId())
                                 || tallivo.state() == QProcess::NotRunning, 20000);
    QCOMPARE(tallivo.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(tallivo.processId()), signal), 0);
    QVERIFY(tallivo.waitForFinished(30000));

    // A process killed by the signal itself would report CrashExit, so this shows that the signal
    // was handled and the run ended in its own way.
    QCOMPARE(tallivo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tallivo.exitCode(), 0);
    const QStringList errors = lines(tallivo.readAllStandardError());
    QStringList diagnostics; // Qt's own warnings about the offscreen platform are not ours
    for (const QString &line : errors) {
        if (!line.startsWith(QLatin1String("QStandardPaths:")) && !line.startsWith(QLatin1String("This plugin does not support")))
            diagnostics << line;
    }
    // The whole list is compared, so one unexpected line on standard error fails the row.
    QCOMPARE(diagnostics, expectedStderr);

    QCOMPARE(readFile(config), expectedConfig);
    if (setup == QLatin1String("data-dir-is-file")) {
        QCOMPARE(readFile(profile.appData()), QByteArray("a file where the data directory would be"));
    } else {
        QCOMPARE(readFile(profile.appData() + QStringLiteral("/data.json")), QByteArray("{}"));
        // Hidden files are listed too, so a leftover temporary file would show up. The default
        // sort is by name, which puts config.json first.
        QCOMPARE(QDir(profile.appData()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("config.json"), QStringLiteral("data.json")}));
    }
    // Checked for every row: the cache directory is separate from the data directory, so the
    // cookies are written even when the latter is blocked by a file.
    QCOMPARE(readFile(profile.appCache() + QStringLiteral("/.cookies")), QByteArray("[]"));
}

void TestApp::transportFailureOpensNoWindow()
{
    Profile profile;
    // Takes the path of the cache directory, so no directory can be made there.
    QVERIFY(writeFile(profile.appCache(), "a file where the cache directory would be"));
    QProcess tallivo;
    tallivo.setProcessEnvironment(profile.environment());
    tallivo.start(QStringLiteral(TALLIVO_EXECUTABLE), {});
    // No signal is sent: the process has to end by itself within 30 seconds.
    QVERIFY(tallivo.waitForFinished(30000));
    QCOMPARE(tallivo.exitStatus(), QProcess::NormalExit);
    // Unlike a config.json that cannot be opened, which still ends with 0, this failure must show
    // in the exit code.
    QVERIFY(tallivo.exitCode() != 0);
    const QByteArray errors = tallivo.readAllStandardError();
    QVERIFY2(errors.contains("(os error "), errors.constData());
    // "Initialisation" begins the message for a config.json that cannot be opened, so its absence
    // tells the two failures apart.
    QVERIFY2(!errors.contains("Initialisation"), errors.constData());
    QVERIFY(!QFile::exists(profile.appData()));
}

void TestApp::windowAndIdentity()
{
    Profile profile;
    profile.applyToThisProcess();
    TallivoApplication::applyIdentity(*qApp);
    QCOMPARE(QApplication::applicationName(), QStringLiteral("Tallivo"));
    QCOMPARE(QApplication::applicationVersion(), QStringLiteral("0.4.0"));
    QCOMPARE(QGuiApplication::desktopFileName(), kAppId);
    QVERIFY(!QApplication::windowIcon().isNull());
    QCOMPARE(QApplication::windowIcon().availableSizes().size(), 3);
    // Closing the last window must not stop the event loop by itself; endFromWindow relies on the
    // application deciding when the run is over.
    QVERIFY(!QApplication::quitOnLastWindowClosed());

    TallivoApplication tallivo;
    // -1 stands for "not called", so the last check can tell an ended run from one still going.
    int status = -1;
    tallivo.setExitHandler([&](int s) { status = s; });
    tallivo.start();
    MainWindow &window = tallivo.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.objectName(), QStringLiteral("main"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Tallivo — CollectiveAccess"));
    // 1100 × 800 when the screen has room for it, else within the screen's free area.
    const QSize room = window.screen()->availableGeometry().size();
    // The full size is only required with 100 px to spare in each direction; on a smaller screen
    // only upper bounds are checked.
    if (room.width() >= 1200 && room.height() >= 900)
        QCOMPARE(window.size(), QSize(1100, 800));
    else
        QVERIFY(window.width() <= room.width() && window.width() < 1100);
    // The minimum height wins over a short screen: with 500 px free, a height of 600 is still
    // accepted.
    QVERIFY(window.height() <= std::max(room.height(), 600));
    QCOMPARE(window.minimumSize(), QSize(360, 600));
    QVERIFY(!window.isMaximized() && !window.isFullScreen());
    QVERIFY(!(window.windowFlags() & Qt::WindowStaysOnTopHint));
    window.resize(200, 200);
    QCOMPARE(window.size(), QSize(360, 600));
    QVERIFY(window.content() != nullptr);

    auto *replacement = new QWidget;
    // A QPointer turns null when its object is destroyed. No events run between setContent() and
    // the check below, so the old content has to be deleted at once, not by deleteLater().
    QPointer<QWidget> old = window.content();
    window.setContent(replacement);
    QCOMPARE(window.content(), replacement);
    QVERIFY(old.isNull());

    QTRY_VERIFY(tallivo.startupFinished());
    QCOMPARE(tallivo.settings().current().baseUrl, kDefaultBaseUrl);
    QCOMPARE(status, -1); // nothing ended the run by itself
}

// The reports' save dialog is Qt's own: its texts come from Qt's translations.
void TestApp::saveDialogSpeaksFrench()
{
    Profile profile;
    profile.applyToThisProcess();
    TallivoApplication::applyIdentity(*qApp);
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("pv.pdf"));
    // The file must exist beforehand, or Save would not ask about overwriting.
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    auto chosen = chooseSavePathWithDialog(nullptr, existing, QStringLiteral("Enregistrer le procès-verbal"),
                                           QStringLiteral("PDF (*.pdf)"));
    // Returns null while no file dialog is visible, which lets QTRY_VERIFY keep polling. The cast
    // in the last return gives both returns the same type, as the deduced lambda type requires.
    const auto openDialog = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                return d;
        return static_cast<QFileDialog *>(nullptr);
    };
    QTRY_VERIFY(openDialog());
    QFileDialog *dialog = openDialog();
    // These object names belong to Qt's own widget dialog; a native dialog would have no such
    // children.
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("lookInLabel"))->text(), QStringLiteral("Voir dans :"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("fileTypeLabel"))->text(), QStringLiteral("Fichiers de type :"));
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    // The ampersand marks the keyboard mnemonic and can sit anywhere in the text, so it is removed
    // before comparing.
    QCOMPARE(buttons->button(QDialogButtonBox::Save)->text().remove(QLatin1Char('&')), QStringLiteral("Enregistrer"));
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Annuler"));

    // Saving over the existing file asks in French.
    QTimer::singleShot(0, [] {
        // Queued before Save is clicked, because that click does not return while the modal
        // question is open; this runs inside the question's own event loop.
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY2(box->text().contains(QStringLiteral("existe déjà")), qPrintable(box->text()));
        box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click() : box->accept();
    });
    buttons->button(QDialogButtonBox::Save)->click();
    // A QCoro task can only be moved, hence std::move; the wait gives back the path once the
    // dialog has been accepted.
    QCOMPARE(QCoro::waitFor(std::move(chosen)), existing);
}

void TestApp::endFromWindow_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close the window") << QStringLiteral("close");
    QTest::newRow("Quit shortcut Ctrl+Q") << QStringLiteral("shortcut");
}

void TestApp::endFromWindow()
{
    QFETCH(QString, how);
    Profile profile;
    profile.applyToThisProcess();
    TallivoApplication::applyIdentity(*qApp);

    TallivoApplication tallivo;
    int status = -1;
    int calls = 0;
    tallivo.setExitHandler([&](int s) { status = s; ++calls; });
    tallivo.start();
    // Active, not merely exposed: the Ctrl+Q shortcut only fires in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&tallivo.window()));
    QTRY_VERIFY(tallivo.startupFinished());

    // A change still waiting for its automatic save when the user quits.
    auto config = QCoro::waitFor(tallivo.stores().openStore(QStringLiteral("config.json")));
    config->set("username", "anne");

    if (how == QLatin1String("close"))
        QVERIFY(!tallivo.window().close()); // refused: the application ends the process itself
    else
        QTest::keyClick(&tallivo.window(), Qt::Key_Q, Qt::ControlModifier);
    // Checked without running the event loop, so the end must begin during the close or key event
    // itself.
    QVERIFY(tallivo.ending());
    tallivo.requestQuit(); // a second request starts nothing more
    QTRY_COMPARE(status, 0);
    // Keeps the event loop running a little longer, so that a late second call of the exit handler
    // would be counted below.
    QTest::qWait(200);
    QCOMPARE(calls, 1);
    QVERIFY(!tallivo.window().isVisible());
    QCOMPARE(readFile(profile.appData() + QStringLiteral("/config.json")),
             QByteArray("{\n  \"username\": \"anne\"\n}"));
    QCOMPARE(readFile(profile.appData() + QStringLiteral("/data.json")), QByteArray("{}"));
    QCOMPARE(readFile(profile.appCache() + QStringLiteral("/.cookies")), QByteArray("[]"));
}

// A configured profile whose server cannot be reached, with a saved cache: the window shows the
// dashboard the last save kept at once, marked and inert, then the records' own, the same figures.
void TestApp::earlyDashboardUntilTheRecordsAreBuilt()
{
    Profile profile;
    profile.applyToThisProcess();
    TallivoApplication::applyIdentity(*qApp);
    {
        // Writes the profile that an earlier run would leave. The inner scope destroys these
        // services before the application opens the same files, and in reverse order, so each goes
        // before those it was built from.
        Transport transport(profile.appCache());
        StoreRegistry stores(profile.appData());
        SecretStore secrets(QStringLiteral("Tallivo"));
        Settings settings(stores, secrets);
        // Port 1 is outside what the transport may reach: no request leaves the machine.
        QCoro::waitFor(settings.saveSettings({QStringLiteral("http://127.0.0.1:1/providence"), QStringLiteral("demo"),
                                              QStringLiteral("demo")}));
        CacheService cache(transport, settings, stores, {});
        // Loading comes before the state is filled, and saving after both setters, so that the
        // saved cache holds the campaigns and the sync date.
        QCoro::waitFor(cache.loadCache());
        cache.state().setCampaigns(smallCollection());
        cache.state().setSyncedAt(QStringLiteral("2026-02-01T08:00:00.000Z"));
        QCoro::waitFor(cache.saveCache());
        QCoro::waitFor(stores.writeAllAtExit());
        QCoro::waitFor(cache.keepDashboardSummaryAtExit());
    }

    TallivoApplication tallivo;
    tallivo.setExitHandler([](int) {});
    bool release = false;
    tallivo.setCacheLoader([&]() -> QCoro::Task<void> {
        // Holds the real load back until the test sets release, polling every 5 ms without
        // blocking the event loop. The early page thus stays up for as long as the checks need it.
        while (!release)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_await tallivo.cache().loadCache();
    });
    tallivo.start();
    QTRY_VERIFY(tallivo.app());
    App *app = tallivo.app();
    auto *dashboard = qobject_cast<DashboardView *>(app->currentScreen());
    QVERIFY(dashboard);
    QCOMPARE(dashboard->mode(), QStringLiteral("early"));
    QVERIFY(!tallivo.startupFinished());
    auto *note = dashboard->findChild<QLabel *>(QStringLiteral("loadingNote"));
    QVERIFY(note && note->isVisibleTo(dashboard));
    QCOMPARE(note->text(), QStringLiteral("Chargement…"));
    // Kept to compare with the final page; not const because the loading text is taken out later.
    QStringList early = pageTexts(dashboard);
    QVERIFY(early.contains(QStringLiteral("Campagne 1")));
    // Nothing that needs the records answers yet: a card, the chart, the search, the refresh.
    const auto cards = dashboard->findChildren<Card *>(QStringLiteral("campaignCard"));
    QCOMPARE(cards.size(), 3);
    // Becomes null if the card is deleted, which is how the end of the test knows that the widget
    // was kept rather than rebuilt.
    const QPointer<Card> firstCard = cards.front();
    QTest::mouseClick(firstCard, Qt::LeftButton);
    QCOMPARE(app->router().current().name, Route::Name::Dashboard);
    QVERIFY(!dashboard->findChild<QWidget *>(QStringLiteral("openDecennial"))->isEnabled());
    // The name is passed as the failure message, so a failing run tells which widget was wrong.
    for (const char *name : {"searchField", "searchButton", "refreshButton", "settingsButton"})
        QVERIFY2(!app->findChild<QWidget *>(QLatin1String(name))->isEnabled(), name);
    // Opening the search from code must have no effect either, not just clicks on the disabled
    // widgets.
    app->openSearch();
    QVERIFY(!app->searchField()->hasFocus());

    release = true;
    QTRY_VERIFY(tallivo.startupFinished());
    QCOMPARE(tallivo.app(), app);
    QTRY_COMPARE(dashboard->mode(), QStringLiteral("sections"));
    // Polled, since the deletion may come after the mode changes. Hiding the label would not be
    // enough: findChild() also finds hidden widgets.
    QTRY_VERIFY(!dashboard->findChild<QLabel *>(QStringLiteral("loadingNote")));   // the early page deleted
    early.removeAll(QStringLiteral("Chargement…"));
    // With the loading text removed, both pages must show the same texts in the same order,
    // figures included.
    QCOMPARE(pageTexts(dashboard), early);
    for (const char *name : {"searchField", "searchButton", "refreshButton", "settingsButton"})
        QVERIFY2(app->findChild<QWidget *>(QLatin1String(name))->isEnabled(), name);
    // The same page, updated in place: nothing deleted under the user.
    QVERIFY(firstCard);
    // The same card that ignored the click earlier now opens its campaign.
    QTest::mouseClick(firstCard, Qt::LeftButton);
    QCOMPARE(app->router().current().name, Route::Name::Campaign);
    tallivo.requestQuit();
    // Waits for the end to complete before the application and then the profile directory are
    // destroyed.
    QTRY_VERIFY(tallivo.hasEnded());
}

// Provides main() with a QApplication, the qApp that the in-process tests use.
QTEST_MAIN(TestApp)
#include "tst_app.moc"
