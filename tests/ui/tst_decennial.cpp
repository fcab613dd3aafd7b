// The ten-year picture driven through the window: the figures follow the filters and the
// cache, the table holds what the chart draws, the screen fits 360 px, and both exports write
// files that read back.
#include "support/fakerecords.h"
#include "support/uiharness.h"

#include "ui/decennialview.h"

#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

// Fiche k of the campaign: done when k is even, checked in month k of 2018, in "Salle {k % 2}"
// (so "Salle 0" holds the done ones).
void fill(Campaign &c)
{
    // Months repeat after twelve fiches: k = 0 and k = 12 both fall in January. With 10 fiches the
    // months run from January to October and the even k make 5 done.
    for (std::size_t k = 0; k < c.fiches.size(); ++k) {
        const int month = int(k % 12) + 1;
        // Each attribute is a list of rows and each row an object keyed by member name, hence the
        // three levels of braces: list, row, pair.
        Json a = Json::object();
        a["done"] = Json::array({{{"done", k % 2 ? "Non" : "Oui"}}});
        // The readable member is only "x", so a month that shows up in the figures has come from
        // the sort member. It is padded to two digits, January giving 01.
        a["recolement_date"] = Json::array({{{"recolement_date", "x"},
                                             {"recolement_date_sort_", QStringLiteral("2018.%1010000000000000000000")
                                                                           .arg(month, 2, 10, QLatin1Char('0'))
                                                                           .toStdString()}}});
        a["mention_localisation"] = Json::array({{{"mention_localisation_loc", QStringLiteral("Salle %1").arg(k % 2).toStdString()}}});
        // The details are put in by hand and flagged as loaded, so the figures need no server.
        c.fiches[k]->detailLoaded = true;
        c.fiches[k]->attributes = a;
    }
}

// A cell without an item gives an empty string, so the list has one entry per column and positions
// can be compared.
QStringList tableRow(QTableWidget *t, int row)
{
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c)
        out << (t->item(row, c) ? t->item(row, c)->text() : QString());
    return out;
}

} // namespace

// Both tests fill the cache state directly with fakeCampaign() and fill(), then find the widgets
// by object name and compare the table, the labels and the exported files with figures worked out
// from fill()'s rule.
class TestDecennialView : public QObject {
    Q_OBJECT
private slots:
    void figuresFollowFiltersAndCache()
    {
        Harness h({}, QSize(360, 740));
        auto first = fakeCampaign(1, QStringLiteral("2016-2025"), 10, QStringLiteral("Réserves"));
        auto second = fakeCampaign(2, QStringLiteral("2016-2025"), 4, QStringLiteral("Salles d’exposition"));
        fill(*first);
        fill(*second);
        h.profile.cache().state().setCampaigns({first, second});
        h.profile.configure(QStringLiteral("http://127.0.0.1:9"));
        h.router().push(QStringLiteral("/settings"));
        h.router().push(QStringLiteral("/"));
        // The button comes with a redraw of the screen, so the test waits for it instead of
        // looking once.
        QTRY_COMPARE(h.visible(QStringLiteral("openDecennial")).size(), 1);
        QTest::mouseClick(h.visible(QStringLiteral("openDecennial")).front(), Qt::LeftButton);
        auto *view = h.screen<DecennialView>();
        QVERIFY(view);
        auto *table = h.find<QTableWidget>(QStringLiteral("decennialTable"));
        auto *summary = h.find<QLabel>(QStringLiteral("decennialSummary"));
        // Ten years of twelve months. A row is (year - 2016) * 12 + month - 1, so row 119 is
        // December 2025.
        QCOMPARE(table->rowCount(), 120);
        // January 2018 is row 24: fiches 0 of both campaigns (done), out of 14.
        QCOMPARE(tableRow(table, 24), (QStringList{QStringLiteral("01/2018"), QStringLiteral("2"), QStringLiteral("2"),
                                                   QStringLiteral("3")}));
        // Column 2 is a running total: 5 done of 10 plus 2 done of 4 make 7. Column 3 agrees with
        // an even pace towards all 14 fiches: row 24 is the 25th month and 14 * 25 / 120 rounds to
        // 3, while the last row reaches 14.
        QCOMPARE(tableRow(table, 119).value(2), QStringLiteral("7"));
        QCOMPARE(tableRow(table, 119).value(3), QStringLiteral("14"));
        QVERIFY2(summary->text().startsWith(QStringLiteral("7 fiches récolées sur 14 (50 %)")), qPrintable(summary->text()));
        // Plain text, so that a character such as < in the summary would show as itself and not be
        // taken for markup.
        QCOMPARE(summary->textFormat(), Qt::PlainText);

        // One campaign, then one place.
        auto *campaign = h.find<QComboBox>(QStringLiteral("decennialCampaign"));
        // Two campaigns and one entry for no filter; the places below add up the same way.
        QCOMPARE(campaign->count(), 3);
        campaign->setCurrentIndex(campaign->findText(QStringLiteral("Salles d’exposition")));
        // The second campaign has 4 fiches, of which k = 0 and k = 2 are done.
        QTRY_COMPARE(tableRow(table, 119).value(3), QStringLiteral("4"));
        QCOMPARE(tableRow(table, 119).value(2), QStringLiteral("2"));
        auto *place = h.find<QComboBox>(QStringLiteral("decennialPlace"));
        QCOMPARE(place->count(), 3);
        place->setCurrentIndex(place->findText(QStringLiteral("Salle 1")));
        // In that campaign "Salle 1" holds k = 1 and k = 3, neither done: 0 out of 2.
        QTRY_COMPARE(tableRow(table, 119).value(2), QStringLiteral("0"));
        QCOMPARE(tableRow(table, 119).value(3), QStringLiteral("2"));

        // A fiche marked done elsewhere shows at once, the filters kept.
        h.profile.cache().state().modify([&] {
            (*second->fiches[1]->attributes)["done"] = Json::array({{{"done", "Oui"}}});
        });
        // Fiche 1 lies in "Salle 1" and keeps its date, so the filtered total rises from 0 to 1.
        // With the place filter lost it would read 3.
        QTRY_COMPARE(tableRow(table, 119).value(2), QStringLiteral("1"));
        QCOMPARE(place->currentText(), QStringLiteral("Salle 1"));

        // Nothing wider than the window at 360 px: no sideways scrolling.
        auto *chart = h.find<QChartView>(QStringLiteral("decennialChart"));
        QVERIFY(chart->isVisible());
        // The upper bound catches a chart wider than the window, the lower one a chart squeezed
        // until it cannot be read.
        QVERIFY2(chart->width() <= 360 && chart->width() > 250, qPrintable(QString::number(chart->width())));
        for (QScrollArea *area : h.app->findChildren<QScrollArea *>())
            if (area->isVisible())
                QVERIFY(!area->horizontalScrollBar()->isVisible());
    }

