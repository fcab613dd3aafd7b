// Renders each screen of the application offscreen from prepared states (not configured,
// configured with an empty cache, synchronising, with the demo collection) at 1100 × 800 and
// 360 × 700 into PNG files, so the whole interface can be looked at in a minute.
//
//   tallivo-screenshots OUTPUT_DIR      (run under scripts/with-keyring)
#include "support/demoserver.h"
#include "ca/client.h"
#include "form/schema.h"
#include "platform/linkopener.h"
#include "platform/task.h"
#include "support/profile.h"
#include "ui/app.h"
#include "ui/datefield.h"
#include "ui/ficheform.h"
#include "cache/search.h"
#include "ui/campaignview.h"
#include "ui/scanpanel.h"
#include "ui/fichelist.h"
#include "ui/ficheview.h"
#include "ui/filterbar.h"
#include "ui/scandetector.h"
#include "ui/searchpanel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <cstdio>

namespace {

// Collects the PNG files of one run. The output directory must exist before the first shot, and
// main creates it.
struct Shooter {
    QString dir;
    // Counts only the files that were written, so the total printed at the end can be lower than
    // the number of shots attempted.
    int count = 0;

    // Grabs the widget and its children into one image, so popups appear only if they are children
    // of this window. A name already used in this run is overwritten without notice, which is why
    // callers add the size to each name. A failed write is reported on stderr and the run goes on.
    void shoot(QWidget &window, const QString &name)
    {
        QTest::qWait(150);   // let queued refreshes and layouts settle
        QApplication::processEvents();
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!window.grab().save(file))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        else
            ++count;
    }
};

// Another user's write, straight to the web services.
QCoro::Task<void> writeAsColleague(Transport &transport, ConnectionSettings settings, qint64 id, Json values)
{
    // The settings and values are taken by value because the coroutine can suspend and needs its
    // own copies. The transport is only a reference and must outlive the task. This session is
    // separate from the one the cache uses, so the cache learns nothing of the write by itself.
    const CaSession session = co_await ca::login(transport, settings);
    co_await ca::putOccurrenceAttributes(transport, session, id, std::move(values));
    co_await ca::logout(transport, session);
}

// One top-level window holding an App, like the main window does.
struct Frame {
    // The window owns the App as its Qt parent, so leaving the scope of a Frame destroys both. The
    // cache, settings and link opener are borrowed and have to outlive it.
    QWidget window;
    App *app;
    Frame(CacheService &cache, Settings &settings, LinkOpener &links, QSize size)
    {
        window.resize(size);
        app = new App(cache, settings, links, &window);
        // There is no layout in the window, so the App must be given its size explicitly to fill
        // it.
        app->resize(size);
        window.show();
        QTest::qWait(50);
    }
    // Pushes a route without waiting for the screen. Callers wait for the state they need, or rely
    // on the pause in shoot.
    void go(const QString &path) { app->router().push(path); }
};

// Takes one shot per path and size, with the cache and settings as the caller prepared them. The
// prefix keeps states apart that visit the same path, such as "/" in the first four series.
void shootStates(Shooter &s, CacheService &cache, Settings &settings, LinkOpener &links, const QString &prefix,
                 const QStringList &paths)
{
    for (const QSize size : {QSize(1100, 800), QSize(360, 700)}) {
        const QString suffix = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
        // A new App for each size means every layout starts at that size instead of being reached
        // by resizing, and no navigation is carried over.
        Frame f(cache, settings, links, size);
        for (const QString &path : paths) {
            f.go(path);
            // Turns the route into a file name: "/campaign/7" loses its first slash, then becomes
            // "campaign-7", giving "04-demo-campaign-7-1100x800.png". The root path would leave an
            // empty name, hence the special case.
            QString name = path == QLatin1String("/") ? QStringLiteral("dashboard") : path.mid(1);
            name.replace(QLatin1Char('/'), QLatin1Char('-'));
            s.shoot(f.window, prefix + name + suffix);
        }
    }
}

} // namespace

