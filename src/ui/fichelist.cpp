/*
 * Shows fiches as a list of cards within a page that does the scrolling. The model keeps all the
 * rows, the indexes of those that pass the filter and the set of selected fiche ids; the delegate
 * measures and paints a card from the model's roles alone. The view turns mouse and keyboard into
 * changes of that set, which come back as dataChanged and repaint the cards. The view is as tall
 * as its rows together, so its height must follow the row count, and bringing a row into sight is
 * left to the enclosing scroll area.
 */
#include "ui/fichelist.h"

#include "ui/theme.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

namespace {

const QString kDoneBadge = QStringLiteral("✓");
// Also serves as a key: rowGeometry compares a row's marker with this text to choose the short
// form, so markers should come from ficheRowMarker.
const QString kPendingMarker = QStringLiteral("Modifications non envoyées");
const QString kDraftMarker = QStringLiteral("Modifications non enregistrées");
// On a narrow window: the inventory number keeps its room, the marker says less.
const QString kShortPendingMarker = QStringLiteral("Non envoyé");
const QString kShortDraftMarker = QStringLiteral("Non enregistré");
constexpr int kPadX = 14;
constexpr int kPadY = 12;
constexpr int kGap = 8;          // between two rows
constexpr int kLineGap = 2;      // between the label and the ids line
constexpr int kBadgeLine = 18;   // a line holding a badge
constexpr int kBadgeGap = 8;     // before a badge
constexpr int kBox = 18;         // a selection check box
constexpr int kBoxGap = 12;      // after it

QFont titleFont()
{
    return theme::font(15, 550);
}

QFont chevronFont()
{
    return theme::font(15);
}

int titleLineHeight()
{
    // Never lower than a badge, so the line has the same height with and without one.
    return std::max(QFontMetrics(titleFont()).height(), kBadgeLine);
}

int idsLineHeight()
{
    return std::max(QFontMetrics(theme::monospaceFont(12)).height(), kBadgeLine);
}

// Every row has the height of one with both badges, so the list lays out without asking each.
int rowPitch()
{
    // Measured at the first call and kept, so later font changes do not alter it. Paddings and
    // gaps make 12 + 2 + 12 + 8 = 34 px, and the two lines are at least 18 px each, so a row takes
    // at least 70 px.
    static const int pitch = kPadY + titleLineHeight() + kLineGap + idsLineHeight() + kPadY + kGap;
    return pitch;
}

// Where the parts of a row go inside the item rect.
struct RowGeometry {
    // box, badge and marker stay null when the row has none; paint and helpEvent test isValid()
    // before using them.
    QRect frame, box, title, badge, ids, marker, chevron;
    QString titleText, idsText, markerText;
};

// Used for both painting and tooltips, so the area that reacts is exactly the badge drawn. Space
// is taken from the outside in: gap, padding, check box, chevron; the texts and their badges share
// what is left.
RowGeometry rowGeometry(const QRect &item, const QModelIndex &index)
{
    RowGeometry g;
    g.frame = item.adjusted(0, 0, 0, -kGap);
    QRect content = g.frame.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    if (index.data(FicheListModel::CheckBoxRole).toBool()) {
        g.box = QRect(content.left(), content.center().y() - kBox / 2, kBox, kBox);
        // QRect::right() is the last pixel inside, hence the + 1 here and further down. A box at
        // 14, 18 px wide, has right() at 31, and the content starts at 31 + 1 + 12 = 44.
        content.setLeft(g.box.right() + 1 + kBoxGap);
    }
    const QString chevron = QStringLiteral("›");
    const int chevronWidth = QFontMetrics(chevronFont()).horizontalAdvance(chevron);
    g.chevron = QRect(content.right() - chevronWidth + 1, content.top(), chevronWidth, content.height());
    const int left = content.left();
    const int right = g.chevron.left() - 12;

    const QFontMetrics tm(titleFont());
    const bool done = index.data(FicheListModel::DoneRole).toBool();
    // The badge's room is set aside before the title is shortened, so a long title cannot push it
    // out. On a line of 300 px with a badge of 20, the title gets at most 272.
    const int badgeRoom = done ? badgeWidth(kDoneBadge) + kBadgeGap : 0;
    g.titleText = tm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, std::max(0, right - left - badgeRoom));
    g.title = QRect(left, content.top(), tm.horizontalAdvance(g.titleText), titleLineHeight());
    // Placed after the title as shortened, so the badge follows the text instead of sitting at the
    // right edge.
    if (done)
        g.badge = QRect(g.title.right() + 1 + kBadgeGap, g.title.top(), badgeRoom - kBadgeGap, g.title.height());

