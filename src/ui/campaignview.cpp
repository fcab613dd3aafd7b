/*
 * Shows one campaign as a page: a card with statistics, facts and report buttons, then a
 * filterable list of its fiches with scanning and selection. A route id or a cache change leads to
 * refresh(), which either updates the standing page or rebuilds it; the filter bar, list,
 * selection bar and scan panel outlive each rebuild. A report button starts a coroutine that asks
 * for a path, copies the records on the UI thread, writes the file on a worker and keeps its
 * progress in m_export, which buildCard() reads. After each wait the coroutine must check that the
 * view still exists.
 */
#include "ui/campaignview.h"

#include "ca/terms.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "form/finalrecord.h"
#include "form/pending.h"
#include "platform/errors.h"
#include "platform/linkopener.h"
#include "platform/task.h"
#include "report/report.h"
#include "ui/attrdisplay.h"
#include "ui/fichelist.h"
#include "ui/filterbar.h"
#include "ui/router.h"
#include "ui/scanpanel.h"
#include "ui/selectionbar.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

// Attributes the card already shows as key facts. buildCard() skips them under "Autres
// informations", so a fact added there from another attribute needs its code here too, or it
// appears twice.
static const char *const kKeyFactCodes[] = {"recolement_decennal", "campagne_date_prev", "date_campagne_c",
                                            "campagne_champs_c", "campagne_date_pv"};

// The filter bar, list, selection bar and scan panel are created once, hidden and outside any
// layout; rebuild() moves them into the current page. Their state and signal connections therefore
// survive a page change.
CampaignView::CampaignView(UiContext &ctx, QWidget *parent) : Screen(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("CampaignView"));
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_filterBar = new FilterBar(this);
    m_filterBar->hide();
    connect(m_filterBar, &FilterBar::filterChanged, this, &CampaignView::setFilter);
    m_model = new FicheListModel(this);
    m_list = new FicheListView(this);
    m_list->setModel(m_model);
    m_list->hide();
    m_selectionBar = new SelectionBar(ctx, m_model, this);
    m_selectionBar->hide();
    m_scanPanel = new ScanPanel(ctx, this);
    m_scanPanel->hide();
    connect(m_list, &FicheListView::opened, this, [this](const QModelIndex &i) {
        m_ctx.router.push(QStringLiteral("/fiche/%1").arg(i.data(FicheListModel::FicheIdRole).toLongLong()));
    });
    // Cache changes go through the coalescer instead of calling refresh() directly, because a
    // refresh recomputes the statistics and every row of the list.
    m_coalescer = new Coalescer([this] { refresh(); }, this);
    connect(&ctx.cache.state(), &SyncState::changed, m_coalescer, &Coalescer::trigger);
}

// The result tells the caller whether the scan was consumed here. It is false when the campaign is
// not in the cache or the scan panel is inactive, leaving the code to be handled elsewhere.
bool CampaignView::takeScan(const QString &code, const std::vector<qint64> &matches)
{
    const auto campaign = m_ctx.cache.state().campaignById(m_campaignId);
    if (!campaign)
        return false;
    if (m_scanPanel->active()) {
        m_scanPanel->takeScan(code, matches);
        return true;
    }
    return false;
}

// The filter is remembered per campaign in the shared context, so rebuild() can restore it when
// the user comes back. An inactive filter is removed rather than stored, and a missing entry reads
// back as the default filter.
void CampaignView::setFilter(const ListFilter &filter)
{
    if (filter.isActive())
        m_ctx.filters.insert(m_campaignId, filter);
    else
        m_ctx.filters.remove(m_campaignId);
    m_model->setFilter(filter);
    m_scanPanel->setPlace(filter.location);
    showNoMatch();
}

// The message means that the filter hides everything, not that the campaign is empty: with 0 rows
// shown out of 40 it appears, with 0 out of 0 it stays hidden. The label exists only on a page
// with fiches, hence the null test.
void CampaignView::showNoMatch()
{
    if (m_noMatch)
        m_noMatch->setVisible(m_model->rowCount() == 0 && m_model->totalCount() > 0);
}

