// Records <-> data.json objects, and the builders that turn server answers into records.
#include "cache/builders.h"
#include "cache/cachejson.h"
#include "platform/storejson.h"

#include <QTest>
#include <set>

namespace {

// Checks both directions of the cache's data path: server answers are merged into Fiche and
// Campaign records, and those records are written as JSON and read back. The conversion tests
// compare key sets, number text and records serialised a second time, so a member that is lost,
// added or written as null shows up as a difference. The builder tests pass small answers, put
// together by the helpers in the anonymous namespace, to applyOccurrenceDetail and buildCampaign,
// then inspect the records that result. Tests share no state; those with several cases take their
// rows from the slot of the same name ending in _data.
std::set<std::string> keysOf(const Json &object)
{
    std::set<std::string> keys;
    // Collects the top level only, and the set forgets member order, so callers learn which keys
    // exist but not where they stand or what nested objects hold.
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.insert(it.key());
    return keys;
}

// Leaving out the code keeps relationshipTypeCode unset, which is not the same as an empty string:
// an unset optional gets no key in the JSON. The other optional members stay unset until the
// caller fills them.
RelatedRecord related(double id, const QString &label, std::optional<QString> code = std::nullopt)
{
    RelatedRecord r;
    r.id = id;
    r.label = label;
    r.relationshipTypeCode = std::move(code);
    return r;
}

// Fills the optional members of a Fiche so that the round trip meets every key it expects. A new
// serialised member has to be set here and added to the key list in fullFicheRoundTrip.
Fiche fullFiche()
{
    Fiche f;
    f.id = 501;
    f.idno = QStringLiteral("REC-501");
    f.label = QStringLiteral("Vase à décor « bleu »");
    f.detailLoaded = true;
    f.objectId = 77;
    f.objectLabel = QStringLiteral("Vase");
    // Neither "zeta" before "done" nor "b" before "a" is alphabetical, so a conversion that sorted
    // members would fail the dump comparison in fullFicheRoundTrip.
    f.attributes = Json::parse(R"({"zeta":[{"b":"2","a":"1"}],"done":[215]})");
    RelatedSet rel;
    RelatedRecord occ = related(12, QStringLiteral("Campagne 2024"));
    occ.idno = QStringLiteral("C-12");
    occ.typeId = 119;
    occ.relationshipTypename = QStringLiteral("fait partie de");
    rel.occurrences.push_back(occ);
    rel.objects.push_back(related(77, QStringLiteral("Vase"), QStringLiteral("recole")));
    f.related = rel;
    f.editAttributes = Json::parse(R"({"done":[{"locale":"fr_FR","done":"215"}]})");
    ObjectSummary o;
    o.id = 77;
    o.idno = QStringLiteral("INV.1");
    o.label = QStringLiteral("Vase");
    o.attributes = Json::parse(R"({"materiau":["terre"]})");
    o.thumbUrl = QStringLiteral("http://h/t.jpg");
    o.thumbDataUrl = QByteArray("data:image/jpeg;base64,AAAA");
    MediaItem m;
    m.thumbUrl = QStringLiteral("http://h/t.jpg");
    m.fullUrl = QStringLiteral("http://h/f.jpg");
    m.thumbDataUrl = QByteArray("data:image/jpeg;base64,AAAA");
    m.isPrimary = true;
    // With both thumbnail members unset, this item makes the round trip prove that absent values
    // come back absent and not as empty strings.
    MediaItem bare;
    bare.fullUrl = QStringLiteral("http://h/g.jpg");
    o.media = std::vector<MediaItem>{m, bare};
    f.object = o;
    return f;
}

// A default-format answer: attributes as bundles, related records, preferred labels.
Json answer(const Json &relatedObjects = Json::array(), const Json &relatedOccurrences = Json::array(),
            const QString &preferred = QStringLiteral("Libellé préféré"))
{
    Json a = Json::object();
    a["ok"] = true;
    // The name sits in an array under its locale, as in {"fr_FR":[{"name":"Libellé préféré"}]}.
    // The builders fall back on it when the record or the caller supplies no label.
    a["preferred_labels"] = {{"fr_FR", Json::array({{{"name", preferred.toStdString()}}})}};
    a["related"] = {{"ca_objects", relatedObjects}, {"ca_occurrences", relatedOccurrences}};
    return a;
}

// The server's shape: attribute id -> locale -> value record.
Json bundle(const Json &values)
{
    // For example {"constatEtat":"bon"} becomes {"1":{"fr_FR":{"constatEtat":"bon"}}}. The builder
    // drops the id and locale levels again and keeps [{"constatEtat":"bon"}].
    return Json{{"1", {{"fr_FR", values}}}};
}

} // namespace