    const QFontMetrics mm(theme::monospaceFont(12));
    const QString marker = index.data(FicheListModel::MarkerRole).toString();
    const QString ids = index.data(FicheListModel::IdsRole).toString();
    const QString shortMarker = marker == kPendingMarker ? kShortPendingMarker : kShortDraftMarker;
    // The short marker comes in only when the whole ids and the full marker do not fit together.
    // Ids of 180 px, a marker of 150 and the gap of 8 need 338, so a line of 320 takes the short
    // one. The ids are cut only if that is still too wide.
    g.markerText = !marker.isEmpty() && mm.horizontalAdvance(ids) + badgeWidth(marker) + kBadgeGap > right - left
        ? shortMarker : marker;
    const int markerRoom = !marker.isEmpty() ? badgeWidth(g.markerText) + kBadgeGap : 0;
    g.idsText = mm.elidedText(ids, Qt::ElideRight, std::max(0, right - left - markerRoom));
    g.ids = QRect(left, g.title.bottom() + 1 + kLineGap, mm.horizontalAdvance(g.idsText), idsLineHeight());
    if (!marker.isEmpty())
        g.marker = QRect(g.ids.right() + 1 + kBadgeGap, g.ids.top(), markerRoom - kBadgeGap, g.ids.height());
    return g;
}

// Paints a row as a rounded card: the label with its done badge, the ids line with the
// pending marker, the chevron. Text is drawn as plain text.
class FicheRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Must stay equal to the pitch fitRows multiplies by, or the view's fixed height would no
    // longer match its rows.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), rowPitch()};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const RowGeometry g = rowGeometry(option.rect, index);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A 1 px pen is centred on the path, so the half-pixel inset puts the border on whole
        // pixels and keeps it inside the frame.
        path.addRoundedRect(QRectF(g.frame).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        const bool selected = index.data(FicheListModel::SelectedRole).toBool();
        // Selection wins over hover for the fill; for the border, focus and selection look alike.
        p->fillPath(path, selected ? theme::infoBackground : option.state & QStyle::State_MouseOver ? theme::background : theme::surface);
        p->setPen(QPen(option.state & QStyle::State_HasFocus || selected ? theme::accent : theme::border, 1));
        p->drawPath(path);
        if (g.box.isValid()) {
            QPainterPath box;
            box.addRoundedRect(QRectF(g.box).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            p->fillPath(box, selected ? theme::accent : theme::surface);
            p->setPen(QPen(selected ? theme::accent : theme::muted, 1.5));
            p->drawPath(box);
            if (selected) {
                p->setPen(QPen(Qt::white, 2));
                const QRectF b(g.box);
                // The tick is placed from the box's edges: for an 18 px box at the origin its
                // points are (4, 9), (7.5, 13) and (14, 5).
                p->drawPolyline(QPolygonF({QPointF(b.left() + 4, b.center().y()), QPointF(b.left() + 7.5, b.bottom() - 5),
                                           QPointF(b.right() - 4, b.top() + 5)}));
            }
        }

        p->setFont(titleFont());
        p->setPen(theme::text);
        p->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, g.titleText);
        if (g.badge.isValid())
            paintBadge(*p, g.badge, kDoneBadge, theme::okBackground, theme::okText);
        p->setFont(theme::monospaceFont(12));
        p->setPen(theme::muted);
        p->drawText(g.ids, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, g.idsText);
        if (g.marker.isValid())
            paintBadge(*p, g.marker, g.markerText, theme::warnBackground, theme::warnText);
        p->setFont(chevronFont());
        p->drawText(g.chevron, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("›"));
        p->restore();
    }

    // The done badge says what it means when the pointer rests on it.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const RowGeometry g = rowGeometry(option.rect, index);
        if (g.badge.isValid() && g.badge.contains(event->pos())) {
            // Passing the badge as the tooltip's area makes Qt hide it once the pointer leaves the
            // badge.
            QToolTip::showText(event->globalPos(), QStringLiteral("Récolement fait"), view->viewport(), g.badge);
            return true;
        }
        QToolTip::hideText();
        event->ignore();
        return false;
    }
};

} // namespace

QString ficheIdsText(const QString &inventory, const QString &idno)
{
    if (inventory.isEmpty())
        return idno;
    // The separator appears only between two given parts: "12" and "A.3" give "12  ·  A.3", while
    // either alone stays as it is.
    return idno.isEmpty() ? inventory : inventory + QStringLiteral("  ·  ") + idno;
}

