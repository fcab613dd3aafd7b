// Saving form groups and the done status against the demo server over real sockets: what is
// written, what is read back and cached, and how a value the server did not keep is reported.
#include "support/demoserver.h"
#include "support/freshstats.h"
#include "support/profile.h"

#include "ca/client.h"
#include "cache/stats.h"
#include "form/donestatus.h"
#include "form/finalrecord.h"
#include "form/formmodel.h"
#include "form/pending.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <QFile>
#include <QTest>

#include "support/demosetup.h"

namespace {

// Copies the matching entries in log order, so puts[0] in the tests is the earliest write. An
// entry without a "method" member reads as an empty string and is left out instead of throwing.
std::vector<Json> requestsWith(const std::vector<Json> &log, const char *method)
{
    std::vector<Json> out;
    for (const auto &r : log)
        if (r.value("method", "") == method)
            out.push_back(r);
    return out;
}

// Looks for the text anywhere in the path, so a prefix before /auth/login does not matter. A
// request logged without a path counts as not being a login.
bool isLogin(const Json &r) { return r.value("path", "").find("/auth/login") != std::string::npos; }


// The fiche record as data.json and its journal hold it.
Json savedFiche(const QString &dataFile, qint64 id)
{
    // storedData takes the folder, not the file. When it yields no object, or no fiche has this
    // id, the result is a JSON null, which is why callers check is_object() before reading
    // members.
    const Json data = storedData(QFileInfo(dataFile).path());
    if (!data.is_object())
        return nullptr;
    // The empty-array defaults make a missing "campaigns" or "fiches" member an empty loop, and a
    // fiche without an id reads as -1, so incomplete data ends in "not found" rather than an
    // exception.
    for (const auto &c : data.value("campaigns", Json::array()))
        for (const auto &f : c.value("fiches", Json::array()))
            if (f.value("id", qint64(-1)) == id)
                return f;
    return nullptr;
}

// Keeps the member order of the value, so comparing two dumps is strict about order. Use it
// between values in memory and sortedDump as soon as one side was read from disk.
QString dumped(const Json &value) { return QString::fromStdString(value.dump()); }

// data.json gives members back sorted by name: compare without member order.
QString sortedDump(const Json &value) { return QString::fromStdString(nlohmann::json::parse(value.dump()).dump()); }

Json bodyOf(const Json &request)
{
    // The body may be logged as text or as JSON already. Text is parsed with exceptions off:
    // malformed content gives a discarded value, and a request without a body gives null.
    const Json body = request.value("body", Json());
    return body.is_string() ? Json::parse(body.get<std::string>(), nullptr, false) : body;
}

// The PUTs a server received for one fiche.
int writesTo(const DemoServer &demo, qint64 id)
{
    int n = 0;
    // The ampersand after the number keeps ids apart: for id 12, "id=12&" does not occur in
    // "id=123&authToken=x". It also means that the id must be followed by another parameter to be
    // counted.
    for (const auto &r : requestsWith(demo.requestLog(), "PUT"))
        if (r.value("query", std::string()).find("id=" + std::to_string(id) + "&") != std::string::npos)
            ++n;
    return n;
}

// The same generated collection again, on the port the profile knows.
std::unique_ptr<DemoServer> restarted(quint16 port)
{
    // The port comes from the caller because the profile's base URL includes it; on another port
    // the profile would not reach this server.
    DemoServer::Options o;
    o.campaigns = 1;
    o.fichesPerCampaign = 10;
    o.listen = QStringLiteral("127.0.0.1:%1").arg(port);
    auto demo = std::make_unique<DemoServer>(o);
    // A server that could not start, for instance because the port is taken, becomes a null
    // pointer, which callers must check. The explicit move is needed because a unique_ptr inside a
    // conditional expression would otherwise be copied.
    return demo->isRunning() ? std::move(demo) : nullptr;
}

// A remark typed on the fiche and saved while the server is stopped: kept pending.
FormModel saveWhileStopped(Setup &s, PendingSender &sender, qint64 id, const QString &remark)
{
    CacheService &cache = s.profile->cache();
    // The model is built from the cached fiche and does not need the server. The value is typed
    // first and the server stopped afterwards, so the save itself is the first thing to meet the
    // closed port.
    FormModel model = buildFormModel(*cache.state().ficheById(id), cache.lists());
    model.setValue("constatEtat", "remarques_etatActuel", remark);
    s.demo->stop();
    const QString failure = waitFailure(sender.saveFields(id, model, {"constatEtat"}));
    // The QtTest check macros leave the function with a bare return, which a function returning a
    // model does not allow. An unexpected message is therefore only logged, and callers check for
    // themselves that the change is pending.
    if (!failure.startsWith(QStringLiteral("Connexion impossible à ")))
        qWarning("unexpected failure: %s", qPrintable(failure));
    return model;
}

} // namespace

