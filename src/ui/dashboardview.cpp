/*
 * Shows the dashboard and keeps it in step with the cache and the settings. Their change signals
 * go through a coalescer to refresh(), which picks a mode and writes a text signature of the
 * page's structure. A new signature makes rebuild() build the page or bring back a hidden one; an
 * unchanged one only lets updateValues() write new figures into the widgets there. m_sections
 * holds those widgets in the order of the sections, and updateValues() pairs the two by index, so
 * the orders must agree. Folded sections are remembered by key, apart from the widgets, and so
 * outlast a rebuild.
 */
#include "ui/dashboardview.h"

#include "cache/cache.h"
#include "platform/task.h"
#include "settings/settings.h"
#include "ui/layouts.h"
#include "ui/mosaic.h"
#include "ui/router.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

// --- FoldToggle -------------------------------------------------------------------------

FoldToggle::FoldToggle(QWidget *parent) : QAbstractButton(parent)
{
    setFixedSize(18, 18);
    setCursor(Qt::PointingHandCursor);
    setCheckable(true);
    setChecked(true);
    setOpen(true);
    m_fade.setDuration(120);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_hover = v.toReal();
        update();
    });
}

void FoldToggle::setOpen(bool open)
{
    // Changes only the toggle; showing or hiding the body is up to the caller. A click has already
    // flipped the checked state of a checkable button when clicked is emitted, so setting it again
    // here keeps it equal to m_open.
    m_open = open;
    setChecked(open);   // exposed to assistive tools as the expanded state
    setToolTip(open ? QStringLiteral("Replier") : QStringLiteral("Déplier"));
    setAccessibleName(open ? QStringLiteral("Replier") : QStringLiteral("Déplier"));
    setText(open ? QStringLiteral("−") : QStringLiteral("+"));
    update();
}

void FoldToggle::enterEvent(QEnterEvent *e)
{
    // Starts from the present strength rather than from 0, so the colours do not jump when the
    // pointer comes back before the fade out has ended.
    m_fade.stop();
    m_fade.setStartValue(m_hover);
    m_fade.setEndValue(1.0);
    m_fade.start();
    QAbstractButton::enterEvent(e);
}

void FoldToggle::leaveEvent(QEvent *e)
{
    m_fade.stop();
    m_fade.setStartValue(m_hover);
    m_fade.setEndValue(0.0);
    m_fade.start();
    QAbstractButton::leaveEvent(e);
}

// Straight line from a at t = 0 to b at t = 1, for each channel: reds of 0.2 and 0.6 give 0.4 at t
// = 0.5. Alpha is not mixed, so the result is opaque whatever a and b are.
static QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

void FoldToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor shadow = theme::shadow;
    shadow.setAlphaF(0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(r.translated(0, 1));
    p.setBrush(mix(theme::background, Qt::white, m_hover));
    p.setPen(QPen(mix(theme::border, theme::accent, m_hover), 1));
    p.drawEllipse(r);
    p.setPen(mix(theme::foldGlyph, theme::accent, m_hover));
    p.setFont(theme::font(13, 600));
    p.drawText(QRectF(rect()).adjusted(0, -1, 0, -1), Qt::AlignCenter, text());
}

// --- DashboardView ----------------------------------------------------------------------

DashboardView::DashboardView(UiContext &ctx, QWidget *parent) : Screen(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("DashboardView"));
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);
    m_mosaic = new Mosaic(this);
    m_mosaic->hide();
    // The mosaic stays at index 0 of this layout for good; rebuild() relies on that when it clears
    // everything from index 1 on.
    m_outer->addWidget(m_mosaic);
    m_coalescer = new Coalescer([this] { refresh(); }, this);
    connect(&ctx.cache.state(), &SyncState::changed, m_coalescer, &Coalescer::trigger);
    connect(&ctx.settings, &Settings::changed, m_coalescer, &Coalescer::trigger);
    // The objects the cached fiches still lack are fetched once those fiches are built.
    m_prefetchDue = ctx.settings.isConfigured();
    refresh();
}

