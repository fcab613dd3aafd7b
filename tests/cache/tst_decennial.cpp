// The ten-year picture from fake campaigns: months, cumulative counts, the even pace of the
// plan, the filters by campaign and place, and the figures exported as CSV.
#include "cache/decennial.h"

#include <QTest>

namespace {

// A fiche as a synchronisation caches it: done or not, the date of its check (with or without
// the server's sort key) and its place.
std::shared_ptr<Fiche> fiche(qint64 id, bool done, const char *date, const char *sortKey, const char *place)
{
    auto f = std::make_shared<Fiche>();
    f->id = id;
    f->idno = QStringLiteral("R-%1").arg(id);
    f->detailLoaded = true;
    Json a = Json::object();
    a["done"] = Json::array({{{"done", done ? "Oui" : "Non"}}});
    if (date) {
        Json row{{"recolement_date", date}};
        if (sortKey)
            row["recolement_date_sort_"] = sortKey;
        a["recolement_date"] = Json::array({row});
    }
    if (place)
        a["mention_localisation"] = Json::array({{{"mention_localisation_loc", place}}});
    f->attributes = a;
    return f;
}

std::shared_ptr<Campaign> campaign(qint64 id, const QString &decennal, std::vector<std::shared_ptr<Fiche>> fiches)
{
    auto c = std::make_shared<Campaign>();
    c->id = id;
    c->label = QStringLiteral("Campagne %1").arg(id);
    c->decennal = decennal;
    c->fiches = std::move(fiches);
    return c;
}

const DecennialMonth *monthOf(const DecennialPicture &p, int year, int month)
{
    for (const DecennialMonth &m : p.months)
        if (m.month == QDate(year, month, 1))
            return &m;
    return nullptr;
}

} // namespace

class TestDecennial : public QObject {
    Q_OBJECT
private slots:
    void monthsCumulativeAndPlan()
    {
        const auto shared = fiche(3, true, "4 Mars 2024", "2024.030400000000000000000", "Salle 2");
        const CampaignList campaigns = {
            campaign(1, QStringLiteral("2016-2025"),
                     {fiche(1, true, "12 février 2017", "2017.021200000000000000000", "Réserve B"),
                      fiche(2, true, "28 Février 2017", nullptr, "Réserve B"),   // the text alone
                      shared,
                      fiche(4, false, "5 Mai 2020", "2020.050500000000000000000", "Salle 2"),   // not done
                      fiche(5, true, nullptr, nullptr, "Salle 2")}),                         // done, no date
            campaign(2, QStringLiteral("2016-2025"),
                     {shared,   // counted once
                      fiche(6, true, "2019-07-14", nullptr, nullptr), fiche(7, false, nullptr, nullptr, "Salle 2"),
                      fiche(8, false, nullptr, nullptr, nullptr)}),
            campaign(3, QStringLiteral("2006-2015"), {fiche(9, true, "1 Juin 2010", "2010.060100000000000000000", nullptr)}),
        };
        const DecennialPicture p = decennialPicture(campaigns, {}, QDate(2021, 5, 4));
        QCOMPARE(p.period, QStringLiteral("2016-2025"));   // the one holding today
        QCOMPARE(p.periods, (QStringList{QStringLiteral("2016-2025"), QStringLiteral("2006-2015")}));
        QCOMPARE(p.total, 8);
        QCOMPARE(p.checked, 5);
        QCOMPARE(p.undated, 1);
        QCOMPARE(p.start, QDate(2016, 1, 1));
        QCOMPARE(p.end, QDate(2025, 12, 31));
        QCOMPARE(p.months.size(), std::size_t(120));
        QCOMPARE(monthOf(p, 2017, 2)->checked, 2);
        QCOMPARE(monthOf(p, 2017, 2)->cumulative, 2);
        QCOMPARE(monthOf(p, 2019, 7)->cumulative, 3);
        QCOMPARE(monthOf(p, 2024, 3)->checked, 1);
        QCOMPARE(p.months.back().cumulative, 4);
        // An even pace over 120 months: 8 fiches, so 4 by the end of the fifth year.
        QCOMPARE(p.months.front().planned, 0);
        QCOMPARE(monthOf(p, 2020, 12)->planned, 4);
        QCOMPARE(p.months.back().planned, 8);
        QCOMPARE(p.places, (QStringList{QStringLiteral("Réserve B"), QStringLiteral("Salle 2")}));
        QCOMPARE(p.campaigns.size(), std::size_t(2));

        // One campaign, then one place of it.
        const DecennialPicture one = decennialPicture(campaigns, {QStringLiteral("2016-2025"), 1, {}}, QDate(2021, 5, 4));
        QCOMPARE(one.total, 5);
        QCOMPARE(one.checked, 4);
        QCOMPARE(one.months.back().cumulative, 3);
        const DecennialPicture place =
            decennialPicture(campaigns, {QStringLiteral("2016-2025"), 1, QStringLiteral("Salle 2")}, QDate(2021, 5, 4));
        QCOMPARE(place.total, 3);
        QCOMPARE(place.checked, 2);
        QCOMPARE(place.months.back().cumulative, 1);
        QCOMPARE(place.months.back().planned, 3);

        // The other period; a campaign of another period named in the filter is ignored.
        const DecennialPicture older = decennialPicture(campaigns, {QStringLiteral("2006-2015"), 1, {}}, QDate(2021, 5, 4));
        QCOMPARE(older.total, 1);
        QCOMPARE(monthOf(older, 2010, 6)->cumulative, 1);

        // The CSV: a header then one line per month.
        const QList<QByteArray> lines = decennialCsv(p).split('\n');
        QVERIFY(lines.front().startsWith("\xEF\xBB\xBF" "Mois;"));
        QCOMPARE(lines.size(), 1 + 120 + 1);   // the last line ends with CRLF
        QCOMPARE(lines[1 + 12 + 1], QByteArray("02/2017;2;2;1\r"));
        QCOMPARE(lines[120], QByteArray("12/2025;0;4;8\r"));
    }

