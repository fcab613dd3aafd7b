/*
 * Supplies the building blocks of the screens: styled labels and buttons, option buttons that
 * assistive tools see as radio buttons, cards on a page, progress displays, tiles, a two-column
 * list and painted badges. Looks come mostly from dynamic properties that the application style
 * sheet matches, while cards, progress bar, spinner and badges paint themselves. A card and its
 * page share the drawing: the card paints its face and reports changes of place, visibility or
 * lift, and the page then repaints the shadows beneath. Layouts that depend on the width follow
 * the signal of Responsive.
 */
#include "ui/widgets.h"

#include "ui/layouts.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

// Fires only when the limit is crossed, so a resize from 900 to 700 stays silent. 540 itself
// counts as narrow, 541 does not.
void Responsive::setWidth(int width)
{
    const bool n = width <= theme::narrowWidth;
    if (n != m_narrow) {
        // Stored before the signal goes out, so that slots run with the new state in place.
        m_narrow = n;
        emit narrowChanged(n);
    }
}

void setKind(QWidget *w, const char *kind)
{
    w->setProperty("kind", QString::fromLatin1(kind));
    // Qt does not match style sheet rules again when a dynamic property changes; dropping and
    // reapplying the style makes the new kind show on a widget that was already polished.
    w->style()->unpolish(w);
    w->style()->polish(w);
}

QLabel *plainLabel(const QString &text, const char *kind, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // Set ahead of the text, so that a string with tags in it is shown literally and not detected
    // as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    // A null kind leaves the property unset, and the label keeps the general look. No repolish is
    // needed on a label this new: it gets its first polish later.
    if (kind)
        l->setProperty("kind", QString::fromLatin1(kind));
    return l;
}

QPushButton *button(const QString &text, const char *kind, bool small, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setProperty("kind", QString::fromLatin1(kind));
    if (small)
        b->setProperty("scale", QStringLiteral("small"));
    b->setCursor(Qt::PointingHandCursor);
    // Maximum makes the size hint the upper limit, so a layout with room to spare does not stretch
    // the button.
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return b;
}

QString agreed(qint64 count, const char *one, const char *many)
{
    // Zero and minus one take the singular as well: 0 and 1 give the first form, 2 and -2 the
    // second. Both strings must be UTF-8.
    return QString::fromUtf8(count >= -1 && count <= 1 ? one : many);
}

QLabel *alertLabel(const QString &tone, const QString &text, QWidget *parent)
{
    auto *l = plainLabel(text, "alert", parent);
    l->setProperty("tone", tone);
    l->setWordWrap(true);
    return l;
}

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    // Capitals are for the eye only; the accessible name below keeps the caller's spelling for
    // screen readers.
    auto *l = plainLabel(text.toUpper(), "sectionTitle", parent);
    QFont f = theme::font(14);
    f.setLetterSpacing(QFont::PercentageSpacing, 104);
    l->setFont(f);
    l->setAccessibleName(text);
    return l;
}

// --- exclusive choice ----------------------------------------------------------------------

namespace {

// The text of a button without its mnemonic markers ("&&" stays one "&").
QString withoutMnemonics(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            // Of a doubled marker the second "&" is kept; a single one is dropped, even at the end
            // of the text. "Save && &Quit" becomes "Save & Quit".
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                ++i;
            else
                continue;
        }
        out += text[i];
    }
    return out;
}

