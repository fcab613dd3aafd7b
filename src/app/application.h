#pragma once
// The process: its identity, the services created at start, the one main window, the start-up
// sequence and the orderly end shared by closing the window, Quit and termination signals.
#include <QCoroTask>
#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>

class QApplication;
class QSocketNotifier;
class LinkOpener;
class Transport;
class StoreRegistry;
class SecretStore;
class Settings;
class CacheService;
class App;

// The single main window. Closing it does not destroy it: it asks the application to end.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInitialWidth = 1100;
    static constexpr int kInitialHeight = 800;
    static constexpr int kMinimumWidth = 360;
    static constexpr int kMinimumHeight = 600;

    explicit MainWindow(QWidget *parent = nullptr);

    // Puts content in the whole content area; the previous content is deleted.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

signals:
    void quitRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *m_content = nullptr;
};

class TallivoApplication : public QObject {
    Q_OBJECT
public:
    // Name, version, identifier, icon; the end of the process is driven by shutdown(), not by
    // the last window closing.
    static void applyIdentity(QApplication &app);

    // Installs the termination-signal handlers, then creates the services in their order:
    // link opener, transport, store registry, secret store, settings. Throws the failure of a
    // service that cannot be created (then no window is opened).
    explicit TallivoApplication(QObject *parent = nullptr);
    ~TallivoApplication() override;

    LinkOpener &links() { return *m_links; }
    Transport &transport() { return *m_transport; }
    StoreRegistry &stores() { return *m_stores; }
    SecretStore &secrets() { return *m_secrets; }
    Settings &settings() { return *m_settings; }
    CacheService &cache() { return *m_cache; }
    // The interface root, once start-up has ended, or once the dashboard's figures kept beside
    // the cache are shown while its records load (nullptr before).
    App *app() const { return m_app; }
    MainWindow &window() { return *m_window; }

    // The cache load of the start-up sequence (loadCache by default).
    void setCacheLoader(std::function<QCoro::Task<void>()> loader) { m_cacheLoader = std::move(loader); }
    // Called with the exit status once the orderly end is over (default: QCoreApplication::exit).
    void setExitHandler(std::function<void(int)> handler) { m_exitHandler = std::move(handler); }

    // Opens the main window and starts runStartup().
    void start();
    // Settings, then (when they loaded) the cache; a failure is one "Initialisation" line on
    // the standard error stream and start-up goes on.
    QCoro::Task<void> runStartup();
    bool startupFinished() const { return m_startupFinished; }

    // Starts the orderly end unless it has already begun.
    void requestQuit();
    bool ending() const { return m_ending; }
    // True once the orderly end has written the files.
    bool hasEnded() const { return m_ended; }

signals:
    void startupDone();
    void ended();

private:
    QCoro::Task<void> shutdown();
    void showInterface();
    void installSignalHandlers();
    void removeSignalHandlers();

    std::unique_ptr<LinkOpener> m_links;
    std::unique_ptr<Transport> m_transport;
    std::unique_ptr<StoreRegistry> m_stores;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<CacheService> m_cache;
    App *m_app = nullptr;
    std::unique_ptr<MainWindow> m_window;

    std::function<QCoro::Task<void>()> m_cacheLoader;
    std::function<void(int)> m_exitHandler;
    QSocketNotifier *m_signalNotifier = nullptr;
    int m_signalFds[2] = {-1, -1};
    bool m_startupFinished = false;
    bool m_ending = false;
    bool m_ended = false;
};
