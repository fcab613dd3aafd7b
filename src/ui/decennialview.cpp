/*
 * Shows progress through a ten-year inventory check as a summary sentence, a line chart and a
 * monthly table, narrowed by period, campaign and place. The constructor builds the widgets once;
 * after that, filter changes and cache changes lead to refresh(), which recomputes m_picture from
 * the cached campaigns and m_filter and redraws the view from it. The axes are fitted separately
 * by fitAxes(), since they depend on the chart's width as well as on the data. Exports take the
 * current chart or m_picture on the UI thread and leave only encoding and writing to a worker.
 */
#include "ui/decennialview.h"

#include "cache/cache.h"
#include "platform/task.h"
#include "report/report.h"
#include "ui/layouts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCoroFuture>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QComboBox *choice(const QString &name, const QString &accessible, int chars, QWidget *parent)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(name);
    c->setAccessibleName(accessible);
    c->setFocusPolicy(Qt::StrongFocus);
    // The width comes from the character count given, not from the longest entry, so a long
    // campaign or place name cannot stretch the filter row.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(chars);
    return c;
}

// Fills a choice only when its entries changed, keeping the current one.
void setEntries(QComboBox *box, const std::vector<std::pair<QString, QVariant>> &entries, const QVariant &current)
{
    // Text and data are compared in order, and a different count settles it at once. Leaving an
    // identical list alone avoids rebuilding the box on each refresh.
    bool same = box->count() == int(entries.size());
    for (int i = 0; same && i < box->count(); ++i)
        same = box->itemText(i) == entries[std::size_t(i)].first && box->itemData(i) == entries[std::size_t(i)].second;
    // clear(), addItem() and setCurrentIndex() would emit currentIndexChanged, whose handlers edit
    // m_filter and call refresh(), which comes back here. Unblocked, refilling the period box
    // would also wipe the chosen campaign and place.
    const QSignalBlocker quiet(box);
    if (!same) {
        box->clear();
        for (const auto &[text, data] : entries)
            box->addItem(text, data);
    }
    // findData() gives -1 for a value that is not listed; the first entry is then shown, which is
    // the "all" entry for campaigns and places.
    box->setCurrentIndex(std::max(box->findData(current), 0));
}

// Local midnight in milliseconds since the epoch, the unit a QDateTimeAxis expects for x values.
qreal msOf(QDate d) { return qreal(QDateTime(d, QTime(0, 0)).toMSecsSinceEpoch()); }

// Groups thousands the French way whatever the system locale, so the summary and the table write
// figures alike.
QString number(int n) { return QLocale(QLocale::French).toString(n); }

} // namespace

