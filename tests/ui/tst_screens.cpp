// The screens driven through their widgets, on a temporary profile against the demo server.
#include "platform/failuretexts.h"
#include "support/demoserver.h"
#include "support/fakerecords.h"
#include "support/profile.h"
#include "support/uiharness.h"

#include "form/donestatus.h"
#include "form/schema.h"
#include "platform/linkopener.h"
#include "ui/app.h"
#include "ui/campaignview.h"
#include "ui/dashboardview.h"
#include "ui/fichelist.h"
#include "ui/icons.h"
#include "ui/ficheform.h"
#include "ui/ficheview.h"
#include "ui/mosaic.h"
#include "ui/settingsview.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <QToolButton>

namespace {

// Counts what the server has logged since it started or since the last clearLog(). A test that
// wants to prove silence clears the log first unless the server is new, acts, lets the harness
// settle and compares with 0. The cast gives QCOMPARE the same type as the plain int literals it
// is compared with.
int countRequests(const DemoServer &demo)
{
    return int(demo.requestLog().size());
}

// "METHOD target" of each request served, the token replaced by the server's log.
QStringList requestLines(const DemoServer &demo)
{
    // Lines keep the order and the repeats of the log, so comparing two of these lists compares
    // whole exchanges and not just sets of addresses. A field absent from an entry becomes an
    // empty text through the default given to value().
    QStringList out;
    for (const Json &r : demo.requestLog())
        out << QString::fromStdString(r.value("method", std::string()) + " " + r.value("target", std::string()));
    return out;
}

} // namespace

// Qt Test runs the private slots one by one, and a slot ending in _data feeds the slot of the same
// name row by row. Each test builds its own Harness, so no state passes from one to the next.
// Where a server is used it is declared before the Harness, which is therefore destroyed first
// while the server object still exists. Changes that arrive through the event loop are awaited
// with the QTRY macros; the absence of an effect is checked after settle().
class TestScreens : public QObject {
    Q_OBJECT
private slots:
    void refreshWithIncompleteSettingsOpensSettingsWithoutRequest()
    {
        DemoServer demo;
        // The server's port is handed to the harness but no address or account is saved in the
        // profile: that is the incomplete state under test.
        Harness h({demo.port()});
        auto *refresh = h.find<QAbstractButton>(QStringLiteral("refreshButton"));
        QTest::mouseClick(refresh, Qt::LeftButton);
        QCOMPARE(h.router().current().path(), QStringLiteral("/settings"));
        // A request started by mistake would leave only once the event loop turns, so a count of 0
        // taken right after the click would prove nothing. Settling first gives such a request
        // time to reach the log.
        h.settle();
        QCOMPARE(countRequests(demo), 0);
        QVERIFY(!h.profile.cache().state().syncing());
    }

    void appBarButtonsFollowTheRoute()
    {
        Harness h({});
        auto *home = h.find<QAbstractButton>(QStringLiteral("homeButton"));
        auto *back = h.find<QAbstractButton>(QStringLiteral("backButton"));
        auto *settings = h.find<QAbstractButton>(QStringLiteral("settingsButton"));
        auto *title = h.find<QLabel>(QStringLiteral("appTitle"));
        // On the dashboard there is nowhere to go home or back to. The home button stays in place
        // but disabled, whereas the back button is hidden. isVisibleTo() asks about visibility
        // inside the application widget, whatever the state of the window around it.
        QVERIFY(!home->isEnabled());
        QVERIFY(!back->isVisibleTo(h.app));
        QCOMPARE(title->accessibleName(), QStringLiteral("Tallivo"));
        h.router().push(QStringLiteral("/help"));
        QTest::mouseClick(settings, Qt::LeftButton);
        QTest::mouseClick(settings, Qt::LeftButton);   // already there: no new entry
        // Three entries: the start route, /help and one /settings. A second entry for /settings
        // would make 4, and the back button below would then seem to do nothing on its first
        // click.
        QCOMPARE(h.router().historySize(), 3);
        QVERIFY(home->isEnabled());
        QVERIFY(back->isVisibleTo(h.app));
        QCOMPARE(title->accessibleName(), QStringLiteral("Réglages"));
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(h.router().current().path(), QStringLiteral("/help"));
        QTest::mouseClick(home, Qt::LeftButton);
        QCOMPARE(h.router().current().path(), QStringLiteral("/"));
        QVERIFY(h.screen<DashboardView>());
    }

    void refreshIsDisabledAndTurnsWhileSyncing()
    {
        Harness h({});
        auto *refresh = h.find<AppIconButton>(QStringLiteral("refreshButton"));
        // The flag is set by hand and no synchronisation runs: the button has to follow the shared
        // state, whoever changes it, rather than its own click. The waits are needed since the
        // screens may react only at a later turn of the event loop.
        h.profile.cache().state().setSyncing(true);
        QTRY_VERIFY(!refresh->isEnabled());
        QVERIFY(refresh->spinning());
        h.profile.cache().state().setSyncing(false);
        QTRY_VERIFY(refresh->isEnabled());
        QVERIFY(!refresh->spinning());
    }

    void dashboardStatesInOrderOfPrecedence()
    {
        DemoServer demo;
        Harness h({demo.port()});
        SyncState &state = h.profile.cache().state();
        // A campaign and an error are both put in place before there are any settings. The welcome
        // must still win and the error alert must stay hidden, which shows that missing settings
        // come before everything else tested here.
        state.setCampaigns({fakeCampaign(1, QString(), 2)});
        state.setError(QStringLiteral("Échec précédent"));
        QTRY_COMPARE(h.screen<DashboardView>()->mode(), QStringLiteral("welcome"));
        QVERIFY(h.visible(QStringLiteral("errorAlert")).isEmpty());

        // Only the settings change here. The campaign and the error set above were held back, not
        // lost, so the sections and one alert now appear together.
        h.profile.configure(demo.baseUrl());
        QTRY_COMPARE(h.screen<DashboardView>()->mode(), QStringLiteral("sections"));
        QTRY_COMPARE(h.visible(QStringLiteral("errorAlert")).size(), 1);

        // The campaign is still in the state, yet the waiting view replaces the sections: a
        // running synchronisation comes before cached content.
        state.setSyncing(true);
        QTRY_COMPARE(h.screen<DashboardView>()->mode(), QStringLiteral("waiting"));
        // The label is looked up again at each call, so a wait that spans a rebuild of the screen
        // never reads through an old pointer.
        auto progressText = [&] { return h.find<QLabel>(QStringLiteral("progressText"))->text(); };
        QTRY_COMPARE(progressText(), QStringLiteral("Synchronisation…"));
        state.setProgress(QStringLiteral("Campagne 1/2 : A"));
        QTRY_COMPARE(progressText(), QStringLiteral("Campagne 1/2 : A"));
        // The flag must be lowered for the last mode to show, since syncing comes before the
        // content. With settings present, no synchronisation running and no campaign left, the
        // dashboard is "empty" and not "welcome".
        state.setSyncing(false);
        state.setProgress(QString());
        state.setCampaigns({});
        QTRY_COMPARE(h.screen<DashboardView>()->mode(), QStringLiteral("empty"));
    }