// Each test function builds its own Setup, so no server, profile or pending change passes from one
// to the next. Saves are asynchronous: waitFailure runs one to its end and gives its error text,
// empty on success, so a single comparison covers both the outcome and the exact message.
class TestFormSave : public QObject {
    Q_OBJECT

private slots:
    void droppedValueIsNamedAndReadBackKept()
    {
        Setup s;
        DemoServer::Options o;
        // The server accepts the write but loses this one leaf. The request itself succeeds, so
        // the loss can only be found by reading the record back.
        o.dropWrite = {QStringLiteral("remarques_etatActuel")};
        QVERIFY(start(s, o));
        CacheService &cache = s.profile->cache();
        const auto fiche = cache.state().campaigns().front()->fiches.front();
        const auto states = cache.lists().optionsOfList(81);
        QVERIFY(!states.empty());
        // The id is taken from the loaded list, not written out, so the value is one that the
        // form's own options contain.
        const double state = states.back().id;

        FormModel model = buildFormModel(*fiche, cache.lists());
        model.setValue("constatEtat", "etat_global", FormValue(state));
        model.setValue("constatEtat", "remarques_etatActuel", QStringLiteral("Fêlure au col"));
        model.setValue("constatEtat", "constat_date", QStringLiteral("12/02/2021"));
        // Copied before the save so that the check after the failure can prove that the caller's
        // model still holds what was typed, including the value the server dropped.
        const FormModel sentModel = model;
        // Clearing here makes the exact request count below cover the save alone, without the
        // requests made while the profile was set up.
        s.demo->clearLog();

        // "domaine" is asked for as well but must not be written: the body checked below holds
        // constatEtat only. The message names the lost field by its label, not by its code.
        QCOMPARE(waitFailure(saveFicheFields(cache, fiche->id, model, {"constatEtat", "domaine"})),
                 QStringLiteral("Le serveur n'a pas enregistré : Remarques. Modification refusée côté CollectiveAccess."));
        QVERIFY(model == sentModel);

        // One login, one write of the editable group only, the read-backs in the edit format
        // (verified) and the default one (the figures), the logout.
        const auto log = s.demo->requestLog();
        // Five is the login, the PUT, two read-backs and the logout. This check must come before
        // log[4] is read, since indexing a shorter vector is undefined.
        QCOMPARE(log.size(), std::size_t(5));
        QVERIFY(isLogin(log[0]));
        QVERIFY(log[4].value("path", std::string()).find("auth/logout") != std::string::npos);
        const auto puts = requestsWith(log, "PUT");
        QCOMPARE(puts.size(), std::size_t(1));
        const Json body = bodyOf(puts[0]);
        // The group is named for removal in the same request that carries its new row, so the
        // write replaces the old content instead of adding a second row beside it.
        QCOMPARE(QString::fromStdString(body["remove_attributes"].dump()), QStringLiteral(R"(["constatEtat"])"));
        QCOMPARE(body["attributes"].size(), std::size_t(1));
        const Json row = body["attributes"]["constatEtat"][0];
        QCOMPARE(QString::fromStdString(row["locale"].get<std::string>()), QStringLiteral("fr_FR"));
        QCOMPARE(row["etat_global"].get<double>(), state);
        QCOMPARE(QString::fromStdString(row["constat_date"].get<std::string>()), QStringLiteral("12/02/2021"));

        // The read-back is in memory and in data.json, and the next model shows the loss.
        QVERIFY(fiche->editAttributes);
        // Compared in exact member order with a separate read of the server: the cached copy must
        // be what the server returned, not what the form sent.
        QCOMPARE(dumped(*fiche->editAttributes), dumped(serverEdit(*s.profile, fiche->id)));
        const Json saved = savedFiche(s.profile->dataFile(), fiche->id);
        QVERIFY(saved.is_object());
        QCOMPARE(sortedDump(saved.value("editAttributes", Json())), sortedDump(*fiche->editAttributes));
        const FormModel after = buildFormModel(*fiche, cache.lists());
        QCOMPARE(*after.value("constatEtat", "etat_global"), FormValue(state));
        // Only the dropped leaf is empty. The state and the date around it were kept, so a partly
        // refused save is not rolled back, and the form shows what the server really holds.
        QCOMPARE(*after.value("constatEtat", "remarques_etatActuel"), FormValue());
        QCOMPARE(*after.value("constatEtat", "constat_date"), FormValue(QStringLiteral("12/02/2021")));
    }