// Ids in the order of the model's current rows, so fiches hidden by the filter are left out.
QList<qint64> CampaignView::shownFiches() const
{
    QList<qint64> out;
    for (int row = 0; row < m_model->rowCount(); ++row)
        out << m_model->ficheAt(row);
    return out;
}

void CampaignView::setRouteId(const QString &id)
{
    m_id = id;
    m_page = nullptr;   // another campaign: a page of its own
    refresh();
}

// An id that is not a number gives a null campaign, just like an unknown one, and rebuild() then
// shows the "not found" card. That card is also replaced from here, once a sync brings the
// campaign in.
void CampaignView::refresh()
{
    bool ok = false;
    const qint64 id = m_id.toLongLong(&ok);
    const auto campaign = ok ? m_ctx.cache.state().campaignById(id) : nullptr;
    // The page is reused only if it shows this same campaign and its kind of content has not
    // changed. Going from 0 to 5 fiches needs a rebuild, since a page built for an empty campaign
    // holds no filter bar or list.
    if (m_page && campaign && campaign->id == m_campaignId && !campaign->fiches.empty() == m_hasFiches)
        update(campaign);
    else
        rebuild(campaign);
}

// Recomputes every row from the cached records and pending work, then puts back the current fiche.
// Called by both update() and rebuild(), after m_hasFiches is known to be true.
void CampaignView::fillList(const Campaign &campaign)
{
    const auto &lists = m_ctx.cache.lists();
    std::vector<FicheListRow> rows;
    rows.reserve(campaign.fiches.size());
    for (auto &f : orderedFiches(campaign)) {
        // The list is in inventory-number order: show that number beside the fiche's own.
        // A fiche found elsewhere than where it was says so on its row.
        QString ids = ficheIdsText(inventoryNumber(*f), f->idno);
        if (ficheMoved(*f))
            ids += QStringLiteral(" · déplacé");
        FicheListRow r{f, f->label, ids, isDone(*f, lists),
                       ficheRowMarker(m_ctx.pending.pendingFor(f->id) != nullptr,
                                      m_ctx.cache.state().draftFor(f->id, m_ctx.pending.instance()) != nullptr),
                       ficheHaystack(*f), ficheLocations(*f)};
        rows.push_back(std::move(r));
    }
    // Remembered by fiche id, not by row: the new rows may place the same fiche elsewhere. It has
    // to be read before setRows() replaces them.
    const qint64 current = m_model->ficheAt(m_list->currentIndex().row());
    m_model->setRows(std::move(rows));
    // Restored only if the model change lost the current index; an index that is still valid is
    // left alone.
    if (current && !m_list->currentIndex().isValid())
        m_list->setCurrentRowQuietly(m_model->rowOf(current));
    showNoMatch();
}

// The card shows the last export's outcome: a change of it rebuilds the card.
void CampaignView::refreshCard()
{
    // Without this flag update() would see the same campaign record and refresh only the
    // statistics. buildCard() clears it.
    m_cardStale = true;
    refresh();
}

// Refreshes the standing page without recreating the list or the filter bar, so what the user is
// typing is not disturbed. Valid only after refresh() has matched the page to the campaign.
void CampaignView::update(const std::shared_ptr<Campaign> &campaign)
{
    const CampaignStats figures = campaignStats(*campaign);
    // Compares record identity, not content: a different Campaign object under the same id
    // rebuilds the card, since its label or facts may differ. If the old record is gone, lock()
    // gives null, which never equals the campaign passed in.
    if (m_cardCampaign.lock() == campaign && !m_cardStale) {
        m_stats->setStats(figures);
    } else {
        Card *card = buildCard(campaign, figures, m_page);
        // replaceWidget() returns the old layout item, which the caller must delete, and leaves
        // the old card itself alive; the card is deleted separately. The new card is built first
        // so that it takes the same place in the column.
        delete m_page->column()->replaceWidget(m_card, card);
        delete m_card;
        m_card = card;
        card->show();
    }
    m_listTitle->setText(QStringLiteral("Objets à récoler (%1)").arg(campaign->fiches.size()).toUpper());
    if (m_hasFiches) {
        m_filterBar->setCounts(figures);
        m_filterBar->setLocations(locationCounts(*campaign));
        fillList(*campaign);
    }
}

