// A fiche is evidence: driven through the real window against the demo server, no value changes
// by accident, nothing typed is lost, a colleague's value is never overwritten unseen, and the
// figures follow every save.
#include "support/uiharness.h"

#include "ca/client.h"
#include "cache/stats.h"
#include "form/donestatus.h"
#include "form/pending.h"
#include "form/schema.h"
#include "report/report.h"
#include "ui/campaignview.h"
#include "ui/datefield.h"
#include "ui/ficheform.h"
#include "ui/fichelist.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

namespace {

// Another user of the same server: its own session, straight to the web services.
struct Colleague {
    // Only a reference, used for its transport: the profile must outlive the colleague.
    TestProfile &profile;
    ConnectionSettings settings;
    Colleague(TestProfile &p, const DemoServer &demo) : profile(p), settings{demo.baseUrl(), QStringLiteral("demo"), QStringLiteral("demo")} {}

    // Each call opens and closes its own session and leaves the window's cache alone, so the
    // application learns of the change only by asking the server.
    void write(qint64 id, Json values)
    {
        // The lambda captures nothing and takes its values as parameters, because a coroutine
        // keeps its parameters in its own frame but not the captures of its closure.
        runTask([](Transport &t, ConnectionSettings s, qint64 id, Json v) -> QCoro::Task<void> {
            const CaSession session = co_await ca::login(t, s);
            co_await ca::putOccurrenceAttributes(t, session, id, std::move(v));
            co_await ca::logout(t, session);
        }(profile.transport(), settings, id, std::move(values)));
    }
    Json read(qint64 id)
    {
        return runTask([](Transport &t, ConnectionSettings s, qint64 id) -> QCoro::Task<Json> {
            const CaSession session = co_await ca::login(t, s);
            EditAttributes edit = co_await ca::getOccurrenceForEdit(t, session, id);
            co_await ca::logout(t, session);
            co_return Json(edit);
        }(profile.transport(), settings, id));
    }
    // The texts of one member of an element's rows, in server order.
    QStringList texts(qint64 id, const std::string &code, const std::string &leaf)
    {
        // A missing element gives an empty list, and a row without this member, or with one that
        // is not a string, is skipped. The list can thus be shorter than the rows on the server.
        QStringList out;
        const Json edit = read(id);
        if (edit.contains(code))
            for (const Json &row : edit[code])
                if (row.contains(leaf) && row[leaf].is_string())
                    out << QString::fromStdString(row[leaf].get<std::string>());
        return out;
    }
};

// Counts the PUT requests since the last clearLog(), whoever sent them. Tests that must see 0
// therefore clear the log after the colleague's write and before the user's action.
int writes(const DemoServer &demo)
{
    int n = 0;
    for (const Json &r : demo.requestLog())
        n += r.value("method", std::string()) == "PUT";
    return n;
}

// Null until the form has been built, so the tests wait for formReady() first and look the field
// up again once another fiche is shown.
QLineEdit *remarkField(FicheView *view)
{
    return view->form()->findChild<QLineEdit *>(QStringLiteral("input_remarques_etatActuel"));
}

// A list of one row, the shape in which an element is written. A test that needs several rows
// takes the row out with [0] and appends it.
Json constat(const QString &remark)
{
    return Json::array({Json{{"locale", "fr_FR"}, {"remarques_etatActuel", remark.toStdString()}}});
}

// Campaigns on the demo server, the first fiche open in the window.
struct OpenFiche {
    // The order of the members matters: h is built with the port of demo, so demo must come first,
    // and the window is then destroyed before its server. The tests also unpack the four members
    // by position.
    DemoServer demo;
    Harness h;
    qint64 id = 0;
    // Owned by the window, not by this struct.
    FicheView *view = nullptr;
    OpenFiche(int campaigns, int fiches, QSize size = QSize(1100, 800))
        : demo(options(campaigns, fiches)), h({demo.port()}, size)
    {
        std::tie(id, view) = h.openFirstFiche(demo);
    }
    // Static, because it is called while the members are still being initialised.
    static DemoServer::Options options(int campaigns, int fiches)
    {
        DemoServer::Options o;
        o.campaigns = campaigns;
        o.fichesPerCampaign = fiches;
        return o;
    }
};

} // namespace