    void savedValuesThenEmptyGroupClearsElement()
    {
        Setup s;
        QVERIFY(start(s, {}));
        CacheService &cache = s.profile->cache();
        const auto campaign = cache.state().campaigns().front();
        const auto fiche = campaign->fiches.back();
        const auto states = cache.lists().optionsOfList(81);
        QVERIFY(!states.empty());
        // The counts read the default-format attributes, which a save of fields leaves as they
        // were: computed before and after, they agree with new records.
        const CampaignStats before = campaignStats(*campaign);

        FormModel model = buildFormModel(*fiche, cache.lists());
        model.setValue("constatEtat", "etat_global", FormValue(states.front().id));
        model.setValue("constatEtat", "remarques_etatActuel", QStringLiteral("Écaillures « légères »"));
        model.setValue("constatEtat", "constat_date", QStringLiteral("15/03/2021"));
        model.setValue("source_type", "source_type", QStringLiteral("Inventaire 1998"));
        // Two groups go out in one save. The checks that follow use a model rebuilt from the
        // cached fiche, not the one sent, so they prove that the read-back reached the cache.
        QCOMPARE(waitFailure(saveFicheFields(cache, fiche->id, model, {"constatEtat", "source_type"})), QString());
        FormModel stored = buildFormModel(*fiche, cache.lists());
        QCOMPARE(*stored.value("constatEtat", "remarques_etatActuel"), FormValue(QStringLiteral("Écaillures « légères »")));
        QCOMPARE(*stored.value("constatEtat", "etat_global"), FormValue(states.front().id));
        QCOMPARE(stored.value("constatEtat", "constat_date")->text(), QStringLiteral("15/03/2021"));
        QCOMPARE(*stored.value("source_type", "source_type"), FormValue(QStringLiteral("Inventaire 1998")));
        QCOMPARE(campaignStats(*campaign), before);
        // Comparing before with after would also pass if both calls gave the same wrong figures;
        // freshStats supplies a second result to compare with.
        QCOMPARE(before, freshStats(*campaign));

        // Every leaf emptied: the group goes out as an empty array and the element is gone.
        for (const auto &leaf : stored.group("constatEtat")->leaves)
            stored.setValue("constatEtat", leaf.code, FormValue());
        s.demo->clearLog();
        QCOMPARE(waitFailure(saveFicheFields(cache, fiche->id, stored, {"constatEtat"})), QString());
        const auto puts = requestsWith(s.demo->requestLog(), "PUT");
        QCOMPARE(puts.size(), std::size_t(1));
        // The text is compared whole, so both the member order and the empty array count. Leaving
        // the group out of "attributes" would give a different body and fail here.
        QCOMPARE(QString::fromStdString(bodyOf(puts[0]).dump()),
                 QStringLiteral(R"({"remove_attributes":["constatEtat"],"attributes":{"constatEtat":[]}})"));
        const EditAttributes server = serverEdit(*s.profile, fiche->id);
        // Both an absent element and an empty one count as cleared. contains() comes first because
        // [] on a const JSON object must not be used with a missing key. The next check shows that
        // clearing one group leaves source_type alone.
        QVERIFY(!server.contains("constatEtat") || server["constatEtat"].empty());
        QVERIFY(server.contains("source_type"));
        QVERIFY(buildFormModel(*fiche, cache.lists()).value("constatEtat", "remarques_etatActuel")->isEmpty());
    }

