// The campaign report from a fake campaign covering each state: the model, the CSV read back,
// and the PDF's text extracted with pdftotext.
#include "form/finalrecord.h"
#include "form/schema.h"
#include "report/report.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Default-format attributes as the server gives them: code -> [record of sub-element -> text].
Json defaultAttrs(std::initializer_list<std::pair<std::string, Json>> members)
{
    // Starting from an explicit object makes an empty list give an empty object and not null,
    // which unfinishedChecksStandApart relies on for a fiche that is loaded but has no value.
    Json a = Json::object();
    for (const auto &[code, record] : members)
        a[code] = Json::array({record});
    // Each code holds an array of one record, since an element can repeat: {"done", {{"done",
    // "Oui"}}} becomes "done": [{"done": "Oui"}]. A code given twice keeps its last record.
    return a;
}

// Builds one fiche in either of two states. With attributes it counts as detailed and gets its
// object, both in its own fields and as a related record. With nullopt only the id, idno and label
// are set, and the object arguments are ignored, as for a fiche known from a list but never
// opened.
std::shared_ptr<Fiche> fiche(qint64 id, const QString &idno, const QString &objectIdno, const QString &objectLabel,
                             std::optional<Json> attributes)
{
    auto f = std::make_shared<Fiche>();
    f->id = id;
    f->idno = idno;
    f->label = QStringLiteral("Fiche ") + idno;
    if (attributes) {
        f->detailLoaded = true;
        // The object's id is derived from the fiche's, 1001 for fiche 1, so that the two cannot be
        // mistaken for each other. The related record below has to carry the same id.
        f->objectId = id + 1000;
        f->objectLabel = objectLabel;
        f->attributes = *attributes;
        // The object's inventory number is stored in this related record alone, so the report's
        // inventory numbers come from here.
        RelatedSet related;
        RelatedRecord object;
        object.id = double(id + 1000);
        object.label = objectLabel;
        object.idno = objectIdno;
        related.objects.push_back(object);
        f->related = related;
    }
    return f;
}

ListOptionsCache fakeLists()
{
    // Each item is an id, a code and a label. The edit attributes in these tests hold the ids and
    // the default attributes hold the labels, so both forms of one value must meet here: 194 in
    // fiche 5 has to read as "Non vu", just as the text "Non vu" does elsewhere.
    ListOptionsCache lists;
    lists.setEntry(DONE_LIST_ID, {{187, QStringLiteral("oui"), QStringLiteral("Oui")}, {188, QStringLiteral("non"), QStringLiteral("Non")}});
    lists.setEntry(115, {{193, QStringLiteral("present"), QStringLiteral("Présent")},
                         {194, QStringLiteral("non_vu"), QStringLiteral("Non vu")},
                         {195, QStringLiteral("non_localise"), QStringLiteral("Non localisé")},
                         {196, QStringLiteral("vole"), QStringLiteral("Volé")},
                         {197, QStringLiteral("detruit"), QStringLiteral("Détruit")}});
    lists.setEntry(81, {{198, QStringLiteral("bon"), QStringLiteral("Bon")}, {199, QStringLiteral("a_restaurer"), QStringLiteral("À restaurer")}});
    lists.setEntry(128, {{300, QStringLiteral("oui"), QStringLiteral("Oui")}, {301, QStringLiteral("non"), QStringLiteral("Non")}});
    return lists;
}

// Seven fiches: present, not located, stolen, destroyed, not seen (only in the edit attributes,
// newer than a stale default detail), present with inventory done, and one never detailed.
std::shared_ptr<Campaign> fakeCampaign()
{
    // The expected lists, counts and percentages in the tests below are worked out by hand from
    // these fiches, and some tests reach a fiche by its position. Changing a value or the order
    // here means reworking those numbers; a test that needs more adds its own fiches to the
    // returned campaign.
    auto c = std::make_shared<Campaign>();
    c->id = 4;
    c->idno = QStringLiteral("CAMP-2016");
    c->label = QStringLiteral("Campagne de récolement décennal 2016-2025");
    c->datesPrevisionnelles = QStringLiteral("2016 – 2025");
    c->caracteristiques = QStringLiteral("Récolement par salle");
    c->moyens = QStringLiteral("Deux régisseurs");
    c->attributes = Json::object();
    c->attributes["campagne_champs_c"] = Json::array({{{"campagne_champs", "Réserve B — céramiques"}}});

    // Every condition record gets the same date, whose expected forms are 12/02/2021 in the CSV
    // and 2021-02-12 in the spreadsheet read as ISO. An empty state stands for a condition left
    // unfilled beside a remark.
    const auto etat = [](const char *state, const char *remark) {
        return Json{{"etat_global", state}, {"remarques_etatActuel", remark}, {"constat_date", "12 février 2021"}};
    };
    // The fullest fiche. Its present place, "Salle 2", differs from the former one, "Réserve B",
    // which puts it among the objects found elsewhere than expected. It is also the one fiche here
    // with a récoleur of its own and a date of check.
    c->fiches.push_back(fiche(1, QStringLiteral("REC-001"), QStringLiteral("2016.1.1"), QStringLiteral("Vase en faïence à décor bleu"),
        defaultAttrs({{"done", {{"done", "Oui"}}}, {"presence_bien", {{"presence_bien", "Présent"}}},
                      {"constatEtat", etat("Bon", "Petite fêlure — au col")},
                      {"recolement_date", {{"recolement_date", "4 Mars 2024"}}},
                      {"mention_localisation", {{"mention_localisation_loc", "Salle 2"}}},
                      {"mention_localisation_precedent", {{"mention_localisation_prec_loc", "Réserve B"}}},
                      {"numinventaire_expertise", {{"numinventaire_marque_objet", "Oui"}}},
                      {"recoleur", {{"recoleur", "Claire Martin"}}}})));
    // Missing, with an identification problem and no récoleur, so the report has to fall back on
    // the account name for it.
    c->fiches.push_back(fiche(2, QStringLiteral("REC-002"), QStringLiteral("2016.1.2"), QStringLiteral("Assiette"),
        defaultAttrs({{"done", {{"done", "Oui"}}}, {"presence_bien", {{"presence_bien", "Non localisé"}}},
                      {"constatEtat", etat("", "Cherché en réserve B")},
                      {"identification_pb", {{"identification_pb", "Oui"}}}})));
    // The inventory number and the remark both begin with a character that can start a formula.
    // The number must come out unchanged and the remark with an apostrophe in front.
    c->fiches.push_back(fiche(3, QStringLiteral("REC-003"), QStringLiteral("-12"), QStringLiteral("Coupe"),
        defaultAttrs({{"done", {{"done", "Oui"}}}, {"presence_bien", {{"presence_bien", "Volé"}}},
                      {"constatEtat", etat("", "=HYPERLINK(\"http://example.org\";\"x\")")}})));
    // Destroyed but with done at "Non", so it belongs to two lists at once: the destroyed objects
    // and those not yet checked.
    c->fiches.push_back(fiche(4, QStringLiteral("REC-004"), QStringLiteral("2016.1.4"), QStringLiteral("Plat"),
        defaultAttrs({{"done", {{"done", "Non"}}}, {"presence_bien", {{"presence_bien", "Détruit"}}},
                      {"constatEtat", etat("", "@SUM(1;2)")}})));
    // The default detail alone would make this fiche present and not done. The edit attributes set
    // below say the opposite on both points, so any figure that reads the wrong source comes out
    // different.
    auto f5 = fiche(5, QStringLiteral("REC-005"), QStringLiteral("2016.1.5"), QStringLiteral("Pichet"),
        defaultAttrs({{"presence_bien", {{"presence_bien", "Présent"}}}}));
    // List values are ids here: 187 is "Oui", 194 "Non vu", 199 "À restaurer" and 300 "Oui" in
    // fakeLists. The remark is free text and starts with a plus sign to try the CSV's apostrophe
    // on a value from this format.
    f5->editAttributes = Json{{"done", Json::array({{{"locale", "fr_FR"}, {"done", 187}}})},
                              {"presence_bien", Json::array({{{"locale", "fr_FR"}, {"presence_bien", 194}}})},
                              {"constatEtat", Json::array({{{"locale", "fr_FR"}, {"etat_global", 199}, {"remarques_etatActuel", "+33 signalé"}}})},
                              {"recol_suites_objet_inv_c", Json::array({{{"locale", "fr_FR"}, {"recol_suites_objet_inv", 300}}})}};
    c->fiches.push_back(f5);
    // The designation holds both the CSV separator and quotes. The inventory answer is "Non" but
    // comes with what was done and when, so the fiche is listed as inventoried without counting as
    // still to inventory.
    c->fiches.push_back(fiche(6, QStringLiteral("REC-006"), QStringLiteral("2016.1.6"), QStringLiteral("Bol; \"dit\" à thé"),
        defaultAttrs({{"done", {{"done", "Oui"}}}, {"presence_bien", {{"presence_bien", "Présent"}}},
                      {"recol_suites_objet_inv_c", {{"recol_suites_objet_inv", "Non"}, {"recol_suites_inv_suites", "Inscrit au registre"},
                                                    {"recol_suites_objet_inv_date", "3 avril 2022"}}},
                      {"recol_suites_objet_marque_c", {{"recol_suites_objet_marque", "Oui"}}}})));
    c->fiches.push_back(fiche(7, QStringLiteral("REC-007"), QString(), QString(), std::nullopt));
    return c;
}

