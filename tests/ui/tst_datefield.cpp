// The date input and its calendar, driven as a user would.
#include "ui/datefield.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

// Table-driven slots check the free functions parseDateText, daysInMonth, leadingBlankDays and
// calendarTitle; the others put a DateField in a bare QWidget and read the outcome through
// popup(), input(), text() and the update signal. Qt Test runs each private slot as a test and
// fills it from the slot of the same name ending in _data.
class TestDateField : public QObject {
    Q_OBJECT
private slots:
    // The day, month and year columns are read only for rows that parse; their zeros in the other
    // rows are fillers.
    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("year");
        QTest::newRow("one digit day and month") << "3/4/2021" << true << 3 << 4 << 2021;
        QTest::newRow("blanks around") << "  15/03/2021 " << true << 15 << 3 << 2021;
        // A range is accepted but gives one date: 1/3/2021 comes out and the end is dropped.
        QTest::newRow("range keeps its start") << "01/03/2021 - 31/03/2021" << true << 1 << 3 << 2021;
        QTest::newRow("ISO form") << "2021-04-03" << false << 0 << 0 << 0;
        QTest::newRow("year alone") << "2021" << false << 0 << 0 << 0;
        // Day 12 is valid in both of these rows, so the month alone decides: 0 and 13 lie just
        // outside 1 to 12.
        QTest::newRow("month 0 names no month") << "12/0/2021" << false << 0 << 0 << 0;
        QTest::newRow("month 13 names no month") << "12/13/2021" << false << 0 << 0 << 0;
    }
    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        const auto d = parseDateText(text);
        QCOMPARE(d.has_value(), parses);
        // QCOMPARE leaves the slot when it fails, so past it an empty result is an expected one
        // and must not be dereferenced.
        if (d) {
            QFETCH(int, day);
            QFETCH(int, month);
            QFETCH(int, year);
            // The extra parentheses keep the commas inside the braces from being read as
            // separators of macro arguments.
            QCOMPARE(*d, (DayMonthYear{day, month, year}));
        }
    }

    // The blanks column counts the empty cells before the 1st in a week that starts on Monday: a
    // Monday gives 0, a Sunday 6. The titles are read as UTF-8, so the accents depend on this
    // file's encoding.
    void monthShapes_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("blanks");
        QTest::addColumn<QString>("title");
        // 1 February 2024 is a Thursday, so Monday, Tuesday and Wednesday stay empty: 3 blanks.
        QTest::newRow("leap February, 1st a Thursday") << 2024 << 2 << 29 << 3 << "Février 2024";
        QTest::newRow("common February") << 2023 << 2 << 28 << 2 << "Février 2023";
        QTest::newRow("1st a Monday") << 2021 << 3 << 31 << 0 << "Mars 2021";
        QTest::newRow("1st a Sunday") << 2021 << 8 << 31 << 6 << "Août 2021";
        // 1900 divides by 100 but not by 400, so February keeps 28 days; a test on 4 alone would
        // give 29.
        QTest::newRow("century not leap") << 1900 << 2 << 28 << 3 << "Février 1900";
    }
    void monthShapes()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, days);
        QFETCH(int, blanks);
        QFETCH(QString, title);
        QCOMPARE(daysInMonth(year, month), days);
        QCOMPARE(leadingBlankDays(year, month), blanks);
        QCOMPARE(calendarTitle(year, month), title);
    }

    void openingOnTypedDateMarksTheDay()
    {
        QWidget window;
        window.resize(600, 500);
        // The window on the stack owns the field as its child and deletes it, so the raw pointer
        // needs no delete.
        auto *field = new DateField(QStringLiteral("3/4/2021"), &window);
        window.show();
        QTest::mouseClick(field->calendarButton(), Qt::LeftButton);
        QVERIFY(field->calendarOpen());
        QCOMPARE(field->popup()->title(), QStringLiteral("Avril 2021"));
        QCOMPARE(field->popup()->markedDay(), 3);
        // Day buttons and blank cells are counted apart: April gives 30 buttons, and its 3 blanks
        // are not among them.
        QCOMPARE(field->popup()->dayButtons().size(), 30);
        QCOMPARE(field->popup()->blankCells(), 3);   // 1 April 2021 is a Thursday
        // Pressing the button again closes it.
        QTest::mouseClick(field->calendarButton(), Qt::LeftButton);
        QVERIFY(!field->calendarOpen());
    }

    // The whole calendar stays inside the window, wherever the field is: below it when there is
    // room, above it near the window's bottom.
    void popupStaysInsideTheWindow_data()
    {
        // The window is 500 px high: a field at 460 leaves at most 40 px under it, too little for
        // a calendar, so it has to go above.
        QTest::addColumn<int>("fieldY");
        QTest::addColumn<bool>("below");
        QTest::newRow("top of the window") << 10 << true;
        QTest::newRow("bottom of the window") << 460 << false;
    }
    void popupStaysInsideTheWindow()
    {
        QFETCH(int, fieldY);
        QFETCH(bool, below);
        QWidget window;
        window.resize(360, 500);
        auto *field = new DateField(QStringLiteral("3/4/2021"), &window);
        field->move(10, fieldY);
        window.show();
        field->toggleCalendar();
        QVERIFY(field->calendarOpen());
        // This rectangle is compared with the window's own and with the field's, so all three must
        // be in window coordinates, which holds while the popup is placed relative to the window.
        const QRect popup = field->popup()->geometry();
        QVERIFY2(window.rect().contains(popup), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(popup.x()).arg(popup.y()).arg(popup.width()).arg(popup.height())));
        QCOMPARE(popup.top() > field->geometry().top(), below);
    }

    void unparsableTextLeavesTheShownMonth()
    {
        QWidget window;
        window.resize(600, 500);
        auto *field = new DateField(QStringLiteral("3/4/2021"), &window);
        window.show();
        field->toggleCalendar();
        field->showNextMonth();   // May 2021
        // Closed before the text changes, so that the next toggle opens the calendar and has to
        // deal with the new text.
        field->closeCalendar();
        field->input()->setText(QStringLiteral("2021-04-03"));
        field->toggleCalendar();
        QCOMPARE(field->popup()->title(), QStringLiteral("Mai 2021"));
        // 0 stands for no marked day: the month shown is no longer that of the typed date.
        QCOMPARE(field->popup()->markedDay(), 0);
        field->closeCalendar();
        // This text has the right shape but an impossible month. It must leave May 2021 alone just
        // as the ISO form did.
        field->input()->setText(QStringLiteral("12/13/2021"));
        field->toggleCalendar();
        QCOMPARE(field->shownMonth(), 5);
        QCOMPARE(field->shownYear(), 2021);
    }

    void navigationCrossesYears()
    {
        QWidget window;
        auto *field = new DateField(QStringLiteral("15/01/2021"), &window);
        window.show();
        field->toggleCalendar();
        field->showPreviousMonth();
        QCOMPARE(field->popup()->title(), QStringLiteral("Décembre 2020"));
        field->showNextMonth();
        field->showNextMonth();
        QCOMPARE(field->popup()->title(), QStringLiteral("Février 2021"));
        // From February 2021, ten steps reach December and the eleventh crosses into January 2022.
        for (int i = 0; i < 11; ++i)
            field->showNextMonth();
        QCOMPARE(field->popup()->title(), QStringLiteral("Janvier 2022"));
    }

    void pickingWritesTwoDigitsAndCloses()
    {
        QWidget window;
        window.resize(600, 500);
        auto *field = new DateField(QStringLiteral("7/3/2021"), &window);
        window.show();
        // The spy starts after construction, so it counts only what the pick sends.
        QSignalSpy updates(field, &DateField::update);
        field->toggleCalendar();
        // The list starts at 0 with day 1, so index 4 is the 5th.
        QAbstractButton *fifth = field->popup()->dayButtons().at(4);
        QCOMPARE(fifth->text(), QStringLiteral("5"));
        QTest::mouseClick(fifth, Qt::LeftButton);
        // Picking also changes the text of the input, yet listeners must hear of it once, not
        // twice.
        QCOMPARE(updates.count(), 1);
        QCOMPARE(updates.at(0).at(0).toString(), QStringLiteral("05/03/2021"));
        QCOMPARE(field->text(), QStringLiteral("05/03/2021"));
        // Polled through the event loop, so the calendar may close a little after the click has
        // been handled.
        QTRY_VERIFY(!field->calendarOpen());
    }

    void typingReportsEveryEditUnchecked()
    {
        // Braces are needed here: with round brackets the line would declare a function instead of
        // a field.
        DateField field{QString()};
        QSignalSpy updates(&field, &DateField::update);
        QTest::keyClicks(field.input(), QStringLiteral("1/2"));
        // One signal for each key: "1", "1/" and "1/2". None of them is a full date, so nothing is
        // held back for being invalid.
        QCOMPARE(updates.count(), 3);
        QCOMPARE(updates.last().at(0).toString(), QStringLiteral("1/2"));
    }

    void backdropClosesWithoutChange()
    {
        QWidget window;
        window.resize(600, 500);
        auto *field = new DateField(QStringLiteral("3/4/2021"), &window);
        window.show();
        QSignalSpy updates(field, &DateField::update);
        field->toggleCalendar();
        QWidget *backdrop = window.findChild<QWidget *>(QStringLiteral("calendarBackdrop"));
        QVERIFY(backdrop);
        // The point is near the bottom right corner of the 600 by 500 window, far from the field
        // at its top left.
        QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(590, 490));
        QTRY_VERIFY(!field->calendarOpen());
        QCOMPARE(updates.count(), 0);
        QCOMPARE(field->text(), QStringLiteral("3/4/2021"));
    }
};

// QTEST_MAIN creates the application object that widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestDateField)
#include "tst_datefield.moc"
