#include "ui/campaignview.h"

#include "ca/terms.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "form/pending.h"
#include "platform/errors.h"
#include "platform/linkopener.h"
#include "platform/task.h"
#include "report/report.h"
#include "ui/attrdisplay.h"
#include "ui/fichelist.h"
#include "ui/filterbar.h"
#include "ui/router.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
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

static const char *const kKeyFactCodes[] = {"recolement_decennal", "campagne_date_prev", "date_campagne_c",
                                            "campagne_champs_c", "campagne_date_pv"};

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
    connect(m_list, &FicheListView::opened, this, [this](const QModelIndex &i) {
        m_ctx.router.push(QStringLiteral("/fiche/%1").arg(i.data(FicheListModel::FicheIdRole).toLongLong()));
    });
    m_coalescer = new Coalescer([this] { refresh(); }, this);
    connect(&ctx.cache.state(), &SyncState::changed, m_coalescer, &Coalescer::trigger);
}

void CampaignView::setFilter(const ListFilter &filter)
{
    if (filter.isActive())
        m_ctx.filters.insert(m_campaignId, filter);
    else
        m_ctx.filters.remove(m_campaignId);
    m_model->setFilter(filter);
    showNoMatch();
}

void CampaignView::showNoMatch()
{
    if (m_noMatch)
        m_noMatch->setVisible(m_model->rowCount() == 0 && m_model->totalCount() > 0);
}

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

void CampaignView::refresh()
{
    bool ok = false;
    const qint64 id = m_id.toLongLong(&ok);
    const auto campaign = ok ? m_ctx.cache.state().campaignById(id) : nullptr;
    if (m_page && campaign && campaign->id == m_campaignId && !campaign->fiches.empty() == m_hasFiches)
        update(campaign);
    else
        rebuild(campaign);
}

void CampaignView::fillList(const Campaign &campaign)
{
    const auto &lists = m_ctx.cache.lists();
    std::vector<FicheListRow> rows;
    rows.reserve(campaign.fiches.size());
    for (auto &f : orderedFiches(campaign)) {
        // The list is in inventory-number order: show that number beside the fiche's own.
        FicheListRow r{f, f->label, ficheIdsText(inventoryNumber(*f), f->idno), isDone(*f, lists),
                       ficheRowMarker(m_ctx.pending.pendingFor(f->id) != nullptr,
                                      m_ctx.cache.state().draftFor(f->id, m_ctx.pending.instance()) != nullptr),
                       ficheHaystack(*f)};
        rows.push_back(std::move(r));
    }
    const qint64 current = m_model->ficheAt(m_list->currentIndex().row());
    m_model->setRows(std::move(rows));
    if (current && !m_list->currentIndex().isValid())
        m_list->setCurrentRowQuietly(m_model->rowOf(current));
    showNoMatch();
}

// The card shows the last export's outcome: a change of it rebuilds the card.
void CampaignView::refreshCard()
{
    m_cardStale = true;
    refresh();
}

void CampaignView::update(const std::shared_ptr<Campaign> &campaign)
{
    const CampaignStats figures = campaignStats(*campaign);
    if (m_cardCampaign.lock() == campaign && !m_cardStale) {
        m_stats->setStats(figures);
    } else {
        Card *card = buildCard(campaign, figures, m_page);
        delete m_page->column()->replaceWidget(m_card, card);
        delete m_card;
        m_card = card;
        card->show();
    }
    m_listTitle->setText(QStringLiteral("Objets à récoler (%1)").arg(campaign->fiches.size()));
    if (m_hasFiches) {
        m_filterBar->setCounts(figures);
        fillList(*campaign);
    }
}