// Says in words what the card shows by badge and marker, including that a fiche is still to be
// checked, which the card shows only by the absence of a badge.
QString ficheRowDescription(const FicheListRow &row)
{
    QStringList parts;
    if (!row.ids.isEmpty())
        parts << row.ids;
    parts << (row.done ? QStringLiteral("Récolement fait") : filterLabel(FicheFilter::ToCheck));
    if (!row.marker.isEmpty())
        parts << row.marker;
    return parts.join(QStringLiteral(", "));
}

QString ficheRowMarker(bool pending, bool draft)
{
    // Pending wins when both are set, as a row has room for one marker.
    return pending ? kPendingMarker : draft ? kDraftMarker : QString();
}

// Gives indexes into the rows passed in, in their order, so the result is valid only together with
// that same vector. A row must pass the chip, the text and the place; an empty text or place lets
// every row through.
static std::vector<int> passingRows(const std::vector<FicheListRow> &rows, const ListFilter &filter)
{
    const SearchQuery text(filter.text);
    std::vector<int> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (passesFilter(*rows[i].fiche, filter.chip) && (text.isEmpty() || text.matches(rows[i].haystack))
            && (filter.location.isEmpty() || rows[i].places.contains(filter.location)))
            out.push_back(int(i));
    return out;
}

void FicheListModel::setRows(std::vector<FicheListRow> rows)
{
    const std::size_t selectedBefore = m_selected.size();
    // Only fiches gone from the new rows lose their selection. Those merely hidden by the filter
    // keep it, since the search covers all the rows and not just the shown ones.
    std::erase_if(m_selected, [&](qint64 id) {
        return std::none_of(rows.begin(), rows.end(), [&](const FicheListRow &r) { return r.fiche->id == id; });
    });
    if (m_selected.size() != selectedBefore)
        emit selectionChanged();
    std::vector<int> shown = passingRows(rows, m_filter);
    // Compares ids in order, against the old m_rows, so it must run before they are replaced. If
    // 5, 7, 9 are shown before and after and only 7 has changed, no reset is needed: the view
    // keeps its current row and just repaints.
    const bool sameList = std::equal(shown.begin(), shown.end(), m_shown.begin(), m_shown.end(), [&](int a, int b) {
        return rows[std::size_t(a)].fiche->id == m_rows[std::size_t(b)].fiche->id;
    });
    if (!sameList) {
        beginResetModel();
        m_rows = std::move(rows);
        m_shown = std::move(shown);
        endResetModel();
        return;
    }
    // Compared before the move, which leaves rows without usable content.
    const bool changed = rows != m_rows;
    m_rows = std::move(rows);
    m_shown = std::move(shown);
    if (changed && !m_shown.empty())
        emit dataChanged(index(0), index(int(m_shown.size()) - 1));
}

void FicheListModel::setFilter(const ListFilter &filter)
{
    m_filter = filter;
    std::vector<int> shown = passingRows(m_rows, m_filter);
    // The same rows still pass, so there is no reset and the current row stays. The filter has
    // been stored all the same, for the next setRows.
    if (shown == m_shown)
        return;
    beginResetModel();
    m_shown = std::move(shown);
    endResetModel();
}

qint64 FicheListModel::ficheAt(int row) const
{
    // A view row leads through m_shown to the place in m_rows. 0 stands for "no such row".
    return row >= 0 && row < int(m_shown.size()) ? m_rows[std::size_t(m_shown[std::size_t(row)])].fiche->id : 0;
}

// Gives -1 for a fiche that is not in the list and equally for one the filter hides.
int FicheListModel::rowOf(qint64 ficheId) const
{
    for (std::size_t i = 0; i < m_shown.size(); ++i)
        if (m_rows[std::size_t(m_shown[i])].fiche->id == ficheId)
            return int(i);
    return -1;
}

int FicheListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant FicheListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_shown.size()))
        return {};
    const FicheListRow &r = m_rows[std::size_t(m_shown[std::size_t(index.row())])];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return r.label;
    case Qt::AccessibleDescriptionRole: return ficheRowDescription(r);
    case FicheIdRole: return r.fiche->id;
    case IdsRole: return r.ids;
    case DoneRole: return r.done;
    case MarkerRole: return r.marker;
    case SelectedRole: return m_selected.count(r.fiche->id) > 0;
    // The same answer for each row: the boxes show or hide for the whole list at once.
    case CheckBoxRole: return showsCheckBoxes();
    default: return {};
    }
}

bool FicheListModel::isSelected(int row) const
{
    return m_selected.count(ficheAt(row)) > 0;
}

