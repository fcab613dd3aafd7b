/*
 * Turns search hits into flat rows, lists them in a panel and returns the chosen fiche's id. A
 * result set goes from searchRows() to setResults(), which hands it to the model; the delegate
 * then asks the model for one role at a time while painting. Thumbnails are decoded only at that
 * point and kept in the model by content, so they outlive a change of results. Opening a row emits
 * the panel's signal, while chosenFiche() gives the id on request. A separate self-hiding label
 * shows short messages and announces them to assistive technologies.
 */
#include "ui/searchpanel.h"

#include "cache/syncstate.h"
#include "form/donestatus.h"
#include "ui/imagebox.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Used by the delegate's sizeHint() and by preferredHeight(), which must agree or the panel's
// height won't match its rows.
constexpr int kRowHeight = 60;
// The model crops thumbnails to this size and the delegate draws them in a tile of the same size.
// In a 60-pixel row it leaves 8 pixels above and below.
constexpr int kThumb = 44;

class SearchRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), kRowHeight};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        if (selected || (option.state & QStyle::State_MouseOver))
            p->fillRect(r, selected ? theme::infoBackground : theme::background);
        p->setPen(theme::border);
        p->drawLine(r.left() + 12, r.bottom(), r.right() - 12, r.bottom());

        // Thumbnail, or an empty tile.
        const QRect thumb(r.left() + 12, r.top() + (r.height() - kThumb) / 2, kThumb, kThumb);
        QPainterPath clip;
        clip.addRoundedRect(thumb, 6, 6);
        const QPixmap pix = index.data(SearchResultsModel::ThumbRole).value<QPixmap>();
        if (!pix.isNull()) {
            // The inner save and restore end the clip with the thumbnail; otherwise the text and
            // badge drawn next would be cut to the tile.
            p->save();
            p->setClipPath(clip);
            p->drawPixmap(thumb, pix);
            p->restore();
        } else {
            p->fillPath(clip, theme::background);
        }

        const int x = thumb.right() + 12;
        const int right = r.right() - 12;
        QFont title = theme::font(14, 600);
        p->setFont(title);
        const QFontMetrics tm(title);
        const bool done = index.data(SearchResultsModel::DoneRole).toBool();
        const QString badge = QStringLiteral("✓");
        // The badge's room is taken off before the label is elided, so a long label shortens
        // instead of pushing the badge out of the row.
        const int badgeRoom = done ? badgeWidth(badge) + 8 : 0;
        const QString label = tm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                            std::max(0, right - x - badgeRoom));
        const int line1 = r.top() + 10;
        p->setPen(theme::text);
        p->drawText(QRect(x, line1, right - x, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
        if (done)
            paintBadge(*p, QRect(x + tm.horizontalAdvance(label) + 8, line1, badgeRoom, tm.height()), badge,
                       theme::okBackground, theme::okText);

        // Number in monospace, then the campaigns.
        const int line2 = line1 + tm.height() + 4;
        const QFont mono = theme::monospaceFont(12);
        const QFontMetrics mm(mono);
        // The number gets at most half the line so the campaigns keep some room, and it is cut in
        // the middle so both its ends stay readable.
        const QString number = mm.elidedText(index.data(SearchResultsModel::NumberRole).toString(), Qt::ElideMiddle,
                                              (right - x) / 2);
        p->setFont(mono);
        p->setPen(theme::muted);
        p->drawText(QRect(x, line2, right - x, mm.height()), Qt::AlignLeft | Qt::AlignVCenter, number);
        // Campaigns start where the drawn number ends, 12 pixels further on. With no number the
        // gap goes too, and they line up with the label.
        const int cx = x + mm.horizontalAdvance(number) + (number.isEmpty() ? 0 : 12);
        const QFont small = theme::font(12);
        p->setFont(small);
        const QString campaigns = QFontMetrics(small).elidedText(
            index.data(SearchResultsModel::CampaignsRole).toString(), Qt::ElideRight, std::max(0, right - cx));
        p->drawText(QRect(cx, line2, std::max(0, right - cx), mm.height()), Qt::AlignLeft | Qt::AlignVCenter, campaigns);
        if (option.state & QStyle::State_HasFocus && selected) {
            // The half-pixel inset centres the 1-pixel pen on whole pixels, which keeps the
            // straight sides of the focus ring sharp.
            p->setPen(QPen(theme::accent, 1));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(r).adjusted(2.5, 2.5, -2.5, -2.5), 8, 8);
        }
        p->restore();
    }
};


} // namespace

