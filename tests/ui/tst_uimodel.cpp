// What the screens show, computed without widgets: routes and history, titles, dashboard
// sections and mosaic, display texts, read-only leaves, photo lists and back-office links.
#include "cache/syncstate.h"
#include "ui/attrdisplay.h"
#include "ui/dashboardmodel.h"
#include "ui/ficheform.h"
#include "ui/ficheview.h"
#include "ui/links.h"
#include "ui/router.h"
#include "ui/app.h"

#include "support/fakerecords.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {
// Puts the label before the period, while fakeCampaign takes it last after the fiche count. An
// empty period stands for a campaign without one, and fiches defaults to 0 for tests that only
// need the campaign itself.
std::shared_ptr<Campaign> campaign(qint64 id, const QString &label, const QString &decennal, int fiches = 0)
{
    return fakeCampaign(id, decennal, fiches, label);
}
} // namespace

// Qt Test runs each private slot as a test, except that a slot named like another plus "_data"
// only fills the table for it: the test then runs once per row and reads the row with QFETCH, by
// column name.
class TestUiModel : public QObject {
    Q_OBJECT
private slots:
    // The tiles' captions agree with their numbers: singular for 0 and 1, no abbreviation.
    void statTilesAgreeWithTheirCounts()
    {
        StatsPanel panel;
        CampaignStats s;
        s.total = 1;
        s.recoles = 0;
        s.vus = 2;
        s.problemesIdentification = 1;
        s.marques = 3;
        s.inventoriesPlusieursFois = 2;
        panel.setStats(s);
        QStringList captions;
        // Only labels whose "kind" property is "statCaption" count. A label without that property
        // yields an empty string and is passed over.
        for (QLabel *l : panel.findChildren<QLabel *>())
            if (l->property("kind").toString() == QLatin1String("statCaption"))
                captions << l->text();
        // The comparison depends on order: the counts 1, 0, 2, 1, 3, 2 set above belong to these
        // captions one by one, so "récolé" is the zero case and "vus" a plural.
        QCOMPARE(captions, (QStringList{QStringLiteral("objet à récoler"), QStringLiteral("récolé"), QStringLiteral("vus"),
                                        QStringLiteral("problème d’identification"), QStringLiteral("marqués"),
                                        QStringLiteral("inventoriés plusieurs fois")}));
    }

