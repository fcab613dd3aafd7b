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

QStringList reportHeader()
{
    static const char *const header[] = {
        "Campagne", "N° d'inventaire", "Désignation", "Fiche", "Récolé", "Présence du bien", "Classe de présence",
        "Localisation", "État global", "Marquage", "Conformité", "Date du récolement", "Date du constat", "Récoleur",
        "Problème d'identification", "Inventorié plusieurs fois", "Suites à donner", "Suite donnée (inventaire)",
        "Remarques", "Détail en cache",
    };
    QStringList h;
    for (const char *t : header)
        h << QString::fromUtf8(t);
    return h;
}

QStringList reportCells(const CampaignReport &report, const ReportRow &r)
{
    const QString campaign = report.idno.isEmpty() ? report.label : report.idno;
    return {campaign, r.inventoryNumber, r.designation, r.ficheIdno, yesNo(r.done == QLatin1String("oui")), r.presence,
            presenceClassLabel(r.presenceClass), r.localisation, r.etat, r.marking, r.conformity, r.recolementDate,
            r.constatDate, r.recoleur, r.detailed ? yesNo(r.identificationPb) : QString(),
            r.detailed ? yesNo(r.plusieursFois) : QString(), r.followUps.join(QStringLiteral(", ")), r.inventoryDone,
            r.remark, yesNo(r.detailed)};
}

QByteArray reportCsv(const CampaignReport &report)
{
    QString out;
    const auto line = [&out](const QStringList &fields) {
        QStringList quoted;
        quoted.reserve(fields.size());
        for (const QString &f : fields)
            quoted << csvField(f);
        out += quoted.join(QLatin1Char(';'));
        out += QStringLiteral("\r\n");
    };
    line(reportHeader());
    for (const ReportRow &r : report.rows)
        line(reportCells(report, r));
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
