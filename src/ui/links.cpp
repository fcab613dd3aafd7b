/*
 * Decides whether a click or key press on a link opens its address outside, runs its internal
 * action or does nothing. Mouse and keyboard both end in activate, which tries the external way
 * first and falls back to the action when that does not apply. Opening runs as a detached
 * coroutine, so activated is emitted without waiting for the result; a failure is reported only to
 * the fallback.
 */
#include "ui/links.h"

#include "platform/linkopener.h"
#include "platform/task.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>

QString normalizedLinkUrl(const QString &url)
{
    QUrl u(url);
    // A relative address has no scheme and so gives an empty result.
    if (!u.isValid() || u.scheme().isEmpty())
        return {};
    u.setScheme(u.scheme().toLower());
    if (!u.host().isEmpty())
        u.setHost(u.host().toLower());
    return u.toString(QUrl::FullyEncoded);
}

bool opensExternally(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, bool markedExternal)
{
    if (button != Qt::LeftButton)
        return false;
    if (modifiers & (Qt::MetaModifier | Qt::AltModifier))
        return false;
    return markedExternal || (modifiers & (Qt::ControlModifier | Qt::ShiftModifier));
}

LinkLabel::LinkLabel(const QString &text, LinkOpener &opener, QWidget *parent) : QLabel(parent), m_opener(opener)
{
    // Keeps text that looks like markup from being rendered as rich text.
    setTextFormat(Qt::PlainText);
    setText(text);
    setProperty("kind", QStringLiteral("link"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(text);
}

// The address and fallback are taken by value, so they outlive the label while the opening is
// pending. The opener is a reference and must itself live until then.
static QCoro::Task<void> openWithFallback(LinkOpener &opener, QString url, std::function<void(const QString &)> fallback)
{
    bool failed = false;
    try {
        co_await opener.openUrl(url);
    } catch (...) {
        failed = true;
    }
    if (failed && fallback)
        fallback(url);
}

void LinkLabel::activate(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    // Checked here as well, because opensExternally also answers false for these clicks and they
    // would otherwise run the internal action.
    if (button != Qt::LeftButton || (modifiers & (Qt::MetaModifier | Qt::AltModifier)))
        return;
    if (opensExternally(button, modifiers, m_external) && !m_url.isEmpty()) {
        const QString url = normalizedLinkUrl(m_url);
        const QString scheme = QUrl(url).scheme();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")
            || scheme == QLatin1String("tel")) {
            startDetached(openWithFallback(m_opener, url, m_fallback));
            emit activated();
            return;
        }
    }
    if (m_action) {
        m_action();
        emit activated();
    }
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *e)
{
    // Releasing the button outside the label cancels the click.
    if (rect().contains(e->position().toPoint()))
        activate(e->button(), e->modifiers());
}

void LinkLabel::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)
        activate(Qt::LeftButton, e->modifiers());
    else
        QLabel::keyPressEvent(e);
}

void LinkLabel::enterEvent(QEnterEvent *e)
{
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QLabel::enterEvent(e);
}

void LinkLabel::leaveEvent(QEvent *e)
{
    QFont f = font();
    f.setUnderline(false);
    setFont(f);
    QLabel::leaveEvent(e);
}
