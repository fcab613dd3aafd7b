// Detail loading, fiche completion and the object prefetch against the demo server.
#include "cachetesthelpers.h"
#include "support/freshstats.h"

#include <QSignalSpy>
#include <QFileInfo>

using namespace cachetest;

namespace {

// A profile synchronised with the given server, its request log emptied afterwards.
struct Synced {
    // The order of the members matters: they are built in declaration order, and profile takes its
    // port from server. They are destroyed in reverse, so the service goes away while its server
    // still exists.
    DemoServer server;
    TestProfile profile;
    explicit Synced(const DemoServer::Options &o) : server(o), profile({server.port()})
    {
        profile.configure(server.baseUrl());
        runTask(profile.cache().loadCache());
        runTask(profile.cache().synchronize());
        // Without this the login and the reads of the synchronisation would count in the tests
        // that expect an empty log or an exact number of requests.
        server.clearLog();
    }
    CacheService &cache() { return profile.cache(); }
    // Flattens the campaigns in cache order. The pointers are shared with the cache, so a test
    // that changes a fiche through them changes the cached record. The vector itself is a
    // snapshot: call again after a synchronisation, which may put new records in place.
    std::vector<std::shared_ptr<Fiche>> fiches()
    {
        std::vector<std::shared_ptr<Fiche>> out;
        for (const auto &c : cache().state().campaigns())
            out.insert(out.end(), c->fiches.begin(), c->fiches.end());
        return out;
    }
};

// Each entry of fail is a pattern for the request followed by the status to answer, as in
// "format=edit=500".
DemoServer::Options withFailures(QStringList fail)
{
    DemoServer::Options o = options(3, 4);   // 12 fiches, each with its own object
    o.fail = std::move(fail);
    return o;
}

// A null thumb leaves thumbDataUrl unset, which is not the same as a thumbnail with empty text.
MediaItem media(const char *thumb)
{
    MediaItem m;
    m.fullUrl = QStringLiteral("http://h/full.jpg");
    if (thumb)
        m.thumbDataUrl = QByteArray(thumb);
    return m;
}

} // namespace

// Every test, and every row of a data-driven one, builds its own server and profile, so the
// records one test alters never reach another.
class TestDetail : public QObject {
    Q_OBJECT
private slots:
    // An unknown id gives a null result and a fiche already detailed gives the cached record
    // itself. Neither may send a request, signal a change, ask for a save or touch the displayed
    // error.
    void loadFicheDetailWithoutRequest()
    {
        Synced s(options(1, 2));
        QVERIFY2(s.server.isRunning(), qPrintable(s.server.errorString()));
        CacheService &cache = s.cache();
        // A marker: if either call below cleared or replaced the error, the comparison at the end
        // would fail.
        cache.state().setError(QStringLiteral("erreur affichée"));
        const quint64 saves = cache.saveRequests();
        QSignalSpy changed(&cache.state(), &SyncState::changed);

        QVERIFY(!runTask(cache.loadFicheDetail(424242)));
        const auto first = s.fiches().front();
        QVERIFY(first->detailLoaded);
        QCOMPARE(runTask(cache.loadFicheDetail(first->id)), first);

        QCOMPARE(changed.count(), 0);
        QCOMPARE(cache.state().error(), QStringLiteral("erreur affichée"));
        QVERIFY(!cache.state().loadingFiche());
        QVERIFY(s.server.requestLog().empty());
        QCOMPARE(cache.saveRequests(), saves);
    }

