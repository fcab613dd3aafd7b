// Builds a pleasant, varied demo collection from a seed: campaigns over ten-yearly periods,
// fiches with check data in every state of progress, objects with 0 to 3 photographs.
#include <cstdio>
#include <random>

#include "model.h"

namespace demo {

namespace {

// Builds a complete demo dataset as one JSON document: lists, objects, occurrences (campaigns and
// fiches) and the relations that join them. generateDataset takes its random choices from a single
// seeded Gen, so the sequence of draws is part of the result: adding, removing or moving a draw
// changes the values that follow it. Objects are made first because each fiche checks the object
// with its own id and quotes that object's idno. Fiches take the ids 1 to N and campaigns the ids
// after them, while yesNoIdnos translates yes/no answers into the idnos of the chosen lists.
class Gen {
public:
    explicit Gen(unsigned seed) : rng_(seed) {}
    // Both ends are included, and lo must not exceed hi, as the distribution requires.
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Uses up a draw even when p is 0. With p at 0 the answer is always false, which keeps the
    // fiches of a campaign that hasn't started unchecked.
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    // v must not be empty, or the range would be 0 to -1. The result refers into v, so v has to
    // outlive it; the tables below last as long as the program.
    template <class T>
    const T &pick(const std::vector<T> &v) { return v[static_cast<size_t>(range(0, static_cast<int>(v.size()) - 1))]; }
    // Days stop at 28 so that the date exists in any month and year. The day/month/year form is
    // one that parsePiece in dates.cpp reads.
    std::string date(int yearFrom, int yearTo) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d/%02d/%d", range(1, 28), range(1, 12), range(yearFrom, yearTo));
        return buf;
    }

private:
    std::mt19937 rng_;
};

using Strings = std::vector<std::string>;

const Strings kNouns = {"Vase",      "Coupe",    "Assiette", "Statuette", "Portrait", "Paysage",  "Coffret",
                        "Pichet",    "Médaille", "Éventail", "Chandelier", "Tapisserie", "Plat",   "Aiguière",
                        "Miniature", "Buste",    "Pendule",  "Tabatière", "Gourde",    "Lampe à huile"};
const Strings kQualifiers = {"en faïence à décor bleu",  "en bronze doré",          "en porcelaine de Sèvres",
                             "en étain gravé",           "aux fleurs de lys",       "d’un homme à la fraise",
                             "à l’étang gelé",           "en ivoire sculpté",       "en verre soufflé",
                             "à décor de pampres",       "en noyer marqueté",       "« à la mode de Nevers »",
                             "en grès émaillé",          "au paon faisant la roue", "en argent repoussé",
                             "de l’atelier de Moustiers"};
const Strings kCampaignNames = {"salle 1 (antiquités)",   "salle 2 (beaux-arts)",      "salle 3 (arts décoratifs)",
                                "réserve A, étagères 1 à 12", "réserve B (arts graphiques)", "dépôts extérieurs",
                                "cabinet des médailles",  "fonds d’ethnographie",      "collections de céramique",
                                "mobilier et objets d’art"};
const Strings kMethods = {"Récolement par salle", "Récolement par lot", "Récolement sur écran puis in situ",
                          "Récolement des réserves par étagère"};
const Strings kMeans = {"Deux régisseurs", "Un régisseur et un photographe", "Équipe de conservation (3 personnes)",
                        "Stagiaires encadrés par la régie"};
const Strings kFields = {"Beaux-arts ; arts décoratifs", "Archéologie", "Arts graphiques", "Numismatique",
                         "Ethnographie ; objets d’art"};
const Strings kRemarks = {"Petite fêlure au col", "Empoussièrement général", "Traces d’humidité au revers",
                          "Manque à la dorure", "Éclat sur le pied", "Soulèvements de la couche picturale", ""};
const Strings kComments = {"Numéro peint sous la base", "Étiquette ancienne à moitié décollée", "Numéro illisible",
                           "Double numérotation (ancien n° à l’encre)", ""};
const Strings kContainers = {"Vitrine 4", "Caisse 12", "Étagère R-3", "Tiroir 7 du médaillier", "Cimaise nord"};
const Strings kDomains = {"Beaux-arts", "Arts décoratifs", "Archéologie", "Ethnographie", "Numismatique"};
const Strings kMaterials = {"Faïence", "Bronze", "Porcelaine", "Bois", "Huile sur toile", "Argent", "Verre"};
const Strings kTechniques = {"Tournage", "Fonte à la cire perdue", "Peinture", "Marqueterie", "Soufflage", "Gravure"};
const Strings kStatus = {"Propriété de l’État", "Propriété de la commune", "Dépôt du Centre national des arts plastiques"};
const Strings kWriters = {"Camille Lefèvre", "Noël Dubœuf", "Zoé Marchand", "Hélène Goëtz", "Loïc Perrault"};
const Strings kLocations = {"reserve_a", "reserve_b", "salle_1", "salle_2", "salle_3", "depot_ext", "atelier"};
// A value listed twice is picked twice as often: "bon" comes up in 2 of 5 draws.
const Strings kStates = {"bon", "bon", "moyen", "mauvais", "a_restaurer"};

// The idnos of the yes and no items of the list that each yes/no sub-element is bound to.
std::map<std::string, std::pair<std::string, std::string>> yesNoIdnos(const Json &lists) {
    // First step: the yes and no idnos of each list, by list id. The second step looks these up
    // for the sub-elements bound to those lists.
    std::map<int, std::pair<std::string, std::string>> byList;
    for (const auto &l : lists) {
        std::pair<std::string, std::string> yn;
        for (const auto &i : l["items"]) {
            if (i["label"] == "Oui") yn.first = i["idno"];
            if (i["label"] == "Non") yn.second = i["idno"];
        }
        // A list counts as a yes/no list when it has both labels; one with just "Oui" is passed
        // over.
        if (!yn.first.empty() && !yn.second.empty()) byList[l["id"].get<int>()] = yn;
    }
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (const auto &def : elementDefs())
        for (const auto &sub : def.subs) {
            if (sub.kind != Kind::List) continue;
            // A sub-element whose list isn't a yes/no list gets no entry, so the lookups in
            // generateDataset must name bound ones.
            auto it = byList.find(boundList(sub, lists));
            if (it != byList.end()) out[sub.code] = it->second;
        }
    return out;
}

}  // namespace