// Gives one row per hit, in the order of the hits, since the first row is later taken as the best
// match. Each hit must point to a fiche: it is dereferenced without a test.
std::vector<SearchRow> searchRows(const std::vector<SearchHit> &hits, const SyncState &state, const ListOptionsCache &lists)
{
    std::vector<SearchRow> rows;
    rows.reserve(hits.size());
    for (const SearchHit &h : hits) {
        SearchRow r;
        r.ficheId = h.fiche->id;
        r.label = h.fiche->label;
        r.number = h.inventoryNumber.isEmpty() ? h.fiche->idno : h.inventoryNumber;
        QStringList names;
        // Ids the state doesn't know are skipped: with campaigns 3 and 7 of which only 7 is known,
        // the text is the label of 7 alone, with no stray comma.
        for (qint64 id : h.campaignIds)
            if (const auto c = state.campaignById(id))
                names << c->label;
        r.campaigns = names.join(QStringLiteral(", "));
        r.done = isDone(*h.fiche, lists);
        if (h.fiche->object)
            r.thumbDataUrl = h.fiche->object->thumbDataUrl;
        rows.push_back(std::move(r));
    }
    return rows;
}

// Empty parts are left out, so a row without campaigns reads like "Vase, 12.3, récolement fait".
QString searchRowText(const SearchRow &row)
{
    QStringList parts{row.label};
    if (!row.number.isEmpty())
        parts << row.number;
    if (!row.campaigns.isEmpty())
        parts << row.campaigns;
    if (row.done)
        parts << QStringLiteral("récolement fait");
    return parts.join(QStringLiteral(", "));
}

// The reset makes the view drop its current index, which is why setResults() selects a row again
// afterwards.
void SearchResultsModel::setRows(std::vector<SearchRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    // Entries are keyed by content, not by row, so they stay valid across searches. The size is
    // checked only here: the cache may pass 500 while one result set is scrolled.
    if (m_thumbs.size() > 500)
        m_thumbs.clear();
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows exist only under the invalid root index.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SearchResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const SearchRow &r = m_rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return r.label;
    case Qt::AccessibleTextRole: return searchRowText(r);
    case Qt::ToolTipRole: return searchRowText(r);
    case FicheIdRole: return r.ficheId;
    case NumberRole: return r.number;
    case CampaignsRole: return r.campaigns;
    case DoneRole: return r.done;
    case ThumbRole: {
        if (!r.thumbDataUrl)
            return {};
        const QByteArray name = r.thumbDataUrl->fileName();
        // The file name identifies the image when there is one; the text is fetched for the key
        // only without it. An image that has a name thus calls text() only on a cache miss.
        const QByteArray text = name.isEmpty() ? r.thumbDataUrl->text() : QByteArray();
        if (name.isEmpty() && text.isEmpty())
            return {};
        const size_t key = qHash(name.isEmpty() ? text : name);
        auto it = m_thumbs.constFind(key);
        if (it == m_thumbs.constEnd()) {
            const QImage img = decodeDataUrl(name.isEmpty() ? text : r.thumbDataUrl->text());
            // A failed decode is stored as a null pixmap, so it isn't tried at each repaint, and
            // the delegate draws the empty tile for it.
            QPixmap pix;
            // Expanding fills the square and copy() cuts the excess: a 400×200 image becomes
            // 88×44, of which the left 44 columns are kept.
            if (!img.isNull())
                pix = QPixmap::fromImage(img.scaled(kThumb, kThumb, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                                             .copy(0, 0, kThumb, kThumb));
            it = m_thumbs.insert(key, pix);
        }
        return *it;
    }
    default: return {};
    }
}