void DashboardView::refresh()
{
    const SyncState &state = m_ctx.cache.state();
    QString mode;
    std::vector<DashboardSection> sections;
    const DashboardSummary *early = m_ctx.cache.earlyDashboard();
    QString syncedAt = state.syncedAt();
    // The order of the tests matters: missing settings win over everything, loading over syncing,
    // and syncing over the campaigns, so a synchronisation shows its waiting card even when
    // campaigns are cached.
    if (!m_ctx.settings.isConfigured())
        mode = QStringLiteral("welcome");
    else if (state.loading() && early) {
        // What the last save left, until the records are built: the same page, marked, inert.
        mode = QStringLiteral("early");
        sections = early->sections;
        syncedAt = early->syncedAt;
    } else if (state.loading())
        mode = QStringLiteral("loading");
    else if (state.syncing())
        mode = QStringLiteral("waiting");
    else if (state.campaigns().empty())
        mode = QStringLiteral("empty");
    else {
        mode = QStringLiteral("sections");
        sections = dashboardSections(state.campaigns(), &m_ctx.cache.dashboardMemo());
    }
    // The memo holds the records it last counted: none while there are no sections.
    if (sections.empty())
        m_ctx.cache.dashboardMemo() = {};
    // The structure changes only with the mode, the error alert, the sync line and the
    // sections' campaigns; otherwise the numbers are updated in place.
    // The early page has the shape of the records' own: it is updated in place when they come.
    const QString shape = mode == QLatin1String("early") ? QStringLiteral("sections") : mode;
    // An example for one section K with campaign 7, idno A, label B, no planned dates and some
    // fiches, after a synchronisation and without error: "sections||S|K:7,A,B,,1;". Only the
    // presence of an error or a time is written, not its text, which is set in place further down.
    QString signature = shape + QLatin1Char('|') + (state.error().isEmpty() ? QString() : QStringLiteral("E"))
                        + QLatin1Char('|') + (syncedAt.isEmpty() ? QString() : QStringLiteral("S"));
    for (const auto &s : sections) {
        signature += QLatin1Char('|') + s.key + QLatin1Char(':');
        // What the cards show, not which records: a synchronisation brings new records of the
        // same campaigns, and rebuilding then would delete widgets under the user and their
        // assistive tools for nothing.
        for (std::size_t j = 0; j < s.campaigns.size(); ++j) {
            const Campaign &c = *s.campaigns[j];
            // The last figure only tells none from some: a card has either a "0 fiche" badge or a
            // progress row. Going from 0 to 1 fiche needs another card, going from 1 to 2 only
            // other numbers.
            signature += QString::number(c.id) + QLatin1Char(',') + c.idno + QLatin1Char(',') + c.label
                         + QLatin1Char(',') + c.datesPrevisionnelles + QLatin1Char(',')
                         + (s.campaignStats[j].total == 0 ? QLatin1Char('0') : QLatin1Char('1')) + QLatin1Char(';');
        }
    }
    if (signature != m_signature) {
        // Taken before m_signature is overwritten: if rebuild() puts the old page aside, it files
        // it under the signature that page was built for.
        const QString previous = m_signature;
        m_signature = signature;
        rebuild(mode, sections, previous, signature);
    } else {
        // Equal signatures with different modes can only be early and sections, the two modes that
        // share a shape. A page built early was made inert and is switched on here.
        if (m_mode == QLatin1String("early") && mode != m_mode)
            leaveEarly();
        m_mode = mode;
        updateValues(sections);
    }
    if (m_prefetchDue && !state.loading() && m_ctx.settings.isConfigured()) {
        // Cleared before the fetch starts, so a refresh that comes while it runs does not start
        // another. Only the constructor sets the flag, so a view fetches at most once.
        m_prefetchDue = false;
        startDetached(m_ctx.cache.loadMissingObjects());
    }
    if (m_error && m_error->text() != state.error())
        m_error->setText(state.error());
    if (m_progress) {
        const QString text = state.progress().isEmpty() ? QStringLiteral("Synchronisation…") : state.progress();
        if (m_progress->text() != text)
            m_progress->setText(text);
    }
    if (m_lastSync)
        m_lastSync->setText(QStringLiteral("Dernière synchronisation : ") + formatSyncedAt(syncedAt));
    if (mode == QLatin1String("sections")) {
        // Its tiles show the first thumbnails only: the rest of the cache is not walked.
        m_mosaic->setThumbnails(m_ctx.cache.mosaicThumbnails(kMosaicTileCount));
        m_mosaic->setVisible(m_mosaic->tileCount() > 0);
    } else if (mode == QLatin1String("early")) {
        std::vector<DataUrl> thumbnails;
        for (const QByteArray &name : early->mosaic)
            thumbnails.push_back(DataUrl::inFile(m_ctx.cache.images().dir(), name));
        m_mosaic->setThumbnails(thumbnails);
        m_mosaic->setVisible(m_mosaic->tileCount() > 0);
    } else {
        m_mosaic->hide();
    }
    if (m_page)
        m_page->setTopPadding(m_mosaic->isVisible() ? 16 : theme::pagePadding);
}