    // A period without years spans the months of its checks; checks dated outside a period
    // widen it rather than vanish.
    void periodsWithoutYearsOrChecksOutside()
    {
        const CampaignList campaigns = {
            campaign(1, QString(), {fiche(1, true, "3 Janvier 2024", "2024.010300000000000000000", nullptr),
                                    fiche(2, true, "9 Avril 2024", "2024.040900000000000000000", nullptr)}),
            campaign(2, QStringLiteral("2016-2025"), {fiche(3, true, "2 Février 2026", "2026.020200000000000000000", nullptr)}),
        };
        const DecennialPicture none = decennialPicture(campaigns, {QString(), 0, {}}, QDate(2024, 5, 1));
        QCOMPARE(none.period, QString());
        QCOMPARE(none.months.size(), std::size_t(4));
        QCOMPARE(none.months.back().cumulative, 2);
        QCOMPARE(none.months.back().planned, 0);
        const DecennialPicture late = decennialPicture(campaigns, {QStringLiteral("2016-2025"), 0, {}}, QDate(2026, 5, 1));
        QCOMPARE(late.months.size(), std::size_t(122));
        QCOMPARE(late.months.back().cumulative, 1);
        QCOMPARE(late.months.back().planned, 1);
        QVERIFY(decennialPicture({}, {}, QDate(2026, 5, 1)).months.empty());
    }

    void currentPeriodFirst()
    {
        const CampaignList campaigns = {campaign(1, QString(), {}), campaign(2, QStringLiteral("2016-2025"), {}),
                                        campaign(3, QStringLiteral("2026-2035"), {})};
        QCOMPARE(decennialPicture(campaigns, {}, QDate(2026, 12, 16)).period, QStringLiteral("2026-2035"));
        QCOMPARE(decennialPicture(campaigns, {}, QDate(2019, 12, 16)).period, QStringLiteral("2016-2025"));
        QCOMPARE(decennialPicture(campaigns, {QStringLiteral("nope"), 0, {}}, QDate(2040, 1, 1)).period, QStringLiteral("2026-2035"));

        // A period under way with nothing checked yet gives way to the latest one holding checks;
        // a period chosen by the user stays, checks or not.
        const CampaignList started = {campaign(1, QStringLiteral("2006-2015"), {fiche(1, true, "3 Janvier 2010", nullptr, nullptr)}),
                                      campaign(2, QStringLiteral("2016-2025"), {fiche(2, true, "3 Janvier 2020", nullptr, nullptr)}),
                                      campaign(3, QStringLiteral("2026-2035"), {fiche(3, false, nullptr, nullptr, nullptr)})};
        QCOMPARE(decennialPicture(started, {}, QDate(2026, 12, 16)).period, QStringLiteral("2016-2025"));
        QCOMPARE(decennialPicture(started, {QStringLiteral("2026-2035"), 0, {}}, QDate(2026, 12, 16)).period,
                 QStringLiteral("2026-2035"));
        started[2]->fiches.push_back(fiche(4, true, "3 Janvier 2026", nullptr, nullptr));
        QCOMPARE(decennialPicture(started, {}, QDate(2026, 12, 16)).period, QStringLiteral("2026-2035"));
    }

    // A save's read-back holds the newer date; the latest of several rows is the check's.
    void checkDateFromTheReadBack()
    {
        auto f = fiche(1, true, "3 Janvier 2024", "2024.010300000000000000000", nullptr);
        QCOMPARE(checkDateOf(*f), QDate(2024, 1, 3));
        f->editAttributes = Json{{"recolement_date", Json::array({{{"recolement_date", "1 Mars 2019"}},
                                                                  {{"recolement_date", "16 Décembre 2026"},
                                                                   {"recolement_date_sort_", "2026.121600000000000000000"}}})}};
        QCOMPARE(checkDateOf(*f), QDate(2026, 12, 16));
    }
};

QTEST_GUILESS_MAIN(TestDecennial)
#include "tst_decennial.moc"