    void history_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("current");
        // The size of the whole history, including entries that lie after the current one once
        // "back" has been used.
        QTest::addColumn<int>("entries");
        // "push:/path" or "back".
        QTest::newRow("start") << QStringList{} << "/" << 1;
        QTest::newRow("push") << QStringList{"push:/settings"} << "/settings" << 2;
        QTest::newRow("same route adds nothing") << QStringList{"push:/settings", "push:/settings"} << "/settings" << 2;
        // The second push of /settings adds nothing, so the history is /, /campaign/4, /settings.
        // Going back moves to /campaign/4 but keeps the later entry, hence 3.
        QTest::newRow("back returns to the screen before")
            << QStringList{"push:/campaign/4", "push:/settings", "push:/settings", "back"} << "/campaign/4" << 3;
        // After "back" the current entry is /campaign/4. Pushing /help drops /fiche/1 and takes
        // its place, so the size stays 3 rather than growing to 4.
        QTest::newRow("push after back drops the later entries")
            << QStringList{"push:/campaign/4", "push:/fiche/1", "back", "push:/help"} << "/help" << 3;
        QTest::newRow("back at the start stays") << QStringList{"back"} << "/" << 1;
    }
    void history()
    {
        QFETCH(QStringList, actions);
        QFETCH(QString, current);
        QFETCH(int, entries);
        Router router;
        // Any action other than "back" is taken as a push: mid(5) cuts the five characters of
        // "push:", so "push:/help" pushes "/help".
        for (const QString &a : actions) {
            if (a == QLatin1String("back"))
                router.back();
            else
                router.push(a.mid(5));
        }
        QCOMPARE(router.current().path(), current);
        QCOMPARE(router.historySize(), entries);
    }

    void pushingTheCurrentRouteEmitsNothing()
    {
        Router router;
        QSignalSpy spy(&router, &Router::routeChanged);
        // A new router already stands at "/", so even its first push can be a repeat.
        router.push(QStringLiteral("/"));
        QCOMPARE(spy.count(), 0);
        router.push(QStringLiteral("/fiche/3"));
        router.push(QStringLiteral("/fiche/3"));
        // The spy's count adds up over the whole test: the first push of /fiche/3 accounts for the
        // one signal, its repeat for none.
        QCOMPARE(spy.count(), 1);
    }

    void titles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("dashboard") << "/" << "Tallivo";
        QTest::newRow("settings") << "/settings" << "Réglages";
        QTest::newRow("help") << "/help" << "À propos du récolement";
        QTest::newRow("cached campaign") << "/campaign/4" << "Campagne salle 3";
        // An id that isn't in the state falls back to the generic word, and so does a path whose
        // id isn't a number.
        QTest::newRow("unknown campaign") << "/campaign/99" << "Campagne";
        QTest::newRow("non-numeric campaign") << "/campaign/abc" << "Campagne";
        QTest::newRow("cached fiche") << "/fiche/401" << "Fiche 401";
        QTest::newRow("unknown fiche") << "/fiche/7" << "Fiche de récolement";
    }
    void titles()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        SyncState state;
        // The state holds this one campaign with three fiches. Fiche 401 must be among the ids the
        // fake gives them, and 7 must not, or the two fiche rows lose their meaning.
        state.setCampaigns({campaign(4, QStringLiteral("Campagne salle 3"), {}, 3)});
        QCOMPARE(routeTitle(Route::parse(path), state), title);
    }

    void sectionsAreOrderedLettersFirstThenNewestPeriod()
    {
        // A and D share a period without being neighbours, C has none and B has no fiches, so
        // grouping, the fallback section and an empty total are all covered.
        const CampaignList campaigns = {campaign(1, "A", "2016-2025", 2), campaign(2, "B", "2026-2035"),
                                        campaign(3, "C", ""), campaign(4, "D", "2016-2025", 1)};
        const auto sections = dashboardSections(campaigns);
        QCOMPARE(sections.size(), size_t(3));
        // Campaign C's empty period is shown under this key. It comes first as in descending text
        // order: "S" ranks above the digits, then "2026" above "2016".
        QCOMPARE(sections[0].key, QStringLiteral("Sans décennie"));
        QCOMPARE(sections[1].key, QStringLiteral("2026-2035"));
        QCOMPARE(sections[2].key, QStringLiteral("2016-2025"));
        // Campaigns keep cache order within their section; totals are the group's.
        QCOMPARE(sections[2].campaigns.size(), size_t(2));
        QCOMPARE(sections[2].campaigns[0]->id, 1);
        QCOMPARE(sections[2].campaigns[1]->id, 4);
        // Two fiches from campaign A and one from D.
        QCOMPARE(sections[2].stats.total, 3);
        // Campaign B has no fiches, and the percentage of an empty total must come out as 0.
        QCOMPARE(sections[1].stats.pct, 0);
    }

    // The figures kept from one refresh to the next never differ from those counted afresh.
    void sectionsWithTheMemoFollowEveryChange()
    {
        // One memo lives through the whole test, so each call to totals() starts from the figures
        // left by the call before.
        DashboardMemo memo;
        CampaignList campaigns = {campaign(1, "A", "2016-2025", 3), campaign(2, "B", "2016-2025", 2),
                                  campaign(3, "C", "2026-2035", 2)};
        // Captures by reference, so each call sees the campaigns as they are at that moment. It
        // computes the sections with and without the memo and gives "key:done/total" for each, or
        // "stale" where the two differ.
        const auto totals = [&] {
            const auto kept = dashboardSections(campaigns, &memo);
            const auto afresh = dashboardSections(campaigns);
            QStringList out;
            // Both lists are read with the same index, which relies on the memo changing neither
            // the number nor the order of the sections.
            for (std::size_t i = 0; i < kept.size(); ++i)
                out << (kept[i].stats == afresh[i].stats ? QStringLiteral("%1:%2/%3").arg(kept[i].key).arg(kept[i].stats.recoles).arg(kept[i].stats.total)
                                                         : QStringLiteral("stale"));
            return out;
        };
        // Replaces all the attributes of the fiche in place. The campaign keeps pointing to the
        // same record, so the memo has to notice a change inside it, not just a different pointer.
        const auto done = [](const std::shared_ptr<Fiche> &f, const char *value) {
            f->attributes = AttributeMap(Json{{"done", Json::array({Json{{"done", value}}})}});
        };
        QCOMPARE(totals(), (QStringList{"2026-2035:0/2", "2016-2025:0/5"}));
        // A fiche changes class.
        done(campaigns[0]->fiches[0], "oui");
        QCOMPARE(totals(), (QStringList{"2026-2035:0/2", "2016-2025:1/5"}));
        // Its record also in another campaign of the section: one fiche, counted once.
        campaigns[1]->fiches.push_back(campaigns[0]->fiches[0]);
        // The two campaigns now list 3 + 3 entries, but one record is in both, so the total stays
        // 5.
        QCOMPARE(totals(), (QStringList{"2026-2035:0/2", "2016-2025:1/5"}));
        // It moves to a campaign of the other section.
        campaigns[2]->fiches.push_back(campaigns[0]->fiches[0]);
        // The erase comes after the copy into campaign C, because fiches[0] would otherwise
        // already be the next fiche.
        campaigns[0]->fiches.erase(campaigns[0]->fiches.begin());
        campaigns[1]->fiches.pop_back();
        // The section 2016-2025 is left with 2 + 2 fiches, while C has its own 2 plus the done
        // one.
        QCOMPARE(totals(), (QStringList{"2026-2035:1/3", "2016-2025:0/4"}));
        // A synchronisation removes a fiche, then replaces the whole list with new records.
        campaigns[2]->fiches.erase(campaigns[2]->fiches.begin());
        // The erased record was one of C's first two, not done. The done one had been appended at
        // the end, so 1/2 remains.
        QCOMPARE(totals(), (QStringList{"2026-2035:1/2", "2016-2025:0/4"}));
        // The ids and labels are the same as before but the records are new, so figures kept under
        // an id alone would be wrong here.
        campaigns = {campaign(1, "A", "2016-2025", 3), campaign(3, "C", "2026-2035", 1)};
        done(campaigns[1]->fiches[0], "oui");
        QCOMPARE(totals(), (QStringList{"2026-2035:1/1", "2016-2025:0/3"}));
        // A section gone leaves no records held.
        campaigns = {campaign(3, "C", "2026-2035", 1)};
        QCOMPARE(totals(), (QStringList{"2026-2035:0/1"}));
        QCOMPARE(memo.shared.size(), std::size_t(1));
    }

    void mosaicTiles_data()
    {
        QTest::addColumn<int>("thumbnails");
        QTest::addColumn<int>("tiles");
        QTest::addColumn<int>("lastSource");
        // The -1 is never compared, as the test skips the last source when no tiles are expected.
        QTest::newRow("none: no mosaic") << 0 << 0 << -1;
        QTest::newRow("one repeated 90 times") << 1 << 90 << 0;
        // The 90 tiles are numbered from 0, so the last is 89, and 89 % 7 = 5 picks the sixth
        // thumbnail.
        QTest::newRow("seven in a cycle") << 7 << 90 << 89 % 7;
        QTest::newRow("first 90 of 100") << 100 << 90 << 89;
    }
    void mosaicTiles()
    {
        QFETCH(int, thumbnails);
        QFETCH(int, tiles);
        QFETCH(int, lastSource);
        const auto sources = mosaicTileSources(thumbnails);
        QCOMPARE(int(sources.size()), tiles);
        // back() on an empty container is undefined behaviour, so the row without tiles stops at
        // the size check.
        if (tiles)
            QCOMPARE(sources.back(), lastSource);
    }

    void brightness_data()
    {
        QTest::addColumn<int>("tile");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("highlight");
        QTest::addColumn<double>("expected");
        QTest::newRow("highlighted") << 0 << 90 << 0 << 1.6;
        QTest::newRow("next") << 1 << 90 << 0 << 1.32;
        // Distance is measured around the ring: with 90 tiles, tile 89 is one step from tile 0,
        // not 89 steps.
        QTest::newRow("previous, around the ring") << 89 << 90 << 0 << 1.32;
        QTest::newRow("two after") << 2 << 90 << 0 << 1.12;
        QTest::newRow("two before, around the ring") << 88 << 90 << 0 << 1.12;
        QTest::newRow("far") << 45 << 90 << 0 << 1.0;
        QTest::newRow("three away") << 13 << 90 << 10 << 1.0;
        // With a count of 0 there is no ring to measure on, and the neutral 1.0 is expected.
        QTest::newRow("no tiles") << 0 << 0 << 0 << 1.0;
    }
    void brightness()
    {
        QFETCH(int, tile);
        QFETCH(int, count);
        QFETCH(int, highlight);
        QFETCH(double, expected);
        // For doubles QCOMPARE allows a tiny relative difference, so 1.32 need not match to the
        // last bit.
        QCOMPARE(tileBrightness(tile, count, highlight), expected);
    }

    void syncedAtInLocalFrenchForm()
    {
        // Fixes the local zone, so the result doesn't depend on the machine: in December Paris is
        // one hour ahead of UTC, and 17:36:02 becomes 18:36:02. The variable stays set for the
        // rest of the process.
        qputenv("TZ", "Europe/Paris");
        QCOMPARE(formatSyncedAt(QStringLiteral("2025-12-14T17:36:02.000Z")), QStringLiteral("14/12/2025 18:36:02"));
        // Text that isn't a date is passed through unchanged.
        QCOMPARE(formatSyncedAt(QStringLiteral("hier")), QStringLiteral("hier"));
    }

    void cleanDisplayText_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("shown");
        QTest::newRow("tags and entities") << "<p>Vase&nbsp;&amp;&nbsp;couvercle</p>" << "Vase & couvercle";
        QTest::newRow("angle entities become guillemets") << "a &lt;b&gt; c" << "a ‹b› c";
        QTest::newRow("only tags") << "<b></b><i></i>" << "";
        // Decoding is a single pass: "&amp;" becomes "&", and the "&lt;" this forms is not decoded
        // again into a guillemet.
        QTest::newRow("escaped entity decoded once") << "&amp;lt;" << "&lt;";
        QTest::newRow("line breaks become spaces") << "un<br>deux<BR />trois" << "un deux trois";
        QTest::newRow("apostrophes and quotes") << "l&#39;objet &#039;x&#039; &QUOT;y&quot;" << "l'objet 'x' \"y\"";
        QTest::newRow("entity case") << "A&NBSP;B &AMP; C" << "A B & C";
        // Trimming also covers the no-break space and the ideographic space, not only ASCII
        // blanks.
        QTest::newRow("trimmed") << "  \u00a0texte\u3000 " << "texte";
        // A month loses its capital after a day number, "1er" included, or before a year as in the
        // next row. "Mars" in the last row has neither, so it stays a name.
        QTest::newRow("month of a date") << "5 Juillet 2016 – 1er Août 2017" << "5 juillet 2016 – 1er août 2017";
        QTest::newRow("month and year") << "Décembre 1894" << "décembre 1894";
        QTest::newRow("a name stays") << "Salle Mars, vitrine 2" << "Salle Mars, vitrine 2";
    }
    void cleanDisplayText()
    {
        QFETCH(QString, raw);
        QFETCH(QString, shown);
        // The leading :: is needed: inside the class the plain name means this test slot, which
        // hides the function under test.
        QCOMPARE(::cleanDisplayText(raw), shown);
    }

    void labels_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::newRow("dictionary") << "campagne_methode_c" << "Méthode";
        QTest::newRow("done") << "done" << "Récolement fait";
        QTest::newRow("case-sensitive lookup") << "Domaine" << "Domaine";
        QTest::newRow("fallback") << "numero_inventaire_2" << "Numero Inventaire 2";
        QTest::newRow("fallback words") << "date_inventaire_x" << "Date Inventaire X";
        // A digit doesn't end a word, so the "b" after "1" stays small.
        QTest::newRow("digits join words") << "a1b_c" << "A1b C";
        // "é" isn't treated as a letter that starts a word: it stays small, and the "t" after it
        // gets the capital.
        QTest::newRow("non-ASCII letters split words") << "étage_bas" << "éTage Bas";
    }
    void labels()
    {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QCOMPARE(attributeLabel(code), label);
    }

    void attributeLines()
    {
        const Json values = Json::parse(R"([
            {"campagne_caracteristiques": "A", "campagne_moyens": ""},
            {"campagne_methode_c": "Même code", "recolement_date_sort_": "2021.0101", "x_sort": "1"},
            "<b></b>",
            12
        ])");
        // Four values give two lines: the empty member, the two sort keys, the string holding only
        // tags and the bare number 12 are all left out.
        const auto lines = attrLines(values, QStringLiteral("campagne_methode_c"));
        QCOMPARE(lines.size(), size_t(2));
        QCOMPARE(lines[0], (AttrLine{QStringLiteral("Caractéristiques"), QStringLiteral("A")}));
        // The member has the same code as the attribute itself, so its line carries no label of
        // its own.
        QCOMPARE(lines[1], (AttrLine{QString(), QStringLiteral("Même code")}));
        QVERIFY(attrLines(Json::parse(R"(["<i></i>", "<br>"])"), QStringLiteral("c")).empty());
    }

    void readonlyLeaf_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("shown");
        // Unlike cleanDisplayText, which would give "&", this text keeps "&amp;" as it is written.
        QTest::newRow("tags removed, entities kept")
            << R"({"domaine": ["<b>Bois</b> &amp; fer"]})" << "Bois &amp; fer";
        QTest::newRow("record member") << R"({"domaine": [{"domaine": " Arts "}]})" << "Arts";
        QTest::newRow("blank values skipped") << R"({"domaine": ["  ", {"domaine": null}, "Ethno"]})" << "Ethno";
        // "<br>" isn't blank when the value is chosen, so the search ends there. Removing the tag
        // then leaves nothing, and the dash is shown instead of "Ethno".
        QTest::newRow("only tags gives a dash, later values not tried")
            << R"({"domaine": ["<br>", "Ethno"]})" << "—";
        QTest::newRow("missing") << R"({})" << "—";
    }
    void readonlyLeaf()
    {
        QFETCH(QString, attributes);
        QFETCH(QString, shown);
        Fiche f;
        f.attributes = Json::parse(attributes.toStdString());
        QCOMPARE(readonlyLeafText(f, "domaine", "domaine"), shown);
    }

    void photoListFallbacks()
    {
        Fiche f;
        ObjectSummary o;
        // The first item has a thumbnail address, a full address and embedded image data; the
        // second has only the full address.
        o.media = std::vector<MediaItem>{
            {QStringLiteral("http://h/t.jpg"), QStringLiteral("http://h/f.jpg"), QByteArray("data:image/jpeg;base64,AA=="), true},
            {std::nullopt, QStringLiteral("http://h/only-full.jpg"), std::nullopt, false},
        };
        f.object = o;
        const auto photos = photoList(f);
        QCOMPARE(photos.size(), size_t(2));
        // Embedded data is preferred to the thumbnail address for display, while the full address
        // stays the target for the large view.
        QCOMPARE(photos[0], (PhotoSource{QStringLiteral("data:image/jpeg;base64,AA=="), QStringLiteral("http://h/f.jpg")}));
        // With neither data nor thumbnail, the full address serves for both.
        QCOMPARE(photos[1], (PhotoSource{QStringLiteral("http://h/only-full.jpg"), QStringLiteral("http://h/only-full.jpg")}));
    }

    void backOfficeLinks()
    {
        Fiche f;
        f.id = 12;
        f.objectId = 7;
        // Both trailing slashes of the base are dropped before the path is joined on.
        QCOMPARE(objectLink(f, QStringLiteral("https://musee.example.org/providence//")),
                 QStringLiteral("https://musee.example.org/providence/index.php/editor/objects/ObjectEditor/Summary/object_id/7"));
        QCOMPARE(ficheLink(12, QStringLiteral("https://musee.example.org/p")),
                 QStringLiteral("https://musee.example.org/p/index.php/editor/occurrences/OccurrenceEditor/Summary/occurrence_id/12"));
        QVERIFY(objectLink(f, QString()).isEmpty());
        QVERIFY(ficheLink(12, QString()).isEmpty());
        // An object id of 0 means there is no object to link to, so the result is empty even with
        // a valid base.
        f.objectId = 0;
        QVERIFY(objectLink(f, QStringLiteral("https://h")).isEmpty());
    }

    void linkActivation_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("external");
        QTest::newRow("marked external") << int(Qt::LeftButton) << 0 << true << true;
        QTest::newRow("plain click on internal link") << int(Qt::LeftButton) << 0 << false << false;
        QTest::newRow("ctrl-click") << int(Qt::LeftButton) << int(Qt::ControlModifier) << false << true;
        QTest::newRow("shift-click") << int(Qt::LeftButton) << int(Qt::ShiftModifier) << false << true;
        // The mark is set here, yet the answer is false: Meta, Alt and the middle button override
        // it. Ctrl and Shift work the other way, opening even an unmarked link externally.
        QTest::newRow("meta-click not intercepted") << int(Qt::LeftButton) << int(Qt::MetaModifier) << true << false;
        QTest::newRow("alt-click not intercepted") << int(Qt::LeftButton) << int(Qt::AltModifier) << true << false;
        QTest::newRow("middle button") << int(Qt::MiddleButton) << 0 << true << false;
    }
    void linkActivation()
    {
        QFETCH(int, button);
        QFETCH(int, modifiers);
        QFETCH(bool, marked);
        QFETCH(bool, external);
        // Button and modifiers travel through the table as plain ints and get their Qt types back
        // here.
        QCOMPARE(opensExternally(Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers), marked), external);
    }

    void linksAreNormalised()
    {
        // Only the scheme and host are lowered. The path keeps its capital "P", since paths can be
        // case-sensitive.
        QCOMPARE(normalizedLinkUrl(QStringLiteral("HTTPS://Musee.Example.ORG/Providence/x")),
                 QStringLiteral("https://musee.example.org/Providence/x"));
    }
};

QTEST_MAIN(TestUiModel)
#include "tst_uimodel.moc"
