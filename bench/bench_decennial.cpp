// The ten-year picture's figures over 20,000 fiches in 8 campaigns (target: 50 ms): once as
// the screen first opens (the per-fiche facts not yet derived) and again as it follows a
// change of the cache, for all campaigns and for one place.
#include "cache/decennial.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Builds the test collection: count campaigns first, then the fiches dealt out to them in turn.
// With 20,000 fiches and 8 campaigns each one holds 2,500. count must be above zero, as it divides
// the index below.
CampaignList campaigns(int fiches, int count)
{
    CampaignList out;
    for (int c = 0; c < count; ++c) {
        auto campaign = std::make_shared<Campaign>();
        campaign->id = 100000 + c;
        campaign->label = QStringLiteral("Campagne %1").arg(c);
        campaign->decennal = QStringLiteral("2016-2025");
        out.push_back(campaign);
    }
    for (int i = 0; i < fiches; ++i) {
        auto f = std::make_shared<Fiche>();
        f->id = i + 1;
        f->detailLoaded = true;
        Json a = Json::object();
        a["done"] = Json::array({{{"done", i % 3 ? "Oui" : "Non"}}});
        a["presence_bien"] = Json::array({{{"presence_bien", "Présent"}}});
        // The two cycles of 12 months and 9 years meet in 36 different pairs, with years from 2016
        // to 2024, inside the campaigns' period. Fiche index 13 gives month 2 of 2020.
        const int month = i % 12 + 1, year = 2016 + i % 9;
        a["recolement_date"] = Json::array({{{"recolement_date", "12 février 2021"},
                                             {"recolement_date_sort_", QStringLiteral("%1.%2120000000000000000000")
                                                                           .arg(year).arg(month, 2, 10, QLatin1Char('0'))
                                                                           .toStdString()}}});
        // Forty places in turn, so each is named by 500 of 20,000 fiches. As 40 is a multiple of
        // 8, the fiches of "Salle 7" all fall in the campaign at index 7.
        a["mention_localisation"] = Json::array({{{"mention_localisation_loc", QStringLiteral("Salle %1").arg(i % 40).toStdString()}}});
        a["constatEtat"] = Json::array({{{"etat_global", "Bon"}, {"remarques_etatActuel", "Petite fêlure au col"}}});
        f->attributes = a;
        out[std::size_t(i % count)]->fiches.push_back(f);
    }
    return out;
}

// Reads the timer without stopping it, so a caller measuring several steps has to restart it
// before each.
double ms(QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const CampaignList all = campaigns(20000, 8);
    // A fixed day keeps the figures comparable from one run of the benchmark to the next.
    const QDate today(2021, 6, 1);
    QElapsedTimer t;
    t.start();
    DecennialPicture p = decennialPicture(all, {}, today);
    const double first = ms(t);
    std::vector<double> runs, placeRuns;
    // Nine runs, an odd number, so that element 4 of the sorted times is the true median.
    for (int k = 0; k < 9; ++k) {
        t.restart();
        p = decennialPicture(all, {}, today);
        runs.push_back(ms(t));
        t.restart();
        const DecennialPicture one = decennialPicture(all, {QStringLiteral("2016-2025"), 0, QStringLiteral("Salle 7")}, today);
        placeRuns.push_back(ms(t));
    }
    std::sort(runs.begin(), runs.end());
    std::sort(placeRuns.begin(), placeRuns.end());
    std::printf("Ten-year picture of 20000 fiches (%d checked, %zu months): first %.1f ms (facts derived), then median "
                "%.1f ms, max %.1f ms; one place: median %.1f ms (target 50 ms)\n",
                p.checked, p.months.size(), first, runs[runs.size() / 2], runs.back(), placeRuns[placeRuns.size() / 2]);
    return 0;
}
