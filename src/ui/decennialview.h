#pragma once
// The ten-year picture: fiches checked per month and in all against an even pace over the
// décennal period, per campaign and per place; a chart, the same figures as a table for screen
// readers, and both exported for the annual report.
#include "cache/decennial.h"
#include "ui/campaignview.h"
#include "ui/context.h"

#include <QCoroTask>

class Coalescer;
class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QTableWidget;
class QValueAxis;

class DecennialView : public Screen {
    Q_OBJECT
public:
    explicit DecennialView(UiContext &ctx, QWidget *parent = nullptr);
    void refresh();
    const DecennialPicture &picture() const { return m_picture; }
    void setSavePathChooser(SavePathChooser chooser) { m_choosePath = std::move(chooser); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Export { Png, Csv };
    QCoro::Task<void> exportFigures(Export kind);
    void fillChoices();
    void fitAxes();

    UiContext &m_ctx;
    DecennialFilter m_filter;
    DecennialPicture m_picture;
    Coalescer *m_coalescer;
    QComboBox *m_period;
    QComboBox *m_campaign;
    QComboBox *m_place;
    QLabel *m_summary;
    QChartView *m_chartView;
    QChart *m_chart;
    QLineSeries *m_monthly;
    QLineSeries *m_cumulative;
    QLineSeries *m_planned;
    QDateTimeAxis *m_time;
    QValueAxis *m_total;
    QValueAxis *m_perMonth;
    QTableWidget *m_table;
    QLabel *m_status;
    int m_top = 1;          // the largest cumulative or planned count
    int m_topMonth = 1;     // the largest monthly count
    bool m_exporting = false;
    SavePathChooser m_choosePath = chooseSavePathWithDialog;
};
