// Finding fiches in the cache: the matching rules of the app bar's search and of scanned
// codes, the natural order of inventory numbers, the campaign list's filters with their counts
// taken from the statistics, and previous/next along the filtered list.
#include "cache/search.h"
#include "cache/stats.h"
#include "cache/syncstate.h"

#include <QTest>

namespace {

// One row of fixture data, written as a positional brace list, so the order of the members is part
// of every call. Swapping two of the text members would still compile and silently put, say, a
// presence text into the done status. Members left off at the end keep their defaults, which
// make() reads as "not set".
struct F {
    qint64 id;
    const char *idno;
    const char *label;
    const char *inventory;        // object idno; nullptr: object unknown
    const char *objectLabel = nullptr;
    const char *done = nullptr;   // "oui" / "non"
    const char *presence = nullptr;
    bool identificationPb = false;
};

// Builds the record in memory as if it had been read already. Object fields are filled only when
// an inventory number is given, and attributes only when one of the status members is, so a plain
// row gives a fiche without object and without attributes.
std::shared_ptr<Fiche> make(const F &d)
{
    auto f = std::make_shared<Fiche>();
    f->id = d.id;
    f->idno = QString::fromUtf8(d.idno);
    f->label = QString::fromUtf8(d.label);
    if (d.inventory) {
        // The object id is derived from the fiche id, 5003 for fiche 3, and the summary below gets
        // the same one, so the two agree and no two fiches of a fixture share an object by
        // accident.
        f->objectId = d.id + 5000;
        f->objectLabel = QString::fromUtf8(d.objectLabel ? d.objectLabel : "");
        ObjectSummary o;
        o.id = double(d.id + 5000);
        o.idno = QString::fromUtf8(d.inventory);
        f->object = o;
    }
    Json a = Json::object();
    // An element is a list of records, and the record's member bears the element's own code: "oui"
    // becomes {"done": [{"done": "oui"}]}. The nested braces matter, as the outer pair is the list
    // and the next one the record.
    if (d.done)
        a["done"] = Json::array({{{"done", d.done}}});
    if (d.presence)
        a["presence_bien"] = Json::array({{{"presence_bien", d.presence}}});
    if (d.identificationPb)
        a["identification_pb"] = Json::array({{{"identification_pb", "oui"}}});
    // With no status given the attributes stay unset instead of becoming an empty map.
    if (!a.empty())
        f->attributes = AttributeMap(a);
    return f;
}

// Takes shared pointers, so a test can put the same fiche record into two campaigns.
std::shared_ptr<Campaign> campaign(qint64 id, const QString &label, std::vector<std::shared_ptr<Fiche>> fiches)
{
    auto c = std::make_shared<Campaign>();
    c->id = id;
    c->label = label;
    c->fiches = std::move(fiches);
    return c;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// selection.
QList<qint64> ids(const std::vector<std::shared_ptr<Fiche>> &fiches)
{
    QList<qint64> out;
    for (const auto &f : fiches)
        out << f->id;
    return out;
}

// The same for search hits; the order of the ids is the ranking.
QList<qint64> hitIds(const std::vector<SearchHit> &hits)
{
    QList<qint64> out;
    for (const auto &h : hits)
        out << h.fiche->id;
    return out;
}

// Two campaigns; fiche 3 is held by both.
void fillState(SyncState &state)
{
    // Built once and put into both lists below, so both campaigns point to one record. Its
    // inventory number is also the idno of fiche 4, which has no object; the ranking and scanning
    // tests rest on that clash.
    auto shared = make({3, "REC-2021-0003", "Plat à décor de fleurs", "2003.4.12", "Plat"});
    // The lists have seven entries for six different fiches, 4 + 3 with fiche 3 twice. Many
    // expected results below depend on these texts, so a new word or number here can change hits
    // in several tests.
    state.setCampaigns({
        campaign(1, QStringLiteral("Réserve A"),
                 {make({1, "REC-2021-0001", "Vase couvert", "2003.4.2", "Vase"}),
                  make({2, "REC-2021-0002", "Cœur en émail", "2003.4.120", "Pendentif"}),
                  shared,
                  make({4, "2003.4.12", "Fiche au numéro d'inventaire", nullptr})}),
        campaign(2, QStringLiteral("Réserve B"),
                 {make({5, "REC-2022-0005", "ÉTUDE DE MAINS", "D2003-17", "Dessin"}), shared,
                  make({6, "REC-2022-0006", "Statuette", "1890.1.1", "Statuette en bronze doré"})}),
    });
}

} // namespace

// Qt Test runs each private slot as a test, and one with a matching _data slot once per row of
// that table. The tests that need a SyncState fill their own, so none depends on what another one
// changed.
class TestSearch : public QObject {
    Q_OBJECT
private slots:
    void keysIgnoreCaseAccentsAndPunctuation_data()
    {
        // Column names and types must match the QFETCH lines of the test, which looks the values
        // up by name at run time.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::newRow("dots") << "2003.4.12" << "2003 4 12";
        QTest::newRow("dashes") << "2003-4-12" << "2003 4 12";
        QTest::newRow("spaces") << "  2003 4  12 " << "2003 4 12";
        // A change between letters and digits starts a new word even without punctuation, so
        // D2003/17bis gives four words.
        QTest::newRow("letters and digits") << "D2003/17bis" << "d 2003 17 bis";
        QTest::newRow("accents") << "Étude à l'Éventail" << "etude a l eventail";
        QTest::newRow("ligatures") << "Cœur ÆGIS" << "coeur aegis";
        // Text without a letter or digit leaves an empty key, the case in which a search has
        // nothing to look for.
        QTest::newRow("only punctuation") << ".-/ " << "";
    }
    void keysIgnoreCaseAccentsAndPunctuation()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        // searchKey returns a std::string, which is read back as UTF-8 for the comparison.
        QCOMPARE(QString::fromStdString(searchKey(text)), key);
    }

