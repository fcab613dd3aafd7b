// Progress statistics over cached fiches: the rounding of the percentage, the truthy texts,
// the first cached text rule (shared with the counting pass), every count, and counts that
// follow every kind of change of a fiche whose facts were kept from an earlier computation.
#include "cache/builders.h"
#include "cache/cachejson.h"
#include "cache/stats.h"
#include "support/freshstats.h"

#include <QTest>
#include <functional>
#include <utility>

using Change = std::function<void(Campaign &)>;
// Test table columns are stored as QVariant, which needs both types registered. The macro
// specializes a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(Change)

namespace {

Json j(const char *t) { return Json::parse(t); }

// Passing nullopt leaves the attributes unset, which differs from an empty JSON object. The
// detailLoaded flag is independent of them, so a fiche can have values while its detail counts as
// not loaded.
std::shared_ptr<Fiche> fiche(qint64 id, std::optional<Json> attributes, bool detailLoaded = true)
{
    auto f = std::make_shared<Fiche>();
    f->id = id;
    f->detailLoaded = detailLoaded;
    f->attributes = std::move(attributes);
    return f;
}

// Sets only the list of fiches, and shares the records with the caller: a test that keeps its
// pointer can change a fiche after the campaign was built.
std::shared_ptr<Campaign> campaign(std::vector<std::shared_ptr<Fiche>> fiches)
{
    auto c = std::make_shared<Campaign>();
    c->fiches = std::move(fiches);
    return c;
}

// A campaign of `total` fiches of which the first `done` are marked oui.
std::shared_ptr<Campaign> doneOf(int done, int total)
{
    // The ids run from 1 to total without a repeat. The remaining fiches say "Non" explicitly
    // rather than having no value.
    std::vector<std::shared_ptr<Fiche>> fiches;
    for (int i = 0; i < total; ++i)
        fiches.push_back(fiche(i + 1, j(i < done ? R"({"done":[{"done":"Oui"}]})" : R"({"done":[{"done":"Non"}]})")));
    return campaign(std::move(fiches));
}

// Two detailed fiches: the first not done and seen, the second done and absent.
std::shared_ptr<Campaign> twoFiches()
{
    return campaign({fiche(1, j(R"({"done":[{"done":"Non"}],"presence_bien":[{"presence_bien":"Vu"}]})")),
                     fiche(2, j(R"({"done":[{"done":"Oui"}],"presence_bien":[{"presence_bien":"Absent"}]})"))});
}

// Whether each fiche of the campaign holds its progress facts.
QList<bool> factsKept(const Campaign &c)
{
    // Asks through a const reference, because the pointer itself gives write access to the
    // attributes and a write drops the facts. The check must not disturb what it looks at.
    QList<bool> out;
    for (const auto &f : c.fiches)
        out << std::as_const(*f).attributes.hasProgressFacts();
    return out;
}

// The server's shape of one element: attribute id -> locale -> value record.
Json bundle(const Json &values)
{
    return Json{{"1", {{"fr_FR", values}}}};
}

// Writes each entry as "text=count", such as "Vu=2", in the order the counts give them, so
// comparisons also check that order.
QStringList presenceTexts(const PresenceCounts &p)
{
    QStringList out;
    for (const auto &[text, count] : p.entries())
        out << QStringLiteral("%1=%2").arg(text).arg(count);
    return out;
}

} // namespace

// The statistics are computed from records built in memory. A first computation leaves progress
// facts with each fiche; many tests change a record afterwards and check that the next computation
// doesn't use old facts.
class TestStats : public QObject {
    Q_OBJECT

private slots:
    void percentage_data()
    {
        QTest::addColumn<int>("recoles");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("pct");
        // 12.5 is rounded up to 13, so an exact half goes up.
        QTest::newRow("1/8") << 1 << 8 << 13;
        QTest::newRow("1/3") << 1 << 3 << 33;
        QTest::newRow("2/3") << 2 << 3 << 67;
        QTest::newRow("1/200") << 1 << 200 << 1;
        // Exact arithmetic gives 57.5, but 23/40 has no exact binary value, and 0.575 times 100
        // comes out slightly below the half. Multiplying by 100 before dividing would give exactly
        // 57.5 and round to 58, so the order of the two steps is part of the result.
        QTest::newRow("23/40 just below a half") << 23 << 40 << 57;
        QTest::newRow("1/2") << 1 << 2 << 50;
        QTest::newRow("1/400 below a half") << 1 << 400 << 0;
        QTest::newRow("3/400") << 3 << 400 << 1;
        // An empty campaign is 0 percent; the division by zero must not be reached.
        QTest::newRow("0/0") << 0 << 0 << 0;
        QTest::newRow("all") << 7 << 7 << 100;
    }

