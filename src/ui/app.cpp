/*
 * Builds the main window's bar, search field, overlays and scrolling content area, and turns route
 * changes into screens. Buttons, shortcuts and scans push routes on the router; its routeChanged
 * signal runs showRoute, which reuses or replaces the screen and then refreshes the bar. Changes
 * of the cache state pass through a coalescer that refreshes the bar, answers a held scan and
 * reruns a visible search. The results panel and the toast lie outside the layout, so code that
 * shows them or changes the geometry calls placeOverlays afterwards. While the state is loading,
 * openSearch does nothing and a scanned code waits.
 */
#include "ui/app.h"
#include "ui/wheelguard.h"

#include <QMenu>

#include "cache/cache.h"
#include "platform/task.h"
#include "settings/settings.h"
#include "ui/campaignview.h"
#include "ui/decennialview.h"
#include "ui/dashboardview.h"
#include "ui/ficheview.h"
#include "ui/helpview.h"
#include "ui/icons.h"
#include "ui/scandetector.h"
#include "ui/searchpanel.h"
#include "ui/settingsview.h"
#include "ui/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

// Campaign and fiche routes take the label of the cached record. An id that is not a number, or
// that has no record in the state, falls back to the generic title, so the bar has text before the
// records are in.
QString routeTitle(const Route &route, const SyncState &state)
{
    // toLongLong gives 0 for text it cannot parse; the flag keeps that 0 from being looked up as
    // an id.
    bool ok = false;
    switch (route.name) {
    case Route::Name::Settings:
        return QStringLiteral("Réglages");
    case Route::Name::Help:
        return QStringLiteral("À propos du récolement");
    case Route::Name::Decennial:
        return QStringLiteral("Avancement décennal");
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
    // Keeps the uncut title for later widths and gives it to assistive technology, which would
    // otherwise get the shortened text.
    void setFullText(const QString &t)
    {
        m_full = t;
        setAccessibleName(t);
        updateElided();
    }
    // A minimum width of 0 lets the layout shrink the title as far as it must; QLabel's own hint
    // depends on the text.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QLabel::resizeEvent(e);
        updateElided();
    }

private:
    // Cuts from m_full, not from the text shown, so the title grows back when the label widens.
    // New text can invalidate the layout and resize the label again; the comparison stops that
    // once the cut text is stable.
    void updateElided()
    {
        const QString e = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()));
        if (e != text())
            setText(e);
    }
    QString m_full;
};

