// groupStats over 20,000 cached fiches, as the dashboard recomputes it on every change of the
// cache. Fiches carry default-format attributes shaped like the server's answers (records of
// sub-element texts, dates beside their sortable form), with the counted elements among a
// dozen others. Prints the median time per call after one fiche changed (the dashboard's
// case), with nothing changed, and with every fiche changed (after a load or a
// synchronisation every fiche's facts are derived anew). Target: under 5 ms.
#include "platform/heap.h"
#include "cache/stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <random>
#include <ctime>

namespace {

Json record(const char *code, const std::string &text)
{
    return Json::array({Json{{code, text}}});
}

Json ficheAttributes(std::mt19937 &rng, int n)
{
    static const char *presence[] = {"Présent", "Vu", "Non vu", "Absent", "Présent, non vu", "Localisé"};
    static const char *yesNo[] = {"Oui", "Non"};
    auto pick = [&](int k) { return int(rng() % unsigned(k)); };

    Json a = Json::object();
    // The counted elements stand among others, in the order a server answer gives them.
    a["recol_numfiche_recol_prec"] = record("recol_numfiche_recol_prec", "REC-2011-" + std::to_string(n % 1000));
    if (pick(10) < 7)
        a["done"] = record("done", yesNo[pick(2)]);
    a["presence_bien_precedent"] = record("presence_bien_precedent", presence[pick(6)]);
    if (pick(10) < 9)
        a["presence_bien"] = record("presence_bien", presence[pick(6)]);
    a["constatEtat"] = Json::array({Json{{"etat_global", "Bon"},
                                         {"remarques_etatActuel", "Petite fêlure au col"},
                                         {"constat_date", "12 Février 2021"},
                                         {"constat_date_sort_", "2021.02120000000000000000/2021.02122359590000000000"}}});
    a["recolement_date"] = Json::array({Json{{"recolement_date", "12 Février 2021"},
                                             {"recolement_date_sort_", "2021.02120000000000000000/2021.02122359590000000000"}}});
    a["numinventaire_expertise"] = Json::array({Json{{"numinventaire_marque_objet", yesNo[pick(2)]},
                                                     {"numinventaire_marque_etiquette", yesNo[pick(2)]},
                                                     {"numinventaire_commentaires", "Numéro peint sous la base"}}});
    a["identification_pb"] = record("identification_pb", pick(20) == 0 ? " Oui " : "Non");
    a["mention_localisation"] = Json::array({Json{{"mention_localisation_loc", "Réserve B, étagère 4"},
                                                  {"mention_localisation_date", "3 Mars 2021"}}});
    a["recol_objet_inventorie_plsfois"] = record("recol_objet_inventorie_plsfois", pick(30) == 0 ? "Oui" : "Non");
    a["occurrence_media"] = Json::array({Json{{"occurrence_photo_existante", "Oui"},
                                              {"occurrence_photo_marques", "Non"}}});
    a["recol_suite_notice_c"] = Json::array({Json{{"recol_suite_notice", "Non"},
                                                  {"recol_suite_notice_detail", "Compléter la notice"}}});
    a["source_type"] = record("source_type", "Inventaire réglementaire");
    return a;
}

} // namespace

int main(int argc, char **argv)
{
    tuneHeapForUiThread();   // as the application does
    QCoreApplication app(argc, argv);
    // An optional argument scales the collection (campaigns of 100 fiches).
    const int campaignsCount = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    const int fichesPerCampaign = 100;
    std::mt19937 rng(42);

    CampaignList campaigns;
    int n = 0;
    for (int c = 0; c < campaignsCount; ++c) {
        auto campaign = std::make_shared<Campaign>();
        campaign->id = 100000 + c;
        for (int i = 0; i < fichesPerCampaign; ++i) {
            auto f = std::make_shared<Fiche>();
            f->id = ++n;
            f->detailLoaded = (n % 17) != 0;
            if (f->detailLoaded)
                f->attributes = ficheAttributes(rng, n);
            campaign->fiches.push_back(std::move(f));
        }
        campaigns.push_back(std::move(campaign));
    }

    // The counts of the collection as built, before any timed change.
    const CampaignStats initial = groupStats(campaigns);

    auto threadCpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    };
    struct Timing {
        std::vector<double> ms, cpu;
    };
    // Times runs calls of groupStats, each after before(r).
    auto time = [&](int runs, auto before) {
        Timing t;
        for (int r = 0; r < runs; ++r) {
            before(r);
            QElapsedTimer clock;
            const double c0 = threadCpuMs();
            clock.start();
            const CampaignStats s = groupStats(campaigns);
            t.ms.push_back(double(clock.nsecsElapsed()) / 1e6);
            t.cpu.push_back(threadCpuMs() - c0);
            (void)s;
        }
        std::sort(t.ms.begin(), t.ms.end());
        std::sort(t.cpu.begin(), t.cpu.end());
        return t;
    };
    auto print = [](const char *what, const Timing &t) {
        const std::size_t runs = t.ms.size();
        std::printf("  %s: median %.3f ms per call, min %.3f, max %.3f (%zu runs); CPU median %.3f ms\n", what,
                    t.ms[runs / 2], t.ms.front(), t.ms.back(), runs, t.cpu[runs / 2]);
    };

    // Every fiche's attributes written (as after a load or a synchronisation): all facts
    // derived again. A non-const access counts as a write.
    const Timing allChanged = time(11, [&](int) {
        for (const auto &c : campaigns)
            for (const auto &f : c->fiches)
                if (f->attributes)
                    (void)*f->attributes;
    });
    // One fiche's done status written in place between calls, as the dashboard sees it.
    std::vector<std::shared_ptr<Fiche>> detailed;
    for (const auto &c : campaigns)
        for (const auto &f : c->fiches)
            if (f->attributes)
                detailed.push_back(f);
    const Timing oneChanged = time(101, [&](int r) {
        const auto &f = detailed[std::size_t(r) * 7919 % detailed.size()];
        (*f->attributes)["done"] = Json::array({Json{{"done", r % 2 ? "Oui" : "Non"}}});
    });
    const Timing unchanged = time(101, [](int) {});

    std::printf("groupStats over %d fiches (%d campaigns): median %.3f ms per call after one fiche changed "
                "(target < 5 ms)\n",
                n, campaignsCount, oneChanged.ms[oneChanged.ms.size() / 2]);
    // On a shared machine the wall time includes waiting for a core; the CPU time does not.
    print("one fiche changed", oneChanged);
    print("nothing changed", unchanged);
    print("every fiche changed", allChanged);
    std::printf("  as built: total %d, detailed %d, recoles %d (%d%%), vus %d, presence texts %zu\n", initial.total,
                initial.detailLoaded, initial.recoles, initial.pct, initial.vus, initial.presence.entries().size());
    return 0;
}
