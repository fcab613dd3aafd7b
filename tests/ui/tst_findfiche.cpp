// Finding a fiche through the widgets: the app bar's search and its results list, barcode
// bursts told from typing by the timestamps of real key events, the miss banner, and the
// campaign list's filter chips kept across a visit to a fiche.
#include "support/profile.h"

#include "platform/linkopener.h"
#include "ui/app.h"
#include "form/pending.h"
#include "ui/campaignview.h"
#include "ui/fichelist.h"
#include "ui/filterbar.h"
#include "ui/ficheview.h"
#include "ui/scandetector.h"
#include "ui/searchpanel.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

// A focusable widget that is no text input and records the keys it receives.
class KeyRecorder : public QWidget {
public:
    // StrongFocus lets the recorder take focus by Tab or click as well as by setFocus(), so it can
    // stand in for an ordinary focused widget.
    explicit KeyRecorder(QWidget *parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    QString typed;
    int enters = 0;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        // Return is counted apart because burst() sends it with the text "\r", which would
        // otherwise end up in typed and spoil the comparison with the code.
        if (e->key() == Qt::Key_Return)
            ++enters;
        else
            typed += e->text();
    }
};

// Builds a fiche whose other identifiers follow from id: 12 gives idno REC-12 and object 1012.
// With done left null the attribute is absent, and the tests count such a fiche as still to check.
std::shared_ptr<Fiche> fiche(qint64 id, const QString &label, const QString &inventory, const char *done = nullptr)
{
    auto f = std::make_shared<Fiche>();
    f->id = id;
    f->idno = QStringLiteral("REC-%1").arg(id);
    f->label = label;
    f->detailLoaded = true;
    f->objectId = id + 1000;
    f->objectLabel = label;
    ObjectSummary o;
    o.id = double(id + 1000);
    o.idno = inventory;
    f->object = o;
    Json a = Json::object();
    // The nested braces make an array holding one object, [{"done":"oui"}], the same shape that
    // ficheListFollowsTheStateInPlace() parses from text.
    if (done)
        a["done"] = Json::array({{{"done", done}}});
    f->attributes = AttributeMap(a);
    return f;
}

// A complete application on its own profile, filled with two campaigns and shown. Member order
// matters: window comes after profile and links, so it is destroyed first, with its child widgets,
// while the cache, settings and link opener they were given still exist.
struct Harness {
    TestProfile profile;
    LinkOpener links;
    QWidget window;
    App *app;
    KeyRecorder *recorder;
    explicit Harness(QSize size = QSize(1100, 800)) : profile(QList<int>{})
    {
        window.resize(size);
        app = new App(profile.cache(), profile.settings(), links, &window);
        app->resize(size);
        recorder = new KeyRecorder(&window);
        // The recorder is a sibling of the app, squeezed into two by two pixels at the bottom
        // edge. It can hold the focus while covering almost nothing that a test may click.
        recorder->setGeometry(0, size.height() - 2, 2, 2);
        auto c1 = std::make_shared<Campaign>();
        c1->id = 1;
        c1->label = QStringLiteral("Réserve A");
        // Ids are deliberately not in the order of the inventory numbers. Natural order is 14, 15,
        // 12, 11, 13, since 2003.4.2 comes before 2003.4.12, which a plain text sort would
        // reverse. Fiches 11 and 14 are done; 12, 13 and 15 are not.
        c1->fiches = {fiche(11, QStringLiteral("Vase couvert"), QStringLiteral("2003.4.12"), "oui"),
                      fiche(12, QStringLiteral("Plat à décor"), QStringLiteral("2003.4.2")),
                      fiche(13, QStringLiteral("Cœur en émail"), QStringLiteral("2003.4.120")),
                      fiche(14, QStringLiteral("Statuette"), QStringLiteral("1890.1.1"), "oui"),
                      fiche(15, QStringLiteral("Aiguière"), QStringLiteral("1890.1.10"))};
        auto c2 = std::make_shared<Campaign>();
        c2->id = 2;
        c2->label = QStringLiteral("Réserve B");
        // The second campaign shares the very object of fiche 12, not a copy, so one fiche belongs
        // to two campaigns and a change to it shows in both.
        c2->fiches = {c1->fiches[1]};
        profile.cache().state().setCampaigns({c1, c2});
        window.show();
        // QApplication::focusWidget() is null unless a window of the application is active, so the
        // focus checks in the tests depend on this activation and on the short wait that lets it
        // take effect.
        window.activateWindow();
        QTest::qWait(20);
    }
    Router &router() { return app->router(); }
    QString route() { return router().current().path(); }
    // Key events with their timestamps, as the window system would deliver them.
    void press(QWidget *to, int key, const QString &text, ulong stamp)
    {
        // The event is built by hand because its timestamp has to be chosen. sendEvent() delivers
        // it before returning, so a burst takes almost no real time and its rhythm exists only in
        // the stamps.
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        down.setTimestamp(stamp);
        QApplication::sendEvent(to, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        up.setTimestamp(stamp + 2);
        QApplication::sendEvent(to, &up);
    }
    // Types text then Enter into `to`, `gap` ms apart (the Enter `enterGap` after the last key).
    void burst(QWidget *to, const QString &text, int gap, int enterGap = -1)
    {
        // The start value is arbitrary; only the differences between stamps matter.
        ulong t = 100000;
        for (QChar c : text) {
            // Digits and the dot get their own key codes; every other character is sent as Key_A
            // with its real text. The letters and the hyphen of REC-13 can therefore be recognised
            // only by the event's text, not by its key.
            press(to, c.isDigit() ? Qt::Key_0 + c.digitValue() : c == QLatin1Char('.') ? Qt::Key_Period : Qt::Key_A, QString(c), t);
            t += ulong(gap);
        }
        // After the loop t is already one gap past the last key, so that gap is taken off before
        // the Enter's own is added. For 2003.4.2 with gap 5 and enterGap 200, the last key is at
        // 100035, t is 100040 and the Enter falls at 100235.
        press(to, Qt::Key_Return, QStringLiteral("\r"), t - ulong(gap) + ulong(enterGap < 0 ? gap : enterGap));
    }
};

} // namespace