    void loadFicheDetailFailures_data()
    {
        QTest::addColumn<QStringList>("fail");
        // Only tested for emptiness. "*" stands for whatever message the failure gives, which is
        // then compared with the text shown in the state.
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("detailed");
        QTest::addColumn<bool>("editAttributes");
        QTest::newRow("all reads succeed") << QStringList() << QString() << true << true;
        // The edit read is optional here: the fiche still counts as detailed and is saved, only
        // without its editAttributes. The detail read of the next row is not, and its failure
        // fails the task.
        QTest::newRow("edit read fails") << QStringList{"format=edit=500"} << QString() << true << false;
        QTest::newRow("detail read fails") << QStringList{"item/ca_occurrences/id/=502"}
                                           << "*" << false << false;
    }
    void loadFicheDetailFailures()
    {
        QFETCH(QStringList, fail);
        QFETCH(QString, error);
        QFETCH(bool, detailed);
        QFETCH(bool, editAttributes);
        // Synchronised from a healthy server, then the fiche read again from a faulty one.
        Synced healthy(options(1, 2));
        QVERIFY2(healthy.server.isRunning(), qPrintable(healthy.server.errorString()));
        DemoServer::Options o = options(1, 2);
        o.fail = fail;
        DemoServer faulty(o);
        QVERIFY2(faulty.isRunning(), qPrintable(faulty.errorString()));
        TestProfile p({faulty.port()});
        p.configure(faulty.baseUrl());
        CacheService &cache = p.cache();
        runTask(cache.loadCache());
        // The records of the healthy run, with the first fiche's detail missing.
        cache.state().setCampaigns(healthy.cache().state().campaigns());
        const CampaignList &campaigns = cache.state().campaigns();
        const CampaignStats full = groupStats(campaigns);
        // The campaigns are shared pointers, so this fiche is the very record that the cache under
        // test now holds, and the changes below show in its counts.
        auto fiche = healthy.fiches().front();
        // A fiche marked as loaded would be returned without a request. Emptying the attributes as
        // well lets the test see that a successful read fills them again.
        fiche->detailLoaded = false;
        fiche->attributes.reset();
        // The counts follow each change of the fiche, computed over the same records each time.
        const CampaignStats bare = groupStats(campaigns);
        QCOMPARE(bare, freshStats(campaigns));
        QCOMPARE(bare.detailLoaded, full.detailLoaded - 1);
        // An older error must not survive the call: success clears it, failure replaces it with
        // the text of its own.
        cache.state().setError(QStringLiteral("ancienne"));
        const quint64 saves = cache.saveRequests();

        // Notes the flag at each change signal. It is off again once the task has ended, so only a
        // "1" collected here proves that listeners could see the loading under way.
        QStringList loading;
        connect(&cache.state(), &SyncState::changed, this, [&] {
            loading << (cache.state().loadingFiche() ? QStringLiteral("1") : QStringLiteral("0"));
        });
        const QString raised = taskFailure(cache.loadFicheDetail(fiche->id));
        QVERIFY(!cache.state().loadingFiche());
        QVERIFY(loading.contains(QStringLiteral("1")));
        QCOMPARE(fiche->detailLoaded, detailed);
        QCOMPARE(fiche->editAttributes.has_value(), editAttributes);
        const CampaignStats after = groupStats(campaigns);
        QCOMPARE(after, freshStats(campaigns));
        // A failed detail read must leave the counts where they were with the detail gone; a
        // successful one brings them back to those of the healthy run.
        QCOMPARE(after, detailed ? full : bare);
        if (error.isEmpty()) {
            QCOMPARE(raised, QString());
            QCOMPARE(cache.state().error(), QString());
            QVERIFY(fiche->attributes);
            // One save for the whole load, even though detail and edit form are read separately.
            QCOMPARE(cache.saveRequests(), saves + 1);
            // Read back from the stored data rather than from memory, to check that the save was
            // made after the fiche was filled. An edit read that failed leaves no key at all.
            const Json saved = p.storedData()["campaigns"][0]["fiches"][0];
            QVERIFY(saved["detailLoaded"] == Json(true));
            QCOMPARE(saved.contains("editAttributes"), editAttributes);
        } else {
            QVERIFY(!raised.isEmpty());
            QCOMPARE(cache.state().error(), raised);
            QCOMPARE(cache.saveRequests(), saves);
        }
    }

