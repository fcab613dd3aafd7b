#include "ui/app.h"

#include <QMenu>

#include "cache/cache.h"
#include "platform/task.h"
#include "settings/settings.h"
#include "ui/campaignview.h"
#include "ui/dashboardview.h"
#include "ui/ficheview.h"
#include "ui/helpview.h"
#include "ui/icons.h"
#include "ui/settingsview.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

QString routeTitle(const Route &route, const SyncState &state)
{
    bool ok = false;
    switch (route.name) {
    case Route::Name::Settings:
        return QStringLiteral("Réglages");
    case Route::Name::Help:
        return QStringLiteral("À propos du récolement");
    case Route::Name::Campaign: {
        const qint64 id = route.id.toLongLong(&ok);
        if (ok)
            if (auto c = state.campaignById(id))
                return c->label;
        return QStringLiteral("Campagne");
    }
    case Route::Name::Fiche: {
        const qint64 id = route.id.toLongLong(&ok);
        if (ok)
            if (auto f = state.ficheById(id))
                return f->label;
        return QStringLiteral("Fiche de récolement");
    }
    case Route::Name::Dashboard:
    case Route::Name::Unknown:
        break;
    }
    return QStringLiteral("Tallivo");
}

// The title takes the free width and is cut with an ellipsis.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString &t)
    {
        m_full = t;
        setAccessibleName(t);
        updateElided();
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QLabel::resizeEvent(e);
        updateElided();
    }

private:
    void updateElided()
    {
        const QString e = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()));
        if (e != text())
            setText(e);
    }
    QString m_full;
};

App::App(CacheService &cache, Settings &settings, LinkOpener &links, QWidget *parent)
    : QWidget(parent), m_pending(cache), m_context{cache, m_pending, settings, links, m_router, m_responsive}
{
    setObjectName(QStringLiteral("appRoot"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(theme::styleSheet());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("appBar"));
    m_bar->setAttribute(Qt::WA_StyledBackground, true);
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(16, 12 - 6, 16, 12 - 6);   // the icon buttons carry 6 px padding
    bar->setSpacing(12);

    m_home = new AppIconButton(AppIcon::Home, m_bar);
    m_home->setObjectName(QStringLiteral("homeButton"));
    m_home->setToolTip(QStringLiteral("Tableau de bord"));
    m_home->setAccessibleName(QStringLiteral("Tableau de bord"));
    connect(m_home, &QAbstractButton::clicked, this, [this] { m_router.push(QStringLiteral("/")); });

    m_back = new QToolButton(m_bar);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setText(QStringLiteral("‹"));
    m_back->setAccessibleName(QStringLiteral("Retour"));
    m_back->setCursor(Qt::PointingHandCursor);
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_router.canGoBack())
            m_router.back();
        else
            m_router.push(QStringLiteral("/"));
    });

    auto *title = new ElidedLabel(m_bar);
    title->setObjectName(QStringLiteral("appTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title = title;

    m_help = new AppIconButton(AppIcon::Help, m_bar);
    m_help->setObjectName(QStringLiteral("helpButton"));
    m_help->setToolTip(QStringLiteral("À propos du récolement"));
    m_help->setAccessibleName(QStringLiteral("À propos du récolement"));
    connect(m_help, &QAbstractButton::clicked, this, [this] { m_router.push(QStringLiteral("/help")); });

    m_refresh = new AppIconButton(AppIcon::Refresh, m_bar);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setToolTip(QStringLiteral("Rafraîchir les données (clic droit : synchronisation complète)"));
    m_refresh->setAccessibleName(QStringLiteral("Rafraîchir les données"));
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { onRefresh(CacheService::SyncMode::Changes); });
    // The full run, always at hand: from the button's menu (right click, or the menu key).
    m_refresh->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_refresh, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(m_refresh);
        QAction *full = menu.addAction(QStringLiteral("Synchronisation complète"));
        full->setObjectName(QStringLiteral("fullSyncAction"));
        full->setEnabled(m_refresh->isEnabled());
        if (menu.exec(m_refresh->mapToGlobal(at)) == full)
            onRefresh(CacheService::SyncMode::Full);
    });

    m_settingsButton = new AppIconButton(AppIcon::Settings, m_bar);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setToolTip(QStringLiteral("Réglages"));
    m_settingsButton->setAccessibleName(QStringLiteral("Réglages"));
    connect(m_settingsButton, &QAbstractButton::clicked, this, [this] { m_router.push(QStringLiteral("/settings")); });

    bar->addWidget(m_home);
    bar->addWidget(m_back);
    bar->addWidget(m_title, 1);
    bar->addWidget(m_help);
    bar->addWidget(m_refresh);
    bar->addWidget(m_settingsButton);
    outer->addWidget(m_bar);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("contentScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll, 1);

    m_coalescer = new Coalescer([this] { refreshBar(); }, this);
    connect(&cache.state(), &SyncState::changed, m_coalescer, &Coalescer::trigger);
    connect(&m_router, &Router::routeChanged, this, &App::showRoute);

    showRoute(m_router.current());
}

App::~App() = default;

void App::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    m_responsive.setWidth(e->size().width());
}

void App::onRefresh(CacheService::SyncMode mode)
{
    if (!m_context.settings.isConfigured()) {
        m_router.push(QStringLiteral("/settings"));
        return;
    }
    startDetached(m_context.cache.synchronize(mode));
}

void App::refreshBar()
{
    const Route &route = m_router.current();
    const bool onDashboard = route.name == Route::Name::Dashboard;
    m_home->setEnabled(!onDashboard);
    m_back->setVisible(!onDashboard);
    static_cast<ElidedLabel *>(m_title)->setFullText(routeTitle(route, m_context.cache.state()));
    const bool syncing = m_context.cache.state().syncing();
    m_refresh->setEnabled(!syncing);
    m_refresh->setSpinning(syncing);
}

Screen *App::createScreen(const Route &route)
{
    switch (route.name) {
    case Route::Name::Dashboard:
        return new DashboardView(m_context);
    case Route::Name::Settings:
        return new SettingsView(m_context);
    case Route::Name::Help:
        return new HelpView(m_context);
    case Route::Name::Campaign:
        return new CampaignView(m_context);
    case Route::Name::Fiche:
        return new FicheView(m_context);
    case Route::Name::Unknown:
        break;
    }
    return new Screen;
}

void App::showRoute(const Route &route)
{
    if (m_screen && m_screenName == route.name && route.name != Route::Name::Unknown) {
        m_screen->setRouteId(route.id);
    } else {
        Screen *screen = createScreen(route);
        screen->setRouteId(route.id);
        // The previous screen may be the sender of this navigation (a button of its own):
        // destroy it once control has returned to the event loop.
        if (QWidget *old = m_scroll->takeWidget()) {
            old->hide();
            old->deleteLater();
        }
        m_scroll->setWidget(screen);
        m_screen = screen;
        m_screenName = route.name;
    }
    refreshBar();
}
