// The list options cache without a server: entries, export/import and yes/no detection.
#include "cache/listoptions.h"

#include <QTest>

// Lets the vector travel in a QTest data column. It has to stand outside any namespace and before
// the first use of the type.
Q_DECLARE_METATYPE(std::vector<ListOption>)

namespace {
ListOption item(double id, const QString &idno, const QString &label)
{
    return ListOption{id, idno, label};
}
} // namespace

class TestListOptions : public QObject {
    Q_OBJECT
private slots:
    void yesNo_data()
    {
        QTest::addColumn<std::vector<ListOption>>("items");
        QTest::addColumn<qint64>("oui");   // 0 with non 0: nothing
        QTest::addColumn<qint64>("non");
        QTest::newRow("non_ then oui") << std::vector{item(1, "non_", "Non"), item(2, "oui", "Oui")} << qint64(2) << qint64(1);
        // The idnos say nothing here, so the labels decide, once trimmed of spaces, tab and
        // no-break space and compared without case.
        QTest::newRow("labels with spaces") << std::vector{item(3, "1", "  Oui "), item(4, "2", "\tNON\u00a0")} << qint64(3) << qint64(4);
        QTest::newRow("first yes wins") << std::vector{item(5, "oui", "Oui"), item(6, "done_oui", "Oui"), item(7, "non", "Non")} << qint64(5) << qint64(7);
        QTest::newRow("yes without no") << std::vector{item(5, "oui", "Oui"), item(6, "peut-être", "Peut-être")} << qint64(0) << qint64(0);
        // The word may follow a prefix ending in an underscore, and "non" may carry one underscore
        // after it.
        QTest::newRow("prefixed, upper case") << std::vector{item(8, "DONE_NON_", "x"), item(9, "Done_OUI", "y")} << qint64(9) << qint64(8);
        QTest::newRow("boui and nonex match nothing") << std::vector{item(10, "boui", "b"), item(11, "nonex", "n")} << qint64(0) << qint64(0);
        // The result needs both answers, so one unmatched item is enough to empty it.
        QTest::newRow("non__ and oui_ match nothing") << std::vector{item(10, "oui_", "b"), item(11, "non__", "n")} << qint64(0) << qint64(0);
        // In a regular expression a plain $ also matches before a final line end, which would
        // wrongly accept this idno. The "non" matches, so only the yes is lacking.
        QTest::newRow("trailing line end is not the end") << std::vector{item(12, "oui\n", "a"), item(13, "non", "b")} << qint64(0) << qint64(0);
        // Item 14 is yes by its idno and no by its label. The yes wins, and the no goes to 15.
        QTest::newRow("a yes item is not tested as no") << std::vector{item(14, "oui", "Non"), item(15, "x", "Non")} << qint64(14) << qint64(15);
        QTest::newRow("label oui after no") << std::vector{item(16, "a", "non"), item(17, "b", "OUI")} << qint64(17) << qint64(16);
        QTest::newRow("first no wins") << std::vector{item(18, "non", "Non"), item(19, "x_non", "Non"), item(20, "oui", "Oui")} << qint64(20) << qint64(18);
        QTest::newRow("empty entry") << std::vector<ListOption>{} << qint64(0) << qint64(0);
    }
    void yesNo()
    {
        QFETCH(std::vector<ListOption>, items);
        QFETCH(qint64, oui);
        QFETCH(qint64, non);
        ListOptionsCache cache;
        cache.setEntry(125, items);
        const auto yn = cache.yesNoOf(125);
        if (oui == 0) {
            QVERIFY(!yn);
        } else {
            QVERIFY(yn);
            QCOMPARE(yn->oui, oui);
            QCOMPARE(yn->non, non);
        }
        // An absent entry gives nothing, as an entry without both answers does.
        QVERIFY(!cache.yesNoOf(126));   // no entry at all
    }

    void entriesExportImport()
    {
        ListOptionsCache cache;
        int notified = 0;
        cache.setOnChanged([&] { ++notified; });
        QVERIFY(cache.hasAllLists({}));
        QVERIFY(!cache.hasAllLists({96}));
        // An absent list reads as empty, so only hasAllLists can tell it from an entry that is
        // present but empty.
        QVERIFY(cache.optionsOfList(96).empty());

        cache.setEntry(96, {});
        cache.setEntry(97, {item(1, "a", "A")});
        cache.setEntry(98, {item(2, "b", "B")});
        QCOMPARE(notified, 3);
        QVERIFY(cache.hasAllLists({96, 97}));      // an empty entry counts as present
        QVERIFY(!cache.hasAllLists({96, 99}));

        // An import merges: 97 is replaced, 120 added, 96 and 98 kept, which makes four entries.
        // Two lists come in but listeners are told once, so the count goes from 3 to 4.
        cache.importLists({{97, {item(3, "c", "C"), item(4, "d", "D")}}, {120, {item(5, "e", "E")}}});
        QCOMPARE(notified, 4);
        const auto exported = cache.exportLists();
        QCOMPARE(exported.size(), size_t(4));
        // Entry order: the order in which entries were first set.
        QCOMPARE(exported[0].first, qint64(96));
        // Replaced by the import, yet still in its first place.
        QCOMPARE(exported[1].first, qint64(97));
        QVERIFY(exported[1].second == (std::vector{item(3, "c", "C"), item(4, "d", "D")}));
        QCOMPARE(exported[2].first, qint64(98));
        QVERIFY(exported[2].second == std::vector{item(2, "b", "B")});
        QCOMPARE(exported[3].first, qint64(120));

        cache.importLists({});
        QCOMPARE(cache.exportLists().size(), size_t(4));
        cache.clearLists();
        QVERIFY(cache.exportLists().empty());
        QVERIFY(!cache.hasAllLists({96}));
        // The empty import and the clearing together add a single notification, from 4 to 5.
        QCOMPARE(notified, 5);
    }
};

QTEST_GUILESS_MAIN(TestListOptions)
#include "tst_listoptions.moc"