void DashboardView::dropKept()
{
    if (m_kept.page)
        m_kept.page->deleteLater();
    // The labels and section widgets kept beside the page belong to it and go when it is deleted,
    // so their pointers are dropped with it.
    m_kept = Kept{};
}

void DashboardView::rebuild(const QString &mode, const std::vector<DashboardSection> &sections,
                            const QString &previous, const QString &signature)
{
    const QString previousMode = m_mode;
    // Set before anything is built: buildCampaignCard() reads m_mode to decide whether its card
    // can be pressed.
    m_mode = mode;
    if (m_page) {
        m_outer->removeWidget(m_page);
        if (previousMode == QLatin1String("sections") && mode == QLatin1String("waiting")) {
            // Kept aside while the synchronisation runs: it usually ends with the same campaigns,
            // shown again and updated in place rather than deleted and made anew under the user
            // and their assistive tools.
            dropKept();
            m_page->hide();
            // m_sections is moved along because it points to widgets of this page. The page is
            // filed under previous, what it showed, as signature already describes the waiting
            // page.
            m_kept = Kept{m_page, m_error, m_lastSync, std::move(m_sections), previous};
        } else {
            m_page->deleteLater();
        }
    }
    // The old page has left the layout above, so what is taken here is the stretch that followed
    // it; the mosaic at index 0 stays.
    while (m_outer->count() > 1)
        delete m_outer->takeAt(1);
    // These point into the page just removed. The new mode sets only those it needs, and refresh()
    // and leaveEarly() take null as not shown.
    m_error = m_progress = m_lastSync = nullptr;
    m_loadingNote = nullptr;
    m_decennial = nullptr;
    m_sections.clear();
    // An equal signature means the same cards in the same order, so only figures can be out of
    // date. If an error has appeared meanwhile, the signature has gained an E, no longer matches,
    // and a new page is built.
    if (mode == QLatin1String("sections") && m_kept.page && m_kept.signature == signature) {
        m_page = m_kept.page;
        m_error = m_kept.error;
        m_lastSync = m_kept.lastSync;
        m_sections = std::move(m_kept.sections);
        // Not dropKept(), which would delete the page that has just come back into use.
        m_kept = Kept{};
        m_outer->addWidget(m_page);
        m_outer->addStretch(1);
        m_page->show();
        updateValues(sections);
        return;
    }
    // The waiting page leaves the kept one for the refresh that follows the synchronisation; a
    // page built anew in another mode makes it useless.
    if (mode != QLatin1String("waiting"))
        dropKept();

    m_page = new Page(this);
    m_outer->addWidget(m_page);
    m_outer->addStretch(1);
    QVBoxLayout *col = m_page->column();
    const SyncState &state = m_ctx.cache.state();

    if (mode == QLatin1String("welcome")) {
        auto *card = new Card(m_page, true);
        card->setObjectName(QStringLiteral("welcomeCard"));
        auto *p = plainLabel(QStringLiteral("Bienvenue. Configurez d'abord la connexion à votre instance CollectiveAccess."));
        p->setWordWrap(true);
        p->setAlignment(Qt::AlignCenter);
        card->body()->addWidget(p);
        card->body()->addSpacing(16);
        auto *open = button(QStringLiteral("Ouvrir les réglages"), "primary");
        open->setObjectName(QStringLiteral("openSettingsButton"));
        connect(open, &QPushButton::clicked, this, [this] { m_ctx.router.push(QStringLiteral("/settings")); });
        card->body()->addWidget(open, 0, Qt::AlignHCenter);
        m_page->addCard(card);
        return;
    }
    if (!state.error().isEmpty()) {
        m_error = alertLabel(QStringLiteral("err"), state.error(), m_page);
        m_error->setObjectName(QStringLiteral("errorAlert"));
        col->addWidget(m_error);
        col->addSpacing(14);
    }
    if (mode == QLatin1String("loading")) {
        auto *card = new Card(m_page, true);
        card->setObjectName(QStringLiteral("loadingCard"));
        card->body()->addWidget(new Spinner(card), 0, Qt::AlignHCenter);
        card->body()->addSpacing(12);
        auto *text = plainLabel(QStringLiteral("Chargement…"), "muted", card);
        text->setAlignment(Qt::AlignCenter);
        card->body()->addWidget(text);
        m_page->addCard(card);
        return;
    }
    if (mode == QLatin1String("waiting")) {
        auto *card = new Card(m_page, true);
        card->setObjectName(QStringLiteral("waitingCard"));
        card->body()->addWidget(new Spinner(card), 0, Qt::AlignHCenter);
        card->body()->addSpacing(12);
        m_progress = plainLabel({}, "muted", card);
        m_progress->setObjectName(QStringLiteral("progressText"));
        m_progress->setAlignment(Qt::AlignCenter);
        m_progress->setWordWrap(true);
        card->body()->addWidget(m_progress);
        card->body()->addSpacing(16);
        // A server that answers a byte at a time must not hold the user until its time limit.
        auto *stop = button(QStringLiteral("Arrêter"), "secondary");
        stop->setObjectName(QStringLiteral("stopSyncButton"));
        stop->setToolTip(QStringLiteral("Arrêter la synchronisation ; le cache reste tel qu’il était"));
        connect(stop, &QPushButton::clicked, this, [this] { m_ctx.cache.stopSynchronization(); });
        card->body()->addWidget(stop, 0, Qt::AlignHCenter);
        m_page->addCard(card);
        return;
    }
    if (mode == QLatin1String("empty")) {
        auto *card = new Card(m_page, true);
        card->setObjectName(QStringLiteral("emptyCard"));
        auto *p = plainLabel(QStringLiteral("Aucune campagne sur ce poste : synchronisez pour les charger."), nullptr, card);
        p->setAlignment(Qt::AlignCenter);
        card->body()->addWidget(p);
        card->body()->addSpacing(16);
        auto *sync = button(QStringLiteral("Synchroniser maintenant"), "primary");
        sync->setObjectName(QStringLiteral("syncNowButton"));
        connect(sync, &QPushButton::clicked, this, [this] { startDetached(m_ctx.cache.synchronize()); });
        card->body()->addWidget(sync, 0, Qt::AlignHCenter);
        m_page->addCard(card);
        return;
    }
    const bool early = mode == QLatin1String("early");
    if (early) {
        // The figures are those of the last save; the cache's records are not in yet. No
        // spinner: its frames would take the UI thread from the workers building the records.
        m_loadingNote = plainLabel(QStringLiteral("Chargement…"), "smallMuted", m_page);
        m_loadingNote->setObjectName(QStringLiteral("loadingNote"));
        m_loadingNote->setContentsMargins(0, 0, 0, 8);
        col->addWidget(m_loadingNote);
    }
    // The label must exist exactly when refresh() wrote an S in the signature, so both test the
    // same time: the saved one in early mode, the state's otherwise.
    const DashboardSummary *summary = early ? m_ctx.cache.earlyDashboard() : nullptr;
    if (!(summary ? summary->syncedAt : state.syncedAt()).isEmpty()) {
        m_lastSync = plainLabel({}, "smallMuted", m_page);
        m_lastSync->setObjectName(QStringLiteral("lastSync"));
        col->addWidget(m_lastSync);
    }
    if (!sections.empty()) {
        auto *decennial = button(QStringLiteral("Avancement décennal (graphique)"), "secondary", true, m_page);
        decennial->setObjectName(QStringLiteral("openDecennial"));
        decennial->setEnabled(!early);
        m_decennial = decennial;
        connect(decennial, &QPushButton::clicked, this, [this] { m_ctx.router.push(QStringLiteral("/decennial")); });
        col->addSpacing(12);
        col->addWidget(decennial, 0, Qt::AlignLeft);
    }
    bool first = true;
    for (const auto &section : sections) {
        col->addSpacing(first ? 28 : 56);
        first = false;
        SectionWidgets w;
        col->addWidget(buildSection(section, w));
        m_sections.push_back(std::move(w));
    }
    // The builders leave bars, percentages and tiles blank; they are filled here, by the same code
    // that later updates them in place.
    updateValues(sections);
}