CampaignReport fakeReport()
{
    // The date is fixed so that printed dates and file contents do not depend on the day of the
    // run. The account is what the report shows as récoleur for a checked fiche that names none.
    const auto c = fakeCampaign();
    ReportInstitution who;
    who.name = QStringLiteral("Musée des Faïences");
    who.museeDeFrance = true;
    who.responsable = QStringLiteral("Jeanne Roux, conservatrice");
    who.account = QStringLiteral("regisseur");
    return buildCampaignReport(takeReportSnapshot(*c, fakeLists(), QDate(2025, 3, 1), who));
}

// Turns a report list, which holds positions in r.rows, into identifiers in the same order, so
// that a failed comparison names the fiches. The positions are used unchecked and must come from
// the same report.
QStringList idnos(const CampaignReport &r, const std::vector<int> &indexes)
{
    QStringList out;
    for (int i : indexes)
        out << r.rows[std::size_t(i)].ficheIdno;
    return out;
}

// RFC 4180 fields with ";" separators.
QList<QStringList> parseCsv(const QString &text)
{
    // A row is added only when its CR LF is met, so a file that ends with one gives no empty last
    // row, and text after the last CR LF is not returned. A caller with a bare line has to append
    // the line end itself.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // This test must come before the closing quote's, because a doubled quote inside a
            // quoted field stands for one quote. In "dit ""x""" the first quote opens, each pair
            // adds one quote, and the last one closes, which gives dit "x".
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                // Inside quotes a separator or a line break is part of the value.
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(';')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
            // The last field of a row has no separator after it, so it is added here. The second
            // step of i passes over the LF. A lone CR or LF outside quotes is kept in the field.
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

// Extracts the text as laid out on the page, so cells of one table line stay on one text line, and
// pages are separated by form feeds. The lone dash sends the text to standard output.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    // waitForFinished is false on a timeout and also when the program could not start, and the
    // exit code is read only after it succeeded. The failure text is returned in place of the page
    // text, so checks that print the text on failure show the cause.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text between a heading and the next one.
QString section(const QString &text, const QString &from, const QString &to)
{
    // The result starts with the heading itself. A missing first heading gives an empty string; a
    // missing second one gives the text to the end. Callers put the expected count in the first
    // heading, such as "(3)", so a wrong count also leaves the section empty.
    const qsizetype a = text.indexOf(from);
    const qsizetype b = text.indexOf(to, a + 1);
    return a < 0 ? QString() : text.mid(a, b < 0 ? -1 : b - a);
}

// TALLIVO_KEEP_REPORT=dir keeps the PDFs written here, to be rendered and looked at.
void keepForLooking(const QString &path)
{
    // The PDFs are written in temporary directories that vanish when the test returns, hence the
    // copy, named after the running test. QFile::copy does not overwrite, so a PDF already in that
    // directory under the same name stays as it was.
    const QString dir = qEnvironmentVariable("TALLIVO_KEEP_REPORT");
    if (!dir.isEmpty())
        QFile::copy(path, dir + QStringLiteral("/") + QTest::currentTestFunction() + QStringLiteral(".pdf"));
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data fills the rows
// for the slot of the same name without it. The object has no fields: each test builds its own
// campaign and directory, so tests can be run alone or moved.
class TestReport : public QObject {
    Q_OBJECT

private slots:
    void modelListsAndFigures();
    void csvReadBackGivesTheRows();
    void xlsxReadBackGivesTheRows();
    void csvFieldsAreInert_data();
    void csvFieldsAreInert();
    void pdfHoldsTheListsAndFigures();
    void longTableRunsOverPagesWithItsHeader();
    void nothingStrandedAtAPageFoot();
    void rowTallerThanAPageGoesOn();
    void writeFailureIsStatedInFrench();
    void unfinishedChecksStandApart();
    void whoWhereAndAnomalies();
    void finalVersionIsSealedAndArchivable();
    void datesInOneFormat_data();
    void datesInOneFormat();
    void datesFromDetailAndReadBackAlike();
    void changesAfterTheFinalVersion();
    void fileNames_data();
    void fileNames();
};

void TestReport::modelListsAndFigures()
{
    const CampaignReport r = fakeReport();
    // Not located, stolen and not seen all count as missing. REC-005 is there only through its
    // edit attributes, since its default detail says present.
    QCOMPARE(idnos(r, r.missing), (QStringList{"REC-002", "REC-003", "REC-005"}));
    // A destroyed object is kept out of the missing list, though it was not seen either.
    QCOMPARE(idnos(r, r.destroyed), QStringList{"REC-004"});
    // This list joins two cases: REC-005 is still to be inventoried, REC-006 already was.
    QCOMPARE(idnos(r, r.inventory), (QStringList{"REC-005", "REC-006"}));

    const ReportFigures &f = r.figures;
    QCOMPARE(f.total, 7);
    QCOMPARE(f.detailed, 6);
    QCOMPARE(f.recoles, 5);   // 1, 2, 3, 6 by their detail, 5 by its edit attributes
    // 5 checked out of 7 is 71.4 %, given as a whole number. The base is the total of 7 and not
    // the 6 detailed fiches, which would give 83.
    QCOMPARE(f.pct, 71);
    using Counts = std::vector<std::pair<QString, int>>;
    // The counts add up to 6, as fiche 7 has no presence. Fiches 1 and 6 make the two present
    // ones. The vector's order is checked too: it follows the first appearance in the campaign,
    // not the order of the items in the list.
    QCOMPARE(f.presence, (Counts{{"Présent", 2}, {"Non localisé", 1}, {"Volé", 1}, {"Détruit", 1}, {"Non vu", 1}}));
    QCOMPARE(f.identificationPb, 1);
    // The follow-ups have fixed places and stay in the list with no fiche asking for them, since
    // this campaign asks for far fewer than ten. REC-005 asks for the inventory and REC-006 for
    // the marking; the "Non" of REC-006 on the inventory is not counted.
    QCOMPARE(f.followUps.size(), std::size_t(10));
    QCOMPARE(f.followUps[1], (std::pair<QString, int>{"inventorier", 1}));
    QCOMPARE(f.followUps[2], (std::pair<QString, int>{"marquer", 1}));

    // The edit attributes win over the stale detail, and list values read as their labels.
    const ReportRow &five = r.rows[4];
    QCOMPARE(five.presence, QStringLiteral("Non vu"));
    QCOMPARE(five.etat, QStringLiteral("À restaurer"));
    // The item's label is "Oui", but the done status is held in lower case, and the CSV test
    // compares against that form.
    QCOMPARE(five.done, QStringLiteral("oui"));
    QVERIFY(five.toInventory);
    // What was done and its date come from two sub-elements of one record, joined here, with the
    // date turned from "3 avril 2022" into figures.
    QCOMPARE(r.rows[5].inventoryDone, QStringLiteral("Inscrit au registre (03/04/2022)"));
    // REC-004 is detailed with done at "Non"; REC-007 has no detail at all. Both count as not
    // checked, which with the 5 checked ones makes 7.
    QCOMPARE(idnos(r, r.notChecked), (QStringList{"REC-004", "REC-007"}));
    QVERIFY(std::find_if(f.followUps.begin(), f.followUps.end(),
                         [](const auto &p) { return p.first == QStringLiteral("récoler"); }) != f.followUps.end());
    QCOMPARE(r.rows[0].inventoryNumber, QStringLiteral("2016.1.1"));
    QCOMPARE(r.rows[0].remark, QStringLiteral("Petite fêlure — au col"));
    QCOMPARE(r.rows[6].detailed, false);
    // Without an object label the designation falls back on the fiche's own label, so a fiche
    // never opened can still be recognised in the lists.
    QCOMPARE(r.rows[6].designation, QStringLiteral("Fiche REC-007"));
    QCOMPARE(r.method, (QStringList{"Caractéristiques : Récolement par salle", "Moyens : Deux régisseurs"}));
    QCOMPARE(r.fieldCovered, QStringList{"Réserve B — céramiques"});
}

void TestReport::csvReadBackGivesTheRows()
{
    const CampaignReport r = fakeReport();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fiches.csv"));
    // The write functions return the error to show, and an empty string on success, so comparing
    // with QString() prints the message if the write fails.
    QCOMPARE(writeReportCsv(r, path), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The three bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise the
    // encoding. They are cut off before parsing, or they would become part of the first column's
    // name.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QList<QStringList> rows = parseCsv(QString::fromUtf8(bytes.mid(3)));
    // One header and seven fiches, fiche 7 included: a fiche without detail keeps its row.
    QCOMPARE(rows.size(), 8);
    QCOMPARE(rows[0], reportHeader());
    // Columns are found by name so that the checks survive a new column or another order. A
    // missing name gives -1, which cannot index a row, so the loop below checks a set of names
    // first.
    const auto col = [&](const char *name) { return int(rows[0].indexOf(QString::fromUtf8(name))); };
    for (const char *name : {"Campagne", "Localisation", "Marquage", "Conformité", "Classe de présence", "Récoleur",
                             "Suites à donner", "Date du récolement"})
        QVERIFY2(col(name) >= 0, name);
    for (int i = 0; i < 7; ++i) {
        const ReportRow &m = r.rows[std::size_t(i)];
        const QStringList &row = rows[i + 1];
        // A field whose separator was not quoted would shift the row and change its size. REC-006,
        // with a semicolon in its designation, is the fiche that tries this.
        QCOMPARE(row.size(), rows[0].size());
        QCOMPARE(row[col("Campagne")], QStringLiteral("CAMP-2016"));
        QCOMPARE(row[col("Désignation")], m.designation);
        QCOMPARE(row[col("Fiche")], m.ficheIdno);
        // oui/non only: a fiche without a done status is not checked.
        QCOMPARE(row[col("Récolé")], m.done == QStringLiteral("oui") ? QStringLiteral("oui") : QStringLiteral("non"));
        QCOMPARE(row[col("Présence du bien")], m.presence);
        QCOMPARE(row[col("Détail en cache")], m.detailed ? QStringLiteral("oui") : QStringLiteral("non"));
    }
    QCOMPARE(rows[7][col("Récolé")], QStringLiteral("non"));
    // The class groups several presences: "Non localisé" on REC-002 falls under the missing ones.
    QCOMPARE(rows[2][col("Classe de présence")], QStringLiteral("Non vus ou manquants"));
    QCOMPARE(rows[1][col("Classe de présence")], QStringLiteral("Vus ou présents"));
    QCOMPARE(rows[1][col("Localisation")], QStringLiteral("Salle 2"));
    QCOMPARE(rows[1][col("Marquage")], QStringLiteral("oui"));
    QCOMPARE(rows[1][col("Récoleur")], QStringLiteral("Claire Martin"));
    QCOMPARE(rows[2][col("Récoleur")], QStringLiteral("regisseur"));   // the account, no récoleur on the fiche
    QCOMPARE(rows[1][col("Remarques")], QStringLiteral("Petite fêlure — au col"));
    QCOMPARE(rows[1][col("Date du constat")], QStringLiteral("12/02/2021"));
    // The parser has undone the quoting, so the designation has to come back exactly as it was
    // entered.
    QCOMPARE(rows[6][col("Désignation")], QStringLiteral("Bol; \"dit\" à thé"));
    QCOMPARE(rows[6][col("Suites à donner")], QStringLiteral("marquer"));
    QCOMPARE(rows[3][col("N° d'inventaire")], QStringLiteral("-12"));    // a plain number stays whole
    // The apostrophe is still there after parsing because it is part of the written value, whereas
    // the quotes around the field and the doubled ones inside belong to the CSV format.
    QCOMPARE(rows[3][col("Remarques")], QStringLiteral("'=HYPERLINK(\"http://example.org\";\"x\")"));
    QCOMPARE(rows[4][col("Remarques")], QStringLiteral("'@SUM(1;2)"));
    QCOMPARE(rows[5][col("Remarques")], QStringLiteral("'+33 signalé"));
}

// The spreadsheet read back by an independent reader gives the CSV's rows, dates typed as dates.
void TestReport::xlsxReadBackGivesTheRows()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xlsx2csv")).isEmpty())
        QSKIP("xlsx2csv is not installed (scripts/install-deps)");
    const CampaignReport r = fakeReport();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fiches.xlsx"));
    QCOMPARE(writeReportXlsx(r, path), QString());
    // Converts one sheet, counted from 1, to text with the same separator and date format as the
    // CSV, so the same parser and the model's own cells can be used for comparison. Line ends are
    // brought to LF for the split below.
    const auto sheet = [&](int n) {
        QProcess p;
        p.start(QStringLiteral("xlsx2csv"), {QStringLiteral("-d"), QStringLiteral(";"), QStringLiteral("-f"),
                                             QStringLiteral("%d/%m/%Y"), QStringLiteral("-s"), QString::number(n), path});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    };
    // Each line is parsed alone with a CR LF put back, since parseCsv closes a row only on that.
    // Splitting first works because no value in this campaign contains a line break; one that did
    // would need the whole text parsed at once.
    QList<QStringList> read;
    for (const QString &line : sheet(1).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        read << parseCsv(line + QStringLiteral("\r\n")).value(0);
    QCOMPARE(read.size(), 8);
    QCOMPARE(read[0], reportHeader());
    for (int i = 0; i < 7; ++i) {
        QStringList expected = reportCells(r, r.rows[std::size_t(i)]);
        QStringList got = read[i + 1];
        // The reader may leave out empty cells at the end of a row, so the row is filled up before
        // comparing. A missing cell in the middle would still shift the values and fail.
        while (got.size() < expected.size())
            got << QString();
        QCOMPARE(got, expected);
    }
    const QString figures = sheet(2);
    // The second sheet holds the figures, a label and its value side by side. They must be the
    // same 7 and 5 as in the model.
    QVERIFY2(figures.contains(QStringLiteral("Objets à récoler;7")), qPrintable(figures));
    QVERIFY(figures.contains(QStringLiteral("Objets récolés;5")));
    // The date column is a date cell: a reader given another format shows it otherwise.
    QProcess iso;
    // The condition date is 12 February 2021. Had it been stored as text, it would read 12/02/2021
    // whatever the format asked for, so finding it in ISO form proves that the cell is a date.
    iso.start(QStringLiteral("xlsx2csv"), {QStringLiteral("-f"), QStringLiteral("%Y-%m-%d"), path});
    iso.waitForFinished(30000);
    QVERIFY(QString::fromUtf8(iso.readAllStandardOutput()).contains(QStringLiteral("2021-02-12")));
}

void TestReport::csvFieldsAreInert_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    // A value that a spreadsheet could take for a formula gets an apostrophe in front, by its
    // first character: equals, plus, minus, at or tab.
    QTest::newRow("formula") << "=1+1" << "'=1+1";
    QTest::newRow("plus") << "+1+cmd|' /C calc'!A0" << "'+1+cmd|' /C calc'!A0";
    QTest::newRow("minus expression") << "-2+3" << "'-2+3";
    QTest::newRow("at") << "@SUM(A1)" << "'@SUM(A1)";
    QTest::newRow("tab") << "\t=1" << "'\t=1";
    // A leading sign alone is not enough for the apostrophe: -12 and +3,5 are whole numbers or
    // decimals and stay as they are, while -2+3 above is an expression and does not. The decimal
    // comma has to be accepted for this.
    QTest::newRow("negative number") << "-12" << "-12";
    QTest::newRow("signed decimal") << "+3,5" << "+3,5";
    // The quotes come only when the value holds a separator, a quote or a line break. The vertical
    // bar and apostrophes of the "plus" row do not call for them.
    QTest::newRow("separator") << "a;b" << "\"a;b\"";
    QTest::newRow("quotes") << "dit \"x\"" << "\"dit \"\"x\"\"\"";
    // The apostrophe goes in before the quotes are put around, so it sits inside them. Put
    // outside, it would leave the field starting with an unquoted character and its semicolon
    // would split the value.
    QTest::newRow("formula with separator") << "=A1;B1" << "\"'=A1;B1\"";
    QTest::newRow("line break") << "a\nb" << "\"a\nb\"";
    QTest::newRow("accents and dash") << "Été — réserve" << "Été — réserve";
    QTest::newRow("empty") << "" << "";
}

void TestReport::csvFieldsAreInert()
{
    QFETCH(QString, value);
    QFETCH(QString, written);
    QCOMPARE(csvField(value), written);
}

// Written without a stage, as a draft, and read back as plain text. The checks go from the cover
// lines and figures to each numbered section, then to the page ends.
void TestReport::pdfHoldsTheListsAndFigures()
{
    const CampaignReport r = fakeReport();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pv.pdf"));
    QCOMPARE(writeReportPdf(r, path), QString());
    keepForLooking(path);
    const QString text = pdfText(path);
    QVERIFY2(text.contains(QStringLiteral("Campagne de récolement décennal 2016-2025")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Numéro de campagne : CAMP-2016")));
    // The one fiche is REC-007, never detailed. The report is still written, but says that its
    // figures rest on incomplete data.
    QVERIFY(text.contains(QStringLiteral("Cache incomplet : 1 fiche(s) sur 7")));
    QVERIFY(text.contains(QStringLiteral("Récolement par salle")));
    QVERIFY(text.contains(QStringLiteral("Réserve B — céramiques")));
    // The layout puts a varying number of spaces between a label and its figure, so a pattern is
    // needed here and a fixed string would not do.
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("Objets à récoler\\s+7"))));
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("Objets récolés\\s+5"))));
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("Pourcentage récolé\\s+71\\s?%"))));
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("Présence du bien : Non localisé\\s+1"))));
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("Suite à donner : inventorier\\s+1"))));

    // The text is cut into sections first because one identifier can be printed in several of
    // them: finding REC-004 somewhere in the PDF would not tell which list holds it.
    const QString missing = section(text, QStringLiteral("4. Biens non vus ou manquants (3)"), QStringLiteral("5. Biens détruits"));
    const QString destroyed = section(text, QStringLiteral("5. Biens détruits (1)"), QStringLiteral("6. Biens"));
    // Cells wrap over several lines of the extracted text.
    const QString inventory = section(text, QStringLiteral("6. Biens à inventorier ou inventoriés après récolement (2)"),
                                      QStringLiteral("7. Biens non encore récolés")).simplified();
    const QString notChecked = section(text, QStringLiteral("7. Biens non encore récolés (2)"), QStringLiteral("8. Anomalies"));
    QVERIFY(notChecked.contains(QStringLiteral("REC-004")) && notChecked.contains(QStringLiteral("REC-007")));
    QVERIFY(!notChecked.contains(QStringLiteral("REC-001")));
    for (const char *idno : {"REC-002", "REC-003", "REC-005"})
        QVERIFY2(missing.contains(QLatin1String(idno)), idno);
    QVERIFY(missing.contains(QStringLiteral("Cherché en réserve B")));
    QVERIFY(missing.contains(QStringLiteral("Non localisé")));
    // The absent ones matter as much: REC-004 is destroyed and REC-001 was seen, and neither may
    // slip into the missing list.
    QVERIFY(!missing.contains(QStringLiteral("REC-004")) && !missing.contains(QStringLiteral("REC-001")));
    QVERIFY(destroyed.contains(QStringLiteral("REC-004")) && destroyed.contains(QStringLiteral("2016.1.4")));
    QVERIFY(!destroyed.contains(QStringLiteral("REC-002")));
    QVERIFY(inventory.contains(QStringLiteral("REC-005")) && inventory.contains(QStringLiteral("À inventorier")));
    QVERIFY(inventory.contains(QStringLiteral("REC-006")) && inventory.contains(QStringLiteral("Inscrit au registre")));
    QVERIFY(text.contains(QStringLiteral("Le responsable scientifique des collections : Jeanne Roux, conservatrice")));
    QVERIFY(text.contains(QStringLiteral("Page 1 / ")));

    // No page ends with a section's heading: the heading goes over with what it announces.
    const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    // With a single page the check on page ends below would say nothing about breaks.
    QVERIFY(pages.size() >= 2);
    for (const QString &page : pages) {
        // The footer and blank lines are taken off so that the last line left is the last one of
        // the content. Lines made only of spaces survive SkipEmptyParts, hence the trim.
        QStringList lines = page.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        while (!lines.isEmpty() && (lines.last().trimmed().isEmpty() || lines.last().contains(QStringLiteral("Page "))))
            lines.removeLast();
        if (!lines.isEmpty())
            QVERIFY2(!QRegularExpression(QStringLiteral("^\\s*\\d\\. ")).match(lines.last()).hasMatch(), qPrintable(lines.last()));
    }
}