    void naturalOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // The expected sign of comparing a with b: -1 when a comes first, 0 when the two count as
        // equal although their texts differ.
        QTest::addColumn<int>("sign");
        QTest::newRow("2 before 12") << "2003.4.2" << "2003.4.12" << -1;
        QTest::newRow("12 before 120") << "2003.4.12" << "2003.4.120" << -1;
        QTest::newRow("shorter first") << "2003.4" << "2003.4.1" << -1;
        // Digit groups compare by value, so 04 equals 4.
        QTest::newRow("leading zeros") << "2003.04.2" << "2003.4.2" << 0;
        QTest::newRow("punctuation ignored") << "2003-4-12" << "2003.4.12" << 0;
        QTest::newRow("case and accents") << "étude" << "Etude" << 0;
        // The first group that differs decides: 1999 is less than 2003, and the larger 10 after it
        // no longer matters.
        QTest::newRow("year decides") << "1999.10.1" << "2003.1.1" << -1;
        QTest::newRow("numbers before letters") << "12" << "a" << -1;
    }
    void naturalOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int c = naturalCompare(a, b);
        // Reduces the result to -1, 0 or 1, since only its sign is checked; a result of -7 gives 0
        // - 1 = -1.
        QCOMPARE((c > 0) - (c < 0), sign);
        // With the arguments swapped the sign must turn round. Sorting relies on this, and a
        // comparison that broke it could give an unpredictable order.
        const int r = naturalCompare(b, a);
        QCOMPARE((r > 0) - (r < 0), -sign);
    }

    void campaignListOrderedByInventoryNumber()
    {
        // Fiches 2 and 4 have no object. Their idnos show that the fallback is natural order too:
        // R-2 comes before R-10, where plain text order would put R-10 first.
        auto c = campaign(1, {}, {make({1, "R-1", "a", "2003.4.12"}), make({2, "R-2", "b", nullptr}),
                                  make({3, "R-3", "c", "2003.4.2"}), make({4, "R-10", "d", nullptr}),
                                  make({5, "R-5", "e", "1890.1.1"})});
        // Known numbers first in natural order, then the fiches without one by their idno.
        QCOMPARE(ids(orderedFiches(*c)), (QList<qint64>{5, 3, 1, 2, 4}));
        // The related entry names the number until the object itself is read.
        auto f = std::make_shared<Fiche>();
        f->id = 9;
        // The object id is set but the object itself is not, so the number has to come from the
        // related entry with the same id.
        f->objectId = 77;
        RelatedRecord other, object;
        other.id = 76;
        other.idno = QStringLiteral("0.0.1");
        object.id = 77;
        object.idno = QStringLiteral("2003.4.3");
        // The entry of another object stands first, so taking the first related number instead of
        // the one with id 77 would give 0.0.1.
        f->related = RelatedSet{{}, {other, object}};
        QCOMPARE(inventoryNumber(*f), QStringLiteral("2003.4.3"));
    }

    void searchMatches_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<qint64>>("expected");
        // Ranking of an exact number: fiche 3 has it as inventory number, fiche 4 as its own idno,
        // and for fiche 2 it is just the beginning of 2003.4.120.
        QTest::newRow("exact inventory with dots") << "2003.4.12" << QList<qint64>{3, 4, 2};
        QTest::newRow("same with spaces") << "2003 4 12" << QList<qint64>{3, 4, 2};
        QTest::newRow("same with dashes") << "2003-4-12" << QList<qint64>{3, 4, 2};
        // Fiches 1, 3 and 2 follow their numbers 2, 12 and 120 under 2003.4; fiche 4 matches by
        // its idno and comes after them.
        QTest::newRow("prefix in natural order") << "2003.4" << QList<qint64>{1, 3, 2, 4};
        QTest::newRow("accents and case") << "COEUR EMAIL" << QList<qint64>{2};
        QTest::newRow("accent typed, none stored") << "étude" << QList<qint64>{5};
        // The fiche's own label is just "Statuette"; both words come from the label of its object.
        QTest::newRow("object label words") << "bronze dore" << QList<qint64>{6};
        QTest::newRow("letters glued to digits") << "d 2003 17" << QList<qint64>{5};
        QTest::newRow("fiche idno") << "rec-2022-0006" << QList<qint64>{6};
        // The idnos of fiches 1, 2 and 3 contain 2021, but only fiche 3 also has plat, so one
        // matching word is not enough.
        QTest::newRow("longest word lands on fiches lacking the other") << "2021 plat" << QList<qint64>{3};
        QTest::newRow("word at the end of the last fiche") << "inventaire" << QList<qint64>{4};
        QTest::newRow("no match") << "tapisserie" << QList<qint64>{};
        // An empty key finds nothing, rather than every fiche.
        QTest::newRow("empty") << " .- " << QList<qint64>{};
    }
    void searchMatches()
    {
        QFETCH(QString, query);
        QFETCH(QList<qint64>, expected);
        SyncState state;
        fillState(state);
        // The index follows later changes of the state, so the state must outlive it; declaring it
        // second destroys it first.
        FicheIndex index(state);
        const std::vector<SearchHit> atOnce = index.search(query);
        QCOMPARE(hitIds(atOnce), expected);
        // Typed a key at a time, each query narrowing the previous one's matches: the same hits,
        // of the same kinds.
        FicheIndex typed(state);
        std::vector<SearchHit> last;
        // Searches every prefix in turn, "2", "20", "200" and so on, passing through queries that
        // end in punctuation and add nothing to the key. The last round searches the whole query.
        for (qsizetype n = 1; n <= query.size(); ++n)
            last = typed.search(query.left(n));
        QCOMPARE(hitIds(last), expected);
        // The id lists compared equal above, so both results have the same length and the index is
        // in range for both.
        for (std::size_t i = 0; i < last.size(); ++i)
            QCOMPARE(last[i].kind, atOnce[i].kind);
        QCOMPARE(typed.lastMatchCount(), index.lastMatchCount());
    }

    void ficheOfSeveralCampaignsIsOneHitNamingBoth()
    {
        SyncState state;
        fillState(state);
        FicheIndex index(state);
        // Seven list entries, but fiche 3 is indexed once.
        QCOMPARE(index.size(), 6);
        const auto hits = index.search(QStringLiteral("plat"));
        // Stops the test here if the size is wrong, before hits[0] is read.
        QCOMPARE(hits.size(), std::size_t(1));
        QCOMPARE(hits[0].campaignIds, (std::vector<qint64>{1, 2}));
        QCOMPARE(hits[0].kind, SearchHit::Kind::Words);
        QCOMPARE(hits[0].inventoryNumber, QStringLiteral("2003.4.12"));
    }

    void typingNarrowsAndAChangeIsSeen()
    {
        SyncState state;
        fillState(state);
        FicheIndex index(state);
        // "Vase couvert", "Fiche au numéro d'inventaire"
        QCOMPARE(hitIds(index.search(QStringLiteral("v"))), (QList<qint64>{1, 4}));
        // The v of fiche 4 stands inside "inventaire" and is followed by e, so it drops out at the
        // second letter. Matches in the middle of a word count too.
        QCOMPARE(hitIds(index.search(QStringLiteral("va"))), (QList<qint64>{1}));
        QCOMPARE(index.lastMatchCount(), 1);
        // Back to a shorter query: every fiche is searched again.
        QCOMPARE(hitIds(index.search(QStringLiteral("2"))).size(), 6);
        // The second argument limits the hits returned, not the matches counted: two come back,
        // while the count below stays at six.
        QCOMPARE(index.search(QStringLiteral("2"), 2).size(), std::size_t(2));
        QCOMPARE(index.lastMatchCount(), 6);
        // A renamed fiche is found under its new label at the next keystroke.
        state.modify([&] { state.campaigns()[0]->fiches[0]->label = QStringLiteral("Aiguière"); });
        QCOMPARE(hitIds(index.search(QStringLiteral("aiguiere"))), (QList<qint64>{1}));
        // The object label of fiche 1 is still "Vase", so the query adds "couvert", which only the
        // old label contained.
        QCOMPARE(hitIds(index.search(QStringLiteral("vase couvert"))), (QList<qint64>{}));
        state.setCampaigns({});
        QCOMPARE(hitIds(index.search(QStringLiteral("2003"))), (QList<qint64>{}));
    }

    // A fiche changed in place (a check recorded, its object read) is searched by its texts of
    // now, also by a query that extends one typed before the change.
    void aFicheChangedInPlaceIsSeen_data()
    {
        // Selects the change made between the two searches: 0 renames fiche 1, 1 gives fiche 4 an
        // object with a number, 2 marks fiche 1 as done.
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QList<qint64>>("hits");
        QTest::addColumn<int>("kind");
        // The match kept from "couv" is fiche 1, which no longer fits. The kind is a filler here,
        // as it isn't compared without a hit.
        QTest::newRow("renamed, its old name typed on") << 0 << "couv" << "couve" << QList<qint64>{} << 0;
        QTest::newRow("renamed, found by its new name") << 0 << "couv" << "aiguiere" << QList<qint64>{1}
                                                        << int(SearchHit::Kind::Words);
        // Before the change "1999" matches nothing. Narrowing that empty result for "1999.9" would
        // miss fiche 4, which has the number by then.
        QTest::newRow("object read, its number typed on")
            << 1 << "1999" << "1999.9" << QList<qint64>{4} << int(SearchHit::Kind::InventoryPrefix);
        QTest::newRow("object read, its number whole")
            << 1 << "1999" << "1999.9.9" << QList<qint64>{4} << int(SearchHit::Kind::ExactInventory);
        QTest::newRow("checked, texts unchanged") << 2 << "va" << "vase" << QList<qint64>{1}
                                                  << int(SearchHit::Kind::Words);
    }
    void aFicheChangedInPlaceIsSeen()
    {
        QFETCH(int, change);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QList<qint64>, hits);
        QFETCH(int, kind);
        SyncState state;
        fillState(state);
        FicheIndex index(state);
        // The hits are not needed; the call leaves the index with the matches of an earlier query,
        // which the later one might build on.
        index.search(before);
        switch (change) {
        case 0: {
            Fiche &vase = *state.ficheById(1);
            // This form of modify names the one fiche that changes, unlike the form used for the
            // whole state. The index has to notice the change without a new campaign list.
            state.modify(vase, [&] { vase.label = QStringLiteral("Aiguière"); });
            break;
        }
        case 1: {
            Fiche &fiche = *state.ficheById(4);
            state.modify(fiche, [&] {
                ObjectSummary o;
                o.id = 9004;
                o.idno = QStringLiteral("1999.9.9");
                fiche.objectId = 9004;
                fiche.object = o;
            });
            break;
        }
        // Only attributes change here, so the same texts must still find the fiche.
        default: {
            Fiche &vase = *state.ficheById(1);
            state.modify(vase, [&] {
                vase.attributes = AttributeMap(Json{{"done", Json::array({{{"done", "oui"}}})}});
            });
        }
        }
        const auto found = index.search(after);
        QCOMPARE(hitIds(found), hits);
        // Rows that expect no hit have no first element to read.
        if (!found.empty())
            QCOMPARE(int(found[0].kind), kind);
        QCOMPARE(index.size(), 6);
    }

    void scannedCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<qint64>("fiche");   // 0: none
        QTest::newRow("inventory number") << "2003.4.2" << qint64(1);
        // The code is both the inventory number of fiche 3 and the idno of fiche 4, and the
        // inventory number wins.
        QTest::newRow("exact inventory before the idno spelled alike") << "2003.4.12" << qint64(3);
        QTest::newRow("fiche idno") << "REC-2022-0006" << qint64(6);
        QTest::newRow("other punctuation and case") << "d2003.17" << qint64(5);
        // A search would list several fiches for this text, but a scanned code has to match a
        // whole number.
        QTest::newRow("prefix is no match") << "2003.4" << qint64(0);
        QTest::newRow("unknown") << "9999.1.1" << qint64(0);
    }
    void scannedCodes()
    {
        QFETCH(QString, code);
        QFETCH(qint64, fiche);
        SyncState state;
        fillState(state);
        FicheIndex index(state);
        // No fiche of the fixture has id 0, so it can stand for "not found".
        QCOMPARE(index.findCode(code).value_or(0), fiche);
    }

    void filtersAndTheirCounts_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint64>>("shown");
        QTest::addColumn<int>("count");   // the chip's count, from the statistics
        // Inventory order of the fixture: 2.1, 10.1, 1999.1.1, 2003.4.2, 2003.4.12, 2010.1, which
        // is fiches 4, 3, 2, 1, 5, 6. The other rows keep this order and leave fiches out.
        QTest::newRow("all") << int(FicheFilter::All) << "" << QList<qint64>{4, 3, 2, 1, 5, 6} << 6;
        QTest::newRow("to check") << int(FicheFilter::ToCheck) << "" << QList<qint64>{3, 1, 5, 6} << 4;
        QTest::newRow("checked") << int(FicheFilter::Checked) << "" << QList<qint64>{4, 2} << 2;
        // Not located by label or idno, and not seen: one class.
        QTest::newRow("not seen or missing") << int(FicheFilter::Missing) << "" << QList<qint64>{3, 1, 6} << 3;
        QTest::newRow("identification") << int(FicheFilter::IdentificationProblem) << "" << QList<qint64>{5} << 1;
        // Fiche 2 has the word but is already done, so nothing is shown. The count stays at 4
        // because it belongs to the chip and ignores the text.
        QTest::newRow("chip and text") << int(FicheFilter::ToCheck) << "ÉMAIL" << QList<qint64>{} << 4;
        QTest::newRow("text alone") << int(FicheFilter::All) << "1890 1" << QList<qint64>{6} << 6;
    }
    void filtersAndTheirCounts()
    {
        QFETCH(int, filter);
        QFETCH(QString, text);
        QFETCH(QList<qint64>, shown);
        QFETCH(int, count);
        // Done values vary in case and may be absent; a fiche without one counts as still to
        // check, like one with "non".
        auto c = campaign(1, {}, {make({1, "R1", "a", "2003.4.2", nullptr, "non", "Non localisé"}),
                                  make({2, "R2", "b émail", "1999.1.1", nullptr, "oui", "Présent"}),
                                  make({3, "R3", "c", "10.1", nullptr, nullptr, "non_localise"}),
                                  make({4, "R4", "d", "2.1", nullptr, "OUI", "Vu"}),
                                  make({5, "R5", "e", "2003.4.12", nullptr, nullptr, nullptr, true}),
                                  make({6, "R6", "f", "2010.1", nullptr, "non", "Non vu"})});
        // "1890 1" only matches by label: give fiche 6 that label.
        c->fiches[5]->label = QStringLiteral("Statuette 1890 1");
        const ListFilter f{FicheFilter(filter), text};
        // The list and the count come from separate code, one reading the fiches and the other the
        // statistics. Comparing both with one row keeps them in agreement.
        QCOMPARE(ids(filteredFiches(*c, f)), shown);
        QCOMPARE(filterCount(campaignStats(*c), FicheFilter(filter)), count);
    }

    void previousAndNextFollowTheShownList()
    {
        auto c = campaign(1, {}, {make({1, "R1", "a", "4", nullptr, "oui"}), make({2, "R2", "b", "1"}),
                                  make({3, "R3", "c", "3"}), make({4, "R4", "d", "2", nullptr, "oui"}),
                                  make({5, "R5", "e", "5"})});
        // Natural order 2, 4, 3, 1, 5; "À récoler" shows 2, 3, 5.
        const ListFilter toCheck{FicheFilter::ToCheck, {}};
        // Fiches 4 and 1 are done, so the neighbours of fiche 3 are 2 and 5 rather than 4 and 1.
        // Positions count from 0.
        ListNeighbours n = listNeighbours(*c, toCheck, 3);
        QCOMPARE(n.previous.value_or(0), 2);
        QCOMPARE(n.next.value_or(0), 5);
        QCOMPARE(n.position, 1);
        QCOMPARE(n.count, 3);
        // A fiche that left the list (just marked done) keeps its place between its neighbours.
        n = listNeighbours(*c, toCheck, 1);
        // Fiche 1 is done, yet its place in the full order, after 3 and before 5, still gives
        // neighbours. Position -1 says that it isn't in the list itself.
        QCOMPARE(n.previous.value_or(0), 3);
        QCOMPARE(n.next.value_or(0), 5);
        QCOMPARE(n.position, -1);
        // Unfiltered: the whole order; the ends have no neighbour.
        n = listNeighbours(*c, {}, 2);
        QVERIFY(!n.previous);
        QCOMPARE(n.next.value_or(0), 4);
        QCOMPARE(n.position, 0);
        QCOMPARE(n.count, 5);
        QVERIFY(!listNeighbours(*c, {}, 5).next);
        // An id the campaign doesn't have still gives the length of the list, but no neighbour.
        QCOMPARE(listNeighbours(*c, {}, 99).count, 5);
        QVERIFY(!listNeighbours(*c, {}, 99).previous);
    }
};

// Runs the tests without a GUI. The moc output is included below because the class with Q_OBJECT
// is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
