// The CSV export: what a spreadsheet set up for French opens as is.
#include "report/report.h"

#include <QRegularExpression>
#include <QSaveFile>

namespace {

QString yesNo(bool value)
{
    return value ? QStringLiteral("oui") : QStringLiteral("non");
}

} // namespace

QString csvField(const QString &value)
{
    QString v = value;
    // A leading =, +, -, @ (or a tab or carriage return, which some spreadsheets skip before
    // one) makes a formula of the cell. A leading apostrophe keeps it text, and stays visible
    // in the cell, so the value is never changed silently. A plain number such as an
    // inventory number "-12" cannot run anything and is left whole.
    static const QRegularExpression plainNumber(QStringLiteral("^[+-]?[0-9]+([.,][0-9]+)?$"));
    if (!v.isEmpty() && QStringLiteral("=+-@\t\r").contains(v.front()) && !plainNumber.match(v).hasMatch())
        v.prepend(QLatin1Char('\''));
    static const QRegularExpression needsQuotes(QStringLiteral("[;\"\r\n]|^\\s|\\s$"));
    if (v.contains(needsQuotes)) {
        v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        v = QLatin1Char('"') + v + QLatin1Char('"');
    }
    return v;
}

QByteArray reportCsv(const CampaignReport &report)
{
    static const char *const header[] = {
        "N° d'inventaire", "Désignation", "Fiche", "Récolé", "Présence du bien", "État global",
        "Date du récolement", "Date du constat", "Problème d'identification", "Inventorié plusieurs fois",
        "Suites à donner", "Suite donnée (inventaire)", "Remarques", "Détail en cache",
    };
    QString out;
    const auto line = [&out](const QStringList &fields) {
        QStringList quoted;
        quoted.reserve(fields.size());
        for (const QString &f : fields)
            quoted << csvField(f);
        out += quoted.join(QLatin1Char(';'));
        out += QStringLiteral("\r\n");
    };
    QStringList h;
    for (const char *t : header)
        h << QString::fromUtf8(t);
    line(h);
    for (const ReportRow &r : report.rows) {
        line({r.inventoryNumber, r.designation, r.ficheIdno, r.done, r.presence, r.etat, r.recolementDate,
              r.constatDate, r.detailed ? yesNo(r.identificationPb) : QString(),
              r.detailed ? yesNo(r.plusieursFois) : QString(), r.followUps.join(QStringLiteral(", ")),
              r.inventoryDone, r.remark, yesNo(r.detailed)});
    }
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

QString writeReportFile(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Le fichier n’a pas pu être enregistré : %1").arg(file.errorString());
    if (!write(file)) {
        file.cancelWriting();
        return QStringLiteral("Le fichier n’a pas pu être enregistré : %1").arg(file.errorString());
    }
    if (!file.commit())
        return QStringLiteral("Le fichier n’a pas pu être enregistré : %1").arg(file.errorString());
    return {};
}

QString writeReportCsv(const CampaignReport &report, const QString &path)
{
    const QByteArray data = reportCsv(report);
    return writeReportFile(path, [&](QIODevice &file) { return file.write(data) == data.size(); });
}
