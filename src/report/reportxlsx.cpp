// The spreadsheet export, written with libxlsxwriter: what Excel and LibreOffice both open.
#include "report/report.h"

#include <QFile>
#include <QTemporaryDir>
#include <xlsxwriter.h>

namespace {

// Strings go in as strings: a cell written this way is never read as a formula.
void put(lxw_worksheet *sheet, int row, int col, const QString &text, lxw_format *format = nullptr)
{
    // Empty text writes no cell at all, so the cell stays blank and the format given for it is
    // dropped too.
    if (!text.isEmpty())
        worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(col), text.toUtf8().constData(), format);
}

// A JJ/MM/AAAA cell becomes a date; anything else (a period, a year) stays text.
void putDate(lxw_worksheet *sheet, int row, int col, const QString &text, lxw_format *dateFormat)
{
    // The whole text must match the pattern and name a real day: "05/03/2024" becomes 5 March
    // 2024, while "2024" or "31/02/2024" gives an invalid date and is written as text.
    const QDate d = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
    if (!d.isValid()) {
        put(sheet, row, col, text);
        return;
    }
    // The spreadsheet holds a date as a serial number, so without dateFormat the cell would show a
    // bare number.
    lxw_datetime dt{d.year(), d.month(), d.day(), 0, 0, 0};
    worksheet_write_datetime(sheet, lxw_row_t(row), lxw_col_t(col), &dt, dateFormat);
}

bool fill(lxw_workbook *book, const CampaignReport &report)
{
    // Formats belong to the workbook and are freed with it; they are shared by both sheets and
    // need no release here.
    lxw_format *bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format *date = workbook_add_format(book);
    format_set_num_format(date, "dd/mm/yyyy");
    lxw_format *percent = workbook_add_format(book);
    format_set_num_format(percent, "0%");

    lxw_worksheet *fiches = workbook_add_worksheet(book, "Fiches");
    const QStringList header = reportHeader();
    // These texts must match the headings of reportHeader() exactly. A heading that is not found
    // gives -1, which no column index equals, so its column would silently be written as text.
    const int dateColumns[] = {int(header.indexOf(QStringLiteral("Date du récolement"))),
                               int(header.indexOf(QStringLiteral("Date du constat")))};
    for (int c = 0; c < header.size(); ++c)
        put(fiches, 0, c, header[c], bold);
    // Row 0 holds the headings; after the loop, row is one past the last row written.
    int row = 1;
    for (const ReportRow &r : report.rows) {
        const QStringList cells = reportCells(report, r);
        for (int c = 0; c < cells.size(); ++c) {
            if (c == dateColumns[0] || c == dateColumns[1])
                putDate(fiches, row, c, cells[c], date);
            else
                put(fiches, row, c, cells[c]);
        }
        ++row;
    }
    worksheet_set_column(fiches, 0, lxw_col_t(header.size() - 1), 16, nullptr);
    worksheet_freeze_panes(fiches, 1, 0);
    // The last row is inclusive: three report rows leave row at 4 and the filter covers rows 0 to
    // 3. With no report rows it covers the headings alone.
    worksheet_autofilter(fiches, 0, 0, lxw_row_t(row - 1), lxw_col_t(header.size() - 1));

    lxw_worksheet *figures = workbook_add_worksheet(book, "Chiffres");
    put(figures, 0, 0, QStringLiteral("Constat"), bold);
    put(figures, 0, 1, QStringLiteral("Nombre"), bold);
    put(figures, 0, 2, QStringLiteral("Part"), bold);
    const ReportFigures &f = report.figures;
    int line = 1;
    // Each call writes one line and moves to the next, so the order of the calls is the order on
    // the sheet. The share is stored as a fraction: 50 out of 200 is 0.25, shown as 25%. With a
    // total of 0 the share cell is left blank, which avoids dividing by zero.
    const auto figure = [&](const QString &label, int n, bool share) {
        put(figures, line, 0, label);
        worksheet_write_number(figures, lxw_row_t(line), 1, n, nullptr);
        if (share && f.total > 0)
            worksheet_write_number(figures, lxw_row_t(line), 2, double(n) / f.total, percent);
        ++line;
    };
    figure(QStringLiteral("Objets à récoler"), f.total, false);
    figure(QStringLiteral("Objets récolés"), f.recoles, true);
    for (const auto &[pc, n] : f.classes)
        figure(presenceClassLabel(pc), n, true);
    figure(QStringLiteral("Problèmes d'identification"), f.identificationPb, true);
    figure(QStringLiteral("Inventoriés plusieurs fois"), f.plusieursFois, true);
    for (const auto &[name, n] : f.followUps)
        figure(QStringLiteral("Suite à donner : ") + name, n, true);
    worksheet_set_column(figures, 0, 0, 40, nullptr);
    return true;
}

} // namespace

QString writeReportXlsx(const CampaignReport &report, const QString &path)
{
    // The library writes to a file name: into a private directory first, then replaced
    // atomically like the other exports.
    QTemporaryDir dir;
    if (!dir.isValid())
        return QStringLiteral("Le fichier n’a pas pu être enregistré : %1").arg(dir.errorString());
    // The bytes are kept in a named variable because the library receives only a pointer to them.
    const QByteArray scratch = QFile::encodeName(dir.filePath(QStringLiteral("export.xlsx")));
    lxw_workbook_options options{};
    const QByteArray tmp = QFile::encodeName(dir.path());
    // The library's own working files go to the same private directory, and so disappear with it
    // when dir is destroyed.
    options.tmpdir = const_cast<char *>(tmp.constData());
    lxw_workbook *book = workbook_new_opt(scratch.constData(), &options);
    if (!book)
        return QStringLiteral("Le fichier n’a pas pu être enregistré : classeur impossible à créer");
    fill(book, report);
    // Closing is what assembles and writes the file, so most disk errors show up here. It also
    // frees the book, on failure too: neither the book nor its sheets and formats may be used
    // afterwards.
    if (const lxw_error e = workbook_close(book); e != LXW_NO_ERROR)
        return QStringLiteral("Le fichier n’a pas pu être enregistré : %1").arg(QString::fromUtf8(lxw_strerror(e)));
    QFile written(QFile::decodeName(scratch));
    if (!written.open(QIODevice::ReadOnly))
        return QStringLiteral("Le fichier n’a pas pu être enregistré : %1").arg(written.errorString());
    const QByteArray data = written.readAll();
    // A short or failed write returns a count other than data.size(), which makes the callback
    // report failure.
    return writeReportFile(path, [&](QIODevice &file) { return file.write(data) == data.size(); });
}
