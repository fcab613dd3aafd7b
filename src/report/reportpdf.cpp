// The procès-verbal as an A4 PDF. Laid out here rather than by a text document: the lists of a
// large campaign run to hundreds of pages, and a text document lays out and paints its tables
// whole for every page (ten seconds for 10,000 fiches). Each paragraph and table row is measured
// once, placed on its page, and the pages painted from that list. Built on a worker: the writer
// and the painter are created, used and destroyed there; Qt supports a QPainter on a PDF device
// outside the GUI thread, and text in threads with the FreeType font engine that Qt uses on
// Linux, Windows and macOS alike.
#include "report/report.h"

#include <QFontMetricsF>
#include <QHash>
#include <QLineF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <algorithm>
#include <functional>

namespace {

// Turns a finished CampaignReport into PDF pages in two passes. build walks the report in reading
// order and hands paragraphs, headings and tables to a Builder, which measures them through Fonts
// and records fills, rules and text runs on Page lists. paint then replays those lists through a
// QPainter and adds the footers; the total in "Page 1 / 12" is known by then because the layout is
// complete. Both passes share one Fonts object, since a text run stores its font as an index into
// it. Positions are device pixels at the writer's resolution, so resolution and page layout are
// set before either pass starts.
const QColor kMuted(0x5b, 0x64, 0x70);
const QColor kRule(0xc8, 0xce, 0xd6);
const QColor kHeaderFill(0xee, 0xf1, 0xf5);

// A run of text on one line, placed by its baseline.
struct TextRun {
    QPointF at;
    QString text;
    // An index returned by Fonts::get, not a size: it has a meaning only with the Fonts object
    // that the Builder measured with.
    int font;
    QRgb colour;
};

// What one page shows, in pixels from the top left of the body. paint draws the three lists in
// this order, so the fill behind a table header does not cover its rules or its text, whatever
// order the Builder added them in.
struct Page {
    std::vector<QRectF> fills;
    std::vector<QLineF> rules;
    std::vector<TextRun> texts;
};

// The few fonts of the document, measured for the writer's resolution.
class Fonts {
public:
    // The device is kept as a plain pointer and used for each measurement, so it must outlive this
    // object and must already have its final resolution.
    explicit Fonts(const QPaintDevice *device) : m_device(device) {}

    // Gives the index of the font of this size and weight, adding it at the first request. The
    // four vectors grow together, one entry each, so that one index serves them all. Sizes are
    // compared exactly, which works because callers pass the same literals (8.5, 9.5, 10); a
    // computed size could add a near duplicate.
    int get(qreal points, bool bold)
    {
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            if (m_keys[i] == std::pair(points, bold))
                return int(i);
        QFont f;
        f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"), QStringLiteral("Arial"),
                       QStringLiteral("sans-serif")});
        f.setPointSizeF(points);
        f.setWeight(bold ? QFont::Bold : QFont::Normal);
        // Any letter spacing turns ligatures off: text copied or extracted from the PDF then
        // reads "fi", not the single "ﬁ" glyph that searches miss.
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.02);
        // Latin text needs no shaping, which is most of the time spent on the lists' hundred
        // thousand cells; the font's own glyphs and advances are used (text in a script that
        // needs shaping is still shaped).
        f.setStyleStrategy(QFont::PreferNoShaping);
        m_keys.emplace_back(points, bold);
        m_fonts.push_back(f);
        m_metrics.emplace_back(f, m_device);
        m_advances.emplace_back();
        return int(m_fonts.size()) - 1;
    }
    // The reference holds until get adds another font, since growing the vector may move its
    // elements. paint calls this after the layout is complete, when no font is added any more.
    const QFont &font(int i) const { return m_fonts[std::size_t(i)]; }
    qreal lineHeight(int i) const { return m_metrics[std::size_t(i)].height(); }
    qreal ascent(int i) const { return m_metrics[std::size_t(i)].ascent(); }
    // Lists repeat the same values (a presence, a remark) thousands of times.
    qreal advance(int i, const QString &text)
    {
        QHash<QString, qreal> &cache = m_advances[std::size_t(i)];
        const auto it = cache.constFind(text);
        if (it != cache.cend())
            return *it;
        const qreal w = m_metrics[std::size_t(i)].horizontalAdvance(text);
        // The cache of a font stops growing at 4096 texts, which bounds memory on a large campaign
        // with distinct designations; later texts are still measured, just not kept.
        if (cache.size() < 4096)
            cache.insert(text, w);
        return w;
    }
    // The text's lines within width: broken at word boundaries, else anywhere; a line break in
    // the value is kept. whole: never broken.
    QStringList wrap(int i, const QString &text, qreal width, bool whole = false)
    {
        const bool breaks = std::any_of(text.begin(), text.end(), [](QChar c) {
            return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator
                || c == QChar::ParagraphSeparator;
        });
        // The shortcut for nearly every short cell: without a line break, a text that fits, or
        // that must stay whole, is returned as it is and no text layout is built. An empty text
        // takes this path too and gives one empty line, which keeps its height on the page.
        if (!breaks && (whole || advance(i, text) <= width))
            return {text};
        QString flowing = text;
        // The pair goes first: replaced character by character, "\r\n" would become two separators
        // and show an empty line between the two parts.
        flowing.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        for (QChar &c : flowing)
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator)
                c = QChar::LineSeparator;
        // QTextLayout takes QChar::LineSeparator as a forced line break, hence the conversion
        // above. With NoWrap these separators are then the only places where a whole text is
        // divided.
        QTextLayout layout(flowing, font(i), m_device);
        QTextOption option;
        option.setWrapMode(whole ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // textStart and textLength count characters of flowing, not of the text received,
            // which may be longer by its "\r\n" pairs. The trailing spaces removed next include
            // the separator itself, which is a space for QChar; a line made of nothing else stays
            // in the list as an empty one.
            QString piece = flowing.mid(line.textStart(), line.textLength());
            while (!piece.isEmpty() && piece.back().isSpace())
                piece.chop(1);
            lines << piece;
        }
        layout.endLayout();
        return lines.isEmpty() ? QStringList{QString()} : lines;
    }

