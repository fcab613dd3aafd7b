// The procès-verbal draft as an A4 PDF, laid out by a text document. Built on a worker: the
// document, the writer and the painter are created, used and destroyed there; Qt supports a
// QPainter on a PDF device (as on a QPrinter or QImage) outside the GUI thread, and text in
// threads with the FreeType font engine that Qt uses on Linux, Windows and macOS alike.
#include "report/report.h"

#include <QAbstractTextDocumentLayout>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <QTextTable>

namespace {

const QColor kMuted(0x5b, 0x64, 0x70);
const QColor kRule(0xc8, 0xce, 0xd6);
const QColor kHeaderFill(0xee, 0xf1, 0xf5);

// Every text goes in through insertText: server and user values are never read as markup.
class Builder {
public:
    // One edit block: the document is laid out once at the end, not after every insertion
    // (which makes a long table quadratic).
    // pageHeight and room: a heading with less than room left below it on its page starts the
    // next page (the text document has no "keep with next").
    Builder(QTextDocument &doc, qreal pageHeight, qreal room) : m_cursor(&doc), m_pageHeight(pageHeight), m_room(room)
    {
        m_cursor.beginEditBlock();
    }
    ~Builder() { m_cursor.endEditBlock(); }

    void paragraph(const QString &text, qreal points = 10, bool bold = false, const QColor &colour = Qt::black,
                   qreal spaceBefore = 0, qreal spaceAfter = 4)
    {
        block(spaceBefore, spaceAfter);
        m_cursor.insertText(text, charFormat(points, bold, colour));
    }
    // Decided as the heading is added, everything before it laid out: moving it then lays out
    // nothing after it, where moving it once the document is complete lays out the rest of the
    // document again (seconds for the long tables of a large campaign).
    void heading(const QString &text)
    {
        paragraph(text, 13, true, Qt::black, 14, 6);
        m_cursor.endEditBlock();
        keepWithNext(m_cursor.block());
        m_cursor.beginEditBlock();
    }
    void muted(const QString &text) { paragraph(text, 9.5, false, kMuted); }

    // A table whose first row repeats at the top of every page it runs onto. The columns of
    // whole are never broken across lines (identifiers).
    void table(const QStringList &header, const std::vector<QStringList> &rows, const std::vector<qreal> &widths,
               const std::vector<int> &whole = {})
    {
        block(2, 0);
        QTextTableFormat format;
        format.setHeaderRowCount(1);
        format.setBorder(0.5);
        format.setBorderBrush(kRule);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellPadding(3);
        format.setCellSpacing(0);
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        QList<QTextLength> constraints;
        for (qreal w : widths)
            constraints << QTextLength(QTextLength::PercentageLength, w);
        format.setColumnWidthConstraints(constraints);
        QTextTable *t = m_cursor.insertTable(int(rows.size()) + 1, int(header.size()), format);
        for (int c = 0; c < header.size(); ++c) {
            QTextTableCell cell = t->cellAt(0, c);
            QTextTableCellFormat cf = cell.format().toTableCellFormat();
            cf.setBackground(kHeaderFill);
            cell.setFormat(cf);
            cell.firstCursorPosition().insertText(header[c], charFormat(8.5, true, Qt::black));
        }
        QTextBlockFormat unbroken;
        unbroken.setNonBreakableLines(true);
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (int c = 0; c < header.size(); ++c) {
                QTextCursor at = t->cellAt(int(r) + 1, c).firstCursorPosition();
                if (std::find(whole.begin(), whole.end(), c) != whole.end())
                    at.mergeBlockFormat(unbroken);
                at.insertText(rows[r].value(c), charFormat(8.5, false, Qt::black));
            }
        m_cursor.movePosition(QTextCursor::End);
    }

private:
    void block(qreal before, qreal after)
    {
        QTextBlockFormat f;
        f.setTopMargin(before);
        f.setBottomMargin(after);
        if (m_first) {
            m_cursor.setBlockFormat(f);
            m_first = false;
        } else {
            m_cursor.insertBlock(f);
        }
    }
    static QTextCharFormat charFormat(qreal points, bool bold, const QColor &colour)
    {
        QTextCharFormat f;
        f.setFontFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"), QStringLiteral("Arial"),
                           QStringLiteral("sans-serif")});
        f.setFontPointSize(points);
        f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
        f.setForeground(colour);
        // Any letter spacing turns ligatures off: text copied or extracted from the PDF then
        // reads "fi", not the single "ﬁ" glyph that searches miss.
        f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        f.setFontLetterSpacing(0.02);
        return f;
    }

    void keepWithNext(const QTextBlock &heading)
    {
        QAbstractTextDocumentLayout *layout = m_cursor.document()->documentLayout();
        const QRectF box = layout->blockBoundingRect(heading);
        const qreal top = std::fmod(box.top(), m_pageHeight);
        const qreal below = m_pageHeight - top - box.height();
        if (below >= m_room || top < 1)
            return;
        QTextBlockFormat format = heading.blockFormat();
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(heading).setBlockFormat(format);
    }

    QTextCursor m_cursor;
    qreal m_pageHeight;
    qreal m_room;
    bool m_first = true;
};