    void nothingToWriteMakesNoRequest()
    {
        Setup s;
        QVERIFY(start(s, {}));
        CacheService &cache = s.profile->cache();
        const auto fiche = cache.state().campaigns().front()->fiches.front();
        FormModel model;
        model.setValue("constatEtat", "remarques_etatActuel", QStringLiteral("x"));
        s.demo->clearLog();
        // The model's only value is in constatEtat, which is not among the groups asked for, and
        // none of the three codes given leads to a write. The result is success, not an error.
        QCOMPARE(waitFailure(saveFicheFields(cache, fiche->id, model, {"domaine", "done", "inconnu"})), QString());
        // An id absent from the cache is also a silent success, both for fields and for the done
        // status. Callers therefore cannot take an empty failure as proof that something was
        // written.
        QCOMPARE(waitFailure(saveFicheFields(cache, 987654321, model, {"constatEtat"})), QString());
        QCOMPARE(waitFailure(setDoneState(cache, 987654321, QStringLiteral("oui"))), QString());
        // The log was cleared before the three calls, so zero covers them together: not even a
        // login is made when there is nothing to send.
        QCOMPARE(s.demo->requestLog().size(), std::size_t(0));
    }

    void doneRefusedWithoutItsList()
    {
        Setup s;
        QVERIFY(start(s, {}));
        CacheService &cache = s.profile->cache();
        const auto fiche = cache.state().campaigns().front()->fiches.front();
        // Two ways for the list to be missing: first an entry that exists but is empty, then no
        // lists at all. The order matters little to the code under test, which must give the same
        // message for both and stop before any request.
        for (const bool emptyEntry : {true, false}) {
            if (emptyEntry)
                cache.lists().setEntry(DONE_LIST_ID, {});
            else
                cache.lists().clearLists();
            s.demo->clearLog();
            QCOMPARE(waitFailure(setDoneState(cache, fiche->id, QStringLiteral("oui"))),
                     QStringLiteral("Liste « Récolement fait » indisponible — synchronisez d’abord."));
            QCOMPARE(s.demo->requestLog().size(), std::size_t(0));
        }
    }

    void doneNotKeptByServer()
    {
        Setup s;
        DemoServer::Options o;
        o.dropWrite = {QStringLiteral("done")};
        QVERIFY(start(s, o));
        CacheService &cache = s.profile->cache();
        std::shared_ptr<Fiche> fiche;
        // There is no break, so the last fiche not done is the one kept. If all were done the
        // pointer would stay null, which the next check reports.
        for (const auto &f : cache.state().campaigns().front()->fiches)
            if (!isDone(*f, cache.lists()))
                fiche = f;
        QVERIFY2(fiche, "the generated collection has a fiche not done");
        const QString before = getDoneState(*fiche, cache.lists());
        // A fiche without attributes becomes a JSON null here and in the later comparison, so
        // "still absent" can be compared like any other content.
        const Json attributesBefore = fiche->attributes.value_or(Json());
        // data.json and its journal.
        const auto files = [&] {
            QByteArray all;
            // Both files are joined into one byte string, so a change in either shows. A file that
            // cannot be opened, such as a journal not yet created, adds nothing; if one appeared
            // later with content, the comparison would fail.
            for (const QString &path : {s.profile->dataFile(), s.profile->dataFile() + QStringLiteral(".journal")}) {
                QFile f(path);
                if (f.open(QIODevice::ReadOnly))
                    all += f.readAll();
            }
            return all;
        };
        const QByteArray fileBefore = files();
        // Without this check, two failed reads would compare equal and the test would prove
        // nothing.
        QVERIFY(!fileBefore.isEmpty());

        s.demo->clearLog();
        QCOMPARE(waitFailure(setDoneState(cache, fiche->id, QStringLiteral("oui"))),
                 QStringLiteral("Le serveur n’a pas enregistré « Récolement fait ». Modification refusée côté CollectiveAccess."));
        const auto puts = requestsWith(s.demo->requestLog(), "PUT");
        QCOMPARE(puts.size(), std::size_t(1));
        const auto yesNo = cache.lists().yesNoOf(DONE_LIST_ID);
        QVERIFY(yesNo);
        // The caller passes the word "oui", but the request carries the id of that item in the
        // list. If the id were 42, the row would be {"locale":"fr_FR","done":42}, a number without
        // quotes.
        QCOMPARE(QString::fromStdString(bodyOf(puts[0]).dump()),
                 QStringLiteral(R"({"remove_attributes":["done"],"attributes":{"done":[{"locale":"fr_FR","done":%1}]}})")
                     .arg(yesNo->oui));

        // The read-back is stored, attributes and the file are as before.
        QVERIFY(fiche->editAttributes);
        QCOMPARE(dumped(*fiche->editAttributes), dumped(serverEdit(*s.profile, fiche->id)));
        QCOMPARE(getDoneState(*fiche, cache.lists()), before);
        QCOMPARE(dumped(fiche->attributes.value_or(Json())), dumped(attributesBefore));
        QTest::qWait(300);   // past the store's automatic save delay
        // Read after the wait, so that a delayed save would have had time to show. Identical bytes
        // mean that the refused status left no trace on disk.
        const QByteArray fileAfter = files();
        QCOMPARE(fileAfter, fileBefore);
    }