private:
    const QPaintDevice *m_device;
    std::vector<std::pair<qreal, bool>> m_keys;
    std::vector<QFont> m_fonts;
    std::vector<QFontMetricsF> m_metrics;
    std::vector<QHash<QString, qreal>> m_advances;
};

// Places paragraphs, headings and tables on pages of the body's size. Lengths are given in
// 1/96 inch, as on screen, and kept in the writer's pixels.
class Builder {
public:
    // One unit is 1/96 inch: at 300 dots per inch m_unit is 3.125, so a padding of 3 units is
    // 9.375 pixels. The first page is added at once because the placing methods write to
    // m_pages.back().
    Builder(Fonts &fonts, QSizeF body, qreal dpi) : m_fonts(fonts), m_body(body), m_unit(dpi / 96.0)
    {
        m_pages.emplace_back();
    }

    void paragraph(const QString &text, qreal points = 10, bool bold = false, const QColor &colour = Qt::black,
                   qreal spaceBefore = 0, qreal spaceAfter = 4)
    {
        const int font = m_fonts.get(points, bold);
        const QStringList lines = paragraphLines(font, text);
        // Headings still waiting must be on the page before the paragraph is placed, or they would
        // come out after it. They are told the height of its first line only, so a long paragraph
        // may still run onto the next page below its heading.
        placeHeadings(spaceBefore * m_unit + m_fonts.lineHeight(font));
        place(font, lines, colour.rgb(), spaceBefore, spaceAfter);
    }
    // Kept on the page of what follows it: placed only with the first line or row after it.
    void heading(const QString &text) { m_headings.push_back(text); }
    void muted(const QString &text) { paragraph(text, 9.5, false, kMuted); }