// A ChoiceButton as a radio button: checked only when its option is the current one, and
// whose press and toggle actions are a click, the very path of the mouse.
class ChoiceButtonAccessible : public QAccessibleWidget {
public:
    explicit ChoiceButtonAccessible(ChoiceButton *b) : QAccessibleWidget(b, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override
    {
        QString s = QAccessibleWidget::text(t);
        // An accessible name set on the widget wins; the caption steps in only when the base class
        // finds none.
        if (t == QAccessible::Name && s.isEmpty())
            s = withoutMnemonics(choice()->text());
        return s;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // The generic widget state knows nothing of checking, so these flags are read from the
        // button at each query.
        s.checkable = true;
        s.checked = choice()->isChecked();
        s.pressed = choice()->isDown();
        return s;
    }

    QStringList actionNames() const override
    {
        // A disabled button offers neither action, in line with doAction(), which swallows both
        // without a click.
        QStringList names;
        if (widget()->isEnabled())
            names << pressAction() << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        if (name == pressAction() || name == toggleAction()) {
            if (widget()->isEnabled())
                choice()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString &name) const override
    {
        if (name == pressAction() || name == toggleAction())
            return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    // The cast needs no check because the factory builds this interface for a ChoiceButton only.
    ChoiceButton *choice() const { return static_cast<ChoiceButton *>(widget()); }
};

QAccessibleInterface *choiceAccessibleFactory(const QString &className, QObject *object)
{
    // Qt asks with the class name of the object and then of its base classes, so subclasses are
    // served too. Returning null leaves the object to other factories.
    if (className == QLatin1String("ChoiceButton"))
        if (auto *b = qobject_cast<ChoiceButton *>(object))
            return new ChoiceButtonAccessible(b);
    if (className == QLatin1String("ChoiceGroup"))
        if (auto *g = qobject_cast<ChoiceGroup *>(object))
            return new QAccessibleWidget(g, QAccessible::Grouping);
    return nullptr;
}

void installChoiceAccessibility()
{
    // The static local runs its initialiser once, however many buttons and groups are built, so
    // the factory is not registered twice.
    static const bool installed = [] {
        QAccessible::installFactory(choiceAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

ChoiceButton::ChoiceButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    installChoiceAccessibility();
    setCheckable(true);
}

void ChoiceButton::keyPressEvent(QKeyEvent *e)
{
    // Outside dialogs a push button ignores Enter; an option takes it like Space.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) {
        // A held key clicks once, since repeats do not get here. click() does nothing on a
        // disabled button.
        click();
        return;
    }
    QPushButton::keyPressEvent(e);
}

ChoiceGroup::ChoiceGroup(QWidget *parent) : QFrame(parent)
{
    // Done here as well as in ChoiceButton, because a group may be built before its first option.
    installChoiceAccessibility();
}

// --- shadows ----------------------------------------------------------------------------

static void paintBlurredLayer(QPainter &p, const QRectF &rect, qreal radius, qreal dy, qreal blur, qreal alpha)
{
    // A soft edge made of concentric rounded rectangles whose opacities add up to the layer's.
    const int steps = std::max(1, int(blur));
    QColor c = theme::shadow;
    // Runs from the widest shape to the narrowest. With a blur of 12, grow falls from 6 to -5 in
    // steps of 1, and each layer carries a twelfth of the alpha. The overlap is densest inside,
    // which makes the edge fade.
    for (int i = steps; i >= 1; --i) {
        const qreal grow = blur * (qreal(i) / steps) - blur / 2;
        QColor layer = c;
        layer.setAlphaF(alpha / steps);
        QPainterPath path;
        path.addRoundedRect(rect.adjusted(-grow, -grow + dy, grow, grow + dy), radius + grow, radius + grow);
        p.fillPath(path, layer);
    }
}

void paintCardShadow(QPainter &p, const QRectF &rect, qreal lift)
{
    p.setRenderHint(QPainter::Antialiasing);
    const qreal r = theme::cardRadius;
    // At a lift of 0 the formulas of the other branch give these same numbers, so the shadow does
    // not jump when the animation starts.
    if (lift <= 0) {
        paintBlurredLayer(p, rect, r, 1, 3, 0.08);
        paintBlurredLayer(p, rect, r, 4, 12, 0.05);
    } else {
        // Hover: 0 6px 18px at 12 %, faded in with the lift.
        paintBlurredLayer(p, rect, r, 1, 3, 0.08 * (1 - lift));
        // Halfway, at a lift of 0.5, this gives an offset of 5, a blur of 15 and an alpha of
        // 0.085.
        paintBlurredLayer(p, rect, r, 4 + 2 * lift, 12 + 6 * lift, 0.05 + 0.07 * lift);
    }
}

// --- Card ---------------------------------------------------------------------------------

PressableFrame::PressableFrame(QWidget *parent) : QFrame(parent) {}

void PressableFrame::setPressable(bool pressable)
{
    m_pressable = pressable;
    setCursor(pressable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Only a pressable frame can take the keyboard focus; without it the key handler would not be
    // reached.
    setFocusPolicy(pressable ? Qt::StrongFocus : Qt::NoFocus);
}

void PressableFrame::enterEvent(QEnterEvent *e)
{
    m_hover = true;
    hoverChanged(true);
    QFrame::enterEvent(e);
}

void PressableFrame::leaveEvent(QEvent *e)
{
    m_hover = false;
    hoverChanged(false);
    QFrame::leaveEvent(e);
}

void PressableFrame::mouseReleaseEvent(QMouseEvent *e)
{
    // The frame under the press also receives the release, so dragging out before letting go
    // cancels the action. The base handler still runs after the signal, so a slot must not delete
    // the frame directly.
    if (m_pressable && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit pressed();
    QFrame::mouseReleaseEvent(e);
}

void PressableFrame::keyPressEvent(QKeyEvent *e)
{
    if (m_pressable && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)) {
        emit pressed();
        return;
    }
    QFrame::keyPressEvent(e);
}

Card::Card(QWidget *parent, bool centred) : PressableFrame(parent)
{
    setObjectName(QStringLiteral("card"));
    setAttribute(Qt::WA_StyledBackground, false);
    m_body = new QVBoxLayout(this);
    if (centred) {
        // Items take the full width (wrapped texts then get their real height); the screens
        // centre texts and add buttons with AlignHCenter.
        m_body->setContentsMargins(16, 40, 16, 40);
    } else {
        m_body->setContentsMargins(16, 16, 16, 16);
    }
    m_body->setSpacing(0);
    m_animation.setDuration(100);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        // The content moves in whole pixels: int(2 * 0.4) is 0, int(2 * 0.5) is 1. What the top
        // margin loses the bottom gains, so the content keeps its height.
        m_lift = v.toReal();
        // The card rises by 2 px: move the painted card and its content together.
        setContentsMargins(0, -int(2 * m_lift), 0, int(2 * m_lift));
        update();
        // The shadow lies outside the card's rectangle and belongs to the page, so repainting the
        // card alone would leave it behind.
        updateHost();
    });
}

void Card::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the 1 px outline on whole pixels and keeps it sharp. Top and bottom both
    // shift up by twice the lift, so the height stays the same.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5 - 2 * m_lift, -0.5, -0.5 - 2 * m_lift);
    QPainterPath path;
    path.addRoundedRect(r, theme::cardRadius, theme::cardRadius);
    p.fillPath(path, theme::surface);
    // The accent outline shows only if the focus last moved by keyboard; after a mouse click the
    // card keeps its normal border.
    p.setPen(QPen(hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange) ? theme::accent : theme::border, 1));
    p.drawPath(path);
}

void Card::animateLift(qreal to)
{
    m_animation.stop();
    // Starting from the current lift lets a pointer that leaves halfway turn the movement round
    // without a jump.
    m_animation.setStartValue(m_lift);
    m_animation.setEndValue(to);
    m_animation.start();
}

void Card::hoverChanged(bool hovered)
{
    if (isPressable())
        animateLift(hovered ? 1 : 0);
}

void Card::updateHost()
{
    // Cards may sit several widgets deep, so the search climbs to the nearest Page. Without one
    // nothing happens, and the card has no shadow.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *page = qobject_cast<Page *>(w)) {
            page->update();
            return;
        }
}