void FicheListModel::selectionTouched(bool)
{
    // Announces all the shown rows, not just those ticked, because the check boxes may have
    // appeared or gone on every card.
    if (!m_shown.empty())
        emit dataChanged(index(0), index(int(m_shown.size()) - 1), {SelectedRole, CheckBoxRole});
    emit selectionChanged();
}

void FicheListModel::setSelected(int row, bool selected)
{
    setRangeSelected(row, row, selected);
}

// Takes the ends in either order and clips them to the shown rows: with 10 rows, 12 and 7 become 7
// to 9. Listeners hear of a range once, and not at all if it changed nothing.
void FicheListModel::setRangeSelected(int from, int to, bool selected)
{
    const bool boxes = showsCheckBoxes();
    if (from > to)
        std::swap(from, to);
    bool changed = false;
    for (int row = std::max(0, from); row <= to && row < int(m_shown.size()); ++row) {
        const qint64 id = ficheAt(row);
        // insert and erase report whether the set really changed, so ticking a ticked row does not
        // count.
        changed |= selected ? m_selected.insert(id).second : m_selected.erase(id) > 0;
    }
    if (changed)
        selectionTouched(boxes);
}

void FicheListModel::selectAllShown()
{
    // On an empty list the range 0 to -1 is swapped, then clipped to nothing.
    setRangeSelected(0, int(m_shown.size()) - 1, true);
}

void FicheListModel::clearSelection()
{
    if (m_selected.empty())
        return;
    const bool boxes = showsCheckBoxes();
    m_selected.clear();
    selectionTouched(boxes);
}

std::vector<qint64> FicheListModel::selectedFiches() const
{
    std::vector<qint64> ids;
    // Goes through all the rows, so selected fiches hidden by the filter are included, and the ids
    // come in list order.
    for (const auto &r : m_rows)
        if (m_selected.count(r.fiche->id))
            ids.push_back(r.fiche->id);
    return ids;
}

void FicheListModel::setSelectionMode(bool on)
{
    if (m_selectionMode == on)
        return;
    const bool boxes = showsCheckBoxes();
    // Turning the mode off leaves the selected ids as they are; clearSelection is a separate step.
    m_selectionMode = on;
    selectionTouched(boxes);
}

FicheListView::FicheListView(QWidget *parent) : OpeningListView(parent)
{
    setObjectName(QStringLiteral("ficheList"));
    setAccessibleName(QStringLiteral("Fiches de la campagne"));
    setFrameShape(QFrame::NoFrame);
    // Holds because sizeHint gives each row the same height; it spares the view from measuring
    // them one by one.
    setUniformItemSizes(true);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Qt's own selection is switched off: the selected fiches are the model's set of ids, which
    // outlasts a filter change.
    setSelectionMode(QAbstractItemView::NoSelection);
    setItemDelegate(new FicheRowDelegate(this));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fitRows();
}

void FicheListView::setModel(QAbstractItemModel *model)
{
    OpeningListView::setModel(model);
    if (!model)
        return;
    // Only a change in the number of rows calls for a new height; dataChanged does not, as a
    // card's height never depends on its content.
    connect(model, &QAbstractItemModel::modelReset, this, &FicheListView::fitRows);
    connect(model, &QAbstractItemModel::rowsInserted, this, &FicheListView::fitRows);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &FicheListView::fitRows);
    fitRows();
}

void FicheListView::fitRows()
{
    setFixedHeight(model() ? model()->rowCount(rootIndex()) * rowPitch() : 0);
}

void FicheListView::setCurrentRowQuietly(int row)
{
    if (!model() || row < 0 || row >= model()->rowCount(rootIndex()))
        return;
    // The selection model calls currentChanged before setCurrentIndex returns, so the flag covers
    // just this move and keeps the page from scrolling.
    m_quiet = true;
    selectionModel()->setCurrentIndex(model()->index(row, 0, rootIndex()), QItemSelectionModel::NoUpdate);
    m_quiet = false;
}

QScrollArea *FicheListView::pageScroll() const
{
    // Walks up from the parent and stops at the nearest scroll area, so in nested ones the
    // innermost moves.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w))
            return area;
    return nullptr;
}

void FicheListView::showInPage(const QModelIndex &index)
{
    QScrollArea *area = pageScroll();
    if (!area || !area->widget() || !index.isValid())
        return;
    const QRect r = visualRect(index);
    const QPoint centre = viewport()->mapTo(area->widget(), r.center());
    // Asks for the row's centre with half a row and the gap as margin, so the whole card comes
    // into sight: for a row of 80 px, 48 px above and below the centre.
    area->ensureVisible(centre.x(), centre.y(), 0, r.height() / 2 + kGap);
}