    // A table with rules, its header row repeated at the top of every page it runs onto. A row
    // is never cut across pages unless it is taller than a page. The columns of whole are never
    // broken across lines (identifiers): they widen to their longest value, the others give way.
    void table(const QStringList &header, const std::vector<QStringList> &rows, const std::vector<qreal> &percents,
               const std::vector<int> &whole = {})
    {
        const int cols = int(header.size());
        const qreal pad = 3 * m_unit;
        const int headFont = m_fonts.get(8.5, true);
        const int cellFont = m_fonts.get(8.5, false);
        const qreal lh = m_fonts.lineHeight(cellFont);
        const auto isWhole = [&](int c) { return std::find(whole.begin(), whole.end(), c) != whole.end(); };

        std::vector<qreal> widths(std::size_t(cols), 0);
        // The percentages are shares of the body's width and there must be one for each header
        // cell. A4 less its side margins of 18 mm is 174 mm, about 2055 pixels at 300 dots per
        // inch, so a column of 17 gets about 349.
        for (int c = 0; c < cols; ++c)
            widths[std::size_t(c)] = m_body.width() * percents[std::size_t(c)] / 100;
        qreal wanted = 0;
        for (int c : whole) {
            qreal longest = 0;
            for (const QStringList &row : rows)
                longest = std::max(longest, m_fonts.advance(cellFont, row.value(c)));
            // What the column lacks to hold its longest value, with the padding of both sides and
            // one pixel to spare. A column that is already wide enough gives a negative number and
            // keeps its share.
            const qreal more = longest + 2 * pad + 1 - widths[std::size_t(c)];
            if (more > 0) {
                widths[std::size_t(c)] += more;
                wanted += more;
            }
        }
        if (wanted > 0) {
            // Taken from the other columns in proportion, none below half its share.
            qreal spare = 0;
            for (int c = 0; c < cols; ++c)
                if (!isWhole(c))
                    spare += widths[std::size_t(c)] / 2;
            // Suppose shares of 340, 540, 320, 360 and 440 pixels, where the first column is whole
            // and needs 100 more, and the third is whole and fits. The others can give 270 + 180 +
            // 220 = 670, so ratio is about 0.149 and they lose about 40, 27 and 33 pixels, 100 in
            // total. The ratio stops at 1, which is where a column is down to half its share.
            const qreal ratio = spare > 0 ? std::min(1.0, wanted / spare) : 0;
            for (int c = 0; c < cols; ++c)
                if (!isWhole(c))
                    widths[std::size_t(c)] -= widths[std::size_t(c)] / 2 * ratio;
        }
        // Left edges as running sums, with one entry more than there are columns: the last is the
        // right edge of the table. Two columns of 1600 and 400 pixels give 0, 1600, 2000.
        std::vector<qreal> lefts(std::size_t(cols) + 1, 0);
        for (int c = 0; c < cols; ++c)
            lefts[std::size_t(c) + 1] = lefts[std::size_t(c)] + widths[std::size_t(c)];

        const auto cellLines = [&](int font, const QStringList &cells) {
            std::vector<QStringList> out;
            // A row with fewer cells than the header is completed with empty ones, because
            // QStringList::value returns an empty string past the end. Each cell is wrapped to the
            // column's width less the padding of both sides.
            for (int c = 0; c < cols; ++c)
                out.push_back(m_fonts.wrap(font, cells.value(c), widths[std::size_t(c)] - 2 * pad, isWhole(c)));
            return out;
        };
        const auto depth = [](const std::vector<QStringList> &cells) {
            // Starts at 1 so that a row of empty cells still has the height of one line.
            qsizetype n = 1;
            for (const QStringList &l : cells)
                n = std::max(n, l.size());
            return int(n);
        };
        const std::vector<QStringList> head = cellLines(headFont, header);
        const qreal headHeight = depth(head) * m_fonts.lineHeight(headFont) + 2 * pad;

        qreal segmentTop = 0;   // where the table starts on the current page
        // Draws the vertical rules and the top rule of the part of the table on the current page;
        // the horizontal ones below the header and the rows are added as these are placed. It
        // reads m_pages.back() and m_y, so it must run before newPage, which changes both.
        const auto closeSegment = [&] {
            Page &p = m_pages.back();
            for (int c = 0; c <= cols; ++c)
                p.rules.emplace_back(lefts[std::size_t(c)], segmentTop, lefts[std::size_t(c)], m_y);
            p.rules.emplace_back(0, segmentTop, lefts.back(), segmentTop);
        };
        const auto putHeader = [&] {
            segmentTop = m_y;
            Page &p = m_pages.back();
            p.fills.emplace_back(0, m_y, lefts.back(), headHeight);
            // putCells draws from m_y but does not move it, so the caller adds the height
            // afterwards, here and for the rows.
            putCells(head, headFont, Qt::black, lefts, pad, 0, depth(head));
            m_y += headHeight;
            p.rules.emplace_back(0, m_y, lefts.back(), m_y);
        };

        // The header goes with the first row, and the headings before it with both.
        const std::vector<QStringList> first = rows.empty() ? std::vector<QStringList>{} : cellLines(cellFont, rows.front());
        const qreal firstHeight = rows.empty() ? 0 : depth(first) * lh + 2 * pad;
        // The height that must be free for the table to start on this page. A first row too tall
        // to fit below the header even on an empty page is left out: it will be cut in any case,
        // and counting it would push the table to a new page for nothing.
        const qreal start = headHeight + (firstHeight <= m_body.height() - headHeight ? firstHeight : 0);
        // Headings come first because they may turn the page and they move m_y. If they were
        // placed, the test that follows already holds; it is there for a table with no heading
        // waiting. The gap of 2 units is dropped at the top of a page.
        placeHeadings(2 * m_unit + start);
        if (m_y > 0 && m_y + 2 * m_unit + start > m_body.height())
            newPage();
        else if (m_y > 0)
            m_y += 2 * m_unit;
        putHeader();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::vector<QStringList> cells = r == 0 ? first : cellLines(cellFont, rows[r]);
            const int n = depth(cells);
            const bool fitsAPage = n * lh + 2 * pad <= m_body.height() - headHeight;
            // A row that does not fit in what is left goes to a new page if it would fit there
            // whole, or if not even one line of it fits here. With a body of 1000, a header of 50
            // and m_y at 800, a row of 300 moves to the next page, while a row of 1180 starts here
            // and is cut by the loop below.
            if (m_y + n * lh + 2 * pad > m_body.height() && (fitsAPage || m_y + 2 * pad + lh > m_body.height())) {
                closeSegment();
                newPage();
                putHeader();
            }
            // Line by line: a row taller than a page goes on over the next ones.
            int from = 0;
            while (from < n) {
                // Take 29 lines of 40 with a padding of 10, a body of 1000, a header of 50 and m_y
                // at 800. This page has room for (1000 - 800 - 20) / 40, so 4 lines; the next,
                // below its header, for 23; the last 2 go on a third. Each piece has its own
                // padding and bottom rule. The minimum of 1 makes from advance at each turn, so
                // the loop ends even when no line fits.
                const int room = std::max(1, int((m_body.height() - m_y - 2 * pad) / lh));
                const int to = std::min(n, from + room);
                putCells(cells, cellFont, Qt::black, lefts, pad, from, to);
                m_y += (to - from) * lh + 2 * pad;
                m_pages.back().rules.emplace_back(0, m_y, lefts.back(), m_y);
                from = to;
                if (from < n) {
                    closeSegment();
                    newPage();
                    putHeader();
                }
            }
        }
        closeSegment();
    }