// The body of a section: a 2 px line on its left, content 16 px to its right, and the fold
// toggle sitting on the line at the body's top-left corner.
class SectionBody : public QWidget {
public:
    explicit SectionBody(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Centred on x = 9, the middle of the 18 px toggle, which stands at x = 0. The body's left
        // margin of 26 px is these 10 px plus the 16 px gap.
        p.fillRect(QRect(8, 0, 2, height()), theme::foldLine);
    }
};

QWidget *DashboardView::buildSection(const DashboardSection &section, SectionWidgets &out)
{
    auto *root = new QWidget(m_page);
    root->setObjectName(QStringLiteral("section"));
    root->setProperty("sectionKey", section.key);
    auto *v = new QVBoxLayout(root);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(sectionTitle(section.key == QStringLiteral("Sans décennie") ? QStringLiteral("Hors récolement décennal")
                                                                             : QStringLiteral("Récolement décennal ") + section.key,
                              root));

    auto *progressRow = new QHBoxLayout;
    progressRow->setContentsMargins(0, 4, 0, 14);
    progressRow->setSpacing(12);
    out.bar = new ProgressBar(root);
    out.pct = plainLabel({}, "pct", root);
    out.pct->setMinimumWidth(44);
    out.pct->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progressRow->addWidget(out.bar, 1);
    progressRow->addWidget(out.pct);
    v->addLayout(progressRow);

    auto *bodyFrame = new SectionBody(root);
    auto *bodyLayout = new QVBoxLayout(bodyFrame);
    bodyLayout->setContentsMargins(26, 12, 0, 0);
    bodyLayout->setSpacing(0);
    out.tiles = new StatTiles(bodyFrame);
    bodyLayout->addWidget(out.tiles);
    bodyLayout->addSpacing(12);
    auto *grid = new QWidget(bodyFrame);
    auto *gridLayout = new GridFlowLayout(280, 12, grid);
    for (std::size_t j = 0; j < section.campaigns.size(); ++j) {
        SectionWidgets::CampaignCard cc;
        // The same test as the 0 or 1 in the signature, so a campaign that gets its first fiche
        // comes back here for another kind of card.
        gridLayout->addWidget(buildCampaignCard(section.campaigns[j], section.campaignStats[j].total > 0, cc));
        // Cards without a progress row are stored too, so that index j stays the same in the cards
        // and in the section's campaigns.
        out.cards.push_back(cc);
    }
    bodyLayout->addWidget(grid);

    // Room for the toggle when the body is folded away.
    auto *foldHolder = new QWidget(root);
    auto *holder = new QVBoxLayout(foldHolder);
    holder->setContentsMargins(0, 10, 0, 0);
    holder->setSpacing(0);
    holder->addWidget(bodyFrame);
    // 10 px above the body and 18 px for the toggle. A hidden body takes no room in its layout, so
    // without this the holder would shrink to its margin and cut the toggle off.
    foldHolder->setMinimumHeight(10 + 18);
    v->addWidget(foldHolder);

    // A child of the holder and not of the body, so it stays in sight when the body is hidden. No
    // layout places it: it is moved to y = 7, 3 px above the body's top, and raised to lie over
    // the line.
    out.toggle = new FoldToggle(foldHolder);
    out.toggle->setObjectName(QStringLiteral("foldToggle"));
    out.toggle->move(0, 10 - 3);
    out.toggle->raise();
    const QString key = section.key;
    // The key is copied since section belongs to the caller and may be gone when the click comes.
    // The new state is read from m_folded, not from the button, whose checked state the click has
    // already flipped.
    connect(out.toggle, &QAbstractButton::clicked, this, [this, key] { setFolded(key, !m_folded.contains(key)); });

    out.key = section.key;
    out.root = root;
    out.body = bodyFrame;
    const bool folded = m_folded.contains(key);
    bodyFrame->setVisible(!folded);
    out.toggle->setOpen(!folded);
    return root;
}