// This and the next three handlers tell the page when a card moves, resizes, appears or goes;
// otherwise shadows would stay where the card used to be.
void Card::moveEvent(QMoveEvent *e) { PressableFrame::moveEvent(e); updateHost(); }
void Card::resizeEvent(QResizeEvent *e) { PressableFrame::resizeEvent(e); updateHost(); }
void Card::showEvent(QShowEvent *e) { PressableFrame::showEvent(e); updateHost(); }
void Card::hideEvent(QHideEvent *e) { PressableFrame::hideEvent(e); updateHost(); }

// --- Page ---------------------------------------------------------------------------------

Page::Page(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("page"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_inner = new QWidget(this);
    // On a page 1200 px wide the column stops at 1000 and the remaining 200 px are left at its
    // sides.
    m_inner->setMaximumWidth(theme::pageMaxWidth);
    outer->addWidget(m_inner);
    m_column = new QVBoxLayout(m_inner);
    m_column->setContentsMargins(theme::pagePadding, theme::pagePadding, theme::pagePadding, theme::pageBottomPadding);
    m_column->setSpacing(0);
}

void Page::setTopPadding(int px)
{
    auto m = m_column->contentsMargins();
    m.setTop(px);
    m_column->setContentsMargins(m);
}

void Page::addCard(QWidget *card)
{
    // The gap goes in only between two cards in a row, ahead of the second. Next to other widgets
    // the caller has to provide the spacing.
    if (m_lastAdded && qobject_cast<Card *>(m_lastAdded) && qobject_cast<Card *>(card))
        m_column->addSpacing(theme::cardGap);
    m_column->addWidget(card);
    m_lastAdded = card;
}

void Page::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Shadows are painted here because a child cannot draw outside its own rectangle, and a parent
    // paints before its children. The search is recursive, so nested cards get theirs too.
    const auto cards = findChildren<Card *>();
    for (Card *c : cards) {
        if (!c->isVisibleTo(this))
            continue;
        // Card positions are relative to their own parent, so they are mapped to the page first.
        const QRect r(c->mapTo(this, QPoint(0, 0)), c->size());
        paintCardShadow(p, QRectF(r).translated(0, -2 * c->lift()), c->lift());
    }
}