// The context is given m_pending, m_router, m_responsive and m_filters. The header declares these
// before m_context, so they are constructed by the time it is initialised; keep that order.
App::App(CacheService &cache, Settings &settings, LinkOpener &links, QWidget *parent)
    : QWidget(parent), m_pending(cache), m_context{cache, m_pending, settings, links, m_router, m_responsive, m_filters}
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
    connect(m_back, &QToolButton::clicked, this, &App::goUp);

    auto *title = new ElidedLabel(m_bar);
    title->setObjectName(QStringLiteral("appTitle"));
    title->setTextFormat(Qt::PlainText);
    // Ignored makes the layout disregard the text's preferred width, so a long title cannot push
    // the buttons out of the bar.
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
    // The menu lives on the stack because exec blocks until it closes. A dismissed menu returns
    // null, which differs from the action, so nothing starts. The action copies the button's
    // enabled state, so a full run is not offered during a sync or a load.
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

    // The search: a field in the bar, or on narrow windows a button that opens it in place of
    // the title.
    m_searchButton = new AppIconButton(AppIcon::Search, m_bar);
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    m_searchButton->setToolTip(QStringLiteral("Rechercher une fiche (Ctrl+F)"));
    m_searchButton->setAccessibleName(QStringLiteral("Rechercher une fiche"));
    connect(m_searchButton, &QAbstractButton::clicked, this, &App::openSearch);
    m_search = new QLineEdit(m_bar);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setProperty("kind", QStringLiteral("searchInput"));
    m_search->setPlaceholderText(QStringLiteral("N° d’inventaire, fiche, objet…"));
    m_search->setAccessibleName(QStringLiteral("Rechercher une fiche"));
    m_search->setToolTip(QStringLiteral("Rechercher une fiche (Ctrl+F ou /)"));
    m_search->setClearButtonEnabled(true);
    // The filter sees Escape and Down before the field does; see eventFilter.
    m_search->installEventFilter(this);
    connect(m_search, &QLineEdit::textChanged, this, &App::runSearch);
    // Enter opens the chosen result. Blank text stops here, and an id of 0 counts as no choice.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        if (m_search->text().trimmed().isEmpty())
            return;
        runSearch();   // a scan types faster than any coalescing: answer for the whole text
        if (const qint64 id = m_results->chosenFiche())
            openFiche(id);
    });
    m_searchClose = new QToolButton(m_bar);
    m_searchClose->setObjectName(QStringLiteral("searchClose"));
    m_searchClose->setText(QStringLiteral("✕"));
    m_searchClose->setToolTip(QStringLiteral("Fermer la recherche"));
    m_searchClose->setAccessibleName(QStringLiteral("Fermer la recherche"));
    m_searchClose->setCursor(Qt::PointingHandCursor);
    connect(m_searchClose, &QToolButton::clicked, this, &App::closeSearch);

    bar->addWidget(m_home);
    bar->addWidget(m_back);
    bar->addWidget(m_title, 1);
    // Title and field share the stretch. On a wide window the field stops at the 340 px set in
    // layoutSearch and the title takes the rest.
    bar->addWidget(m_search, 1);
    bar->addWidget(m_searchClose);
    bar->addWidget(m_searchButton);
    bar->addWidget(m_help);
    bar->addWidget(m_refresh);
    bar->addWidget(m_settingsButton);
    outer->addWidget(m_bar);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("contentScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With a resizable widget and no horizontal bar, a screen has to fit the viewport's width and
    // can scroll only vertically.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll, 1);

    m_index = new FicheIndex(cache.state(), this);
    // The panel and the toast are children of the window itself, not of a layout, so that they can
    // float over the content.
    m_results = new SearchPanel(this);
    m_results->hide();
    m_results->list()->installEventFilter(this);
    connect(m_results, &SearchPanel::opened, this, &App::openFiche);
    m_toast = new Toast(this);
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, &App::openSearch);
    m_scan = new ScanDetector(this, this);
    // Filters on the application object see events for its widgets wherever the focus is. Qt runs
    // the latest installed first, so WheelGuard comes before the scan detector.
    qApp->installEventFilter(m_scan);
    qApp->installEventFilter(new WheelGuard(this));
    connect(m_scan, &ScanDetector::scanned, this, &App::openScannedCode);
    connect(m_scan, &ScanDetector::searchRequested, this, &App::openSearch);
    // The results follow the focus: they close when it goes elsewhere and come back with it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // The new focus widget is null when focus leaves the application, which counts as outside
        // the search and hides the results.
        const bool inSearch = now && (now == m_search || m_results->isAncestorOf(now));
        if (!inSearch)
            m_results->hide();
        else if (now == m_search && !m_search->text().trimmed().isEmpty())
            runSearch();
    });
    connect(&m_responsive, &Responsive::narrowChanged, this, &App::layoutSearch);

    // Runs after state changes. The bar is refreshed first. A held scan is taken only when loading
    // is over, as openScannedCode would otherwise hold it again; the exchange empties it before
    // the lookup, so the next change does not open it twice.
    m_coalescer = new Coalescer([this] {
        refreshBar();
        if (!m_heldScan.isEmpty() && !m_context.cache.state().loading())
            openScannedCode(std::exchange(m_heldScan, QString()));
        if (m_results->isVisible())
            runSearch();
    }, this);
    connect(&cache.state(), &SyncState::changed, m_coalescer, &Coalescer::trigger);
    connect(&m_router, &Router::routeChanged, this, &App::showRoute);

    layoutSearch();
    // The signal reports later route changes, so the first screen is built by this direct call,
    // once the widgets refreshBar touches exist.
    showRoute(m_router.current());
}

App::~App() = default;

// Crossing the narrow limit reaches layoutSearch through narrowChanged. The last call also covers
// width and height changes that do not cross it.
void App::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    m_responsive.setWidth(e->size().width());
    placeOverlays();
}

// Chooses between three states: wide shows field and buttons together; narrow and closed shows the
// search button; narrow and open leaves the field and its close button alone in the bar.
// m_searchOpen is kept across widths, so a search opened on a wide window stays open when the
// window narrows.
void App::layoutSearch()
{
    const bool narrow = m_responsive.narrow();
    const bool open = narrow && m_searchOpen;
    m_search->setVisible(!narrow || m_searchOpen);
    m_search->setMaximumWidth(narrow ? QWIDGETSIZE_MAX : 340);
    m_searchClose->setVisible(open);
    m_searchButton->setVisible(narrow && !m_searchOpen);
    m_title->setVisible(!open);
    m_help->setVisible(!open);
    m_refresh->setVisible(!open);
    m_settingsButton->setVisible(!open);
    m_home->setVisible(!open);
    // refreshBar repeats this rule, since a route change does not run layoutSearch. Change both
    // together.
    m_back->setVisible(!open && m_router.current().name != Route::Name::Dashboard);
    placeOverlays();
}

