#pragma once
// The root of the interface: the app bar and a content area showing the current route's screen.
#include "cache/cache.h"
#include "form/pending.h"
#include "ui/context.h"
#include "ui/router.h"
#include "ui/widgets.h"

#include <QPointer>
#include <functional>

class FicheIndex;
class QLabel;
class QLineEdit;
class QScrollArea;
class ScanDetector;
class SearchPanel;
class Toast;
class QToolButton;
class AppIconButton;
class SyncState;

// The app bar's title for a route.
QString routeTitle(const Route &route, const SyncState &state);

class App : public QWidget {
    Q_OBJECT
public:
    App(CacheService &cache, Settings &settings, LinkOpener &links, QWidget *parent = nullptr);
    ~App() override;

    Router &router() { return m_router; }
    Responsive &responsive() { return m_responsive; }
    UiContext &context() { return m_context; }
    PendingSender &pending() { return m_pending; }
    Screen *currentScreen() const { return m_screen; }

    // The search from the app bar (Ctrl+F, "/"): every cached fiche, as the user types.
    QLineEdit *searchField() const { return m_search; }
    SearchPanel *searchPanel() const { return m_results; }
    FicheIndex &ficheIndex() { return *m_index; }
    void openSearch();
    void closeSearch();
    Toast *toast() const { return m_toast; }
    // Opens the fiche a scanned code names, or says that none has it.
    void openScannedCode(const QString &code);
    // "Retour": the screen above (fiche → its campaign → dashboard), settings and help back
    // to where they were opened from.
    void goUp();

protected:
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runSearch();
    void openFiche(qint64 id);
    void layoutSearch();
    void placeOverlays();
    void showRoute(const Route &route);
    void refreshBar();
    void onRefresh(CacheService::SyncMode mode);
    Screen *createScreen(const Route &route);

    PendingSender m_pending;
    Router m_router;
    Responsive m_responsive;
    ListFilters m_filters;
    UiContext m_context;
    FicheIndex *m_index = nullptr;
    ScanDetector *m_scan = nullptr;
    AppIconButton *m_searchButton = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_searchClose = nullptr;
    SearchPanel *m_results = nullptr;
    Toast *m_toast = nullptr;
    bool m_searchOpen = false;   // narrow windows: the field replaces the title
    QWidget *m_bar = nullptr;
    AppIconButton *m_home = nullptr;
    QToolButton *m_back = nullptr;
    QLabel *m_title = nullptr;
    AppIconButton *m_help = nullptr;
    AppIconButton *m_refresh = nullptr;
    AppIconButton *m_settingsButton = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPointer<Screen> m_screen;
    Route::Name m_screenName = Route::Name::Unknown;
    QString m_fullTitle;
    Coalescer *m_coalescer = nullptr;
    QString m_heldScan;   // scanned while the records were being built
};