void TestReport::longTableRunsOverPagesWithItsHeader()
{
    auto c = fakeCampaign();
    // Only the fiches are replaced, so the campaign's own texts still fill the first sections as
    // in a real report.
    c->fiches.clear();
    // Identifiers run from REC-1000 to REC-1299, so "REC-1" is found on every page holding rows.
    // The fiches have no done status, which puts each of them in the list of those not yet checked
    // as well as in the missing one.
    for (int i = 0; i < 300; ++i)
        c->fiches.push_back(fiche(100 + i, QStringLiteral("REC-%1").arg(1000 + i), QStringLiteral("2020.%1").arg(i),
                                  QStringLiteral("Objet %1").arg(i),
                                  defaultAttrs({{"presence_bien", {{"presence_bien", "Non vu"}}},
                                                {"constatEtat", {{"remarques_etatActuel", "Cherché partout"}}}})));
    const CampaignReport r = buildCampaignReport(takeReportSnapshot(*c, fakeLists(), QDate(2025, 3, 1)));
    QCOMPARE(r.missing.size(), std::size_t(300));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pv.pdf"));
    QCOMPARE(writeReportPdf(r, path), QString());
    keepForLooking(path);
    const QString text = pdfText(path);
    const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QVERIFY2(pages.size() >= 5, qPrintable(QString::number(pages.size())));
    for (int i = 0; i < 300; ++i)
        QVERIFY2(text.contains(QStringLiteral("REC-%1").arg(1000 + i)), qPrintable(QString::number(i)));
    // Every page the list runs onto starts with the table's header and carries its number.
    int withHeader = 0;
    for (int p = 0; p < pages.size(); ++p) {
        // Page numbers are compared with the number of pages found in the file, so the total
        // printed in the footer has to be known before the first page is finished.
        QVERIFY2(pages[p].contains(QStringLiteral("Page %1 / %2").arg(p + 1).arg(pages.size())), qPrintable(pages[p]));
        if (pages[p].contains(QStringLiteral("REC-1")))
            withHeader += pages[p].contains(QStringLiteral("N° d'inventaire"));
    }
    // The equality below would also hold with no page counted at all, so a minimum is asked for
    // first.
    QVERIFY(withHeader >= 4);
    int pagesWithRows = 0;
    for (const QString &p : pages)
        pagesWithRows += p.contains(QStringLiteral("REC-1"));
    QCOMPARE(withHeader, pagesWithRows);
}

