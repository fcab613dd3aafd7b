// The form model's pure parts: dates, row choice, conversion of server values, the write
// payload and the verification of a read-back.
#include "form/formmodel.h"

#include <QTest>

// Follows a value through the form on small JSON fiches: buildFormModel chooses a row and converts
// its members, setValue edits a leaf, buildWriteValues makes the payload from the kept groups, and
// unconfirmedLabels compares that payload with a read-back. The helpers supply the fiche and
// either an empty list cache or a two-item list, because the same list value reads differently
// with and without its list. Table-driven slots take their rows from the slot of the same name
// ending in _data, and the metatype declarations let Json and FormValue be columns there.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(FormValue)

namespace {

Json j(const char *text) { return Json::parse(text); }

// A null pointer leaves the edit attributes unset, which is the state of a fiche whose edit format
// was never fetched and not the same as an empty object.
Fiche ficheWith(const char *editAttributes)
{
    Fiche f;
    f.id = 7;
    if (editAttributes)
        f.editAttributes = j(editAttributes);
    return f;
}

// Lists not loaded: ids are taken as they are, idnos cannot be read.
const ListOptionsCache &noLists()
{
    // Static because the function returns a reference, which must stay valid after the call.
    static const ListOptionsCache empty;
    return empty;
}

// The état list of a server that numbers its items its own way.
ListOptionsCache etatList()
{
    ListOptionsCache lists;
    // Tests rely on both the ids and the idnos: 1003 and "mauvais" are one item, while 199 and
    // "passable" belong to none.
    lists.setEntry(81, {ListOption{1001, QStringLiteral("bon"), QStringLiteral("Bon")},
                        ListOption{1003, QStringLiteral("mauvais"), QStringLiteral("Mauvais")}});
    return lists;
}

// Tags the value with its kind, so that a failure message tells the number 12 from the text "12".
QByteArray describe(const FormValue &v)
{
    return v.isNumber() ? "number " + v.toText().toUtf8() : "text \"" + v.text().toUtf8() + "\"";
}

} // namespace

class TestFormModel : public QObject {
    Q_OBJECT

private slots:
    void formatSortDate_data()
    {
        QTest::addColumn<QString>("sortable");
        QTest::addColumn<QString>("expected");
        // The four digits after the dot are month then day: 0315 gives 15/03, followed by the
        // year.
        QTest::newRow("day") << "2021.0315" << "15/03/2021";
        QTest::newRow("month") << "2021.03" << "03/2021";
        // A month of 00 means that only the year is known, so the month is dropped rather than
        // shown.
        QTest::newRow("month 00") << "2021.00" << "2021";
        QTest::newRow("year") << "2021" << "2021";
        // Both ends format to the same text, so one date is shown and not a range.
        QTest::newRow("same day range") << "2021.0315/2021.0315" << "15/03/2021";
        QTest::newRow("range") << "2021.0301/2021.0331" << "01/03/2021 - 31/03/2021";
        // Each end keeps its own precision: 0000 leaves the bare year, 1231 gives a full day, and
        // " - " joins them.
        QTest::newRow("year to day") << "2021.0000/2021.1231" << "2021 - 31/12/2021";
        // Digits past the first four of the fraction are ignored. Both ends therefore become
        // 12/02/2021 and collapse into one date.
        QTest::newRow("server range of one day")
            << "2021.02120000000000000000/2021.02122359590000000000" << "12/02/2021";
        QTest::newRow("day 00") << "2021.0300" << "03/2021";
        QTest::newRow("no zero added") << "2021.3" << "3/2021";
        // Digits are only rearranged: month 13 and day 99 come out as they went in.
        QTest::newRow("nothing validated") << "2021.1399" << "99/13/2021";
        QTest::newRow("empty") << "" << "";
        // Month and day alone show nothing: without a year the whole result is empty.
        QTest::newRow("empty year") << ".0315" << "";
        // The two open ranges differ: a missing end leaves the start alone, while a missing start
        // keeps the separator in front of the end.
        QTest::newRow("empty end") << "2021.0315/" << "15/03/2021";
        QTest::newRow("empty start") << "/2021.0315" << " - 15/03/2021";
        QTest::newRow("third piece ignored") << "2020/2021/2022" << "2020 - 2021";
    }