    // The final procès-verbal's date and checksum on its campaign: written, read back and
    // kept, then read again by a full synchronisation; a server without the element says so.
    void finalReportIsRecordedOnTheCampaign_data()
    {
        QTest::addColumn<bool>("kept");
        QTest::newRow("element in the profile") << true;
        QTest::newRow("element unknown to the server") << false;
    }

    void finalReportIsRecordedOnTheCampaign()
    {
        QFETCH(bool, kept);
        Setup s;
        DemoServer::Options o;
        // Dropping the element on write stands for a server whose profile lacks it: the write goes
        // through and the value is missing when read back.
        if (!kept)
            o.dropWrite = {QString::fromLatin1(kFinalReportElement)};
        QVERIFY(start(s, o));
        CacheService &cache = s.profile->cache();
        const std::shared_ptr<Campaign> campaign = cache.state().campaigns().front();
        QVERIFY(!finalRecordOf(*campaign));
        // The checksum starts as 64 times 'a'; replacing the two characters at index 3 with "0f"
        // gives "aaa0faaa…", still 64 long. The mix of digits and letters and the time offset must
        // both survive the text form.
        const FinalReportRecord record{QDateTime::fromString(QStringLiteral("2026-05-04T10:23:07+02:00"), Qt::ISODate),
                                       QString(64, QLatin1Char('a')).replace(3, 2, QStringLiteral("0f"))};
        // The text form is checked alone first, so a fault in writing or parsing it is not
        // mistaken for one in the exchange with the server.
        QCOMPARE(parseFinalRecord(finalRecordText(record)), std::optional<FinalReportRecord>(record));

        const QString failure = waitFailure(recordFinalReport(cache, campaign->id, record));
        if (!kept) {
            QVERIFY2(failure.contains(QStringLiteral("campagne_pv_definitif")), qPrintable(failure));
            // A refused record must not appear on the campaign in memory either. The remaining
            // checks concern only the row where the element is kept, hence the return.
            QVERIFY(!finalRecordOf(*campaign));
            return;
        }
        QCOMPARE(failure, QString());
        QCOMPARE(finalRecordOf(*campaign), std::optional<FinalReportRecord>(record));
        QCOMPARE(waitFailure(cache.synchronize(CacheService::SyncMode::Full)), QString());
        // The campaign is looked up again by id: if the synchronisation built new objects, the
        // pointer held from before would still show the old record and prove nothing about what
        // was read.
        const auto again = cache.state().campaignById(campaign->id);
        QVERIFY(again);
        QCOMPARE(finalRecordOf(*again), std::optional<FinalReportRecord>(record));
    }