    void sectionsFoldAndForgetTheirFolds()
    {
        Harness h({});
        SyncState &state = h.profile.cache().state();
        // No server is started in this test. The settings are saved only because the dashboard
        // would otherwise stay on its welcome and show no section at all.
        runTask(h.profile.settings().saveSettings({QStringLiteral("http://127.0.0.1:9"), QStringLiteral("u"), QStringLiteral("p")}));
        // Given on purpose in another order than the expected one: 2016-2025, 2026-2035, then no
        // decade. The sections must come out with the one without a decade first and the decades
        // from the newest to the oldest. The second campaign has no fiche, for the badge checked
        // at the end.
        state.setCampaigns({fakeCampaign(1, QStringLiteral("2016-2025"), 2), fakeCampaign(2, QStringLiteral("2026-2035"), 0),
                            fakeCampaign(3, QString(), 1)});
        QTRY_COMPARE(h.screen<DashboardView>()->mode(), QStringLiteral("sections"));
        QTRY_COMPARE(h.visible(QStringLiteral("section")).size(), 3);
        const auto sections = h.visible(QStringLiteral("section"));
        QStringList keys;
        for (QWidget *s : sections)
            keys << s->property("sectionKey").toString();
        // The key of a section is not its title: the key "Sans décennie" stands behind the title
        // "HORS RÉCOLEMENT DÉCENNAL" checked below, and folded() works with the keys.
        QCOMPARE(keys, (QStringList{QStringLiteral("Sans décennie"), QStringLiteral("2026-2035"), QStringLiteral("2016-2025")}));
        // Campaigns outside any ten-year plan are not called a "récolement décennal".
        QStringList titles;
        // A section holds many labels, those of its cards included. The "kind" property picks out
        // the title, so the check does not depend on the layout or on the order of the other
        // labels.
        for (QWidget *s : sections)
            for (QLabel *l : s->findChildren<QLabel *>())
                if (l->property("kind").toString() == QLatin1String("sectionTitle"))
                    titles << l->text();
        QCOMPARE(titles, (QStringList{QStringLiteral("HORS RÉCOLEMENT DÉCENNAL"), QStringLiteral("RÉCOLEMENT DÉCENNAL 2026-2035"),
                                      QStringLiteral("RÉCOLEMENT DÉCENNAL 2016-2025")}));
        // The toggles are found in the same order as the sections, so index 1 is the section
        // 2026-2035. Folding it must leave its neighbours 0 and 2 open, and the tooltip must name
        // the next action, not the present state.
        auto toggles = h.app->currentScreen()->findChildren<FoldToggle *>(QStringLiteral("foldToggle"));
        QCOMPARE(toggles.size(), 3);
        QCOMPARE(toggles[1]->toolTip(), QStringLiteral("Replier"));
        QTest::mouseClick(toggles[1], Qt::LeftButton);
        QVERIFY(!toggles[1]->isOpen());
        QCOMPARE(toggles[1]->toolTip(), QStringLiteral("Déplier"));
        QVERIFY(toggles[0]->isOpen() && toggles[2]->isOpen());
        QCOMPARE(h.screen<DashboardView>()->folded(), QSet<QString>{QStringLiteral("2026-2035")});
        // Leaving for another route and coming back is enough to lose the folds: they last as long
        // as the visit to the dashboard and are not written to the profile.
        h.router().push(QStringLiteral("/help"));
        h.router().push(QStringLiteral("/"));
        QTRY_VERIFY(h.screen<DashboardView>());
        QVERIFY(h.screen<DashboardView>()->folded().isEmpty());
        // The campaign without fiches shows its badge instead of a progress row.
        QStringList badges;
        // Labels of every card shown are put together, so the check asks only that the badge is
        // among them. It can come only from campaign 2, the others having 2 and 1 fiches.
        for (QWidget *w : h.visible(QStringLiteral("campaignCard")))
            for (QLabel *l : w->findChildren<QLabel *>())
                badges << l->text();
        QVERIFY(badges.contains(QStringLiteral("0 fiche")));
    }

    // One fiche changed in place: the card of its campaign and the figures of its section follow.
    void dashboardFiguresFollowAChangedFiche()
    {
        Harness h({});
        SyncState &state = h.profile.cache().state();
        runTask(h.profile.settings().saveSettings({QStringLiteral("http://127.0.0.1:9"), QStringLiteral("u"), QStringLiteral("p")}));
        const auto campaign = fakeCampaign(1, QStringLiteral("2016-2025"), 2);
        // Both fiches start with their detail loaded and an explicit "non". The count then begins
        // at 0 of 2 for a known reason, not because the data is still to come.
        for (const auto &f : campaign->fiches) {
            f->detailLoaded = true;
            f->attributes = Json::parse(R"({"done":[{"done":"non"}]})");
        }
        state.setCampaigns({campaign});
        QTRY_COMPARE(h.screen<DashboardView>()->mode(), QStringLiteral("sections"));
        // Gathers the texts afresh from the widgets shown at the time of the call, so it stays
        // valid if cards are replaced. Labels hidden inside their card are left out: a hidden
        // figure must not satisfy a check.
        auto shown = [&](const QString &name) {
            QStringList texts;
            for (QWidget *w : h.visible(name))
                for (QLabel *l : w->findChildren<QLabel *>())
                    if (l->isVisibleTo(w))
                        texts << l->text();
            return texts;
        };
        QTRY_VERIFY(shown(QStringLiteral("campaignCard")).contains(QStringLiteral("0 / 2")));
        QVERIFY(shown(QStringLiteral("section")).contains(QStringLiteral("0 %")));

        // The fiche is edited inside modify() and the campaign list is not set again, so the
        // dashboard must notice a change within a fiche. One done out of 2 gives "1 / 2" on the
        // card and 50 % in the section. Only the card is waited for: the section has to be up to
        // date by the same moment.
        state.modify([&] { (*campaign->fiches[1]->attributes)["done"] = Json::parse(R"([{"done":"oui"}])"); });
        QTRY_VERIFY(shown(QStringLiteral("campaignCard")).contains(QStringLiteral("1 / 2")));
        QVERIFY(shown(QStringLiteral("section")).contains(QStringLiteral("50 %")));

        // A fiche without attributes counts as not done and stays in the total. The figures return
        // to "0 / 2" and 0 % instead of becoming "0 / 1" or keeping the last known value.
        state.modify([&] { campaign->fiches[1]->attributes.reset(); });
        QTRY_VERIFY(shown(QStringLiteral("campaignCard")).contains(QStringLiteral("0 / 2")));
        QVERIFY(shown(QStringLiteral("section")).contains(QStringLiteral("0 %")));
    }

