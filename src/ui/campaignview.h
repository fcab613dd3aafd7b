#pragma once
// One campaign: identity, statistics, descriptive data and its fiches.
#include "ui/context.h"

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
class FicheRow : public QWidget {
    Q_OBJECT
public:
    FicheRow(const QString &label, const QString &idno, bool done, QWidget *parent = nullptr);

signals:
    void pressed();

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    bool m_hover = false;
    QLabel *m_title = nullptr;
    QLabel *m_badge = nullptr;
    QString m_label;
};