// Wherever the lists end on a page: no page ends with a heading (two in a row included) or a
// table's header, and no row is cut across two pages (each page's rows start with an identifier).
void TestReport::nothingStrandedAtAPageFoot()
{
    // The known titles are part of the pattern because an inventory number such as 2020.5 followed
    // by a designation would otherwise pass for a numbered heading. A section with a new title has
    // to be added here, or it goes unchecked.
    static const QRegularExpression heading(QStringLiteral(
        "^\\s*\\d+(\\.\\d+)?\\.?\\s+(Méthode|Champ|Résultats|Biens|Anomalies|Marquage|Problèmes|À restaurer|Plaintes|Signature)"));
    // Each fiche more pushes what follows down by one row, so these 32 sizes bring the headings
    // and the table's end to many different heights on the page.
    for (int n = 16; n < 48; ++n) {
        auto c = fakeCampaign();
        c->fiches.clear();
        // All are marked done, so the long table appears once, in the missing list. The remark is
        // long enough to wrap, which makes rows of several lines that a page break could cut.
        for (int i = 0; i < n; ++i)
            c->fiches.push_back(fiche(100 + i, QStringLiteral("REC-%1").arg(1000 + i), QStringLiteral("2020.%1").arg(i),
                                      QStringLiteral("Objet %1").arg(i),
                                      defaultAttrs({{"done", {{"done", "Oui"}}}, {"presence_bien", {{"presence_bien", "Non vu"}}},
                                                    {"constatEtat", {{"remarques_etatActuel", "Cherché en réserve, en salle et au dépôt"}}}})));
        const CampaignReport r = buildCampaignReport(takeReportSnapshot(*c, fakeLists(), QDate(2025, 3, 1)));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pv.pdf"));
        QCOMPARE(writeReportPdf(r, path), QString());
        const QStringList pages = pdfText(path).split(QLatin1Char('\f'), Qt::SkipEmptyParts);
        QVERIFY(pages.size() >= 2);
        int rowsSeen = 0;
        for (int p = 0; p < pages.size(); ++p) {
            QStringList lines = pages[p].split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            while (!lines.isEmpty() && (lines.last().trimmed().isEmpty() || lines.last().contains(QStringLiteral("Page "))))
                lines.removeLast();
            if (lines.isEmpty())
                continue;
            // Added to the failure messages, as the same checks run for many sizes and pages.
            const QString where = QStringLiteral("%1 fiches, page %2: ").arg(n).arg(p + 1);
            QVERIFY2(!heading.match(lines.last()).hasMatch(), qPrintable(where + lines.last()));
            // A table's header as the last line would announce rows that are only on the next
            // page.
            QVERIFY2(!lines.last().contains(QStringLiteral("N° d'inventaire")), qPrintable(where + lines.last()));
            // Stopping one line short keeps lines[l + 1] within the list. A header on the very
            // last line has already failed above.
            for (int l = 0; l + 1 < lines.size(); ++l)
                if (lines[l].contains(QStringLiteral("N° d'inventaire"))) {
                    // The identifier stands on a row's first line. If a row were cut, the line
                    // after the repeated header would be the rest of a remark, without "REC-".
                    QVERIFY2(lines[l + 1].contains(QStringLiteral("REC-")), qPrintable(where + lines[l + 1]));
                    ++rowsSeen;
                }
        }
        QVERIFY(rowsSeen >= 2);   // the list ran onto a second page
    }
}