QString dash(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("—") : value;
}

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

void build(QTextDocument &doc, const CampaignReport &r, ReportStage stage, qreal pageHeight, qreal room)
{
    Builder b(doc, pageHeight, room);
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
    if (!r.firstCheck.isEmpty())
        actual = r.firstCheck == r.lastCheck ? QStringLiteral("le %1").arg(r.firstCheck)
                                             : QStringLiteral("du %1 au %2").arg(r.firstCheck, r.lastCheck);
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

bool paint(QPdfWriter &writer, const CampaignReport &report, ReportStage stage)
{
    QTextDocument doc;
    doc.setUndoRedoEnabled(false);
    doc.documentLayout()->setPaintDevice(&writer);
    doc.setDocumentMargin(0);
    const bool final = stage == ReportStage::Final;
    const QString seal = final ? QStringLiteral("Définitif du %1 — SHA-256 des constats et listes : %2")
                                     .arg(report.date.toString(QStringLiteral("dd/MM/yyyy")), reportChecksum(report))
                               : QString();

    const QRect area = writer.pageLayout().paintRectPixels(writer.resolution());
    // Inches kept for the page number, and the seal of a final version above it.
    const qreal footer = writer.resolution() * (final ? 0.55 : 0.35);
    const QSizeF body(area.width(), area.height() - footer);
    doc.setPageSize(body);
    build(doc, report, stage, body.height(), writer.resolution() * 0.8);
    const int pages = doc.pageCount();

    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPointSizeF(8);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, Qt::black);
    for (int page = 0; page < pages; ++page) {
        if (page > 0 && !writer.newPage())
            return false;
        painter.save();
        painter.translate(0, -page * body.height());
        ctx.clip = QRectF(0, page * body.height(), body.width(), body.height());
        painter.setClipRect(ctx.clip);
        doc.documentLayout()->draw(&painter, ctx);
        painter.restore();
        painter.setFont(small);
        painter.setPen(kMuted);
        const QRectF foot(0, area.height() - footer * 0.6, area.width(), footer * 0.6);
        if (final) {
            QFont seven = small;
            seven.setPointSizeF(6.5);
            painter.setFont(seven);
            const QRectF sealBox(0, area.height() - footer * 0.95, area.width(), footer * 0.35);
            painter.drawText(sealBox, Qt::AlignLeft | Qt::AlignVCenter, seal);
            painter.setFont(small);
        }
        const QString left = (final ? QStringLiteral("Procès-verbal de récolement — ")
                                    : QStringLiteral("Procès-verbal de récolement (brouillon) — "))
            + (report.idno.isEmpty() ? report.label : report.idno);
        painter.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter, painter.fontMetrics().elidedText(left, Qt::ElideRight, int(area.width() * 0.7)));
        painter.drawText(foot, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Page %1 / %2").arg(page + 1).arg(pages));
    }
    return painter.end();
}

} // namespace

QString writeReportPdf(const CampaignReport &report, const QString &path, ReportStage stage)
{
    return writeReportFile(path, [&](QIODevice &file) {
        QPdfWriter writer(&file);
        // PDF/A-1b: fonts embedded, XMP metadata with the claim, no transparency; for archiving.
        if (stage == ReportStage::Final)
            writer.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 16, 18, 12),
                                         QPageLayout::Millimeter));
        writer.setTitle(QStringLiteral("Procès-verbal de récolement — ") + report.label);
        writer.setCreator(QStringLiteral("Tallivo"));
        return paint(writer, report, stage);
    });
}
