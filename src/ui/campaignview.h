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
class FicheListModel;
class FicheListView;
class FilterBar;
class QLabel;
class StatsPanel;
class QVBoxLayout;

// Asks where to save a file: (parent, suggested path, title, filter) -> the chosen path, or
// an empty text when the user cancelled. The application's is the platform's save dialog.
using SavePathChooser = std::function<QCoro::Task<QString>(QWidget *, QString, QString, QString)>;
// The platform's save dialog, shown without blocking: the coroutine waits for its answer.
QCoro::Task<QString> chooseSavePathWithDialog(QWidget *parent, QString suggested, QString title, QString filter);
// Asks a yes/no question (title, text); true for yes.
using Confirmer = std::function<QCoro::Task<bool>(QWidget *, QString, QString)>;
QCoro::Task<bool> confirmWithDialog(QWidget *parent, QString title, QString text);

class CampaignView : public Screen {
    Q_OBJECT
public:
    explicit CampaignView(UiContext &ctx, QWidget *parent = nullptr);
    void setRouteId(const QString &id) override;
    void refresh();
    FilterBar *filterBar() const { return m_filterBar; }
    FicheListView *ficheList() const { return m_list; }
    // The fiches of the rows shown, top to bottom.
    QList<qint64> shownFiches() const;

    void setSavePathChooser(SavePathChooser chooser) { m_choosePath = std::move(chooser); }
    void setConfirmer(Confirmer confirmer) { m_confirm = std::move(confirmer); }

private:
    // The page for another campaign (or none, or one whose fiches came or went).
    void rebuild(const std::shared_ptr<Campaign> &campaign);
    // The same campaign changed: the figures and rows follow in place; the card is made again
    // only when a synchronisation brought the campaign anew.
    void update(const std::shared_ptr<Campaign> &campaign);
    Card *buildCard(const std::shared_ptr<Campaign> &campaign, const CampaignStats &figures, QWidget *parent);
    void fillList(const Campaign &campaign);
    void setFilter(const ListFilter &filter);
    void showNoMatch();

    void refreshCard();
    bool m_cardStale = false;

    enum class ReportKind { Pdf, Final, Csv, Xlsx };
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
    Confirmer m_confirm = confirmWithDialog;
    UiContext &m_ctx;
    QString m_id;
    qint64 m_campaignId = 0;
    bool m_hasFiches = false;
    QVBoxLayout *m_outer;
    Page *m_page = nullptr;
    Card *m_card = nullptr;
    StatsPanel *m_stats = nullptr;
    std::weak_ptr<Campaign> m_cardCampaign;   // the record the card was made from
    QLabel *m_listTitle = nullptr;
    QLabel *m_noMatch = nullptr;
    // Kept across changes of the state, so that typing in the text filter, the current row and
    // the place in the list survive them.
    FilterBar *m_filterBar;
    FicheListModel *m_model;
    FicheListView *m_list;
    Coalescer *m_coalescer;
};