QModelIndex FicheListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // The list never scrolls itself: a page is what the page's scroll area shows.
    if ((action == MovePageUp || action == MovePageDown) && model() && model()->rowCount(rootIndex()) > 0) {
        const QScrollArea *area = pageScroll();
        // One row less than fits, so a card from the previous page stays in sight, but at least
        // one. A viewport of 700 px and a pitch of 80 give 8 - 1 = 7 rows.
        const int page = std::max(1, (area ? area->viewport()->height() : height()) / rowPitch() - 1);
        const int from = currentIndex().isValid() ? currentIndex().row() : 0;
        const int last = model()->rowCount(rootIndex()) - 1;
        return model()->index(std::clamp(from + (action == MovePageDown ? page : -page), 0, last), 0, rootIndex());
    }
    return OpeningListView::moveCursor(action, modifiers);
}

void FicheListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    OpeningListView::currentChanged(current, previous);
    // Without the focus the move was not made from the keyboard here, so the page stays where it
    // is.
    if (hasFocus() && !m_quiet)
        showInPage(current);
}

FicheListModel *FicheListView::listModel() const
{
    return qobject_cast<FicheListModel *>(model());
}

void FicheListView::mousePressEvent(QMouseEvent *e)
{
    m_pressSelected = false;
    FicheListModel *m = listModel();
    const QModelIndex index = indexAt(e->position().toPoint());
    const auto mods = e->modifiers();
    // Any click ticks while the boxes show; otherwise Ctrl or Maj is needed, and a plain click
    // goes to the base class.
    const bool selecting = mods & (Qt::ControlModifier | Qt::ShiftModifier) || (m && m->showsCheckBoxes());
    if (!m || !index.isValid() || e->button() != Qt::LeftButton || !selecting) {
        OpeningListView::mousePressEvent(e);
        return;
    }
    m_pressSelected = true;
    setFocus(Qt::MouseFocusReason);
    // Maj+click ticks from the anchor to the row clicked and leaves the anchor in place. Ranges
    // only add: from anchor 3, a click on 7 and then on 5 leaves 3 to 7 ticked.
    if (mods & Qt::ShiftModifier && m_anchor >= 0) {
        m->setRangeSelected(m_anchor, index.row(), true);
    } else {
        m->setSelected(index.row(), !m->isSelected(index.row()));
        m_anchor = index.row();
    }
    // Quietly, so that the page does not jump under the pointer.
    setCurrentRowQuietly(index.row());
    e->accept();
}

void FicheListView::mouseReleaseEvent(QMouseEvent *e)
{
    if (m_pressSelected) {
        // The press ticked the row: the click opens nothing.
        m_pressSelected = false;
        e->accept();
        return;
    }
    OpeningListView::mouseReleaseEvent(e);
}

void FicheListView::keyPressEvent(QKeyEvent *e)
{
    FicheListModel *m = listModel();
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    if (m && e->matches(QKeySequence::SelectAll)) {
        m->selectAllShown();
        return;
    }
    // Taken only while something is selected; otherwise Escape goes on to the base class.
    if (m && e->key() == Qt::Key_Escape && m->selectedCount() > 0) {
        m->clearSelection();
        return;
    }
    // Ctrl+Espace, or Espace while the boxes show, ticks the current row.
    if (m && row >= 0 && e->key() == Qt::Key_Space && (e->modifiers() & Qt::ControlModifier || m->showsCheckBoxes())) {
        m->setSelected(row, !m->isSelected(row));
        m_anchor = row;
        return;
    }
    // Reached only when Espace did not tick above: without boxes and without Ctrl it opens the
    // fiche.
    if (e->key() == Qt::Key_Space && currentIndex().isValid()) {
        emit opened(currentIndex());
        return;
    }
    // Maj+arrows extend the selection from where it started.
    if (m && e->modifiers() & Qt::ShiftModifier && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down)) {
        if (m_anchor < 0)
            m_anchor = std::max(row, 0);
        const int last = m->rowCount() - 1;
        const int next = std::clamp(row + (e->key() == Qt::Key_Down ? 1 : -1), 0, last);
        if (row < 0)
            m->setSelected(m_anchor, true);
        // From anchor 4, two presses of Maj+Down select 4 to 5, then 4 to 6.
        m->setRangeSelected(m_anchor, next, true);
        // Not the quiet form: here the page should follow the row the keyboard has reached.
        setCurrentIndex(m->index(next));
        return;
    }
    OpeningListView::keyPressEvent(e);
}

void FicheListView::wheelEvent(QWheelEvent *e)
{
    // The page scrolls, not the list.
    e->ignore();
}