// A row longer than a whole page (a very long remark) goes on over the next pages, every word
// of it printed once.
void TestReport::rowTallerThanAPageGoesOn()
{
    // A single row that fits on no page: moving it whole to the next page, as for other rows,
    // would never end or would lose its text, so it has to be split.
    auto c = fakeCampaign();
    c->fiches.clear();
    QStringList words;
    // The numbers are padded to four digits so that no word is part of another. Without this, mot1
    // would also be counted inside mot10 and the count of one below would fail. Every word starts
    // with "mot0", which finds the pages.
    for (int i = 0; i < 600; ++i)
        words << QStringLiteral("mot%1").arg(i, 4, 10, QLatin1Char('0'));
    // Marked done, so the fiche is not listed a second time among those not yet checked.
    c->fiches.push_back(fiche(1, QStringLiteral("REC-LONG"), QStringLiteral("2020.1"), QStringLiteral("Coffret"),
                              defaultAttrs({{"done", {{"done", "Oui"}}}, {"presence_bien", {{"presence_bien", "Non vu"}}},
                                            {"constatEtat", {{"remarques_etatActuel", words.join(QLatin1Char(' ')).toStdString()}}}})));
    const CampaignReport r = buildCampaignReport(takeReportSnapshot(*c, fakeLists(), QDate(2025, 3, 1)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pv.pdf"));
    QCOMPARE(writeReportPdf(r, path), QString());
    const QString text = pdfText(path);
    const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    int pagesWithIt = 0;
    for (const QString &p : pages)
        pagesWithIt += p.contains(QStringLiteral("mot0"));
    QVERIFY2(pagesWithIt >= 2, qPrintable(QString::number(pagesWithIt)));
    // A count of 0 means text lost at a page break, and 2 means text repeated on both sides of it.
    for (const QString &w : std::as_const(words))
        QVERIFY2(text.count(w) == 1, qPrintable(w));
}

void TestReport::writeFailureIsStatedInFrench()
{
    const CampaignReport r = fakeReport();
    QTemporaryDir dir;
    // The directory "absent" does not exist and the report must not create it. Both formats have
    // to return the same opening words, followed by the cause.
    const QString path = dir.filePath(QStringLiteral("absent/pv.pdf"));
    const QString pdf = writeReportPdf(r, path);
    QVERIFY2(pdf.startsWith(QStringLiteral("Le fichier n’a pas pu être enregistré : ")), qPrintable(pdf));
    QVERIFY(writeReportCsv(r, path).startsWith(QStringLiteral("Le fichier n’a pas pu être enregistré : ")));
    QVERIFY(!QFile::exists(path));

    // A file already there stays whole when the new one cannot be written: the directory is
    // read-only, so the temporary file cannot be made (root bypasses modes: skip then).
    const QString kept = dir.filePath(QStringLiteral("ro/pv.csv"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("ro"))));
    QFile old(kept);
    // Made before the directory is closed to writing, since a new file could not be created in it
    // afterwards.
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("ancien");
    old.close();
    // Reading and entering stay allowed, so the old file can still be opened, but no entry can be
    // added to the directory.
    QFile::setPermissions(dir.filePath(QStringLiteral("ro")), QFile::ReadOwner | QFile::ExeOwner);
    const QString failure = writeReportCsv(r, kept);
    // The rights are given back before any check, because a skip or a failure leaves the function
    // at once and the temporary directory could then not be removed.
    QFile::setPermissions(dir.filePath(QStringLiteral("ro")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // An empty result means that the write went through in spite of the mode. The old file has
    // then been replaced, so there is nothing left to compare.
    if (failure.isEmpty())
        QSKIP("running as root: directory modes are not enforced");
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("ancien"));
}

// A fiche not marked done is listed as not yet checked; when its presence already says missing
// it stays in that list, marked, and is not counted as a finding.
void TestReport::unfinishedChecksStandApart()
{
    // Three cases side by side: R-1 is done and missing, R-2 missing but not done, and R-3 is
    // loaded with no value at all, which makes it unchecked without being missing.
    Campaign c;
    c.label = QStringLiteral("Réserve C");
    c.fiches.push_back(fiche(1, QStringLiteral("R-1"), QStringLiteral("1.1"), QStringLiteral("Coupe"),
                             defaultAttrs({{"done", {{"done", "Oui"}}}, {"presence_bien", {{"presence_bien", "Non vu"}}}})));
    c.fiches.push_back(fiche(2, QStringLiteral("R-2"), QStringLiteral("1.2"), QStringLiteral("Bol"),
                             defaultAttrs({{"done", {{"done", "Non"}}}, {"presence_bien", {{"presence_bien", "Non vu"}}}})));
    c.fiches.push_back(fiche(3, QStringLiteral("R-3"), QStringLiteral("1.3"), QStringLiteral("Plat"), defaultAttrs({})));
    const CampaignReport r = buildCampaignReport(takeReportSnapshot(c, fakeLists(), QDate(2025, 3, 1)));
    // R-2 is in both lists, so the two overlap and their sizes cannot be added up.
    QCOMPARE(idnos(r, r.missing), (QStringList{"R-1", "R-2"}));
    QCOMPARE(idnos(r, r.notChecked), (QStringList{"R-2", "R-3"}));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pv.pdf"));
    QCOMPARE(writeReportPdf(r, path), QString());
    const QString text = pdfText(path);
    const QString missing = section(text, QStringLiteral("4. Biens non vus ou manquants (2)"), QStringLiteral("5. Biens"));
    const QString notChecked = section(text, QStringLiteral("7. Biens non encore récolés (2)"), QStringLiteral("8. Anomalies"));
    QVERIFY2(!notChecked.isEmpty(), qPrintable(text));
    // Gives the first line of a block that names the fiche, or an empty string if none does, so a
    // test for emptiness tells whether the fiche is listed.
    const auto lineOf = [](const QString &block, const char *idno) {
        for (const QString &line : block.split(QLatin1Char('\n')))
            if (line.contains(QLatin1String(idno)))
                return line.simplified();
        return QString();
    };
    // Cells wrap: R-2's row is the only one marked, R-1 comes first and is not.
    QVERIFY(!lineOf(missing, "R-1").isEmpty() && !lineOf(missing, "R-2").isEmpty());
    // The mark may wrap inside its cell, so line ends are turned into spaces before it is searched
    // for. One mark, placed after R-2, cannot be that of R-1, which comes earlier.
    const QString flat = missing.simplified();
    QCOMPARE(flat.count(QStringLiteral("non terminé")), 1);
    QVERIFY(flat.indexOf(QStringLiteral("non terminé")) > flat.indexOf(QStringLiteral("R-2")));
    QVERIFY(!lineOf(notChecked, "R-2").isEmpty() && !lineOf(notChecked, "R-3").isEmpty());
    QVERIFY(lineOf(notChecked, "R-1").isEmpty());
}

void TestReport::whoWhereAndAnomalies()
{
    const CampaignReport r = fakeReport();
    // Each name appears once. Claire Martin comes from REC-001, and the account stands for the
    // other checked fiches.
    QCOMPARE(r.recoleurs, (QStringList{"Claire Martin", "regisseur"}));
    // The place is where the object was found. "Réserve B", the former place of REC-001, is not
    // counted as covered.
    QCOMPARE(r.places, QStringList{"Salle 2"});
    // Only REC-001 has a date of check, so the first and the last are the same day. Fiches without
    // a date do not widen or empty the period.
    QCOMPARE(r.firstCheck, QStringLiteral("04/03/2024"));
    QCOMPARE(r.lastCheck, QStringLiteral("04/03/2024"));
    QCOMPARE(idnos(r, r.moved), QStringList{"REC-001"});
    // REC-006 asks for a marking. REC-001 has a mark already, and that "Oui" must not be taken for
    // a request.
    QCOMPARE(idnos(r, r.toMark), QStringList{"REC-006"});
    QCOMPARE(idnos(r, r.identification), QStringList{"REC-002"});
    QCOMPARE(idnos(r, r.toRestore), QStringList{"REC-005"});   // its state is "À restaurer"
    using Classes = std::vector<std::pair<PresenceClass, int>>;
    // Each class is present even at zero and in a fixed order, and the counts add up to the 7
    // fiches: 2 + 3 + 1 + 0 + 0 + 1. REC-007 is the one not filled in.
    QCOMPARE(r.figures.classes, (Classes{{PresenceClass::Seen, 2}, {PresenceClass::Missing, 3}, {PresenceClass::Destroyed, 1},
                                         {PresenceClass::Deposited, 0}, {PresenceClass::Other, 0}, {PresenceClass::NotFilled, 1}}));
}

// The final version: every section holds its fiches, the checksum of the records is printed at
// the foot, the file claims PDF/A-1b in its XMP metadata, passes qpdf's check and embeds its
// fonts.
void TestReport::finalVersionIsSealedAndArchivable()
{
    for (const char *tool : {"pdftotext", "pdffonts", "qpdf"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP("PDF tools missing (scripts/install-deps)");
    auto c = fakeCampaign();
    // This fiche fills the sections that the shared campaign leaves empty: deposited, with a
    // complaint, and not in the inventory.
    c->fiches.push_back(fiche(8, QStringLiteral("REC-008"), QStringLiteral("2016.1.8"), QStringLiteral("Aiguière"),
        defaultAttrs({{"done", {{"done", "Oui"}}}, {"presence_bien", {{"presence_bien", "Déposé"}}},
                      {"recol_suites_plaintes_c", {{"recol_suites_plaintes_plainte", "Oui"}}},
                      {"recol_presence_inventaire_c", {{"recol_presence_inventaire", "Non"}}}})));
    // "Douteux" is in no list, so it tries a presence unknown to the report. The long identifier
    // and the identification problem put it in table 8.2, where its width competes with the other
    // columns.
    c->fiches.push_back(fiche(9, QStringLiteral("REC-009-A-TRES-LONG-IDENTIFIANT"), QStringLiteral("2016.1.9"), QStringLiteral("Pot"),
        defaultAttrs({{"done", {{"done", "Oui"}}}, {"presence_bien", {{"presence_bien", "Douteux"}}},
                      {"identification_pb", {{"identification_pb", "Oui"}}}})));
    ReportInstitution who;
    who.name = QStringLiteral("Musée des Faïences");
    who.museeDeFrance = true;
    who.responsable = QStringLiteral("Jeanne Roux");
    const CampaignReport r = buildCampaignReport(takeReportSnapshot(*c, fakeLists(), QDate(2025, 3, 1), who));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pv.pdf"));
    // The stage alone makes the version final; the same report without it is printed as a draft.
    // It changes the title line and drops the word "Brouillon".
    QCOMPARE(writeReportPdf(r, path, ReportStage::Final), QString());
    keepForLooking(path);
    const QString text = pdfText(path);
    QVERIFY2(text.contains(QStringLiteral("Version définitive établie le 01/03/2025")), qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("Brouillon")));
    QVERIFY(text.contains(QStringLiteral("Établissement : Musée des Faïences")));
    QVERIFY(text.contains(QStringLiteral("Appellation « musée de France » : oui")));
    QVERIFY(text.contains(QStringLiteral("Responsable scientifique des collections : Jeanne Roux")));
    QVERIFY(text.contains(QStringLiteral("Lieux couverts : Salle 2")));
    QVERIFY(text.contains(QStringLiteral("L. 451-2")));
    // The two added fiches make a total of 9: 1 of 9 is 11 % and 3 of 9 is 33 %.
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("Déposés ou prêtés\\s+1 \\(11\\s?%\\)"))));
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("Non vus ou manquants\\s+3 \\(33\\s?%\\)"))));
    // The Fiche column keeps a long identifier on one line.
    QVERIFY(text.contains(QStringLiteral("REC-009-A-TRES-LONG-IDENTIFIANT")));
    // and the other columns give it room without losing theirs: their header stays whole.
    QVERIFY(section(text, QStringLiteral("8.2 Problèmes"), QStringLiteral("8.3")).contains(QStringLiteral("Remarque")));
    const QString inventory = section(text, QStringLiteral("6. Biens à inventorier"), QStringLiteral("7. Biens"));
    QVERIFY(inventory.contains(QStringLiteral("REC-008")));   // missing from the inventory
    QVERIFY(section(text, QStringLiteral("8.4 Plaintes déposées (1)"), QStringLiteral("8.5")).contains(QStringLiteral("REC-008")));
    QVERIFY(section(text, QStringLiteral("8.5 Biens trouvés ailleurs que prévu (1)"), QStringLiteral("9. Signature"))
                .contains(QStringLiteral("REC-001")));
    QVERIFY(section(text, QStringLiteral("8.1 Marquage à faire (1)"), QStringLiteral("8.2")).contains(QStringLiteral("REC-006")));
    const QString checksum = reportChecksum(r);
    // A SHA-256 is 32 bytes, so 64 hexadecimal digits. Printed on one line, it can be found whole
    // in the text.
    QCOMPARE(checksum.size(), 64);
    QVERIFY(text.contains(QStringLiteral("SHA-256 des constats et listes : ") + checksum));

    // Another record, another checksum; the same records, the same.
    QCOMPARE(reportChecksum(buildCampaignReport(takeReportSnapshot(*c, fakeLists(), QDate(2026, 1, 1), who))), checksum);
    (*c->fiches[0]->attributes)["presence_bien"] = Json::array({{{"presence_bien", "Non vu"}}});
    // The check before this one changed only the report's date, to 2026, and had to leave the
    // checksum alone. Here one presence goes from present to not seen, and the checksum has to
    // follow.
    QVERIFY(reportChecksum(buildCampaignReport(takeReportSnapshot(*c, fakeLists(), QDate(2025, 3, 1), who))) != checksum);

    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    QVERIFY(qpdf.waitForFinished(30000));
    // qpdf also ends with a code other than 0 for mere warnings, so those fail the test too.
    QVERIFY2(qpdf.exitCode() == 0, qpdf.readAllStandardOutput().constData());
    QProcess xmp;
    // This rewrites the file with its streams uncompressed and its objects in plain sight, so the
    // metadata and dictionary names can be searched for as text.
    xmp.start(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), path, QStringLiteral("-")});
    QVERIFY(xmp.waitForFinished(30000));
    const QByteArray raw = xmp.readAllStandardOutput();
    // As an attribute or an element, both valid XMP.
    const QString meta = QString::fromLatin1(raw);
    // The raw bytes are read as Latin-1, where each byte is one character, so binary parts of the
    // file cannot upset the search.
    QVERIFY(meta.contains(QRegularExpression(QStringLiteral("pdfaid:part(=\"|>)1"))));
    QVERIFY(meta.contains(QRegularExpression(QStringLiteral("pdfaid:conformance(=\"|>)B"))));
    // PDF/A requires an output intent to say what the colours mean when the file uses device
    // colours.
    QVERIFY(raw.contains("/OutputIntents"));
    QProcess fonts;
    fonts.start(QStringLiteral("pdffonts"), {path});
    QVERIFY(fonts.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(fonts.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first two lines are the column titles and a rule of dashes. More than two means that at
    // least one font is listed, without which the loop would check nothing.
    QVERIFY(lines.size() > 2);
    for (const QString &line : lines.mid(2)) {
        // Columns are counted from the end since a type such as "CID TrueType" contains a space.
        // The object ID is itself two numbers, so a line ending in "yes yes yes 12 0" has "emb" at
        // size minus 5.
        const QStringList cols = line.simplified().split(QLatin1Char(' '));
        // name type encoding emb sub uni object ID: "emb" is the fourth from the end.
        QVERIFY2(cols.size() >= 7 && cols[cols.size() - 5] == QStringLiteral("yes"), qPrintable(line));
    }
}

void TestReport::datesInOneFormat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // Month names are read with or without accents and capitals, as both the server's text and
    // typed text reach this function.
    QTest::newRow("server text") << "16 Décembre 2026" << "16/12/2026";
    QTest::newRow("lower case, no accent") << "3 fevrier 2021" << "03/02/2021";
    QTest::newRow("first of the month") << "1er mai 2020" << "01/05/2020";
    QTest::newRow("already so") << "20/03/2029" << "20/03/2029";
    QTest::newRow("iso") << "2024-07-05" << "05/07/2024";
    // A date is shown only as precisely as it was given: a month or a year alone gets no invented
    // day.
    QTest::newRow("month") << "Décembre 2026" << "12/2026";
    QTest::newRow("year") << "2026" << "2026";
    // Both ends of a period are converted separately, and the long dash becomes a plain hyphen.
    QTest::newRow("period") << "2 Mars 2021 – 5 Mars 2021" << "02/03/2021 - 05/03/2021";
    QTest::newRow("years") << "2016 - 2025" << "2016 - 2025";
    // What cannot be read as a date is never corrected or dropped; apart from the spaces around
    // it, the text stays as typed.
    QTest::newRow("impossible day kept as typed") << "31 février 2026" << "31 février 2026";
    QTest::newRow("no date") << " vers 1900 " << "vers 1900";
}