    void formatSortDate()
    {
        QFETCH(QString, sortable);
        QFETCH(QString, expected);
        // The :: reaches the free function, which the slot of the same name hides inside this
        // class.
        QCOMPARE(::formatSortDate(sortable), expected);
    }

    void pickValueRow_data()
    {
        QTest::addColumn<Json>("rows");
        QTest::addColumn<Json>("expected");
        QTest::newRow("no rows") << j("[]") << j("{}");
        // Anything but an array gives an empty object, so callers can look up members without
        // testing the type first.
        QTest::newRow("not an array") << j("null") << j("{}");
        // Rows come in the order they were added: the latest with a value is the current one,
        // the earlier ones its history.
        QTest::newRow("latest real row") << j(R"([{"locale":"fr_FR","a":"x"},{"locale":"fr_FR","a":"y"}])")
                                         << j(R"({"locale":"fr_FR","a":"y"})");
        QTest::newRow("real row before a blank one") << j(R"([{"locale":"fr_FR","a":"x"},{"locale":"fr_FR","a":""}])")
                                                     << j(R"({"locale":"fr_FR","a":"x"})");
        // Both an empty string and null count as blank.
        QTest::newRow("second row real")
            << j(R"([{"locale":"fr_FR","a":"","b":null},{"locale":"fr_FR","a":"y"}])")
            << j(R"({"locale":"fr_FR","a":"y"})");
        QTest::newRow("sort member is not a value")
            << j(R"([{"locale":"fr_FR","d":"","d_sort_":"2021.03"},{"locale":"fr_FR","d":"mars 2021"}])")
            << j(R"({"locale":"fr_FR","d":"mars 2021"})");
        // When no row holds a value the first one is returned, not the last, and the locale does
        // not count as a value.
        QTest::newRow("locale only rows give the first")
            << j(R"([{"locale":"fr_FR","a":""},{"locale":"en_US"}])") << j(R"({"locale":"fr_FR","a":""})");
        // If 0 were taken for blank, no row would have a value and the first one would come back
        // instead.
        QTest::newRow("zero is a value") << j(R"([{"locale":"fr_FR","a":""},{"a":0}])") << j(R"({"a":0})");
        QTest::newRow("false is a value") << j(R"([{"a":null},{"a":false}])") << j(R"({"a":false})");
    }

    void pickValueRow()
    {
        QFETCH(Json, rows);
        QFETCH(Json, expected);
        // Comparing the dumped text also checks the order of the members, and a failure prints
        // both sides.
        QCOMPARE(QString::fromStdString(::pickValueRow(rows).dump()), QString::fromStdString(expected.dump()));
    }