// Discards the page and builds another: the "not found" card, the card with the scan panel alone,
// or the full page with the list. The lasting widgets must be taken out of the old page before it
// goes.
void CampaignView::rebuild(const std::shared_ptr<Campaign> &campaign)
{
    QWidget *focused = QApplication::focusWidget();
    // Noted before the widgets are hidden, because hiding a widget takes the keyboard focus away
    // from it.
    const bool filterFocused = focused && m_filterBar->isAncestorOf(focused);
    // A widget is destroyed with its parent, so these go back to the view before the old page is
    // deleted. They stay hidden unless the new page takes them in.
    for (QWidget *kept : {static_cast<QWidget *>(m_filterBar), static_cast<QWidget *>(m_list),
                          static_cast<QWidget *>(m_selectionBar), static_cast<QWidget *>(m_scanPanel)}) {
        kept->hide();
        kept->setParent(this);
    }
    m_model->setRows({});
    // These point to children of the page about to be deleted. Clearing them keeps showNoMatch()
    // and later updates off dead widgets, also when the new page does not create them.
    m_noMatch = nullptr;
    m_card = nullptr;
    m_stats = nullptr;
    m_cardCampaign.reset();
    m_listTitle = nullptr;
    // takeAt() hands over the layout item but not its widget, so each is released on its own. The
    // stretch below the page is an item without a widget.
    while (m_outer->count()) {
        QLayoutItem *item = m_outer->takeAt(0);
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    auto *page = new Page(this);
    m_page = page;
    m_outer->addWidget(page);
    m_outer->addStretch(1);
    QVBoxLayout *col = page->column();

    // Recorded before the early returns, since refresh() compares both values next time. Id 0
    // stands for "no campaign".
    m_campaignId = campaign ? campaign->id : 0;
    m_hasFiches = campaign && !campaign->fiches.empty();
    m_scanPanel->setCampaign(m_campaignId);
    if (!campaign) {
        auto *card = new Card(page, true);
        card->setObjectName(QStringLiteral("notFoundCard"));
        auto *p = plainLabel(QStringLiteral("Campagne introuvable. Elle n'est peut-être pas encore synchronisée."), "muted", card);
        p->setWordWrap(true);
        p->setAlignment(Qt::AlignCenter);
        card->body()->addWidget(p);
        card->body()->addSpacing(16);
        auto *back = button(QStringLiteral("Retour au tableau de bord"), "secondary", false, card);
        back->setObjectName(QStringLiteral("backToDashboard"));
        connect(back, &QPushButton::clicked, this, [this] { m_ctx.router.push(QStringLiteral("/")); });
        card->body()->addWidget(back, 0, Qt::AlignHCenter);
        page->addCard(card);
        return;
    }

    const CampaignStats figures = campaignStats(*campaign);
    m_card = buildCard(campaign, figures, page);
    page->addCard(m_card);

    col->addSpacing(22);
    m_listTitle = sectionTitle(QStringLiteral("Objets à récoler (%1)").arg(campaign->fiches.size()), page);
    col->addWidget(m_listTitle);
    col->addSpacing(10);
    // Also for a campaign without fiches: an object found may be one missing from the inventory.
    m_scanPanel->setParent(page);
    col->addWidget(m_scanPanel);
    m_scanPanel->show();
    col->addSpacing(10);
    if (!m_hasFiches) {
        auto *none = plainLabel(QStringLiteral("Aucune fiche rattachée."), "smallMuted", page);
        none->setObjectName(QStringLiteral("noFiche"));
        col->addWidget(none);
        return;
    }

    m_filterBar->setCounts(figures);
    m_filterBar->setLocations(locationCounts(*campaign));
    const ListFilter filter = m_ctx.filters.value(m_campaignId);
    // The bar, the scan panel and, further down, the model must all receive the same stored
    // filter; setFilter() keeps them together afterwards.
    m_filterBar->setFilter(filter);
    m_scanPanel->setPlace(filter.location);
    col->addWidget(m_filterBar);
    m_filterBar->show();
    col->addSpacing(12);
    m_noMatch = plainLabel(QStringLiteral("Aucune fiche ne correspond au filtre."), "smallMuted", page);
    m_noMatch->setObjectName(QStringLiteral("noMatchingFiche"));
    m_noMatch->hide();
    col->addWidget(m_noMatch);
    m_selectionBar->setParent(page);
    col->addWidget(m_selectionBar);
    m_selectionBar->show();
    col->addSpacing(10);
    m_list->setParent(page);
    col->addWidget(m_list);
    m_list->show();
    QWidget::setTabOrder(m_filterBar->textField(), m_list);
    // Set before fillList(), which ends in showNoMatch(): the row count it tests must already be
    // the filtered one, and m_noMatch must already exist.
    m_model->setFilter(filter);
    fillList(*campaign);
    // The focused field belongs to the filter bar, which survived the rebuild, so the pointer is
    // still good and typing can go on.
    if (filterFocused)
        focused->setFocus(Qt::OtherFocusReason);
}

// Builds the whole card from the record, the figures and m_export. It also points m_stats at the
// new panel and notes which record the card shows, so the caller must put the card on the page and
// drop the previous one.
Card *CampaignView::buildCard(const std::shared_ptr<Campaign> &record, const CampaignStats &figures, QWidget *parent)
{
    m_cardStale = false;
    m_cardCampaign = record;
    const Campaign &campaign = *record;
    auto *card = new Card(parent);
    card->setObjectName(QStringLiteral("campaignCard"));
    auto *body = card->body();
    // The idno with the report actions beside it; on a narrow window the actions go below it,
    // one above the other, so they never widen the page.
    auto *header = new QBoxLayout(QBoxLayout::LeftToRight);
    header->setSpacing(8);
    header->addWidget(plainLabel(campaign.idno, "small", card), 1);
    QWidget *actions = reportActions(card);
    header->addWidget(actions, 0);
    // The cast relies on reportActions() giving its box a QHBoxLayout, which is a QBoxLayout;
    // another kind of layout there would break it.
    auto *actionsLayout = static_cast<QBoxLayout *>(actions->layout());
    const auto arrange = [header, actionsLayout](bool narrow) {
        header->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        actionsLayout->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    };
    arrange(m_ctx.responsive.narrow());
    // The card is the context object, so the connection ends with it and the captured layouts are
    // not used after their card is deleted.
    connect(&m_ctx.responsive, &Responsive::narrowChanged, card, arrange);
    body->addLayout(header);
    if (!m_export.text.isEmpty()) {
        body->addSpacing(8);
        // On a narrow window the button goes below the message, which wraps even inside a long
        // file name (a break allowed after its separators).
        auto *line = new QBoxLayout(m_ctx.responsive.narrow() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        line->setSpacing(8);
        QString shown = m_export.text;
        // Adds a zero-width space after each underscore, hyphen, dot and slash: "fiches_12.csv"
        // may then wrap after "fiches_" or "12.". Only the displayed copy is changed;
        // m_export.text stays as it was.
        shown.replace(QRegularExpression(QStringLiteral("([_\\-./])")), QStringLiteral("\\1\u200B"));
        auto *status = alertLabel(m_export.tone, shown, card);
        status->setObjectName(QStringLiteral("reportStatus"));
        line->addWidget(status, 1);
        // Offered only once the export has ended with a file on disk; the path is still empty
        // during the work and after a failed write.
        if (!m_export.path.isEmpty() && !m_export.busy) {
            auto *open = button(QStringLiteral("Ouvrir le fichier"), "secondary", true, card);
            open->setObjectName(QStringLiteral("openReportFile"));
            // The path is copied into the handler, so the button keeps opening the file it was
            // made for even if m_export changes.
            connect(open, &QPushButton::clicked, this, [this, path = m_export.path] { startDetached(openExported(path)); });
            line->addWidget(open, 0, m_ctx.responsive.narrow() ? Qt::AlignLeft : Qt::AlignVCenter);
        }
        body->addLayout(line);
    }
    body->addSpacing(4);
    auto *title = plainLabel(campaign.label, "heading", card);
    title->setWordWrap(true);
    body->addWidget(title);
    body->addSpacing(14);
    m_stats = new StatsPanel(card);
    m_stats->setStats(figures);
    body->addWidget(m_stats);
    body->addSpacing(16);

    auto *facts = new KeyValueList(m_ctx.responsive, card);
    facts->setObjectName(QStringLiteral("keyFacts"));
    const std::pair<const char *, QString> rows[] = {
        {"Numéro de campagne", campaign.idno},
        {"Récolement décennal", campaign.decennal},
        {"Dates prévisionnelles", campaign.datesPrevisionnelles},
        {"Dates effectives", campaign.datesEffectives},
        {"Champs couverts", campaign.champsCouverts},
        {"Date du procès-verbal", campaign.datePv},
    };
    for (const auto &[label, value] : rows) {
        if (value.isEmpty())
            continue;
        auto *v = plainLabel(value, nullptr);
        v->setWordWrap(true);
        facts->addRow(QString::fromUtf8(label), v);
    }
    body->addWidget(facts);

    auto *others = new KeyValueList(m_ctx.responsive, card);
    others->setObjectName(QStringLiteral("otherInfo"));
    for (const auto &[code, values] : ca::membersInOrder(campaign.attributes)) {
        // The codes compare as text, because one side is a std::string. An attribute listed there
        // is already among the facts above.
        if (std::find(std::begin(kKeyFactCodes), std::end(kKeyFactCodes), code) != std::end(kKeyFactCodes))
            continue;
        const QString c = QString::fromStdString(code);
        others->addRow(attributeLabel(c), attrValuesWidget(attrLines(values ? *values : Json(), c)));
    }
    // The section title is added only if some attribute remained; otherwise the list, which is in
    // no layout but already a child of the card, is deleted at once.
    if (others->rowCount() > 0) {
        body->addSpacing(22);
        body->addWidget(sectionTitle(QStringLiteral("Autres informations"), card));
        body->addSpacing(10);
        body->addWidget(others);
    } else {
        delete others;
    }
    return card;
}

// The four buttons are disabled together while an export runs. They have no update of their own:
// refreshCard() makes new ones each time m_export.busy changes.
QWidget *CampaignView::reportActions(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    const std::tuple<const char *, ReportKind, const char *> actions[] = {
        {"Procès-verbal (brouillon)", ReportKind::Pdf, "reportPdfButton"},
        {"Procès-verbal définitif", ReportKind::Final, "reportFinalButton"},
        {"Exporter (CSV)", ReportKind::Csv, "reportCsvButton"},
        {"Exporter (tableur)", ReportKind::Xlsx, "reportXlsxButton"},
    };
    for (const auto &[text, kind, name] : actions) {
        auto *b = button(QString::fromUtf8(text), "secondary", true, box);
        b->setObjectName(QString::fromLatin1(name));
        b->setEnabled(!m_export.busy);
        connect(b, &QPushButton::clicked, this, [this, kind = kind] { startDetached(exportReport(kind)); });
        h->addWidget(b);
    }
    return box;
}

namespace {

// The model and the file, built on a worker from the copied records: the failure's text or
// empty, and for the final version the checksum printed at its foot.
enum class FileKind { Draft, Final, Csv, Xlsx };

// An empty failure means the file was written. The checksum and the fingerprints are filled for
// the final version only.
struct Written {
    QString failure;
    QString checksum;
    std::shared_ptr<const FicheFingerprints> fiches;   // what the final version covered
};

// The lambda owns the snapshot and the path, so the worker needs nothing from the view, which may
// be closed meanwhile. The snapshot is const from here on.
QFuture<Written> writeInBackground(std::shared_ptr<const ReportSnapshot> snapshot, QString path, FileKind kind)
{
    return QtConcurrent::run([snapshot = std::move(snapshot), path = std::move(path), kind] {
        const CampaignReport report = buildCampaignReport(*snapshot);
        switch (kind) {
        case FileKind::Draft: return Written{writeReportPdf(report, path), {}, {}};
        // The checksum comes from the same report that was just written, and the fingerprints from
        // the same snapshot, so all three describe one state of the records.
        case FileKind::Final:
            return Written{writeReportPdf(report, path, ReportStage::Final), reportChecksum(report),
                           std::make_shared<const FicheFingerprints>(ficheFingerprints(*snapshot))};
        case FileKind::Csv: return Written{writeReportCsv(report, path), {}, {}};
        case FileKind::Xlsx: return Written{writeReportXlsx(report, path), {}, {}};
        }
        return Written{};
    });
}

} // namespace

// Runs one export from the button to the final message: confirmation for the final version, choice
// of path, snapshot, writing, then recording. Each refusal or cancellation resets m_export, which
// enables the buttons again.
QCoro::Task<void> CampaignView::exportReport(ReportKind kind)
{
    bool ok = false;
    const qint64 id = m_id.toLongLong(&ok);
    const auto campaign = ok ? m_ctx.cache.state().campaignById(id) : nullptr;
    if (!campaign || m_export.busy)
        co_return;
    const bool pdf = kind == ReportKind::Pdf || kind == ReportKind::Final;
    // Taken once, before the dialogs, so the suggested file name and the report carry the same
    // date even if midnight passes while a dialog is open.
    const QDate today = QDate::currentDate();
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder may be undefined or not exist; the home directory then serves as the
    // starting point.
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::homePath();
    QString name, suffix, title, filter;
    FileKind file = FileKind::Draft;
    switch (kind) {
    case ReportKind::Pdf:
        name = QStringLiteral("proces-verbal"), suffix = QStringLiteral("pdf"), filter = QStringLiteral("PDF (*.pdf)");
        title = QStringLiteral("Enregistrer le procès-verbal (brouillon)");
        break;
    case ReportKind::Final:
        name = QStringLiteral("proces-verbal-definitif"), suffix = QStringLiteral("pdf"), filter = QStringLiteral("PDF (*.pdf)");
        title = QStringLiteral("Enregistrer le procès-verbal définitif");
        file = FileKind::Final;
        break;
    case ReportKind::Csv:
        name = QStringLiteral("fiches"), suffix = QStringLiteral("csv"), filter = QStringLiteral("CSV (*.csv)");
        title = QStringLiteral("Exporter les fiches (CSV)");
        file = FileKind::Csv;
        break;
    case ReportKind::Xlsx:
        name = QStringLiteral("fiches"), suffix = QStringLiteral("xlsx"), filter = QStringLiteral("Classeur (*.xlsx)");
        title = QStringLiteral("Exporter les fiches (tableur)");
        file = FileKind::Xlsx;
        break;
    }
    const QString suggested = QDir(dir).filePath(reportFileName(*campaign, today, name, suffix));
    // Marked busy before the first wait: the busy test above then turns away a second export while
    // a dialog is open. The rest is emptied, so the previous outcome leaves the card.
    m_export = {true, {}, {}, {}};
    refreshCard();
    // The view can be destroyed during any co_await. This pointer lives in the coroutine and
    // becomes null in that case, so it is tested after each wait before any member is touched.
    QPointer<CampaignView> self(this);
    if (kind == ReportKind::Final) {
        QCoro::Task<bool> asking = m_confirm(
            this, QStringLiteral("Procès-verbal définitif"),
            QStringLiteral("Établir la version définitive du procès-verbal ? Elle porte la date du jour et l’empreinte "
                           "des constats et des listes : toute modification ultérieure d’une fiche s’en distinguera."));
        const bool confirmed = co_await std::move(asking);
        if (!self)
            co_return;
        if (!confirmed) {
            m_export = {};
            refreshCard();
            co_return;
        }
    }
    QCoro::Task<QString> choosing = m_choosePath(this, suggested, title, filter);
    QString path = co_await std::move(choosing);
    if (!self)
        co_return;
    if (path.isEmpty()) {
        m_export = {};
        refreshCard();
        co_return;
    }
    path = QFileInfo(path).absoluteFilePath();
    m_export.tone = QStringLiteral("info");
    m_export.text = pdf ? QStringLiteral("Préparation du procès-verbal…") : QStringLiteral("Préparation de l’export…");
    refreshCard();
    // Copied here, on the UI thread that owns the records; read on the worker only.
    const ConnectionSettings &settings = m_ctx.settings.current();
    ReportInstitution who{settings.institution, settings.museeDeFrance, settings.responsable, settings.username};
    // A fiche changed after this instant is one the final version does not cover.
    const QDateTime madeAt = QDateTime::currentDateTime().addMSecs(-QTime::currentTime().msec());
    QCoro::Task<std::shared_ptr<ReportSnapshot>> copying =
        takeReportSnapshotInSlices(campaign, m_ctx.cache.lists(), today, std::move(who));
    std::shared_ptr<ReportSnapshot> snapshot = co_await std::move(copying);
    if (!self)
        co_return;
    // Filled in for drafts only, and before the snapshot is handed to the worker, since it reads
    // the cache state on the UI thread.
    if (file == FileKind::Draft)
        snapshot->final = coveredByFinal(m_ctx.cache.state(), *campaign);
    QFuture<Written> writing = writeInBackground(std::move(snapshot), path, file);
    const Written written = co_await writing;
    if (!self)
        co_return;
    QString recordFailure;
    // The campaign is marked only after the file has been written, so a failed write leaves no
    // record of a final version.
    if (written.failure.isEmpty() && file == FileKind::Final) {
        m_export.text = QStringLiteral("Inscription de la version définitive sur la campagne…");
        refreshCard();
        // A failure here must not end the coroutine: the file exists, and busy still has to be
        // cleared below or the buttons would stay disabled.
        try {
            // Named, as elsewhere: g++ 12 mishandles a temporary argument inside co_await.
            QCoro::Task<void> recording = recordFinalReport(m_ctx.cache, id, FinalReportRecord{madeAt, written.checksum},
                                                            written.fiches);
            co_await std::move(recording);
        } catch (const std::exception &e) {
            recordFailure = failureText(e);
        }
        if (!self)
            co_return;
    }
    m_export.busy = false;
    if (written.failure.isEmpty()) {
        // A written file whose recording failed is shown as an error, yet its path is kept so that
        // it can still be opened.
        m_export.tone = recordFailure.isEmpty() ? QStringLiteral("ok") : QStringLiteral("err");
        const QString name = QFileInfo(path).fileName();
        m_export.text = QStringLiteral("✓ Enregistré : ") + name;
        if (!recordFailure.isEmpty())
            m_export.text += QStringLiteral(" — mais la version définitive n’a pas pu être inscrite sur la campagne : ")
                + recordFailure;
        m_export.path = path;
    } else {
        m_export.tone = QStringLiteral("err");
        m_export.text = written.failure;
    }
    refreshCard();
}

// Success shows nothing; only a failure reaches the card. The path is taken by value because the
// coroutine can outlive the click that started it.
QCoro::Task<void> CampaignView::openExported(QString path)
{
    QPointer<CampaignView> self(this);
    QString failure;
    try {
        co_await m_ctx.links.openFile(path);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // Starting another export resets m_export.path, so a late failure about an earlier file does
    // not overwrite the newer message.
    if (!self || failure.isEmpty() || m_export.path != path)
        co_return;
    m_export.tone = QStringLiteral("err");
    m_export.text = QStringLiteral("Le fichier n’a pas pu être ouvert : ") + failure;
    refreshCard();
}

// Gives true only for a click on "Yes". "No" is the default button, so pressing Enter straight
// away does not confirm.
QCoro::Task<bool> confirmWithDialog(QWidget *parent, QString title, QString text)
{
    // Opened with open(), like the save dialog: no nested event loop.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                                                parent ? parent->window() : nullptr);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::No);
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
    // The box is a child of the window and may be destroyed with it during the wait; that counts
    // as a refusal.
    if (!box)
        co_return false;
    const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
    // Deferred, because the coroutine may have been resumed from inside the box's own finished
    // signal.
    box->deleteLater();
    co_return yes;
}

// Returns the chosen path, or an empty string if the dialog was cancelled or destroyed;
// exportReport() treats an empty path as a cancellation.
QCoro::Task<QString> chooseSavePathWithDialog(QWidget *parent, QString suggested, QString title, QString filter)
{
    // Window-modal and opened with open(): no nested event loop, the coroutine resumes on the
    // dialog's answer while the rest of the application keeps running.
    QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent->window() : nullptr, title, suggested, filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Appended when the user types a name without an extension: with "fiches.csv" suggested,
    // "inventaire" becomes "inventaire.csv".
    dialog->setDefaultSuffix(QFileInfo(suggested).suffix());
    dialog->selectFile(suggested);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return QString();
    // value(0) yields an empty string for an empty selection, where indexing would be invalid. It
    // is read before the dialog is released.
    const QString chosen = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
    dialog->deleteLater();
    co_return chosen;
}