void CampaignView::rebuild(const std::shared_ptr<Campaign> &campaign)
{
    QWidget *focused = QApplication::focusWidget();
    const bool filterFocused = focused && m_filterBar->isAncestorOf(focused);
    for (QWidget *kept : {static_cast<QWidget *>(m_filterBar), static_cast<QWidget *>(m_list)}) {
        kept->hide();
        kept->setParent(this);
    }
    m_model->setRows({});
    m_noMatch = nullptr;
    m_card = nullptr;
    m_stats = nullptr;
    m_cardCampaign.reset();
    m_listTitle = nullptr;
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

    m_campaignId = campaign ? campaign->id : 0;
    m_hasFiches = campaign && !campaign->fiches.empty();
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
    if (!m_hasFiches) {
        auto *none = plainLabel(QStringLiteral("Aucune fiche rattachée."), "smallMuted", page);
        none->setObjectName(QStringLiteral("noFiche"));
        col->addWidget(none);
        return;
    }

    m_filterBar->setCounts(figures);
    const ListFilter filter = m_ctx.filters.value(m_campaignId);
    m_filterBar->setFilter(filter);
    col->addWidget(m_filterBar);
    m_filterBar->show();
    col->addSpacing(12);
    m_noMatch = plainLabel(QStringLiteral("Aucune fiche ne correspond au filtre."), "smallMuted", page);
    m_noMatch->setObjectName(QStringLiteral("noMatchingFiche"));
    m_noMatch->hide();
    col->addWidget(m_noMatch);
    m_list->setParent(page);
    col->addWidget(m_list);
    m_list->show();
    QWidget::setTabOrder(m_filterBar->textField(), m_list);
    m_model->setFilter(filter);
    fillList(*campaign);
    if (filterFocused)
        focused->setFocus(Qt::OtherFocusReason);
}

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
    auto *actionsLayout = static_cast<QBoxLayout *>(actions->layout());
    const auto arrange = [header, actionsLayout](bool narrow) {
        header->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        actionsLayout->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    };
    arrange(m_ctx.responsive.narrow());
    connect(&m_ctx.responsive, &Responsive::narrowChanged, card, arrange);
    body->addLayout(header);
    if (!m_export.text.isEmpty()) {
        body->addSpacing(8);
        auto *line = new QHBoxLayout;
        line->setSpacing(8);
        auto *status = alertLabel(m_export.tone, m_export.text, card);
        status->setObjectName(QStringLiteral("reportStatus"));
        line->addWidget(status, 1);
        if (!m_export.path.isEmpty() && !m_export.busy) {
            auto *open = button(QStringLiteral("Ouvrir le fichier"), "secondary", true, card);
            open->setObjectName(QStringLiteral("openReportFile"));
            connect(open, &QPushButton::clicked, this, [this, path = m_export.path] { startDetached(openExported(path)); });
            line->addWidget(open, 0, Qt::AlignVCenter);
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
        if (std::find(std::begin(kKeyFactCodes), std::end(kKeyFactCodes), code) != std::end(kKeyFactCodes))
            continue;
        const QString c = QString::fromStdString(code);
        others->addRow(attributeLabel(c), attrValuesWidget(attrLines(values ? *values : Json(), c)));
    }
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

QWidget *CampaignView::reportActions(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    const std::pair<const char *, ReportKind> actions[] = {
        {"Procès-verbal (brouillon)", ReportKind::Pdf},
        {"Exporter (CSV)", ReportKind::Csv},
    };
    for (const auto &[text, kind] : actions) {
        auto *b = button(QString::fromUtf8(text), "secondary", true, box);
        b->setObjectName(kind == ReportKind::Pdf ? QStringLiteral("reportPdfButton") : QStringLiteral("reportCsvButton"));
        b->setEnabled(!m_export.busy);
        connect(b, &QPushButton::clicked, this, [this, kind = kind] { startDetached(exportReport(kind)); });
        h->addWidget(b);
    }
    return box;
}

namespace {

// The model and the file, built on a worker from the copied records; the failure's text or empty.
QFuture<QString> writeInBackground(std::shared_ptr<const ReportSnapshot> snapshot, QString path, bool pdf)
{
    return QtConcurrent::run([snapshot = std::move(snapshot), path = std::move(path), pdf] {
        const CampaignReport report = buildCampaignReport(*snapshot);
        return pdf ? writeReportPdf(report, path) : writeReportCsv(report, path);
    });
}

} // namespace

QCoro::Task<void> CampaignView::exportReport(ReportKind kind)
{
    bool ok = false;
    const qint64 id = m_id.toLongLong(&ok);
    const auto campaign = ok ? m_ctx.cache.state().campaignById(id) : nullptr;
    if (!campaign || m_export.busy)
        co_return;
    const bool pdf = kind == ReportKind::Pdf;
    const QDate today = QDate::currentDate();
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::homePath();
    const QString suggested = QDir(dir).filePath(
        reportFileName(*campaign, today, pdf ? QStringLiteral("proces-verbal") : QStringLiteral("fiches"),
                       pdf ? QStringLiteral("pdf") : QStringLiteral("csv")));
    m_export = {true, {}, {}, {}};
    refreshCard();
    QPointer<CampaignView> self(this);
    // Plain locals: g++ 12 mishandles conditional temporaries in a co_await expression.
    const QString title = pdf ? QStringLiteral("Enregistrer le procès-verbal (brouillon)")
                              : QStringLiteral("Exporter les fiches (CSV)");
    const QString filter = pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("CSV (*.csv)");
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
    QFuture<QString> writing = writeInBackground(
        std::make_shared<ReportSnapshot>(takeReportSnapshot(*campaign, m_ctx.cache.lists(), today)), path, pdf);
    const QString failure = co_await writing;
    if (!self)
        co_return;
    m_export.busy = false;
    if (failure.isEmpty()) {
        m_export.tone = QStringLiteral("ok");
        const QString name = QFileInfo(path).fileName();
        m_export.text = QStringLiteral("✓ Enregistré : ") + name;
        m_export.path = path;
    } else {
        m_export.tone = QStringLiteral("err");
        m_export.text = failure;
    }
    refreshCard();
}

QCoro::Task<void> CampaignView::openExported(QString path)
{
    QPointer<CampaignView> self(this);
    QString failure;
    try {
        co_await m_ctx.links.openFile(path);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!self || failure.isEmpty() || m_export.path != path)
        co_return;
    m_export.tone = QStringLiteral("err");
    m_export.text = QStringLiteral("Le fichier n’a pas pu être ouvert : ") + failure;
    refreshCard();
}

QCoro::Task<QString> chooseSavePathWithDialog(QWidget *parent, QString suggested, QString title, QString filter)
{
    // Window-modal and opened with open(): no nested event loop, the coroutine resumes on the
    // dialog's answer while the rest of the application keeps running.
    QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent->window() : nullptr, title, suggested, filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QFileInfo(suggested).suffix());
    dialog->selectFile(suggested);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return QString();
    const QString chosen = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
    dialog->deleteLater();
    co_return chosen;
}
