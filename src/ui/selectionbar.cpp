/*
 * Applies one check to all the selected fiches, or takes the last one back, and shows progress and
 * outcome. Both actions go through runBatch(), which sets the busy flag, the totals and the list
 * of what can be undone. update() derives the state of the controls from those fields and from the
 * model's selection, so it must follow a change to them. The busy flag keeps a second run from
 * starting. A run can outlive the bar, so the code after a wait checks that the bar still exists
 * before touching a member.
 */
#include "ui/selectionbar.h"

#include "cache/cache.h"
#include "platform/errors.h"
#include "platform/task.h"
#include "ui/fichelist.h"
#include "ui/layouts.h"
#include "ui/widgets.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The bar's count follows the run while the bar lives.
BatchProgress progressOf(QPointer<SelectionBar> bar)
{
    // The guarded pointer is captured by value: once the bar is destroyed, further steps of the
    // run do nothing. The total passed along is ignored, since runBatch() has already stored it.
    return [bar](std::size_t finished, std::size_t) {
        if (bar)
            bar->showProgress(finished);
    };
}
} // namespace

SelectionBar::SelectionBar(UiContext &ctx, FicheListModel *model, QWidget *parent)
    : QWidget(parent), m_ctx(ctx), m_model(model)
{
    setObjectName(QStringLiteral("selectionBar"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    auto *row = new QWidget(this);
    auto *h = new WrapLayout(10, 8, row);
    m_mode = button(QStringLiteral("Sélectionner"), "secondary", true, row);
    m_mode->setObjectName(QStringLiteral("selectionMode"));
    m_mode->setCheckable(true);
    m_mode->setToolTip(QStringLiteral("Cases à cocher sur chaque fiche (aussi Ctrl+clic, Maj+clic, Ctrl+A)"));
    // Leaving selection mode also empties the selection, so no fiche stays selected once the mode
    // is off.
    connect(m_mode, &QPushButton::toggled, this, [this](bool on) {
        m_model->setSelectionMode(on);
        if (!on)
            m_model->clearSelection();
    });
    h->addWidget(m_mode);
    m_count = plainLabel({}, "small", row);
    m_count->setObjectName(QStringLiteral("selectionCount"));
    h->addWidget(m_count);
    m_ras = button(QStringLiteral("Présent, RAS"), "primary", true, row);
    m_ras->setObjectName(QStringLiteral("bulkRasButton"));
    m_ras->setToolTip(QStringLiteral("Chaque fiche sélectionnée : présent, date du jour, récoleur, récolement fait"));
    connect(m_ras, &QPushButton::clicked, this, [this] { startDetached(presentRasSelected()); });
    h->addWidget(m_ras);
    m_clear = button(QStringLiteral("Tout désélectionner"), "secondary", true, row);
    m_clear->setObjectName(QStringLiteral("clearSelection"));
    connect(m_clear, &QPushButton::clicked, m_model, &FicheListModel::clearSelection);
    h->addWidget(m_clear);
    m_undo = button(QStringLiteral("Annuler"), "secondary", true, row);
    m_undo->setObjectName(QStringLiteral("bulkUndoButton"));
    connect(m_undo, &QPushButton::clicked, this, [this] { startDetached(undoLast()); });
    h->addWidget(m_undo);
    v->addWidget(row);
    m_progress = new ProgressBar(this);
    m_progress->setObjectName(QStringLiteral("bulkProgress"));
    v->addWidget(m_progress);
    m_outcome = plainLabel({}, "small", this);
    m_outcome->setObjectName(QStringLiteral("bulkOutcome"));
    m_outcome->setWordWrap(true);
    m_outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(m_outcome);
    connect(m_model, &FicheListModel::selectionChanged, this, &SelectionBar::update);
    update();
}

// Each count is stored at once but drawn at most every 100 ms. Steps 3, 4 and 5 arriving within
// one interval cause a single refresh, which shows 5.
void SelectionBar::showProgress(std::size_t finished)
{
    m_finished = finished;
    // A few steps a second: each one lays the page out again.
    if (m_progressShown)
        return;
    m_progressShown = true;
    // With this as context, the timer's call is dropped if the bar is destroyed. The run may also
    // end during the delay; the busy test then leaves the final display alone.
    QTimer::singleShot(100, this, [this] {
        m_progressShown = false;
        if (m_busy)
            update();
    });
}

// Hides QWidget::update(): within this class the name refreshes the controls and doesn't ask for a
// repaint.
void SelectionBar::update()
{
    const std::size_t n = m_model->selectedCount();
    // While a run goes, only the count's text changes, in a room sized for it at the start:
    // nothing around it moves, so a progress step repaints a label, not the page.
    if (m_busy) {
        const QString widest = QStringLiteral("%1 / %1 fiches").arg(m_total);
        m_count->setMinimumWidth(m_count->fontMetrics().horizontalAdvance(widest));
        m_count->setText(QStringLiteral("%1 / %2 fiches").arg(m_finished).arg(m_total));
    } else {
        m_count->setMinimumWidth(0);
        m_count->setText(n == 0 ? QString() : n == 1 ? QStringLiteral("1 fiche sélectionnée")
                                                     : QStringLiteral("%1 fiches sélectionnées").arg(n));
    }
    m_count->setVisible(n > 0 || m_busy);
    m_ras->setText(m_busy ? QStringLiteral("Enregistrement…") : QStringLiteral("Présent, RAS (%1)").arg(n));
    // Stays visible but disabled during a run, where its text tells that the work goes on.
    m_ras->setVisible(n > 0 || m_busy);
    m_ras->setEnabled(!m_busy && n > 0);
    m_clear->setVisible(n > 0 && !m_busy);
    m_undo->setVisible(!m_busy && !m_undoable.empty());
    m_progress->setVisible(m_busy);
    // Whole percents, rounded down: 7 of 120 gives 5. The test avoids a division by zero before
    // the first run.
    m_progress->setPercent(m_total ? int(m_finished * 100 / m_total) : 0);
    m_outcome->setVisible(!m_outcome->text().isEmpty());
    if (m_mode->isChecked() != m_model->selectionMode()) {
        // Without the blocker, setChecked() would emit toggled and run the button's slot, which
        // writes the mode back to the model and may clear the selection.
        const QSignalBlocker block(m_mode);
        m_mode->setChecked(m_model->selectionMode());
    }
}

QString SelectionBar::outcomeText(const BatchResult &result, bool undo) const
{
    const std::size_t failed = result.failures();
    // Each outcome is either a failure or a success, so the difference is the number done. The
    // plural "s" starts at 2: 0 and 1 stay singular, as French wants.
    const std::size_t ok = result.outcomes.size() - failed;
    QString text = undo ? QStringLiteral("Annulé sur %1 fiche%2.").arg(ok).arg(ok > 1 ? "s" : "")
                        : QStringLiteral("✓ Présent, RAS enregistré sur %1 fiche%2.").arg(ok).arg(ok > 1 ? "s" : "");
    if (failed == 0)
        return text;
    text += QStringLiteral(" Échec sur %1 :").arg(failed);
    for (const FicheOutcome &o : result.outcomes) {
        if (o.failure.isEmpty())
            continue;
        const auto fiche = m_ctx.cache.state().ficheById(o.ficheId);
        // Names the fiche by its idno, else by its label, and by its bare id when the cache
        // doesn't have it.
        const QString name = fiche ? (fiche->idno.isEmpty() ? fiche->label : fiche->idno) : QString::number(o.ficheId);
        // Both values go into one arg() call, so a "%2" inside a name is not taken for a
        // placeholder.
        text += QStringLiteral("\n• %1 — %2").arg(name, o.failure);
    }
    return text;
}

QCoro::Task<void> SelectionBar::presentRasSelected()
{
    if (m_busy)
        co_return;
    // A copy of the ids: changing the selection while the run goes doesn't change what it works
    // on.
    const std::vector<qint64> ids = m_model->selectedFiches();
    if (ids.empty())
        co_return;
    CacheService &cache = m_ctx.cache;
    PendingSender &pending = m_ctx.pending;
    // The empty list marks the run as a check, not an undo. The lambda captures the services and
    // not the bar, so the work doesn't depend on the bar's lifetime.
    QCoro::Task<void> run = runBatch(ids.size(), {}, [&cache, &pending, ids](BatchProgress progress) {
        return recordPresentRasMany(cache, pending, ids, QDate::currentDate(), std::move(progress));
    });
    co_await std::move(run);
}

QCoro::Task<void> SelectionBar::undoLast()
{
    if (m_busy || m_undoable.empty())
        co_return;
    CacheService &cache = m_ctx.cache;
    PendingSender &pending = m_ctx.pending;
    // Moved out and cleared, so nothing is undoable while the run goes. runBatch() gets its own
    // copy to restore if the run throws, and the lambda another to work on.
    std::vector<PresentRasUndo> undo = std::move(m_undoable);
    m_undoable.clear();
    QCoro::Task<void> run = runBatch(undo.size(), undo, [&cache, &pending, undo](BatchProgress progress) {
        return undoPresentRas(cache, pending, undo, std::move(progress));
    });
    co_await std::move(run);
}

// Callers test m_busy first; this method sets it without looking. A failure of one fiche comes
// back inside the result, while an exception means the run as a whole failed.
QCoro::Task<void> SelectionBar::runBatch(std::size_t total, std::vector<PresentRasUndo> putBack,
                                         std::function<QCoro::Task<BatchResult>(BatchProgress)> start)
{
    const bool undo = !putBack.empty();
    // Taken before the wait; afterwards no member is touched until this pointer has been checked.
    QPointer<SelectionBar> self(this);
    m_busy = true;
    m_finished = 0;
    m_total = total;
    m_outcome->clear();
    update();
    BatchResult result;
    QString failure;
    try {
        // start() is called inside the try, so an exception thrown before the task exists is
        // reported like one thrown during the run.
        QCoro::Task<BatchResult> run = start(progressOf(self));
        result = co_await std::move(run);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!self)
        co_return;
    m_busy = false;
    // Copied before the undo list is moved out of result, so lastResult() stays whole. After an
    // exception it is an empty result.
    m_last = result;
    // The list a finished run returns replaces the earlier one, so a new check drops the undo of
    // the check before it. A check that throws leaves the earlier list in place.
    if (failure.isEmpty()) {
        // What could not be put back can be tried again.
        m_undoable = std::move(result.undo);
        m_outcome->setText(outcomeText(m_last, undo));
        // What succeeded leaves the selection; what failed stays selected for another try.
        if (!undo)
            for (const FicheOutcome &o : m_last.outcomes)
                if (o.failure.isEmpty())
                    m_model->setSelected(m_model->rowOf(o.ficheId), false);
    } else {
        // Nothing ran: an undo stays possible.
        if (undo)
            m_undoable = std::move(putBack);
        m_outcome->setText(failure);
    }
    update();
}