// Qt Test pairs a slot with its data slot by name and runs it once per row, and QFETCH finds a
// value by column name and type. Renaming a slot or column therefore has to be done on both sides.
class TestCacheRecords : public QObject {
    Q_OBJECT
private slots:
    void fullFicheRoundTrip()
    {
        const Fiche f = fullFiche();
        const Json j = cachejson::toJson(f);
        // The sets must be equal, so an unexpected extra key fails just as a missing one does.
        QVERIFY(keysOf(j) == (std::set<std::string>{"id", "idno", "label", "detailLoaded", "objectId", "objectLabel",
                                                   "attributes", "related", "editAttributes", "object"}));
        QVERIFY(j["id"].is_number_integer());
        // This id and typeId are doubles in memory. Whole values must still be written as
        // integers, 77 and not 77.0.
        QVERIFY(j["object"]["id"].is_number_integer());
        QVERIFY(j["related"]["occurrences"][0]["typeId"].is_number_integer());
        // Attribute maps are written as they came, member order included.
        QVERIFY(j["attributes"].dump() == std::string(R"({"zeta":[{"b":"2","a":"1"}],"done":[215]})"));

        // Through text, as the file does.
        const auto back = cachejson::ficheFromJson(Json::parse(j.dump()));
        QCOMPARE(back->id, qint64(501));
        QCOMPARE(back->idno, f.idno);
        QCOMPARE(back->label, f.label);
        QVERIFY(back->detailLoaded);
        QVERIFY(back->objectId == std::optional<qint64>(77));
        QCOMPARE(back->objectLabel, f.objectLabel);
        QVERIFY(*back->attributes == *f.attributes);
        QVERIFY(*back->editAttributes == *f.editAttributes);
        QCOMPARE(back->related->occurrences.size(), size_t(1));
        const RelatedRecord &occ = back->related->occurrences[0];
        QCOMPARE(occ.id, 12.0);
        QVERIFY(occ.idno == std::optional<QString>(QStringLiteral("C-12")));
        QVERIFY(occ.typeId == std::optional<double>(119));
        QVERIFY(occ.relationshipTypename == std::optional<QString>(QStringLiteral("fait partie de")));
        // The occurrence was built without a code, so reading must leave it unset. The related
        // object checked next has "recole", which covers the opposite case.
        QVERIFY(!occ.relationshipTypeCode);
        QVERIFY(back->related->objects[0].relationshipTypeCode == std::optional<QString>(QStringLiteral("recole")));
        const ObjectSummary &o = *back->object;
        QCOMPARE(o.id, 77.0);
        QCOMPARE(o.idno, f.object->idno);
        QVERIFY(o.thumbDataUrl == f.object->thumbDataUrl);
        QVERIFY(o.attributes == f.object->attributes);
        QVERIFY(o.media->size() == size_t(2));
        QVERIFY((*o.media)[0].thumbDataUrl == (*f.object->media)[0].thumbDataUrl);
        QVERIFY((*o.media)[0].isPrimary);
        QVERIFY(!(*o.media)[1].thumbUrl);
        QVERIFY(!(*o.media)[1].thumbDataUrl);
        QVERIFY((*o.media)[1].fullUrl == QStringLiteral("http://h/g.jpg"));
        // And written again, the same object.
        QVERIFY(cachejson::toJson(*back) == j);
    }

