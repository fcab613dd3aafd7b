#pragma once
// Barcode scanners type like a keyboard: the code, very fast, then Enter. This filter, set on
// the application, tells such a burst from a person typing while no text input has the focus.
//
// Thresholds: a scan is at least kMinLength characters, each key (Enter included) at most
// kMaxGapMs after the previous one. Even a fast typist leaves 60 ms or more between keys;
// keyboard-emulating scanners send one every 1–20 ms.
//
// Without a text input focused, printable keys are held back while a burst may be under way
// and handed on, in order and unchanged, to the widget they were meant for as soon as it
// proves not to be one (a slow key, another key, or kFlushMs without a key). So a scanned code
// never reaches a list or a drop-down of the screen as keyboard search, and its Enter never
// presses the focused button. A lone "/" held back and handed on asks for the search instead.
//
// With a text field focused (one line or several) nothing is held: typing shows at once. The
// field's text is noted when a key follows a pause; when the keys since then make a burst
// ending with Enter, it was a scan: the field gets its noted text back, the Enter goes nowhere,
// and the code is scanned as anywhere else. A person's typing never makes a burst, so a remark
// typed before the scan stays as typed. Password fields are left alone (a password manager
// types like a scanner).
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

class ScanDetector : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinLength = 4;
    static constexpr int kMaxGapMs = 30;
    static constexpr int kFlushMs = 60;

    // Watches the key events of root's window; install on the application.
    explicit ScanDetector(QWidget *root, QObject *parent = nullptr);

    // A text input: where keys are text, not commands (line edits, text areas, spin boxes,
    // editable drop-downs).
    static bool isTextInput(const QWidget *w);

signals:
    void scanned(const QString &code);
    void searchRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Held {
        QPointer<QObject> target;
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool autoRepeat;
    };
    qint64 stampOf(const QKeyEvent *e) const;
    // A key for a text input: let through, watched for a burst. True when it ended a scan.
    bool takeTextKey(QWidget *input, const QKeyEvent *e);
    void hold(QObject *target, const QKeyEvent *e);
    void flush();

    QPointer<QWidget> m_root;
    std::vector<Held> m_held;
    QString m_code;
    qint64 m_lastStamp = 0;
    int m_swallowRelease = 0;
    bool m_replaying = false;
    QTimer m_timer;
    QElapsedTimer m_clock;
    // The burst typed into a text field, and the field as it was before it.
    QPointer<QWidget> m_textTarget;
    QString m_textBefore;
    int m_cursorBefore = 0;
    QString m_textCode;
    qint64 m_textLast = 0;
};