    // A list leaf (select) and a checkbox leaf read the same way.
    void listValueConversion_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<FormValue>("expected");
        QTest::newRow("number") << j("193") << FormValue(193);
        // Zero depends on its JSON type: the number 0 stays 0, while the text "0" a few rows below
        // reads as empty.
        QTest::newRow("number zero unchanged") << j("0") << FormValue(0);
        QTest::newRow("text of an id") << j(R"("123")") << FormValue(123);
        QTest::newRow("text with blanks") << j(R"(" 42 ")") << FormValue(42);
        QTest::newRow("text 0") << j(R"("0")") << FormValue();
        // With no list loaded a word cannot be matched to an item, so it reads as empty.
        QTest::newRow("text abc") << j(R"("abc")") << FormValue();
        QTest::newRow("empty text") << j(R"("")") << FormValue();
        QTest::newRow("null") << j("null") << FormValue();
        QTest::newRow("false") << j("false") << FormValue();
        QTest::newRow("true") << j("true") << FormValue();
    }

    void listValueConversion()
    {
        QFETCH(Json, value);
        QFETCH(FormValue, expected);
        // In both groups the leaf has the same code as the group, so one name serves for the
        // group, the row member and the lookup.
        for (const char *group : {"presence_bien", "identification_pb"}) {
            Fiche f;
            Json attrs = Json::object();
            // Json::array is spelled out because braces around pairs that start with a string
            // build an object, and a group must hold an array of rows.
            attrs[group] = Json::array({Json{{"locale", "fr_FR"}, {group, value}}});
            f.editAttributes = attrs;
            const FormModel model = buildFormModel(f, noLists());
            const FormValue *got = model.value(group, group);
            // value() returns a pointer that is null for an unknown leaf, so it is checked before
            // being dereferenced.
            QVERIFY(got);
            QVERIFY2(*got == expected, describe(*got) + " != " + describe(expected));
        }
    }

    // Servers answer a list value as the item id (later 2.x, 1.x) or as its idno (2.0.11).
    void listValueByIdOrIdno_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<FormValue>("expected");
        QTest::addColumn<bool>("readable");
        QTest::newRow("item id") << j("1003") << FormValue(1003) << true;
        QTest::newRow("item id as text") << j(R"("1003")") << FormValue(1003) << true;
        QTest::newRow("idno") << j(R"("mauvais")") << FormValue(1003) << true;
        QTest::newRow("idno in other case") << j(R"("Mauvais")") << FormValue(1003) << true;
        QTest::newRow("unknown idno") << j(R"("passable")") << FormValue() << false;
        // Once the list is loaded an id must belong to it. With the empty cache the same 199 would
        // be accepted as it is.
        QTest::newRow("id of no item of the list") << j("199") << FormValue() << false;
        QTest::newRow("object") << j(R"({"id":1003})") << FormValue() << false;
        // A blank is readable although its value is empty: there is nothing on the server that the
        // form fails to show.
        QTest::newRow("empty") << j(R"("")") << FormValue() << true;
    }

    void listValueByIdOrIdno()
    {
        QFETCH(Json, value);
        QFETCH(FormValue, expected);
        QFETCH(bool, readable);
        const ListOptionsCache lists = etatList();
        Fiche f;
        Json attrs = Json::object();
        attrs["constatEtat"] = Json::array({Json{{"locale", "fr_FR"}, {"etat_global", value}, {"remarques_etatActuel", "r"}}});
        f.editAttributes = attrs;
        const FormValue got = *buildFormModel(f, lists).value("constatEtat", "etat_global");
        QVERIFY2(got == expected, describe(got) + " != " + describe(expected));
        // The model gives the same empty value for a blank and for something it cannot read.
        // unreadableLeaves separates the two by going back to the fiche, and names the leaf by its
        // label.
        const QStringList unreadable = unreadableLeaves(f, *editableGroups().find("constatEtat"), lists);
        QCOMPARE(unreadable, readable ? QStringList() : QStringList{QStringLiteral("État global")});
    }

    void unreadableShapes_data()
    {
        QTest::addColumn<Json>("row");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("all readable")
            << j(R"({"etat_global":"bon","remarques_etatActuel":"r","constat_date":"10 Mai 2022",
                     "constat_date_sort_":"2022.0510/2022.0510"})") << QStringList();
        // Dates are read from the sort member, so a display text alone counts as unreadable even
        // though it is filled.
        QTest::newRow("date without its sort range")
            << j(R"({"constat_date":"10 Mai 2022"})") << QStringList{QStringLiteral("Date du constat")};
        // A text leaf expects a single value; an array is reported instead of being joined or cut
        // to its first item.
        QTest::newRow("text as an array")
            << j(R"({"remarques_etatActuel":["a","b"]})") << QStringList{QStringLiteral("Remarques")};
    }

    void unreadableShapes()
    {
        QFETCH(Json, row);
        QFETCH(QStringList, labels);
        Fiche f;
        Json attrs = Json::object();
        attrs["constatEtat"] = Json::array({row});
        f.editAttributes = attrs;
        QCOMPARE(unreadableLeaves(f, *editableGroups().find("constatEtat"), etatList()), labels);
    }

    void rewriteKeepsMembersTheFormDoesNotKnow()
    {
        // etat_detail is no leaf of the form. It must survive the edit of another leaf, because
        // the group is written back as a whole row.
        const Fiche f = ficheWith(R"({"constatEtat":[{"locale":"fr_FR","etat_global":"bon","remarques_etatActuel":"r",
                                       "etat_detail":"fissure","constat_date_sort_":"2022.0510/2022.0510"}]})");
        FormModel m = buildFormModel(f, etatList());
        m.setValue("constatEtat", "remarques_etatActuel", FormValue(QStringLiteral("nouvelle")));
        // Passing the fiche is what lets the payload keep such members; the model holds nothing
        // but the form's own leaves.
        const Json values = buildWriteValues(m, keptGroups({"constatEtat"}), &f);
        QCOMPARE(values["constatEtat"].size(), std::size_t(1));
        const Json &row = values["constatEtat"][0];
        QVERIFY(row["etat_detail"] == Json("fissure"));
        QVERIFY(row["etat_global"] == Json(1001));   // written as the id, not the idno read
        QVERIFY(row["remarques_etatActuel"] == Json("nouvelle"));
        // The sort member comes with a read and is not written back, unlike the other member the
        // form does not know.
        QVERIFY(!row.contains("constat_date_sort_"));
    }

    // A group holding several rows (a history of constats) is rewritten whole: the earlier rows
    // go back as the server holds them, in their place, and the read-back must hold them all.
    void rewriteSendsTheHistoryBack()
    {
        // The first row is history, the second is blank and the third, the latest with a value, is
        // the one the form shows and edits.
        const Fiche f = ficheWith(R"({"constatEtat":[
            {"locale":"fr_FR","etat_global":"bon","remarques_etatActuel":"2016","constat_date":"2016","constat_date_sort_":"2016.0101/2016.1231"},
            {"locale":"fr_FR","remarques_etatActuel":""},
            {"locale":"fr_FR","etat_global":"bon","remarques_etatActuel":"2021"}]})");
        FormModel m = buildFormModel(f, etatList());
        QCOMPARE(m.value("constatEtat", "remarques_etatActuel")->text(), QStringLiteral("2021"));
        // One row and not two: the blank one holds nothing to preserve, and the third is the one
        // shown.
        QCOMPARE(unshownRows(f, *editableGroups().find("constatEtat")).size(), std::size_t(1));
        m.setValue("constatEtat", "remarques_etatActuel", FormValue(QStringLiteral("2026")));
        const Json values = buildWriteValues(m, keptGroups({"constatEtat"}), &f);
        // Parsing into plain nlohmann::json sorts the members, so their order does not matter
        // here. The earlier row keeps the idno "bon" as the server gave it, while the edited one
        // carries the id 1001. The blank row is not sent.
        QVERIFY(nlohmann::json::parse(values["constatEtat"].dump()) == nlohmann::json::parse(R"([
            {"constat_date":"2016","etat_global":"bon","locale":"fr_FR","remarques_etatActuel":"2016"},
            {"etat_global":1001,"locale":"fr_FR","remarques_etatActuel":"2026"}])"));
        // A read-back that lost the earlier row names what it held.
        EditAttributes lost = Json::parse(R"({"constatEtat":[{"locale":"fr_FR","etat_global":1001,"remarques_etatActuel":"2026"}]})");
        // Only the text "2016" is missing. The earlier row's "bon" resolves to 1001, which the
        // remaining row holds, and its date is not compared, so neither adds a label.
        QCOMPARE(unconfirmedLabels(values, lost, keptGroups({"constatEtat"}), etatList()), QStringList{QStringLiteral("Remarques")});
    }

    void verificationComparesItems()
    {
        const Json sent = j(R"({"constatEtat":[{"locale":"fr_FR","etat_global":1003}]})");
        const auto groups = keptGroups({"constatEtat"});
        // The id sent and the idno read back are resolved to items before being compared:
        // "mauvais" is 1003 and matches, "bon" is 1001 and does not.
        QCOMPARE(unconfirmedLabels(sent, j(R"({"constatEtat":[{"etat_global":"mauvais"}]})"), groups, etatList()),
                 QStringList());
        QCOMPARE(unconfirmedLabels(sent, j(R"({"constatEtat":[{"etat_global":"bon"}]})"), groups, etatList()),
                 QStringList{QStringLiteral("État global")});
    }

    void missingListsAreNamed()
    {
        ListOptionsCache lists;
        QVERIFY(missingListsMessage(lists).contains(QStringLiteral("« recolement_done » (Récolement fait)")));
        // A single item is enough for a list to count as present, so this loop silences the
        // message completely.
        for (const ListRef &ref : requiredLists())
            lists.setEntry(ref.id, {ListOption{1, QStringLiteral("oui"), QStringLiteral("Oui")}});
        QCOMPARE(missingListsMessage(lists), QString());
        // A list that was stored without items counts as missing. The message names it once,
        // followed by the labels of both fields that use it.
        lists.setEntry(115, {});
        QCOMPARE(missingListsMessage(lists),
                 QStringLiteral("Liste introuvable sur le serveur : « presence_bien » (Présence du bien, "
                                "Présence au récolement précédent). Ces champs ne peuvent pas être modifiés — synchronisez à nouveau, "
                                "ou faites installer le profil CollectiveAccess de Tallivo."));
    }

    void modelWithoutEditAttributesIsEmpty()
    {
        const FormModel model = buildFormModel(ficheWith(nullptr), noLists());
        // The groups come from the form's schema and not from the fiche, so they are all there
        // even when nothing was read. Adding or removing an editable group changes this number.
        QCOMPARE(model.groups().size(), std::size_t(30));
        std::size_t i = 0;
        for (const FieldGroup *g : editableGroups().inOrder()) {
            // The index walks the model in step with the schema, which holds only while both keep
            // the same order.
            const auto &mg = model.groups()[i++];
            QCOMPARE(mg.code, g->code);
            QCOMPARE(mg.leaves.size(), g->leaves.size());
            for (std::size_t k = 0; k < g->leaves.size(); ++k) {
                QCOMPARE(mg.leaves[k].code, g->leaves[k].code);
                QVERIFY(mg.leaves[k].value.isEmpty());
            }
        }
        // This group is not editable, so the model has no leaf for it and returns null rather than
        // an empty value.
        QVERIFY(!model.value("domaine", "domaine"));
        // A default-built model already has every group with empty leaves; this is why other tests
        // can call setValue on one directly.
        QVERIFY(model == FormModel());
    }

    void modelReadsEachWidgetKind()
    {
        // Each group shows one case. In constatEtat the first row is blank, so the values must
        // come from the second.
        const Fiche f = ficheWith(R"({
            "constatEtat": [
                {"locale":"fr_FR","etat_global":"","remarques_etatActuel":"","constat_date":""},
                {"locale":"fr_FR","etat_global":"199","remarques_etatActuel":"Fêlure",
                 "constat_date":"12 Février 2021","constat_date_sort_":"2021.02120000000000000000/2021.02122359590000000000"}],
            "recolement_date": [{"locale":"fr_FR","recolement_date":"12 Février 2021"}],
            "recol_numfiche_recol_prec": [{"locale":"fr_FR","recol_numfiche_recol_prec":12}],
            "inscription_recolement": [{"locale":"fr_FR","inscription_reco_marque":190,
                 "inscription_precisions":"Au revers","inscription_reco":null}],
            "domaine": [{"locale":"fr_FR","domaine":"Céramique"}]
        })");
        const FormModel m = buildFormModel(f, noLists());
        // The text "199" becomes a number, and without a loaded list nothing checks that such an
        // item exists.
        QCOMPARE(*m.value("constatEtat", "etat_global"), FormValue(199));
        QCOMPARE(*m.value("constatEtat", "remarques_etatActuel"), FormValue(QStringLiteral("Fêlure")));
        // Taken from the sort range, whose two ends fall on the same day, and not from the French
        // display text.
        QCOMPARE(*m.value("constatEtat", "constat_date"), FormValue(QStringLiteral("12/02/2021")));
        // A display date without its sortable form is not read.
        QCOMPARE(*m.value("recolement_date", "recolement_date"), FormValue());
        // Texts come as texts, numbers in their decimal form.
        QCOMPARE(*m.value("recol_numfiche_recol_prec", "recol_numfiche_recol_prec"), FormValue(QStringLiteral("12")));
        QCOMPARE(*m.value("inscription_recolement", "inscription_reco_marque"), FormValue(190));
        QCOMPARE(*m.value("inscription_recolement", "inscription_precisions"), FormValue(QStringLiteral("Au revers")));
        // A null member still gives a leaf, with an empty value, so the pointer can be
        // dereferenced.
        QCOMPARE(*m.value("inscription_recolement", "inscription_reco"), FormValue());
        QVERIFY(!m.group("domaine"));
    }

    void setValueOnlyKnownLeaves()
    {
        FormModel m;
        QVERIFY(m.setValue("constatEtat", "remarques_etatActuel", QStringLiteral("x")));
        // The group exists but has no such leaf, whereas in the next call the group itself is
        // unknown. Both return false instead of creating an entry.
        QVERIFY(!m.setValue("constatEtat", "domaine", QStringLiteral("x")));
        QVERIFY(!m.setValue("domaine", "domaine", QStringLiteral("x")));
        QCOMPARE(m.value("constatEtat", "remarques_etatActuel")->text(), QStringLiteral("x"));
    }

    void keptGroupsInGivenOrder()
    {
        // Of these six codes "domaine", "done" and "nope" are dropped and the repeated
        // "constatEtat" counts once, which leaves two.
        const auto kept = keptGroups({"constatEtat", "domaine", "done", "occurrence_media", "nope", "constatEtat"});
        QCOMPARE(kept.size(), std::size_t(2));
        QCOMPARE(kept[0]->code, std::string("constatEtat"));
        QCOMPARE(kept[1]->code, std::string("occurrence_media"));
        QVERIFY(keptGroups({"domaine", "done"}).empty());
    }

    void writeValues()
    {
        // The model is filled by hand and no fiche is passed to buildWriteValues, so the payload
        // holds nothing but these leaves.
        FormModel m;
        m.setValue("constatEtat", "etat_global", FormValue(199));
        m.setValue("constatEtat", "remarques_etatActuel", QStringLiteral("Fêlure"));
        m.setValue("constatEtat", "constat_date", QStringLiteral("12/02/2021"));
        m.setValue("inscription_recolement", "inscription_precisions", QStringLiteral("Au revers"));
        // Above 2147483647, the largest signed 32-bit number, so an id cut to 32 bits on its way
        // to the JSON would show up here.
        m.setValue("occurrence_media", "occurrence_photo_marques", FormValue(qint64(4000000001)));
        const Json values = buildWriteValues(m, keptGroups({"inscription_recolement", "recolement_date",
                                                             "constatEtat", "occurrence_media"}));
        // Groups in the order given, locale first, numbers as JSON integers, empty values left
        // out, an empty group as an empty array, the readonly leaf sent back as read.
        QCOMPARE(QString::fromStdString(values.dump()),
                 QString::fromUtf8(R"({"inscription_recolement":[{"locale":"fr_FR","inscription_precisions":"Au revers"}],)"
                                   R"("recolement_date":[],)"
                                   R"("constatEtat":[{"locale":"fr_FR","etat_global":199,"remarques_etatActuel":"Fêlure","constat_date":"12/02/2021"}],)"
                                   R"("occurrence_media":[{"locale":"fr_FR","occurrence_photo_marques":4000000001}]})"));
    }

    void verification_data()
    {
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<Json>("sent");
        QTest::addColumn<Json>("readBack");
        QTest::addColumn<QStringList>("labels");
        const QStringList constat{QStringLiteral("constatEtat")};
        // The number 199 and the text "199" must count as equal, since a server may answer an id
        // in either form.
        QTest::newRow("all kept, id back as text")
            << constat
            << j(R"({"constatEtat":[{"locale":"fr_FR","etat_global":199,"remarques_etatActuel":"Fêlure"}]})")
            << j(R"({"constatEtat":[{"locale":"fr_FR","etat_global":"199","remarques_etatActuel":"Fêlure"}]})")
            << QStringList();
        QTest::newRow("text dropped")
            << constat
            << j(R"({"constatEtat":[{"locale":"fr_FR","etat_global":199,"remarques_etatActuel":"Fêlure"}]})")
            << j(R"({"constatEtat":[{"locale":"fr_FR","etat_global":199,"remarques_etatActuel":""}]})")
            << QStringList{QStringLiteral("Remarques")};
        QTest::newRow("element gone")
            << constat << j(R"({"constatEtat":[{"locale":"fr_FR","etat_global":199,"remarques_etatActuel":"x"}]})")
            << j(R"({})") << QStringList{QStringLiteral("État global"), QStringLiteral("Remarques")};
        // An answer of the wrong shape is treated as holding nothing: the value is reported as not
        // saved and no exception is thrown.
        QTest::newRow("read-back not an object")
            << constat << j(R"({"constatEtat":[{"locale":"fr_FR","etat_global":199}]})")
            << j(R"([])") << QStringList{QStringLiteral("État global")};
        // A value is confirmed when any row of the group holds it, because the server may keep
        // older rows beside the new one.
        QTest::newRow("value in a later row")
            << constat << j(R"({"constatEtat":[{"locale":"fr_FR","etat_global":199}]})")
            << j(R"({"constatEtat":[{"etat_global":198},{"etat_global":199}]})") << QStringList();
        QTest::newRow("other value kept")
            << constat << j(R"({"constatEtat":[{"locale":"fr_FR","etat_global":199}]})")
            << j(R"({"constatEtat":[{"etat_global":198}]})") << QStringList{QStringLiteral("État global")};
        QTest::newRow("dates normalised by the server are not compared")
            << constat << j(R"({"constatEtat":[{"locale":"fr_FR","constat_date":"12/02/2021"}]})")
            << j(R"({"constatEtat":[{"constat_date":"12 Février 2021"}]})") << QStringList();
        // The read-back is empty, yet nothing is reported: the user cannot change this leaf, so it
        // is no sign of a refused edit.
        QTest::newRow("readonly leaf not compared")
            << QStringList{QStringLiteral("inscription_recolement")}
            << j(R"({"inscription_recolement":[{"locale":"fr_FR","inscription_precisions":"Au revers"}]})")
            << j(R"({})") << QStringList();
        // Only values that were sent are looked for. An empty array sends none, so the 198 still
        // on the server gives no label.
        QTest::newRow("cleared group not compared")
            << constat << j(R"({"constatEtat":[]})") << j(R"({"constatEtat":[{"etat_global":198}]})")
            << QStringList();
        // Each group has its own leaf labelled "À faire", and the label appears once for each
        // refusal. The first group is gone from the read-back; the second came back without its
        // list value, but its text "p" is confirmed.
        QTest::newRow("two follow-ups refused")
            << QStringList{QStringLiteral("recol_suite_notice_c"), QStringLiteral("recol_suite_rech_c")}
            << j(R"({"recol_suite_notice_c":[{"locale":"fr_FR","recol_suite_notice":301}],
                    "recol_suite_rech_c":[{"locale":"fr_FR","recol_suite_rech":401,"recol_rech_precisions":"p"}]})")
            << j(R"({"recol_suite_rech_c":[{"recol_rech_precisions":"p"}]})")
            << QStringList{QStringLiteral("À faire"), QStringLiteral("À faire")};
    }

    void verification()
    {
        QFETCH(QStringList, groups);
        QFETCH(Json, sent);
        QFETCH(Json, readBack);
        QFETCH(QStringList, labels);
        // Table columns hold Qt strings while keptGroups takes std::string codes, hence the
        // conversion.
        std::vector<std::string> codes;
        for (const auto &g : groups)
            codes.push_back(g.toStdString());
        // With no lists loaded the ids are compared by their number alone, which suits rows that
        // use ids found in no test list.
        QCOMPARE(unconfirmedLabels(sent, readBack, keptGroups(codes), noLists()), labels);
    }

    void refusalMessage()
    {
        // The labels are joined as given, repeats included, so two refused fields with the same
        // label both show.
        QCOMPARE(refusedSaveMessage({QStringLiteral("À faire"), QStringLiteral("À faire")}),
                 QStringLiteral("Le serveur n'a pas enregistré : À faire, À faire. Modification refusée côté CollectiveAccess."));
    }
};

QTEST_GUILESS_MAIN(TestFormModel)
#include "tst_formmodel.moc"
