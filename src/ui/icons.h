#pragma once
// The app bar's icons, drawn on a 24-unit grid with round-capped, round-joined strokes.
#include <QAbstractButton>
#include <QPainterPath>
#include <QVariantAnimation>

enum class AppIcon { Home, Help, Refresh, Settings, Search };

QPainterPath appIconPath(AppIcon icon);

class AppIconButton : public QAbstractButton {
    Q_OBJECT
public:
    AppIconButton(AppIcon icon, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {38, 38}; }   // 26 px icon + 6 px padding
    // The refresh icon turns continuously (one turn per 0.9 s) while spinning.
    void setSpinning(bool spinning);
    bool spinning() const { return m_turn.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    AppIcon m_icon;
    bool m_hover = false;
    QVariantAnimation m_turn;
};
