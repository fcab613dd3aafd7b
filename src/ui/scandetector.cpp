/*
 * Tells a scanner's burst of keys from a person's typing by the time between key events.
 * eventFilter sorts the keys of the root's window: those for a text input go through takeTextKey,
 * which lets them pass but can put the field's earlier text back, while the others wait in m_held.
 * Held keys end either as a code, when Enter closes a burst that is long enough, or in flush,
 * which replays them to their targets. Both paths emit scanned and note the Enter in
 * m_swallowRelease, so that its release is taken too.
 */
#include "ui/scandetector.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <optional>

namespace {

bool isEnter(const QKeyEvent *e)
{
    // The keypad's own Enter carries KeypadModifier, so that flag is masked out; Ctrl+Enter or
    // Shift+Enter does not count as the end of a scan.
    return (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// A key that types one visible character (Shift allowed, never Ctrl, Alt or Meta).
bool isPrintable(const QKeyEvent *e)
{
    if (e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))
        return false;
    const QString t = e->text();
    // Arrows and function keys have no text, and control characters fail isPrint, so neither can
    // become part of a code.
    return t.size() == 1 && t[0].isPrint();
}

} // namespace

ScanDetector::ScanDetector(QWidget *root, QObject *parent) : QObject(parent), m_root(root)
{
    // stampOf falls back on this clock, so it has to run before the first key arrives.
    m_clock.start();
    m_timer.setSingleShot(true);
    // Each held printable key restarts the timer, so flush comes kFlushMs after the last of them,
    // not after the first.
    m_timer.setInterval(kFlushMs);
    connect(&m_timer, &QTimer::timeout, this, &ScanDetector::flush);
}

bool ScanDetector::isTextInput(const QWidget *w)
{
    if (!w)
        return false;
    if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w)
        || qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w))
        return true;
    if (auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->isEditable();
    return w->testAttribute(Qt::WA_InputMethodEnabled);
}

namespace {

// The text fields whose text can be put back; others (spin boxes, drop-downs) type as before.
std::optional<QString> fieldText(const QWidget *w)
{
    if (auto *line = qobject_cast<const QLineEdit *>(w))
        return line->echoMode() == QLineEdit::Normal ? std::optional<QString>(line->text()) : std::nullopt;
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return plain->isReadOnly() ? std::nullopt : std::optional<QString>(plain->toPlainText());
    if (auto *rich = qobject_cast<const QTextEdit *>(w))
        return rich->isReadOnly() ? std::nullopt : std::optional<QString>(rich->toPlainText());
    return std::nullopt;
}

int cursorOf(const QWidget *w)
{
    if (auto *line = qobject_cast<const QLineEdit *>(w))
        return line->cursorPosition();
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return plain->textCursor().position();
    if (auto *rich = qobject_cast<const QTextEdit *>(w))
        return rich->textCursor().position();
    return 0;
}

// Replaces the whole content and sets the cursor where it stood. The cursor position is capped at
// the length of the text, as a position outside the document would be refused.
void putBack(QWidget *w, const QString &text, int cursor)
{
    if (auto *line = qobject_cast<QLineEdit *>(w)) {
        line->setText(text);
        line->setCursorPosition(cursor);
        return;
    }
    QTextCursor c;
    if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) {
        // Through a cursor, so the field's undo history stays.
        c = QTextCursor(plain->document());
        c.select(QTextCursor::Document);
        c.insertText(text);
        c.setPosition(std::min(cursor, int(text.size())));
        plain->setTextCursor(c);
    } else if (auto *rich = qobject_cast<QTextEdit *>(w)) {
        c = QTextCursor(rich->document());
        c.select(QTextCursor::Document);
        c.insertText(text);
        c.setPosition(std::min(cursor, int(text.size())));
        rich->setTextCursor(c);
    }
}

} // namespace