// Each test builds its own Harness, so routes, filters and state changes do not carry over and the
// tests can run alone or in any order.
class TestFindFiche : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this with the test of the same name by the _data suffix and runs that test
    // once per row.
    void scanBurstsAreToldFromTyping_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("gap");
        QTest::addColumn<int>("enterGap");
        QTest::addColumn<QString>("route");   // after the Enter; empty: unchanged
        QTest::newRow("scanner, inventory number") << "2003.4.2" << 8 << 8 << "/fiche/12";
        // A gap equal to the limit still counts as a scan, so the bound is inclusive.
        QTest::newRow("scanner at the limit") << "1890.1.10" << ScanDetector::kMaxGapMs << ScanDetector::kMaxGapMs << "/fiche/15";
        // The fiche's own idno is recognised as well as the object's inventory number.
        QTest::newRow("scanner, fiche idno") << "REC-13" << 5 << 5 << "/fiche/13";
        QTest::newRow("person typing") << "2003.4.2" << 140 << 140 << "";
        // Twice the allowed gap between the characters is typing.
        QTest::newRow("fast typist") << "2003.4.2" << 2 * ScanDetector::kMaxGapMs << 60 << "";
        // The rhythm is that of a scanner, but three characters are too few to be taken for a
        // code.
        QTest::newRow("too short") << "123" << 5 << 5 << "";
        // The characters alone would pass for a scan; the late Enter makes the whole sequence
        // typing.
        QTest::newRow("slow Enter") << "2003.4.2" << 5 << 200 << "";
    }
    void scanBurstsAreToldFromTyping()
    {
        QFETCH(QString, code);
        QFETCH(int, gap);
        QFETCH(int, enterGap);
        QFETCH(QString, route);
        Harness h;
        // Starting from a route that no code leads to makes "unchanged" something that can be
        // checked.
        h.router().push(QStringLiteral("/help"));
        h.recorder->setFocus();
        // The burst is sent to the recorder directly, so this makes sure it is also the focused
        // widget, as it would be with real keys.
        QCOMPARE(QApplication::focusWidget(), h.recorder);
        h.burst(h.recorder, code, gap, enterGap);
        if (!route.isEmpty()) {
            QCOMPARE(h.route(), route);
            // Nothing of the code reached the focused widget, nor its Enter.
            QTest::qWait(2 * ScanDetector::kFlushMs);
            // Keys held back and then handed on late would show up only after the flush delay,
            // which is why these checks come after the wait and not right after the route.
            QCOMPARE(h.recorder->typed, QString());
            QCOMPARE(h.recorder->enters, 0);
        } else {
            QCOMPARE(h.route(), QStringLiteral("/help"));
            // Typing reaches the widget whole and in order.
            QTRY_COMPARE(h.recorder->typed, code);
            QCOMPARE(h.recorder->enters, 1);
            // Typed text that matches no scan must not raise the miss banner either.
            QVERIFY(!h.app->toast()->isVisible());
        }
    }

    void scanMissKeepsTheScreenAndSaysSo()
    {
        Harness h(QSize(360, 700));
        h.router().push(QStringLiteral("/campaign/1"));
        auto *screen = h.app->currentScreen();
        h.recorder->setFocus();
        h.burst(h.recorder, QStringLiteral("9999.1.1"), 6);
        QCOMPARE(h.route(), QStringLiteral("/campaign/1"));
        // Comparing the pointers shows more than the route does: the screen was not rebuilt, so
        // what the user had on it is kept.
        QCOMPARE(h.app->currentScreen(), screen);
        QVERIFY(h.app->toast()->isVisible());
        QCOMPARE(h.app->toast()->text(), QStringLiteral("Aucune fiche pour le code « 9999.1.1 »"));
        // The code is quoted inside the message, so plain text is needed for characters such as <
        // or & to appear exactly as they were read.
        QCOMPARE(h.app->toast()->textFormat(), Qt::PlainText);
    }

    void scanIntoATextInputIsTyping()
    {
        Harness h;
        h.router().push(QStringLiteral("/campaign/1"));
        auto *filter = h.app->currentScreen()->findChild<QLineEdit *>(QStringLiteral("filterText"));
        QVERIFY(filter);
        filter->setFocus();
        // A gap of 5 ms is within the scanner's limit, so only the focus on a text input makes
        // this typing. The Enter that ends the burst must not open anything.
        h.burst(filter, QStringLiteral("1890.1"), 5);
        QCOMPARE(filter->text(), QStringLiteral("1890.1"));
        QCOMPARE(h.route(), QStringLiteral("/campaign/1"));
        // In the search field, typing and Enter open the exact inventory number first.
        h.app->openSearch();
        QCOMPARE(QApplication::focusWidget(), h.app->searchField());
        // 2003.4.12 is also the start of 2003.4.120, so the prefix search finds both fiches 11 and
        // 13; Enter has to prefer the exact number.
        h.burst(h.app->searchField(), QStringLiteral("2003.4.12"), 5);
        QCOMPARE(h.route(), QStringLiteral("/fiche/11"));
        QCOMPARE(h.app->searchField()->text(), QString());
    }

    void searchListsAsYouTypeAndOpensFromTheKeyboard()
    {
        Harness h;
        auto *field = h.app->searchField();
        QVERIFY(field->isVisibleTo(h.app));   // wide window: always in the bar
        // The shortcut is sent to the recorder, not to the field, to show that it works from
        // wherever the focus is.
        QTest::keyClick(h.recorder, Qt::Key_F, Qt::ControlModifier);
        QTRY_COMPARE(QApplication::focusWidget(), field);
        // Spaces are accepted in place of the dots of an inventory number.
        QTest::keyClicks(field, QStringLiteral("2003 4 1"));
        SearchPanel *panel = h.app->searchPanel();
        QVERIFY(panel->isVisible());
        const auto &rows = panel->model()->rows();
        QCOMPARE(rows.size(), std::size_t(3));
        // Prefixes in natural order: 2003.4.12, 2003.4.120 (2003.4.2 does not start so).
        QCOMPARE(rows[0].ficheId, 11);
        QCOMPARE(rows[1].ficheId, 13);
        QVERIFY(rows[0].done);
        QCOMPARE(rows[0].campaigns, QStringLiteral("Réserve A"));
        QCOMPARE(panel->model()->index(0).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Vase couvert, 2003.4.12, Réserve A, récolement fait"));
        // A fiche of two campaigns names both.
        field->clear();
        // The label is "Plat à décor": the search ignores both case and accents. The field was
        // cleared first because keyClicks() adds to the text already there.
        QTest::keyClicks(field, QStringLiteral("PLAT A DECOR"));
        // Fiche 12 is in two campaigns but is listed once.
        QCOMPARE(panel->model()->rows().size(), std::size_t(1));
        QCOMPARE(panel->model()->rows()[0].campaigns, QStringLiteral("Réserve A, Réserve B"));
        // No match says so.
        field->clear();
        QTest::keyClicks(field, QStringLiteral("tapisserie"));
        QCOMPARE(panel->model()->rowCount(), 0);
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("searchSummary"))->text(),
                 QStringLiteral("Aucune fiche ne correspond à « tapisserie »."));
        // Down enters the list, Down again moves, Enter opens that row.
        field->clear();
        // This leaves fiches 14 and 15, in that order, so the second row opened below is fiche 15.
        QTest::keyClicks(field, QStringLiteral("1890"));
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), panel->list());
        QTest::keyClick(panel->list(), Qt::Key_Down);
        QCOMPARE(panel->list()->currentIndex().row(), 1);
        QTest::keyClick(panel->list(), Qt::Key_Return);
        QCOMPARE(h.route(), QStringLiteral("/fiche/15"));
        QVERIFY(!panel->isVisible());
        // Escape leaves the search without moving.
        QTest::keyClicks(field, QStringLiteral("vase"));
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!panel->isVisible());
        QCOMPARE(h.route(), QStringLiteral("/fiche/15"));
    }

    void narrowWindowOpensTheSearchFromItsButtonAndSlash()
    {
        Harness h(QSize(360, 700));
        auto *field = h.app->searchField();
        auto *button = h.app->findChild<QAbstractButton *>(QStringLiteral("searchButton"));
        // isVisibleTo() asks whether the widget would show if the app did, so it tests the
        // layout's choice at this width and not whether the window is on screen.
        QVERIFY(!field->isVisibleTo(h.app));
        QVERIFY(button->isVisibleTo(h.app));
        QCOMPARE(button->accessibleName(), QStringLiteral("Rechercher une fiche"));
        h.recorder->setFocus();
        // The slash acts as a shortcut only because the focused recorder is no text input; the
        // check on typed below shows that the key was consumed.
        h.press(h.recorder, Qt::Key_Slash, QStringLiteral("/"), 5000);
        QTRY_VERIFY(field->isVisibleTo(h.app));
        QCOMPARE(QApplication::focusWidget(), field);
        QVERIFY(!h.app->findChild<QLabel *>(QStringLiteral("appTitle"))->isVisibleTo(h.app));
        QCOMPARE(h.recorder->typed, QString());
        // On a narrow bar the title and the search field take turns: closing the search brings the
        // title back.
        QTest::mouseClick(h.app->findChild<QAbstractButton *>(QStringLiteral("searchClose")), Qt::LeftButton);
        QVERIFY(!field->isVisibleTo(h.app));
        QVERIFY(h.app->findChild<QLabel *>(QStringLiteral("appTitle"))->isVisibleTo(h.app));
    }

    void campaignFilterIsKeptAndGuidesPreviousNext()
    {
        Harness h;
        h.router().push(QStringLiteral("/campaign/1"));
        auto *view = qobject_cast<CampaignView *>(h.app->currentScreen());
        QVERIFY(view);
        // Natural order of inventory numbers.
        QCOMPARE(view->shownFiches(), (QList<qint64>{14, 15, 12, 11, 13}));
        FilterBar *bar = view->filterBar();
        // The counts come from the fixture: 12, 13 and 15 are to check, 11 and 14 are done.
        QCOMPARE(bar->chip(FicheFilter::ToCheck)->text(), QStringLiteral("À récoler (3)"));
        QCOMPARE(bar->chip(FicheFilter::Checked)->accessibleName(), QStringLiteral("Récolées (2)"));
        QTest::mouseClick(bar->chip(FicheFilter::ToCheck), Qt::LeftButton);
        QCOMPARE(view->shownFiches(), (QList<qint64>{15, 12, 13}));
        QVERIFY(bar->chip(FicheFilter::ToCheck)->isChecked());

        // On a fiche: previous/next walk the filtered list.
        h.router().push(QStringLiteral("/fiche/12"));
        // The label is looked up again on each try, and its existence is awaited first, because
        // the next check dereferences the result of findChild().
        QTRY_VERIFY(h.app->currentScreen()->findChild<QLabel *>(QStringLiteral("fichePosition")));
        // The filtered list is 15, 12, 13, so fiche 12 is the second of three.
        QTRY_COMPARE(h.app->currentScreen()->findChild<QLabel *>(QStringLiteral("fichePosition"))->text(),
                     QStringLiteral("Fiche 2 / 3 — À récoler"));
        QTest::mouseClick(h.app->currentScreen()->findChild<QPushButton *>(QStringLiteral("nextFiche")), Qt::LeftButton);
        QCOMPARE(h.route(), QStringLiteral("/fiche/13"));   // 11 is done: passed over
        // Fiche 13 ends the filtered list, so there is no next one to go to.
        QTRY_VERIFY(!h.app->currentScreen()->findChild<QPushButton *>(QStringLiteral("nextFiche"))->isEnabled());

        // Back on the campaign, the filter is still chosen.
        h.router().push(QStringLiteral("/campaign/1"));
        // The view is fetched again because the earlier pointer belongs to a screen that has been
        // left since and may no longer exist.
        view = qobject_cast<CampaignView *>(h.app->currentScreen());
        QVERIFY(view->filterBar()->chip(FicheFilter::ToCheck)->isChecked());
        QCOMPARE(view->shownFiches(), (QList<qint64>{15, 12, 13}));
        // The text filter narrows further; nothing matching says so.
        QTest::keyClicks(view->filterBar()->textField(), QStringLiteral("emaIL"));
        QCOMPARE(view->shownFiches(), (QList<qint64>{13}));
        // These keys are added to the text already there, making "emaILzzz", the value expected
        // after the state change below.
        QTest::keyClicks(view->filterBar()->textField(), QStringLiteral("zzz"));
        QCOMPARE(view->shownFiches(), (QList<qint64>{}));
        QTRY_VERIFY(view->findChild<QLabel *>(QStringLiteral("noMatchingFiche"))->isVisibleTo(view));
        // Typing survives a change of the state, with its focus.
        view->filterBar()->textField()->setFocus();
        // Any change of the state will do here; the error text itself is not checked. The wait
        // gives the screen time to react before the field is examined.
        h.profile.cache().state().setError(QStringLiteral("x"));
        QTest::qWait(20);
        QCOMPARE(view->filterBar()->textField()->text(), QStringLiteral("emaILzzz"));
        QCOMPARE(QApplication::focusWidget(), view->filterBar()->textField());
    }

    // What a screen reader reads for each row: the label, then the numbers, the done state and
    // the marker of a change not sent; a pending change appearing updates the row in place.
    void ficheListRowsAreReadWithTheirStates()
    {
        Harness h;
        h.router().push(QStringLiteral("/campaign/1"));
        auto *view = qobject_cast<CampaignView *>(h.app->currentScreen());
        QVERIFY(view);
        PendingChange change;
        change.ficheId = 12;
        // The change carries the app's own instance value, so that it counts as one of this app's
        // pending changes.
        change.instance = h.app->pending().instance();
        change.done = QStringLiteral("oui");
        h.profile.cache().state().setPendingChanges({change});
        // Row 2 is fiche 12 in natural order. The row is polled because the update need not happen
        // within setPendingChanges().
        QTRY_VERIFY(view->ficheList()->model()->index(2, 0).data(FicheListModel::MarkerRole).toString() == QStringLiteral("Modifications non envoyées"));
        QCOMPARE(h.app->currentScreen(), view);

        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view->ficheList());
        QVERIFY(list);
        QHash<QString, QString> read;
        // Rows are collected by label, which works only because the five labels differ; two equal
        // ones would collapse into one entry and fail the size check.
        for (int i = 0; i < list->childCount(); ++i)
            if (QAccessibleInterface *row = list->child(i))
                read.insert(row->text(QAccessible::Name), row->text(QAccessible::Description));
        QCOMPARE(read.size(), 5);
        QCOMPARE(read.value(QStringLiteral("Statuette")), QStringLiteral("1890.1.1  ·  REC-14, Récolement fait"));
        // The pending change says "oui", yet the row still reads "À récoler": the done state comes
        // from the fiche, and the change not sent is told only by its marker.
        QCOMPARE(read.value(QStringLiteral("Plat à décor")),
                 QStringLiteral("2003.4.2  ·  REC-12, À récoler, Modifications non envoyées"));
        QCOMPARE(read.value(QStringLiteral("Aiguière")), QStringLiteral("1890.1.10  ·  REC-15, À récoler"));
    }

    // The keyboard walks the rows and Enter opens the current one; a click opens the row under
    // the pointer; Tab goes into the list from the text filter and out of it.
    void ficheListOpensByKeyboardAndMouse()
    {
        Harness h;
        h.router().push(QStringLiteral("/campaign/1"));
        auto *view = qobject_cast<CampaignView *>(h.app->currentScreen());
        QVERIFY(view);
        FicheListView *list = view->ficheList();
        // Reads the fiche id from the current row, so the checks name fiches in the natural order
        // 14, 15, 12, 11, 13 and not row numbers.
        const auto currentFiche = [&] { return list->currentIndex().data(FicheListModel::FicheIdRole).toLongLong(); };
        view->filterBar()->textField()->setFocus();
        QTest::keyClick(view->filterBar()->textField(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), list);
        // Entering by Tab makes the first row current, so the arrow keys have a place to start
        // from.
        QCOMPARE(currentFiche(), 14);
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(currentFiche(), 13);
        QTest::keyClick(list, Qt::Key_Home);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(currentFiche(), 15);
        QTest::keyClick(list, Qt::Key_PageDown);
        QCOMPARE(currentFiche(), 13);   // a page holds more than the five rows
        QTest::keyClick(list, Qt::Key_PageUp);
        QCOMPARE(currentFiche(), 14);
        // Two steps down from 14 pass 15 and reach 12, the fiche that Enter then opens.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(h.route(), QStringLiteral("/fiche/12"));

        h.router().push(QStringLiteral("/campaign/1"));
        view = qobject_cast<CampaignView *>(h.app->currentScreen());
        list = view->ficheList();
        QTRY_VERIFY(list->isVisible());
        // visualRect() is in viewport coordinates, so the click goes to the viewport and not to
        // the list. Row 3 is fiche 11.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(3, 0)).center());
        QCOMPARE(h.route(), QStringLiteral("/fiche/11"));

        h.router().push(QStringLiteral("/campaign/1"));
        view = qobject_cast<CampaignView *>(h.app->currentScreen());
        view->ficheList()->setFocus(Qt::TabFocusReason);
        // Tab must leave the list instead of stepping through its rows, or keyboard users would
        // have to cross every row to get past it.
        QTest::keyClick(view->ficheList(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != view->ficheList());
    }

    // A fiche marked done while the list is shown: its row follows without a new screen, and
    // the place in the page, the current row and the text filter's focus stay.
    void ficheListFollowsTheStateInPlace()
    {
        // The window is low on purpose, so that the page is taller than its view and has a scroll
        // position to lose.
        Harness h(QSize(1100, 420));
        h.router().push(QStringLiteral("/campaign/1"));
        auto *view = qobject_cast<CampaignView *>(h.app->currentScreen());
        QVERIFY(view);
        FicheListView *list = view->ficheList();
        auto *scroll = h.app->findChild<QScrollArea *>(QStringLiteral("contentScroll"));
        view->filterBar()->textField()->setFocus();
        QTest::keyClicks(view->filterBar()->textField(), QStringLiteral("20"));
        QCOMPARE(view->shownFiches(), (QList<qint64>{12, 11, 13}));
        // Row 2 is fiche 13, the one about to change, so the current row is also the row being
        // updated.
        list->setCurrentIndex(list->model()->index(2, 0));
        QTest::qWait(20);   // the page laid out for three rows
        // Without room to scroll, the later comparison of positions would hold whatever happened.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        const int at = scroll->verticalScrollBar()->value();

        const auto fiche13 = h.profile.cache().state().ficheById(13);
        // The attribute is changed inside modify() so that the state can announce it; the list is
        // then expected to follow without any call to the view.
        h.profile.cache().state().modify([&] { (*fiche13->attributes)["done"] = Json::parse(R"([{"done":"oui"}])"); });
        // No chip is chosen, so the fiche stays in the list at the same row after becoming done.
        QTRY_VERIFY(list->model()->index(2, 0).data(FicheListModel::DoneRole).toBool());
        QCOMPARE(h.app->currentScreen(), view);
        // The count goes from 2 to 3 for fiches 11, 13 and 14. Fiche 14 does not match the text
        // "20", so the chips count the whole campaign and not just the rows left by the text
        // filter.
        QCOMPARE(view->filterBar()->chip(FicheFilter::Checked)->text(), QStringLiteral("Récolées (3)"));
        QCOMPARE(list->currentIndex().row(), 2);
        QCOMPARE(scroll->verticalScrollBar()->value(), at);
        QCOMPARE(QApplication::focusWidget(), view->filterBar()->textField());
        QCOMPARE(view->filterBar()->textField()->text(), QStringLiteral("20"));
    }
};

// Provides a main() that creates the QApplication the widgets need and runs the private slots. The
// moc output is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestFindFiche)
#include "tst_findfiche.moc"