Card *DashboardView::buildCampaignCard(const std::shared_ptr<Campaign> &campaign, bool hasFiches,
                                       SectionWidgets::CampaignCard &out)
{
    auto *card = new Card;
    card->setObjectName(QStringLiteral("campaignCard"));
    card->setProperty("campaignId", campaign->id);
    // Its screen needs the records.
    card->setPressable(m_mode != QLatin1String("early"));
    card->setAccessibleName(campaign->label);
    auto *body = card->body();
    auto *idno = plainLabel(campaign->idno, "idno", card);
    idno->setFont(theme::monospaceFont(12));
    body->addWidget(idno);
    auto *label = plainLabel(campaign->label, "cardHeading", card);
    label->setWordWrap(true);
    body->addWidget(label);
    body->addSpacing(4);
    if (!campaign->datesPrevisionnelles.isEmpty()) {
        auto *prev = plainLabel(QStringLiteral("Prévisionnel : ") + campaign->datesPrevisionnelles, "smallMuted", card);
        prev->setWordWrap(true);
        body->addWidget(prev);
    }
    // Without fiches out.progress and out.bar stay null, which updateValues() takes as the sign to
    // skip the card.
    if (hasFiches) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 8, 0, 4);
        row->addWidget(plainLabel(QStringLiteral("Avancement"), "smallMuted", card));
        row->addStretch(1);
        out.progress = plainLabel({}, "small", card);
        out.progress->setStyleSheet(QStringLiteral("font-weight: 700;"));
        row->addWidget(out.progress);
        body->addLayout(row);
        out.bar = new ProgressBar(card);
        body->addWidget(out.bar);
    } else {
        auto *badge = plainLabel(QStringLiteral("0 fiche"), "badge", card);
        body->addSpacing(8);
        body->addWidget(badge, 0, Qt::AlignLeft);
    }
    out.id = campaign->id;
    out.card = card;
    // Only the id is captured: a later synchronisation may replace the record while this card
    // stays on the page.
    const qint64 id = campaign->id;
    connect(card, &Card::pressed, this, [this, id] { m_ctx.router.push(QStringLiteral("/campaign/%1").arg(id)); });
    return card;
}

