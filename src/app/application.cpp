#include "app/application.h"

#include "cache/cache.h"
#include "form/schema.h"
#include "ui/app.h"

#include "platform/errors.h"
#include "platform/linkopener.h"
#include "platform/paths.h"
#include "platform/secretstore.h"
#include "platform/store.h"
#include "platform/task.h"
#include "platform/transport.h"
#include "settings/settings.h"

#include <QAction>
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QCloseEvent>
#include <QCoroSignal>
#include <QDesktopServices>
#include <QIcon>
#include <QScreen>
#include <QSocketNotifier>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kSecretService = QStringLiteral("Tallivo");
const int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Write end of the socket pair of the live TallivoApplication. The handler only writes one
// byte there (async-signal-safe); the UI thread does the rest.
volatile sig_atomic_t g_signalWriteFd = -1;

extern "C" void onTerminationSignal(int)
{
    const int saved = errno;
    const int fd = g_signalWriteFd;
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Tallivo — CollectiveAccess"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    // The first size, within the screen's free area less room for the window frame: with large
    // text (a scale factor) 1100 × 800 can exceed a small screen.
    QSize size(kInitialWidth, kInitialHeight);
    if (const QScreen *s = screen()) {
        const QSize room = s->availableGeometry().size() - QSize(16, 48);
        size = size.boundedTo(room).expandedTo(minimumSize());
    }
    resize(size);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setContent(new QWidget);

    auto *quit = new QAction(tr("Quit"), this);
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &MainWindow::quitRequested);
    addAction(quit);
}

void MainWindow::setContent(QWidget *content)
{
    if (m_content == content)
        return;
    if (m_content) {
        layout()->removeWidget(m_content);
        delete m_content;
    }
    m_content = content;
    if (m_content)
        layout()->addWidget(m_content);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The window stays until the files are written; the application ends the process.
    event->ignore();
    emit quitRequested();
}

void TallivoApplication::applyIdentity(QApplication &app)
{
    Q_INIT_RESOURCE(tallivo);
    QApplication::setApplicationName(QStringLiteral(TALLIVO_PRODUCT));
    // No display name: the window system would append it to the title, naming Tallivo twice.
    QApplication::setApplicationVersion(QStringLiteral(TALLIVO_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("tallivo.fr"));
    QGuiApplication::setDesktopFileName(QStringLiteral(TALLIVO_APP_ID));
    QIcon icon;
    for (const char *size : {"32", "128", "256"})
        icon.addFile(QStringLiteral(":/icons/tallivo-%1.png").arg(QLatin1String(size)));
    QApplication::setWindowIcon(icon);
    app.setQuitOnLastWindowClosed(false);

    // Qt's own dialogs (the reports' save dialog) speak French like the rest of the application,
    // in the system's French variant when it has one.
    if (!app.findChild<QTranslator *>(QStringLiteral("qtFrench"))) {
        const QLocale system = QLocale::system();
        const QLocale french = system.language() == QLocale::French ? system : QLocale(QLocale::French, QLocale::France);
        auto *translator = new QTranslator(&app);
        translator->setObjectName(QStringLiteral("qtFrench"));
        if (translator->load(french, QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(translator);
        else
            qWarning("Tallivo: Qt's French translations are missing (package qt6-translations-l10n)");
    }
}

TallivoApplication::TallivoApplication(QObject *parent) : QObject(parent)
{
    m_exitHandler = [](int status) { QCoreApplication::exit(status); };
    m_cacheLoader = [this] { return m_cache->loadCache(); };

    installSignalHandlers();
    try {
        m_links = std::make_unique<LinkOpener>();
        m_links->setFallback([](const QString &url) { return QDesktopServices::openUrl(QUrl(url)); });
        m_transport = std::make_unique<Transport>(appCacheDir());
        // Folders and files an earlier version left readable by every local user.
        restrictToOwner(appDataDir());
        m_stores = std::make_unique<StoreRegistry>(appDataDir());
        m_secrets = std::make_unique<SecretStore>(kSecretService);
        m_settings = std::make_unique<Settings>(*m_stores, *m_secrets);
        m_cache = std::make_unique<CacheService>(*m_transport, *m_settings, *m_stores, requiredLists());
    } catch (...) {
        removeSignalHandlers();
        throw;
    }
}

TallivoApplication::~TallivoApplication()
{
    removeSignalHandlers();
    m_window.reset();
    m_cache.reset();
    m_settings.reset();
    m_secrets.reset();
    m_stores.reset();
    m_transport.reset();
    m_links.reset();
}

void TallivoApplication::installSignalHandlers()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_signalFds) != 0) {
        m_signalFds[0] = m_signalFds[1] = -1;
        return;
    }
    g_signalWriteFd = m_signalFds[1];
    m_signalNotifier = new QSocketNotifier(m_signalFds[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(m_signalFds[0], buffer, sizeof buffer) > 0) {
        }
        requestQuit();
    });

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : kTerminationSignals)
        ::sigaction(sig, &action, nullptr);
}

void TallivoApplication::removeSignalHandlers()
{
    if (m_signalFds[0] < 0)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int sig : kTerminationSignals)
        ::sigaction(sig, &action, nullptr);
    g_signalWriteFd = -1;
    delete m_signalNotifier;
    m_signalNotifier = nullptr;
    ::close(m_signalFds[0]);
    ::close(m_signalFds[1]);
    m_signalFds[0] = m_signalFds[1] = -1;
}

void TallivoApplication::start()
{
    m_window = std::make_unique<MainWindow>();
    connect(m_window.get(), &MainWindow::quitRequested, this, &TallivoApplication::requestQuit);
    m_window->show();
    m_window->activateWindow();
    startDetached(runStartup());
}

QCoro::Task<void> TallivoApplication::runStartup()
{
    bool early = false;
    try {
        co_await m_settings->loadSettings();
        if (m_cacheLoader) {
            // Building the records of a large cache takes longer than a user waits for a window:
            // the dashboard the last save left is shown meanwhile, marked as loading.
            early = m_settings->isConfigured() && m_cache->beginEarlyDashboard();
            if (early)
                showInterface();
            co_await m_cacheLoader();
        }
    } catch (...) {
        const QByteArray line = "Initialisation: " + failureText(std::current_exception()).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    if (early)
        m_cache->endEarlyDashboard();
    m_startupFinished = true;
    // Otherwise the interface appears once the settings and the cache are in, on the dashboard.
    showInterface();
    emit startupDone();
}

void TallivoApplication::showInterface()
{
    if (m_app || !m_window || m_ending)
        return;
    m_app = new App(*m_cache, *m_settings, *m_links);
    m_window->setContent(m_app);
}

void TallivoApplication::requestQuit()
{
    if (m_ending)
        return;
    m_ending = true;
    startDetached(shutdown());
}

QCoro::Task<void> TallivoApplication::shutdown()
{
    if (m_window)
        m_window->hide();
    // Let a start-up still in progress open its stores first, so they are written below.
    if (!m_startupFinished && m_window)
        co_await qCoro(this, &TallivoApplication::startupDone);
    try {
        co_await m_transport->writeCookiesAtExit();
    } catch (...) {
    }
    try {
        co_await m_stores->writeAllAtExit();
    } catch (...) {
    }
    try {
        co_await m_cache->keepDashboardSummaryAtExit();
    } catch (...) {
    }
    m_ended = true;
    emit ended();
    if (m_exitHandler)
        m_exitHandler(0);
}