    void chartAndFiguresExported()
    {
        Harness h({});
        auto c = fakeCampaign(1, QStringLiteral("2016-2025"), 6);
        fill(*c);
        h.profile.cache().state().setCampaigns({c});
        h.router().push(QStringLiteral("/decennial"));
        auto *view = h.screen<DecennialView>();
        QVERIFY(view);
        QTemporaryDir dir;
        QString answer;
        QStringList suggested;
        // This takes the place of the file dialog. It reads answer by reference when called, so
        // answer must be set before each click; an empty one means the user cancelled.
        view->setSavePathChooser([&](QWidget *, QString path, QString, QString) -> QCoro::Task<QString> {
            // Only the file name is kept, because the folder differs from one machine to another.
            suggested << QFileInfo(path).fileName();
            co_return QString(answer);
        });
        auto *status = h.find<QLabel>(QStringLiteral("decennialStatus"));

        answer = dir.filePath(QStringLiteral("graphique.png"));
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("exportChartPng")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("✓ Enregistré : graphique.png"), 10000);
        QCOMPARE(suggested.last(), QStringLiteral("avancement-decennal-2016-2025.png"));
        const QImage image(answer);
        const QSize shown = h.find<QChartView>(QStringLiteral("decennialChart"))->size();
        // The picture has twice the widget's width and height, so it stays sharp in print.
        QCOMPARE(image.size(), shown * 2);
        // A pixel in the corner, outside the drawing: QColor compares alpha too, so a transparent
        // background would fail as well.
        QVERIFY(image.pixelColor(2, 2) == Qt::white);

        answer = dir.filePath(QStringLiteral("chiffres.csv"));
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("exportChartCsv")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("✓ Enregistré : chiffres.csv"), 10000);
        QFile csv(answer);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // 122 pieces: the header, 120 months and the empty piece after the last line break. The
        // file is read without text mode, so a carriage return would stay in a line until
        // trimmed() removes it below.
        const QList<QByteArray> lines = csv.readAll().split('\n');
        QCOMPARE(lines.size(), 122);
        auto *table = h.find<QTableWidget>(QStringLiteral("decennialTable"));
        // The file holds what the table shows.
        for (int row : {0, 24, 28, 119})
            QCOMPARE(QString::fromUtf8(lines[row + 1]).trimmed(), tableRow(table, row).join(QLatin1Char(';')));

        // Cancelled: nothing written, nothing said.
        answer.clear();
        // The message of the previous export is wiped, or it could be taken for one from the
        // cancelled export.
        status->clear();
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("exportChartCsv")), Qt::LeftButton);
        // There is no event to wait for when nothing should happen, so the loop runs for a short
        // fixed time.
        QTest::qWait(50);
        QCOMPARE(status->text(), QString());
    }
};

QTEST_MAIN(TestDecennialView)
#include "tst_decennial.moc"