// The tests share a pattern: wait for formReady(), clear the request log, act on the widgets, then
// compare what the screen shows, what the cache holds and what the server has. writes() proves
// that nothing was sent, and a Colleague reads the server without going through the cache.
class TestFicheEvidence : public QObject {
    Q_OBJECT
private slots:
    // A wheel over a control without the keyboard focus scrolls the page and changes nothing.
    void wheelOverEveryControlChangesNothing()
    {
        // Only 420 px high, so that the page is taller than the window and has room to scroll.
        OpenFiche open(1, 2, QSize(1100, 420));
        auto &[demo, h, id, view] = open;
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        // Every control: the folded fields too.
        auto *more = view->form()->findChild<QPushButton *>(QStringLiteral("moreFieldsToggle"));
        QVERIFY(more);
        more->setChecked(true);
        // The fiche opens with the keyboard on its first field: the wheel goes over the others.
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        // Copied after the folded fields are opened and before the first wheel event, so any
        // difference later comes from the wheel.
        const FormModel before = view->model();
        auto *scroll = h.find<QScrollArea>(QStringLiteral("contentScroll"));
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QList<QWidget *> controls;
        // QTRY_VERIFY calls this again on each attempt, so the list is emptied first, or controls
        // would be listed twice.
        const auto findControls = [&] {
            controls.clear();
            for (QWidget *w : view->form()->findChildren<QWidget *>())
                if (w->isVisible() && (qobject_cast<QComboBox *>(w) || qobject_cast<QLineEdit *>(w)
                                       || qobject_cast<QCheckBox *>(w) || qobject_cast<DateField *>(w)))
                    controls << w;
            return controls.size();
        };
        // A minimum number of controls, so that the loops below cannot pass by running over
        // nothing.
        QTRY_VERIFY(findControls() > 10);
        demo.clearLog();
        int scrolled = 0;
        // Down first, since the page starts at its top and could not move up, then back up. 120 is
        // one notch of an ordinary wheel, and a negative value scrolls down.
        for (int direction : {-1, 1}) {
            for (QWidget *w : controls) {
                // Checked before each event, so it also shows that no earlier wheel event gave a
                // later control the focus.
                QVERIFY(!w->hasFocus());
                const int at = scroll->verticalScrollBar()->value();
                const QPointF pos(w->width() / 2.0, w->height() / 2.0);
                QWheelEvent wheel(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, 120 * direction), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                // Spontaneous, as from the mouse (only those go on to the parents), and handed to
                // notify() as the platform's events are: sendEvent() would clear the flag.
                QSpontaneKeyEvent::setSpontaneous(&wheel);
                qApp->notify(w, &wheel);
                // Adds 1 when the page moved. At either end of the page it cannot, so the check
                // afterwards asks for some movement and not for one step per event.
                scrolled += scroll->verticalScrollBar()->value() != at;
            }
        }
        QVERIFY(scrolled > 0);   // the page took the wheel
        QVERIFY(view->model() == before);
        QVERIFY(view->changedGroups().empty());
        QVERIFY(!h.find<QPushButton>(QStringLiteral("saveButton"))->isEnabled());
        // A click on the disabled button must do nothing; the request log confirms it.
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);
        h.settle();
        QCOMPARE(writes(demo), 0);
        // Qt::StrongFocus takes the focus by Tab and click. Qt::WheelFocus would add the wheel,
        // after which a control could start to react to it.
        for (QWidget *w : controls)
            if (auto *combo = qobject_cast<QComboBox *>(w))
                QCOMPARE(combo->focusPolicy(), Qt::StrongFocus);   // a passing wheel takes no focus either
    }

    // Text set through the accessibility interface (voice control, screen readers) is the text
    // saved; a save that wrote nothing never says "Enregistré".
    void textSetThroughAccessibilityIsSaved_data()
    {
        // Two routes lead to the same field: setting the whole value, or replacing a range through
        // the editable text interface.
        QTest::addColumn<bool>("editable");
        QTest::newRow("setText(Value)") << false;
        QTest::newRow("replaceText") << true;
    }

    void textSetThroughAccessibilityIsSaved()
    {
        QFETCH(bool, editable);
        OpenFiche open(1, 1);
        auto &[demo, h, id, view] = open;
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        QLineEdit *remark = remarkField(view);
        // Qt keeps and owns this interface, so it is not deleted here.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(remark);
        QVERIFY(iface);
        const QString said = QStringLiteral("Fente au revers, dictée");
        if (editable) {
            QVERIFY(iface->editableTextInterface());
            // From 0 to the current length, that is the whole text, so nothing of the old remark
            // is left.
            iface->editableTextInterface()->replaceText(0, int(remark->text().size()), said);
        } else {
            iface->setText(QAccessible::Value, said);
        }
        QCOMPARE(remark->text(), said);
        // The model is checked as well as the widget: QLineEdit does not emit textEdited for text
        // set by program, so a form listening to that signal alone would show the text and never
        // save it.
        QCOMPARE(view->model().value("constatEtat", "remarques_etatActuel")->text(), said);
        auto *save = h.find<QPushButton>(QStringLiteral("saveButton"));
        QVERIFY(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(h.find<QLabel>(QStringLiteral("saveState"))->text(), QStringLiteral("✓ Enregistré"), 20000);
        QCOMPARE(remark->text(), said);
        Colleague other(h.profile, demo);
        // Read back in a separate session, so this is what the server holds and not what the cache
        // believes.
        QCOMPARE(other.texts(id, "constatEtat", "remarques_etatActuel"), QStringList{said});

        // Typed back to the server's value: nothing to write, and no "Enregistré".
        demo.clearLog();
        // One letter typed and removed again: the field has been edited, but its value equals the
        // saved one.
        QTest::keyClick(remark, Qt::Key_A);
        QTest::keyClick(remark, Qt::Key_Backspace);
        QTest::mouseClick(save, Qt::LeftButton);
        h.settle();
        QCOMPARE(writes(demo), 0);
        QVERIFY(h.find<QLabel>(QStringLiteral("saveState"))->text() != QStringLiteral("✓ Enregistré"));
    }

    // The valid column means that no problem is reported. An empty text is valid, since a date may
    // be left out.
    void dateTextProblem_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("day") << QStringLiteral("15/03/2021") << true;
        QTest::newRow("leap day") << QStringLiteral("29/02/2024") << true;
        QTest::newRow("month") << QStringLiteral("03/2021") << true;
        // Coarser than a day is accepted here, although parseDateText finds no date in a bare
        // year.
        QTest::newRow("year") << QStringLiteral("2021") << true;
        QTest::newRow("period") << QStringLiteral("01/01/2020 - 31/12/2020") << true;
        // The day is checked against the length of its month: February 2026 has 28 days, February
        // 2024 has 29.
        QTest::newRow("31 February") << QStringLiteral("31/02/2026") << false;
        QTest::newRow("29 February, common year") << QStringLiteral("29/02/2025") << false;
        QTest::newRow("month 13") << QStringLiteral("13/2021") << false;
        QTest::newRow("day 32") << QStringLiteral("32/01/2021") << false;
        QTest::newRow("ISO") << QStringLiteral("2021-03-15") << false;
        QTest::newRow("words") << QStringLiteral("demain") << false;
        // Both ends of a period are checked: the start is fine, but April has 30 days.
        QTest::newRow("period with a bad end") << QStringLiteral("01/01/2020 - 31/04/2020") << false;
    }

    void dateTextProblem()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // The leading :: is required: the slot has the same name as the free function and would be
        // found first.
        QCOMPARE(::dateTextProblem(text).isEmpty(), valid);
    }

    // An impossible date is refused next to its field before any request, and the save waits.
    void impossibleDateBlocksTheSave()
    {
        OpenFiche open(1, 1);
        auto &[demo, h, id, view] = open;
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        auto *field = view->form()->findChild<DateField *>(QStringLiteral("input_recolement_date"));
        QVERIFY(field);
        // keyClicks() inserts at the cursor, so the old date has to go before the new one is
        // typed.
        field->input()->clear();
        QTest::keyClicks(field->input(), QStringLiteral("31/02/2026"));
        auto *problem = field->findChild<QLabel *>(QStringLiteral("dateProblem"));
        // isVisibleTo() asks whether the label is shown within its field, whatever the state of
        // the widgets further up.
        QVERIFY(problem->isVisibleTo(field));
        QCOMPARE(problem->text(), QStringLiteral("Le 31/02/2026 n’existe pas : le mois n’a que 28 jours."));
        auto *save = h.find<QPushButton>(QStringLiteral("saveButton"));
        QVERIFY(!save->isEnabled());
        QCOMPARE(h.find<QLabel>(QStringLiteral("saveState"))->text(),
                 QStringLiteral("Une date n’est pas valide : corrigez-la pour pouvoir enregistrer."));
        demo.clearLog();
        // Called directly, past the disabled button: the save itself has to refuse the date as
        // well.
        runTask(view->save());
        QCOMPARE(writes(demo), 0);
        field->input()->clear();
        QTest::keyClicks(field->input(), QStringLiteral("28/02/2026"));
        QVERIFY(!problem->isVisibleTo(field));
        // Correcting the date is enough to lift the block; the fiche need not be opened again.
        QVERIFY(save->isEnabled());
    }

    // What is typed survives leaving the fiche: a draft in data.json, marked in the campaign
    // list, shown again with "Enregistrer" and "Abandonner", never sent on its own.
    void typedValuesSurviveLeavingTheFiche()
    {
        // Three fiches, so that there is a next one to move to.
        OpenFiche open(1, 3);
        auto &[demo, h, id, view] = open;
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        // Kept to check later that discarding the draft brings back the server's text and not an
        // empty field.
        const QString serverRemark = remarkField(view)->text();
        const QString typed = QStringLiteral("Trace de colle au revers");
        remarkField(view)->clear();
        QTest::keyClicks(remarkField(view), typed);
        // The draft exists while the user is still on the fiche, and the many keystrokes have made
        // one draft, not one each.
        QCOMPARE(h.profile.cache().state().drafts().size(), std::size_t(1));
        demo.clearLog();
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("nextFiche")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        // Drafts are looked up by fiche and instance, and the instance is read from the draft
        // itself. Without a draft the name stays empty, so the check below fails cleanly instead
        // of front() being called on an empty list.
        const QString instance = h.profile.cache().state().drafts().empty() ? QString()
                                                                             : h.profile.cache().state().drafts().front().instance;
        const PendingChange *draft = h.profile.cache().state().draftFor(id, instance);
        QVERIFY(draft);
        // The stored data may follow the memory with a delay, so it is polled until the typed text
        // appears in it.
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(h.profile.storedData()["drafts"].dump()).contains(typed), 10000);
        QCOMPARE(writes(demo), 0);

        const qint64 campaignId = h.profile.cache().state().campaigns().front()->id;
        h.router().push(QStringLiteral("/campaign/%1").arg(campaignId));
        auto *campaign = h.screen<CampaignView>();
        QVERIFY(campaign);
        auto *model = campaign->ficheList()->model();
        // The row is found by its fiche id, so the order of the list does not matter. If the fiche
        // is not listed, this stays false and the test fails.
        bool marked = false;
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data(FicheListModel::FicheIdRole).toLongLong() == id)
                marked = model->index(r, 0).data(FicheListModel::MarkerRole).toString() == QStringLiteral("Modifications non enregistrées");
        QVERIFY(marked);

        h.router().push(QStringLiteral("/fiche/%1").arg(id));
        // The screen is asked for again, since going through the campaign may have built another
        // view.
        auto *again = h.screen<FicheView>();
        QTRY_VERIFY_WITH_TIMEOUT(again->formReady(), 20000);
        QCOMPARE(remarkField(again)->text(), typed);
        QTRY_COMPARE(h.visible(QStringLiteral("draftNote")).size(), 1);
        QCOMPARE(h.find<QLabel>(QStringLiteral("saveState"))->text(), QStringLiteral("Modifications non enregistrées"));
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("discardDraft")), Qt::LeftButton);
        QCOMPARE(remarkField(again)->text(), serverRemark);
        // Asked again rather than through the earlier pointer, which must not be used once the
        // draft is gone.
        QVERIFY(!h.profile.cache().state().draftFor(id, instance));
        QVERIFY(again->changedGroups().empty());
        QCOMPARE(h.visible(QStringLiteral("draftNote")).size(), 0);
        QCOMPARE(writes(demo), 0);
    }

    // Another user changed the values this save would replace: nothing is written, the fiche
    // shows both, and the user keeps theirs or takes the server's.
    void colleagueChangeIsNeverOverwritten_data()
    {
        // Both choices start from the same conflict and differ only in the button pressed at the
        // end.
        QTest::addColumn<bool>("keepMine");
        QTest::newRow("keep mine") << true;
        QTest::newRow("take theirs") << false;
    }

    void colleagueChangeIsNeverOverwritten()
    {
        QFETCH(bool, keepMine);
        OpenFiche open(1, 1);
        auto &[demo, h, id, view] = open;
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        Colleague other(h.profile, demo);
        // Written after the form was filled, so the form still rests on the older value; that
        // difference is what makes the conflict.
        other.write(id, Json{{"constatEtat", constat(QStringLiteral("Fente signalée par un collègue"))}});

        remarkField(view)->clear();
        QTest::keyClicks(remarkField(view), QStringLiteral("Éclat"));
        // Cleared after the colleague's write, so that the 0 below speaks of the user's save
        // alone.
        demo.clearLog();
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);
        // No success message comes in this case, so the test waits for the save to end.
        QTRY_VERIFY_WITH_TIMEOUT(!view->saving(), 20000);
        QCOMPARE(writes(demo), 0);
        // Conflicts are listed by element code, here the whole "constatEtat" group and not the
        // single remark inside it.
        QCOMPARE(view->conflicts(), std::vector<std::string>{"constatEtat"});
        QCOMPARE(other.texts(id, "constatEtat", "remarques_etatActuel"), QStringList{QStringLiteral("Fente signalée par un collègue")});
        // The refused save leaves the typed text in its field, so the user still has both
        // versions.
        QCOMPARE(remarkField(view)->text(), QStringLiteral("Éclat"));
        const auto lines = view->findChildren<QLabel *>(QStringLiteral("conflictLine"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.front()->text().contains(QStringLiteral("sur le serveur : Fente signalée par un collègue")));
        QVERIFY(lines.front()->text().contains(QStringLiteral("votre saisie : Éclat")));
        // Saving stays blocked until the user has chosen, so a second click cannot overwrite the
        // colleague's value.
        QVERIFY(!h.find<QPushButton>(QStringLiteral("saveButton"))->isEnabled());
        QVERIFY(h.find<QLabel>(QStringLiteral("saveState"))->text().contains(QStringLiteral("modifiée sur le serveur")));

        // The button names end with the element code, so each group in conflict has its own pair.
        QTest::mouseClick(h.find<QPushButton>(keepMine ? QStringLiteral("keepMine_constatEtat") : QStringLiteral("takeTheirs_constatEtat")),
                          Qt::LeftButton);
        QVERIFY(view->conflicts().empty());
        // Keeping one's own value settles the conflict, and a second save then writes it over the
        // server's value.
        if (keepMine) {
            QTest::mouseClick(h.find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(h.find<QLabel>(QStringLiteral("saveState"))->text(), QStringLiteral("✓ Enregistré"), 20000);
            QCOMPARE(other.texts(id, "constatEtat", "remarques_etatActuel"), QStringList{QStringLiteral("Éclat")});
        } else {
            // Taking the server's value makes it the starting point of the form, so nothing is
            // left to save and no request is sent.
            QCOMPARE(remarkField(view)->text(), QStringLiteral("Fente signalée par un collègue"));
            QVERIFY(view->changedGroups().empty());
            QCOMPARE(writes(demo), 0);
        }
    }

    // The done status a colleague changed is not overturned by a click made on the old one.
    void doneChangedByColleagueIsNotOverturned()
    {
        OpenFiche open(1, 1);
        auto &[demo, h, id, view] = open;
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        runTask(view->changeDone(QStringLiteral("oui")));
        // The cache must show "oui" before the colleague steps in, or the next change would not
        // start from an outdated value.
        QCOMPARE(getDoneState(*h.profile.cache().state().ficheById(id), h.profile.cache().lists()), QStringLiteral("oui"));
        Colleague other(h.profile, demo);
        other.write(id, Json{{"done", Json::array()}});   // cleared on the server
        demo.clearLog();
        // Asked for on the strength of the cached "oui", while the server no longer has a status.
        runTask(view->changeDone(QStringLiteral("non")));
        QCOMPARE(writes(demo), 0);
        // An absent element and an empty one both count as cleared.
        QVERIFY(other.read(id).value("done", Json::array()).empty());
        QVERIFY(h.profile.cache().state().error().contains(QStringLiteral("changé sur le serveur")));
        // The cache takes over the server's state, which is no status: neither the old "oui" nor
        // the "non" that was refused.
        QCOMPARE(getDoneState(*h.profile.cache().state().ficheById(id), h.profile.cache().lists()), QString());
    }

    // Earlier rows of a group (the history of constats) are shown read-only and sent back
    // unchanged with the edited one.
    void rowsNotShownAreSentBackUnchanged()
    {
        // OpenFiche would open the fiche at once; here the two rows must be on the server before
        // that, so the steps are done by hand.
        DemoServer::Options o;
        o.campaigns = 1;
        o.fichesPerCampaign = 1;
        DemoServer demo(o);
        Harness h({demo.port()});
        h.profile.configure(demo.baseUrl());
        // A first synchronisation is needed just to learn the fiche's id.
        runTask(h.profile.cache().synchronize());
        const qint64 id = h.profile.cache().state().campaigns().front()->fiches.front()->id;
        Colleague other(h.profile, demo);
        Json rows = constat(QStringLiteral("Constat 2016 : fente"));
        // [0] takes the row out of its one-row list; pushing the list itself would nest a list
        // among the rows.
        rows.push_back(constat(QStringLiteral("Constat 2021 : restauré"))[0]);
        other.write(id, Json{{"constatEtat", rows}});
        // Brings the colleague's rows into the cache before the fiche is opened.
        runTask(h.profile.cache().synchronize(CacheService::SyncMode::Full));
        h.router().push(QStringLiteral("/fiche/%1").arg(id));
        auto *view = h.screen<FicheView>();
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        // The last row is the one being edited; those before it are shown as history.
        QCOMPARE(remarkField(view)->text(), QStringLiteral("Constat 2021 : restauré"));
        const auto history = view->findChildren<QLabel *>(QStringLiteral("historyRow"));
        QCOMPARE(history.size(), 1);
        QVERIFY(history.front()->text().contains(QStringLiteral("Constat 2016 : fente")));

        remarkField(view)->clear();
        QTest::keyClicks(remarkField(view), QStringLiteral("Constat 2026 : stable"));
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(h.find<QLabel>(QStringLiteral("saveState"))->text(), QStringLiteral("✓ Enregistré"), 20000);
        // Both the number and the order of the rows count: the 2016 row comes back as it was, and
        // the 2026 text replaces the 2021 one instead of becoming a third row.
        QCOMPARE(other.texts(id, "constatEtat", "remarques_etatActuel"),
                 (QStringList{QStringLiteral("Constat 2016 : fente"), QStringLiteral("Constat 2026 : stable")}));
    }

    // The campaign's figures follow a save at once, without a synchronisation.
    void figuresFollowASave()
    {
        OpenFiche open(1, 2);
        auto &[demo, h, id, view] = open;
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        auto *presence = view->form()->findChild<QComboBox *>(QStringLiteral("input_presence_bien"));
        // At least three entries, so that position 1 or 2 is free to be picked whatever the
        // current choice.
        QVERIFY(presence && presence->count() > 2);
        const auto campaign = h.profile.cache().state().campaigns().front();
        // A choice other than the current one, by its label.
        int pick = presence->currentIndex() == 1 ? 2 : 1;
        const QString label = presence->itemText(pick);
        // The other fiche may already have this value, so the test expects one more than before
        // and not a fixed number.
        const int before = campaignStats(*campaign).presence.count(label);
        presence->setCurrentIndex(pick);
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(h.find<QLabel>(QStringLiteral("saveState"))->text(), QStringLiteral("✓ Enregistré"), 20000);
        // The campaign is read from the state again, so the check holds whether the save changes
        // that object or puts another in its place.
        QCOMPARE(campaignStats(*h.profile.cache().state().campaigns().front()).presence.count(label), before + 1);
    }

    // A synchronisation while the fiche is shown, with an assistive tool walking the window:
    // the screen updates in place (no widget deleted), the focus and the typed text stay.
    void refreshUpdatesTheFicheInPlace()
    {
        OpenFiche open(2, 20);
        auto &[demo, h, id, view] = open;
        // A line edit reports the keyboard focus only in the active window.
        h.window.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        // The objects' photographs arrive first: a new photograph is a new shape, rightly built.
        runTask(h.profile.cache().loadMissingObjects());
        QTest::qWait(50);
        QLineEdit *remark = remarkField(view);
        remark->setFocus();
        QTest::keyClicks(remark, QStringLiteral(" a revoir"));
        const QString typed = remark->text();
        // Collects the name of each object deleted under the view; an empty list at the end proves
        // the update in place.
        QStringList destroyed;
        for (QObject *o : view->findChildren<QObject *>()) {
            // The name is built now and copied into the lambda, because by the time destroyed() is
            // emitted the object is only a QObject and its real class can no longer be read.
            const QString name = QString::fromLatin1(o->metaObject()->className()) + QLatin1Char('/') + o->objectName();
            connect(o, &QObject::destroyed, view, [&destroyed, name] { destroyed << name; });
        }
        int walked = 0;
        QTimer walker;
        // Short enough for several walks to fall inside the synchronisation, while widgets are
        // being updated.
        walker.setInterval(1);
        // Held in a std::function so that the lambda can call itself for the children.
        std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *i, int depth) {
            // A child may be null or its widget already gone, and the depth limit stops the walk
            // if the tree ever leads back to itself.
            if (!i || !i->isValid() || depth > 40)
                return;
            ++walked;
            (void)i->text(QAccessible::Name);
            (void)i->role();
            (void)i->state();
            for (int c = 0; c < i->childCount(); ++c)
                walk(i->child(c), depth + 1);
        };
        connect(&walker, &QTimer::timeout, [&] { walk(QAccessible::queryAccessibleInterface(&h.window), 0); });
        walker.start();
        runTask(h.profile.cache().synchronize(CacheService::SyncMode::Full));
        QTest::qWait(50);
        walker.stop();
        // Without this the test could pass with the walker never having run.
        QVERIFY(walked > 0);
        QVERIFY2(destroyed.isEmpty(), qPrintable(destroyed.join(QStringLiteral(", "))));
        QCOMPARE(remark->text(), typed);
        // The window may fail to become active on some platforms, and then no widget has the
        // focus; what must not happen is that another widget has it.
        QVERIFY(remark->hasFocus() || QApplication::focusWidget() == nullptr);
        QCOMPARE(h.screen<FicheView>(), view);
    }

    // A colleague changes a fiche after the final procès-verbal: once synchronised, the fiche
    // and the next draft say so; a synchronisation alone marks nothing, even for the fiche that
    // was open (its values held in the edit format when the version was made).
    void changeAfterTheFinalVersionIsMarked()
    {
        OpenFiche open(1, 3);
        auto &[demo, h, id, view] = open;
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        // A reference, so the checks after each synchronisation see the current state and not a
        // copy of the first.
        const SyncState &state = h.profile.cache().state();
        const qint64 campaignId = state.campaigns().front()->id;
        QTemporaryDir dir;
        QString answer;
        // Makes one report from start to end: campaign screen, file answer, click, wait for the
        // message. A failed check inside it leaves only this lambda, and the test itself goes on.
        const auto report = [&](const QString &button, const QString &file) {
            h.router().push(QStringLiteral("/campaign/%1").arg(campaignId));
            auto *campaign = h.screen<CampaignView>();
            QVERIFY(campaign);
            answer = dir.filePath(file);
            // Set on every call, because each visit to the campaign may show a new screen without
            // these answers.
            campaign->setSavePathChooser([&](QWidget *, QString, QString, QString) -> QCoro::Task<QString> {
                co_return QString(answer);
            });
            // Answers yes to any confirmation, so that no dialog waits for a user.
            campaign->setConfirmer([](QWidget *, QString, QString) -> QCoro::Task<bool> { co_return true; });
            QTRY_COMPARE(h.visible(button).size(), 1);
            QTRY_VERIFY(h.visible(button).front()->isEnabled());
            QTest::mouseClick(h.visible(button).front(), Qt::LeftButton);
            // Zero-width spaces are taken out of the message before comparing, because they are
            // invisible on screen but would make the strings differ.
            QTRY_COMPARE_WITH_TIMEOUT(h.find<QLabel>(QStringLiteral("reportStatus"))->text().remove(QChar(0x200B)),
                                      QStringLiteral("✓ Enregistré : ") + file, 30000);
        };
        // Gives the ids of the fiches that count as changed since the final version, in campaign
        // order.
        const auto marked = [&] {
            QList<qint64> out;
            for (const auto &f : state.campaigns().front()->fiches)
                if (modifiedAfterFinal(state, h.profile.cache().lists(), *f))
                    out << f->id;
            return out;
        };
        report(QStringLiteral("reportFinalButton"), QStringLiteral("definitif.pdf"));
        QVERIFY(state.finalBaselineOf(campaignId));
        // The record of the final version must also be stored, or it would be forgotten when the
        // application closes.
        QVERIFY(h.profile.storedData().contains("finalBaselines"));
        // A full synchronisation brings the fiches again with unchanged values: the comparison has
        // to look at values, not at the fact that they were loaded.
        runTask(h.profile.cache().synchronize(CacheService::SyncMode::Full));
        QCOMPARE(marked(), QList<qint64>());

        Colleague other(h.profile, demo);
        other.write(id, Json{{"constatEtat", constat(QStringLiteral("Éclat au pied, vu par un collègue"))}});
        runTask(h.profile.cache().synchronize(CacheService::SyncMode::Changes));
        // Exactly this fiche: the other two must stay unmarked.
        QCOMPARE(marked(), QList<qint64>{id});

        h.router().push(QStringLiteral("/fiche/%1").arg(id));
        QTRY_COMPARE(h.visible(QStringLiteral("modifiedAfterFinal")).size(), 1);
        // The date of the final version follows these words, so only the beginning is compared.
        QVERIFY(h.find<QLabel>(QStringLiteral("modifiedAfterFinal"))->text().startsWith(
            QStringLiteral("Modifié après le procès-verbal définitif du ")));

        report(QStringLiteral("reportPdfButton"), QStringLiteral("brouillon.pdf"));
        QProcess text;
        // Needs the pdftotext program on the machine; if it cannot start, the wait returns false
        // and the test fails.
        text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), answer, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        // Runs of blanks and line breaks become single spaces, so a phrase is found even where the
        // page layout has split it.
        const QString printed = QString::fromUtf8(text.readAllStandardOutput()).simplified();
        // The section is cut out between its own heading and the next, so that an identifier
        // printed elsewhere in the report does not count. A heading that is not found gives -1 and
        // fails the check below.
        const qsizetype at = printed.indexOf(QStringLiteral("9. Modifié après le procès-verbal définitif du "));
        const qsizetype end = printed.indexOf(QStringLiteral("10. Signature"));
        QVERIFY2(at > 0 && end > at, qPrintable(printed.right(1200)));
        const QString section = printed.mid(at, end - at);
        QVERIFY2(section.contains(QStringLiteral("(1)")) && section.contains(state.ficheById(id)->idno), qPrintable(section));
    }

    // The dashboard through a synchronisation that brings the same campaigns: the waiting card
    // shows meanwhile, then the same cards come back with their figures updated in place.
    void dashboardKeepsItsCardsAcrossASynchronisation()
    {
        DemoServer::Options o;
        o.campaigns = 3;
        o.fichesPerCampaign = 5;
        // Long enough to be seen: the screens redraw a few times a second, not on every change.
        o.latencyMs = 40;
        DemoServer demo(o);
        Harness h({demo.port()});
        h.profile.configure(demo.baseUrl());
        runTask(h.profile.cache().synchronize());
        h.router().push(QStringLiteral("/"));
        QTRY_COMPARE(h.visible(QStringLiteral("campaignCard")).size(), 3);
        // A QPointer turns null when its widget is deleted, which tells the same cards from new
        // ones that look alike.
        QList<QPointer<QWidget>> cards;
        for (QWidget *w : h.visible(QStringLiteral("campaignCard")))
            cards << w;
        bool waited = false;
        QTimer probe;
        // Once seen, the waiting card stays noted, even though it has gone again by the time of
        // the check.
        connect(&probe, &QTimer::timeout, [&] { waited = waited || !h.visible(QStringLiteral("waitingCard")).isEmpty(); });
        probe.start(1);
        runTask(h.profile.cache().synchronize());
        // Leaves time for the last redraw before the cards are looked at.
        QTest::qWait(50);
        probe.stop();
        QVERIFY(waited);
        for (const auto &card : cards) {
            QVERIFY(card);
            QVERIFY(card->isVisibleTo(h.app));
        }
    }

    // What assistive tools read: a date field by its label, the form's tabs as page tabs, and a
    // filter chip toggled through them filters.
    void accessibleNamesRolesAndActions()
    {
        OpenFiche open(1, 6);
        auto &[demo, h, id, view] = open;
        QTRY_VERIFY_WITH_TIMEOUT(view->formReady(), 20000);
        auto *date = view->form()->findChild<DateField *>(QStringLiteral("input_recolement_date"));
        // The name is asked of the inner line edit, because that is the widget with the keyboard
        // focus while a date is typed.
        QCOMPARE(QAccessible::queryAccessibleInterface(date->input())->text(QAccessible::Name), QStringLiteral("Date du récolement"));
        auto *tab = view->form()->findChild<QAbstractButton *>(QStringLiteral("tab_suite"));
        QAccessibleInterface *tabIface = QAccessible::queryAccessibleInterface(tab);
        QCOMPARE(tabIface->role(), QAccessible::PageTab);
        QVERIFY(!tabIface->state().selected);
        // Goes through the accessibility action and not a mouse click: it must switch the page
        // itself, not just the state that is announced.
        tabIface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(view->form()->activeTab(), QStringLiteral("suite"));
        QVERIFY(tabIface->state().selected);

        const qint64 campaignId = h.profile.cache().state().campaigns().front()->id;
        h.router().push(QStringLiteral("/campaign/%1").arg(campaignId));
        auto *campaign = h.screen<CampaignView>();
        // The chip's object name carries the number of its filter, so it follows the FicheFilter
        // enum.
        auto *chip = campaign->findChild<QAbstractButton *>(QStringLiteral("filterChip%1").arg(int(FicheFilter::Checked)));
        QAccessibleInterface *chipIface = QAccessible::queryAccessibleInterface(chip);
        chipIface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(chip->isChecked());
        // The filter is kept for each campaign in the application's context, outside the screen,
        // so the toggle has to reach it and not just tick the chip.
        QCOMPARE(h.app->context().filters.value(campaignId).chip, FicheFilter::Checked);
    }
};

QTEST_MAIN(TestFicheEvidence)
#include "tst_ficheevidence.moc"
