// Readers of default-format answers, over small fixtures and over answers recorded from a real
// server.
#include "ca/readers.h"
#include "ca/terms.h"
#include "cahelpers.h"

#include <QFile>
#include <QTest>
#include <cmath>

using namespace ca;

namespace {

// Builds the path from CA_FIXTURES_DIR, which has to be a string literal because it is joined to
// "/" at compile time. A file that can't be opened ends the whole test program through qFatal, so
// no later test runs against an empty answer.
Json fixture(const char *name)
{
    QFile f(QStringLiteral(CA_FIXTURES_DIR "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    // The bytes stay in a const local because the parser reads through iterators into them.
    const QByteArray data = f.readAll();
    return Json::parse(data.cbegin(), data.cend());
}

// Packs the values into one JSON array and compares its text, so a single comparison checks count,
// order and type at once: the number 5 dumps as 5 and the text as "5".
QString dumpValues(const std::vector<Json> &values)
{
    Json array = Json::array();
    for (const Json &v : values)
        array.push_back(v);
    return QString::fromStdString(array.dump());
}

// Quotes a present text and prints a bare dash for an absent one, which keeps an empty text ('')
// distinct from no text at all (-).
QString optionalText(const std::optional<QString> &t)
{
    return t ? QStringLiteral("'") + *t + QStringLiteral("'") : QStringLiteral("-");
}

// An absent number prints as a dash, while a present one that could not be read prints as NaN; the
// expected rows of parseRelatedRecords use both.
QString optionalNumber(const std::optional<double> &n)
{
    return n ? numberText(*n) : QStringLiteral("-");
}

// One line per record: id | label | idno | typeId | relationship name | relationship code.
QStringList describe(const std::vector<RelatedRecord> &records)
{
    // Records are compared as text because a NaN id equals nothing, itself included, and could not
    // be matched by value.
    QStringList out;
    for (const RelatedRecord &r : records) {
        // The braces build a six-item list that join turns into one string, so each record adds
        // exactly one line to the result.
        out << QStringList{numberText(r.id), QStringLiteral("'") + r.label + QStringLiteral("'"),
                           optionalText(r.idno), optionalNumber(r.typeId),
                           optionalText(r.relationshipTypename), optionalText(r.relationshipTypeCode)}
                   .join(QStringLiteral(" | "));
    }
    return out;
}

// Converts to QStringList so that QCOMPARE can check the codes and their order against a literal
// list.
QStringList codes(const std::vector<std::string> &list)
{
    QStringList out;
    for (const auto &c : list)
        out << QString::fromStdString(c);
    return out;
}

} // namespace

// Checks how label, attribute and related-record readers pick values out of a parsed answer. Qt
// Test runs the private slots in order and calls a slot once per row when a slot of the same name
// ending in _data exists; QFETCH then finds columns by name and type, so both halves must agree.
// Small inline or fixture answers pin down the edge cases first, and recorded answers then
// exercise the same readers together. Calls are written with ca:: where a slot has the reader's
// name, since the slot would otherwise hide the function.
class TstCaReaders : public QObject {
    Q_OBJECT
private slots:
    void preferredLabel_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("French entry wherever it stands")
            << R"({"preferred_labels":{"en_US":[{"name":"Vase"}],"fr_FR":[{"name":"Vase bleu"}]}})" << "Vase bleu";
        // Integer keys come before names in member order, so "7" wins although "en_US" stands
        // first in the text.
        QTest::newRow("no French entry: first in member order")
            << R"({"preferred_labels":{"en_US":[{"name":"E"}],"7":[{"name":"Seven"}],"de_DE":[{"name":"D"}]}})"
            << "Seven";
        QTest::newRow("first element of the entry")
            << R"({"preferred_labels":{"fr_FR":[{"name":"Un"},{"name":"Deux"}]}})" << "Un";
        QTest::newRow("empty label array") << R"({"preferred_labels":{"fr_FR":[]}})" << "";
        // A null entry counts as absent and lets the search go on to "en_US" instead of ending
        // with an empty label.
        QTest::newRow("null French entry is not given")
            << R"({"preferred_labels":{"en_US":[{"name":"E"}],"fr_FR":null}})" << "E";
        QTest::newRow("no name") << R"({"preferred_labels":{"fr_FR":[{"label":"x"}]}})" << "";
        // The name goes through a text conversion, so a number is accepted where a text is usual.
        QTest::newRow("numeric name as text") << R"({"preferred_labels":{"fr_FR":[{"name":1984}]}})" << "1984";
        QTest::newRow("labels missing") << R"({"ok":true})" << "";
        QTest::newRow("labels empty text") << R"({"preferred_labels":""})" << "";
        QTest::newRow("labels empty object") << R"({"preferred_labels":{}})" << "";
        // Answers of the wrong shape give an empty label and must not throw.
        QTest::newRow("answer not an object") << R"([1,2])" << "";
    }
    void preferredLabel()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QCOMPARE(ca::preferredLabel(Json::parse(answer.toStdString())), expected);
    }