    void verifiedDoneCountsAtOnce()
    {
        Setup s;
        QVERIFY(start(s, {}));
        CacheService &cache = s.profile->cache();
        const auto campaign = cache.state().campaigns().front();
        std::vector<std::shared_ptr<Fiche>> notDone;
        // A fiche that either reading takes as done is skipped, so that the count of recoles can
        // be expected to rise by exactly one.
        for (const auto &f : campaign->fiches)
            if (!isDone(*f, cache.lists()) && !isTruthyText(firstCachedText(*f, "done", "done")))
                notDone.push_back(f);
        // Both notDone[0] and notDone[1] are used below, the second for the fiche without
        // attributes.
        QVERIFY2(notDone.size() >= 2, "the generated collection has two fiches not done");
        const int recolesBefore = campaignStats(*campaign).recoles;
        int changes = 0;
        // The counter only has to rise: how many signals one save emits is left open, but
        // listeners must be told at least once.
        QObject::connect(&cache.state(), &SyncState::changed, [&] { ++changes; });

        const auto fiche = notDone[0];
        QCOMPARE(waitFailure(setDoneState(cache, fiche->id, QStringLiteral("oui"))), QString());
        QVERIFY(changes > 0);
        QVERIFY(isDone(*fiche, cache.lists()));
        QCOMPARE(campaignStats(*campaign).recoles, recolesBefore + 1);
        QCOMPARE(campaignStats(*campaign), freshStats(*campaign));
        // The cached attributes hold the word "oui", whereas the write sends the item's id. The
        // figures read these attributes, so they must be updated along with editAttributes.
        QCOMPARE(QString::fromStdString((*fiche->attributes)["done"].dump()), QStringLiteral(R"([{"done":"oui"}])"));
        const Json saved = savedFiche(s.profile->dataFile(), fiche->id);
        QCOMPARE(QString::fromStdString(saved["attributes"]["done"].dump()), QStringLiteral(R"([{"done":"oui"}])"));
        QCOMPARE(sortedDump(saved["editAttributes"]), sortedDump(*fiche->editAttributes));

        // A fiche whose detail never came: its attributes hold the done entry alone.
        const auto bare = notDone[1];
        // The attributes are removed through modify(), so the change passes through the state
        // object that owns the fiches and not behind its back.
        cache.state().modify([&] { bare->attributes.reset(); });
        QCOMPARE(waitFailure(setDoneState(cache, bare->id, QStringLiteral("non"))), QString());
        QCOMPARE(QString::fromStdString(bare->attributes->dump()), QStringLiteral(R"({"done":[{"done":"non"}]})"));
        QCOMPARE(getDoneState(*bare, cache.lists()), QStringLiteral("non"));
        // Still one more than at the start: the first fiche counts, and recording "non" on the
        // second adds nothing.
        QCOMPARE(campaignStats(*campaign).recoles, recolesBefore + 1);
        QCOMPARE(campaignStats(*campaign), freshStats(*campaign));
    }

