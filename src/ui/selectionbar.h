#pragma once
// The campaign list's selection bar: selection mode, the count, "Présent, RAS (N)" over the
// selected fiches with its progress, what failed fiche by fiche, and "Annuler".
#include "form/presentras.h"
#include "ui/context.h"

#include <QCoroTask>
#include <QWidget>

class FicheListModel;
class ProgressBar;
class QLabel;
class QPushButton;

class SelectionBar : public QWidget {
    Q_OBJECT
public:
    SelectionBar(UiContext &ctx, FicheListModel *model, QWidget *parent = nullptr);

    QCoro::Task<void> presentRasSelected();
    QCoro::Task<void> undoLast();
    bool busy() const { return m_busy; }
    const BatchResult &lastResult() const { return m_last; }
    // A run's progress: fiches finished so far.
    void showProgress(std::size_t finished);

private:
    // A run over many fiches (a check, or putting back what putBack names): progress, then the
    // outcome fiche by fiche and what can be undone.
    QCoro::Task<void> runBatch(std::size_t total, std::vector<PresentRasUndo> putBack,
                               std::function<QCoro::Task<BatchResult>(BatchProgress)> start);
    void update();
    // The text for a finished run: what was done, then each failure with its fiche.
    QString outcomeText(const BatchResult &result, bool undo) const;

    UiContext &m_ctx;
    FicheListModel *m_model;
    QPushButton *m_mode;
    QLabel *m_count;
    QPushButton *m_ras;
    QPushButton *m_clear;
    ProgressBar *m_progress;
    QLabel *m_outcome;
    QPushButton *m_undo;
    bool m_busy = false;
    bool m_progressShown = false;   // a progress step waits for its turn on screen
    std::size_t m_finished = 0, m_total = 0;
    BatchResult m_last;
    std::vector<PresentRasUndo> m_undoable;
};