    void flattenAttributeValues_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one value object")
            << R"({"3":{"fr_FR":{"etat_global":"Bon"}}})" << R"([{"etat_global":"Bon"}])";
        // Outer key 9 is read before 10, and within it 1 before 2. That gives x, y from the first
        // bundle and then b, the reverse of the order in the text.
        QTest::newRow("integer keys ascending, outer and inner")
            << R"({"10":{"fr_FR":"b"},"9":{"2":"y","1":"x"}})" << R"(["x","y","b"])";
        QTest::newRow("null values skipped") << R"({"1":{"fr_FR":null,"en_US":"v"}})" << R"(["v"])";
        // A null directly under a bundle is dropped, as in the row above, but a null inside an
        // array is an element and is kept.
        QTest::newRow("arrays spread, their nulls kept, empty ones add nothing")
            << R"({"1":{"a":["x",null,"y"],"b":[],"c":"z"}})" << R"(["x",null,"y","z"])";
        // The filter applies to the outer level only: "text", 5 and null are skipped there, while
        // the inner false is a value and passes.
        QTest::newRow("members that are not objects or arrays skipped")
            << R"({"1":"text","2":5,"3":null,"4":{"k":false}})" << R"([false])";
        // An array is walked like an object at both levels: element 0 gives its member 1, and
        // element 1 gives p and q.
        QTest::newRow("array bundle and array members")
            << R"([{"a":1},["p","q"]])" << R"([1,"p","q"])";
        QTest::newRow("numbers and texts pass through") << R"({"1":{"a":0,"b":"","c":1.5}})" << R"([0,"",1.5])";
        QTest::newRow("empty object") << R"({})" << "[]";
        QTest::newRow("null") << "null" << "[]";
        QTest::newRow("empty text") << R"("")" << "[]";
        QTest::newRow("a text") << R"("abc")" << "[]";
        QTest::newRow("a number") << "7" << "[]";
    }
    void flattenAttributeValues()
    {
        QFETCH(QString, bundle);
        QFETCH(QString, expected);
        QCOMPARE(dumpValues(ca::flattenAttributeValues(Json::parse(bundle.toStdString()))), expected);
    }

    // These codes are looked up in occurrence.json, so a change to that fixture can break these
    // rows as well as those of firstAttributeText, populatedCodes and parseRelatedRecords.
    void occurrenceAttributeValues_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("prefixed member") << "etat"
            << R"([{"etat_global":"Bon","remarques":""},{"etat_global":"  ","remarques":" Fêlure "}])";
        QTest::newRow("prefixed wins over bare") << "prefixe" << R"([{"prefixe":"préfixé"}])";
        // A null prefixed member counts as not given, so the bare member of the same code is read
        // instead.
        QTest::newRow("null prefixed falls back to bare") << "repli" << R"([{"repli":"valeur nue"}])";
        QTest::newRow("bare only") << "sans_prefixe" << R"([{"x":"y"}])";
        // A bundle that is there but holds no values and one that is missing give the same empty
        // list; a caller can't tell them apart from this result.
        QTest::newRow("bundle without values") << "vide" << "[]";
        QTest::newRow("missing") << "absent" << "[]";
    }
    void occurrenceAttributeValues()
    {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        const Json answer = fixture("occurrence.json");
        QCOMPARE(dumpValues(ca::occurrenceAttributeValues(answer, code.toStdString())), expected);
    }

    void firstAttributeText_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("subCode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first key of the first value") << "etat" << "" << "Bon";
        // The first value has an empty "remarques" and the second has " Fêlure ", so the search
        // goes on to the second value and trims what it finds.
        QTest::newRow("sub-element: empty then padded text") << "etat" << "remarques" << "Fêlure";
        QTest::newRow("numbers and blanks passed over") << "nombres" << "" << "cinq";
        QTest::newRow("bare fallback") << "repli" << "" << "valeur nue";
        QTest::newRow("texts in spread arrays") << "listes" << "" << "a";
        // A sub-element that no value has gives an empty text; the reader does not fall back to
        // the first key, which would have given "Bon".
        QTest::newRow("sub-element absent everywhere") << "etat" << "autre" << "";
        QTest::newRow("no values") << "vide" << "" << "";
    }
    void firstAttributeText()
    {
        QFETCH(QString, code);
        QFETCH(QString, subCode);
        QFETCH(QString, expected);
        const Json answer = fixture("occurrence.json");
        QCOMPARE(ca::firstAttributeText(answer, code.toStdString(), subCode.toStdString()), expected);
    }

    void firstTextOfValues_data()
    {
        QTest::addColumn<QString>("values");
        QTest::addColumn<QString>("subCode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blank, number, padded") << R"(["  ", 5, " texte  "])" << "" << "texte";
        QTest::newRow("unicode blanks trimmed") << R"(["\u00a0 mot \u3000"])" << "" << "mot";
        // Without a sub-element only the first key of each object is looked at. Here "a" is blank,
        // and "b" is not tried even though it has text.
        QTest::newRow("only the first key without sub-element")
            << R"([{"a":" ","b":"x"}])" << "" << "";
        QTest::newRow("sub-element reads only that member")
            << R"([{"a":"ignoré","b":" x "}])" << "b" << "x";
        // The sub-element narrows objects only. The object has no "b" and is passed over, then the
        // plain text is taken as it is.
        QTest::newRow("sub-element given, plain text still counts")
            << R"([{"a":"y"}, "texte"])" << "b" << "texte";
        // First means first in member order, so 9 is read before 10.
        QTest::newRow("first key in member order") << R"([{"10":"ten","9":"nine"}])" << "" << "nine";
        // A number is not converted here, unlike a numeric name in preferredLabel; the search
        // moves on to the next value.
        QTest::newRow("object member that is a number passed over")
            << R"([{"a":5},{"a":"y"}])" << "" << "y";
        QTest::newRow("array value: its first element") << R"([["un","deux"]])" << "" << "un";
        QTest::newRow("empty key passed over") << R"([{"":"x"}])" << "" << "";
        QTest::newRow("booleans and nulls") << R"([true, null, false])" << "" << "";
        QTest::newRow("empty object passed over") << R"([{}, "fin"])" << "" << "fin";
        QTest::newRow("nothing") << "[]" << "" << "";
    }
    void firstTextOfValues()
    {
        QFETCH(QString, values);
        QFETCH(QString, subCode);
        QFETCH(QString, expected);
        std::vector<Json> list;
        // The parsed temporary lives until the loop ends, and push_back copies each element, so
        // the list does not depend on it afterwards.
        for (const Json &v : Json::parse(values.toStdString()))
            list.push_back(v);
        QCOMPARE(ca::firstTextOfValues(list, subCode.toStdString()), expected);
    }

    void populatedCodes()
    {
        const Json answer = fixture("occurrence.json");
        // "vide" is left out because it has no values. "repli" is listed although its prefixed
        // member is null, while "sans_prefixe" is not listed although occurrenceAttributeValues
        // finds a value for it.
        QCOMPARE(codes(populatedOccurrenceAttributeCodes(answer)),
                 (QStringList{"etat", "nombres", "repli", "listes", "prefixe"}));
        // An answer that is an array has no codes and causes no error.
        QVERIFY(populatedOccurrenceAttributeCodes(Json::parse("[]")).empty());
    }

    void parseRelatedRecords()
    {
        const RelatedSet set = parseRelated(fixture("occurrence.json"));
        // Incomplete rows are kept, not dropped: an unreadable id becomes NaN, and the identifier
        // stands in for a label in the IDNO-ONLY row. The last column also separates an empty
        // relationship code ('') from a missing one (-).
        QCOMPARE(describe(set.occurrences),
                 (QStringList{
                     "4 | 'Campagne 2016' | 'CAMP-2016' | 115 | 'fait partie de la campagne' | 'campagne_fiche'",
                     "7 | 'Par label' | - | - | - | -",
                     "9 | 'Par display_label' | '12' | - | - | -",
                     "NaN | 'IDNO-ONLY' | 'IDNO-ONLY' | - | - | ''",
                     "NaN | '' | - | NaN | - | -",
                 }));
        QCOMPARE(describe(set.objects),
                 (QStringList{"1 | 'Vase' | '2016.1.1' | 23 | 'récole' | 'recole'"}));
    }

    // A missing, null or empty "related" means no records, whereas a list of the wrong type makes
    // the whole parse fail. Failing rows carry -1 in both columns.
    void parseRelatedShapes_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("occurrences");   // -1: fails
        QTest::addColumn<int>("objects");
        QTest::newRow("no related") << R"({"ok":true})" << 0 << 0;
        QTest::newRow("related null") << R"({"related":null})" << 0 << 0;
        QTest::newRow("related as empty array") << R"({"related":[]})" << 0 << 0;
        QTest::newRow("arrays null") << R"({"related":{"ca_occurrences":null,"ca_objects":null}})" << 0 << 0;
        QTest::newRow("one array only") << R"({"related":{"ca_objects":[{"object_id":1}]}})" << 0 << 1;
        // Rows keyed by id in an object are refused, even though each row in it would be readable
        // by itself.
        QTest::newRow("objects given as an object")
            << R"({"related":{"ca_objects":{"1":{"object_id":1}}}})" << -1 << -1;
        QTest::newRow("occurrences given as a text") << R"({"related":{"ca_occurrences":"x"}})" << -1 << -1;
    }
    void parseRelatedShapes()
    {
        QFETCH(QString, answer);
        QFETCH(int, occurrences);
        QFETCH(int, objects);
        const Json json = Json::parse(answer.toStdString());
        // Only this column selects the failure branch, so a new failing row needs a negative
        // occurrences count whatever it puts in objects.
        if (occurrences < 0) {
            // This macro also accepts types derived from AnswerShapeError, but it says nothing
            // about what that type itself derives from; the second call below checks that.
            QVERIFY_THROWS_EXCEPTION(AnswerShapeError, parseRelated(json));
            // Not a server message: no CaError.
            try {
                // The CaError handler has to stay first. Handlers are tried in order, and a
                // std::exception handler placed ahead would swallow a CaError that derives from
                // it, and the check would pass.
                parseRelated(json);
            } catch (const CaError &) {
                QFAIL("a shape failure must not be a CaError");
            } catch (const std::exception &) {
            }
            // Without this return the parse below would throw again, this time out of the slot.
            return;
        }
        const RelatedSet set = parseRelated(json);
        QCOMPARE(int(set.occurrences.size()), occurrences);
        QCOMPARE(int(set.objects.size()), objects);
    }

    // Answers recorded from a real server: string ids in related rows, labels per locale,
    // bundles keyed by attribute id.
    void recordedCampaign()
    {
        const Json answer = catest::peerJson(QStringLiteral("08j-item-campaign-4.http"));
        QCOMPARE(ca::preferredLabel(answer), QStringLiteral("Campagne de récolement décennal 2016-2025"));
        QCOMPARE(codes(populatedOccurrenceAttributeCodes(answer)),
                 (QStringList{"recolement_decennal", "campagne_date_prev", "campagne_methode_c"}));
        QCOMPARE(ca::firstAttributeText(answer, "recolement_decennal"), QStringLiteral("2016-2025"));
        QCOMPARE(ca::firstAttributeText(answer, "campagne_date_prev"), QStringLiteral("2016 – 2025"));
        // The sub-element form reads the named member whatever its place in the value, while the
        // two calls above depend on which key comes first.
        QCOMPARE(ca::firstAttributeText(answer, "campagne_methode_c", "campagne_moyens"),
                 QStringLiteral("Deux régisseurs"));
        // The value also holds a sort member. The text wanted is its first key, which is why
        // firstAttributeText above gives "2016 – 2025" and not the sort text.
        QCOMPARE(dumpValues(ca::occurrenceAttributeValues(answer, "campagne_date_prev")),
                 QStringLiteral(R"([{"campagne_date_prev":"2016 – 2025","campagne_date_prev_sort_":)"
                                R"("2016.01010000000000000000/2025.12312359590000000000"}])"));
        const RelatedSet set = parseRelated(answer);
        QCOMPARE(describe(set.occurrences),
                 (QStringList{
                     "1 | 'Fiche de récolement 2016.1.1' | 'REC-2021-001' | 116 | 'a pour fiche de récolement' | 'campagne_fiche'",
                     "3 | 'Fiche de récolement salle 3 (lot)' | 'REC-2022-003' | 116 | 'a pour fiche de récolement' | 'campagne_fiche'",
                 }));
        QVERIFY(set.objects.empty());
    }

    void recordedFiche()
    {
        const Json answer = catest::peerJson(QStringLiteral("08j3-item-fiche-1.http"));
        QCOMPARE(ca::preferredLabel(answer), QStringLiteral("Fiche de récolement 2016.1.1"));
        QCOMPARE(codes(populatedOccurrenceAttributeCodes(answer)),
                 (QStringList{"done", "presence_bien", "constatEtat", "recolement_date",
                              "recol_numfiche_recol_prec", "numinventaire_expertise"}));
        QCOMPARE(ca::firstAttributeText(answer, "done"), QStringLiteral("Oui"));
        // The same bundle is read twice: first by its first key, then by a named sub-element,
        // which must give a different text.
        QCOMPARE(ca::firstAttributeText(answer, "constatEtat"), QStringLiteral("Bon"));
        QCOMPARE(ca::firstAttributeText(answer, "constatEtat", "remarques_etatActuel"),
                 QStringLiteral("Petite fêlure au col"));
        QCOMPARE(ca::firstAttributeText(answer, "numinventaire_expertise", "numinventaire_marque_etiquette"),
                 QStringLiteral("Non"));
        QCOMPARE(ca::firstAttributeText(answer, "recolement_date"), QStringLiteral("12 Février 2021"));
        const RelatedSet set = parseRelated(answer);
        QCOMPARE(describe(set.objects),
                 (QStringList{"1 | 'Vase en faïence à décor bleu' | '2016.1.1' | 23 | 'récole' | 'recole'"}));
        // The two adjacent literals join into one expected line; a comma between them would make
        // two entries and the comparison would fail.
        QCOMPARE(describe(set.occurrences),
                 (QStringList{"4 | 'Campagne de récolement décennal 2016-2025' | 'CAMP-2016' | 115 | "
                              "'fait partie de la campagne' | 'campagne_fiche'"}));
    }

    void recordedEditAnswerRelated()
    {
        // The edit format carries related rows too, with "type_id" beside "item_type_id".
        const Json answer = catest::peerJson(QStringLiteral("09j-edit-fiche-1.http"));
        // The expected row is the same as in recordedFiche, type 23 included, so the reader must
        // give the same record for both answer formats.
        const RelatedSet set = parseRelated(answer);
        QCOMPARE(describe(set.objects),
                 (QStringList{"1 | 'Vase en faïence à décor bleu' | '2016.1.1' | 23 | 'récole' | 'recole'"}));
    }
};

// Supplies main with a core application and no GUI, so the tests run without a display. The moc
// include has to follow the class, because it defines the meta-object code for a Q_OBJECT class
// declared in a source file.
QTEST_GUILESS_MAIN(TstCaReaders)
#include "tst_ca_readers.moc"
