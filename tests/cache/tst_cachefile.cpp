// data.json through the real store files: load, save, reset, failures and overlapping saves.
#include "cache/builders.h"
#include "cache/cachejson.h"
#include "cache/stats.h"
#include "support/freshstats.h"
#include "support/profile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

namespace {

// A file that cannot be opened gives a null value, which the is_object check in the round-trip
// test rejects. Malformed text is another matter: parse throws, so the running test fails there.
Json readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return Json();
    return Json::parse(f.readAll().toStdString());
}

// QVERIFY returns from this helper only, not from the test that called it: after a failed open the
// test is marked as failed but its next lines still run.
void writeFile(const QString &path, const QByteArray &content)
{
    // The file is closed when f goes out of scope, so the content is flushed before the caller
    // goes on to load it.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Member names in byte order at every depth, as the store gives objects back.
std::string sortedDump(const Json &value)
{
    // The text is parsed again into nlohmann::json, whose default object type keeps its keys
    // sorted. Two values that differ only in member order then give the same string; the order of
    // array elements still counts.
    return nlohmann::json::parse(value.dump()).dump();
}

// Builds new records at each call, so a test can hand one set to the cache, change it there, and
// call again for an untouched reference.
CampaignList sampleCampaigns()
{
    auto fiche = std::make_shared<Fiche>();
    fiche->id = 501;
    fiche->idno = QStringLiteral("R-501");
    fiche->label = QStringLiteral("Assiette");
    fiche->detailLoaded = true;
    fiche->objectId = 77;
    fiche->objectLabel = QStringLiteral("Assiette creuse");
    // The keys are out of name order at both depths, which is what makes the sort visible: zz
    // before aa and b before a here, the reverse once loaded.
    fiche->attributes = Json::parse(R"({"zz":[{"b":1,"a":"é"}],"aa":["x"]})");
    RelatedSet rel;
    RelatedRecord obj;
    obj.id = 77;
    obj.label = QStringLiteral("Assiette creuse");
    obj.relationshipTypeCode = QStringLiteral("recole");
    rel.objects.push_back(obj);
    fiche->related = rel;
    ObjectSummary o;
    o.id = 77;
    o.label = QStringLiteral("Assiette creuse");
    o.attributes = Json::parse(R"({"materiau":[{"z":"1","a":"2"}]})");
    // A base64 data URL, so saving the sample also has a picture to move into the images
    // directory. A test that wants no conversion at load resets this field first.
    o.thumbDataUrl = QByteArray("data:image/png;base64,iVBORw0KGgo=");
    fiche->object = o;

    // Its object, attributes and related records stay unset, which lets the round trip check that
    // unset fields leave no key in the file.
    auto plain = std::make_shared<Fiche>();
    plain->id = 502;
    plain->label = QStringLiteral("Sans détail");

    auto c = std::make_shared<Campaign>();
    c->id = 12;
    c->idno = QStringLiteral("C-12");
    c->label = QStringLiteral("Campagne « céramique »");
    c->decennal = QStringLiteral("2016-2025");
    c->attributes = Json::parse(R"({"recolement_decennal":[{"recolement_decennal":"2016-2025"}],"a":["b"]})");
    // The order matters to the tests, which reach the records by position: fiches[0] is the
    // detailed one, fiches[1] the plain one.
    c->fiches = {fiche, plain};
    return {c};
}

} // namespace

// Qt Test runs each private slot as a test and takes the rows of a slot from the one named with
// _data after it. Tests that touch files make their own TestProfile, so files and counters start
// fresh. They load before the first save, and p.restart() plays a quit and a new start on the same
// files: the cache must be fetched again from p.cache() after it.
class TestCacheFile : public QObject {
    Q_OBJECT
private slots:
    // The test puts no data.json in place, and the load must still succeed rather than raise for
    // the absent file.
    void firstStartGivesAnEmptyCache()
    {
        TestProfile p;
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        QVERIFY(cache.state().campaigns().empty());
        // QString equality treats null and empty as the same, so either passes here.
        QCOMPARE(cache.state().syncedAt(), QString());
        QVERIFY(cache.lists().exportLists().empty());
    }

    void roundTripSortsMembers()
    {
        TestProfile p;
        {
            CacheService &cache = p.cache();
            runTask(cache.loadCache());
            cache.state().setCampaigns(sampleCampaigns());
            cache.state().setSyncedAt(QStringLiteral("2025-03-01T08:15:30.000Z"));
            cache.lists().setEntry(125, {{215, "oui", "Oui"}, {216, "non", "Non"}});
            // An empty list is an entry in its own right: it is written as [96,[]] and must be
            // found again after the load.
            cache.lists().setEntry(96, {});
            runTask(cache.saveCache());
            // Loading the new profile wrote nothing, so this save is the first write counted.
            QCOMPARE(cache.fileWrites(), quint64(1));
        }
        const Json file = readFile(p.dataFile());
        QVERIFY(file.is_object());
        // The four are campaigns, listOptions, syncedAt and journal. The pendingChanges and drafts
        // keys are left out while those lists are empty.
        QCOMPARE(file.size(), size_t(4));   // and the id its journal must name
        QVERIFY(file["journal"]["id"].is_string());
        QVERIFY(file["syncedAt"] == Json("2025-03-01T08:15:30.000Z"));
        // Lists are stored as pairs of id and options, in the order they were set and not by
        // number: 125 comes before 96.
        QVERIFY(file["listOptions"].dump() ==
                 std::string(R"([[125,[{"id":215,"idno":"oui","label":"Oui"},{"id":216,"idno":"non","label":"Non"}]],[96,[]]])"));
        const Json fiche = file["campaigns"][0]["fiches"][0];
        QVERIFY(fiche["id"].is_number_integer());
        // The bare fiche shows that an unset field is left out of the file, not written as null.
        QVERIFY(!file["campaigns"][0]["fiches"][1].contains("objectId"));
        QVERIFY(!file["campaigns"][0]["fiches"][1].contains("attributes"));
        QVERIFY(!fiche.contains("editAttributes"));

        // A second call gives the reference, since the records handed to setCampaigns now belong
        // to the state.
        const CampaignList original = sampleCampaigns();
        p.restart();
        CacheService &cache = p.cache();
        cache.lists().setEntry(999, {{1, "x", "X"}});   // loadCache does not clear the lists
        runTask(cache.loadCache());
        QCOMPARE(cache.state().syncedAt(), QStringLiteral("2025-03-01T08:15:30.000Z"));
        QCOMPARE(cache.state().campaigns().size(), size_t(1));
        const auto &loaded = cache.state().campaigns()[0];
        // toJson turns both records into plain data, so one comparison covers all the fields it
        // writes, and sortedDump removes the difference in member order that the load brings.
        QVERIFY(sortedDump(cachejson::toJson(*loaded)) == sortedDump(cachejson::toJson(*original[0])));
        // Attribute maps come back with their members in name order.
        QVERIFY(loaded->fiches[0]->attributes->dump() == std::string(R"({"aa":["x"],"zz":[{"a":"é","b":1}]})"));
        QVERIFY(loaded->fiches[0]->object->thumbDataUrl == original[0]->fiches[0]->object->thumbDataUrl);
        QVERIFY(!loaded->fiches[1]->objectId);
        const auto lists = cache.lists().exportLists();
        // List 999, set before the load, plus 125 and 96 from the file make three; 999 stays first
        // because the loaded ones are added after it.
        QCOMPARE(lists.size(), size_t(3));
        QCOMPARE(lists[0].first, qint64(999));
        QCOMPARE(cache.lists().optionsOfList(125).size(), size_t(2));
        // The first half guards the dereference and also tells an empty list from one that is not
        // there.
        QVERIFY(cache.lists().entry(96) && cache.lists().entry(96)->empty());
        QVERIFY(cache.lists().yesNoOf(125));
    }

