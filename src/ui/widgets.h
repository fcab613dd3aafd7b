#pragma once
// Shared building blocks of the screens: cards, page column, alerts, buttons, progress bar,
// spinner, stat tiles, key/value lists. Every label shows plain text.
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

class QGridLayout;
class QVBoxLayout;

// Narrow-window state of the main window (width <= 540 px), shared by responsive widgets.
class Responsive : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool narrow() const { return m_narrow; }
    void setWidth(int width);

signals:
    void narrowChanged(bool narrow);

private:
    bool m_narrow = false;
};

// A label that never interprets its text as rich text.
QLabel *plainLabel(const QString &text, const char *kind = nullptr, QWidget *parent = nullptr);
// The words that agree with a count (UTF-8): French takes the singular for 0 and 1.
QString agreed(qint64 count, const char *one, const char *many);
QPushButton *button(const QString &text, const char *kind, bool small = false, QWidget *parent = nullptr);
// Error, ok or info alert ("err", "ok", "info").
QLabel *alertLabel(const QString &tone, const QString &text, QWidget *parent = nullptr);
QLabel *sectionTitle(const QString &text, QWidget *parent = nullptr);
void setKind(QWidget *w, const char *kind);

// One option of an exclusive choice, drawn as a segment inside a ChoiceGroup. Checkable for
// its look, but its checked state is the owner's to set from the model: a click, Space, Enter
// or an assistive technology's action never changes it, they only emit clicked(). Assistive
// technologies see a radio button whose press and toggle actions are that same click.
class ChoiceButton : public QPushButton {
    Q_OBJECT
public:
    explicit ChoiceButton(const QString &text, QWidget *parent = nullptr);

protected:
    void nextCheckState() override {}
    void keyPressEvent(QKeyEvent *) override;
};

// The frame around the ChoiceButtons of one choice: a group for assistive technologies, named
// by its accessible name.
class ChoiceGroup : public QFrame {
    Q_OBJECT
public:
    explicit ChoiceGroup(QWidget *parent = nullptr);
};

// A card: surface, 1 px border, 12 px radius, 16 px padding. Its two-layer shadow is painted
// by the enclosing Page, behind it.
// A frame that can be pressed anywhere, with the mouse or with Enter/Space, and knows when the
// pointer is over it.
class PressableFrame : public QFrame {
    Q_OBJECT
public:
    explicit PressableFrame(QWidget *parent = nullptr);
    void setPressable(bool pressable);
    bool isPressable() const { return m_pressable; }
    bool hovered() const { return m_hover; }

signals:
    void pressed();

protected:
    // Called when the pointer enters (true) or leaves (false).
    virtual void hoverChanged(bool hovered) { Q_UNUSED(hovered); update(); }
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    bool m_pressable = false;
    bool m_hover = false;
};

class Card : public PressableFrame {
    Q_OBJECT
public:
    explicit Card(QWidget *parent = nullptr, bool centred = false);
    QVBoxLayout *body() const { return m_body; }
    // 0 at rest, 1 when lifted (hover of pressable cards).
    qreal lift() const { return m_lift; }

protected:
    void paintEvent(QPaintEvent *) override;
    void hoverChanged(bool hovered) override;
    void moveEvent(QMoveEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void animateLift(qreal to);
    void updateHost();

    QVBoxLayout *m_body;
    qreal m_lift = 0;
    QVariantAnimation m_animation;
};

// The page column: at most 1000 px wide, centred, 16 px padding (24 at the bottom). Paints the
// shadows of every card inside it.
class Page : public QWidget {
    Q_OBJECT
public:
    explicit Page(QWidget *parent = nullptr);
    QVBoxLayout *column() const { return m_column; }
    void addCard(QWidget *card);   // 12 px above when directly below another card
    void setTopPadding(int px);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QWidget *m_inner;
    QVBoxLayout *m_column;
    QWidget *m_lastAdded = nullptr;
};

void paintCardShadow(QPainter &p, const QRectF &rect, qreal lift);

class ProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget *parent = nullptr);
    void setPercent(int pct);
    int percent() const { return m_pct; }
    QSize sizeHint() const override { return {120, 8}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_pct = 0;
};

// 28 px ring, 3 px stroke in the border colour with its top quarter in accent, one turn per 0.8 s.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QVariantAnimation m_turn;
};

// Tiles in a grid with as many columns as fit at 120 px, 10 px gaps.
class StatTiles : public QWidget {
    Q_OBJECT
public:
    explicit StatTiles(QWidget *parent = nullptr);
    // Sets the tiles; reuses existing tile widgets when the count is unchanged.
    void setTiles(const QList<QPair<QString, QString>> &numberAndCaption);

private:
    QList<QPair<QLabel *, QLabel *>> m_tiles;
};

// Two columns (labels 1 share, min 160 px; values 2 shares), one column when narrow.
class KeyValueList : public QWidget {
    Q_OBJECT
public:
    KeyValueList(Responsive &responsive, QWidget *parent = nullptr);
    void addRow(const QString &label, QWidget *value);
    int rowCount() const { return int(m_rows.size()); }

private:
    void relayout();
    QGridLayout *m_grid;
    QList<QPair<QLabel *, QWidget *>> m_rows;
    QPointer<Responsive> m_responsive;
};

// A list whose rows open: a left click, Enter or Return on the current row emits opened (the
// list's own Enter handling varies with the style).
class OpeningListView : public QListView {
    Q_OBJECT
public:
    explicit OpeningListView(QWidget *parent = nullptr);

signals:
    void opened(const QModelIndex &index);

protected:
    void keyPressEvent(QKeyEvent *) override;
};

// A small rounded badge (the style sheet's okBadge/warnBadge) painted at rect's left, vertically
// centred in rect; returns its width.
int badgeWidth(const QString &text);
int paintBadge(QPainter &p, const QRect &rect, const QString &text, const QColor &background, const QColor &foreground);

// Coalesces change notifications into one call per event-loop turn.
class Coalescer : public QObject {
    Q_OBJECT
public:
    Coalescer(std::function<void()> fn, QObject *parent);
    void trigger();

private:
    std::function<void()> m_fn;
    bool m_pending = false;
};
