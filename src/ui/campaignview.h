#pragma once
// One campaign: identity, statistics, descriptive data and its fiches.
#include "ui/context.h"
#include "ui/widgets.h"

class Coalescer;
class QLabel;
class QVBoxLayout;

class CampaignView : public Screen {
    Q_OBJECT
public:
    explicit CampaignView(UiContext &ctx, QWidget *parent = nullptr);
    void setRouteId(const QString &id) override;
    void refresh();

private:
    UiContext &m_ctx;
    QString m_id;
    QVBoxLayout *m_outer;
    QWidget *m_page = nullptr;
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