void TestReport::datesInOneFormat()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(reportDate(text), shown);
}

// The date of the check read from the default detail and from a read-back after a save (a
// fiche that was opened) comes out the same way in the CSV.
void TestReport::datesFromDetailAndReadBackAlike()
{
    Campaign c;
    c.fiches.push_back(fiche(1, QStringLiteral("R-1"), QStringLiteral("1.1"), QStringLiteral("Coupe"),
                             defaultAttrs({{"recolement_date", {{"recolement_date", "16 Décembre 2026"}}}})));
    auto opened = fiche(2, QStringLiteral("R-2"), QStringLiteral("1.2"), QStringLiteral("Bol"),
                        defaultAttrs({{"recolement_date", {{"recolement_date", "20 Mars 2029"}}}}));
    // A read-back adds a sort key beside the text. The date shown has to come from the text, and
    // the key must not reach the CSV.
    opened->editAttributes = Json{{"recolement_date", Json::array({{{"locale", "fr_FR"}, {"recolement_date", "20 Mars 2029"},
                                                                    {"recolement_date_sort_", "2029.032000000000000000000"}}})}};
    c.fiches.push_back(opened);
    const CampaignReport r = buildCampaignReport(takeReportSnapshot(c, fakeLists(), QDate(2025, 3, 1)));
    const QList<QStringList> rows = parseCsv(QString::fromUtf8(reportCsv(r).mid(3)));
    // The parsed rows and the header share their positions. value() gives an empty string for a
    // missing column or row, so a change of name fails the comparison and does not crash.
    const int date = int(reportHeader().indexOf(QStringLiteral("Date du récolement")));
    QCOMPARE(rows.value(1).value(date), QStringLiteral("16/12/2026"));
    QCOMPARE(rows.value(2).value(date), QStringLiteral("20/03/2029"));
}

