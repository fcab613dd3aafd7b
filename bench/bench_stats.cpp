// groupStats over 20,000 cached fiches, as the dashboard recomputes it on every change of the
// cache. Fiches carry default-format attributes shaped like the server's answers (records of
// sub-element texts, dates beside their sortable form), with the counted elements among a
// dozen others. Prints the median time per call. Target: under 5 ms.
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

    // Warm up, then time many calls.
    CampaignStats s = groupStats(campaigns);
    const int runs = 101;
    std::vector<double> ms, cpu;
    ms.reserve(runs);
    cpu.reserve(runs);
    auto threadCpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    };
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        const double c0 = threadCpuMs();
        t.start();
        s = groupStats(campaigns);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - c0);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("groupStats over %d fiches (%d campaigns): median %.3f ms per call, min %.3f, max %.3f "
                "(%d runs; target < 5 ms)\n",
                n, campaignsCount, ms[runs / 2], ms.front(), ms.back(), runs);
    // On a shared machine the wall time includes waiting for a core; the CPU time does not.
    std::printf("  CPU time of the calling thread: median %.3f ms, min %.3f\n", cpu[runs / 2], cpu.front());
    std::printf("  total %d, detailed %d, recoles %d (%d%%), vus %d, presence texts %zu\n", s.total,
                s.detailLoaded, s.recoles, s.pct, s.vus, s.presence.entries().size());
    return 0;
}