private:
    void newPage()
    {
        // Callers that hold a reference to a Page must not use it after this, as the vector may
        // move its pages.
        m_pages.emplace_back();
        m_y = 0;
    }

    QStringList paragraphLines(int font, const QString &text)
    {
        QStringList lines;
        // Splitting at each line break gives an empty part for each blank line, and wrap returns
        // it as one empty line. That is how a text ending in "\n\n\n" reserves three blank lines
        // below itself.
        for (const QString &part : text.split(QLatin1Char('\n')))
            lines << m_fonts.wrap(font, part, m_body.width());
        return lines;
    }

    // The lines from..to of each cell of a row whose top is at m_y.
    void putCells(const std::vector<QStringList> &cells, int font, const QColor &colour, const std::vector<qreal> &lefts,
                  qreal pad, int from, int to)
    {
        const qreal lh = m_fonts.lineHeight(font);
        const qreal ascent = m_fonts.ascent(font);
        Page &p = m_pages.back();
        for (std::size_t c = 0; c < cells.size(); ++c)
            for (int i = from; i < std::min<int>(to, int(cells[c].size())); ++i)
                if (!cells[c][i].isEmpty())
                    p.texts.push_back({QPointF(lefts[c] + pad, m_y + pad + (i - from) * lh + ascent), cells[c][i], font,
                                       colour.rgb()});
    }

    void place(int font, const QStringList &lines, QRgb colour, qreal before, qreal after)
    {
        // m_y at 0 means that nothing is on the page yet, and the space before is then dropped so
        // that the text starts at the top edge.
        if (m_y > 0)
            m_y += before * m_unit;
        const qreal lh = m_fonts.lineHeight(font);
        for (const QString &line : lines) {
            // The test on m_y keeps a line taller than the body from turning pages without end of
            // use: it is placed on the empty page rather than leaving that page blank. An empty
            // line draws nothing but still takes its height.
            if (m_y + lh > m_body.height() && m_y > 0)
                newPage();
            if (!line.isEmpty())
                m_pages.back().texts.push_back({QPointF(0, m_y + m_fonts.ascent(font)), line, font, colour});
            m_y += lh;
        }
        m_y += after * m_unit;
    }

    // The headings waiting for what follows them go to the next page unless they fit on this
    // one with the first unit (height) of it.
    void placeHeadings(qreal next)
    {
        if (m_headings.isEmpty())
            return;
        const int font = m_fonts.get(13, true);
        std::vector<QStringList> lines;
        qreal needed = next;
        for (const QString &h : std::as_const(m_headings)) {
            lines.push_back(paragraphLines(font, h));
            needed += (kHeadingBefore + kHeadingAfter) * m_unit + lines.back().size() * m_fonts.lineHeight(font);
        }
        if (m_y > 0 && m_y + needed > m_body.height())
            newPage();
        for (const QStringList &l : lines)
            place(font, l, QColor(Qt::black).rgb(), kHeadingBefore, kHeadingAfter);
        m_headings.clear();
    }