void App::openSearch()
{
    // Nothing to search before the records are built.
    if (m_context.cache.state().loading())
        return;
    // The field may be hidden on a narrow window, so the layout has to show it before it can take
    // the focus. Selecting the old text lets typing replace it.
    m_searchOpen = true;
    layoutSearch();
    m_search->setFocus(Qt::ShortcutFocusReason);
    m_search->selectAll();
}

void App::closeSearch()
{
    // Read before anything is hidden, because hiding the focused widget moves the focus and the
    // answer would be lost.
    const bool hadFocus = m_search->hasFocus() || m_results->isAncestorOf(QApplication::focusWidget());
    // Clearing non-empty text runs runSearch through textChanged. The explicit hide below also
    // covers a field that was already empty.
    m_search->clear();
    m_results->hide();
    m_searchOpen = false;
    layoutSearch();
    if (hadFocus && m_screen)
        m_screen->setFocus(Qt::OtherFocusReason);
}

// The search closes first, so the focus goes back to the current screen before the route changes
// it.
void App::openFiche(qint64 id)
{
    closeSearch();
    m_router.push(QStringLiteral("/fiche/%1").arg(id));
}

namespace {
bool holds(const Campaign &campaign, qint64 ficheId)
{
    return std::any_of(campaign.fiches.begin(), campaign.fiches.end(), [&](const auto &f) { return f->id == ficheId; });
}
} // namespace

void App::goUp()
{
    // A copy, because the pushes below change the router's current route.
    const Route now = m_router.current();
    if (now.name == Route::Name::Fiche) {
        // Up to the campaign the fiche was reached from, else the first that holds it: never
        // back through every fiche visited.
        const qint64 id = now.id.toLongLong();
        const SyncState &state = m_context.cache.state();
        // Both tests are needed: a visited campaign may have left the state, or may not hold this
        // fiche. From fiche 12, a visited campaign 3 that lists 12 is chosen over the one
        // campaignOfFiche would give.
        for (const Route &r : m_router.earlier(Route::Name::Campaign))
            if (const auto c = state.campaignById(r.id.toLongLong()))
                if (holds(*c, id)) {
                    m_router.push(r);
                    return;
                }
        if (const auto c = state.campaignOfFiche(id)) {
            m_router.push(QStringLiteral("/campaign/%1").arg(c->id));
            return;
        }
        m_router.push(QStringLiteral("/"));
        return;
    }
    // A campaign goes to the dashboard whatever came before it. Other screens return to the
    // previous route, or to the dashboard when there is no history.
    if (now.name == Route::Name::Campaign || !m_router.canGoBack())
        m_router.push(QStringLiteral("/"));
    else
        m_router.back();
}

void App::openScannedCode(const QString &code)
{
    // A code scanned while the records are built is looked up once they are in.
    if (m_context.cache.state().loading()) {
        // One code is held at a time: a second scan during loading replaces the first.
        m_heldScan = code;
        return;
    }
    // One code can match several fiches; the steps below decide which to open.
    const std::vector<qint64> matches = m_index->findCodeAll(code);
    const SyncState &state = m_context.cache.state();
    // The campaign being walked: its own fiche of the object first, never another's silently.
    std::shared_ptr<Campaign> walked;
    // The campaign screen gets the code first and, when takeScan returns true, nothing else
    // happens here. On a fiche screen the walked campaign is the one holding that fiche; on other
    // screens there is none.
    if (auto *campaign = qobject_cast<CampaignView *>(m_screen)) {
        if (campaign->takeScan(code, matches))
            return;
        walked = state.campaignById(campaign->campaignId());
    } else if (auto *fiche = qobject_cast<FicheView *>(m_screen)) {
        walked = state.campaignOfFiche(fiche->ficheId());
    }
    if (walked)
        for (qint64 id : matches)
            if (holds(*walked, id)) {
                m_router.push(QStringLiteral("/fiche/%1").arg(id));
                return;
            }
    // With a walked campaign, reaching this point means that none of the matches belongs to it,
    // since the loop above would have returned. The first match opens, and the toast names both
    // campaigns if the match has one.
    if (!matches.empty()) {
        m_router.push(QStringLiteral("/fiche/%1").arg(matches.front()));
        if (walked)
            if (const auto other = state.campaignOfFiche(matches.front())) {
                // The two-argument arg fills both places in one pass, so a label that itself
                // contains %2 is left as it is.
                m_toast->showMessage(QStringLiteral("Cet objet n’est pas dans « %1 » : fiche de la campagne « %2 »")
                                         .arg(walked->label, other->label));
                placeOverlays();
            }
        return;
    }
    m_toast->showMessage(QStringLiteral("Aucune fiche pour le code « %1 »").arg(code.trimmed()));
    placeOverlays();
}