// Campaign and fiche numbers must not be negative; parseArgs checks this for the command line.
// With 0 campaigns the result still holds one documentary object and no occurrences.
Json generateDataset(const GeneratorOptions &opt) {
    Gen g(opt.seed);
    const Json lists = opt.profileLists ? profileLists() : defaultLists();
    const auto yn = yesNoIdnos(lists);
    // at() throws for a code that has no yes/no list, so a misspelt sub-element stops the
    // generation instead of writing an empty answer.
    auto yes = [&](const char *sub) { return yn.at(sub).first; };
    auto no = [&](const char *sub) { return yn.at(sub).second; };
    auto yesNo = [&](const char *sub, double pYes) { return g.chance(pYes) ? yes(sub) : no(sub); };

    Json objects = Json::array(), occurrences = Json::array(), relations = Json::array();
    const int fiches = opt.campaigns * opt.fichesPerCampaign;
    // Counts across the whole collection, not per object, so representation ids are unique and
    // start at 1.
    int repId = 0;
    // Objects, one checked by each fiche, plus a few documentary objects.
    const int extraObjects = std::max(1, fiches / 20);
    // Ids follow the array order: object id n is at index n - 1, which the fiche loop relies on.
    // Ids above fiches are the documentary objects. With 150 fiches there are 7 of them, and at
    // least one exists whatever the number, so the later draw from 1 to extraObjects has a valid
    // range.
    for (int id = 1; id <= fiches + extraObjects; ++id) {
        // Spreads the years over 1890 to 2009 without a draw: id 1 gives 1927, and its idno is
        // 1927.2.1. The id at the end keeps idnos distinct.
        const int year = 1890 + (id * 37) % 120;
        Json obj{{"id", id},
                 {"idno", std::to_string(year) + "." + std::to_string(1 + id % 9) + "." + std::to_string(id)},
                 {"label", g.pick(kNouns) + " " + g.pick(kQualifiers)}};
        Json attrs = Json::object();
        attrs["domaine"] = Json::array({{{"domaine", g.pick(kDomains)}}});
        attrs["materiaux_tech_c"] = Json::array({{{"materiaux", g.pick(kMaterials)}, {"techniques", g.pick(kTechniques)}}});
        if (g.chance(0.7))
            attrs["dimensions"] = Json::array({{{"dimensions", "H. " + std::to_string(g.range(8, 120)) + " cm ; l. " +
                                                                   std::to_string(g.range(5, 90)) + " cm"}}});
        if (g.chance(0.5)) attrs["description"] = Json::array({{{"description", "Œuvre décrite lors de l’inventaire de " + std::to_string(year + 5) + "."}}});
        obj["attributes"] = std::move(attrs);
        // One roll of 0 to 99 sets the number of photographs: 12 in 100 objects have none, 45 have
        // one, 28 two and 15 three. Documentary objects always have one, but the roll is still
        // drawn for them.
        const int roll = g.range(0, 99);
        const int count = id > fiches ? 1 : roll < 12 ? 0 : roll < 57 ? 1 : roll < 85 ? 2 : 3;
        // One in five objects with several photographs has its primary one after the first, so a
        // client that simply takes the first entry shows the wrong picture. The count test comes
        // first because range(1, 0) would be invalid.
        const int primaryAt = count > 1 && g.chance(0.2) ? g.range(1, count - 1) : 0;
        // Drawn once per object, so its photographs either all name their versions or all leave
        // them out.
        const bool rich = g.chance(0.2);
        Json reps = Json::array();
        for (int r = 0; r < count; ++r) {
            // Braced initialisers are evaluated from left to right, so design uses the id just
            // incremented: the first photograph of object 1 gets 1 * 31 + 1 = 32.
            Json rep{{"id", ++repId}, {"primary", r == primaryAt}, {"portrait", g.chance(0.3)}, {"design", repId * 31 + id}};
            if (rich) rep["versions"] = Strings{"preview170", "small", "preview", "medium", "large", "original"};
            reps.push_back(std::move(rep));
        }
        obj["representations"] = std::move(reps);
        objects.push_back(std::move(obj));
    }
    // Fiches get ids 1..N, campaigns follow.
    for (int c = 0; c < opt.campaigns; ++c) {
        // With 6 campaigns of 25 fiches, fiches use 1 to 150 and the first campaign gets 151.
        const int campaignId = fiches + c + 1;
        // Campaign kinds repeat every six: kind 5 has no ten-year period, kind 2 belongs to
        // 2026-2035, and the other four to 2016-2025. Kind 5 also leaves 2 when divided by 3, so
        // it must be tested first.
        const int kind = c % 6;
        const std::string period = kind == 5 ? "" : kind % 3 == 2 ? "2026-2035" : "2016-2025";
        // The base year from which the campaign's dates are counted: c = 3 gives 2019, c = 2 gives
        // 2026 and c = 5 gives 2012.
        const int y0 = period == "2026-2035" ? 2026 : period.empty() ? 2012 : 2016 + (c % 5);
        // The names are reused after ten campaigns with a number added: c = 10 is "salle 1
        // (antiquités) (2)". The division by 10 has to match the size of kCampaignNames.
        const std::string place = kCampaignNames[static_cast<size_t>(c) % kCampaignNames.size()] +
                                  (static_cast<size_t>(c) >= kCampaignNames.size() ? " (" + std::to_string(c / 10 + 1) + ")" : "");
        Json attrs = Json::object();
        std::string label;
        // A campaign without a period lacks the element altogether instead of carrying an empty
        // one, and its label drops the words about the ten-yearly check.
        if (!period.empty()) {
            attrs["recolement_decennal"] = Json::array({{{"recolement_decennal", period}}});
            label = "Campagne de récolement décennal " + period + " — " + place;
        } else {
            label = "Campagne " + place;
        }
        // Rewrites "2016-2025" as "2016 - 2025": parseDate splits at a hyphen only when spaces
        // surround it.
        if (g.chance(0.85))
            attrs["campagne_date_prev"] = Json::array({{{"campagne_date_prev", period.empty() ? std::to_string(y0) : period.substr(0, 4) + " - " + period.substr(5)}}});
        // Campaigns of kind 2 have started in 3 cases out of 10, the others always. The random
        // draw happens for kind 2 alone.
        const bool started = kind != 2 || g.chance(0.3);
        if (started) {
            // The start falls in y0 or the year after and the end at least two calendar years
            // after y0, so an end never precedes its start.
            Json dates{{"date_campagne_debut", g.date(y0, y0 + 1)}};
            if (g.chance(0.6)) dates["date_campagne_fin"] = g.date(y0 + 2, y0 + 3);
            attrs["date_campagne_c"] = Json::array({dates});
        }
        if (started && g.chance(0.4)) attrs["campagne_date_pv"] = Json::array({{{"campagne_date_pv", g.date(y0 + 3, y0 + 4)}}});
        if (g.chance(0.9))
            attrs["campagne_methode_c"] = Json::array({{{"campagne_caracteristiques", g.pick(kMethods)}, {"campagne_moyens", g.pick(kMeans)}}});
        if (g.chance(0.7)) attrs["campagne_champs_c"] = Json::array({{{"campagne_champs", g.pick(kFields)}}});
        occurrences.push_back({{"id", campaignId},
                               {"type", "campagne"},
                               {"idno", "CAMP-" + std::to_string(y0) + "-" + std::to_string(c + 1)},
                               {"label", label},
                               {"attributes", std::move(attrs)}});
        // Older campaigns are further along.
        const double progress = !started ? 0.0 : period == "2026-2035" ? 0.25 : 0.5 + 0.08 * (c % 5);
        // progress is the chance that a fiche is done: 0 for a campaign not started, 0.25 for
        // 2026-2035, otherwise 0.5 to 0.82 depending on c.
        for (int k = 0; k < opt.fichesPerCampaign; ++k) {
            // Ids run on from campaign to campaign: with 25 fiches each, the first fiche of the
            // second campaign is 26. The same number finds the object it checks.
            const int ficheId = c * opt.fichesPerCampaign + k + 1;
            const Json &obj = objects[static_cast<size_t>(ficheId - 1)];
            Json a = Json::object();
            const bool checked = g.chance(progress);
            // A fiche that isn't done comes in two forms, an explicit no or no element at all, in
            // about equal numbers, so that readers meet both.
            if (checked) a["done"] = Json::array({{{"done", yes("done")}}});
            else if (g.chance(0.5)) a["done"] = Json::array({{{"done", no("done")}}});
            // Three in ten fiches that aren't done have check data too, as a check in progress
            // would.
            if (checked || g.chance(0.3)) {
                // Done fiches are "present" in 70 % of cases, "vu" in 18 % and "depose" in 12 %.
                // The others are "non_vu" in half the cases, "non_localise" in a quarter, then
                // "detruit" or "vole" in equal parts.
                const char *presence = checked ? (g.chance(0.7) ? "present" : g.chance(0.6) ? "vu" : "depose")
                                               : (g.chance(0.5) ? "non_vu" : g.chance(0.5) ? "non_localise" : g.chance(0.5) ? "detruit" : "vole");
                a["presence_bien"] = Json::array({{{"presence_bien", presence}}});
                a["recolement_date"] = Json::array({{{"recolement_date", g.date(y0, y0 + 3)}}});
                a["identification_pb"] = Json::array({{{"identification_pb", yesNo("identification_pb", 0.1)}}});
                Json marks{{"numinventaire_marque_objet", yesNo("numinventaire_marque_objet", 0.6)}, {"numinventaire_marque_etiquette", yesNo("numinventaire_marque_etiquette", 0.4)}};
                if (g.chance(0.3)) marks["numinventaire_commentaires"] = g.pick(kComments);
                a["numinventaire_expertise"] = Json::array({marks});
                Json state{{"etat_global", g.pick(kStates)}, {"constat_date", g.date(y0, y0 + 3)}};
                if (g.chance(0.6)) state["remarques_etatActuel"] = g.pick(kRemarks);
                a["constatEtat"] = Json::array({state});
                a["mention_localisation"] = Json::array({{{"mention_localisation_loc", g.pick(kLocations)}, {"mention_localisation_date", g.date(y0, y0 + 3)}}});
                a["occurrence_media"] = Json::array({{{"occurrence_photo_existante", yesNo("occurrence_photo_existante", 0.7)}, {"occurrence_photo_recolement", yesNo("occurrence_photo_recolement", 0.5)}}});
                if (g.chance(0.15)) a["recol_objet_inventorie_plsfois"] = Json::array({{{"recol_objet_inventorie_plsfois", yesNo("recol_objet_inventorie_plsfois", 0.4)}}});
            }
            // Data of an earlier check: its years, 2004 to 2011, end before the earliest base
            // year, 2012, so it always precedes the current one.
            if (g.chance(0.4)) {
                a["presence_bien_precedent"] = Json::array({{{"presence_bien_precedent", g.chance(0.8) ? "present" : "non_localise"}}});
                a["recolement_date_precedent"] = Json::array({{{"recolement_date_precedent", g.date(2004, 2011)}}});
                a["recol_numfiche_recol_prec"] = Json::array({{{"recol_numfiche_recol_prec", "REC-2011-" + std::to_string(100 + ficheId)}}});
                a["mention_localisation_precedent"] = Json::array({{{"mention_localisation_prec_loc", g.pick(kLocations)}, {"mention_localisation_prec_date", g.date(2004, 2011)}}});
            }
            // The follow-up elements are written only where there is something to follow up, so
            // their yes/no part is a fixed yes.
            if (g.chance(0.12)) a["recol_suite_objet_photo_c"] = Json::array({{{"recol_suite_objet_photo", yes("recol_suite_objet_photo")}, {"recol_suite_objet_photo_p", "Photographier le revers et les marques"}}});
            if (g.chance(0.08)) a["recol_objet_traiter_c"] = Json::array({{{"recol_objet_traiter", yes("recol_objet_traiter")}, {"recol_objet_traiter_p", "Dépoussiérage"}, {"recol_objet_traiter_suitedate", g.date(y0 + 1, y0 + 2)}}});
            if (g.chance(0.05)) a["recol_suites_plaintes_c"] = Json::array({{{"recol_suites_plaintes_plainte", yes("recol_suites_plaintes_plainte")}, {"recol_suites_plaintes_date", g.date(y0, y0 + 2)}}});
            a["recol_designation_contenant"] = Json::array({{{"recol_designation_contenant", g.pick(kContainers)}}});
            a["domaine"] = Json::array({{{"domaine", g.pick(kDomains)}}});
            a["materiaux_tech_c"] = Json::array({{{"materiaux", g.pick(kMaterials)}, {"techniques", g.pick(kTechniques)}}});
            a["statut_juridique"] = Json::array({{{"statut_juridique", g.pick(kStatus)}}});
            a["redacteur"] = Json::array({{{"redacteur", g.pick(kWriters)}}});
            if (g.chance(0.5)) a["validation_notice_date"] = Json::array({{{"validation_notice_date", g.date(2000, 2015)}}});
            if (g.chance(0.3)) a["inscription_recolement"] = Json::array({{{"inscription_reco_marque", yesNo("inscription_reco_marque", 0.5)}, {"inscription_reco", "Signé en bas à droite"}, {"inscription_precisions", "Relevé de 1998"}}});
            char idno[32];
            // The number is padded to at least four digits and grows beyond them: fiche 7 of a
            // 2016 campaign is REC-2016-0007.
            std::snprintf(idno, sizeof idno, "REC-%d-%04d", y0, ficheId);
            occurrences.push_back({{"id", ficheId},
                                   {"type", "recolement"},
                                   {"idno", idno},
                                   {"label", "Fiche de récolement " + obj["idno"].get<std::string>()},
                                   {"attributes", std::move(a)}});
            // The fiche's own campaign comes first. A second one, when drawn, is the next
            // campaign, wrapping from the last to the first; with a single campaign that would
            // repeat this relation, hence the test on the count.
            relations.push_back({{"type", "campagne_fiche"}, {"campaign", campaignId}, {"fiche", ficheId}});
            // A few fiches belong to two campaigns.
            if (opt.campaigns > 1 && g.chance(0.03))
                relations.push_back({{"type", "campagne_fiche"}, {"campaign", fiches + (c + 1) % opt.campaigns + 1}, {"fiche", ficheId}});
            // A few fiches cite a documentary object before the object they check.
            if (g.chance(0.05))
                relations.push_back({{"type", "documente"}, {"object", fiches + g.range(1, extraObjects)}, {"fiche", ficheId}});
            // Written for each fiche, so a cited documentary object is always an addition to the
            // checked object, never a replacement for it.
            relations.push_back({{"type", "recole"}, {"object", ficheId}, {"fiche", ficheId}});
        }
    }
    // Occurrences sorted by id, as a server lists them.
    auto &sorted = occurrences.get_ref<Json::array_t &>();
    // Sorts the array in place. It was built as a campaign followed by its fiches, so campaign 151
    // stood before fiche 1 until here.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Json &a, const Json &b) { return a["id"].get<int>() < b["id"].get<int>(); });
    // Moved, not copied: at scale (20 × 1000 fiches) copies of the document cost seconds.
    Json out = Json::object();
    // lists is const and is copied; the three arrays below are handed over and must not be read
    // afterwards.
    out["lists"] = lists;
    out["objects"] = std::move(objects);
    out["occurrences"] = std::move(occurrences);
    out["relations"] = std::move(relations);
    return out;
}

}  // namespace demo
