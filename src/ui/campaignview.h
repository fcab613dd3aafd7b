#pragma once
// One campaign: identity, statistics, descriptive data and its fiches.
#include "ui/context.h"
#include "ui/widgets.h"

#include "cache/search.h"

#include <string>
#include <vector>
#include <QCoroTask>
#include <functional>

class Coalescer;
class FicheRow;
class FilterBar;
class QLabel;
class QVBoxLayout;

// Asks where to save a file: (parent, suggested path, title, filter) -> the chosen path, or
// an empty text when the user cancelled. The application's is the platform's save dialog.
using SavePathChooser = std::function<QCoro::Task<QString>(QWidget *, QString, QString, QString)>;
// The platform's save dialog, shown without blocking: the coroutine waits for its answer.
QCoro::Task<QString> chooseSavePathWithDialog(QWidget *parent, QString suggested, QString title, QString filter);

class CampaignView : public Screen {
    Q_OBJECT
public:
    explicit CampaignView(UiContext &ctx, QWidget *parent = nullptr);
    void setRouteId(const QString &id) override;
    void refresh();
    FilterBar *filterBar() const { return m_filterBar; }
    // The fiches of the rows shown, top to bottom.
    QList<qint64> shownFiches() const;

    void setSavePathChooser(SavePathChooser chooser) { m_choosePath = std::move(chooser); }

private:
    void setFilter(const ListFilter &filter);
    // Shows the rows that pass the campaign's filter; the rows themselves stay.
    void applyFilter();

    struct Row {
        FicheRow *widget;
        std::shared_ptr<Fiche> fiche;
        std::string haystack;   // searched by the text filter
    };

    enum class ReportKind { Pdf, Csv };
    // Asks for the path, builds the file on a worker from a copy of the cached campaign,
    // then offers to open it.
    QCoro::Task<void> exportReport(ReportKind kind);
    QWidget *reportActions(QWidget *parent);
    QCoro::Task<void> openExported(QString path);

    // The last export's outcome, kept across the page rebuilds of refresh().
    struct ExportState {
        bool busy = false;
        QString tone;      // "info", "ok" or "err"
        QString text;
        QString path;      // the file written, offered for opening
    };
    ExportState m_export;
    SavePathChooser m_choosePath = chooseSavePathWithDialog;
    UiContext &m_ctx;
    QString m_id;
    qint64 m_campaignId = 0;
    QVBoxLayout *m_outer;
    QWidget *m_page = nullptr;
    // Kept across refreshes, so that typing in its text filter survives a change of the state.
    FilterBar *m_filterBar;
    std::vector<Row> m_rows;
    QLabel *m_noMatch = nullptr;
    Coalescer *m_coalescer;
};

// A pressable fiche row of the campaign screen.
class FicheRow : public PressableFrame {
    Q_OBJECT
public:
    // pending: the fiche holds changes the server has not had yet.
    FicheRow(const QString &label, const QString &idno, bool done, QWidget *parent = nullptr, bool pending = false);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QLabel *m_title = nullptr;
    QLabel *m_badge = nullptr;
    QString m_label;
};