SearchPanel::SearchPanel(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("searchPanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *v = new QVBoxLayout(this);
    // preferredHeight() repeats these vertical margins and the spacing below as plain numbers;
    // change them together.
    v->setContentsMargins(1, 8, 1, 6);
    v->setSpacing(4);
    m_header = plainLabel(QString(), "smallMuted", this);
    m_header->setObjectName(QStringLiteral("searchSummary"));
    m_header->setContentsMargins(12, 0, 12, 0);
    m_header->setWordWrap(true);
    // It paints its whole rectangle (the panel's colour): a new summary at each keystroke then
    // repaints the label alone, not the screen under the panel.
    m_header->setAttribute(Qt::WA_OpaquePaintEvent);
    v->addWidget(m_header);
    // The typed pointer is kept for the connection below, because opened is a signal of this class
    // and m_list is a plain QListView.
    auto *list = new OpeningListView(this);
    m_list = list;
    m_list->setObjectName(QStringLiteral("searchResults"));
    m_list->setAccessibleName(QStringLiteral("Résultats de la recherche"));
    // Holds because the delegate gives every row the same height; the view may then measure one
    // row for all.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The view doesn't take ownership of a delegate, so the parent is what deletes it.
    m_list->setItemDelegate(new SearchRowDelegate(m_list));
    m_model = new SearchResultsModel(this);
    m_list->setModel(m_model);
    v->addWidget(m_list, 1);
    connect(list, &OpeningListView::opened, this,
            [this](const QModelIndex &i) { emit opened(i.data(SearchResultsModel::FicheIdRole).toLongLong()); });
}

void SearchPanel::setResults(std::vector<SearchRow> rows, int total, const QString &query)
{
    // Counted before the move, which leaves rows unspecified.
    const int shown = int(rows.size());
    m_model->setRows(std::move(rows));
    if (shown > 0)
        m_list->setCurrentIndex(m_model->index(0));
    m_list->setVisible(shown > 0);
    // total may exceed the rows given: 120 matches with 50 rows reads "120 fiches, les 50
    // premières affichées".
    QString summary;
    if (total == 0)
        summary = QStringLiteral("Aucune fiche ne correspond à « %1 ».").arg(query.trimmed());
    else if (total == 1)
        summary = QStringLiteral("1 fiche — Entrée pour l’ouvrir");
    else if (total > shown)
        summary = QStringLiteral("%1 fiches, les %2 premières affichées — Entrée ouvre la première").arg(total).arg(shown);
    else
        summary = QStringLiteral("%1 fiches — Entrée ouvre la première").arg(total);
    m_header->setText(summary);
}

qint64 SearchPanel::chosenFiche() const
{
    // On an empty model index(0) is invalid too, which gives the 0 that stands for no fiche.
    QModelIndex i = m_list->currentIndex();
    if (!i.isValid())
        i = m_model->index(0);
    return i.isValid() ? i.data(SearchResultsModel::FicheIdRole).toLongLong() : 0;
}

int SearchPanel::preferredHeight(int available) const
{
    const int rows = m_model->rowCount();
    // Three rows under an 18-pixel header want 8 + 18 + 4 + 180 + 4 + 6 + 2 = 222 pixels; with 200
    // available the panel gets 200 and the list scrolls.
    const int want = 8 + m_header->sizeHint().height() + 4 + rows * kRowHeight + (rows ? 4 : 0) + 6 + 2;
    return std::min(want, available);
}

Toast::Toast(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("toast"));
    // Keeps markup in a message from being interpreted: it shows as typed.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setKind(this, "toast");
    hide();
    m_hide.setSingleShot(true);
    connect(&m_hide, &QTimer::timeout, this, &QWidget::hide);
}

void Toast::showMessage(const QString &text, int ms)
{
    setText(text);
    show();
    raise();
    // Starting a running timer restarts it, so a message that replaces another gets its full time.
    m_hide.start(ms);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

// Call it again when the text changes, because the height comes from wrapping the current text at
// the chosen width. An area 800 wide gives a 520-pixel label, one 400 wide gives 376, with 12
// pixels free on each side.
void Toast::place(const QRect &area)
{
    const int w = std::min(area.width() - 24, 520);
    const int h = heightForWidth(w);
    setGeometry(area.left() + (area.width() - w) / 2, area.bottom() - h - 20, w, h);
}
