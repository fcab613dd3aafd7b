#include "ui/wheelguard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QTabBar>
#include <QWidget>

bool wheelChangesValue(const QWidget *widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QScrollBar *>(widget))
        return false;
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
           || qobject_cast<const QAbstractSlider *>(widget) || qobject_cast<const QTabBar *>(widget)
           || widget->property("wheelChangesValue").toBool();
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (event->type() == QEvent::Polish) {
        // A drop-down takes the focus from a passing wheel by default; only a click or Tab may.
        if (wheelChangesValue(widget) && (widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (event->type() != QEvent::Wheel)
        return false;
    // An editable drop-down's line edit belongs to it: judge the drop-down.
    QWidget *input = widget;
    if (!wheelChangesValue(input) && wheelChangesValue(widget->parentWidget()))
        input = widget->parentWidget();
    if (!wheelChangesValue(input) || input->hasFocus())
        return false;
    // Ignored and eaten: the application hands an ignored wheel event on to the parents, up to
    // the scrolling page.
    event->ignore();
    return true;
}