DecennialView::DecennialView(UiContext &ctx, QWidget *parent) : Screen(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("DecennialView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new Page(this);
    outer->addWidget(page);
    outer->addStretch(1);

    auto *card = new Card(page);
    auto *body = card->body();
    auto *title = plainLabel(QStringLiteral("Avancement du récolement décennal"), "heading", card);
    title->setWordWrap(true);
    body->addWidget(title);
    body->addSpacing(10);

    auto *filters = new QWidget(card);
    auto *fl = new WrapLayout(8, 8, filters);
    m_period = choice(QStringLiteral("decennialPeriod"), QStringLiteral("Période décennale"), 12, filters);
    m_campaign = choice(QStringLiteral("decennialCampaign"), QStringLiteral("Campagne"), 22, filters);
    m_place = choice(QStringLiteral("decennialPlace"), QStringLiteral("Lieu"), 22, filters);
    fl->addWidget(m_period);
    fl->addWidget(m_campaign);
    fl->addWidget(m_place);
    body->addWidget(filters);
    // The handlers read the entry's data, not its text: "Sans décennie", for instance, carries an
    // empty string. A new period drops the campaign and the place; id 0 and an empty place are the
    // data of the "all" entries.
    connect(m_period, &QComboBox::currentIndexChanged, this, [this] {
        m_filter = {m_period->currentData().toString(), 0, {}};
        refresh();
    });
    connect(m_campaign, &QComboBox::currentIndexChanged, this, [this] {
        // The period stays, but the place is cleared because it was chosen under the previous
        // campaign.
        m_filter.campaignId = m_campaign->currentData().toLongLong();
        m_filter.place.clear();
        refresh();
    });
    connect(m_place, &QComboBox::currentIndexChanged, this, [this] {
        m_filter.place = m_place->currentData().toString();
        refresh();
    });

    body->addSpacing(10);
    m_summary = plainLabel({}, nullptr, card);
    m_summary->setObjectName(QStringLiteral("decennialSummary"));
    m_summary->setWordWrap(true);
    body->addWidget(m_summary);

    // Created without a parent; the QChartView built further down takes ownership of it.
    m_chart = new QChart;
    m_chart->setBackgroundBrush(Qt::white);
    m_chart->setBackgroundPen(Qt::NoPen);
    m_chart->setBackgroundRoundness(0);
    m_chart->setMargins(QMargins(0, 4, 0, 0));
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    QFont small = m_chart->legend()->font();
    small.setPointSizeF(8.5);
    m_chart->legend()->setFont(small);
    m_cumulative = new QLineSeries(m_chart);
    m_cumulative->setName(QStringLiteral("Récolées (cumul)"));
    m_cumulative->setPen(QPen(theme::accent, 2.5));
    m_planned = new QLineSeries(m_chart);
    m_planned->setName(QStringLiteral("Objectif décennal"));
    m_planned->setPen(QPen(theme::muted, 1.5, Qt::DashLine));
    m_monthly = new QLineSeries(m_chart);
    m_monthly->setName(QStringLiteral("Récolées dans le mois"));
    m_monthly->setPen(QPen(QColor(0xd9, 0x7a, 0x1e), 1.2));
    // Drawn first, under the cumulative lines.
    for (QLineSeries *s : {m_monthly, m_planned, m_cumulative})
        m_chart->addSeries(s);
    m_time = new QDateTimeAxis(m_chart);
    m_time->setFormat(QStringLiteral("yyyy"));
    m_total = new QValueAxis(m_chart);
    m_total->setLabelFormat(QStringLiteral("%d"));
    m_total->setTitleText(QStringLiteral("Cumul"));
    m_perMonth = new QValueAxis(m_chart);
    m_perMonth->setLabelFormat(QStringLiteral("%d"));
    m_perMonth->setTitleText(QStringLiteral("Par mois"));
    for (QAbstractAxis *a : std::initializer_list<QAbstractAxis *>{m_time, m_total, m_perMonth}) {
        a->setLabelsFont(small);
        a->setTitleFont(small);
    }
    // The axes must belong to the chart before a series can attach to them, so this comes after
    // addSeries() and before attachAxis().
    m_chart->addAxis(m_time, Qt::AlignBottom);
    m_chart->addAxis(m_total, Qt::AlignLeft);
    m_chart->addAxis(m_perMonth, Qt::AlignRight);
    for (QLineSeries *s : {m_cumulative, m_planned, m_monthly}) {
        s->attachAxis(m_time);
        // Monthly counts get their own right-hand scale; against the running total they would lie
        // flat along the bottom.
        s->attachAxis(s == m_monthly ? m_perMonth : m_total);
    }
    m_chartView = new QChartView(m_chart, card);
    m_chartView->setObjectName(QStringLiteral("decennialChart"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setFrameShape(QFrame::NoFrame);
    m_chartView->setBackgroundBrush(Qt::white);
    m_chartView->setStyleSheet(QStringLiteral("background: white; border: none;"));
    m_chartView->installEventFilter(this);
    m_chartView->setMinimumHeight(260);
    m_chartView->setMinimumWidth(0);
    // Ignored lets the card decide the width, so the chart's size hint never keeps a narrow window
    // from shrinking.
    m_chartView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_chartView->setFixedHeight(300);
    // The chart is a picture for sighted readers; the table below holds the same figures.
    m_chartView->setAccessibleName(QStringLiteral("Graphique de l’avancement décennal (les chiffres sont dans le tableau ci-dessous)"));
    m_chartView->setFocusPolicy(Qt::NoFocus);
    body->addWidget(m_chartView);

    auto *actions = new QWidget(card);
    auto *al = new WrapLayout(8, 8, actions);
    auto *png = button(QStringLiteral("Exporter le graphique (PNG)"), "secondary", true, actions);
    png->setObjectName(QStringLiteral("exportChartPng"));
    // Nothing awaits the coroutine started here, so exportFigures() itself has to cope with the
    // view being destroyed while it is suspended.
    connect(png, &QPushButton::clicked, this, [this] { startDetached(exportFigures(Export::Png)); });
    auto *csv = button(QStringLiteral("Exporter les chiffres (CSV)"), "secondary", true, actions);
    csv->setObjectName(QStringLiteral("exportChartCsv"));
    connect(csv, &QPushButton::clicked, this, [this] { startDetached(exportFigures(Export::Csv)); });
    al->addWidget(png);
    al->addWidget(csv);
    body->addSpacing(8);
    body->addWidget(actions);
    m_status = plainLabel({}, "smallMuted", card);
    m_status->setObjectName(QStringLiteral("decennialStatus"));
    m_status->setWordWrap(true);
    m_status->hide();
    body->addWidget(m_status);

    body->addSpacing(14);
    body->addWidget(sectionTitle(QStringLiteral("Chiffres par mois"), card));
    body->addSpacing(6);
    m_table = new QTableWidget(0, 4, card);
    m_table->setObjectName(QStringLiteral("decennialTable"));
    m_table->setAccessibleName(QStringLiteral("Chiffres de l’avancement décennal par mois"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Mois"), QStringLiteral("Récolées"), QStringLiteral("Cumul"),
                                        QStringLiteral("Objectif")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->setMinimumWidth(0);
    m_table->setFixedHeight(320);
    body->addWidget(m_table);
    page->addCard(card);

    m_coalescer = new Coalescer([this] { refresh(); }, this);
    connect(&m_ctx.cache.state(), &SyncState::changed, m_coalescer, &Coalescer::trigger);
    // Has to stay last: refresh() writes to the summary, series, axes and table without checking
    // that they exist.
    refresh();
}

// Expects refresh() to have updated m_picture and m_filter.period first: the lists come from the
// picture, the selected campaign and place from the filter.
void DecennialView::fillChoices()
{
    std::vector<std::pair<QString, QVariant>> periods;
    for (const QString &p : m_picture.periods)
        periods.emplace_back(p.isEmpty() ? QStringLiteral("Sans décennie") : p, p);
    setEntries(m_period, periods, m_picture.period);
    // Id 0 stands for no campaign, the value the period handler resets to, so findData() lands on
    // this entry when nothing is chosen.
    std::vector<std::pair<QString, QVariant>> campaigns{{QStringLiteral("Toutes les campagnes"), qint64(0)}};
    for (const auto &[id, label] : m_picture.campaigns)
        campaigns.emplace_back(label, id);
    setEntries(m_campaign, campaigns, m_filter.campaignId);
    std::vector<std::pair<QString, QVariant>> places{{QStringLiteral("Tous les lieux"), QString()}};
    for (const QString &p : m_picture.places)
        places.emplace_back(p, p);
    setEntries(m_place, places, m_filter.place);
}

void DecennialView::refresh()
{
    m_picture = decennialPicture(m_ctx.cache.state().campaigns(), m_filter, QDate::currentDate());
    // Takes back the period the picture was actually computed for, so the filter, the period box
    // and the export's file name agree.
    m_filter.period = m_picture.period;
    fillChoices();
    const DecennialPicture &p = m_picture;

    QString summary;
    if (p.periods.isEmpty()) {
        summary = QStringLiteral("Aucune campagne en cache : synchronisez les données depuis le tableau de bord.");
    } else {
        // The first arg() call fills %1 to %3 in one pass and leaves %4 to the second; the lone
        // percent sign is not a placeholder and stays.
        summary = QStringLiteral("%1 %2 sur %3 (%4 %)")
                      .arg(number(p.checked), agreed(p.checked, "fiche récolée", "fiches récolées"), number(p.total))
                      .arg(percentOf(p.checked, p.total));
        const QDate today = QDate::currentDate();
        // Adds the target only when the current month is among those listed and the period has a
        // valid start; a period that ended earlier shows none.
        for (const DecennialMonth &m : p.months)
            if (m.month.year() == today.year() && m.month.month() == today.month() && p.start.isValid())
                summary += QStringLiteral(" ; objectif à ce jour : %1").arg(number(m.planned));
        if (p.undated > 0)
            summary += QStringLiteral(" ; %1 %2 sans date de récolement, hors du graphique")
                           .arg(number(p.undated), agreed(p.undated, "récolée", "récolées"));
        summary += QLatin1Char('.');
    }
    m_summary->setText(summary);

    // The month's count as a step over the whole month, the totals at its start.
    QList<QPointF> monthly, cumulative, planned;
    // Starting at 1 keeps the axes usable without data: a top of 0 would give fitAxes() zero
    // intervals, hence an empty range and a single tick.
    int top = 1, topMonth = 1;
    for (const DecennialMonth &m : p.months) {
        const qreal x = msOf(m.month);
        // A month with 12 checks gives two points at height 12, on its first midnight and one
        // millisecond before the next month. The missing millisecond keeps x increasing, so the
        // jump to the next count looks vertical.
        monthly << QPointF(x, m.checked) << QPointF(msOf(m.month.addMonths(1)) - 1, m.checked);
        cumulative << QPointF(x, m.cumulative);
        planned << QPointF(x, m.planned);
        top = std::max({top, m.cumulative, m.planned});
        topMonth = std::max(topMonth, m.checked);
    }
    m_monthly->replace(monthly);
    m_cumulative->replace(cumulative);
    m_planned->replace(planned);
    // front() and back() are undefined on an empty list; without months the axis keeps its
    // previous range while the curves are emptied.
    if (!p.months.empty())
        m_time->setRange(QDateTime(p.months.front().month, QTime(0, 0)), QDateTime(p.months.back().month, QTime(0, 0)));
    // Kept as members because a resize calls fitAxes() again without recomputing the figures.
    m_top = top;
    m_topMonth = topMonth;
    fitAxes();

    m_table->setRowCount(int(p.months.size()));
    for (int r = 0; r < int(p.months.size()); ++r) {
        const DecennialMonth &m = p.months[std::size_t(r)];
        // Without a valid start there is no target to measure against, so a dash replaces the
        // number.
        const QString cells[] = {m.month.toString(QStringLiteral("MM/yyyy")), number(m.checked), number(m.cumulative),
                                 p.start.isValid() ? number(m.planned) : QStringLiteral("—")};
        for (int c = 0; c < 4; ++c) {
            QTableWidgetItem *item = m_table->item(r, c);
            // Cells that survive setRowCount() keep their item, so only new rows allocate; the
            // table owns what setItem() receives.
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
                m_table->setItem(r, c, item);
            }
            if (item->text() != cells[c])
                item->setText(cells[c]);
        }
    }
}

// Fewer ticks and shorter axis titles on a narrow window, so nothing overlaps at 360 px.
void DecennialView::fitAxes()
{
    const int w = m_chartView->width();
    const bool narrow = w < 480;
    const int years = m_picture.months.empty() ? 1 : int(m_picture.months.size() / 12) + 1;
    // About one label per 90 pixels, but no more than the years can fill, since labels show only
    // the year. With 120 months, years is 11 and the cap 11: a width of 900 gives 10 ticks, 360
    // gives 4. The inner minimum of 2 keeps the outer clamp's bounds in order.
    m_time->setTickCount(std::clamp(w / 90, 2, std::clamp(years + 1, 2, 11)));
    // Whole numbers on the value axes: a step of 1, 2 or 5 times a power of ten.
    const auto whole = [](QValueAxis *axis, int top, int ticks) {
        // Takes the smallest step whose ticks - 1 intervals reach top. For top 230 and 6 ticks, 5
        // × 20 = 100 is too small and 5 × 50 = 250 is enough, so the step is 50; with 4 ticks it
        // is 100. The loop ends because unit grows tenfold each round, and ticks must be above 1.
        qint64 step = 1;
        for (qint64 unit = 1;; unit *= 10) {
            if (unit * (ticks - 1) >= top) { step = unit; break; }
            if (2 * unit * (ticks - 1) >= top) { step = 2 * unit; break; }
            if (5 * unit * (ticks - 1) >= top) { step = 5 * unit; break; }
        }
        // Rounds up so the axis covers top without spare intervals. For top 7 and 6 ticks the step
        // is 2, giving 4 intervals, a range of 0 to 8 and 5 ticks, all on whole numbers.
        const int intervals = int((top + step - 1) / step);
        axis->setRange(0, qreal(step * intervals));
        axis->setTickCount(intervals + 1);
    };
    whole(m_total, m_top, narrow ? 4 : 6);
    whole(m_perMonth, m_topMonth, narrow ? 4 : 6);
    m_total->setTitleVisible(!narrow);
    m_perMonth->setTitleVisible(!narrow);
    m_cumulative->setName(narrow ? QStringLiteral("Cumul") : QStringLiteral("Récolées (cumul)"));
    m_planned->setName(narrow ? QStringLiteral("Objectif") : QStringLiteral("Objectif décennal"));
    m_monthly->setName(narrow ? QStringLiteral("Par mois") : QStringLiteral("Récolées dans le mois"));
}

// Only observes the chart's resizes, whose new width is already set when the event arrives; the
// event is passed on so the view still lays itself out.
bool DecennialView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_chartView && event->type() == QEvent::Resize)
        fitAxes();
    return Screen::eventFilter(watched, event);
}

// Suspends twice, for the path and for the write. After each wait, self is tested before any
// member is touched, and m_exporting makes further clicks do nothing until the running export
// finishes or is cancelled.
QCoro::Task<void> DecennialView::exportFigures(Export kind)
{
    if (m_exporting)
        co_return;
    m_exporting = true;
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the system names no documents folder or it does not
    // exist.
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::homePath();
    const bool png = kind == Export::Png;
    QString base = QStringLiteral("avancement-decennal-%1").arg(m_picture.period);
    // Each run of characters that file systems may refuse, or of white space, becomes one hyphen:
    // a period "2016/2025" ends the name as "2016-2025".
    static const QRegularExpression refused(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f\\x7f\\s]+"));
    base.replace(refused, QStringLiteral("-"));
    const QString suggested = QDir(dir).filePath(base + (png ? QStringLiteral(".png") : QStringLiteral(".csv")));
    QPointer<DecennialView> self(this);
    QCoro::Task<QString> choosing =
        m_choosePath(this, suggested, png ? QStringLiteral("Exporter le graphique") : QStringLiteral("Exporter les chiffres"),
                     png ? QStringLiteral("Image PNG (*.png)") : QStringLiteral("CSV (*.csv)"));
    // The view may refresh or be destroyed during this wait. The figures exported are those held
    // once the path is known, not those at the click.
    const QString path = co_await std::move(choosing);
    if (!self)
        co_return;
    // No path means nothing to write; the flag must be released here or both export buttons would
    // stay dead.
    if (path.isEmpty()) {
        m_exporting = false;
        co_return;
    }
    // Taken here, on the UI thread; encoded and written on a worker.
    QImage image;
    QByteArray csv;
    if (png) {
        // At twice the screen's size on white, whatever the window's width or theme.
        image = QImage(m_chartView->size() * 2, QImage::Format_ARGB32_Premultiplied);
        // Set before the painter opens so that it picks up the ratio: a 600 × 300 view gives 1200
        // × 600 pixels, drawn in 600 × 300 units.
        image.setDevicePixelRatio(2);
        // A new QImage holds uninitialised pixels, so it needs filling before anything is drawn.
        image.fill(Qt::white);
        QPainter painter(&image);
        m_chartView->render(&painter);
        // The painter must let go of the image before it is moved into the worker's lambda.
        painter.end();
    } else {
        csv = decennialCsv(m_picture);
    }
    // The lambda owns its data and does not capture this, so the write can finish even if the view
    // is closed meanwhile.
    QFuture<QString> writing = QtConcurrent::run([path, image = std::move(image), csv = std::move(csv), png] {
        // The callback reports success as a bool; for CSV, a write shorter than the data counts as
        // a failure.
        return writeReportFile(path, [&](QIODevice &file) {
            return png ? image.save(&file, "PNG") : file.write(csv) == csv.size();
        });
    });
    const QString failure = co_await writing;
    if (!self)
        co_return;
    m_exporting = false;
    // An empty result means success and shows just the file name; otherwise the returned text is
    // shown as it is.
    m_status->setText(failure.isEmpty() ? QStringLiteral("✓ Enregistré : ") + QFileInfo(path).fileName() : failure);
    m_status->show();
}