// --- ProgressBar, Spinner -----------------------------------------------------------------

ProgressBar::ProgressBar(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("0 %"));
}

void ProgressBar::setPercent(int pct)
{
    pct = std::clamp(pct, 0, 100);
    // Out-of-range values are clamped first: 130 counts as 100. An unchanged value then causes no
    // repaint and no new accessible name.
    if (pct == m_pct)
        return;
    m_pct = pct;
    setAccessibleName(QString::number(pct) + QStringLiteral(" %"));
    update();
}

void ProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF r = rect();
    p.setBrush(theme::border);
    p.drawRoundedRect(r, 4, 4);
    if (m_pct > 0) {
        p.setBrush(theme::accent);
        // The full rounded shape is drawn again and cut off at the percentage, so the left end
        // keeps its curve even at 1 %. At 50 % of 200 px the cut is at 100.
        p.setClipRect(QRectF(0, 0, r.width() * m_pct / 100.0, r.height()));
        p.drawRoundedRect(r, 4, 4);
    }
}

Spinner::Spinner(QWidget *parent) : QWidget(parent)
{
    setFixedSize(28, 28);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    m_turn.setDuration(800);
    // -1 repeats without end; the turning begins with construction.
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
    m_turn.start();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half the pen's width of 3 px, so the stroke stays inside the widget.
    const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(theme::border, 3));
    p.drawEllipse(ring);
    p.setPen(QPen(theme::accent, 3));
    // At 0 the arc covers 45 to 135 degrees, centred on the top; at 90 it covers -45 to 45, the
    // right side. A growing angle thus turns it clockwise.
    const qreal angle = m_turn.currentValue().toReal();
    // Qt angles run counter-clockwise in 1/16 degree; the accent quarter starts at the top.
    p.drawArc(ring, int((45 - angle) * 16), 90 * 16);
}

// --- StatTiles ----------------------------------------------------------------------------

StatTiles::StatTiles(QWidget *parent) : QWidget(parent)
{
    new GridFlowLayout(120, 10, this);
}