// Each state has its own TestProfile in its own block, so nothing cached in one leaks into the
// next. The demo server is shared by all of them and is stopped only for the last series, because
// everything before it needs answers.
int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);
    Shooter s{out};
    LinkOpener links;

    DemoServer::Options options;
    // Six campaigns of twelve fiches make 72, the total shown in the progress text of the
    // synchronising state.
    options.campaigns = 6;
    options.fichesPerCampaign = 12;
    DemoServer demo(options);
    if (!demo.isRunning()) {
        std::fprintf(stderr, "demo server: %s\n", qPrintable(demo.errorString()));
        return 1;
    }

    // Not configured: the welcome card and the settings screen.
    {
        TestProfile p({demo.port()});
        shootStates(s, p.cache(), p.settings(), links, QStringLiteral("01-empty-"), {QStringLiteral("/"), QStringLiteral("/settings")});
    }
    // Configured, nothing cached yet; then a synchronisation in progress.
    {
        TestProfile p({demo.port()});
        p.configure(demo.baseUrl());
        shootStates(s, p.cache(), p.settings(), links, QStringLiteral("02-configured-"), {QStringLiteral("/")});
        // The state is set by hand and no synchronisation runs, so the picture doesn't depend on
        // timing.
        p.cache().state().setSyncing(true);
        p.cache().state().setProgress(QStringLiteral("Fiche 12/72 : Fiche de récolement — vase couvert"));
        shootStates(s, p.cache(), p.settings(), links, QStringLiteral("03-synchronising-"), {QStringLiteral("/")});
        p.cache().state().setSyncing(false);
        p.cache().state().setProgress(QString());
    }
    // The demo collection.
    {
        TestProfile p({demo.port()});
        p.configure(demo.baseUrl());
        // The rest of the run needs this data, so a failure here ends it instead of producing
        // pictures of empty screens.
        try {
            runTask(p.cache().synchronize(), 120000);
            runTask(p.cache().loadMissingObjects(), 120000);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "synchronisation failed: %s\n", e.what());
            return 1;
        }
        // This reference is used until the end of the block. The check below also guarantees that
        // the first campaign has a fiche, which the front() calls rely on.
        const auto &campaigns = p.cache().state().campaigns();
        if (campaigns.empty() || campaigns.front()->fiches.empty()) {
            std::fprintf(stderr, "the demo collection is empty\n");
            return 1;
        }
        const qint64 cid = campaigns.front()->id;
        qint64 fid = campaigns.front()->fiches.front()->id;
        // Looks for a fiche whose object is loaded and has at least two media, so the photo viewer
        // has something to show. Without one, the first fiche of the first campaign stays
        // selected.
        for (const auto &c : campaigns)
            for (const auto &f : c->fiches)
                if (f->objectId && f->object && f->object->media && f->object->media->size() > 1) {
                    fid = f->id;
                    break;
                }
        shootStates(s, p.cache(), p.settings(), links, QStringLiteral("04-demo-"),
                    {QStringLiteral("/"), QStringLiteral("/campaign/%1").arg(cid), QStringLiteral("/help"),
                     QStringLiteral("/decennial")});

        // Finding a fiche: results as typed, a scanned code that names none, a filtered list.
        for (const QSize size : {QSize(1100, 800), QSize(360, 700)}) {
            const QString suffix = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
            Frame f(p.cache(), p.settings(), links, size);
            f.go(QStringLiteral("/campaign/%1").arg(cid));
            f.app->openSearch();
            // Key events go through the field's normal typing path, one character at a time, so
            // the results are those a user would get. The search has to be open first.
            QTest::keyClicks(f.app->searchField(), QStringLiteral("vase"));
            s.shoot(f.window, QStringLiteral("08-search-results") + suffix);
            // Closes the results so that they don't cover the screen in the next shot.
            f.app->closeSearch();
            f.app->openScannedCode(QStringLiteral("9999.1.1"));
            s.shoot(f.window, QStringLiteral("09-scan-miss") + suffix);
            // Hides the message left by the scan, which could otherwise still be visible in the
            // filtered list shot.
            f.app->toast()->hide();
            if (auto *view = qobject_cast<CampaignView *>(f.app->currentScreen())) {
                QTest::mouseClick(view->filterBar()->chip(FicheFilter::ToCheck), Qt::LeftButton);
                // Scrolls so that the filter bar sits 40 pixels below the top: a bar at y = 300
                // gives a scroll value of 260. The scroll bar clamps values outside its range, so
                // a bar near the top is harmless.
                if (auto *bar = view->filterBar())
                    if (auto *scroll = f.app->findChild<QWidget *>(QStringLiteral("contentScroll")))
                        if (auto *area = qobject_cast<QAbstractScrollArea *>(scroll))
                            area->verticalScrollBar()->setValue(bar->mapTo(f.app->currentScreen(), QPoint()).y() - 40);
                s.shoot(f.window, QStringLiteral("10-campaign-filtered") + suffix);
                QTest::mouseClick(view->filterBar()->chip(FicheFilter::All), Qt::LeftButton);
            }
        }

        // The storeroom walk: a place chosen, scan mode, three scans (one of an unknown code).
        for (const QSize size : {QSize(1100, 800), QSize(360, 700)}) {
            const QString suffix = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
            Frame f(p.cache(), p.settings(), links, size);
            f.go(QStringLiteral("/campaign/%1").arg(cid));
            auto *view = qobject_cast<CampaignView *>(f.app->currentScreen());
            if (!view)
                return 1;
            // Index 1 is used only when the field has more than one entry; otherwise the current
            // choice stays.
            if (view->filterBar()->locationField()->count() > 1)
                view->filterBar()->locationField()->setCurrentIndex(1);
            QTest::mouseClick(view->scanPanel()->findChild<QPushButton *>(QStringLiteral("scanModeButton")), Qt::LeftButton);
            // The list is copied before scanning, so the loop keeps its ids even if the scans
            // change what the view shows.
            const QList<qint64> shown = view->shownFiches();
            for (int i = 0; i < std::min<int>(2, int(shown.size())); ++i) {
                const auto fiche = p.cache().state().ficheById(shown[i]);
                const QString number = inventoryNumber(*fiche);
                // Scans the inventory number, or the fiche's idno when it has no number, so the
                // code passed is not empty merely because the number is.
                f.app->openScannedCode(number.isEmpty() ? fiche->idno : number);
            }
            // The width makes the code differ between passes: 1999.77.1100, then 1999.77.360. The
            // second pass therefore doesn't repeat a code already scanned in the first.
            f.app->openScannedCode(QStringLiteral("1999.77.%1").arg(size.width()));
            // Scans are handled asynchronously, so the picture waits until the panel has none in
            // progress. The result of the wait is not tested: after 20 seconds the shot is taken
            // as things stand.
            QTest::qWaitFor([&] { return view->scanPanel()->busy() == 0; }, 20000);
            QTest::qWait(200);
            if (auto *area = qobject_cast<QAbstractScrollArea *>(f.app->findChild<QWidget *>(QStringLiteral("contentScroll"))))
                area->verticalScrollBar()->setValue(view->scanPanel()->mapTo(f.app->currentScreen(), QPoint()).y() - 20);
            s.shoot(f.window, QStringLiteral("14-scan-mode") + suffix);
            // Leaves scan mode before the Frame is destroyed, so the next pass starts from the
            // normal mode.
            view->scanPanel()->setActive(false);
        }

        for (const QSize size : {QSize(1100, 800), QSize(360, 700)}) {
            const QString suffix = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
            Frame f(p.cache(), p.settings(), links, size);
            f.go(QStringLiteral("/fiche/%1").arg(fid));
            auto *view = qobject_cast<FicheView *>(f.app->currentScreen());
            // The form is filled after navigation, and its tabs and fields can be used only once
            // it is ready. Waiting with qWaitFor keeps the event loop running meanwhile.
            if (!view || !QTest::qWaitFor([&] { return view->formReady(); }, 20000)) {
                std::fprintf(stderr, "the fiche form did not open\n");
                return 1;
            }
            for (const QString &tab : view->form()->tabKeys()) {
                view->form()->setActiveTab(tab);
                s.shoot(f.window, QStringLiteral("05-fiche-tab-") + tab + suffix);
            }
            view->form()->setActiveTab(QStringLiteral("recolement"));
            if (auto *date = view->form()->findChild<DateField *>()) {
                // The date is entered before the calendar is opened, so that the calendar opens on
                // a field with a known value.
                date->input()->setText(QStringLiteral("15/03/2021"));
                date->toggleCalendar();
                s.shoot(f.window, QStringLiteral("06-calendar") + suffix);
                date->closeCalendar();
            }
            const auto photos = photoList(*p.cache().state().ficheById(fid));
            if (!photos.empty()) {
                view->viewPhoto(photos.front().full);
                // Gives the viewer time to load and lay out the picture, in addition to the pause
                // in shoot.
                QTest::qWait(400);
                s.shoot(f.window, QStringLiteral("07-photo-viewer") + suffix);
                view->closePhoto();
            }
        }

        // What typed values become: a draft shown again, a colleague's change met on saving, and
        // the earlier constats of an object under the edited one.
        {
            const auto &fiches = campaigns.front()->fiches;
            const qint64 hid = fiches.size() > 1 ? fiches[1]->id : fid;
            const qint64 cfid = fiches.size() > 2 ? fiches[2]->id : fid;
            const ConnectionSettings settings = p.settings().current();
            // Wraps the rows as {"constatEtat": [...]} and blocks until the write is done, so the
            // statements after a call can count on the server having it.
            const auto colleagueWrites = [&](qint64 id, Json rows) {
                Json values = Json::object();
                values["constatEtat"] = std::move(rows);
                runTask(writeAsColleague(p.transport(), settings, id, std::move(values)));
            };
            const auto row = [](const char *remark) { return Json{{"locale", "fr_FR"}, {"remarques_etatActuel", remark}}; };
            colleagueWrites(hid, Json::array({row("2016 : fente au revers du socle"), row("2021 : restauré, fente comblée")}));
            // The write went round the cache, so the fiche is loaded again. Otherwise the form
            // could open with the rows from before it.
            runTask(p.cache().loadFicheDetail(hid));
            for (const QSize size : {QSize(1100, 800), QSize(360, 700)}) {
                const QString suffix = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
                p.cache().state().setError(QString());   // the other size's conflict
                Frame f(p.cache(), p.settings(), links, size);
                auto *scroll = f.app->findChild<QScrollArea *>(QStringLiteral("contentScroll"));
                f.go(QStringLiteral("/fiche/%1").arg(hid));
                auto *view = qobject_cast<FicheView *>(f.app->currentScreen());
                if (!view || !QTest::qWaitFor([&] { return view->formReady(); }, 20000))
                    return 1;
                auto *remark = view->form()->findChild<QLineEdit *>(QStringLiteral("input_remarques_etatActuel"));
                if (auto *history = view->form()->findChild<QWidget *>(QStringLiteral("history_constatEtat"))) {
                    QTest::qWait(50);
                    // The vertical margin is a third of the window height, 266 or 233 pixels,
                    // which keeps some of the form around the history in view.
                    scroll->ensureWidgetVisible(history, 40, size.height() / 3);
                    s.shoot(f.window, QStringLiteral("13-fiche-history") + suffix);
                }
                // This text is never saved. Going to another fiche and back is what shows that the
                // draft is kept and put back into the form.
                remark->setText(QStringLiteral("2026 : stable, poussière sur le socle"));
                f.go(QStringLiteral("/fiche/%1").arg(fid));
                QTest::qWaitFor([&] { return view->formReady(); }, 20000);
                f.go(QStringLiteral("/fiche/%1").arg(hid));
                QTest::qWaitFor([&] { return view->formReady(); }, 20000);
                QTest::qWait(50);
                scroll->verticalScrollBar()->setValue(0);
                s.shoot(f.window, QStringLiteral("11-fiche-draft") + suffix);
                // Drops the draft so that the next size starts from the stored values.
                view->discardChanges();

                // The order makes the conflict: the form loads first, then the colleague writes,
                // then the same field is edited and saved. Had the colleague written before the
                // form loaded, the form would already hold that change.
                f.go(QStringLiteral("/fiche/%1").arg(cfid));
                QTest::qWaitFor([&] { return view->formReady(); }, 20000);
                colleagueWrites(cfid, Json::array({row("Fente signalée par un collègue")}));
                view->form()->findChild<QLineEdit *>(QStringLiteral("input_remarques_etatActuel"))->setText(QStringLiteral("Éclat au pied"));
                // The save is started without blocking, and the wait below runs the event loop
                // that lets it progress. Both conditions are needed, since a view that isn't
                // saving may simply have no conflict to show yet.
                startDetached(view->save());
                QTest::qWaitFor([&] { return !view->saving() && !view->conflicts().empty(); }, 20000);
                QTest::qWait(50);
                if (auto *box = view->findChild<QWidget *>(QStringLiteral("conflictBox")))
                    scroll->ensureWidgetVisible(box, 40, size.height() / 3);
                s.shoot(f.window, QStringLiteral("12-fiche-conflict") + suffix);
                view->discardChanges();
            }
        }

        // The server gone: a save kept as not sent, its marker in the campaign list, and a fiche
        // whose edit data never came.
        demo.stop();
        // Zero means that no such fiche was found, and the last shot is then skipped. The test on
        // bare also keeps the first match, as the loops run on to the end.
        qint64 bare = 0;
        for (const auto &c : campaigns)
            for (const auto &f : c->fiches)
                if (!bare && f->id != fid && !f->editAttributes)
                    bare = f->id;
        for (const QSize size : {QSize(1100, 800), QSize(360, 700)}) {
            const QString suffix = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
            Frame f(p.cache(), p.settings(), links, size);
            f.go(QStringLiteral("/fiche/%1").arg(fid));
            auto *view = qobject_cast<FicheView *>(f.app->currentScreen());
            if (!view || !QTest::qWaitFor([&] { return view->formReady(); }, 20000)) {
                std::fprintf(stderr, "the fiche form did not open offline\n");
                return 1;
            }
            // An unsent save already recorded for this fiche is reused, so a second pass that
            // finds the first one's entry doesn't type the text again.
            if (!f.app->pending().pendingFor(fid)) {
                view->form()->setActiveTab(QStringLiteral("suite"));
                if (auto *detail = view->form()->findChild<QLineEdit *>(QStringLiteral("input_recol_suite_a_id_detail")))
                    QTest::keyClicks(detail, QStringLiteral("Carton 12, etagere B"));
                startDetached(view->save());
                // Waits for the pending entry as well as the end of the save, because the marker
                // in both pictures depends on that entry.
                QTest::qWaitFor([&] { return !view->saving() && f.app->pending().pendingFor(fid); }, 20000);
            }
            QTest::qWait(100);
            s.shoot(f.window, QStringLiteral("08-fiche-unsent") + suffix);
            f.go(QStringLiteral("/campaign/%1").arg(p.cache().state().campaignOfFiche(fid)->id));
            QTest::qWait(50);
            // Down to the row with the marker.
            if (auto *view = qobject_cast<CampaignView *>(f.app->currentScreen()))
                if (auto *scroll = f.app->findChild<QScrollArea *>()) {
                    FicheListView *list = view->ficheList();
                    const int row = static_cast<FicheListModel *>(list->model())->rowOf(fid);
                    // A negative row, for a fiche not in the list, falls back to the first row.
                    const QRect r = list->visualRect(list->model()->index(std::max(row, 0), 0));
                    // Places the row a third of the way down the window: with a height of 800, a
                    // row at y = 900 gives 900 - 266 = 634.
                    scroll->verticalScrollBar()->setValue(list->viewport()->mapTo(view, r.topLeft()).y() - size.height() / 3);
                }
            QTest::qWait(50);
            s.shoot(f.window, QStringLiteral("08-campaign-unsent") + suffix);
            if (bare) {
                f.go(QStringLiteral("/fiche/%1").arg(bare));
                auto *other = qobject_cast<FicheView *>(f.app->currentScreen());
                // The null test belongs inside the condition because the cast can fail. The wait
                // then runs out and the shot shows whatever screen is there.
                QTest::qWaitFor([&] { return other && other->editDataMissing(); }, 20000);
                QTest::qWait(100);
                s.shoot(f.window, QStringLiteral("09-fiche-no-edit-data") + suffix);
            }
        }
    }
    std::printf("%d screenshots in %s\n", s.count, qPrintable(QDir(out).absolutePath()));
    return 0;
}