void DashboardView::updateValues(const std::vector<DashboardSection> &sections)
{
    // Pairing by index holds because a refresh comes here without a rebuild only when the
    // signature, with its keys and ids in order, is that of the widgets. Modes without sections
    // pass an empty list, and nothing is touched.
    for (size_t i = 0; i < sections.size() && i < m_sections.size(); ++i) {
        const DashboardSection &s = sections[i];
        SectionWidgets &w = m_sections[i];
        w.bar->setPercent(s.stats.pct);
        w.pct->setText(QString::number(s.stats.pct) + QStringLiteral(" %"));
        w.tiles->setTiles({{QString::number(s.campaigns.size()), agreed(s.campaigns.size(), "campagne", "campagnes")},
                           {QString::number(s.stats.total), agreed(s.stats.total, "objet à récoler", "objets à récoler")},
                           {QString::number(s.stats.recoles), agreed(s.stats.recoles, "récolé", "récolés")},
                           {QString::number(s.stats.pct) + QStringLiteral(" %"), QStringLiteral("réalisé")}});
        for (size_t j = 0; j < s.campaigns.size() && j < w.cards.size(); ++j) {
            auto &cc = w.cards[j];
            if (!cc.progress)
                continue;
            const CampaignStats &st = s.campaignStats[j];
            cc.progress->setText(QStringLiteral("%1 / %2").arg(st.recoles).arg(st.total));
            cc.bar->setPercent(st.pct);
        }
    }
}

// The records are in: the page shown from the kept figures becomes the live one.
void DashboardView::leaveEarly()
{
    delete m_loadingNote;
    m_loadingNote = nullptr;
    if (m_decennial)
        m_decennial->setEnabled(true);
    for (auto &w : m_sections)
        for (auto &cc : w.cards)
            cc.card->setPressable(true);
}

void DashboardView::setFolded(const QString &key, bool folded)
{
    // Only folded keys are stored, so a section not seen before starts open. Folding is not part
    // of the signature: the widgets are changed right here, without a refresh.
    if (folded)
        m_folded.insert(key);
    else
        m_folded.remove(key);
    for (auto &w : m_sections)
        if (w.key == key) {
            w.body->setVisible(!folded);
            w.toggle->setOpen(!folded);
        }
}