void StatTiles::setTiles(const QList<QPair<QString, QString>> &tiles)
{
    // Tiles are rebuilt only when their number changes; otherwise the labels stay and just their
    // texts are updated. An empty list removes them all.
    if (tiles.size() != m_tiles.size()) {
        // takeAt() hands the item over to the caller, and deleting an item does not delete its
        // widget, so both are freed here.
        while (QLayoutItem *item = layout()->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_tiles.clear();
        for (int i = 0; i < tiles.size(); ++i) {
            auto *tile = new QFrame(this);
            tile->setObjectName(QStringLiteral("statTile"));
            tile->setStyleSheet(QStringLiteral("QFrame#statTile { background: %1; border-radius: 10px; }").arg(theme::css(theme::background)));
            auto *v = new QVBoxLayout(tile);
            v->setContentsMargins(12, 12, 12, 12);
            v->setSpacing(2);
            auto *number = plainLabel({}, "statNumber", tile);
            auto *caption = plainLabel({}, "statCaption", tile);
            number->setAlignment(Qt::AlignCenter);
            caption->setAlignment(Qt::AlignCenter);
            caption->setWordWrap(true);
            v->addWidget(number);
            v->addWidget(caption);
            layout()->addWidget(tile);
            m_tiles.append(qMakePair(number, caption));
        }
    }
    for (int i = 0; i < tiles.size(); ++i) {
        // Setting equal text would still cost a needless layout pass.
        if (m_tiles[i].first->text() != tiles[i].first)
            m_tiles[i].first->setText(tiles[i].first);
        if (m_tiles[i].second->text() != tiles[i].second)
            m_tiles[i].second->setText(tiles[i].second);
    }
}

// --- KeyValueList -------------------------------------------------------------------------

KeyValueList::KeyValueList(Responsive &responsive, QWidget *parent)
    : QWidget(parent), m_responsive(&responsive)
{
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    connect(&responsive, &Responsive::narrowChanged, this, [this] { relayout(); });
}

void KeyValueList::addRow(const QString &label, QWidget *value)
{
    auto *l = plainLabel(label, "kvLabel", this);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The list takes over the value widget, which must not be null.
    value->setParent(this);
    m_rows.append({l, value});
    relayout();
}

void KeyValueList::relayout()
{
    // Without a Responsive the list uses the wide arrangement.
    const bool narrow = m_responsive && m_responsive->narrow();
    for (auto &[l, v] : m_rows) {
        // Takes the widgets out of the grid without deleting them, so they can be placed anew
        // below.
        m_grid->removeWidget(l);
        m_grid->removeWidget(v);
    }
    // Reset the column setup of the other mode.
    m_grid->setColumnStretch(0, 0);
    m_grid->setColumnStretch(1, 0);
    m_grid->setColumnMinimumWidth(0, 0);
    if (narrow) {
        m_grid->setHorizontalSpacing(0);
        m_grid->setVerticalSpacing(0);
        int row = 0;
        for (auto &[l, v] : m_rows) {
            // Margins replace the grid spacing here because the distances differ: 2 px between a
            // label and its value, 8 px before the next pair.
            l->setContentsMargins(0, 0, 0, 2);
            v->setContentsMargins(0, 0, 0, 8);
            // Each pair takes two grid rows over both columns, so the third pair lands in rows 4
            // and 5.
            m_grid->addWidget(l, row++, 0, 1, 2);
            m_grid->addWidget(v, row++, 0, 1, 2);
        }
    } else {
        m_grid->setHorizontalSpacing(16);
        m_grid->setVerticalSpacing(8);
        m_grid->setColumnStretch(0, 1);
        m_grid->setColumnStretch(1, 2);
        m_grid->setColumnMinimumWidth(0, 160);
        int row = 0;
        for (auto &[l, v] : m_rows) {
            // Clears the margins that the narrow arrangement may have left.
            l->setContentsMargins(0, 0, 0, 0);
            v->setContentsMargins(0, 0, 0, 0);
            m_grid->addWidget(l, row, 0, Qt::AlignTop);
            m_grid->addWidget(v, row, 1);
            ++row;
        }
    }
}

// --- Coalescer ----------------------------------------------------------------------------

Coalescer::Coalescer(std::function<void()> fn, QObject *parent) : QObject(parent), m_fn(std::move(fn)) {}

void Coalescer::trigger()
{
    // Further triggers before the event loop runs the timer are absorbed, so ten calls in a row
    // lead to one run.
    if (m_pending)
        return;
    m_pending = true;
    // With this as context the call is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the call, so that a trigger from inside the function schedules another
        // run.
        m_pending = false;
        m_fn();
    });
}

OpeningListView::OpeningListView(QWidget *parent) : QListView(parent)
{
    connect(this, &QListView::clicked, this, [this](const QModelIndex &i) {
        if (i.isValid())
            emit opened(i);
    });
}

void OpeningListView::keyPressEvent(QKeyEvent *e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit opened(currentIndex());
        // Returning here keeps the base class from acting on the same key; with no current row,
        // Enter goes to it as usual.
        return;
    }
    QListView::keyPressEvent(e);
}

namespace {
QFont badgeFont()
{
    return theme::font(11, 600);
}
constexpr int kBadgePadding = 8;
constexpr int kBadgeHeight = 18;
} // namespace

int badgeWidth(const QString &text)
{
    // Measured in the font that paintBadge() draws with, or the text would not fit. A text 40 px
    // wide gives a badge of 56.
    return QFontMetrics(badgeFont()).horizontalAdvance(text) + 2 * kBadgePadding;
}

int paintBadge(QPainter &p, const QRect &rect, const QString &text, const QColor &background, const QColor &foreground)
{
    const int width = badgeWidth(text);
    // Centred vertically: in a row 30 px high the badge starts 6 px down. The width of rect is not
    // used, so callers must check the room with badgeWidth().
    const QRect pill(rect.left(), rect.top() + (rect.height() - kBadgeHeight) / 2, width, kBadgeHeight);
    // The painter belongs to the caller, so pen, font and hints are put back afterwards.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(pill, kBadgeHeight / 2.0, kBadgeHeight / 2.0);
    p.fillPath(path, background);
    p.setPen(foreground);
    p.setFont(badgeFont());
    p.drawText(pill, Qt::AlignCenter, text);
    p.restore();
    return width;
}