// What the final version covered is remembered as one fingerprint per fiche: the same values
// read from the other format (a synchronisation after a save) match; a changed value, a fiche
// the version did not cover, show as changed after it, on the fiche and in the next draft.
void TestReport::changesAfterTheFinalVersion()
{
    const auto c = fakeCampaign();
    const ListOptionsCache lists = fakeLists();
    // The record stands for a final version made earlier. Its checksum is filler of the right
    // length, as the comparison of fiches rests on the fingerprints and not on it.
    const FinalReportRecord record{QDateTime::fromString(QStringLiteral("2025-03-01T10:23:07+01:00"), Qt::ISODate),
                                   QString(64, QLatin1Char('b'))};
    // The campaign itself carries the record's text, under the same code for the element and its
    // value. The fingerprints kept locally count only while their own text equals this one, which
    // the end of the test relies on.
    c->attributes[kFinalReportElement] = Json::array({{{kFinalReportElement, finalRecordText(record).toStdString()}}});
    SyncState state;
    // The state is given the same campaign that c points to, so later changes are made through c,
    // inside state.modify.
    state.setCampaigns({c});
    // Taken before any change, this is what the final version covered: one value per fiche, found
    // by the fiche's id.
    const FicheFingerprints covered = ficheFingerprints(takeReportSnapshot(*c, lists, QDate(2025, 3, 1)));
    QCOMPARE(covered.size(), c->fiches.size());
    QCOMPARE(covered.at(7), quint64(0));   // never detailed: nothing to compare
    // Kept in data.json and read back alike.
    const auto kept = cachejson::baselinesFromJson(
        cachejson::baselinesToJson({{c->id, finalRecordText(record), std::make_shared<const FicheFingerprints>(covered)}}));
    QCOMPARE(kept.size(), std::size_t(1));
    QCOMPARE(*kept.front().fiches, covered);
    // The baseline put in the state is the one that went through JSON, so everything below also
    // depends on its surviving that trip.
    state.putFinalBaseline(kept.front());
    // Lists the fiches told as changed since the final version. A fiche tied to another record
    // adds an extra entry, so a plain comparison of lists also checks which version is named.
    const auto marked = [&] {
        QStringList out;
        for (const auto &f : c->fiches)
            if (const auto since = modifiedAfterFinal(state, lists, *f)) {
                out << f->idno;
                if (*since != record)
                    out << QStringLiteral("wrong record");
            }
        return out;
    };
    QCOMPARE(marked(), QStringList());

    state.modify([&] {
        // Fiche 5 read again by a synchronisation: its values in the default format now.
        Fiche &f5 = *c->fiches[4];
        // The edit attributes must go, since they win over the default ones. The new detail then
        // says in labels what they said in ids, 194 being "Non vu" and 199 "À restaurer", and the
        // fingerprint must not change.
        f5.editAttributes.reset();
        f5.attributes = defaultAttrs({{"done", {{"done", "Oui"}}}, {"presence_bien", {{"presence_bien", "Non vu"}}},
                                      {"constatEtat", {{"etat_global", "À restaurer"}, {"remarques_etatActuel", "+33 signalé"}}},
                                      {"recol_suites_objet_inv_c", {{"recol_suites_objet_inv", "Oui"}}}});
        // Fiche 7's detail came after the version: it cannot be told.
        *c->fiches[6] = *fiche(7, QStringLiteral("REC-007"), QStringLiteral("2016.1.7"), QStringLiteral("Tasse"),
                                defaultAttrs({{"presence_bien", {{"presence_bien", "Présent"}}}}));
        // Fiche 1's date of the check, read back after a save (its sort key).
        c->fiches[0]->editAttributes = Json{
            {"done", Json::array({{{"locale", "fr_FR"}, {"done", 187}}})},
            {"presence_bien", Json::array({{{"locale", "fr_FR"}, {"presence_bien", 193}}})},
            {"constatEtat", Json::array({{{"locale", "fr_FR"}, {"etat_global", 198}, {"remarques_etatActuel", "Petite fêlure — au col"},
                                          {"constat_date", "12 février 2021"}, {"constat_date_sort_", "2021.021200000000000000000"}}})},
            {"recolement_date", Json::array({{{"locale", "fr_FR"}, {"recolement_date", "4 Mars 2024"},
                                              {"recolement_date_sort_", "2024.030400000000000000000"}}})},
            {"mention_localisation", Json::array({{{"locale", "fr_FR"}, {"mention_localisation_loc", "Salle 2"}}})},
            {"mention_localisation_precedent", Json::array({{{"locale", "fr_FR"}, {"mention_localisation_prec_loc", "Réserve B"}}})},
            {"numinventaire_expertise", Json::array({{{"locale", "fr_FR"}, {"numinventaire_marque_objet", "Oui"}}})},
            {"recoleur", Json::array({{{"locale", "fr_FR"}, {"recoleur", "Claire Martin"}}})}};
    });
    // Three fiches were rewritten and none is marked: two hold the same values in another format,
    // and fiche 7 had the fingerprint 0, which means unknown and not different.
    QCOMPARE(marked(), QStringList());

    // Two real changes: REC-002 goes from not located to present, and REC-008 has no fingerprint
    // because it was added after the version.
    state.modify([&] {
        (*c->fiches[1]->attributes)["presence_bien"] = Json::array({{{"presence_bien", "Présent"}}});
        // A fiche absent from the fingerprints counts as changed, unlike fiche 7, which is among
        // them with 0.
        c->fiches.push_back(fiche(8, QStringLiteral("REC-008"), QStringLiteral("2016.1.8"), QStringLiteral("Tasse"),
                                  defaultAttrs({{"done", {{"done", "Oui"}}}})));
    });
    QCOMPARE(marked(), (QStringList{QStringLiteral("REC-002"), QStringLiteral("REC-008")}));

    // The draft says so in a section of its own; the final version and a draft without one do not.
    QTemporaryDir dir;
    auto snapshot = takeReportSnapshot(*c, lists, QDate(2025, 3, 2));
    // Built before the snapshot is given the final version, so this report has the same records
    // but nothing to compare them with.
    const CampaignReport plain = buildCampaignReport(snapshot);
    snapshot.final = coveredByFinal(state, *c);
    QVERIFY(snapshot.final);
    const CampaignReport draft = buildCampaignReport(snapshot);
    QCOMPARE(idnos(draft, draft.changedAfterFinal), (QStringList{QStringLiteral("REC-002"), QStringLiteral("REC-008")}));
    // The list of changes is left out of the checksum, which depends on the records alone.
    // Otherwise the same records would give two values, depending on what this client remembers.
    QCOMPARE(reportChecksum(draft), reportChecksum(plain));
    // The new section takes number 9 and moves the signature to 10. The time is the record's own,
    // seconds left out.
    const QString heading = QStringLiteral("9. Modifié après le procès-verbal définitif du 01/03/2025 à 10:23 (2)");
    QCOMPARE(writeReportPdf(draft, dir.filePath(QStringLiteral("d.pdf"))), QString());
    keepForLooking(dir.filePath(QStringLiteral("d.pdf")));
    // The heading is long enough to wrap, so the text is put on one line before it is searched
    // for.
    const QString printed = pdfText(dir.filePath(QStringLiteral("d.pdf"))).simplified();
    const QString changed = section(printed, heading, QStringLiteral("10. Signature"));
    QVERIFY2(changed.contains(QStringLiteral("REC-002")) && changed.contains(QStringLiteral("REC-008")), qPrintable(printed.right(1500)));
    QVERIFY2(!changed.contains(QStringLiteral("REC-001")) && !changed.contains(QStringLiteral("REC-005")), qPrintable(changed));
    // The same report that has the section as a draft is written as a final version, which must
    // leave it out and keep the signature at 9.
    QCOMPARE(writeReportPdf(draft, dir.filePath(QStringLiteral("f.pdf")), ReportStage::Final), QString());
    QCOMPARE(writeReportPdf(plain, dir.filePath(QStringLiteral("p.pdf"))), QString());
    for (const char *name : {"f.pdf", "p.pdf"}) {
        const QString other = pdfText(dir.filePath(QString::fromLatin1(name)));
        QVERIFY2(!other.contains(QStringLiteral("Modifié après")) && other.contains(QStringLiteral("9. Signature")), name);
    }

    // Another client's later final version replaces the one remembered here: nothing is told.
    state.modify([&] {
        // Only the date differs, by one day, and that is enough to make another record.
        c->attributes[kFinalReportElement] = Json::array(
            {{{kFinalReportElement, finalRecordText({record.madeAt.addDays(1), record.checksum}).toStdString()}}});
    });
    // REC-002 and REC-008 are still changed against the old version, but the fingerprints no
    // longer belong to the version the campaign names, so nothing can be said and nothing is
    // marked.
    QCOMPARE(marked(), QStringList());
    QVERIFY(!coveredByFinal(state, *c));
}