    void mosaicFollowsTheCachedThumbnails()
    {
        Harness h({});
        runTask(h.profile.settings().saveSettings({QStringLiteral("http://127.0.0.1:9"), QStringLiteral("u"), QStringLiteral("p")}));
        auto c = fakeCampaign(1, QString(), 1);
        h.profile.cache().state().setCampaigns({c});
        QTRY_COMPARE(h.screen<DashboardView>()->mode(), QStringLiteral("sections"));
        // This pointer is used again after the cache has changed, so the test also relies on the
        // dashboard keeping the same mosaic and filling it, instead of building a new one.
        Mosaic *mosaic = h.screen<DashboardView>()->mosaic();
        QCOMPARE(mosaic->tileCount(), 0);
        QVERIFY(!mosaic->isVisible());
        ObjectSummary o;
        o.thumbDataUrl = QByteArray("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
        // The change is made through the campaign held here, inside modify(). It reaches the
        // dashboard because the state shares this campaign with the test, and modify() is what
        // makes the change known.
        h.profile.cache().state().modify([&] { c->fiches[0]->object = o; });
        // A single thumbnail is enough for the full 90 tiles, so the count does not follow the
        // number of images. Tiles run from 0 to 89: the highlighted one, 0, has the brightness
        // 1.6, and the last one has 1.32.
        QTRY_COMPARE(mosaic->tileCount(), 90);
        QVERIFY(mosaic->isVisible());
        QCOMPARE(mosaic->highlight(), 0);
        QCOMPARE(mosaic->targetBrightness(0), 1.6);
        QCOMPARE(mosaic->targetBrightness(89), 1.32);
    }

    void settingsButtonsFollowTheTypedTexts_data()
    {
        // Testing the connection asks for an address and a user; saving asks for the password as
        // well. With "moi" and no password, the test button is enabled and the save button is not.
        // Blanks are not trimmed before this check, hence the row where single spaces enable both.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<bool>("canTest");
        QTest::addColumn<bool>("canSave");
        QTest::newRow("first start") << "https://musee.example.org/providence" << "" << "" << false << false;
        QTest::newRow("user typed") << "https://musee.example.org/providence" << "moi" << "" << true << false;
        QTest::newRow("all typed") << "https://musee.example.org/providence" << "moi" << "x" << true << true;
        QTest::newRow("blanks count as filled") << "  " << " " << " " << true << true;
        QTest::newRow("no url") << "" << "moi" << "x" << false << false;
    }
    void settingsButtonsFollowTheTypedTexts()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, pass);
        QFETCH(bool, canTest);
        QFETCH(bool, canSave);
        Harness h({});
        h.router().push(QStringLiteral("/settings"));
        // Nothing to erase at the first start: the example address is only a placeholder.
        QCOMPARE(h.find<QLineEdit>(QStringLiteral("url"))->text(), QString());
        QCOMPARE(h.find<QLineEdit>(QStringLiteral("url"))->placeholderText(), QStringLiteral("https://musee.example.org/providence"));
        h.find<QLineEdit>(QStringLiteral("url"))->setText(url);
        h.find<QLineEdit>(QStringLiteral("user"))->setText(user);
        h.find<QLineEdit>(QStringLiteral("pass"))->setText(pass);
        // Read straight after the last setText(), without a wait: the buttons must follow the text
        // at once, within the change itself. A delayed update would fail here.
        QCOMPARE(h.find<QPushButton>(QStringLiteral("testButton"))->isEnabled(), canTest);
        QCOMPARE(h.find<QPushButton>(QStringLiteral("saveButton"))->isEnabled(), canSave);
    }

    void connectionTestResults_data()
    {
        // The expected counts follow from 3 fiches per campaign, set in the test: 2 campaigns make
        // 6 fiches, 1 makes 3. In the "ok" row only the start of the message is compared, so its 6
        // is not checked literally.
        QTest::addColumn<int>("campaigns");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("listsRemoved");   // from a server installed with the profile
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("ok with counts") << 2 << "demo" << QStringList() << "ok"
                                        << "Connexion réussie : 2 campagnes et 6 fiches de récolement.";
        QTest::newRow("info with none") << 0 << "demo" << QStringList() << "info"
                                        << "Connexion réussie, mais le serveur n’a ni campagne ni fiche de récolement. "
                                           "Vérifiez que le profil CollectiveAccess de Tallivo y est installé (voir sa "
                                           "documentation) et que le compte peut les lire.";
        // The server accepts "demo" as password in the other rows, so this row differs by the
        // password alone. The expected text comes from the shared failure texts, which keeps the
        // test in step with their wording.
        QTest::newRow("refused") << 2 << "faux" << QStringList() << "err" << failuretext::credentialsRefused();
        QTest::newRow("lists missing on the server") << 1 << "demo" << QStringList{"localisation", "etat_global"} << "info"
            << "Connexion réussie : 1 campagne et 3 fiches de récolement, mais 2 listes introuvables sur le "
               "serveur : localisation, etat_global. Installez le profil CollectiveAccess de Tallivo (voir sa documentation).";
    }
    void connectionTestResults()
    {
        QFETCH(int, campaigns);
        QFETCH(QString, password);
        QFETCH(QStringList, listsRemoved);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        DemoServer::Options o;
        o.campaigns = campaigns;
        o.fichesPerCampaign = 3;
        QTemporaryDir dir;
        // Only the row that removes lists needs a dataset of its own. The number of campaigns and
        // of fiches is then repeated in the generator's arguments, and has to agree with the
        // options above for the expected message to hold.
        if (!listsRemoved.isEmpty()) {
            o.dataset = DemoServer::editedDataset(
                dir, {QStringLiteral("--list-ids"), QStringLiteral("profile"), QStringLiteral("--campaigns"),
                      QString::number(campaigns), QStringLiteral("--fiches-per-campaign"), QStringLiteral("3")},
                [&](Json &d) {
                    // The lists to keep are copied into a new array, which then replaces the old
                    // one. Nothing is removed from the array while it is being walked through.
                    Json kept = Json::array();
                    for (const Json &l : d["lists"])
                        if (!listsRemoved.contains(QString::fromStdString(l["code"].get<std::string>())))
                            kept.push_back(l);
                    d["lists"] = kept;
                    // The values of the elements of those lists go with them.
                    for (Json &occ : d["occurrences"])
                        if (occ.contains("attributes"))
                            for (const char *code : {"mention_localisation", "mention_localisation_precedent", "constatEtat"})
                                occ["attributes"].erase(code);
                });
            // An empty path means that no edited dataset was made. Stopping here gives a clear
            // failure, before a server is started on data where the lists are still present.
            QVERIFY(!o.dataset.isEmpty());
        }
        DemoServer demo(o);
        Harness h({demo.port()});
        h.router().push(QStringLiteral("/settings"));
        auto *view = h.screen<SettingsView>();
        // The trailing slash is deliberate: an address typed that way must work for the test of
        // the connection as it does for saving.
        h.find<QLineEdit>(QStringLiteral("url"))->setText(demo.baseUrl() + QStringLiteral("/"));
        h.find<QLineEdit>(QStringLiteral("user"))->setText(QStringLiteral("demo"));
        h.find<QLineEdit>(QStringLiteral("pass"))->setText(password);
        auto *test = h.find<QPushButton>(QStringLiteral("testButton"));
        QTest::mouseClick(test, Qt::LeftButton);
        // Checked right after the click, before the event loop turns: the button must be disabled
        // at once so that a second click cannot start a second test. Saving stays possible
        // meanwhile, since it does not depend on the outcome.
        QCOMPARE(test->text(), QStringLiteral("Test en cours…"));
        QVERIFY(!test->isEnabled());
        QVERIFY(h.find<QPushButton>(QStringLiteral("saveButton"))->isEnabled());
        // The result is an optional that stays empty while the test runs, so its presence marks
        // the end. The kind and the message can be read only after this wait.
        QTRY_VERIFY_WITH_TIMEOUT(view->result().has_value(), 20000);
        QCOMPARE(view->result()->kind, kind);
        if (kind == QLatin1String("ok")) {
            // The generator may relate a fiche to two campaigns: count what the server finds.
            QVERIFY2(view->result()->message.startsWith(QStringLiteral("Connexion réussie : 2 campagnes et ")),
                     qPrintable(view->result()->message));
        } else {
            QCOMPARE(view->result()->message, message);
        }
        QCOMPARE(h.find<QLabel>(QStringLiteral("result"))->text(), view->result()->message);
        QCOMPARE(test->text(), QStringLiteral("Tester la connexion"));
        // The test neither saves nor changes the current settings.
        QCOMPARE(h.profile.settings().current().username, QString());
    }

    void savingDecidesOnAChangeOfInstance()
    {
        DemoServer::Options o;
        o.campaigns = 1;
        o.fichesPerCampaign = 2;
        DemoServer demo(o);
        Harness h({demo.port()});
        h.profile.configure(demo.baseUrl());
        // The cache is filled first, because keeping or emptying it is the difference between the
        // two saves below. With an empty cache both would look alike.
        runTask(h.profile.cache().synchronize());
        QCOMPARE(h.profile.cache().state().campaigns().size(), size_t(1));

        // A trailing slash and blanks around the URL are no change of instance.
        h.router().push(QStringLiteral("/settings"));
        // The password field is left alone. The save button can be pressed all the same, so the
        // form must have started from the saved settings and not from empty fields.
        h.find<QLineEdit>(QStringLiteral("url"))->setText(QStringLiteral("  ") + demo.baseUrl() + QStringLiteral("/ "));
        h.find<QLineEdit>(QStringLiteral("user"))->setText(QStringLiteral("demo"));
        // Who signs the procès-verbal is saved with the connection.
        h.find<QLineEdit>(QStringLiteral("institution"))->setText(QStringLiteral("Musée de Bretagne"));
        // The box is toggled with the Space key, and the check below expects it ticked, so it has
        // to start unticked in a new profile.
        QTest::keyClick(h.find<QCheckBox>(QStringLiteral("museeDeFrance")), Qt::Key_Space);
        h.find<QLineEdit>(QStringLiteral("responsable"))->setText(QStringLiteral("Anne Martin"));
        // Cleared after the first synchronisation, so that a search found in the log at the end
        // can come only from what follows a save.
        demo.clearLog();
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_COMPARE(h.router().current().path(), QStringLiteral("/"));
        // The blanks around the address are gone but the slash is kept as typed. The saved text
        // therefore differs from the earlier one by its slash, and the campaign still in the cache
        // shows that this difference is ignored when instances are compared.
        QCOMPARE(h.profile.settings().current().baseUrl, demo.baseUrl() + QStringLiteral("/"));
        QCOMPARE(h.profile.settings().current().institution, QStringLiteral("Musée de Bretagne"));
        QVERIFY(h.profile.settings().current().museeDeFrance);
        QCOMPARE(h.profile.settings().current().responsable, QStringLiteral("Anne Martin"));
        QCOMPARE(h.profile.cache().state().campaigns().size(), size_t(1));
        // The campaign count alone would not reveal a needless synchronisation, which ends with
        // the same single campaign. Settling and then finding the state idle is what shows that
        // none was started.
        h.settle();
        QVERIFY(!h.profile.cache().state().syncing());

        // Another letter case is another instance: the cache is emptied and synchronised anew.
        QString upper = demo.baseUrl();
        // Only the scheme changes case, so the same server still answers and the new
        // synchronisation can succeed. The comparison of instances is thus on the exact text, even
        // where a URL does not distinguish case.
        upper.replace(QStringLiteral("http://"), QStringLiteral("HTTP://"));
        h.router().push(QStringLiteral("/settings"));
        h.find<QLineEdit>(QStringLiteral("url"))->setText(upper);
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_COMPARE(h.router().current().path(), QStringLiteral("/"));
        // An idle state is not proof enough, as it also holds before a synchronisation starts. The
        // second condition asks in addition for the time of a completed one.
        QTRY_VERIFY_WITH_TIMEOUT(!h.profile.cache().state().syncing() && !h.profile.cache().state().syncedAt().isEmpty(), 20000);
        QCOMPARE(h.profile.cache().state().campaigns().size(), size_t(1));
        bool searched = false;
        // The path is searched for the fragment instead of being compared whole, since whatever
        // comes before or after it does not matter here.
        for (const Json &r : demo.requestLog())
            searched = searched || r.value("path", std::string()).find("/find/ca_occurrences") != std::string::npos;
        QVERIFY(searched);
    }

    // The keyboard focus shows as a ring at least 2 px thick on every side, at 3:1 or more
    // against what was there before.
    void focusRingIsVisible()
    {
        Harness h({});
        h.router().push(QStringLiteral("/settings"));
        // The three fields are filled so that both buttons are enabled: a disabled widget cannot
        // take the focus, and its ring could not be measured.
        h.find<QLineEdit>(QStringLiteral("user"))->setText(QStringLiteral("anne"));
        h.find<QLineEdit>(QStringLiteral("pass"))->setText(QStringLiteral("x"));
        h.find<QLineEdit>(QStringLiteral("url"))->setText(QStringLiteral("http://127.0.0.1:1"));
        // Keyboard focus is given only within the active window. Without this wait hasFocus()
        // could stay false below, and the failure would have nothing to do with the ring.
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        // Relative luminance as WCAG defines it: each sRGB channel is first made linear, then the
        // three are weighted. Black gives 0 and white gives 1; green counts for about 0.72 of the
        // total, so a plain difference of RGB values would not do.
        const auto luminance = [](QRgb c) {
            auto channel = [](int v) {
                const double x = v / 255.0;
                return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
        };
        // The lighter colour goes on top, so the order of the arguments does not matter and the
        // ratio starts at 1. Two equal pixels give exactly 1; black against white gives 1.05 /
        // 0.05 = 21.
        const auto contrast = [&](QRgb a, QRgb b) {
            const double la = luminance(a), lb = luminance(b);
            return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
        };
        for (const QString &name : {QStringLiteral("url"), QStringLiteral("saveButton"), QStringLiteral("testButton")}) {
            QWidget *w = h.find(name);
            QVERIFY2(w && w->isEnabled(), qPrintable(name));
            // The focus is taken back to the window first. Otherwise the widget might already hold
            // it, the ring would be in both pictures and no pixel would change.
            h.window.setFocus();
            h.settle();
            const QImage before = w->grab().toImage();
            // The Tab reason makes this a keyboard focus, the case the ring is for; a style may
            // draw a focus given by the mouse differently.
            w->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(w->hasFocus());
            h.settle();
            const QImage after = w->grab().toImage();
            // The pixels are compared at the same coordinates, which means nothing if taking the
            // focus changed the size of the widget.
            QCOMPARE(after.size(), before.size());
            // A grabbed picture is measured in device pixels. At a ratio of 2 a ring of 2 px
            // covers 4 of them, so both the depth searched and the thickness required are
            // multiplied by this factor.
            const int dpr = int(after.devicePixelRatio());
            const QPoint mid(after.width() / 2, after.height() / 2);
            // Inwards from the middle of each side: two changed pixels in a row, or more.
            const struct { QPoint start, step; const char *side; } sides[] = {
                {{0, mid.y()}, {1, 0}, "left"}, {{after.width() - 1, mid.y()}, {-1, 0}, "right"},
                {{mid.x(), 0}, {0, 1}, "top"}, {{mid.x(), after.height() - 1}, {0, -1}, "bottom"}};
            for (const auto &side : sides) {
                int run = 0, best = 0;
                // Looks 6 px deep, so a ring drawn a little inside the edge still counts. The run
                // restarts at 0 on a pixel below 3:1, so thin separate lines do not add up. At
                // ratio 1, an unchanged pixel followed by two changed ones gives a best run of 2
                // and passes; changed, unchanged, changed gives 1 and fails.
                for (int i = 0; i < 6 * dpr; ++i) {
                    const QPoint p = side.start + side.step * i;
                    run = contrast(before.pixel(p), after.pixel(p)) >= 3.0 ? run + 1 : 0;
                    best = std::max(best, run);
                }
                QVERIFY2(best >= 2 * dpr, qPrintable(QStringLiteral("%1, %2 side: %3 px").arg(name, QLatin1String(side.side)).arg(best)));
            }
        }
    }

    void correctedPasswordSynchronisesAtOnce()
    {
        DemoServer::Options o;
        o.campaigns = 1;
        o.fichesPerCampaign = 2;
        DemoServer demo(o);
        Harness h({demo.port()});
        // The account is complete but its password is wrong, so the synchronisation really reaches
        // the server and is refused there. The reason must come out twice: as the failure of the
        // task and as the error kept in the state for the screens.
        h.profile.configure(demo.baseUrl(), QStringLiteral("demo"), QStringLiteral("faux"));
        QCOMPARE(taskFailure(h.profile.cache().synchronize()), failuretext::credentialsRefused());
        QCOMPARE(h.profile.cache().state().error(), failuretext::credentialsRefused());
        QVERIFY(h.profile.cache().state().campaigns().empty());

        h.router().push(QStringLiteral("/settings"));
        // Only the password changes. The address is the same, so the synchronisation that follows
        // the save cannot be put down to a change of instance, and the old error must be gone once
        // it has succeeded.
        h.find<QLineEdit>(QStringLiteral("pass"))->setText(QStringLiteral("demo"));
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_COMPARE(h.router().current().path(), QStringLiteral("/"));
        QTRY_VERIFY_WITH_TIMEOUT(!h.profile.cache().state().syncing() && !h.profile.cache().state().syncedAt().isEmpty(), 20000);
        QCOMPARE(h.profile.cache().state().error(), QString());
        QCOMPARE(h.profile.cache().state().campaigns().size(), size_t(1));
    }

    void ficheScreenNavigationAndForm()
    {
        DemoServer::Options o;
        o.campaigns = 1;
        o.fichesPerCampaign = 3;
        DemoServer demo(o);
        Harness h({demo.port()});
        h.profile.configure(demo.baseUrl());
        runTask(h.profile.cache().synchronize());
        const auto campaign = h.profile.cache().state().campaigns().front();
        // Three at least are needed for a first and a last fiche with something between them. The
        // total shown is later compared with the actual size and not with 3, since a campaign may
        // hold more than was asked for.
        QVERIFY(campaign->fiches.size() >= 3);
        const qint64 first = campaign->fiches.front()->id;
        const qint64 last = campaign->fiches.back()->id;

        h.router().push(QStringLiteral("/fiche/%1").arg(first));
        auto *view = h.screen<FicheView>();
        // The form needs data from the server, so it comes after the screen itself. The widgets
        // inside it must not be looked for before this point.
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        QVERIFY(!h.find<QPushButton>(QStringLiteral("previousFiche"))->isEnabled());
        QVERIFY(h.find<QPushButton>(QStringLiteral("nextFiche"))->isEnabled());
        QCOMPARE(h.find<QLabel>(QStringLiteral("fichePosition"))->text(),
                 QStringLiteral("Fiche 1 / %1").arg(campaign->fiches.size()));
        QCOMPARE(view->form()->activeTab(), QStringLiteral("recolement"));
        QVERIFY(h.visible(QStringLiteral("missingListsAlert")).isEmpty());

        // Pressing the active segment makes no request.
        const QString status = getDoneState(*h.profile.cache().state().ficheById(first), h.profile.cache().lists());
        // A fiche may have no status yet; neither segment is then active and there is nothing to
        // press again, so this step is skipped. Otherwise the button matching the cached status is
        // pressed and the server must hear nothing.
        if (!status.isEmpty()) {
            demo.clearLog();
            QTest::mouseClick(h.find<QPushButton>(status == QLatin1String("oui") ? QStringLiteral("doneYes") : QStringLiteral("doneNo")),
                              Qt::LeftButton);
            h.settle();
            QCOMPARE(countRequests(demo), 0);
        }

        // A change shows the unsaved state; saving shows "✓ Enregistré" on the same tab.
        view->form()->setActiveTab(QStringLiteral("suite"));
        // The field is named after its element, with "input_" in front. It belongs to the tab just
        // activated, which is why the tab is changed before typing.
        auto *detail = view->form()->findChild<QLineEdit *>(QStringLiteral("input_recol_suite_a_id_detail"));
        QVERIFY(detail);
        QTest::keyClicks(detail, QStringLiteral("Verifier l'etiquette"));
        auto *saveState = h.find<QLabel>(QStringLiteral("saveState"));
        auto *save = h.find<QPushButton>(QStringLiteral("saveButton"));
        QCOMPARE(saveState->text(), QStringLiteral("Modifications non enregistrées"));
        QVERIFY(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(saveState->text(), QStringLiteral("✓ Enregistré"), 20000);
        QCOMPARE(view->form()->activeTab(), QStringLiteral("suite"));
        QVERIFY(!save->isEnabled());
        // Reads the value back from the cache, not from the field: a save must also bring the
        // cached edit data up to date. The path is the container, its first repetition, then the
        // element.
        const auto edit = h.profile.cache().state().ficheById(first)->editAttributes;
        QVERIFY(edit.has_value());
        QCOMPARE(QString::fromStdString((*edit)["recol_suite_a_id_c"][0]["recol_suite_a_id_detail"].get<std::string>()),
                 QStringLiteral("Verifier l'etiquette"));

        // Moving on leaves the unsaved changes with their fiche (a draft) and closes the viewer;
        // the last fiche has no next.
        QTest::keyClicks(view->form()->findChild<QLineEdit *>(QStringLiteral("input_recol_suite_a_id_detail")), QStringLiteral("!"));
        QVERIFY(!view->changedGroups().empty());
        view->viewPhoto(QStringLiteral("data:image/png;base64,AA=="));
        QVERIFY(!view->viewedPhoto().isEmpty());
        h.router().push(QStringLiteral("/fiche/%1").arg(last));
        // The screen object is reused for the next fiche, so nothing is reset by destruction. The
        // changed groups and the viewed photo of the first fiche must be cleared on the change of
        // id, and this is checked at once, before the new form is ready.
        QCOMPARE(h.screen<FicheView>(), view);   // same screen, new id
        QVERIFY(view->changedGroups().empty());
        QVERIFY(view->viewedPhoto().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        QTRY_VERIFY(!h.find<QPushButton>(QStringLiteral("nextFiche"))->isEnabled());
        QVERIFY(h.find<QPushButton>(QStringLiteral("previousFiche"))->isEnabled());
    }

    // A list the server could not give is named on the fiche screen instead of leaving its
    // fields silently empty.
    void missingListIsNamedOnTheFicheScreen()
    {
        DemoServer::Options o;
        o.campaigns = 1;
        o.fichesPerCampaign = 1;
        o.profileLists = true;
        // Fails one request only, the one for this list, with status 500. The colon is written
        // %3A, as it stands in an encoded target. The other lists load normally, so the form still
        // becomes ready.
        o.fail = {QStringLiteral("list_code%3Aetat_global=500")};
        DemoServer demo(o);
        Harness h({demo.port()});
        const auto [id, view] = h.openFirstFiche(demo);
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        h.settle();
        auto *alert = h.find<QLabel>(QStringLiteral("missingListsAlert"));
        QVERIFY(alert && alert->isVisibleTo(view));
        // The message carries codes and names of lists; as plain text they are shown literally and
        // never read as markup.
        QCOMPARE(alert->textFormat(), Qt::PlainText);
        // The element is named both by its code, for whoever installs the profile, and by its
        // label, for whoever fills in the form. Only the start is compared, so the advice after it
        // may change.
        QVERIFY2(alert->text().startsWith(QStringLiteral("Liste introuvable sur le serveur : « etat_global » (État global).")),
                 qPrintable(alert->text()));
    }

    // Assistive technologies see the done switch as one group of two radio buttons, only the
    // current option checked; the action of an option is a click, and nothing else.
    void doneSwitchIsOneChoiceForAssistiveTechnologies()
    {
        DemoServer::Options o;
        o.campaigns = 1;
        o.fichesPerCampaign = 1;
        DemoServer demo(o);
        Harness h({demo.port()});
        const auto [id, view] = h.openFirstFiche(demo);
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        // The status is read from the cache, not from the buttons, so that the switch can be
        // checked against something other than itself.
        auto status = [&] { return getDoneState(*h.profile.cache().state().ficheById(id), h.profile.cache().lists()); };
        // The switch is rebuilt on every change: always take the one shown.
        auto option = [&](const QString &value) {
            const auto shown = h.visible(value == QLatin1String("oui") ? QStringLiteral("doneYes") : QStringLiteral("doneNo"));
            return shown.size() == 1 ? qobject_cast<QPushButton *>(shown.front()) : nullptr;
        };
        auto other = [](const QString &value) { return value == QLatin1String("oui") ? QStringLiteral("non") : QStringLiteral("oui"); };
        // A failed QVERIFY returns only from this lambda, not from the test around it. That is why
        // each call is followed by a look at currentTestFailed(): without it the test would go on
        // with a change that never ended.
        auto waitForTheChange = [&] {
            QVERIFY(view->doneSaving());   // the click started the change at once
            QTRY_VERIFY_WITH_TIMEOUT(!view->doneSaving(), 20000);
            QCOMPARE(h.profile.cache().state().error(), QString());
        };

        QTRY_VERIFY(option(QStringLiteral("oui")) && option(QStringLiteral("non")));

        // A mouse click gives the fiche a status: what the server sees of it is the reference.
        const QString clicked = status() == QLatin1String("oui") ? QStringLiteral("non") : QStringLiteral("oui");
        demo.clearLog();
        QTest::mouseClick(option(clicked), Qt::LeftButton);
        waitForTheChange();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(status(), clicked);
        // Kept as the reference for later: the accessible actions must cause these same requests,
        // in this order. Exactly one PUT means that the click writes once. The lines hold no body,
        // so the list is the same whichever way the status changes.
        const QStringList byClick = requestLines(demo);
        QVERIFY2(byClick.filter(QStringLiteral("PUT ")).size() == 1, qPrintable(byClick.join(u'\n')));

        // One group named after the status, holding the two options as radio buttons.
        QTRY_VERIFY(option(QStringLiteral("oui")) && option(QStringLiteral("non")));
        // value(0) gives a null pointer when the switch is not shown, instead of reading past the
        // end of an empty list, and the check on the next line then reports it.
        QAccessibleInterface *group = QAccessible::queryAccessibleInterface(h.visible(QStringLiteral("donePill")).value(0));
        QVERIFY(group);
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), QStringLiteral("Récolement fait"));
        QCOMPARE(group->childCount(), 2);
        QCOMPARE(group->child(0)->object(), option(QStringLiteral("oui")));
        QCOMPARE(group->child(1)->object(), option(QStringLiteral("non")));
        auto accessible = [&](const QString &value) { return QAccessible::queryAccessibleInterface(option(value)); };
        // Returns the options announced as checked, as a list: comparing it with a single value
        // rules out both none and two at once, which a test of one button would miss.
        auto checkedOptions = [&] {
            QStringList checked;
            for (const QString &value : {QStringLiteral("oui"), QStringLiteral("non")}) {
                QAccessibleInterface *a = accessible(value);
                if (a && a->state().checkable && a->state().checked)
                    checked << value;
            }
            return checked;
        };
        for (const QString &value : {QStringLiteral("oui"), QStringLiteral("non")}) {
            QAccessibleInterface *a = accessible(value);
            QVERIFY(a);
            QCOMPARE(a->role(), QAccessible::RadioButton);
            QVERIFY(a->actionInterface());
            QVERIFY(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            QVERIFY(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        }
        QCOMPARE(accessible(QStringLiteral("oui"))->text(QAccessible::Name), QStringLiteral("Objet récolé"));
        QCOMPARE(accessible(QStringLiteral("non"))->text(QAccessible::Name), QStringLiteral("Non récolé"));
        QCOMPARE(checkedOptions(), QStringList{clicked});

        // The action of the current option, press or toggle, changes nothing and sends nothing.
        for (const QString &action : {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()}) {
            // Pressing a checked button could briefly uncheck it or start a save. The checked
            // state is therefore compared twice, right after the action and once the loop has
            // settled, with the log cleared so that a single request would show.
            demo.clearLog();
            accessible(clicked)->actionInterface()->doAction(action);
            QVERIFY(!view->doneSaving());
            QCOMPARE(checkedOptions(), QStringList{clicked});
            h.settle();
            QCOMPARE(countRequests(demo), 0);
            QCOMPARE(status(), clicked);
            QCOMPARE(checkedOptions(), QStringList{clicked});
        }

        // The action of the other option is the click: the same requests, the same change; its
        // checked state follows the server's answer, never the action itself.
        QString current = clicked;
        // The two actions undo each other: if the click chose "oui", press leads to "non" and
        // toggle back to "oui". Each is thus tried as a real change, from the option that is
        // current at that time.
        for (const QString &action : {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()}) {
            const QString target = other(current);
            QTRY_VERIFY(option(target) && option(current));
            // The switch is rebuilt after a change and the old buttons are deleted. QPointer then
            // turns null instead of dangling, so the two checks below can tell a deleted button
            // from an unchecked one.
            const QPointer<QPushButton> targetButton = option(target), currentButton = option(current);
            demo.clearLog();
            accessible(target)->actionInterface()->doAction(action);
            QVERIFY(targetButton && !targetButton->isChecked());   // gone only at the next turn
            QVERIFY(currentButton && currentButton->isChecked());
            waitForTheChange();
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(status(), target);
            // Compared in full with the mouse click, so an extra read, a second write or another
            // order would fail, even if the final status were right.
            QCOMPARE(requestLines(demo), byClick);
            QTRY_COMPARE(checkedOptions(), QStringList{target});
            current = target;
        }

        // Keyboard: Space and Enter on the focused option are the click too.
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            const QString target = other(current);
            QTRY_VERIFY(option(target));
            QPushButton *b = option(target);
            b->setFocus();
            // Giving the focus from code works without this flag. The check makes sure that a user
            // can also reach the option with the Tab key.
            QVERIFY(b->focusPolicy() & Qt::TabFocus);
            QTest::keyClick(b, key);
            waitForTheChange();
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(status(), target);
            QTRY_COMPARE(checkedOptions(), QStringList{target});
            current = target;
        }
    }

    void refusedSaveKeepsTheUnsavedState()
    {
        DemoServer::Options o;
        o.campaigns = 1;
        o.fichesPerCampaign = 1;
        // The server leaves out this one element when it writes. The save thus gets an answer
        // although the value is not stored, unlike the unreachable server of the next test, and
        // the screen must tell the two apart.
        o.dropWrite = {QStringLiteral("recol_suite_a_id_detail")};
        DemoServer demo(o);
        Harness h({demo.port()});
        const auto [id, view] = h.openFirstFiche(demo);
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        // With a single fiche, the first is also the last: neither button has anywhere to go.
        QCOMPARE(h.find<QPushButton>(QStringLiteral("previousFiche"))->isEnabled(), false);
        QCOMPARE(h.find<QPushButton>(QStringLiteral("nextFiche"))->isEnabled(), false);
        QCOMPARE(h.find<QLabel>(QStringLiteral("fichePosition"))->text(), QStringLiteral("Fiche 1 / 1"));
        view->form()->setActiveTab(QStringLiteral("suite"));
        QTest::keyClicks(view->form()->findChild<QLineEdit *>(QStringLiteral("input_recol_suite_a_id_detail")), QStringLiteral("x"));
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!view->saving(), 20000);
        QCOMPARE(h.profile.cache().state().error(),
                 QStringLiteral("Le serveur n'a pas enregistré : Détail. Modification refusée côté CollectiveAccess."));
        QTRY_COMPARE(h.visible(QStringLiteral("errorAlert")).size(), 1);
        // Beside the save button too, not only at the top of the page.
        QCOMPARE(h.find<QLabel>(QStringLiteral("saveState"))->text(), h.profile.cache().state().error());
        // The refused value is still in the form as an unsaved change, so the button must stay
        // enabled for another try.
        QVERIFY(h.find<QPushButton>(QStringLiteral("saveButton"))->isEnabled());
    }

    // A save the server never answered: the values stay, marked "Modifications non envoyées" on
    // the fiche and in the campaign list, survive leaving the screen, and "Réessayer" sends them
    // once the server is back.
    void unsentChangeIsShownKeptAndRetried()
    {
        DemoServer::Options o;
        o.campaigns = 1;
        o.fichesPerCampaign = 2;
        // Held by pointer because the server is replaced during the test. The port is noted now:
        // the profile keeps this address, so the second server has to listen on the same one.
        auto demo = std::make_unique<DemoServer>(o);
        const quint16 port = demo->port();
        Harness h({port});
        const auto [id, view] = h.openFirstFiche(*demo);
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        view->form()->setActiveTab(QStringLiteral("suite"));
        QTest::keyClicks(view->form()->findChild<QLineEdit *>(QStringLiteral("input_recol_suite_a_id_detail")),
                         QStringLiteral("Carton 12"));
        // Stopped after the typing and before the save, so the form is complete and only the
        // sending fails.
        demo->stop();
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!view->saving(), 20000);
        QVERIFY(h.profile.cache().state().error().startsWith(QStringLiteral("Connexion impossible à ")));
        // Unlike a refusal, the lack of an answer is not shown here as an error text: the state of
        // the fiche says that the change is still to be sent. The reason itself is kept in the
        // shared error.
        QCOMPARE(h.find<QLabel>(QStringLiteral("saveState"))->text(), QStringLiteral("Modifications non envoyées"));
        QTRY_COMPARE(h.visible(QStringLiteral("pendingAlert")).size(), 1);
        QVERIFY(h.find<QLabel>(QStringLiteral("pendingAlert"))->text().startsWith(QStringLiteral("Modifications non envoyées")));
        QCOMPARE(h.visible(QStringLiteral("retryPending")).size(), 1);

        const qint64 campaignId = h.profile.cache().state().campaignOfFiche(id)->id;
        h.router().push(QStringLiteral("/campaign/%1").arg(campaignId));
        auto *campaign = h.screen<CampaignView>();
        QVERIFY(campaign);
        // Goes through all the rows of the list, so the comparison below also proves that the
        // other fiche of the campaign is not marked.
        QList<qint64> marked;
        for (int row = 0; row < campaign->ficheList()->model()->rowCount(); ++row) {
            const QModelIndex i = campaign->ficheList()->model()->index(row, 0);
            if (i.data(FicheListModel::MarkerRole).toString() == QStringLiteral("Modifications non envoyées")) {
                marked << i.data(FicheListModel::FicheIdRole).toLongLong();
                // The marker is repeated at the end of the accessible description, so that it is
                // heard as well as seen.
                QVERIFY(i.data(Qt::AccessibleDescriptionRole).toString().endsWith(QStringLiteral("Modifications non envoyées")));
            }
        }
        QCOMPARE(marked, QList<qint64>{id});

        // Back on the fiche, offline: the typed value is there again, still to send.
        h.router().push(QStringLiteral("/fiche/%1").arg(id));
        // The screen is fetched anew after the detour through the campaign; the earlier pointer is
        // not used again. The server is still down here, so the value can only come from what was
        // kept locally.
        auto *again = h.screen<FicheView>();
        QTRY_VERIFY_WITH_TIMEOUT(again->formReady(), 20000);
        again->form()->setActiveTab(QStringLiteral("suite"));
        QCOMPARE(again->form()->findChild<QLineEdit *>(QStringLiteral("input_recol_suite_a_id_detail"))->text(),
                 QStringLiteral("Carton 12"));
        QCOMPARE(h.find<QLabel>(QStringLiteral("saveState"))->text(), QStringLiteral("Modifications non envoyées"));

        // Same options and same port: the new server offers the same fiche at the address that the
        // profile already knows.
        o.listen = QStringLiteral("127.0.0.1:%1").arg(port);
        demo = std::make_unique<DemoServer>(o);
        // Listening on a given port can fail if it has been taken meanwhile. Checking it here
        // keeps that case apart from a retry that does not work.
        QVERIFY(demo->isRunning());
        // The attempt made on opening has failed by now, and the button says it can be pressed.
        QTRY_VERIFY(h.find<QPushButton>(QStringLiteral("retryPending"))->isEnabled());
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("retryPending")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(h.find<QLabel>(QStringLiteral("saveState"))->text(), QStringLiteral("✓ Enregistré"), 20000);
        QTRY_VERIFY(h.visible(QStringLiteral("pendingAlert")).isEmpty());
        // The alert could disappear while the change stays queued. This looks at the queue itself,
        // and the lines after it check that the value sent is the one typed.
        QVERIFY(!h.app->pending().pendingFor(id));
        const auto edit = h.profile.cache().state().ficheById(id)->editAttributes;
        QCOMPARE(QString::fromStdString((*edit)["recol_suite_a_id_c"][0]["recol_suite_a_id_detail"].get<std::string>()),
                 QStringLiteral("Carton 12"));
    }

    // Offline, a fiche whose edit data never came says why there is no form, and still shows
    // what the cache holds.
    void offlineFicheWithoutEditDataSaysWhy_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide window") << 1100;
        QTest::newRow("narrow window") << 360;
    }
    void offlineFicheWithoutEditDataSaysWhy()
    {
        QFETCH(int, width);
        DemoServer::Options o;
        o.campaigns = 1;
        o.fichesPerCampaign = 2;
        DemoServer demo(o);
        Harness h({demo.port()}, QSize(width, 700));
        h.profile.configure(demo.baseUrl());
        runTask(h.profile.cache().synchronize());
        const auto fiche = h.profile.cache().state().campaigns().front()->fiches.back();
        QVERIFY(fiche->detailLoaded);
        // The starting point of the test: a synchronisation brings the detail of a fiche but not
        // its edit data, which the form needs. Were that to change, the message awaited below
        // would never come.
        QVERIFY(!fiche->editAttributes);
        demo.stop();
        h.router().push(QStringLiteral("/fiche/%1").arg(fiche->id));
        auto *view = h.screen<FicheView>();
        QTRY_VERIFY_WITH_TIMEOUT(view->editDataMissing(), 20000);
        QTRY_COMPARE(h.visible(QStringLiteral("editDataMissing")).size(), 1);
        QCOMPARE(h.find<QLabel>(QStringLiteral("editDataMissing"))->text(),
                 QStringLiteral("Données de saisie non chargées : connectez-vous au serveur pour les charger."));
        QVERIFY(!view->formReady());
        QCOMPARE(h.visible(QStringLiteral("objectLine")).size(), 1);
        QCOMPARE(h.visible(QStringLiteral("ficheTitle")).size(), 1);
        // Nothing wider than the window: no sideways scrolling, the way back to the list in view.
        h.settle();
        // A scroll bar whose maximum is 0 has nowhere to go, which means that the content is no
        // wider than the area. The layout has to settle first, as the maximum is computed from it.
        QCOMPARE(h.find<QScrollArea>(QStringLiteral("contentScroll"))->horizontalScrollBar()->maximum(), 0);
        for (const QString &name : {QStringLiteral("previousFiche"), QStringLiteral("nextFiche")}) {
            QWidget *button = h.find(name);
            QVERIFY2(button->isVisibleTo(h.app), qPrintable(name));
            // isVisibleTo() stays true for a widget that lies outside the visible area. The
            // button's rectangle is therefore moved into the coordinates of the application and
            // must fit in it entirely.
            QVERIFY2(h.app->rect().contains(QRect(button->mapTo(h.app, QPoint(0, 0)), button->size())), qPrintable(name));
        }
    }

    // The help reads on a narrow window without sideways scrolling.
    void narrowHelpFitsTheWindow()
    {
        Harness h({}, QSize(360, 700));
        h.router().push(QStringLiteral("/help"));
        h.settle();
        QCOMPARE(h.find<QScrollArea>(QStringLiteral("contentScroll"))->horizontalScrollBar()->maximum(), 0);
        QVERIFY(h.find(QStringLiteral("helpGuide"))->isVisibleTo(h.app));
    }

    void noBackOfficeLinksWithoutInstanceUrl()
    {
        Harness h({});
        // Saved directly, since the settings screen does not enable its save button without an
        // address. The user and the password are there, so the address is the only thing missing.
        runTask(h.profile.settings().saveSettings({QString(), QStringLiteral("u"), QStringLiteral("p")}));
        auto c = fakeCampaign(1, QString(), 1);
        c->fiches[0]->detailLoaded = true;
        // The fiche has an object with an id and a label, everything a link needs apart from the
        // address. The label must then appear as plain text, with no link that leads nowhere.
        c->fiches[0]->objectId = 5;
        c->fiches[0]->objectLabel = QStringLiteral("Vase");
        h.profile.cache().state().setCampaigns({c});
        h.router().push(QStringLiteral("/fiche/100"));
        QTRY_COMPARE(h.visible(QStringLiteral("objectLabel")).size(), 1);
        QVERIFY(h.visible(QStringLiteral("objectLink")).isEmpty());
        QVERIFY(h.visible(QStringLiteral("openFicheLink")).isEmpty());
        QCOMPARE(h.find<QLabel>(QStringLiteral("objectLabel"))->text(), QStringLiteral("Vase"));
    }

    void helpLinksGoToTheOpenerAndTheRouteStays()
    {
        Harness h({});
        h.router().push(QStringLiteral("/help"));
        const auto links = h.app->currentScreen()->findChildren<QLabel *>(QStringLiteral("helpLink"));
        QCOMPARE(links.size(), 4);
        QCOMPARE(links[0]->text(), QStringLiteral("Le plan de récolement décennal (Ministère de la Culture) ↗"));
        // The harness records the addresses instead of opening them, so four clicks must leave
        // four entries. The route and the two history entries stay as they are: a help link is not
        // a navigation inside the application.
        for (QLabel *l : links)
            QTest::mouseClick(l, Qt::LeftButton);
        QTRY_COMPARE(h.links.opened.size(), 4);
        for (const QString &url : h.links.opened)
            QVERIFY2(url.startsWith(QStringLiteral("https://")), qPrintable(url));
        QCOMPARE(h.router().current().path(), QStringLiteral("/help"));
        QCOMPARE(h.router().historySize(), 2);
    }

    // The two report actions through their buttons, the save dialog replaced by a chooser:
    // cancelling writes nothing, a file is written then offered to the opener, a failure is
    // stated in French.
    void campaignReportActions()
    {
        Harness h({});
        const auto campaign = fakeCampaign(3, QStringLiteral("2016-2025"), 2);
        // The slash in this number cannot stand in a file name. The names suggested below must
        // begin with "CAMP-3", or the slash would be taken for a folder.
        campaign->idno = QStringLiteral("CAMP/3");
        campaign->fiches[0]->detailLoaded = true;
        campaign->fiches[0]->attributes = Json::parse(R"({"presence_bien":[{"presence_bien":"Non vu"}]})");
        h.profile.cache().state().setCampaigns({campaign});
        runTask(h.profile.settings().saveSettings({QStringLiteral("http://127.0.0.1:9"), QStringLiteral("u"), QStringLiteral("p"),
                                                   QStringLiteral("Musée d’Arles"), true, QStringLiteral("Camille Roux")}));
        h.router().push(QStringLiteral("/campaign/3"));
        auto *view = h.screen<CampaignView>();
        QVERIFY(view);
        QTemporaryDir dir;
        QString answer;
        QStringList suggested;
        // Stands in for the save dialog. It reads the answer by reference when it is called, so
        // each step sets the answer before pressing: empty to cancel, a path to save. Only the
        // file name of the suggestion is kept, since the folder depends on the machine.
        view->setSavePathChooser([&](QWidget *, QString path, QString, QString) -> QCoro::Task<QString> {
            suggested << QFileInfo(path).fileName();
            co_return QString(answer);   // a copy: g++ 12 moves a captured variable named by co_return
        });
        // Waits for one enabled button of that name before clicking, because a click on a disabled
        // button is silently lost and the buttons are disabled while a report is being made.
        const auto press = [&](const QString &name) {
            QTRY_COMPARE(h.visible(name).size(), 1);
            QTRY_VERIFY(h.visible(name).front()->isEnabled());
            QTest::mouseClick(h.visible(name).front(), Qt::LeftButton);
        };
        const auto status = [&] {
            const auto shown = h.visible(QStringLiteral("reportStatus"));
            // The shown text may break inside the file name (zero-width spaces).
            return shown.isEmpty() ? QString() : qobject_cast<QLabel *>(shown.front())->text().remove(QChar(0x200B));
        };
        const QString today = QDate::currentDate().toString(Qt::ISODate);

        press(QStringLiteral("reportPdfButton"));
        QTRY_COMPARE(suggested.size(), 1);
        QCOMPARE(suggested.front(), QStringLiteral("CAMP-3-proces-verbal-%1.pdf").arg(today));
        // The enabled button marks the end of the cancelled action. Only then do an empty status
        // and an empty folder mean that nothing was written, rather than not yet.
        QTRY_VERIFY(h.visible(QStringLiteral("reportPdfButton")).value(0) && h.visible(QStringLiteral("reportPdfButton")).front()->isEnabled());
        QCOMPARE(status(), QString());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());

        answer = dir.filePath(QStringLiteral("pv.pdf"));
        press(QStringLiteral("reportPdfButton"));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("✓ Enregistré : pv.pdf"), 10000);
        QFile pdf(answer);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        // The first five bytes identify a PDF. A status that announces success is not enough: the
        // file itself is opened and looked at.
        QVERIFY(pdf.read(5) == "%PDF-");
        press(QStringLiteral("openReportFile"));
        QTRY_COMPARE(h.links.openedFiles, QStringList{answer});

        answer = dir.filePath(QStringLiteral("fiches.csv"));
        press(QStringLiteral("reportCsvButton"));
        QCOMPARE(suggested.last(), QStringLiteral("CAMP-3-fiches-%1.csv").arg(today));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("✓ Enregistré : fiches.csv"), 10000);
        QFile csv(answer);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // This is the value given to the first fiche above; finding it shows that the table holds
        // the data of the campaign and not just its headings.
        QVERIFY(csv.readAll().contains("Non vu"));

        answer = dir.filePath(QStringLiteral("fiches.xlsx"));
        press(QStringLiteral("reportXlsxButton"));
        QCOMPARE(suggested.last(), QStringLiteral("CAMP-3-fiches-%1.xlsx").arg(today));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("✓ Enregistré : fiches.xlsx"), 10000);
        QFile xlsx(answer);
        QVERIFY(xlsx.open(QIODevice::ReadOnly));
        QVERIFY(xlsx.read(2) == "PK");   // a zip container

        // The final version asks first: declined, no path is asked for and nothing is written.
        QStringList asked;
        bool confirm = false;
        view->setConfirmer([&](QWidget *, QString title, QString) -> QCoro::Task<bool> {
            asked << title;
            co_return bool(confirm);
        });
        // Four suggestions so far: the PDF twice, the CSV and the XLSX. Declining must leave the
        // count at 4, as the confirmation comes before the choice of a path.
        const qsizetype before = suggested.size();
        press(QStringLiteral("reportFinalButton"));
        QTRY_COMPARE(asked.size(), 1);
        QTRY_VERIFY(h.visible(QStringLiteral("reportFinalButton")).front()->isEnabled());
        QCOMPARE(suggested.size(), before);
        confirm = true;
        answer = dir.filePath(QStringLiteral("pv-definitif.pdf"));
        press(QStringLiteral("reportFinalButton"));
        // The file is written; the server (unreachable here) could not record it on the campaign.
        QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(QStringLiteral("✓ Enregistré : pv-definitif.pdf — mais la version "
                                                                    "définitive n’a pas pu être inscrite sur la campagne : ")),
                                 20000);
        QCOMPARE(suggested.last(), QStringLiteral("CAMP-3-proces-verbal-definitif-%1.pdf").arg(today));
        QFile final(answer);
        QVERIFY(final.open(QIODevice::ReadOnly));
        // The PDF/A identification in the metadata of the file. It is searched for in the raw
        // bytes, which works as long as the metadata is not compressed.
        QVERIFY(final.readAll().contains("pdfaid:part"));
        // Who signs comes from the settings.
        QProcess text;
        // Needs the pdftotext tool on the machine that runs the tests; if it cannot be started,
        // the wait below fails. The last "-" sends the text to standard output.
        text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), answer, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        // The layout option keeps columns by means of runs of spaces and line breaks. Collapsing
        // them lets a name be found even if it is spread out or broken over two lines.
        const QString printed = QString::fromUtf8(text.readAllStandardOutput()).simplified();
        QVERIFY2(printed.contains(QStringLiteral("Musée d’Arles")), qPrintable(printed.left(600)));
        QVERIFY2(printed.contains(QStringLiteral("Camille Roux")), qPrintable(printed.left(600)));

        // The folder "absent" does not exist, so the write is bound to fail. The earlier reports
        // succeeded, and the button to open a file must not remain on offer beside this failure.
        answer = dir.filePath(QStringLiteral("absent/fiches.csv"));
        press(QStringLiteral("reportCsvButton"));
        QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(QStringLiteral("Le fichier n’a pas pu être enregistré : ")), 10000);
        QCOMPARE(h.visible(QStringLiteral("openReportFile")).size(), 0);
    }

    void unknownRecordsShowTheirNotFoundCards()
    {
        Harness h({});
        // Two ways for a record to be unknown: "abc" is not a number, and 42 is one but matches no
        // record in an empty cache. Both must lead to a card and not to a blank screen.
        h.router().push(QStringLiteral("/campaign/abc"));
        QTRY_COMPARE(h.visible(QStringLiteral("notFoundCard")).size(), 1);
        h.router().push(QStringLiteral("/fiche/42"));
        QTRY_COMPARE(h.visible(QStringLiteral("notFoundCard")).size(), 1);
        QCOMPARE(h.find<QLabel>(QStringLiteral("appTitle"))->accessibleName(), QStringLiteral("Fiche de récolement"));
        QTest::mouseClick(h.visible(QStringLiteral("backToDashboard")).front(), Qt::LeftButton);
        QCOMPARE(h.router().current().path(), QStringLiteral("/"));
    }
};

// Supplies the main function with a QApplication, which the widgets need. The generated moc file
// is included after the class because a Q_OBJECT class defined in a .cpp file has its meta-object
// code compiled there.
QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