void App::runSearch()
{
    const QString text = m_search->text();
    const auto hits = m_index->search(text);
    // The panel hides only when the query is empty too. A real query without hits still reaches
    // setResults, so the user can see that nothing matched.
    if (hits.empty() && SearchQuery(text).isEmpty()) {
        m_results->hide();
        return;
    }
    // lastMatchCount belongs to the search just made; another search in between would change it.
    m_results->setResults(searchRows(hits, m_context.cache.state(), m_context.cache.lists()), m_index->lastMatchCount(), text);
    // Without the focus the rows are updated but a hidden panel stays hidden, so a background
    // refresh cannot pop it up.
    if (m_search->hasFocus() || m_results->isAncestorOf(QApplication::focusWidget())) {
        m_results->show();
        m_results->raise();
    }
    placeOverlays();
}

// QRect::bottom is the last row inside the bar, hence the + 1: a bar 48 px high at the top ends at
// 47 and the content starts at 48. Hidden overlays are skipped, which is why callers show them
// first.
void App::placeOverlays()
{
    const int top = m_bar->geometry().bottom() + 1;
    if (m_results->isVisible()) {
        int x = 8;
        int w = width() - 16;
        if (!m_responsive.narrow()) {
            // The panel aligns its right edge with the field's. In a 1000 px window with a 340 px
            // field ending at 900, w is 560 and x is 340, within 8 to 432. The inner max keeps the
            // upper bound from falling below 8, which std::clamp requires.
            w = std::min(w, std::max(m_search->width(), 560));
            const int right = m_search->mapTo(this, QPoint(m_search->width(), 0)).x();
            x = std::clamp(right - w, 8, std::max(8, width() - 8 - w));
        }
        m_results->setGeometry(x, top + 4, w, m_results->preferredHeight(height() - top - 16));
    }
    if (m_toast->isVisible())
        m_toast->place(QRect(0, top, width(), height() - top));
}

// Moves the keyboard between field and results; returning true keeps the key from the widget.
bool App::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *e = static_cast<QKeyEvent *>(event);
    QListView *list = m_results->list();
    if (watched == m_search) {
        if (e->key() == Qt::Key_Escape) {
            closeSearch();
            return true;
        }
        if (e->key() == Qt::Key_Down && m_results->isVisible() && m_results->model()->rowCount() > 0) {
            list->setFocus(Qt::TabFocusReason);
            // Keeps the row already current, and starts at the first when there is none.
            const int row = list->currentIndex().isValid() ? list->currentIndex().row() : 0;
            list->setCurrentIndex(m_results->model()->index(row));
            return true;
        }
    } else if (watched == list) {
        // Without a current index the row is -1, so Up leaves the list then too. Escape here only
        // goes back to the field; a second Escape, in the field, closes the search.
        if (e->key() == Qt::Key_Escape || (e->key() == Qt::Key_Up && list->currentIndex().row() <= 0)) {
            m_search->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Without usable settings the user is sent to the settings screen instead. The sync is not
// awaited; its progress comes back through the state's changed signal.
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
    m_back->setVisible(!onDashboard && !(m_responsive.narrow() && m_searchOpen));
    // The cast holds because the constructor stores an ElidedLabel in m_title; calling setText on
    // the QLabel would bypass the ellipsis.
    static_cast<ElidedLabel *>(m_title)->setFullText(routeTitle(route, m_context.cache.state()));
    const bool syncing = m_context.cache.state().syncing();
    // While the records are built, the bar offers nothing that needs them or could replace them.
    const bool loading = m_context.cache.state().loading();
    m_refresh->setEnabled(!syncing && !loading);
    m_refresh->setSpinning(syncing);
    for (QWidget *w : {static_cast<QWidget *>(m_searchButton), static_cast<QWidget *>(m_search),
                       static_cast<QWidget *>(m_help), static_cast<QWidget *>(m_settingsButton)})
        w->setEnabled(!loading);
}

// The screen has no parent yet: the scroll area takes ownership in showRoute. An unknown route
// gets an empty Screen, so the caller need not test for null.
Screen *App::createScreen(const Route &route)
{
    switch (route.name) {
    case Route::Name::Dashboard:
        return new DashboardView(m_context);
    case Route::Name::Settings:
        return new SettingsView(m_context);
    case Route::Name::Help:
        return new HelpView(m_context);
    case Route::Name::Decennial:
        return new DecennialView(m_context);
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
    // Going from one fiche to another keeps the view and changes its id. Unknown routes are
    // rebuilt each time, and the first call finds no screen.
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