// The filter runs before the field handles the key, so the text noted at the first key does not
// yet contain it. Example: A, B, C, D at 0, 10, 20 and 30 ms and Enter at 40 ms. A notes the text,
// the gaps of 10 ms keep the burst going, and four characters reach kMinLength, so Enter restores
// the text and emits "ABCD".
bool ScanDetector::takeTextKey(QWidget *input, const QKeyEvent *e)
{
    const qint64 stamp = stampOf(e);
    const bool inBurst = m_textTarget == input && !m_textCode.isEmpty() && stamp - m_textLast <= kMaxGapMs;
    if (isPrintable(e) && !e->isAutoRepeat()) {
        if (!inBurst) {
            const auto text = fieldText(input);
            m_textCode.clear();
            // With no restorable text the target stays null, so inBurst is false for the following
            // keys and Enter reaches the field as usual.
            m_textTarget = text ? input : nullptr;
            if (!text)
                return false;
            m_textBefore = *text;
            m_cursorBefore = cursorOf(input);
        }
        m_textCode += e->text();
        m_textLast = stamp;
        return false;
    }
    if (isEnter(e) && !e->isAutoRepeat() && inBurst && m_textCode.size() >= kMinLength) {
        const QString code = std::exchange(m_textCode, QString());
        putBack(input, m_textBefore, m_cursorBefore);
        m_textTarget = nullptr;
        m_swallowRelease = e->key();
        emit scanned(code);
        return true;
    }
    // A key that neither extends nor completes the burst ends it; the next printable key notes the
    // field afresh.
    m_textCode.clear();
    m_textTarget = nullptr;
    return false;
}

qint64 ScanDetector::stampOf(const QKeyEvent *e) const
{
    // Events from the window system carry their time; synthesised ones may carry none.
    return e->timestamp() ? qint64(e->timestamp()) : m_clock.elapsed();
}

void ScanDetector::hold(QObject *target, const QKeyEvent *e)
{
    // The event does not outlive the filter call, so its parts are copied.
    m_held.push_back({target, e->type(), e->key(), e->modifiers(), e->text(), e->isAutoRepeat()});
}

void ScanDetector::flush()
{
    m_timer.stop();
    if (m_held.empty())
        return;
    std::vector<Held> held;
    // Queue and code are emptied before anything is emitted or sent, so code that runs from here
    // finds no held keys.
    held.swap(m_held);
    const QString code = std::exchange(m_code, QString());
    // m_code gathers presses only, so a "/" held together with its release still matches; neither
    // is replayed.
    if (code == QLatin1String("/")) {
        emit searchRequested();
        return;
    }
    // sendEvent passes through the application's filters again; without this flag the copies would
    // be held a second time.
    m_replaying = true;
    for (const Held &h : held) {
        // The widget may have been destroyed while its key was waiting.
        if (!h.target)
            continue;
        QKeyEvent copy(h.type, h.key, h.modifiers, h.text, h.autoRepeat);
        QCoreApplication::sendEvent(h.target, &copy);
    }
    m_replaying = false;
}

bool ScanDetector::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (m_replaying || (type != QEvent::KeyPress && type != QEvent::KeyRelease))
        return false;
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w || !m_root || w->window() != m_root->window())
        return false;
    auto *e = static_cast<QKeyEvent *>(event);

    if (type == QEvent::KeyRelease) {
        if (m_swallowRelease && e->key() == m_swallowRelease) {
            m_swallowRelease = 0;
            return true;
        }
        // The release of a key held back goes after its press.
        if (!m_held.empty()) {
            hold(watched, e);
            return true;
        }
        return false;
    }

    // Keys go to the focus widget; events sent to a widget directly count as its own.
    if (QWidget *input = isTextInput(w) ? w : QApplication::focusWidget(); isTextInput(input)) {
        // Keys held before the focus moved to the text input are handed on first, which keeps the
        // order of typing.
        flush();
        return takeTextKey(input, e);
    }
    const qint64 stamp = stampOf(e);
    // Example: "7" at 0 ms and "8" at 45 ms. The gap exceeds 30 ms, so "7" is replayed and "8"
    // starts a new burst.
    const bool inBurst = !m_held.empty() && stamp - m_lastStamp <= kMaxGapMs;
    if (isPrintable(e) && !e->isAutoRepeat()) {
        if (!m_held.empty() && !inBurst)
            flush();
        // Space presses the focused button at once: it may continue a burst, never start one.
        if (m_held.empty() && e->key() == Qt::Key_Space)
            return false;
        hold(watched, e);
        m_code += e->text();
        m_lastStamp = stamp;
        m_timer.start();
        return true;
    }
    if (isEnter(e) && !e->isAutoRepeat() && inBurst && m_code.size() >= kMinLength) {
        const QString code = std::exchange(m_code, QString());
        // The held keys are dropped, not replayed: they were the code.
        m_held.clear();
        m_timer.stop();
        m_swallowRelease = e->key();
        emit scanned(code);
        return true;
    }
    // Held keys go out before this one is let through. "12" and Enter is too short for a scan, so
    // the widget gets 1, 2 and then Enter.
    flush();
    return false;
}