void TestReport::fileNames_data()
{
    QTest::addColumn<QString>("idno");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "CAMP-2016" << "CAMP-2016-proces-verbal-2025-03-01.pdf";
    // Characters that separate directories or are refused by some file systems each become a
    // hyphen.
    QTest::newRow("slashes and colon") << "CAMP/2016:B" << "CAMP-2016-B-proces-verbal-2025-03-01.pdf";
    // The leading dots are removed and the slash replaced, so the name can neither climb to
    // another directory nor make a hidden file.
    QTest::newRow("leading dots") << "../x" << "-x-proces-verbal-2025-03-01.pdf";
    // Without an identifier the name is built from the campaign's id, 4 as set in the test below,
    // so it never starts with nothing.
    QTest::newRow("empty") << "" << "campagne-4-proces-verbal-2025-03-01.pdf";
    QTest::newRow("accents kept") << "Récolement été" << "Récolement été-proces-verbal-2025-03-01.pdf";
}

void TestReport::fileNames()
{
    QFETCH(QString, idno);
    QFETCH(QString, name);
    Campaign c;
    // Set for all rows, though only the one with an empty identifier shows it.
    c.id = 4;
    c.idno = idno;
    QCOMPARE(reportFileName(c, QDate(2025, 3, 1), QStringLiteral("proces-verbal"), QStringLiteral("pdf")), name);
}

// QTEST_MAIN creates the application object before any test runs, which Qt's fonts need for the
// PDFs. The moc file is included below because the class with Q_OBJECT is defined in a source file
// and not in a header.
QTEST_MAIN(TestReport)
#include "tst_report.moc"
