/*
 * Two flowing layouts built on one base class, which owns the items and uses a single virtual pass
 * both to measure a height and to place the items. The grid gives its items equal columns and one
 * height per row; the wrap layout keeps preferred sizes and breaks lines. Since measuring and
 * placing share the same code, the height reported for a width is the height used. Empty items,
 * such as hidden widgets, take no place in either pass.
 */
#include "ui/layouts.h"

#include <QWidget>
#include <algorithm>

ItemFlowLayout::ItemFlowLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

ItemFlowLayout::~ItemFlowLayout()
{
    // takeAt gives null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void ItemFlowLayout::addItem(QLayoutItem *item) { m_items.append(item); }
// An index out of range gives null, which is how Qt's walks over a layout find the end.
QLayoutItem *ItemFlowLayout::itemAt(int index) const { return m_items.value(index); }
QLayoutItem *ItemFlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int ItemFlowLayout::heightForWidth(int width) const
{
    return layoutItems(QRect(0, 0, width, 0), false);
}

void ItemFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    layoutItems(rect, true);
}

GridFlowLayout::GridFlowLayout(int minColumnWidth, int gap, QWidget *parent)
    : ItemFlowLayout(parent), m_minColumnWidth(minColumnWidth), m_gap(gap)
{
}

int GridFlowLayout::columnsFor(int width) const
{
    // n columns need only n - 1 gaps, so one gap is added to the width before dividing. With a
    // minimum of 200 and a gap of 20, 640 gives 660 / 220 = 3 columns and 639 gives 2. At least
    // one column keeps the later division valid.
    return std::max(1, (width + m_gap) / (m_minColumnWidth + m_gap));
}

QSize GridFlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize GridFlowLayout::minimumSize() const
{
    int h = 0;
    for (auto *item : m_items)
        h = std::max(h, item->minimumSize().height());
    return QSize(std::min(m_minColumnWidth, 200), h);
}

int GridFlowLayout::layoutItems(const QRect &rect, bool apply) const
{
    const int cols = columnsFor(rect.width());
    // Division rounds down, so up to cols - 1 pixels stay free on the right.
    const int colWidth = (rect.width() - m_gap * (cols - 1)) / cols;
    int y = rect.y();
    int visibleIndex = 0;
    QList<QLayoutItem *> visible;
    for (auto *item : m_items)
        if (!item->isEmpty())
            visible.append(item);
    for (int start = 0; start < visible.size(); start += cols) {
        int rowHeight = 0;
        // The row is measured in full before it is placed, because each cell gets the height of
        // the tallest.
        for (int i = start; i < std::min<int>(start + cols, visible.size()); ++i) {
            QLayoutItem *item = visible[i];
            const int h = item->hasHeightForWidth() ? item->heightForWidth(colWidth) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, h);
        }
        for (int i = start; i < std::min<int>(start + cols, visible.size()); ++i) {
            const int col = i - start;
            if (apply)
                visible[i]->setGeometry(QRect(rect.x() + col * (colWidth + m_gap), y, colWidth, rowHeight));
            ++visibleIndex;
        }
        y += rowHeight + m_gap;
    }
    // The last row added a gap with no row after it; it is taken off again.
    return visible.isEmpty() ? 0 : y - m_gap - rect.y();
}

WrapLayout::WrapLayout(int hGap, int vGap, QWidget *parent) : ItemFlowLayout(parent), m_hGap(hGap), m_vGap(vGap)
{
}

QSize WrapLayout::sizeHint() const
{
    int w = 0, h = 0;
    for (auto *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        w += (w ? m_hGap : 0) + s.width();
        h = std::max(h, s.height());
    }
    return QSize(w, h);
}

QSize WrapLayout::minimumSize() const
{
    QSize s;
    for (auto *item : m_items)
        if (!item->isEmpty())
            s = s.expandedTo(item->minimumSize());
    // The widest single item is enough, since each item can have a line to itself.
    return s;
}

int WrapLayout::layoutItems(const QRect &rect, bool apply) const
{
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    // Items of one line are centred vertically on the line.
    QList<QPair<QLayoutItem *, QRect>> line;
    // Runs once a line is complete, as centring needs its final height. It reads y and lineHeight
    // by reference, so call it before changing them.
    auto flush = [&] {
        if (apply)
            for (auto &[item, r] : line)
                item->setGeometry(QRect(r.x(), y + (lineHeight - r.height()) / 2, r.width(), r.height()));
        line.clear();
    };
    for (auto *item : m_items) {
        if (item->isEmpty())
            continue;
        QSize s = item->sizeHint().boundedTo(QSize(rect.width(), QWIDGETSIZE_MAX));
        // right() is the last pixel inside, hence the + 1: two 45 px items with a 10 px gap
        // exactly fill a width of 100 and stay together. The first item on a line never wraps.
        if (x > rect.x() && x + s.width() > rect.right() + 1) {
            flush();
            x = rect.x();
            y += lineHeight + m_vGap;
            lineHeight = 0;
        }
        line.append({item, QRect(QPoint(x, 0), s)});
        x += s.width() + m_hGap;
        lineHeight = std::max(lineHeight, s.height());
    }
    flush();
    return y + lineHeight - rect.y();
}