public:
    // What is left: the headings nothing followed.
    std::vector<Page> finish()
    {
        placeHeadings(0);
        return std::move(m_pages);
    }

private:
    static constexpr qreal kHeadingBefore = 14;
    static constexpr qreal kHeadingAfter = 6;

    Fonts &m_fonts;
    QSizeF m_body;
    qreal m_unit;
    qreal m_y = 0;
    QStringList m_headings;
    std::vector<Page> m_pages;
};

QString dash(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("—") : value;
}

// Writes one numbered section's list; the caller queues the heading first, and either the table or
// "Aucun." brings it onto the page. The indexes point into report.rows and are not checked here.
// An empty remark stays blank, while the empty identifiers and designation show a dash;
// fourthValue decides that for its own column. The inventory number and the fiche's number are the
// columns kept whole.
void objectList(Builder &b, const CampaignReport &report, const std::vector<int> &indexes, const QString &fourth,
                const std::function<QString(const ReportRow &)> &fourthValue)
{
    if (indexes.empty()) {
        b.muted(QStringLiteral("Aucun."));
        return;
    }
    std::vector<QStringList> rows;
    rows.reserve(indexes.size());
    for (int i : indexes) {
        const ReportRow &r = report.rows[std::size_t(i)];
        rows.push_back({dash(r.inventoryNumber), dash(r.designation), dash(r.ficheIdno), fourthValue(r), r.remark});
    }
    b.table({QStringLiteral("N° d'inventaire"), QStringLiteral("Désignation"), QStringLiteral("Fiche"), fourth,
             QStringLiteral("Remarque")},
            rows, {17, 27, 16, 18, 22}, {0, 2});
}

