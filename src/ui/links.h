#pragma once
// Links of the interface. A link marked external, or clicked with Ctrl or Shift held, is handed
// to the platform's default handler and never navigates the window; Meta and Alt clicks are
// left alone. Internal links run their action.
#include <QLabel>
#include <functional>

class LinkOpener;

// "Resolved to an absolute URL, scheme and host in lower case"; empty when it cannot be.
QString normalizedLinkUrl(const QString &url);

// Whether a click opens the link externally (Part of the activation rule that depends only on
// the click): primary button, no Meta/Alt, and external or Ctrl/Shift held.
bool opensExternally(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, bool markedExternal);

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const QString &text, LinkOpener &opener, QWidget *parent = nullptr);

    void setUrl(const QString &url) { m_url = url; }
    QString url() const { return m_url; }
    void setExternal(bool external) { m_external = external; }
    void setInternalAction(std::function<void()> action) { m_action = std::move(action); }
    // Called when opening through the link opener failed (the help screen's second attempt).
    void setFallback(std::function<void(const QString &)> fallback) { m_fallback = std::move(fallback); }

signals:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    void activate(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    LinkOpener &m_opener;
    QString m_url;
    bool m_external = false;
    std::function<void()> m_action;
    std::function<void(const QString &)> m_fallback;
};
