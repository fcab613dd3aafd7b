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
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

static const char *const kKeyFactCodes[] = {"recolement_decennal", "campagne_date_prev", "date_campagne_c",
                                            "campagne_champs_c", "campagne_date_pv"};

FicheRow::FicheRow(const QString &label, const QString &idno, bool done, QWidget *parent, bool pending)
    : PressableFrame(parent)
{
    setObjectName(QStringLiteral("ficheRow"));
    setPressable(true);
    setAccessibleName(label);
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(14, 12, 14, 12);
    h->setSpacing(12);
    auto *left = new QVBoxLayout;
    left->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->setSpacing(0);
    auto *title = plainLabel(label, nullptr, this);
    title->setObjectName(QStringLiteral("ficheLabel"));
    QFont f = theme::font(15, 550);
    title->setFont(f);
    // Cut with an ellipsis when the row is too narrow; the badge follows the text.
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_title = title;
    m_label = label;
    top->addWidget(title);
    if (done) {
        auto *badge = plainLabel(QStringLiteral("✓"), "okBadge", this);
        m_badge = badge;
        badge->setObjectName(QStringLiteral("doneBadge"));
        badge->setToolTip(QStringLiteral("Récolement fait"));
        top->addWidget(badge);
    }
    top->addStretch(1);
    left->addLayout(top);
    auto *id = plainLabel(idno, "idno", this);
    id->setFont(theme::monospaceFont(12));
    if (pending) {
        auto *line = new QHBoxLayout;
        line->setSpacing(0);
        line->addWidget(id);
        auto *marker = plainLabel(QStringLiteral("Modifications non envoyées"), "warnBadge", this);
        marker->setObjectName(QStringLiteral("pendingBadge"));
        line->addWidget(marker);
        line->addStretch(1);
        left->addLayout(line);
    } else {
        left->addWidget(id);
    }
    h->addLayout(left, 1);
    h->addWidget(plainLabel(QStringLiteral("›"), "muted", this));
}

void FicheRow::resizeEvent(QResizeEvent *e)
{
    PressableFrame::resizeEvent(e);
    // Room for the label: the row less its padding, the chevron and the badge.
    const int room = std::max(40, width() - 14 - 14 - 12 - 16 - (m_badge ? m_badge->sizeHint().width() + 8 : 0));
    const QString elided = m_title->fontMetrics().elidedText(m_label, Qt::ElideRight, room);
    if (elided != m_title->text())
        m_title->setText(elided);
    m_title->setFixedWidth(std::min(room, m_title->fontMetrics().horizontalAdvance(elided) + 2));
}

void FicheRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(path, hovered() ? theme::background : theme::surface);
    p.setPen(QPen(hasFocus() ? theme::accent : theme::border, 1));
    p.drawPath(path);
}

CampaignView::CampaignView(UiContext &ctx, QWidget *parent) : Screen(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("CampaignView"));
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_filterBar = new FilterBar(this);
    m_filterBar->hide();
    connect(m_filterBar, &FilterBar::filterChanged, this, &CampaignView::setFilter);
    m_coalescer = new Coalescer([this] { refresh(); }, this);
    connect(&ctx.cache.state(), &SyncState::changed, m_coalescer, &Coalescer::trigger);
}

void CampaignView::setFilter(const ListFilter &filter)
{
    if (filter.isActive())
        m_ctx.filters.insert(m_campaignId, filter);
    else
        m_ctx.filters.remove(m_campaignId);
    applyFilter();
}

void CampaignView::applyFilter()
{
    const ListFilter filter = m_ctx.filters.value(m_campaignId);
    const SearchQuery text(filter.text);
    int shown = 0;
    // Rows shown or hidden one by one inside a visible list each send their events and
    // invalidate the layout; inside a hidden one they only change state until it is shown.
    QWidget *list = m_rows.empty() ? nullptr : m_rows.front().widget->parentWidget();
    const bool relist = list && !list->isHidden();
    if (relist)
        list->hide();
    for (const Row &r : m_rows) {
        const bool pass = passesFilter(*r.fiche, filter.chip) && (text.isEmpty() || text.matches(r.haystack));
        if (r.widget->isHidden() == pass)
            r.widget->setVisible(pass);
        shown += pass;
    }
    if (relist)
        list->show();
    if (m_noMatch)
        m_noMatch->setVisible(shown == 0 && !m_rows.empty());
}

QList<qint64> CampaignView::shownFiches() const
{
    QList<qint64> out;
    for (const Row &r : m_rows)
        if (!r.widget->isHidden())
            out << r.fiche->id;
    return out;
}

void CampaignView::setRouteId(const QString &id)
{
    m_id = id;
    refresh();
}

