#pragma once
// One campaign: identity, statistics, descriptive data and its fiches.
#include "ui/context.h"
#include "ui/widgets.h"

#include "cache/search.h"

#include <string>
#include <vector>

class Coalescer;
class FicheRow;
class FilterBar;
class QLabel;
class QVBoxLayout;

class CampaignView : public Screen {
    Q_OBJECT
public:
    explicit CampaignView(UiContext &ctx, QWidget *parent = nullptr);
    void setRouteId(const QString &id) override;
    void refresh();
    FilterBar *filterBar() const { return m_filterBar; }
    // The fiches of the rows shown, top to bottom.
    QList<qint64> shownFiches() const;

private:
    void setFilter(const ListFilter &filter);
    // Shows the rows that pass the campaign's filter; the rows themselves stay.
    void applyFilter();

    struct Row {
        FicheRow *widget;
        std::shared_ptr<Fiche> fiche;
        std::string haystack;   // searched by the text filter
    };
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
