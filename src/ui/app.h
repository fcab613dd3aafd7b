#pragma once
// The root of the interface: the app bar and a content area showing the current route's screen.
#include "cache/cache.h"
#include "form/pending.h"
#include "ui/context.h"
#include "ui/router.h"
#include "ui/widgets.h"

#include <QPointer>
#include <functional>

class QLabel;
class QScrollArea;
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

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void showRoute(const Route &route);
    void refreshBar();
    void onRefresh(CacheService::SyncMode mode);
    Screen *createScreen(const Route &route);

    PendingSender m_pending;
    Router m_router;
    Responsive m_responsive;
    UiContext m_context;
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
};