// The order of the calls is the order of the document, as each paragraph or table is placed at
// once below the previous one. Headings wait for the next of these, so a section needs some
// content, even "Aucun.", before the text of another section begins.
void build(Builder &b, const CampaignReport &r, ReportStage stage)
{
    const ReportFigures &f = r.figures;
    const bool final = stage == ReportStage::Final;
    b.paragraph(QStringLiteral("PROCÈS-VERBAL DE RÉCOLEMENT"), 10, true, kMuted);
    if (final)
        b.paragraph(QStringLiteral("Version définitive établie le %1").arg(r.date.toString(QStringLiteral("dd/MM/yyyy"))),
                    9, false, kMuted, 0, 10);
    else
        b.paragraph(QStringLiteral("Brouillon établi par Tallivo le %1 — à relire, compléter et signer")
                        .arg(r.date.toString(QStringLiteral("dd/MM/yyyy"))),
                    9, false, kMuted, 0, 10);
    b.paragraph(r.label, 18, true, Qt::black, 0, 8);
    const ReportInstitution &inst = r.institution;
    QString actual;
    // "le" with a single date when all the dated checks fall on the same day, "du … au …"
    // otherwise; without any date the text stays empty and its line is left out below.
    if (!r.firstCheck.isEmpty())
        actual = r.firstCheck == r.lastCheck ? QStringLiteral("le %1").arg(r.firstCheck)
                                             : QStringLiteral("du %1 au %2").arg(r.firstCheck, r.lastCheck);
    // Facts without a value are skipped by the loop that follows. The "musée de France" line shows
    // "non" only when the institution has a name: an unnamed institution without the flag gives an
    // empty value, so that missing settings are not printed as a refusal.
    const std::pair<const char *, QString> facts[] = {
        {"Établissement", inst.name},
        {"Appellation « musée de France »", inst.name.isEmpty() && !inst.museeDeFrance ? QString()
                                            : inst.museeDeFrance ? QStringLiteral("oui") : QStringLiteral("non")},
        {"Responsable scientifique des collections", inst.responsable},
        {"Numéro de campagne", r.idno},
        {"Récolement décennal", r.decennal},
        {"Dates prévisionnelles", r.datesPrevisionnelles},
        {"Dates effectives", r.datesEffectives},
        {"Récolement effectué (dates des fiches)", actual},
        {"Récoleurs", r.recoleurs.join(QStringLiteral(", "))},
        {"Lieux couverts", r.places.join(QStringLiteral(", "))},
        {"Date du procès-verbal", r.datePv},
    };
    for (const auto &[label, value] : facts)
        if (!value.isEmpty())
            b.paragraph(QString::fromUtf8(label) + QStringLiteral(" : ") + value, 10, false, Qt::black, 0, 2);
    if (f.detailed < f.total)
        b.paragraph(QStringLiteral("⚠ Cache incomplet : %1 fiche(s) sur %2 sans détail en cache. Leurs constats ne "
                                   "figurent pas dans ce document ; relancez une synchronisation avant de l’arrêter.")
                        .arg(f.total - f.detailed)
                        .arg(f.total),
                    9.5, true, QColor(0x9a, 0x4a, 0x00), 8, 2);

    b.paragraph(QStringLiteral("Établi en application de l’article L. 451-2 du code du patrimoine et des articles 11 "
                               "à 13 de l’arrêté du 25 mai 2004 fixant les normes techniques relatives à la tenue de "
                               "l’inventaire, du registre des biens déposés dans un musée de France et au récolement."),
                9, false, kMuted, 8, 2);

    b.heading(QStringLiteral("1. Méthode adoptée"));
    if (r.method.isEmpty())
        b.muted(QStringLiteral("À compléter.\n\n\n"));
    for (const QString &line : r.method)
        b.paragraph(line);

    b.heading(QStringLiteral("2. Champ couvert par le récolement"));
    if (r.fieldCovered.isEmpty())
        b.muted(QStringLiteral("À compléter.\n\n\n"));
    for (const QString &line : r.fieldCovered)
        b.paragraph(line);

    b.heading(QStringLiteral("3. Résultats"));
    std::vector<QStringList> figures = {
        {QStringLiteral("Objets à récoler"), QString::number(f.total)},
        {QStringLiteral("Objets récolés"), QString::number(f.recoles)},
        {QStringLiteral("Pourcentage récolé"), QStringLiteral("%1 %").arg(f.pct)},
        {QStringLiteral("Fiches détaillées en cache"), QString::number(f.detailed)},
    };
    // A class with no object is still printed, as a zero is a result in itself;
    // PresenceClass::Other is the exception and appears when something falls into it. The
    // percentage is of all the fiches, not just those with their detail in the cache.
    for (const auto &[pc, n] : f.classes)
        if (n > 0 || pc != PresenceClass::Other)
            figures.push_back({presenceClassLabel(pc),
                               QStringLiteral("%1 (%2 %)").arg(n).arg(percentOf(n, f.total))});
    for (const auto &[presence, n] : f.presence)
        figures.push_back({QStringLiteral("Présence du bien : ") + presence, QString::number(n)});
    if (f.presenceUnknown)
        figures.push_back({QStringLiteral("Présence du bien non renseignée"), QString::number(f.presenceUnknown)});
    figures.push_back({QStringLiteral("Problèmes d'identification"), QString::number(f.identificationPb)});
    figures.push_back({QStringLiteral("Inventoriés plusieurs fois"), QString::number(f.plusieursFois)});
    for (const auto &[name, n] : f.followUps)
        figures.push_back({QStringLiteral("Suite à donner : ") + name, QString::number(n)});
    b.table({QStringLiteral("Constat"), QStringLiteral("Nombre")}, figures, {80, 20});

    b.heading(QStringLiteral("4. Biens non vus ou manquants (%1)").arg(r.missing.size()));
    // A presence typed on a fiche whose check goes on is not yet a finding.
    objectList(b, r, r.missing, QStringLiteral("Présence"), [](const ReportRow &row) {
        return row.done == QLatin1String("oui") ? row.presence : row.presence + QStringLiteral(" (récolement non terminé)");
    });
    b.heading(QStringLiteral("5. Biens détruits (%1)").arg(r.destroyed.size()));
    objectList(b, r, r.destroyed, QStringLiteral("Présence"), [](const ReportRow &row) { return row.presence; });
    b.heading(QStringLiteral("6. Biens à inventorier ou inventoriés après récolement (%1)").arg(r.inventory.size()));
    objectList(b, r, r.inventory, QStringLiteral("Suite"), [](const ReportRow &row) {
        if (!row.inventoryDone.isEmpty())
            return QStringLiteral("Inventorié : ") + row.inventoryDone;
        return QStringLiteral("À inventorier");
    });

    b.heading(QStringLiteral("7. Biens non encore récolés (%1)").arg(r.notChecked.size()));
    objectList(b, r, r.notChecked, QStringLiteral("Présence"), [](const ReportRow &row) { return dash(row.presence); });

    b.heading(QStringLiteral("8. Anomalies"));
    const auto presenceOf = [](const ReportRow &row) { return dash(row.presence); };
    b.heading(QStringLiteral("8.1 Marquage à faire (%1)").arg(r.toMark.size()));
    objectList(b, r, r.toMark, QStringLiteral("Présence"), presenceOf);
    b.heading(QStringLiteral("8.2 Problèmes d’identification (%1)").arg(r.identification.size()));
    objectList(b, r, r.identification, QStringLiteral("Présence"), presenceOf);
    b.heading(QStringLiteral("8.3 À restaurer ou à traiter (%1)").arg(r.toRestore.size()));
    objectList(b, r, r.toRestore, QStringLiteral("État"), [](const ReportRow &row) { return dash(row.etat); });
    b.heading(QStringLiteral("8.4 Plaintes déposées (%1)").arg(r.complaints.size()));
    objectList(b, r, r.complaints, QStringLiteral("Présence"), presenceOf);
    b.heading(QStringLiteral("8.5 Biens trouvés ailleurs que prévu (%1)").arg(r.moved.size()));
    objectList(b, r, r.moved, QStringLiteral("Localisation"), [](const ReportRow &row) {
        return row.localisation + QStringLiteral(" (attendu : ") + row.previousLocalisation + QLatin1Char(')');
    });

    // A draft after the final version says which fiches that version no longer matches.
    const bool sinceFinal = !final && r.finalMadeAt.isValid();
    if (sinceFinal) {
        b.heading(QStringLiteral("9. Modifié après le procès-verbal définitif du %1 (%2)")
                      .arg(r.finalMadeAt.toString(QStringLiteral("dd/MM/yyyy à HH:mm")))
                      .arg(r.changedAfterFinal.size()));
        if (!r.changedAfterFinal.empty())
            b.muted(QStringLiteral("Ces fiches ont changé depuis la version définitive, ou n’y figuraient pas ; ce "
                                   "brouillon les montre avec leurs valeurs actuelles."));
        objectList(b, r, r.changedAfterFinal, QStringLiteral("Présence"), presenceOf);
    }

    b.heading(sinceFinal ? QStringLiteral("10. Signature") : QStringLiteral("9. Signature"));
    b.paragraph(QStringLiteral("Fait à ………………………………, le ………………………………"), 10, false, Qt::black, 6, 10);
    b.paragraph(inst.responsable.isEmpty() ? QStringLiteral("Le responsable des collections")
                                           : QStringLiteral("Le responsable scientifique des collections : ") + inst.responsable,
                10, true);
    b.paragraph(QStringLiteral("Nom et qualité :"), 10, false, Qt::black, 6, 2);
    b.paragraph(QStringLiteral("Signature :"), 10, false, Qt::black, 18, 40);
}