    void ensureFicheDetails_data()
    {
        // "bare" is the fiche as synchronised, "edit-only" adds the edit attributes, and the
        // others start from a complete fiche, two of them with one thing taken away.
        QTest::addColumn<QString>("setup");      // what the fiche already has
        QTest::addColumn<QStringList>("fail");
        QTest::addColumn<bool>("badPassword");
        QTest::addColumn<bool>("raises");
        QTest::addColumn<int>("requests");      // -1: some
        QTest::addColumn<bool>("saved");
        QTest::newRow("complete, empty media list") << "complete" << QStringList() << false << false << 0 << false;
        QTest::newRow("missing everything") << "bare" << QStringList() << false << false << -1 << true;
        QTest::newRow("object without media list") << "no-media" << QStringList() << false << false << -1 << true;
        // Requests are expected because the login is tried. Its refusal is not raised, and as
        // nothing was obtained there is nothing to save.
        QTest::newRow("only object, login refused") << "edit-only" << QStringList() << true << false << -1 << false;
        // The two read failures differ. A failed edit read fails the task and saves nothing; a
        // failed object read, in the next row, lets the task succeed with a save and leaves the
        // fiche without its object.
        QTest::newRow("edit read fails") << "bare" << QStringList{"format=edit=500"} << false << true << -1 << false;
        QTest::newRow("object read fails") << "edit-only" << QStringList{"ca_objects\\?=500"} << false << false << -1 << true;
        QTest::newRow("no object id") << "no-object-id" << QStringList() << false << false << 0 << false;
    }
    void ensureFicheDetails()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, fail);
        QFETCH(bool, badPassword);
        QFETCH(bool, raises);
        QFETCH(int, requests);
        QFETCH(bool, saved);
        DemoServer::Options o = options(1, 2);
        o.fail = fail;
        Synced s(o);
        QVERIFY2(s.server.isRunning(), qPrintable(s.server.errorString()));
        CacheService &cache = s.cache();
        auto fiche = s.fiches().front();
        // Without a real object id no object would be requested, and the rows about the object
        // would prove nothing.
        QVERIFY(fiche->objectId && *fiche->objectId != 0);
        ObjectSummary known;
        known.id = double(*fiche->objectId);
        known.label = QStringLiteral("connu");
        if (setup == QLatin1String("complete") || setup == QLatin1String("no-media")
            || setup == QLatin1String("no-object-id")) {
            fiche->editAttributes = Json::object();
            fiche->object = known;   // media: an empty list
            // Unset and empty differ: an empty list means the object has no media and needs no
            // request, an unset one means the media are still to be read.
            if (setup == QLatin1String("no-media"))
                fiche->object->media.reset();
            // The comma keeps both resets under the one condition. An object id of 0 counts as no
            // object, so nothing is left to request.
            if (setup == QLatin1String("no-object-id"))
                fiche->object.reset(), fiche->objectId = 0;
        } else if (setup == QLatin1String("edit-only")) {
            fiche->editAttributes = Json::object();
        }
        // Only after the synchronisation, which needed the right password to fill the cache.
        if (badPassword)
            s.profile.configure(s.server.baseUrl(), QStringLiteral("demo"), QStringLiteral("faux"));
        const quint64 saves = cache.saveRequests();
        s.server.clearLog();

        const QString raised = taskFailure(cache.ensureFicheDetails(fiche->id));
        QCOMPARE(!raised.isEmpty(), raises);
        // Unlike loadFicheDetail, this call leaves the displayed error alone even when the task
        // itself fails.
        QCOMPARE(cache.state().error(), QString());
        if (requests == 0)
            QVERIFY(s.server.requestLog().empty());
        else
            QVERIFY(!s.server.requestLog().empty());
        // Only whether a save was asked for is checked, not how many.
        QCOMPARE(cache.saveRequests() > saves, saved);
        if (setup == QLatin1String("bare") && !raises) {
            QVERIFY(fiche->editAttributes && fiche->object && fiche->object->media);
            QCOMPARE(countRequests(s.server, QStringLiteral("ca_list_items")), 0);   // lists were complete
        }
        if (setup == QLatin1String("no-media"))
            QVERIFY(fiche->object->media.has_value());
        // currentDataTag() returns a plain C string; the QByteArray on the other side makes this a
        // comparison of text and not of pointers.
        if (QTest::currentDataTag() == QByteArray("object read fails")
            || QTest::currentDataTag() == QByteArray("only object, login refused"))
            QVERIFY(!fiche->object);
        if (setup == QLatin1String("no-object-id"))
            QVERIFY(!fiche->object);
    }

    void ensureFicheDetailsLoadsMissingLists()
    {
        Synced s(options(1, 1));
        QVERIFY2(s.server.isRunning(), qPrintable(s.server.errorString()));
        CacheService &cache = s.cache();
        auto fiche = s.fiches().front();
        // Completes the fiche first, so that the lists are the only thing the second call can
        // lack.
        runTask(cache.ensureFicheDetails(fiche->id));
        s.server.clearLog();
        // Two lists gone: only they are requested, at the next opening of the fiche: their
        // shared code (which this server lacks), then each by id.
        auto lists = cache.lists().exportLists();
        cache.lists().clearLists();
        // The lists were exported before the clearing, and all but 96 and 137 are put back from
        // that copy.
        for (const auto &[id, options] : lists)
            if (id != 96 && id != 137)
                cache.lists().setEntry(id, options);
        runTask(cache.ensureFicheDetails(fiche->id));
        // One request by shared code, then one each for 96 and 137. The fiche kept its edit
        // attributes, so the edit form is not read again.
        QCOMPARE(countRequests(s.server, QStringLiteral("ca_list_items")), 3);
        QCOMPARE(countRequests(s.server, QStringLiteral("format=edit")), 0);
        QVERIFY(cache.lists().hasAllLists(TestProfile::requiredListIds()));
    }

    void prefetchSavesEveryFifthObject_data()
    {
        QTest::addColumn<QStringList>("fail");
        QTest::addColumn<int>("withObject");
        QTest::newRow("all objects read") << QStringList() << 12;
        // The & closes the id, so that 3 does not also match 30. Two of the 12 objects fail, which
        // leaves 10.
        QTest::newRow("two reads fail") << QStringList{"ca_objects\\?id=(3|8)&=500"} << 10;
    }
    void prefetchSavesEveryFifthObject()
    {
        QFETCH(QStringList, fail);
        QFETCH(int, withObject);
        Synced s(withFailures(fail));
        QVERIFY2(s.server.isRunning(), qPrintable(s.server.errorString()));
        CacheService &cache = s.cache();
        QCOMPARE(s.fiches().size(), size_t(12));
        const quint64 saves = cache.saveRequests();
        QSignalSpy changed(&cache.state(), &SyncState::changed);

        auto run = cache.loadMissingObjects();
        // The flag is already up when the call returns, before anything waits on the task. This is
        // what lets the second call find a run under way and come back finished at once.
        QVERIFY(cache.prefetching());
        auto during = cache.loadMissingObjects();   // a call during the run does nothing
        QVERIFY(during.isReady());
        runTask(std::move(during));
        runTask(std::move(run));
        QVERIFY(!cache.prefetching());

        // Twelve reads in groups of five fit saves at 5, at 10 and at the end for the last two.
        // Two failed reads do not change the count.
        QCOMPARE(cache.saveRequests() - saves, quint64(3));
        QCOMPARE(countRequests(s.server, QStringLiteral("auth/login")), 1);
        // Each object is asked for once, the failing ones included: a failure is not tried again
        // within the run and does not stop it.
        QCOMPARE(countRequests(s.server, QStringLiteral("ca_objects?id=")), 12);
        int got = 0;
        for (const auto &f : s.fiches())
            got += f->object ? 1 : 0;
        QCOMPARE(got, withObject);
        QVERIFY(changed.count() >= withObject);
        int inFile = 0;
        // The stored data must hold as many objects as memory, so the last save has to come after
        // the last object, not only after the tenth.
        const Json file = s.profile.storedData();
        for (const auto &c : file["campaigns"])
            for (const auto &f : c["fiches"])
                inFile += f.contains("object") ? 1 : 0;
        QCOMPARE(inFile, withObject);

        // Only the fiches still lacking their object are read the next time.
        s.server.clearLog();
        runTask(cache.loadMissingObjects());
        // 0 when every object was read, 2 in the row where 3 and 8 failed.
        QCOMPARE(countRequests(s.server, QStringLiteral("ca_objects?id=")), 12 - withObject);
    }

    // Having an object is enough for the prefetch, even a blank one. ensureFicheDetails is
    // stricter and reads an object again when its media list is unset.
    void prefetchWithNothingMissingMakesNoRequest()
    {
        Synced s(options(1, 2));
        QVERIFY2(s.server.isRunning(), qPrintable(s.server.errorString()));
        CacheService &cache = s.cache();
        for (const auto &f : s.fiches())
            f->object = ObjectSummary{};
        // An object without a media list is not read again by the prefetch.
        s.fiches().front()->object->media.reset();
        const quint64 saves = cache.saveRequests();
        runTask(cache.loadMissingObjects());
        QVERIFY(s.server.requestLog().empty());
        QCOMPARE(cache.saveRequests(), saves);
        QVERIFY(!cache.prefetching());
    }

    // An object that several fiches check is read once and its photographs downloaded once; every
    // one of those fiches gets it.
    void prefetchReadsEachObjectOnce()
    {
        Synced s(options(1, 3));
        QVERIFY2(s.server.isRunning(), qPrintable(s.server.errorString()));
        const auto fiches = s.fiches();
        QVERIFY(fiches.size() == 3 && fiches[0]->objectId && fiches[1]->objectId != fiches[0]->objectId);
        // Three fiches now check two distinct objects, hence two object requests below.
        fiches[1]->objectId = fiches[0]->objectId;
        s.server.clearLog();
        runTask(s.cache().loadMissingObjects());
        QCOMPARE(countRequests(s.server, QStringLiteral("ca_objects")), 2);
        int thumbs = 0;
        // One fiche for each distinct object. Counting fiche 1 too would count the shared
        // thumbnails twice, while they are downloaded once.
        for (const std::size_t k : {0, 2}) {
            QVERIFY(fiches[k]->object && fiches[k]->object->media);
            for (const MediaItem &m : *fiches[k]->object->media)
                thumbs += m.thumbDataUrl ? 1 : 0;
        }
        // Guards the next comparison, which would also hold with no thumbnail and no download at
        // all.
        QVERIFY(thumbs > 0);
        QCOMPARE(countRequests(s.server, QStringLiteral("/media/")), thumbs);
        QVERIFY(fiches[1]->object);
        QCOMPARE(fiches[1]->object->id, fiches[0]->object->id);
        QVERIFY(fiches[1]->object->media);
        QCOMPARE(fiches[1]->object->media->size(), fiches[0]->object->media->size());
    }

    // A new synchronisation keeps the objects the prefetch downloaded, thumbnails included, for
    // the fiches that still check the same object; a fiche whose object changed is read again.
    // After a refresh the prefetch reads only that one; after a full run it reads every object
    // again (a new photograph does not change the fiche), the kept ones shown meanwhile.
    void synchronisationKeepsDownloadedObjects_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<int>("objectReads");
        QTest::newRow("refresh") << false << 1;
        QTest::newRow("full") << true << 3;
    }
    void synchronisationKeepsDownloadedObjects()
    {
        QFETCH(bool, full);
        QFETCH(int, objectReads);
        Synced s(options(1, 3));
        QVERIFY2(s.server.isRunning(), qPrintable(s.server.errorString()));
        CacheService &cache = s.cache();
        runTask(cache.loadMissingObjects());
        // Holding the old records keeps them alive through the synchronisation, so a new record
        // cannot reuse an old address and the pointer comparison below is reliable.
        const auto before = s.fiches();
        QVERIFY(before.size() == 3 && before[0]->object && before[0]->object->thumbDataUrl);
        const QByteArray thumb = before[0]->object->thumbDataUrl->text();
        // As if the third fiche had checked another object before.
        before[2]->objectId = *before[2]->objectId + 1000;

        runTask(cache.synchronize(full ? CacheService::SyncMode::Full : CacheService::SyncMode::Changes));
        s.server.clearLog();
        const auto after = s.fiches();
        if (full)
            QVERIFY(after[0] != before[0]);   // new records
        QVERIFY(after[0]->object && after[0]->object->thumbDataUrl);
        QCOMPARE(after[0]->object->thumbDataUrl->text(), thumb);
        QVERIFY(after[1]->object);
        // The id altered above no longer agrees with the one the server gives, so the object held
        // under it must be dropped.
        QVERIFY(!after[2]->object);
        runTask(cache.loadMissingObjects());
        QCOMPARE(countRequests(s.server, QStringLiteral("ca_objects")), objectReads);
        QVERIFY(after[2]->object);
        // A mark left here would make the next prefetch read the object again.
        for (const auto &f : s.fiches())
            QVERIFY(!f->objectStale);
        // Nothing is left to read again.
        s.server.clearLog();
        runTask(cache.loadMissingObjects());
        QCOMPARE(countRequests(s.server, QStringLiteral("ca_objects")), 0);
    }

    void prefetchEndsQuietlyOnRefusedLogin()
    {
        Synced s(options(1, 3));
        QVERIFY2(s.server.isRunning(), qPrintable(s.server.errorString()));
        s.profile.configure(s.server.baseUrl(), QStringLiteral("demo"), QStringLiteral("faux"));
        CacheService &cache = s.cache();
        const quint64 saves = cache.saveRequests();
        runTask(cache.loadMissingObjects());
        QCOMPARE(countRequests(s.server, QStringLiteral("ca_objects")), 0);
        QCOMPARE(cache.saveRequests(), saves);
        // The refused login stays out of the displayed error, and the flag comes down, since a
        // prefetch that still seemed to run would turn later calls into no-ops.
        QCOMPARE(cache.state().error(), QString());
        QVERIFY(!cache.prefetching());
    }

    void mosaicThumbnails()
    {
        Synced s(options(0, 0));   // a service with no server data; the records are set here
        CacheService &cache = s.cache();
        auto shared = std::make_shared<ObjectSummary>();
        ObjectSummary withThumb;
        withThumb.id = 1;
        withThumb.thumbDataUrl = QByteArray("data:image/png;base64,AAA");
        ObjectSummary emptyThumb;
        // Present but empty: it must be left out just like an unset thumbnail.
        emptyThumb.thumbDataUrl = QByteArray();
        ObjectSummary noThumb;
        // A thumbnail on a media item alone does not count; only the one of the object itself is
        // shown.
        noThumb.media = std::vector<MediaItem>{media("data:image/png;base64,BBB")};
        ObjectSummary other;
        other.thumbDataUrl = QByteArray("data:image/png;base64,CCC");

        auto fiche = [](std::optional<ObjectSummary> o) {
            auto f = std::make_shared<Fiche>();
            f->object = std::move(o);
            return f;
        };
        auto c1 = std::make_shared<Campaign>();
        // Gives AAA twice: fiches with the same thumbnail are not merged. The second campaign adds
        // only CCC, so three are expected, in campaign then fiche order.
        c1->fiches = {fiche(withThumb), fiche(noThumb), fiche(std::nullopt), fiche(withThumb)};
        auto c2 = std::make_shared<Campaign>();
        c2->fiches = {fiche(emptyThumb), fiche(other)};
        cache.state().setCampaigns({c1, c2});
        const std::vector<QByteArray> expected{"data:image/png;base64,AAA", "data:image/png;base64,AAA",
                                               "data:image/png;base64,CCC"};
        std::vector<QByteArray> shown;
        for (const DataUrl &url : cache.mosaicThumbnails())
            shown.push_back(url.text());
        QVERIFY(shown == expected);
        // A limit keeps the first ones in cache order.
        shown.clear();
        for (const DataUrl &url : cache.mosaicThumbnails(2))
            shown.push_back(url.text());
        QVERIFY(shown == std::vector<QByteArray>(expected.begin(), expected.begin() + 2));
    }
};

QTEST_GUILESS_MAIN(TestDetail)
#include "tst_detail.moc"