    // Server stopped during a save, application restarted, server back: the value reaches the
    // server once, at the first successful operation, and is no longer pending.
    void pendingChangeSurvivesRestartAndIsSentOnce()
    {
        Setup s;
        QVERIFY(start(s, {}));
        // The port and the instance are noted while the first server and profile objects are in
        // use, because both are needed after the restart.
        const quint16 port = s.demo->port();
        const qint64 id = s.profile->cache().state().campaigns().front()->fiches.front()->id;
        const QString instance = ca::trimBaseUrl(s.profile->settings().current().baseUrl);
        {
            // The block ends the sender's life before restart(), after which the cache is fetched
            // anew. A sender bound to the earlier cache must not outlive it.
            PendingSender sender(s.profile->cache());
            saveWhileStopped(s, sender, id, QStringLiteral("Fêlure « au col »"));
            QVERIFY(sender.pendingFor(id));
        }
        // Written at once, with its instance, without waiting for a whole save.
        const Json onDisk = s.profile->storedData();
        QCOMPARE(onDisk["pendingChanges"].size(), std::size_t(1));
        QCOMPARE(onDisk["pendingChanges"][0]["ficheId"].get<qint64>(), id);
        QCOMPARE(QString::fromStdString(onDisk["pendingChanges"][0]["instance"].get<std::string>()), instance);

        s.profile->restart();
        // After a restart nothing is loaded by itself. The settings come first because a pending
        // change is looked up for the configured instance.
        QCOMPARE(waitFailure(s.profile->settings().loadSettings()), QString());
        QCOMPARE(waitFailure(s.profile->cache().loadCache()), QString());
        CacheService &cache = s.profile->cache();
        PendingSender sender(cache);
        // The spy must exist before the synchronisation below; a signal emitted earlier would be
        // missed and the wait would run out.
        QSignalSpy sent(&sender, &PendingSender::sent);
        const PendingChange *kept = sender.pendingFor(id);
        QVERIFY(kept);
        FormModel shown = buildFormModel(*cache.state().ficheById(id), cache.lists());
        // The model built from the cache knows only the server's values. The pending change is
        // laid over it, which is how the user sees their text again before it is sent.
        applyPending(shown, *kept);
        QCOMPARE(*shown.value("constatEtat", "remarques_etatActuel"), FormValue(QStringLiteral("Fêlure « au col »")));

        // The new server binds the port before the assignment destroys the old object. This works
        // because the old one was already stopped.
        s.demo = restarted(port);
        QVERIFY(s.demo);
        QCOMPARE(waitFailure(cache.synchronize()), QString());
        // Nothing here calls sendAll(): the sender reacts by itself to the successful
        // synchronisation. Sending goes on after synchronize() has finished, hence the wait of up
        // to 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 20000);
        QVERIFY(!sender.pendingFor(id));
        QCOMPARE(writesTo(*s.demo, id), 1);
        const EditAttributes server = serverEdit(*s.profile, id);
        QCOMPARE(QString::fromStdString(server["constatEtat"][0]["remarques_etatActuel"].get<std::string>()),
                 QStringLiteral("Fêlure « au col »"));
        QCOMPARE(*buildFormModel(*cache.state().ficheById(id), cache.lists()).value("constatEtat", "remarques_etatActuel"),
                 FormValue(QStringLiteral("Fêlure « au col »")));
        // The file may be written after the signal, so it is polled. The whole member must go, not
        // just become an empty array.
        QTRY_VERIFY(!s.profile->storedData().contains("pendingChanges"));

        // Another successful operation sends nothing more.
        QCOMPARE(waitFailure(cache.synchronize()), QString());
        // That nothing happens cannot be polled for, so the test leaves a fixed time for a stray
        // write to show.
        QTest::qWait(200);
        QCOMPARE(writesTo(*s.demo, id), 1);
    }

    // A pending change belongs to its instance: once another one is configured it stays in the
    // file, is never sent, and the fiche of the same number says so.
    void pendingChangeIsNeverSentToAnotherInstance()
    {
        Setup s;
        QVERIFY(start(s, {}));
        const qint64 id = s.profile->cache().state().campaigns().front()->fiches.front()->id;
        CacheService &cache = s.profile->cache();
        PendingSender sender(cache);
        saveWhileStopped(s, sender, id, QStringLiteral("Pour l’instance A"));
        // Noted while the first instance is configured. The same call returns the new instance
        // once the settings have changed.
        const QString first = sender.instance();

        // The same collection served under another instance URL: same fiche numbers, and the
        // request log shows whether anything was written.
        s.demo = restarted(s.demo->port());
        QVERIFY(s.demo);
        DemoServer &other = *s.demo;
        const QString otherUrl = QStringLiteral("http://localhost:%1").arg(other.port());
        TestProfile &p = *s.profile;
        QCOMPARE(waitFailure(p.settings().saveSettings({otherUrl, QStringLiteral("demo"), QStringLiteral("demo")})),
                 QString());
        // The cached collection is dropped and loaded again from the new instance. The pending
        // change must survive this reset, as the checks on the file below confirm.
        QCOMPARE(waitFailure(cache.resetCache()), QString());
        QCOMPARE(waitFailure(cache.synchronize()), QString());
        QVERIFY(cache.state().ficheById(id));   // the same number exists there
        // Even an explicit request to send everything skips the foreign change, and does so
        // without reporting a failure.
        QCOMPARE(waitFailure(sender.sendAll()), QString());
        QTest::qWait(200);
        QCOMPARE(writesTo(other, id), 0);
        QVERIFY(requestsWith(other.requestLog(), "PUT").empty());
        // Three views of the same change: none for the current instance, a sign that one exists
        // elsewhere for this number, and the change itself when asked for under its own instance.
        QVERIFY(!sender.pendingFor(id));
        QVERIFY(cache.state().pendingElsewhere(id, sender.instance()));
        QVERIFY(cache.state().pendingFor(id, first));
        const Json onDisk = p.storedData();
        QCOMPARE(onDisk["pendingChanges"].size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(onDisk["pendingChanges"][0]["instance"].get<std::string>()), first);
    }

