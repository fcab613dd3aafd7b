#pragma once
// Keys as the window system delivers them, with their timestamps: a person typing or a barcode
// scanner's burst.
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

// Key events with their timestamps, as the window system would deliver them.
inline void pressKey(QWidget *to, int key, const QString &text, ulong stamp)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    down.setTimestamp(stamp);
    QApplication::sendEvent(to, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    up.setTimestamp(stamp + 2);
    QApplication::sendEvent(to, &up);
}

// Types text then Enter into `to`, `gap` ms apart (the Enter `enterGap` after the last key), as
// a barcode scanner (a few ms) or a person (over 60 ms) does. Each call starts well after the
// previous one.
inline void typeBurst(QWidget *to, const QString &text, int gap, int enterGap = -1)
{
    static ulong t = 100000;
    t += 10000;
    for (QChar c : text) {
        const int key = c.isDigit() ? Qt::Key_0 + c.digitValue() : c == QLatin1Char('.') ? Qt::Key_Period
                        : c == QLatin1Char('-')                  ? Qt::Key_Minus
                                                                 : Qt::Key_A;
        pressKey(to, key, QString(c), t);
        t += ulong(gap);
    }
    t = t - ulong(gap) + ulong(enterGap < 0 ? gap : enterGap);
    pressKey(to, Qt::Key_Return, QStringLiteral("\r"), t);
}