    void percentage()
    {
        QFETCH(int, recoles);
        QFETCH(int, total);
        QFETCH(int, pct);
        QCOMPARE(percentOf(recoles, total), pct);
        // Checks the same figure through real fiches. The 0/0 row is left to emptyCampaign, and
        // the upper bound limits how many records are built.
        if (total > 0 && total <= 400)
            QCOMPARE(campaignStats(*doneOf(recoles, total)).pct, pct);
    }

    void truthy_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("truthy");
        QTest::newRow("oui") << "oui" << true;
        QTest::newRow("OUI with spaces") << "  OUI " << true;
        QTest::newRow("Yes") << "Yes" << true;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("TrUe") << "TrUe" << true;
        // Blanks around the text include the ideographic space, the no-break space, the paragraph
        // separator and U+FEFF. QString::trimmed would leave the last one in place, so it isn't
        // enough for this rule.
        QTest::newRow("unicode blanks") << QString::fromUtf8("\u3000oui\u00a0\u2029\ufeff") << true;
        // The whole text has to match; beginning with "oui" is not enough.
        QTest::newRow("partial") << "Oui, partiellement" << false;
        QTest::newRow("non") << "non" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << " \t" << false;
        // The accepted "1" is a text, not a number, so "01" is something else.
        QTest::newRow("01") << "01" << false;
        QTest::newRow("inner space") << "o ui" << false;
        // Case is ignored but accents are not.
        QTest::newRow("accented") << QString::fromUtf8("ouí") << false;
    }

    void truthy()
    {
        QFETCH(QString, text);
        QFETCH(bool, truthy);
        QCOMPARE(isTruthyText(text), truthy);
    }

    // Each row is the cached "done" values of one fiche: the first cached text, and whether
    // the counting pass (which reads the same rule its own way) counts the fiche as done.
    void doneValues_data()
    {
        QTest::addColumn<Json>("values");
        QTest::addColumn<QString>("firstText");
        QTest::addColumn<bool>("done");
        QTest::newRow("record oui") << j(R"([{"done":"oui"}])") << "oui" << true;
        QTest::newRow("OUI with spaces") << j(R"([{"done":"  OUI  "}])") << "OUI" << true;
        QTest::newRow("plain text") << j(R"(["Oui"])") << "Oui" << true;
        QTest::newRow("partiellement") << j(R"([{"done":"Oui, partiellement"}])") << "Oui, partiellement" << false;
        QTest::newRow("non") << j(R"([{"done":"non"}])") << "non" << false;
        QTest::newRow("empty text") << j(R"([""])") << "" << false;
        // Only texts are read: the number 1 is passed over, although the text "1" would count as
        // done.
        QTest::newRow("number member skipped") << j(R"([{"done":1}])") << "" << false;
        QTest::newRow("number value skipped") << j(R"([1, true, null])") << "" << false;
        // The JSON parser, not the C++ compiler, decodes the escape, because the literal is raw. A
        // value of blanks only is passed over and the next one is read.
        QTest::newRow("blank then oui") << j(R"([{"done":" \u2003"},{"done":"oui"}])") << "oui" << true;
        // The first text that isn't blank decides, even when a later one would count as done.
        QTest::newRow("other then oui") << j(R"([{"done":"peut-être"},"oui"])") << QString::fromUtf8("peut-être") << false;
        // A record without the requested member is passed over and the search goes on to the next
        // value, here a plain text.
        QTest::newRow("record without the sub-element") << j(R"([{"other":"oui"},"non"])") << "non" << false;
        QTest::newRow("no values") << j(R"([])") << "" << false;
        // A record outside a list isn't read, although its member would match.
        QTest::newRow("not an array") << j(R"({"done":"oui"})") << "" << false;
        QTest::newRow("yes counts here") << j(R"(["yes"])") << "yes" << true;
        QTest::newRow("trimmed unicode") << j(R"(["\u00a0\u1680oui\u202f\u205f"])") << "oui" << true;
        // Trimming removes blanks only, so letters outside ASCII at either end stay.
        QTest::newRow("non-blank unicode kept") << j(R"(["\u00e9t\u00e9"])") << QString::fromUtf8("été") << false;
    }

    void doneValues()
    {
        QFETCH(Json, values);
        QFETCH(QString, firstText);
        QFETCH(bool, done);
        Json attributes = Json::object();
        // Another element comes first in the map, so "done" has to be found by its code and not by
        // its position.
        attributes["presence_bien"] = j(R"(["Vu"])");
        attributes["done"] = values;
        const auto f = fiche(1, attributes);
        QCOMPARE(firstCachedText(*f, "done", "done"), firstText);
        // The counting pass must agree with the text found above; if only one of the two readings
        // changes, rows here fail.
        QCOMPARE(campaignStats(*campaign({f})).recoles, done ? 1 : 0);
    }

    // Without a sub-element code the first member of a record, in member order, is read:
    // integer keys first, then document order.
    void firstMemberOrder_data()
    {
        QTest::addColumn<Json>("values");
        QTest::addColumn<QString>("firstText");
        QTest::newRow("first member") << j(R"([{"recol_objet_inventorie_plsfois":"Oui","x":"non"}])") << "Oui";
        // Only the first member of a record is tried. It is blank, so the whole record is passed
        // over and "oui" in its second member isn't seen.
        QTest::newRow("blank first member skips the record") << j(R"([{"a":" ","b":"oui"},"non"])") << "non";
        // Integer keys come first in order of value, as in JavaScript objects: 2, then 10, then b.
        // The first text read is therefore "oui", although it stands last in the document.
        QTest::newRow("integer key first") << j(R"([{"b":"non","10":"x","2":"oui"}])") << "oui";
        // With its leading zero "02" is an ordinary name, so document order holds and b comes
        // first.
        QTest::newRow("leading zero is not an integer key") << j(R"([{"b":"non","02":"oui"}])") << "non";
        // 4294967295 is 2^32 - 1, one more than the largest array index in JavaScript, so it is
        // treated as an ordinary name after b.
        QTest::newRow("too large for an integer key") << j(R"([{"b":"non","4294967295":"oui"}])") << "non";
        QTest::newRow("array value: its first element") << j(R"([["oui","non"]])") << "oui";
        QTest::newRow("empty record") << j(R"([{},"oui"])") << "oui";
        // The first member is a number, so the record gives no text, and b isn't tried in its
        // place.
        QTest::newRow("number first member") << j(R"([{"a":1,"b":"oui"}])") << "";
    }

    void firstMemberOrder()
    {
        QFETCH(Json, values);
        QFETCH(QString, firstText);
        Json attributes = Json::object();
        attributes["recol_objet_inventorie_plsfois"] = values;
        const auto f = fiche(1, attributes);
        QCOMPARE(firstCachedText(*f, "recol_objet_inventorie_plsfois"), firstText);
        // The expected count is derived from the expected text, so the counting pass has to choose
        // the same member as firstCachedText did.
        QCOMPARE(campaignStats(*campaign({f})).inventoriesPlusieursFois, isTruthyText(firstText) ? 1 : 0);
    }

    void firstCachedTextWithoutValues()
    {
        // Attributes that are not set and attributes without the requested element both give an
        // empty text.
        QCOMPARE(firstCachedText(*fiche(1, std::nullopt), "done", "done"), QString());
        QCOMPARE(firstCachedText(*fiche(1, j(R"({"presence_bien":["Vu"]})")), "done", "done"), QString());
    }

    void emptyCampaign()
    {
        const CampaignStats s = campaignStats(*campaign({}));
        QCOMPARE(s, CampaignStats{});
        QCOMPARE(s.total, 0);
        QCOMPARE(s.pct, 0);
        QVERIFY(s.presence.isEmpty());
        // A group without campaigns has the same statistics as a campaign without fiches.
        QCOMPARE(groupStats({}), CampaignStats{});
    }

    void everyCount()
    {
        // Each fiche adds a case: 1 has every positive mark, 2 has other case and blanks, 3 has
        // "oui" in a member that isn't a mark, 5 and 6 have numeric texts, 7 repeats a text with
        // blanks around it, and 8 has no values at all.
        const auto c = campaign({
            fiche(1, j(R"({"done":[{"done":"Oui"}],"presence_bien":[{"presence_bien":"Vu"}],
                          "identification_pb":[{"identification_pb":"Non"}],
                          "numinventaire_expertise":[{"numinventaire_marque_objet":"Oui","numinventaire_marque_etiquette":"Oui"}],
                          "recol_objet_inventorie_plsfois":[{"recol_objet_inventorie_plsfois":"Oui"}]})")),
            fiche(2, j(R"({"presence_bien":[{"presence_bien":"vu"}],"identification_pb":[{"identification_pb":" oui "}],
                          "numinventaire_expertise":[{"numinventaire_marque_objet":"Non","numinventaire_marque_etiquette":"Oui"}]})")),
            fiche(3, j(R"({"presence_bien":[{"presence_bien":"Non vu, recherché"}],
                          "numinventaire_expertise":[{"numinventaire_commentaires":"oui","numinventaire_marque_objet":"Non"}]})")),
            fiche(4, j(R"({"presence_bien":[{"presence_bien":"Présent"}]})")),
            fiche(5, j(R"({"presence_bien":[{"presence_bien":"12"}]})")),
            fiche(6, j(R"({"presence_bien":[{"presence_bien":"3"}]})")),
            fiche(7, j(R"({"presence_bien":[{"presence_bien":"  Vu "}]})")),
            fiche(8, std::nullopt, false),
        });
        const CampaignStats s = campaignStats(*c);
        QCOMPARE(s.total, 8);
        // Fiche 8 still belongs to the total but not to the loaded ones.
        QCOMPARE(s.detailLoaded, 7);
        QCOMPARE(s.recoles, 1);
        // Fiches 1, 2, 4 and 7: "Vu", "vu", "Présent" and "Vu" with blanks around it.
        QCOMPARE(s.vus, 4);
        // The "Non" of fiche 1 doesn't count; the " oui " of fiche 2 does.
        QCOMPARE(s.problemesIdentification, 1);
        QCOMPARE(s.inventoriesPlusieursFois, 1);
        // Fiche 1 has a mark on the object and on the label but counts once, and fiche 2 counts
        // for its label alone. The "oui" of fiche 3 is in the comments and marks nothing.
        QCOMPARE(s.marques, 2);
        // One of eight is 12.5, rounded up.
        QCOMPARE(s.pct, 13);
        // Texts that are integers come first by value, 3 before 12, then the others in the order
        // they first appear. Blanks around a text are removed, so fiches 1 and 7 share an entry,
        // but case is kept, so "vu" has its own. Fiche 8 adds none.
        QCOMPARE(presenceTexts(s.presence),
                 (QStringList{"3=1", "12=1", "Vu=2", "vu=1", QString::fromUtf8("Non vu, recherché=1"),
                              QString::fromUtf8("Présent=1")}));
        QCOMPARE(s.presence.count(QStringLiteral("Vu")), 2);
        // Looking up a count is exact too: no fiche says "VU".
        QCOMPARE(s.presence.count(QStringLiteral("VU")), 0);
    }

    void doneStatusChangeCountsAtOnce()
    {
        // The test keeps its own pointer to the record inside the campaign, so the assignment
        // below changes the campaign's fiche. Its detail stays unloaded, which doesn't keep it
        // from counting as done.
        const auto f = fiche(1, std::nullopt, false);
        const auto c = campaign({f, fiche(2, std::nullopt, false)});
        QCOMPARE(campaignStats(*c).recoles, 0);
        f->attributes = j(R"({"done":[{"done":"oui"}]})");
        QCOMPARE(campaignStats(*c).recoles, 1);
        QCOMPARE(campaignStats(*c).pct, 50);
    }

    // Each row changes the campaign after its statistics were computed, so every fiche holds
    // facts from before; the next computation follows the change, equal to one over new records.
    void countsFollowEveryChange_data()
    {
        // The change is a function stored in the table and run by the test later, once the first
        // statistics have been computed.
        QTest::addColumn<Change>("change");
        QTest::addColumn<int>("recoles");
        QTest::addColumn<int>("vus");
        QTest::addColumn<int>("detailLoaded");
        QTest::addColumn<QStringList>("presence");
        // The rows capture these helpers by value, because their functions run after this method
        // has returned; captured by reference they would be gone by then.
        auto first = [](Campaign &c) -> Fiche & { return *c.fiches[0]; };
        auto second = [](Campaign &c) -> Fiche & { return *c.fiches[1]; };

        QTest::newRow("map assigned (done status set)")
            << Change([=](Campaign &c) { first(c).attributes = j(R"({"done":["oui"],"presence_bien":["Non vu"]})"); })
            << 2 << 0 << 2 << QStringList{"Non vu=1", "Absent=1"};
        QTest::newRow("optional assigned")
            << Change([=](Campaign &c) { first(c).attributes = std::optional<Json>(j(R"({"done":["oui"]})")); })
            << 2 << 0 << 2 << QStringList{"Absent=1"};
        QTest::newRow("reset") << Change([=](Campaign &c) { first(c).attributes.reset(); })
                               << 1 << 0 << 2 << QStringList{"Absent=1"};
        // Writes through the dereferenced attributes, without assigning the map as a whole. This
        // and the next two rows cover access by *, by -> and by value().
        QTest::newRow("element replaced in place")
            << Change([=](Campaign &c) { (*first(c).attributes)["done"] = j(R"([{"done":"oui"}])"); })
            << 2 << 1 << 2 << QStringList{"Vu=1", "Absent=1"};
        QTest::newRow("element erased in place")
            << Change([=](Campaign &c) { first(c).attributes->erase("presence_bien"); })
            << 1 << 0 << 2 << QStringList{"Absent=1"};
        // The write goes three levels down, through a reference that is no longer the attribute
        // map, so the facts have to be dropped when write access is handed out.
        QTest::newRow("nested text edited in place")
            << Change([=](Campaign &c) { first(c).attributes.value()["presence_bien"][0]["presence_bien"] = "Absent"; })
            << 1 << 0 << 2 << QStringList{"Absent=2"};
        QTest::newRow("copied from another fiche")
            << Change([=](Campaign &c) { first(c).attributes = second(c).attributes; })
            << 2 << 0 << 2 << QStringList{"Absent=2"};
        // The moved-from attributes are a null value, counted as nothing.
        QTest::newRow("moved from another fiche")
            << Change([=](Campaign &c) { first(c).attributes = std::move(second(c).attributes); })
            << 1 << 0 << 2 << QStringList{"Absent=1"};
        // All totals stay as they were; only the order of the presence texts shows that the values
        // changed places.
        QTest::newRow("swapped with another fiche")
            << Change([=](Campaign &c) { std::swap(first(c).attributes, second(c).attributes); })
            << 1 << 1 << 2 << QStringList{"Absent=1", "Vu=1"};
        QTest::newRow("detail applied")
            << Change([=](Campaign &c) {
                   Json answer = Json::object();
                   // Uses the form of a server answer: the element code follows the table name in
                   // the key, and the values lie under attribute id and locale.
                   answer["ca_occurrences.done"] = bundle({{"done", "Oui"}});
                   answer["ca_occurrences.presence_bien"] = bundle({{"presence_bien", "Présent"}});
                   cache::applyOccurrenceDetail(first(c), answer);
               })
            << 2 << 1 << 2 << QStringList{QString::fromUtf8("Présent=1"), "Absent=1"};
        QTest::newRow("record read from the cache file over it")
            << Change([=](Campaign &c) {
                   // Assigns a whole record over the old one, so its facts must not survive from
                   // the attributes it replaces. The new record has no done status and its detail
                   // isn't loaded, hence 1 done and 1 loaded.
                   first(c) = *cachejson::ficheFromJson(
                       Json{{"id", 1}, {"detailLoaded", false}, {"attributes", j(R"({"presence_bien":["12"]})")}});
               })
            << 1 << 0 << 1 << QStringList{"12=1", "Absent=1"};
        // Likely at the address of the record it replaces.
        QTest::newRow("new record in its place")
            << Change([=](Campaign &c) {
                   // Releasing the old record first lets the allocator hand its memory to the new
                   // one. Created before the release, the new record would be sure to have another
                   // address, and facts tied to an address would go unnoticed.
                   c.fiches[0].reset();
                   c.fiches[0] = fiche(1, j(R"({"done":["oui"]})"), false);
               })
            << 2 << 0 << 1 << QStringList{"Absent=1"};
        // Changes no attribute, so only the number of loaded details may differ.
        QTest::newRow("detail marked missing") << Change([=](Campaign &c) { first(c).detailLoaded = false; })
                                               << 1 << 1 << 1 << QStringList{"Vu=1", "Absent=1"};
        // The new fiche has no facts yet, while the two before it do.
        QTest::newRow("fiche added")
            << Change([=](Campaign &c) { c.fiches.push_back(fiche(3, j(R"({"presence_bien":["Vu"]})"))); })
            << 1 << 2 << 3 << QStringList{"Vu=2", "Absent=1"};
    }

    void countsFollowEveryChange()
    {
        QFETCH(Change, change);
        QFETCH(int, recoles);
        QFETCH(int, vus);
        QFETCH(int, detailLoaded);
        QFETCH(QStringList, presence);
        const auto c = twoFiches();
        const CampaignStats before = campaignStats(*c);
        QCOMPARE(before.recoles, 1);
        QCOMPARE(presenceTexts(before.presence), (QStringList{"Vu=1", "Absent=1"}));
        // Makes sure that there are facts which could be out of date; without them the comparison
        // after the change would prove little.
        QCOMPARE(factsKept(*c), (QList<bool>{true, true}));

        change(*c);
        const CampaignStats after = campaignStats(*c);
        QCOMPARE(after.recoles, recoles);
        QCOMPARE(after.vus, vus);
        QCOMPARE(after.detailLoaded, detailLoaded);
        QCOMPARE(presenceTexts(after.presence), presence);
        // Expected numbers cover some of the fields, while this compares the whole statistics with
        // a computation that uses no earlier facts.
        QCOMPARE(after, freshStats(*c));
        // A group with one campaign must give the same result as the campaign itself.
        QCOMPARE(groupStats({c}), after);
    }

    // Reads keep the facts; a write drops those of the fiche written only.
    void factsKeptUntilTheirFicheIsWritten()
    {
        const auto c = twoFiches();
        // Building a fiche computes nothing; the facts appear with the first statistics.
        QCOMPARE(factsKept(*c), (QList<bool>{false, false}));
        const CampaignStats first = campaignStats(*c);
        QCOMPARE(factsKept(*c), (QList<bool>{true, true}));

        // The const reference matters: through it, reading the attributes can't be taken for a
        // write.
        const Fiche &read = *c->fiches[0];
        QCOMPARE(firstCachedText(read, "presence_bien", "presence_bien"), QStringLiteral("Vu"));
        QVERIFY(cachejson::toJson(read).contains("attributes"));
        QVERIFY(read.attributes->contains("done"));
        QCOMPARE(campaignStats(*c), first);
        QCOMPARE(factsKept(*c), (QList<bool>{true, true}));

        (*c->fiches[1]->attributes)["done"] = j(R"(["non"])");
        // The write above went to the second fiche, so the first one keeps its facts.
        QCOMPARE(factsKept(*c), (QList<bool>{true, false}));
        // The second fiche was the only one done, so the count falls to 0. This computation also
        // stores its facts again, as the next line checks.
        QCOMPARE(campaignStats(*c).recoles, 0);
        QCOMPARE(factsKept(*c), (QList<bool>{true, true}));
    }

    // Item idnos and labels of the installation profile and the demo server, and texts typed
    // on other servers.
    void presenceClasses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("presenceClass");
        // The presence text doubles as the name of its row, so a failure shows the text concerned.
        const auto row = [](const char *text, PresenceClass c) { QTest::newRow(text) << QString::fromUtf8(text) << int(c); };
        row("vu", PresenceClass::Seen);
        row("Vus", PresenceClass::Seen);
        row("present", PresenceClass::Seen);
        row("Présente", PresenceClass::Seen);
        row("Localisé", PresenceClass::Seen);
        // The negation has to be seen before the word it negates, since "vu" alone would mean
        // seen.
        row("non_vu", PresenceClass::Missing);
        row("Non vu", PresenceClass::Missing);
        row("NON VUE", PresenceClass::Missing);
        row("Non vu, recherché", PresenceClass::Missing);
        row("non_localise", PresenceClass::Missing);
        row("Non localisé", PresenceClass::Missing);
        row("Pas vu", PresenceClass::Missing);
        row("N'a pas été vu", PresenceClass::Missing);
        row("not seen", PresenceClass::Missing);
        row("vole", PresenceClass::Missing);
        row("Volée", PresenceClass::Missing);
        row("Manquant", PresenceClass::Missing);
        row("Absent", PresenceClass::Missing);
        row("detruit", PresenceClass::Destroyed);
        row("Détruite", PresenceClass::Destroyed);
        row("depose", PresenceClass::Deposited);
        row("Déposé", PresenceClass::Deposited);
        row("En dépôt", PresenceClass::Deposited);
        row("", PresenceClass::NotFilled);
        row("  ", PresenceClass::NotFilled);
        // Begins with "Non" like the missing ones but says that nothing was entered, so a leading
        // negation alone doesn't decide.
        row("Non renseigné", PresenceClass::NotFilled);
        // A text that fits no known word gets a class of its own instead of being taken for seen
        // or missing.
        row("Douteux", PresenceClass::Other);
    }

    void presenceClasses()
    {
        QFETCH(QString, text);
        QFETCH(int, presenceClass);
        QCOMPARE(int(classifyPresence(text)), presenceClass);
        // The tile counts the seen class, and only it.
        const auto c = campaign({fiche(1, Json{{"presence_bien", Json::array({text.toStdString()})}})});
        // The statistics reach the class from the stored attribute, so this ties the count of seen
        // objects to the classification above.
        QCOMPARE(campaignStats(*c).vus, presenceClass == int(PresenceClass::Seen) ? 1 : 0);
    }

    // The idno decides when it means something; a label is read when the idno is a bare code.
    void presenceItemByIdnoThenLabel()
    {
        // Arguments are the idno and then the label. The label alone would suggest "seen", but the
        // idno already has a meaning and wins.
        QCOMPARE(classifyPresence(QStringLiteral("non_vu"), QStringLiteral("Vu ?")), PresenceClass::Missing);
        // "item_17" says nothing about presence, so the label is read.
        QCOMPARE(classifyPresence(QStringLiteral("item_17"), QStringLiteral("Non vu")), PresenceClass::Missing);
        QCOMPARE(classifyPresence(QStringLiteral("p1"), QStringLiteral("Vu")), PresenceClass::Seen);
        QCOMPARE(classifyPresence(QString(), QString()), PresenceClass::NotFilled);
    }

    // A fiche that two campaigns of a group check is one object to check.
    void groupCountsSharedFichesOnce()
    {
        // One record in both campaigns, done and seen, so counting it twice would change every
        // figure below.
        const auto shared = fiche(5, j(R"({"done":["oui"],"presence_bien":["Vu"]})"));
        const auto a = campaign({shared, fiche(6, j(R"({"presence_bien":["Non vu"]})"))});
        const auto b = campaign({fiche(7, j(R"({"done":["oui"]})")), shared});
        const CampaignStats g = groupStats({a, b});
        // Four list entries, but fiche 5 is in both, which leaves 5, 6 and 7. Fiches 5 and 7 are
        // done, and 2 of 3 gives 67 percent.
        QCOMPARE(g.total, 3);
        QCOMPARE(g.recoles, 2);
        QCOMPARE(g.vus, 1);
        QCOMPARE(g.pct, 67);
        // Fiche 7 has no presence text and therefore no entry.
        QCOMPARE(presenceTexts(g.presence), (QStringList{"Vu=1", "Non vu=1"}));
        // The same fiche in another record (each campaign read on its own) counts once too.
        const auto copy = fiche(5, j(R"({"done":["oui"],"presence_bien":["Vu"]})"));
        // The copy is another object in memory with the same id, so fiches must be told apart by
        // id and not by pointer.
        QCOMPARE(groupStats({a, campaign({copy})}).total, 2);
    }

    void groupSumsCounts()
    {
        const auto a = campaign({fiche(1, j(R"({"done":["oui"],"presence_bien":["Vu"]})"))});
        const auto b = campaign({fiche(2, j(R"({"presence_bien":["Absent"]})")),
                                 fiche(3, j(R"({"presence_bien":["7"]})")),
                                 fiche(4, j(R"({"presence_bien":["Vu"]})"), false)});
        const CampaignStats g = groupStats({a, b});
        QCOMPARE(g.total, 4);
        QCOMPARE(g.recoles, 1);
        // Fiche 4 isn't loaded, yet its "Vu" is part of the seen count below.
        QCOMPARE(g.detailLoaded, 3);
        QCOMPARE(g.vus, 2);
        // 1 of 4, not the average of 100 and 0.
        QCOMPARE(g.pct, 25);
        // The numeric text comes first for the group as well, although it occurs in the second
        // campaign. "Vu" is added up over both.
        QCOMPARE(presenceTexts(g.presence), (QStringList{"7=1", "Vu=2", "Absent=1"}));
        QCOMPARE(groupStats({a}), campaignStats(*a));
    }

    // The memo of shared fiches follows every change of the records it was asked about.
    void groupMemoFollowsTheRecords()
    {
        // One memo serves every call of this test, so whatever it keeps from one list of campaigns
        // is still there when the next is asked about.
        SharedFichesMemo memo;
        // The total, or -1 when the statistics differ from those computed without the memo.
        const auto grouped = [&](const CampaignList &campaigns) {
            // Holds the statistics of each campaign in the order of the list, as the grouping
            // takes both side by side.
            std::vector<CampaignStats> parts;
            for (const auto &c : campaigns)
                parts.push_back(campaignStats(*c));
            const CampaignStats g = groupStats(campaigns, parts, &memo);
            // Compares with a grouping that has no memo. No total can be -1, so any difference
            // fails the check of the caller, whatever number it expects.
            return g == groupStats(campaigns) ? g.total : -1;
        };
        const auto a = campaign({fiche(1, j(R"({"done":["oui"]})")), fiche(2, j("{}"))});
        const auto b = campaign({fiche(3, j("{}"))});
        QCOMPARE(grouped({a, b}), 3);
        // Nothing changed since the last call, so here the memo may be reused and must give the
        // same result.
        QCOMPARE(grouped({a, b}), 3);
        // A record of fiche 1 added to the other campaign, then one replacing fiche 3 there.
        b->fiches.push_back(fiche(1, j(R"({"done":["oui"]})")));
        // Campaign b now has its own record of fiche 1, so four entries are still three fiches.
        QCOMPARE(grouped({a, b}), 3);
        b->fiches = {fiche(3, j("{}")), fiche(4, j("{}"))};
        // The repeated fiche is gone and fiche 4 is new, which leaves 1, 2, 3 and 4.
        QCOMPARE(grouped({a, b}), 4);
        // The list keeps its length and only one record is replaced. Fiche 2 is now in both
        // campaigns, so comparing list sizes would not reveal the change.
        b->fiches[1] = fiche(2, j("{}"));
        QCOMPARE(grouped({a, b}), 3);
        // Another order of the campaigns, a campaign dropped, a whole new list.
        QCOMPARE(grouped({b, a}), 3);
        // Without a, fiche 2 is no longer shared, and b counts both its fiches.
        QCOMPARE(grouped({b}), 2);
        // The same id twice within one campaign counts once too, so repeats have to be looked for
        // even when the group has a single campaign.
        QCOMPARE(grouped({campaign({fiche(7, j("{}")), fiche(7, j("{}"))})}), 1);
        QCOMPARE(grouped({}), 0);
    }
};

// The moc output is included below because the test class is declared in this source file.
QTEST_GUILESS_MAIN(TestStats)
#include "tst_stats.moc"
