/*
 * Draws the application's icons as stroked outlines and wraps them in a button that can spin.
 * appIconPath() gives each shape on a 24 by 24 grid with y growing downwards; paintEvent()
 * centres, turns and scales that grid and chooses the pen. Hover, focus, enabled state and the
 * running animation are read at paint time, so changing one only needs a repaint.
 */
#include "ui/icons.h"

#include "ui/theme.h"

#include <QPainter>
#include <QtMath>

QPainterPath appIconPath(AppIcon icon)
{
    QPainterPath p;
    switch (icon) {
    case AppIcon::Home:
        // Roof, walls and a door.
        p.moveTo(3, 11);
        p.lineTo(12, 3.5);
        p.lineTo(21, 11);
        // The walls start just under the roof line, which is at y = 8.9 for x = 5.5, so the
        // strokes meet.
        p.moveTo(5.5, 9);
        p.lineTo(5.5, 20.5);
        p.lineTo(18.5, 20.5);
        p.lineTo(18.5, 9);
        p.moveTo(10, 20.5);
        p.lineTo(10, 14.5);
        p.lineTo(14, 14.5);
        p.lineTo(14, 20.5);
        break;
    case AppIcon::Help:
        p.addEllipse(QPointF(12, 12), 9, 9);
        p.moveTo(9.6, 9.6);
        p.cubicTo(9.6, 7.9, 10.7, 7, 12.1, 7);
        p.cubicTo(13.6, 7, 14.6, 8, 14.6, 9.3);
        p.cubicTo(14.6, 11.2, 12, 11.4, 12, 13.6);
        // The dot of the question mark: a 0.1 long line that the pen's round caps swell into a
        // disc.
        p.moveTo(12, 16.6);
        p.lineTo(12, 16.7);
        break;
    case AppIcon::Refresh: {
        // An open circle from the upper right, going round, with its arrowhead at the upper right.
        const QPointF c(12, 12);
        const qreal r = 8;
        // Without this move the arc would be joined by a line from the path's origin. Qt counts
        // degrees counterclockwise from three o'clock, so 30 plus a sweep of 300 ends at 330 and
        // leaves a 60 degree gap on the right.
        p.arcMoveTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 30);
        p.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 30, 300);
        p.moveTo(20, 4.5);
        p.lineTo(19.6, 8.8);
        p.lineTo(15.3, 8.4);
        break;
    }
    case AppIcon::Settings: {
        // A gear of eight teeth around a hub.
        const QPointF c(12, 12);
        const int teeth = 8;
        for (int i = 0; i < teeth * 4; ++i) {
            const qreal a = (i / 4.0) * 2 * M_PI / teeth - M_PI / 2;
            const qreal step = 2 * M_PI / teeth / 4;
            const int phase = i % 4;
            // Four points make a tooth, two on the outer radius and two on the inner one. Point 0
            // is at the top, at (12, 4.8).
            const qreal rr = (phase == 1 || phase == 2) ? 9.5 : 7.2;
            const qreal angle = a + (phase == 0 ? 0 : phase == 1 ? step * 0.6 : phase == 2 ? step * 1.9 : step * 2.5);
            const QPointF pt(c.x() + rr * std::cos(angle), c.y() + rr * std::sin(angle));
            if (i == 0)
                p.moveTo(pt);
            else
                p.lineTo(pt);
        }
        p.closeSubpath();
        p.addEllipse(c, 3, 3);
        break;
    }
    case AppIcon::Search:
        // A magnifying glass, its handle to the lower right.
        p.addEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
        // The rim crosses this diagonal at about 15.1, so the handle starts right at its edge.
        p.moveTo(15.3, 15.3);
        p.lineTo(20.5, 20.5);
        break;
    }
    return p;
}

AppIconButton::AppIconButton(AppIcon icon, QWidget *parent) : QAbstractButton(parent), m_icon(icon)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(38, 38);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    m_turn.setDuration(900);
    // Loops until stopped; each new value asks for a repaint, which is what makes the icon move.
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void AppIconButton::setSpinning(bool spinning)
{
    if (spinning == this->spinning())
        return;
    if (spinning)
        m_turn.start();
    else
        m_turn.stop();
    // After a stop no more values arrive, so this repaint is what sets the icon upright again.
    update();
}

void AppIconButton::enterEvent(QEnterEvent *e)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(e);
}

void AppIconButton::leaveEvent(QEvent *e)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void AppIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.4);
    // The ring appears only once the keyboard has moved the focus in this window, not after a mere
    // click.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        p.setPen(QPen(theme::border, 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    const qreal size = 26;
    p.translate((width() - size) / 2, (height() - size) / 2);
    if (spinning()) {
        // Turns about the icon's centre, (13, 13), instead of its corner.
        p.translate(size / 2, size / 2);
        p.rotate(m_turn.currentValue().toReal());
        p.translate(-size / 2, -size / 2);
    }
    p.scale(size / 24.0, size / 24.0);
    // The width is divided by the scale just applied: 1.6 × 24 / 26 is about 1.48 grid units,
    // which comes out as 1.6 pixels.
    QPen pen(m_hover && isEnabled() ? theme::accentDark : theme::accent, 1.6 * 24.0 / size);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(appIconPath(m_icon));
}