    // Campaigns are read from the file's text, several at once: the records are those that the
    // same JSON gives, in file order, non-objects skipped; a medium's thumbnail equal to its
    // object's is held once; the statistics' facts come derived, and right.
    void fileWithManyCampaignsLoadsInOrder()
    {
        TestProfile p;
        Json campaigns = Json::array();
        for (int i = 0; i < 7; ++i) {
            // A new sample for each turn: the records are shared pointers, so reusing one would
            // change the campaigns built before it.
            CampaignList sample = sampleCampaigns();
            // Ids run from 100 to 106 in file order, so the id at index i later shows whether the
            // order was kept.
            sample[0]->id = 100 + i;
            auto &object = *sample[0]->fiches[0]->object;
            // The medium takes the very text of the object's thumbnail, the case in which the load
            // may hold one copy for both.
            object.media = std::vector<MediaItem>{{std::nullopt, QStringLiteral("http://h/m.png"), object.thumbDataUrl, true}};
            // Every record carries "oui" here, yet those with an even i must count 0 below: the
            // count follows attributes, not editAttributes.
            sample[0]->fiches[0]->editAttributes = Json::parse(R"({"done":[{"done":{"value":"oui"}}]})");
            // An odd i gets the done and presence values that count as one recole, an even i gets
            // neither. That is why the expected figure at the end is i % 2.
            sample[0]->fiches[0]->attributes = Json::parse(i % 2 ? R"({"done":["oui"],"presence_bien":["Vu"]})" : R"({"zz":[1]})");
            campaigns.push_back(cachejson::toJson(*sample[0]));
            // The number goes in after the fourth campaign, at index 4. The array then has eight
            // elements, of which seven must load, and those after the number must not be lost or
            // shifted.
            if (i == 3)
                campaigns.push_back(5);
        }
        // An indent of 1 spreads the text over many lines, so a reader that finds the campaigns in
        // the text itself has to cope with white space between and inside them.
        writeFile(p.dataFile(), QByteArray::fromStdString(Json{{"campaigns", campaigns}, {"syncedAt", "s"}}.dump(1)));
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        // The reference goes through the parsed JSON, the other way to the same records; any
        // difference between the two readers shows up in the loop.
        const CampaignList expected = cachejson::campaignsFromJson(campaigns);
        const CampaignList &loaded = cache.state().campaigns();
        QCOMPARE(loaded.size(), size_t(7));
        QCOMPARE(expected.size(), size_t(7));
        for (size_t i = 0; i < loaded.size(); ++i) {
            QCOMPARE(loaded[i]->id, qint64(100 + i));
            QVERIFY(sortedDump(cachejson::toJson(*loaded[i])) == sortedDump(cachejson::toJson(*expected[i])));
            const ObjectSummary &object = *loaded[i]->fiches[0]->object;
            QVERIFY(object.media->at(0).thumbDataUrl->text() == object.thumbDataUrl->text());
            // Asked before campaignStats is called on this campaign, so that call cannot be what
            // derived the facts. The const view also limits the check to reading the record.
            QVERIFY(std::as_const(*loaded[i]->fiches[0]).attributes.hasProgressFacts());
            QCOMPARE(campaignStats(*loaded[i]), freshStats(*loaded[i]));
            QCOMPARE(campaignStats(*loaded[i]).recoles, int(i % 2));
        }
    }

