#pragma once
// Keeps the mouse wheel from changing a value the user did not pick: a value input without the
// keyboard focus lets the wheel go on to the page, which scrolls.
#include <QObject>

class QWidget;

// Whether a wheel over this widget would change a value (a drop-down, a spin box, a slider).
bool wheelChangesValue(const QWidget *widget);

class WheelGuard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