    // The server took another value after the user typed theirs: nothing is sent until the user
    // asks ("Réessayer"), and then theirs replaces it.
    void newerServerValueWaitsForTheUser()
    {
        Setup s;
        QVERIFY(start(s, {}));
        const quint16 port = s.demo->port();
        CacheService &cache = s.profile->cache();
        const qint64 id = cache.state().campaigns().front()->fiches.front()->id;
        PendingSender sender(cache);
        saveWhileStopped(s, sender, id, QStringLiteral("Saisie hors ligne"));
        s.demo = restarted(port);
        QVERIFY(s.demo);

        // Someone else writes the same group meanwhile (straight to the server, not through the
        // sender, which would otherwise send the pending change at once).
        FormModel theirs = buildFormModel(*cache.state().ficheById(id), cache.lists());
        theirs.setValue("constatEtat", "remarques_etatActuel", QStringLiteral("Saisie d’un collègue"));
        QCOMPARE(waitFailure(saveFicheFields(cache, id, theirs, {"constatEtat"})), QString());
        // The colleague's write is also a PUT to this fiche; without clearing, it would be counted
        // as the sender's.
        s.demo->clearLog();

        // A conflict is not a failure of the call: the result is empty and the change stays
        // pending with its conflict flag set. Callers must look at the flag to know that it was
        // held back.
        QCOMPARE(waitFailure(sender.sendAll()), QString());
        QVERIFY(sender.pendingFor(id));
        QVERIFY(sender.pendingFor(id)->conflict);
        QCOMPARE(writesTo(*s.demo, id), 0);

        // retry() is the user's decision to overwrite, so it sends in spite of the conflict and
        // then drops the pending entry. The log then holds exactly one write, with the offline
        // text.
        QCOMPARE(waitFailure(sender.retry(id)), QString());
        QVERIFY(!sender.pendingFor(id));
        QCOMPARE(writesTo(*s.demo, id), 1);
        QCOMPARE(QString::fromStdString(serverEdit(*s.profile, id)["constatEtat"][0]["remarques_etatActuel"].get<std::string>()),
                 QStringLiteral("Saisie hors ligne"));
    }

    // Only failures in which the server refused nothing are kept: a 5xx or no answer, yes; a
    // 4xx or a value not kept, no (the screen keeps the values as before).
    void onlyUnansweredFailuresArePending_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("pending");
        // In the C++ literal, "\\?" yields \?, a literal question mark in the pattern, and [0-9]+
        // accepts any fiche number. The rows differ only in the final status, so that alone
        // decides whether the change is kept.
        QTest::newRow("503 on the write") << QStringLiteral("Item/ca_occurrences\\?id=[0-9]+&authToken=503") << true;
        QTest::newRow("403 on the write") << QStringLiteral("Item/ca_occurrences\\?id=[0-9]+&authToken=403") << false;
        // The empty fault selects the other branch of the test, where the server answers normally
        // but drops the remark.
        QTest::newRow("value not kept") << QString() << false;
    }
    void onlyUnansweredFailuresArePending()
    {
        QFETCH(QString, fault);
        QFETCH(bool, pending);
        DemoServer::Options o;
        if (!fault.isEmpty())
            o.fail = {fault};
        else
            o.dropWrite = {QStringLiteral("remarques_etatActuel")};
        Setup s;
        QVERIFY(start(s, o));
        CacheService &cache = s.profile->cache();
        const qint64 id = cache.state().campaigns().front()->fiches.front()->id;
        PendingSender sender(cache);
        FormModel model = buildFormModel(*cache.state().ficheById(id), cache.lists());
        model.setValue("constatEtat", "remarques_etatActuel", QStringLiteral("Texte"));
        // All three rows must fail first; otherwise a save that succeeded would also leave nothing
        // pending and the two "false" rows would pass for the wrong reason.
        QVERIFY(!waitFailure(sender.saveFields(id, model, {"constatEtat"})).isEmpty());
        QCOMPARE(sender.pendingFor(id) != nullptr, pending);
    }
};

// Runs the tests with a core application: there is an event loop for the sockets and timers but no
// need for a display. The .moc include that follows is required because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestFormSave)
#include "tst_formsave.moc"