    // A data.json of the earlier layout (thumbnails as data URLs inside it) loads unchanged, then
    // is converted once: its thumbnails move into files named by their content, which give back
    // the same data URLs after a restart; a text that is not a plain base64 data URL stays text.
    void earlierLayoutIsConvertedOnceWithoutLoss()
    {
        TestProfile p;
        const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
        const QByteArray url = "data:image/png;base64," + png.toBase64();
        // There is no base64 marker, so this is the text that has to stay in data.json as it is.
        const QByteArray odd = "data:image/gif;charset=x,raw";
        CampaignList sample = sampleCampaigns();
        auto &object = *sample[0]->fiches[0]->object;
        object.thumbDataUrl = url;
        // The first medium repeats the object's picture, so both must end up naming one file; the
        // second keeps its text. One record thus covers both outcomes.
        object.media = std::vector<MediaItem>{{std::nullopt, QStringLiteral("http://h/a.png"), url, true},
                                              {std::nullopt, QStringLiteral("http://h/b.gif"), odd, false}};
        const Json campaigns = Json::array({cachejson::toJson(*sample[0])});
        // The laterKey member is not one of the cache's own. The conversion rewrites the file
        // whole, so it has to carry such a key across.
        const std::string before = Json{{"campaigns", campaigns}, {"syncedAt", "s"}, {"laterKey", Json::array({1})}}.dump(2);
        // Checks the starting point: if toJson already wrote file names, the rest would pass
        // without anything having been converted.
        QVERIFY(before.find("thumbDataUrl") != std::string::npos);
        writeFile(p.dataFile(), QByteArray::fromStdString(before));

        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        // This shared pointer is kept across the conversion to show further down that the record
        // in memory changes too, not just the file.
        const auto fiche = cache.state().campaigns()[0]->fiches[0];
        QCOMPARE(fiche->object->thumbDataUrl->text(), url);
        // The conversion may still be running when loadCache returns, so the counter is polled
        // while events are processed. The lines below read the result from disk and depend on this
        // wait.
        QTRY_COMPARE(cache.fileWrites(), quint64(1));   // the conversion, started by the load

        const Json file = readFile(p.dataFile());
        QVERIFY(file["laterKey"] == Json::array({1}));   // other keys kept as they were
        const Json written = file["campaigns"][0]["fiches"][0]["object"];
        QVERIFY(!written.contains("thumbDataUrl"));
        const std::string name = written["thumbFile"].get<std::string>();
        // The name is the media type, a semicolon, then the 64 hex digits of the SHA-256 of the
        // decoded bytes, not of the URL's text. Equal pictures therefore get equal names and share
        // one file.
        QCOMPARE(QByteArray::fromStdString(name), "image/png;" + QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
        QVERIFY(written["media"][0]["thumbFile"] == written["thumbFile"]);
        QVERIFY(written["media"][1]["thumbDataUrl"] == Json(odd.toStdString()));
        const QString image = ImageFiles::pathOf(p.cacheDir() + QStringLiteral("/images"), QByteArray::fromStdString(name));
        QFile kept(image);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The file holds the decoded picture, without the base64 text or the data URL prefix.
        QCOMPARE(kept.readAll(), png);
        // Like data.json, the owner's only.
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Covers the picture, the directory that holds it and the images directory; a single group
        // or other bit on one of them fails the test.
        for (const QString &path : {image, QFileInfo(image).path(), p.cacheDir() + QStringLiteral("/images")})
            QVERIFY2(!(QFileInfo(path).permissions() & others), qPrintable(path));
        // The records now hold the name only, and read the same text from the file.
        QVERIFY(!fiche->object->thumbDataUrl->held());
        QCOMPARE(fiche->object->media->at(0).thumbDataUrl->text(), url);
        // This text has no file to be read from, so it must still come from the record itself.
        QCOMPARE(fiche->object->media->at(1).thumbDataUrl->text(), odd);

        p.restart();
        CacheService &again = p.cache();
        runTask(again.loadCache());
        // The right-hand side was built before the conversion, with the data URLs in it, so
        // equality means that the text rebuilt from the picture's file is the same to the byte.
        QVERIFY(sortedDump(cachejson::toJson(*again.state().campaigns()[0])) == sortedDump(campaigns[0]));
        // Gives a conversion wrongly started by this load time to ask for its save; a zero read at
        // once would show nothing.
        QTest::qWait(50);
        QCOMPARE(again.saveRequests(), quint64(0));    // converted once only

        // A thumbnail no record names any more leaves the cache directory at the next save.
        again.state().modify([&] { again.state().campaigns()[0]->fiches[0]->object.reset(); });
        // Resetting the object dropped both uses of the name, its own and its first medium's, so
        // no record refers to the picture when this save decides which files to keep.
        runTask(again.saveCache());
        QVERIFY(!QFile::exists(image));
        // Only the object went; the fiche that held it and its neighbour are both still there.
        QCOMPARE(again.state().campaigns()[0]->fiches.size(), size_t(2));
    }

    // A conversion that cannot finish (here the thumbnails' directory cannot be made) fails before
    // data.json is touched: the earlier file is still there, whole, and loads again.
    void interruptedConversionLeavesTheEarlierFile()
    {
        TestProfile p;
        const QByteArray before = QByteArray::fromStdString(
            Json{{"campaigns", Json::array({cachejson::toJson(*sampleCampaigns()[0])})}, {"syncedAt", "s"}}.dump(2));
        writeFile(p.dataFile(), before);
        // A regular file under the directory's name makes its creation fail whatever the user's
        // rights are, whereas permission bits would not stop root.
        writeFile(p.cacheDir() + QStringLiteral("/images"), "not a directory");
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        // The save is called directly so that its failure comes back to the test as text, instead
        // of being lost in the work the load starts by itself.
        const QString failure = taskFailure(cache.saveCache());
        QVERIFY(failure.contains(QStringLiteral("os error")));
        // The pictures have to be stored before data.json is replaced. In the other order the file
        // could name pictures that do not exist, with the text that held them already gone.
        QCOMPARE(cache.fileWrites(), quint64(0));
        QFile file(p.dataFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // The record still gives its thumbnail: a text may be swapped for a file name only once
        // the file is there.
        QCOMPARE(cache.state().campaigns()[0]->fiches[0]->object->thumbDataUrl->text(),
                 QByteArray("data:image/png;base64,iVBORw0KGgo="));

        // The blocking file is still in place, so this load again has only the text inside
        // data.json to take the thumbnail from.
        p.restart();
        runTask(p.cache().loadCache());
        QCOMPARE(p.cache().state().campaigns()[0]->fiches[0]->object->thumbDataUrl->text(),
                 QByteArray("data:image/png;base64,iVBORw0KGgo="));
    }

    void loadCacheKeyVariants_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("campaigns");
        QTest::addColumn<QString>("syncedAt");
        QTest::addColumn<int>("lists");   // entries after load, list 999 set beforehand
        // The single list is 999, which the test sets itself. An absent key, a null and an empty
        // array must all leave it alone.
        QTest::newRow("no keys") << QByteArray("{}") << 0 << QString() << 1;
        QTest::newRow("nulls") << QByteArray(R"({"campaigns":null,"syncedAt":null,"listOptions":null})") << 0 << QString() << 1;
        QTest::newRow("empty list options") << QByteArray(R"({"campaigns":[],"syncedAt":"x","listOptions":[]})") << 0 << "x" << 1;
        // The file names 999 again and adds 5, which gives 2 and not 3: a loaded list takes the
        // place of the one with the same id.
        QTest::newRow("one of each") << QByteArray(R"({"campaigns":[{"id":1,"fiches":[{"id":2}]}],"syncedAt":"2025-01-01T00:00:00.000Z","listOptions":[[999,[]],[5,[]]]})")
                                     << 1 << "2025-01-01T00:00:00.000Z" << 2;
    }
    void loadCacheKeyVariants()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, campaigns);
        QFETCH(QString, syncedAt);
        QFETCH(int, lists);
        TestProfile p;
        writeFile(p.dataFile(), content);
        CacheService &cache = p.cache();
        cache.lists().setEntry(999, {{1, "x", "X"}});
        runTask(cache.loadCache());
        QCOMPARE(int(cache.state().campaigns().size()), campaigns);
        QCOMPARE(cache.state().syncedAt(), syncedAt);
        QCOMPARE(int(cache.lists().exportLists().size()), lists);
    }

    void resetCacheEmptiesMemoryAndFile()
    {
        TestProfile p;
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        cache.state().setCampaigns(sampleCampaigns());
        cache.state().setSyncedAt(QStringLiteral("2025-03-01T08:15:30.000Z"));
        cache.lists().setEntry(125, {{215, "oui", "Oui"}});
        // Saved first, so that the reset has a filled file to empty and not just memory.
        runTask(cache.saveCache());
        cache.state().setError(QStringLiteral("échec"));
        cache.state().setProgress(QStringLiteral("Authentification…"));
        cache.state().setSyncing(true);
        cache.state().setLoadingFiche(true);

        // Created after the setters above, so that the signals counted are those of the reset.
        QSignalSpy changed(&cache.state(), &SyncState::changed);
        runTask(cache.resetCache());
        QVERIFY(changed.count() > 0);
        QVERIFY(cache.state().campaigns().empty());
        QCOMPARE(cache.state().syncedAt(), QString());
        QCOMPARE(cache.state().error(), QString());
        QCOMPARE(cache.state().progress(), QString());
        // The reset clears the two messages but leaves both activity flags as they were set.
        QVERIFY(cache.state().syncing());
        QVERIFY(cache.state().loadingFiche());
        QVERIFY(cache.lists().exportLists().empty());
        // The keys stay, with empty values, in name order; a reset file is not an empty object.
        QVERIFY(p.storedData().dump() == std::string(R"({"campaigns":[],"listOptions":[],"syncedAt":""})"));
    }

    // Changes not yet sent are written at once, outlive a reset (they name their instance) and
    // a restart, and leave the file as before once there are none.
    // Changes not sent and drafts (typed, not saved) are kept the same way, each under its key.
    void pendingChangesSurviveResetAndRestart_data()
    {
        QTest::addColumn<bool>("draft");
        QTest::newRow("pendingChanges") << false;
        QTest::newRow("drafts") << true;
    }

    void pendingChangesSurviveResetAndRestart()
    {
        QFETCH(bool, draft);
        // The two kinds must not mix: keeping a draft must not create the pendingChanges key, nor
        // the reverse, so the test checks the other key as well.
        const char *key = draft ? "drafts" : "pendingChanges";
        const char *otherKey = draft ? "pendingChanges" : "drafts";
        const auto put = [draft](CacheService &cache, PendingChange c) {
            if (draft)
                cache.state().putDraft(std::move(c));
            else
                cache.state().putPending(std::move(c));
        };
        // The return type is spelled out so that the state's own vector comes back by reference; a
        // deduced type would copy it at each call.
        const auto kept = [draft](CacheService &cache) -> const std::vector<PendingChange> & {
            return draft ? cache.state().drafts() : cache.state().pendingChanges();
        };
        TestProfile p;
        PendingChange change;
        change.ficheId = 42;
        change.instance = QStringLiteral("https://a.example.org/providence");
        // A number beside text with an accent and guillemets: the comparison after the restart
        // needs each to come back with its type and characters unchanged.
        change.groups.push_back({"constatEtat", Json{{"etat_global", 7}, {"remarques_etatActuel", "Fêlure « col »"}},
                                 Json{{"etat_global", ""}, {"remarques_etatActuel", ""}}});
        change.done = QStringLiteral("oui");
        change.doneBase = QStringLiteral("non");
        change.since = QStringLiteral("2025-03-01T08:15:30.000Z");
        {
            CacheService &cache = p.cache();
            runTask(cache.loadCache());
            cache.state().setCampaigns(sampleCampaigns());
            runTask(cache.saveCache());
            put(cache, change);
            // Writes the list without a full saveCache; the campaigns saved just before must still
            // be in the stored data afterwards.
            runTask(cache.savePendingChanges());
            Json file = p.storedData();
            QCOMPARE(file[key].size(), std::size_t(1));
            QVERIFY(!file.contains(otherKey));
            QCOMPARE(file["campaigns"].size(), sampleCampaigns().size());
            // Empties the campaigns but not this list, in memory and on disk alike. It is also why
            // the last check of the test expects no campaigns.
            runTask(cache.resetCache());
            QCOMPARE(kept(cache).size(), std::size_t(1));
            QCOMPARE(p.storedData()[key].size(), std::size_t(1));
        }
        p.restart();
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        QCOMPARE(kept(cache).size(), std::size_t(1));
        QVERIFY(kept(cache).front() == change);
        if (draft) {
            // Lookups take the fiche's id and its instance together: 42 on another instance is a
            // different record and must not match.
            QVERIFY(cache.state().draftFor(42, change.instance));
            QVERIFY(!cache.state().draftFor(42, QStringLiteral("https://b.example.org")));
            QVERIFY(cache.state().pendingChanges().empty());
        } else {
            QVERIFY(cache.state().pendingFor(42, change.instance));
            QVERIFY(!cache.state().pendingFor(42, QStringLiteral("https://b.example.org")));
            // The reverse of pendingFor: it answers when the same id has a change kept under an
            // instance other than the one given.
            QVERIFY(cache.state().pendingElsewhere(42, QStringLiteral("https://b.example.org")));
            QVERIFY(cache.state().drafts().empty());
        }

        // With no groups and no done value there is nothing left to send. Putting it for the same
        // fiche and instance removes the kept entry instead of storing an empty one.
        PendingChange none;
        none.ficheId = 42;
        none.instance = change.instance;
        put(cache, none);
        runTask(cache.saveCache());
        // With the list empty its key is gone altogether, not left behind as an empty array.
        QVERIFY(p.storedData().dump() == std::string(R"({"campaigns":[],"listOptions":[],"syncedAt":""})"));
    }

    // Two processes on one profile: one keeps a change (or a draft) and quits; the other, started
    // before, saves its synchronisation. The change stays in the file and in the other's memory.
    void anotherProcessesChangesSurviveThisOnesSave_data()
    {
        QTest::addColumn<bool>("draft");
        QTest::newRow("pendingChanges") << false;
        QTest::newRow("drafts") << true;
    }
    void anotherProcessesChangesSurviveThisOnesSave()
    {
        QFETCH(bool, draft);
        TestProfile p;
        CacheService &running = p.cache();
        // Loaded before the other service writes, so this one's memory knows nothing of the change
        // to come.
        runTask(running.loadCache());
        PendingChange change;
        change.ficheId = 7;
        change.instance = QStringLiteral("https://a.example.org/providence");
        change.groups.push_back({"constatEtat", Json{{"etat_global", 3}}, Json{{"etat_global", ""}}});
        change.since = QStringLiteral("2025-03-01T08:15:30.000Z");
        {
            // Plays the second process: its own registry, settings and cache on the same data
            // directory, so the change can reach the first one only through the files. At the end
            // of the block they are destroyed in reverse order, the cache before the settings and
            // stores it was given.
            StoreRegistry stores(p.dataDir());
            Settings settings(stores, p.secrets());
            CacheService other(p.transport(), settings, stores, TestProfile::requiredLists());
            runTask(other.loadCache());
            if (draft)
                other.state().putDraft(change);
            else
                other.state().putPending(change);
            runTask(other.savePendingChanges());
        }
        running.state().setCampaigns(sampleCampaigns());
        // The change is not in this service's memory, so the save can keep it only by taking it
        // from disk first; writing memory alone would erase it.
        runTask(running.saveCache());

        // Read from data.json itself and not through the journal: replacing all the campaigns
        // makes this save write the file whole.
        const Json file = readFile(p.dataFile());
        QCOMPARE(file["campaigns"].size(), sampleCampaigns().size());
        const std::vector<PendingChange> inFile = cachejson::pendingFromJson(file[draft ? "drafts" : "pendingChanges"]);
        QCOMPARE(inFile.size(), std::size_t(1));
        QVERIFY(inFile.front() == change);
        const std::vector<PendingChange> &kept = draft ? running.state().drafts() : running.state().pendingChanges();
        QCOMPARE(kept.size(), inFile.size());
        QVERIFY(kept == inFile);
    }

    void failedSaveKeepsMemoryAndRaises()
    {
        TestProfile p;
        CacheService &cache = p.cache();
        runTask(cache.loadCache());   // opens data.json
        cache.state().setCampaigns(sampleCampaigns());
        // The data directory becomes a regular file: writes fail whoever runs the test.
        QVERIFY(QDir(p.dataDir()).removeRecursively());
        // The directory's path is now a file, so nothing can be created beneath it, neither a
        // temporary file nor a journal.
        writeFile(p.dataDir(), "not a directory");
        const QString failure = taskFailure(cache.saveCache());
        QVERIFY2(!failure.isEmpty(), "the save should have failed");
        QVERIFY(failure.contains(QStringLiteral("os error")));
        QCOMPARE(cache.state().campaigns().size(), size_t(1));

        // Once the directory is back, the next save writes the newer state.
        QVERIFY(QFile::remove(p.dataDir()));
        QVERIFY(QDir().mkpath(p.dataDir()));
        // Nothing was changed since the failure, so this writes the campaigns only if the failed
        // save did not count them as saved.
        runTask(cache.saveCache());
        QVERIFY(readFile(p.dataFile())["campaigns"][0]["id"] == Json(12));
    }

    void overlappingSavesEndWithTheLatestState()
    {
        TestProfile p;
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        cache.state().setCampaigns(sampleCampaigns());
        // The tasks are kept and run further down. Waiting for each one here would finish a save
        // before the next call and leave no overlap to test.
        auto first = cache.saveCache();
        // Changed in the same turn, after the first save has started building.
        cache.state().setSyncedAt(QStringLiteral("second"));
        auto second = cache.saveCache();
        // The three calls see different states: the sample with no date, the sample with "second",
        // then no campaigns with "third". A late write of an older state would show in either key.
        cache.state().setCampaigns({});
        cache.state().setSyncedAt(QStringLiteral("third"));
        auto third = cache.saveCache();
        runTask(std::move(first));
        runTask(std::move(second));
        runTask(std::move(third));
        // Each call counts as a request even when its write is shared, which is what lets the two
        // counters differ.
        QCOMPARE(cache.saveRequests(), quint64(3));
        QVERIFY(cache.fileWrites() <= 2);   // the two later calls share one write
        const Json file = readFile(p.dataFile());
        QVERIFY(file["syncedAt"] == Json("third"));
        QVERIFY(file["campaigns"] == Json::array());
    }

    // Records read from data.json count as those that were saved, whatever the records in
    // memory became after the save.
    void loadedRecordsCountAsSaved()
    {
        TestProfile p;
        CampaignStats saved;
        {
            CacheService &cache = p.cache();
            runTask(cache.loadCache());
            cache.state().setCampaigns(sampleCampaigns());
            const auto fiche = cache.state().campaigns()[0]->fiches[0];
            // These two attributes are what the figures below rest on: done "oui" gives one
            // recole, presence "Vu" gives one vus.
            cache.state().modify([&] {
                (*fiche->attributes)["done"] = Json::parse(R"([{"done":"oui"}])");
                (*fiche->attributes)["presence_bien"] = Json::parse(R"(["Vu"])");
            });
            // Taken before the save, as the figures that the restarted cache must give back.
            saved = groupStats(cache.state().campaigns());
            QCOMPARE(saved.recoles, 1);
            QCOMPARE(saved.vus, 1);
            runTask(cache.saveCache());
            // Changed after the save and not saved again: memory now counts 0 while the file still
            // holds the record that counts 1. The restart must follow the file.
            cache.state().modify([&] { fiche->attributes.reset(); });
            QCOMPARE(groupStats(cache.state().campaigns()).recoles, 0);
        }
        p.restart();
        runTask(p.cache().loadCache());
        QCOMPARE(groupStats(p.cache().state().campaigns()), saved);
    }

    // A save after a few named changes leaves data.json as it is and appends the changed records
    // (and the small values) to its journal; a restart reads the file, then the journal. A file
    // of an earlier version (no journal) is rewritten whole once, by the first save.
    void namedChangesGoToTheJournalAndSurviveRestart()
    {
        TestProfile p;
        const CampaignList sample = sampleCampaigns();
        sample[0]->fiches[0]->object->thumbDataUrl.reset();   // nothing to convert at load
        const Json earlier{{"campaigns", Json::array({cachejson::toJson(*sample[0])})}, {"syncedAt", "s"}};
        writeFile(p.dataFile(), QByteArray::fromStdString(earlier.dump(2)));
        const QString journal = p.dataFile() + QStringLiteral(".journal");
        // Changes one fiche and its campaign, so that a save has two separate records to append.
        auto change = [](CacheService &cache, const QString &label, const char *presence) {
            const auto campaign = cache.state().campaigns()[0];
            const auto fiche = campaign->fiches[1];
            // Passing the record tells the state which one changed, and the save can then append
            // just that. The form without a record, used in other tests, leads to a rewrite of the
            // whole file.
            cache.state().modify(*fiche, [&] {
                fiche->label = label;
                fiche->attributes = Json{{"presence_bien", Json::array({presence})}};
            });
            cache.state().modify(*campaign, [&] { campaign->datePv = label; });
        };
        PendingChange pending;
        pending.ficheId = 502;
        pending.instance = QStringLiteral("https://a.example.org/providence");
        pending.groups.push_back({"constatEtat", Json{{"etat_global", 3}}, Json{{"etat_global", ""}}});
        Json expected;
        {
            CacheService &cache = p.cache();
            runTask(cache.loadCache());
            change(cache, QStringLiteral("Première"), "Vu");
            runTask(cache.saveCache());
            QVERIFY(!QFile::exists(journal));   // no journal yet: written whole
            // The rewrite gives the file the id that its journal has to name; without one, a
            // journal could not be matched to its file.
            QVERIFY(readFile(p.dataFile())["journal"]["id"].is_string());
            QFile wholeFile(p.dataFile());
            QVERIFY(wholeFile.open(QIODevice::ReadOnly));
            // The exact bytes are kept, to show that the next save does not touch data.json at
            // all.
            const QByteArray whole = wholeFile.readAll();

            change(cache, QStringLiteral("Seconde"), "Non vu");
            cache.state().putPending(pending);
            // The counter runs on over all saves, so the start value is needed to single out the
            // next one.
            const quint64 bytesBefore = cache.bytesWritten();
            runTask(cache.saveCache());
            QFile f(p.dataFile());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), whole);
            QVERIFY(QFileInfo(journal).size() > 0);
            // The journal begins with this save, so its length is all that was written; any byte
            // written to data.json as well would break the equality.
            QCOMPARE(cache.bytesWritten() - bytesBefore, quint64(QFileInfo(journal).size()));
            QVERIFY(!(QFileInfo(journal).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
            // Taken from memory after the save: it is the state that data.json and the journal
            // together must rebuild.
            expected = cachejson::toJson(*cache.state().campaigns()[0]);
        }
        p.restart();
        {
            CacheService &cache = p.cache();
            runTask(cache.loadCache());
            QVERIFY(sortedDump(cachejson::toJson(*cache.state().campaigns()[0])) == sortedDump(expected));
            QVERIFY(cache.state().campaigns()[0]->fiches[1]->attributes->at("presence_bien")[0] == Json("Non vu"));
            // data.json did not change in that save, so the pending change can only have come from
            // the journal.
            QCOMPARE(cache.state().pendingChanges().size(), std::size_t(1));
            QVERIFY(cache.state().pendingChanges().front() == pending);
            QCOMPARE(cache.state().syncedAt(), QStringLiteral("s"));
            // Loading wrote nothing; the next change is added after the earlier ones.
            QCOMPARE(cache.fileWrites(), quint64(0));
            const qint64 before = QFileInfo(journal).size();
            change(cache, QStringLiteral("Troisième"), "Vu");
            cache.state().removePending(502, pending.instance);
            runTask(cache.saveCache());
            // Growth means that the entry was appended; a fold into data.json would have removed
            // the journal instead.
            QVERIFY(QFileInfo(journal).size() > before);
            expected = cachejson::toJson(*cache.state().campaigns()[0]);
        }
        p.restart();
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        QVERIFY(sortedDump(cachejson::toJson(*cache.state().campaigns()[0])) == sortedDump(expected));
        QCOMPARE(cache.state().campaigns()[0]->fiches[1]->label, QStringLiteral("Troisième"));
        // An earlier journal entry still holds this change, so the removal has to be recorded and
        // replayed after it, or the change would return at each start.
        QVERIFY(cache.state().pendingChanges().empty());
    }

    // What a crash leaves at the end of the journal (an entry cut short, bytes changed, garbage
    // after the last entry) is not replayed; the entries before it are, and the next save
    // continues after them.
    void tornJournalTailIsIgnored_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("label");   // what the restart reads
        // Only three bytes of the second entry remain, too few even for its length.
        QTest::newRow("cut in the length") << "cut:3" << "Un";
        // Taking five bytes off the end leaves an entry whose length promises more text than there
        // is.
        QTest::newRow("cut in the text") << "cut:-5" << "Un";
        // The size is right and only the content differs, so checking the length alone would not
        // catch this one.
        QTest::newRow("byte changed") << "flip:-2" << "Un";
        QTest::newRow("garbage after") << "append" << "Deux";
        // Both labels were written whole before the zeros, so "Deux" must be read; a run of zeros
        // must not pass for an entry.
        QTest::newRow("zeros after") << "zeros" << "Deux";
    }
    void tornJournalTailIsIgnored()
    {
        QFETCH(QString, damage);
        QFETCH(QString, label);
        TestProfile p;
        const QString journal = p.dataFile() + QStringLiteral(".journal");
        // Each call saves, so each label becomes a journal entry of its own that can be damaged
        // apart from the others.
        auto relabel = [](CacheService &cache, const QString &text) {
            const auto fiche = cache.state().campaigns()[0]->fiches[0];
            cache.state().modify(*fiche, [&] { fiche->label = text; });
            runTask(cache.saveCache());
        };
        qint64 first = 0;
        {
            CacheService &cache = p.cache();
            runTask(cache.loadCache());
            cache.state().setCampaigns(sampleCampaigns());
            // This save writes data.json whole; the journal starts with the "Un" that follows.
            runTask(cache.saveCache());
            relabel(cache, QStringLiteral("Un"));
            // The size now marks where the first entry ends, the point from which the cuts are
            // measured.
            first = QFileInfo(journal).size();
            relabel(cache, QStringLiteral("Deux"));
        }
        QFile f(journal);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Makes sure that the second label was appended to the journal and did not fold it into
        // the file.
        QVERIFY(bytes.size() > first);
        if (damage.startsWith(QLatin1String("cut:"))) {
            const int at = damage.mid(4).toInt();
            // A positive number counts from the end of the first entry, a negative one from the
            // end of the file. With a first entry of 200 bytes in a journal of 320, cut:3 leaves
            // 203 and cut:-5 leaves 315.
            bytes.truncate(at > 0 ? first + at : bytes.size() + at);
        } else if (damage.startsWith(QLatin1String("flip:"))) {
            // The offset is negative, so -2 is the byte before the last. The XOR flips one bit,
            // which alters the byte whatever its value was and keeps the size.
            bytes[bytes.size() + damage.mid(5).toInt()] ^= 0x20;
        } else if (damage == QLatin1String("append")) {
            bytes += "\x10\x00\x00\x00garbage that is not an entry";
        } else {
            bytes += QByteArray(64, '\0');
        }
        // The journal is emptied and written again from its start, so a shortened content has no
        // old bytes left behind it.
        QVERIFY(f.resize(0));
        QVERIFY(f.seek(0));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
        f.close();

        p.restart();
        {
            CacheService &cache = p.cache();
            runTask(cache.loadCache());
            QCOMPARE(cache.state().campaigns()[0]->fiches[0]->label, label);
            QCOMPARE(cache.state().campaigns()[0]->fiches.size(), std::size_t(2));
            // Has to land right after the last good entry. Appended behind the damaged bytes it
            // would be out of reach, since replay stops there, and the second restart would show
            // the older label.
            relabel(cache, QStringLiteral("Trois"));
        }
        p.restart();
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        QCOMPARE(cache.state().campaigns()[0]->fiches[0]->label, QStringLiteral("Trois"));
    }

    // Folding the journal into the file: the new file is written beside the old one, renamed over
    // it, then the journal goes. A crash at each step leaves files that load the last state saved
    // whole or through the journal, never an older one.
    void crashDuringFoldLoadsTheRightState_data()
    {
        QTest::addColumn<bool>("newFile");      // data.json already replaced
        QTest::addColumn<bool>("oldJournal");   // the former journal still beside it
        QTest::addColumn<bool>("temporary");    // the new file still under its temporary name
        QTest::addColumn<QString>("label");
        // The temporary file is newer but was not renamed, so it does not count: the old file and
        // its journal still belong together and give "Journal".
        QTest::newRow("new file written, not renamed") << false << true << true << "Journal";
        // The journal left behind names the id of the former file. It does not match the new one
        // and must be passed over, or it would bring "Journal" back over "Réécrit".
        QTest::newRow("renamed, journal not removed") << true << true << false << "Réécrit";
        QTest::newRow("done") << true << false << false << "Réécrit";
    }
    void crashDuringFoldLoadsTheRightState()
    {
        QFETCH(bool, newFile);
        QFETCH(bool, oldJournal);
        QFETCH(bool, temporary);
        QFETCH(QString, label);
        TestProfile p;
        const QString journal = p.dataFile() + QStringLiteral(".journal");
        auto contents = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QByteArray oldBase, oldJournalBytes, newBase;
        {
            CacheService &cache = p.cache();
            runTask(cache.loadCache());
            cache.state().setCampaigns(sampleCampaigns());
            runTask(cache.saveCache());
            const auto fiche = cache.state().campaigns()[0]->fiches[0];
            cache.state().modify(*fiche, [&] { fiche->label = QStringLiteral("Journal"); });
            runTask(cache.saveCache());
            // These two belong together: the old file alone still has the sample's label, and its
            // journal brings it to "Journal".
            oldBase = contents(p.dataFile());
            oldJournalBytes = contents(journal);
            QVERIFY(!oldJournalBytes.isEmpty());
            // A change of every record folds the journal into a new file.
            cache.state().modify([&] { fiche->label = QStringLiteral("Réécrit"); });
            runTask(cache.saveCache());
            QVERIFY(!QFile::exists(journal));
            newBase = contents(p.dataFile());
            // Without a difference between the two files, the rows could not tell which one was
            // loaded.
            QVERIFY(newBase != oldBase);
        }
        // Rebuilds the chosen step from the snapshots. The fold has already finished here, so the
        // old file and the old journal have to be put back where the row asks for them.
        writeFile(p.dataFile(), newFile ? newBase : oldBase);
        if (oldJournal)
            writeFile(journal, oldJournalBytes);
        // Follows the store's pattern for temporary names, so the load can recognise it as a
        // leftover.
        const QString temp = p.dataDir() + QStringLiteral("/.data.json.tmp-5eed");
        if (temporary)
            writeFile(temp, newBase);

        p.restart();
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        QCOMPARE(cache.state().campaigns()[0]->fiches[0]->label, label);
        // The leftover is removed by the load, without its content having been used.
        QVERIFY(!QFile::exists(temp));
        // The next change is kept whatever the step was.
        const auto fiche = cache.state().campaigns()[0]->fiches[1];
        // Matters most where the old journal is still there: an entry added to a journal that does
        // not match the file would be ignored at the next start, so this save has to begin a
        // journal that does.
        cache.state().modify(*fiche, [&] { fiche->label = QStringLiteral("Après"); });
        runTask(cache.saveCache());
        p.restart();
        runTask(p.cache().loadCache());
        QCOMPARE(p.cache().state().campaigns()[0]->fiches[0]->label, label);
        QCOMPARE(p.cache().state().campaigns()[0]->fiches[1]->label, QStringLiteral("Après"));
    }

    // Past its bound the journal is folded into data.json by the next save, then starts again.
    void longJournalIsFoldedIntoTheFile()
    {
        TestProfile p;
        const QString journal = p.dataFile() + QStringLiteral(".journal");
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        cache.state().setCampaigns(sampleCampaigns());
        runTask(cache.saveCache());
        const auto fiche = cache.state().campaigns()[0]->fiches[1];
        // Each save adds an entry of a little over 400 KiB. Six of them make about 2.4 MB, enough
        // to pass the bound once but not twice; a bound moved far either way would break the count
        // below.
        const std::string large(400 * 1024, 'x');
        int folded = 0;
        for (int i = 0; i < 6; ++i) {
            // The number at the end makes each text different, so every save has a change to write
            // and the last one can be recognised by its 5.
            cache.state().modify(*fiche, [&] { fiche->attributes = Json{{"note", Json::array({large + std::to_string(i)})}}; });
            runTask(cache.saveCache());
            // A missing journal right after a save is the sign of a fold: that save put its change
            // into data.json instead.
            if (!QFile::exists(journal))
                ++folded;
        }
        QCOMPARE(folded, 1);
        // The last save came after the fold and had to start a new journal, so the final restart
        // reads the folded file and then that journal.
        QVERIFY(QFileInfo(journal).size() > 0);
        p.restart();
        runTask(p.cache().loadCache());
        QVERIFY(p.cache().state().campaigns()[0]->fiches[1]->attributes->at("note")[0] == Json(large + "5"));
    }

    // A journal write that fails raises, and the change it held is written by the next save.
    void failedJournalWriteKeepsTheChange()
    {
        TestProfile p;
        const QString journal = p.dataFile() + QStringLiteral(".journal");
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        cache.state().setCampaigns(sampleCampaigns());
        runTask(cache.saveCache());
        // Opening the journal for writing now fails, while data.json beside it can still be read
        // and written.
        QVERIFY(QDir().mkpath(journal));   // a directory where the journal goes
        const auto fiche = cache.state().campaigns()[0]->fiches[0];
        cache.state().modify(*fiche, [&] { fiche->label = QStringLiteral("Gardé"); });
        QVERIFY(!taskFailure(cache.saveCache()).isEmpty());
        QVERIFY(QDir(journal).removeRecursively());
        // No change is made in between, so this writes the label only if the failed save left the
        // record marked as not saved.
        runTask(cache.saveCache());
        p.restart();
        runTask(p.cache().loadCache());
        QCOMPARE(p.cache().state().campaigns()[0]->fiches[0]->label, QStringLiteral("Gardé"));
    }

    void lookupsFindTheFirstRecord()
    {
        // One fiche related to two campaigns gives one record in each.
        Json answer = Json::parse(R"({"ok":true,"related":{"ca_occurrences":[{"occurrence_id":40,"name":"F40"}]}})");
        const QSet<qint64> known{40};
        auto a = cache::buildCampaign(1, "A", "A", answer, known);
        auto b = cache::buildCampaign(2, "B", "B", answer, known);
        SyncState state;
        state.setCampaigns({a, b});
        // Both records have id 40 but are separate objects. The comparisons below are between
        // pointers, so they tell which of the two was found.
        QVERIFY(a->fiches[0] != b->fiches[0]);
        // The campaigns are searched in the order they were given, so the record of the first one
        // answers for an id present in both.
        QCOMPARE(state.ficheById(40), a->fiches[0]);
        QCOMPARE(state.campaignOfFiche(40), a);
        QCOMPARE(state.campaignById(2), b);
        // An unknown id gives a null pointer, which callers have to test before use.
        QVERIFY(!state.ficheById(41));
        QVERIFY(!state.campaignOfFiche(41));
        QVERIFY(!state.campaignById(3));
        // A change through the found record reaches that record only.
        state.modify([&] { state.ficheById(40)->editAttributes = Json::object(); });
        QVERIFY(a->fiches[0]->editAttributes);
        QVERIFY(!b->fiches[0]->editAttributes);
    }
};

// Runs the tests on a QCoreApplication: the saves and the polling get an event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(TestCacheFile)
#include "tst_cachefile.moc"