void CampaignView::refresh()
{
    QWidget *focused = QApplication::focusWidget();
    const bool filterFocused = focused && m_filterBar->isAncestorOf(focused);
    m_filterBar->hide();
    m_filterBar->setParent(this);
    m_rows.clear();
    m_noMatch = nullptr;
    if (m_page) {
        m_outer->removeWidget(m_page);
        m_page->deleteLater();
    }
    while (m_outer->count())
        delete m_outer->takeAt(0);
    auto *page = new Page(this);
    m_page = page;
    m_outer->addWidget(page);
    m_outer->addStretch(1);
    QVBoxLayout *col = page->column();

    bool ok = false;
    const qint64 id = m_id.toLongLong(&ok);
    const auto campaign = ok ? m_ctx.cache.state().campaignById(id) : nullptr;
    m_campaignId = campaign ? campaign->id : 0;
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

    auto *card = new Card(page);
    card->setObjectName(QStringLiteral("campaignCard"));
    auto *body = card->body();
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(plainLabel(campaign->idno, "small", card), 1, Qt::AlignVCenter);
    header->addWidget(reportActions(card), 0, Qt::AlignTop);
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
    auto *title = plainLabel(campaign->label, "heading", card);
    title->setWordWrap(true);
    body->addWidget(title);
    body->addSpacing(14);
    auto *stats = new StatsPanel(card);
    const CampaignStats figures = campaignStats(*campaign);
    stats->setStats(figures);
    body->addWidget(stats);
    body->addSpacing(16);

    auto *facts = new KeyValueList(m_ctx.responsive, card);
    facts->setObjectName(QStringLiteral("keyFacts"));
    const std::pair<const char *, QString> rows[] = {
        {"Numéro de campagne", campaign->idno},
        {"Récolement décennal", campaign->decennal},
        {"Dates prévisionnelles", campaign->datesPrevisionnelles},
        {"Dates effectives", campaign->datesEffectives},
        {"Champs couverts", campaign->champsCouverts},
        {"Date du procès-verbal", campaign->datePv},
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
    for (const auto &[code, values] : ca::membersInOrder(campaign->attributes)) {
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
    page->addCard(card);

    col->addSpacing(22);
    col->addWidget(sectionTitle(QStringLiteral("Objets à récoler (%1)").arg(campaign->fiches.size()), page));
    col->addSpacing(10);
    if (campaign->fiches.empty()) {
        auto *none = plainLabel(QStringLiteral("Aucune fiche rattachée."), "smallMuted", page);
        none->setObjectName(QStringLiteral("noFiche"));
        col->addWidget(none);
    }
    if (campaign->fiches.empty())
        return;

    m_filterBar->setCounts(figures);
    m_filterBar->setFilter(m_ctx.filters.value(m_campaignId));
    col->addWidget(m_filterBar);
    m_filterBar->show();
    col->addSpacing(12);
    m_noMatch = plainLabel(QStringLiteral("Aucune fiche ne correspond au filtre."), "smallMuted", page);
    m_noMatch->setObjectName(QStringLiteral("noMatchingFiche"));
    m_noMatch->hide();
    col->addWidget(m_noMatch);
    auto *list = new QWidget(page);
    list->setObjectName(QStringLiteral("ficheList"));
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(8);
    const auto &lists = m_ctx.cache.lists();
    for (const auto &f : orderedFiches(*campaign)) {
        // The list is in inventory-number order: show that number beside the fiche's own.
        const QString inventory = inventoryNumber(*f);
        const QString ids = inventory.isEmpty() ? f->idno
            : f->idno.isEmpty() ? inventory : inventory + QStringLiteral("  ·  ") + f->idno;
        auto *row = new FicheRow(f->label, ids, isDone(*f, lists), list, m_ctx.pending.pendingFor(f->id) != nullptr);
        const qint64 ficheId = f->id;
        connect(row, &FicheRow::pressed, this, [this, ficheId] { m_ctx.router.push(QStringLiteral("/fiche/%1").arg(ficheId)); });
        listLayout->addWidget(row);
        m_rows.push_back({row, f, ficheHaystack(*f)});
    }
    col->addWidget(list);
    applyFilter();
    if (filterFocused)
        focused->setFocus(Qt::OtherFocusReason);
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
    refresh();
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
        refresh();
        co_return;
    }
    path = QFileInfo(path).absoluteFilePath();
    m_export.tone = QStringLiteral("info");
    m_export.text = pdf ? QStringLiteral("Préparation du procès-verbal…") : QStringLiteral("Préparation de l’export…");
    refresh();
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
    refresh();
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
    refresh();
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
