// Reading the done status of a cached fiche: item ids of the edit format first (first row
// only), then the default-format texts.
#include "form/donestatus.h"
#include "form/schema.h"

#include <QTest>

// Runs getDoneState and isDone over a table of fiches whose edit-format and default-format
// attributes are given as JSON. Each row becomes a Fiche with just the parts that are present,
// read with either a two-item done list or an empty list cache. One expected string serves both
// functions: isDone must be true exactly when it is "oui". The metatype declaration lets Json
// travel through the table's columns.
Q_DECLARE_METATYPE(Json)

namespace {

// Stands for a member left unset, which a row could not otherwise tell apart from an empty object.
const Json kAbsent = Json("<absent>");

ListOptionsCache doneList()
{
    ListOptionsCache lists;
    // The rows lean on these ids: 187 reads as "oui", 188 as "non", and 999 names no item.
    lists.setEntry(DONE_LIST_ID, {ListOption{187, QStringLiteral("oui"), QStringLiteral("Oui")},
                                  ListOption{188, QStringLiteral("non"), QStringLiteral("Non")}});
    return lists;
}

} // namespace

class TestDoneStatus : public QObject {
    Q_OBJECT

private slots:
    void getDoneState_data()
    {
        QTest::addColumn<bool>("listCached");
        QTest::addColumn<Json>("editAttributes");
        QTest::addColumn<Json>("attributes");
        QTest::addColumn<QString>("expected");
        auto j = [](const char *t) { return Json::parse(t); };

        QTest::newRow("nothing") << true << kAbsent << kAbsent << "";
        QTest::newRow("yes id as number") << true << j(R"({"done":[{"locale":"fr_FR","done":187}]})") << kAbsent << "oui";
        QTest::newRow("yes id as text") << true << j(R"({"done":[{"locale":"fr_FR","done":"187"}]})") << kAbsent << "oui";
        QTest::newRow("no id") << true << j(R"({"done":[{"done":188}]})") << j(R"({"done":[{"done":"oui"}]})") << "non";
        QTest::newRow("edit format wins over text")
            << true << j(R"({"done":[{"done":187}]})") << j(R"({"done":[{"done":"non"}]})") << "oui";
        QTest::newRow("other id falls through")
            << true << j(R"({"done":[{"done":999}]})") << j(R"({"done":[{"done":"Non"}]})") << "non";
        // Reading the second row would find 187 and give "oui", so the empty result proves it is
        // ignored.
        QTest::newRow("second row never read")
            << true << j(R"({"done":[{"done":999},{"done":187}]})") << kAbsent << "";
        QTest::newRow("empty rows fall through")
            << true << j(R"({"done":[]})") << j(R"({"done":["oui"]})") << "oui";
        // Without the list 187 cannot be matched to an item, so the text "non" decides.
        QTest::newRow("list missing: texts only")
            << false << j(R"({"done":[{"done":187}]})") << j(R"({"done":[{"done":"non"}]})") << "non";
        // The JSON parser turns the escape into a no-break space, so trimming must cover more than
        // plain blanks.
        QTest::newRow("text with spaces") << true << kAbsent << j(R"({"done":[{"done":"  oui \u00a0"}]})") << "oui";
        QTest::newRow("capitals") << true << kAbsent << j(R"({"done":["NON"]})") << "non";
        QTest::newRow("blank then oui") << true << kAbsent << j(R"({"done":[{"done":" "},"oui"]})") << "oui";
        QTest::newRow("other then oui") << true << kAbsent << j(R"({"done":["peut-être",{"done":"oui"}]})") << "oui";
        QTest::newRow("neither") << true << kAbsent << j(R"({"done":["yes","1",{"done":1}]})") << "";
        QTest::newRow("record without done") << true << kAbsent << j(R"({"done":[{"x":"oui"}]})") << "";
        QTest::newRow("attributes without done") << true << kAbsent << j(R"({"presence_bien":["oui"]})") << "";
    }

    void getDoneState()
    {
        QFETCH(bool, listCached);
        QFETCH(Json, editAttributes);
        QFETCH(Json, attributes);
        QFETCH(QString, expected);
        Fiche f;
        if (editAttributes != kAbsent)
            f.editAttributes = editAttributes;
        if (attributes != kAbsent)
            f.attributes = attributes;
        const ListOptionsCache lists = listCached ? doneList() : ListOptionsCache();
        // The leading :: is needed because this slot has the same name as the function it tests.
        QCOMPARE(::getDoneState(f, lists), expected);
        QCOMPARE(isDone(f, lists), expected == QLatin1String("oui"));
    }
};

QTEST_GUILESS_MAIN(TestDoneStatus)
#include "tst_donestatus.moc"