    void absentFieldsAreLeftOut_data()
    {
        // The kind selects the branch of the switch in the test, and keys is the exact set that
        // branch must produce. A new row with a new kind needs its own case there.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("keys");
        // In a Fiche idno is a plain string and is written even when empty. In the related record
        // and the object it is optional, so their rows do not list it.
        QTest::newRow("fresh fiche") << 0 << QStringList{"id", "idno", "label", "detailLoaded"};
        QTest::newRow("related record") << 1 << QStringList{"id", "label"};
        // A default object already holds an attribute map and a media list, so both keys are
        // written although they have no content.
        QTest::newRow("object") << 2 << QStringList{"id", "label", "attributes", "media"};
        QTest::newRow("media item") << 3 << QStringList{"fullUrl", "isPrimary"};
        // Here media is reset, and its key disappears. This keeps "media not read" apart from
        // "read, and there are none", which the previous row writes as an empty list.
        QTest::newRow("object of an older file") << 4 << QStringList{"id", "label", "attributes"};
    }
    void absentFieldsAreLeftOut()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, keys);
        Json j;
        switch (kind) {
        case 0: { Fiche f; f.id = 3; j = cachejson::toJson(f); break; }
        case 1: j = cachejson::toJson(related(4, {})); break;
        case 2: { ObjectSummary o; o.id = 5; j = cachejson::toJson(o); break; }
        case 3: j = cachejson::toJson(MediaItem{}); break;
        case 4: { ObjectSummary o; o.media.reset(); j = cachejson::toJson(o); break; }
        }
        std::set<std::string> expected;
        for (const auto &k : keys)
            expected.insert(k.toStdString());
        QVERIFY(keysOf(j) == expected);
        // A search of the raw text also reaches nested values. It works only while no label or key
        // in these records contains the letters "null".
        QVERIFY(j.dump().find("null") == std::string::npos);
    }

    void nullMembersReadAsMissing()
    {
        const Json j = Json::parse(R"({"id":9,"idno":null,"label":"x","detailLoaded":true,"objectId":null,
            "objectLabel":null,"attributes":null,"related":null,"editAttributes":null,
            "object":{"id":1,"label":"o","idno":null,"thumbUrl":null,"thumbDataUrl":null,"attributes":null,
                      "media":[{"fullUrl":"f","thumbUrl":null,"thumbDataUrl":null,"isPrimary":null}]}})");
        const auto f = cachejson::ficheFromJson(j);
        QCOMPARE(f->id, qint64(9));
        // idno is not optional in a Fiche, so null becomes an empty string, whereas the optional
        // members below become unset.
        QCOMPARE(f->idno, QString());
        QVERIFY(!f->objectId && !f->objectLabel && !f->attributes && !f->related && !f->editAttributes);
        QVERIFY(f->object);
        QVERIFY(!f->object->idno && !f->object->thumbUrl && !f->object->thumbDataUrl);
        // The object's attribute map is not optional either: null gives an empty object, so it can
        // be used without a check.
        QVERIFY(f->object->attributes == Json::object());
        // A null isPrimary reads as false, and the item itself is kept because its fullUrl is
        // present.
        QVERIFY(!(*f->object->media)[0].thumbUrl && !(*f->object->media)[0].isPrimary);
        // A record read back without media keeps it absent (ensureFicheDetails reads it again).
        const auto older = cachejson::ficheFromJson(Json::parse(R"({"id":1,"object":{"id":2,"label":"o"}})"));
        QVERIFY(older->object && !older->object->media);
        // Written back: still no null anywhere.
        QVERIFY(cachejson::toJson(*f).dump().find("null") == std::string::npos);
    }

    void numbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("integral") << 125.0 << "125";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("negative") << -3.0 << "-3";
        QTest::newRow("fraction") << 2.5 << "2.5";
        // This is 2^53, the end of the range in which a double holds every integer exactly. It
        // must be written with all its digits, not with an exponent.
        QTest::newRow("large integral") << 9007199254740992.0 << "9007199254740992";
    }
    void numbers()
    {
        QFETCH(double, value);
        QFETCH(QString, written);
        const Json j = cachejson::numberJson(value);
        // A floating-point JSON value of 125.0 would be dumped as "125.0", so the expected "125"
        // shows that numberJson turns whole doubles into integers.
        QCOMPARE(QString::fromStdString(j.dump()), written);
        // Exact equality is meant here: after going through text the value may be parsed as an
        // integer or as a fraction, and numberOf must return the same double for both.
        QVERIFY(cachejson::numberOf(Json::parse(j.dump())) == value);
    }

    void campaignRoundTripAndLists()
    {
        Campaign c;
        c.id = 12;
        c.idno = QStringLiteral("C-12");
        c.label = QStringLiteral("Campagne");
        c.decennal = QStringLiteral("2016-2025");
        c.datePv = QStringLiteral("01/02/2024");
        c.attributes = Json::parse(R"({"recolement_decennal":[{"recolement_decennal":"2016-2025"}]})");
        auto f = std::make_shared<Fiche>();
        f->id = 3;
        // The same pointer is listed twice. The fiche is written once per entry, so two entries
        // come back and duplicates are not merged.
        c.fiches = {f, f};
        const Json j = cachejson::toJson(c);
        // The campaign's dates and texts are plain strings, so their keys appear even where this
        // test sets nothing, as with moyens.
        QVERIFY(keysOf(j) == (std::set<std::string>{"id", "idno", "label", "decennal", "datesPrevisionnelles",
                                                   "datesEffectives", "datePv", "caracteristiques", "moyens",
                                                   "champsCouverts", "attributes", "fiches"}));
        const auto back = cachejson::campaignsFromJson(Json::array({Json::parse(j.dump())}));
        QCOMPARE(back.size(), size_t(1));
        QCOMPARE(back[0]->decennal, c.decennal);
        QCOMPARE(back[0]->datePv, c.datePv);
        QCOMPARE(back[0]->fiches.size(), size_t(2));
        QVERIFY(back[0]->attributes == c.attributes);
        QVERIFY(cachejson::toJson(*back[0]) == j);

        // The lists are an ordered sequence of pairs, not an object keyed by id. 216.0 must come
        // out as 216, and the empty list 96 must survive as [96,[]] instead of being dropped.
        cachejson::ListPairs lists{{125, {{215, "oui", "Oui"}, {216.0, "non", "Non"}}}, {96, {}}};
        const Json lj = cachejson::listsToJson(lists);
        QCOMPARE(QString::fromStdString(lj.dump()),
                 QStringLiteral(R"([[125,[{"id":215,"idno":"oui","label":"Oui"},{"id":216,"idno":"non","label":"Non"}]],[96,[]]])"));
        const auto lback = cachejson::listsFromJson(Json::parse(lj.dump()));
        QCOMPARE(lback.size(), size_t(2));
        QCOMPARE(lback[0].first, qint64(125));
        QVERIFY(lback[0].second == lists[0].second);
        QCOMPARE(lback[1].first, qint64(96));
        QVERIFY(lback[1].second.empty());
    }

    // The campaigns' text written a piece at a time is the text the store writes for their JSON,
    // byte for byte, whatever the text and numbers in them.
    void campaignsTextIsTheStoresText_data()
    {
        QTest::addColumn<int>("campaigns");
        QTest::addColumn<int>("fiches");   // in each campaign but the last, which has none
        QTest::newRow("no campaign") << 0 << 0;
        QTest::newRow("one without fiches") << 1 << 0;
        // Campaigns 0 and 1 get two fiches each, with ids 0, 1, 100 and 101, and campaign 2 gets
        // none, so an empty list follows filled ones.
        QTest::newRow("several") << 3 << 2;
    }
    void campaignsTextIsTheStoresText()
    {
        QFETCH(int, campaigns);
        QFETCH(int, fiches);
        // Quotes, backslashes, control characters, a line break, a character beyond the BMP, a
        // name that sorts before "fiches" and one after it, empty containers, numbers.
        const std::string awkward = "\"q\" \\ \x01\x1f\t\n\u00e9 \U0001F600 </script>";
        Json attributes = Json::object();
        attributes["zz"] = Json::array();
        // The quote is in a member name, so names need escaping as much as values do.
        attributes["a\"b"] = Json::object();
        // This attribute has the same name as the campaign's own list of fiches but lies one level
        // deeper. The numbers include a negative zero, an exponent and an integer beyond 32 bits.
        attributes["fiches"] = Json::array({1.5, -0.0, 1e300, 12345678901234, -7, 0.1});
        attributes["nested"] = {{"x", Json::array({{{"y", nullptr}, {"b", true}}})}, {"empty", ""}, {"text", awkward}};
        CampaignList list;
        for (int c = 0; c < campaigns; ++c) {
            auto campaign = std::make_shared<Campaign>();
            campaign->id = 10 + c;
            campaign->idno = QString::fromStdString(awkward);
            campaign->label = QStringLiteral("Campagne %1 😀").arg(c);
            campaign->attributes = attributes;
            // The first condition leaves the last campaign without fiches. With a single campaign
            // it fails at once, whatever the fiches column says.
            for (int f = 0; c + 1 < campaigns && f < fiches; ++f) {
                auto fiche = std::make_shared<Fiche>(fullFiche());
                fiche->id = 100 * c + f;
                fiche->label = QString::fromStdString(awkward);
                fiche->attributes = attributes;
                campaign->fiches.push_back(fiche);
            }
            list.push_back(campaign);
        }
        // The reference text is made the long way: the whole array is built in memory and then
        // written in one go with its members sorted.
        Json dom = Json::array();
        for (const auto &c : list)
            dom.push_back(cachejson::toJson(*c));
        std::string expected;
        storejson::writeSorted(dom, nlohmann::detail::output_adapter<char, std::string>(expected), 2);

        // The calls have a fixed order: beginCampaign, addFiche for each of its fiches,
        // endCampaign, and finish once after the last campaign. Each take must return only what
        // was written since the previous one, or the joined text would repeat itself.
        cachejson::CampaignsText writer;
        std::string text;
        for (const auto &c : list) {
            writer.beginCampaign(*c);
            for (const auto &f : c->fiches) {
                writer.addFiche(*f);
                text += writer.take();   // taken in pieces, as a save hands them to the disk
            }
            writer.endCampaign();
        }
        writer.finish();
        // This last take collects what endCampaign and finish wrote. With no campaign it is the
        // only one, and must give the text of an empty array.
        text += writer.take();
        QCOMPARE(QByteArray::fromStdString(text), QByteArray::fromStdString(expected));
        // The text has its members in sorted order, so it is compared with the sorted form of dom
        // and not with dom itself.
        QVERIFY(storejson::parseSorted(text) == storejson::sorted(dom));
    }

    // ---- builders ----

    void objectChoice_data()
    {
        QTest::addColumn<QString>("objects");   // JSON array of related objects
        QTest::addColumn<qint64>("expectedId"); // 0: none
        // The first related object whose code is "recole" is chosen, even when others come before
        // it. Without such a code the first object in the answer is taken.
        QTest::newRow("recole second") << R"([{"object_id":1,"name":"A","relationship_type_code":"autre"},{"object_id":2,"name":"B","relationship_type_code":"recole"}])" << qint64(2);
        QTest::newRow("no recole: first") << R"([{"object_id":5,"name":"A","relationship_type_code":"autre"},{"object_id":6,"name":"B"}])" << qint64(5);
        // Object 7 has no code and is passed over. 8 and 9 both qualify, and the earlier one wins.
        QTest::newRow("two recole: first of them") << R"([{"object_id":7,"name":"A"},{"object_id":8,"name":"B","relationship_type_code":"recole"},{"object_id":9,"name":"C","relationship_type_code":"recole"}])" << qint64(8);
        QTest::newRow("none") << "[]" << qint64(0);
    }
    void objectChoice()
    {
        QFETCH(QString, objects);
        QFETCH(qint64, expectedId);
        Fiche f;
        f.id = 1;
        f.label = QStringLiteral("Fiche");
        f.objectId = 99;              // a previous merge's object goes when the answer has none
        f.objectLabel = QStringLiteral("ancien");
        cache::applyOccurrenceDetail(f, answer(Json::parse(objects.toStdString())));
        QVERIFY(f.detailLoaded);
        if (expectedId == 0) {
            QVERIFY(!f.objectId);
            QVERIFY(!f.objectLabel);
            // The cleared members must also vanish from the JSON, or the former object would
            // return on the next load.
            const Json j = cachejson::toJson(f);
            QVERIFY(!j.contains("objectId") && !j.contains("objectLabel"));
        } else {
            QVERIFY(f.objectId == std::optional<qint64>(expectedId));
            QVERIFY(f.objectLabel && !f.objectLabel->isEmpty());
        }
    }

    void detailMerge()
    {
        Fiche kept;
        kept.id = 1;
        kept.label = QStringLiteral("Étiquette de campagne");
        kept.editAttributes = Json::parse(R"({"done":[]})");
        Json a = answer();
        a["ca_occurrences.constatEtat"] = bundle({{"constatEtat", "bon"}});
        // An empty bundle adds no key to the merged map, which is why the expected text below
        // holds constatEtat alone.
        a["ca_occurrences.vide"] = Json::object();
        cache::applyOccurrenceDetail(kept, a);
        // The preferred label of the answer does not replace a label the fiche already has. It is
        // used only when the label is empty, as for the unnamed fiche below.
        QCOMPARE(kept.label, QStringLiteral("Étiquette de campagne"));
        // The "ca_occurrences." prefix is removed from the key, and the bundle is flattened into
        // an array of value records.
        QVERIFY(kept.attributes->dump() == std::string(R"({"constatEtat":[{"constatEtat":"bon"}]})"));
        // related is set even though the answer lists nothing, so "loaded and empty" differs from
        // a fiche whose detail was never merged.
        QVERIFY(kept.related && kept.related->objects.empty());
        QVERIFY(*kept.editAttributes == Json::parse(R"({"done":[]})")); // not touched
        QVERIFY(!kept.object);

        Fiche unnamed;
        unnamed.id = 2;
        cache::applyOccurrenceDetail(unnamed, answer(Json::array(), Json::array(), QStringLiteral("Nom du serveur")));
        QCOMPARE(unnamed.label, QStringLiteral("Nom du serveur"));

        // A second merge replaces the attribute map whole.
        Json b = answer();
        b["ca_occurrences.autre"] = bundle({{"autre", "x"}});
        cache::applyOccurrenceDetail(kept, b);
        // constatEtat from the first merge is gone, because attributes missing from the newer
        // answer are not carried over.
        QVERIFY(kept.attributes->dump() == std::string(R"({"autre":[{"autre":"x"}]})"));
    }

    void buildCampaign()
    {
        // Against the known ids 10 and 12, entry 11 is skipped and 10 counts twice, which gives
        // the three fiches 10, 12, 10. Entry 12 has no idno, so its record gets an empty one.
        const Json occurrences = Json::parse(R"([
            {"occurrence_id":10,"name":"F10","idno":"R10"},
            {"occurrence_id":11,"name":"Autre campagne"},
            {"occurrence_id":12,"name":"F12"},
            {"occurrence_id":10,"name":"F10 bis","idno":"R10"}])");
        Json a = answer(Json::array(), occurrences, QStringLiteral("Nom préféré"));
        // The surrounding spaces are trimmed for the decennal member, which is expected as
        // "2016-2025".
        a["ca_occurrences.recolement_decennal"] = bundle({{"recolement_decennal", "  2016-2025 "}});
        // The end date comes first in this bundle, so datesEffectives must be picked by the name
        // date_campagne_debut and not by position.
        a["ca_occurrences.date_campagne_c"] = bundle({{"date_campagne_fin", "fin"}, {"date_campagne_debut", "03/04/2024"}});
        a["ca_occurrences.campagne_date_pv"] = bundle({{"campagne_date_pv", "05/06/2024"}, {"autre", "x"}});
        // One bundle supplies two members here: caracteristiques and moyens are each read from
        // their own field.
        a["ca_occurrences.campagne_methode_c"] = bundle({{"campagne_caracteristiques", "carac"}, {"campagne_moyens", "moyens"}});

        const QSet<qint64> known{10, 12};
        // The third argument is a label known beforehand. It is empty here, so the preferred label
        // of the answer is used.
        const auto c = cache::buildCampaign(7, QStringLiteral("C7"), QString(), a, known);
        QCOMPARE(c->id, qint64(7));
        QCOMPARE(c->idno, QStringLiteral("C7"));
        QCOMPARE(c->label, QStringLiteral("Nom préféré"));
        QCOMPARE(c->decennal, QStringLiteral("2016-2025"));
        QCOMPARE(c->datesEffectives, QStringLiteral("03/04/2024"));
        QCOMPARE(c->datePv, QStringLiteral("05/06/2024"));
        QCOMPARE(c->caracteristiques, QStringLiteral("carac"));
        QCOMPARE(c->moyens, QStringLiteral("moyens"));
        // A bundle that the answer lacks gives an empty string, and no placeholder key is added to
        // the attributes.
        QCOMPARE(c->datesPrevisionnelles, QString());
        QCOMPARE(c->champsCouverts, QString());
        QVERIFY(c->attributes.contains("recolement_decennal"));
        QVERIFY(!c->attributes.contains("campagne_date_prev"));
        // Known ids only, in order, a duplicate giving a second record.
        QCOMPARE(c->fiches.size(), size_t(3));
        QCOMPARE(c->fiches[0]->id, qint64(10));
        QCOMPARE(c->fiches[0]->idno, QStringLiteral("R10"));
        QCOMPARE(c->fiches[0]->label, QStringLiteral("F10"));
        QCOMPARE(c->fiches[1]->id, qint64(12));
        QCOMPARE(c->fiches[1]->idno, QString());
        QCOMPARE(c->fiches[2]->label, QStringLiteral("F10 bis"));
        // The two entries for id 10 are separate objects, so changing one does not change the
        // other.
        QVERIFY(c->fiches[0] != c->fiches[2]);
        for (const auto &f : c->fiches) {
            QVERIFY(!f->detailLoaded);
            // Fiches listed by a campaign carry only id, idno and label. Their detail stays unset
            // until applyOccurrenceDetail merges it.
            QVERIFY(!f->attributes && !f->related && !f->objectId && !f->object && !f->editAttributes);
        }

        // A label that is given wins over the preferred label in the answer, and an answer without
        // occurrences gives a campaign without fiches, even though ids are known.
        const auto named = cache::buildCampaign(8, QString(), QStringLiteral("Nom du résultat"), answer(), known);
        QCOMPARE(named->label, QStringLiteral("Nom du résultat"));
        QCOMPARE(named->decennal, QString());
        QVERIFY(named->fiches.empty());
    }
};

// This macro supplies a main with a core application and no GUI. The moc include has to follow the
// class, since a Q_OBJECT class defined in a .cpp file needs its generated code compiled in the
// same unit.
QTEST_GUILESS_MAIN(TestCacheRecords)
#include "tst_cacherecords.moc"