// Lays the whole report out, then paints it. False means that the painter could not start, turn a
// page or finish; the caller passes that on as a failed write.
bool paint(QPdfWriter &writer, const CampaignReport &report, ReportStage stage)
{
    const bool final = stage == ReportStage::Final;
    // The checksum is computed for a final version alone; a draft leaves the text empty and does
    // not draw it.
    const QString seal = final ? QStringLiteral("Définitif du %1 — SHA-256 des constats et listes : %2")
                                     .arg(report.date.toString(QStringLiteral("dd/MM/yyyy")), reportChecksum(report))
                               : QString();

    const QRect area = writer.pageLayout().paintRectPixels(writer.resolution());
    // Inches kept for the page number, and the seal of a final version above it.
    const qreal footer = writer.resolution() * (final ? 0.55 : 0.35);
    const QSizeF body(area.width(), area.height() - footer);
    Fonts fonts(&writer);
    Builder builder(fonts, body, writer.resolution());
    build(builder, report, stage);
    const std::vector<Page> pages = builder.finish();

    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPointSizeF(8);
    QFont seven = small;
    seven.setPointSizeF(6.5);
    const QString left = (final ? QStringLiteral("Procès-verbal de récolement — ")
                                : QStringLiteral("Procès-verbal de récolement (brouillon) — "))
        + (report.idno.isEmpty() ? report.label : report.idno);
    painter.setFont(small);
    // Measured with the font set just above, which must therefore come first. Cutting the text at
    // 70% of the width leaves the right end of the same line to the page number.
    const QString leftShown = painter.fontMetrics().elidedText(left, Qt::ElideRight, int(area.width() * 0.7));
    QPen rule(kRule);
    rule.setWidthF(writer.resolution() / 96.0);
    for (std::size_t page = 0; page < pages.size(); ++page) {
        // QPainter::begin has already opened the first page, so newPage is called from the second
        // one on; calling it for the first would leave a blank sheet at the front.
        if (page > 0 && !writer.newPage())
            return false;
        const Page &p = pages[page];
        for (const QRectF &fill : p.fills)
            painter.fillRect(fill, kHeaderFill);
        painter.setPen(rule);
        painter.drawLines(p.rules.data(), int(p.rules.size()));
        // Both are reset for each page, because the rules and the footer have changed the
        // painter's pen and font since the last text. Within a page they avoid setting the same
        // font and pen again for each cell.
        int font = -1;
        QRgb colour = 0;   // no text's: theirs are opaque
        for (const TextRun &t : p.texts) {
            if (t.font != font) {
                font = t.font;
                painter.setFont(fonts.font(font));
            }
            if (t.colour != colour) {
                colour = t.colour;
                painter.setPen(QColor::fromRgb(colour));
            }
            painter.drawText(t.at, t.text);
        }
        painter.setPen(kMuted);
        const QRectF foot(0, area.height() - footer * 0.6, area.width(), footer * 0.6);
        if (final) {
            painter.setFont(seven);
            // With a footer of 165 pixels the seal starts 156.75 above the bottom and is 57.75
            // high, so it ends 99 above it, exactly where the line with the page number begins.
            const QRectF sealBox(0, area.height() - footer * 0.95, area.width(), footer * 0.35);
            painter.drawText(sealBox, Qt::AlignLeft | Qt::AlignVCenter, seal);
        }
        painter.setFont(small);
        painter.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter, leftShown);
        painter.drawText(foot, Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("Page %1 / %2").arg(page + 1).arg(pages.size()));
    }
    // Ending the painter here rather than in its destructor lets a failure to finish the document
    // reach the caller.
    return painter.end();
}

} // namespace

QString writeReportPdf(const CampaignReport &report, const QString &path, ReportStage stage)
{
    // The writer lives inside this function, so it is destroyed before writeReportFile commits the
    // file. When paint returns false the writing is cancelled, and a report already at path stays
    // as it was.
    return writeReportFile(path, [&](QIODevice &file) {
        QPdfWriter writer(&file);
        // PDF/A-1b: fonts embedded, XMP metadata with the claim, no transparency; for archiving.
        if (stage == ReportStage::Final)
            writer.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
        // Set before paint, which derives every length from it: the unit of the layout, the size
        // of the body, the height of the footer and the thickness of the rules.
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 16, 18, 12),
                                         QPageLayout::Millimeter));
        writer.setTitle(QStringLiteral("Procès-verbal de récolement — ") + report.label);
        writer.setCreator(QStringLiteral("Tallivo"));
        return paint(writer, report, stage);
    });
}
