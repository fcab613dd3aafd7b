// The demo profile: metadata elements bound to fiches, campaigns and objects, and the lists
// behind the list elements, with item ids that stay the same from run to run.
#include "model.h"

namespace demo {

namespace {

// Holds the fixed description of what a record may carry: which elements fit a fiche, a campaign
// or an object, which parts they have, and which list each list part takes its items from. The
// element table is built once on first use, and findElement points into that same table, so its
// results stay valid and their position gives the profile order the store sorts by. Two sets of
// lists can serve the same table; boundList decides for each list part which list applies, by
// fixed id first and by profile code second.
SubDef T(const char *code) { return {code, Kind::Text, 0, {}}; }
SubDef D(const char *code) { return {code, Kind::Date, 0, {}}; }
SubDef L(const char *code, int list, const char *listCode) { return {code, Kind::List, list, listCode}; }

// Gives the element one part that carries the element's own code, so the store reads single and
// composite elements with the same loop.
ElementDef single(const char *code, Kind kind, int types, int list = 0, const char *listCode = "") {
    return {code, {{code, kind, list, listCode}}, types};
}

// The order here is meaningful: the store keeps a record's elements in this order, and the values
// of a row in the order of the parts. A list part's code must be unique in the whole table,
// because the store finds its list by that code alone.
std::vector<ElementDef> buildDefs() {
    std::vector<ElementDef> d;
    const int F = OnFiche, C = OnCampaign, O = OnObject;
    d.push_back(single("done", Kind::List, F, 125, "recolement_done"));
    // Identification
    d.push_back(single("recol_designation_contenant", Kind::Text, F));
    d.push_back(single("recol_ensemble_complexe", Kind::Text, F));
    // Two mask bits bind the same definition to fiches and objects; it stays unbound for
    // campaigns.
    d.push_back(single("domaine", Kind::Text, F | O));
    d.push_back({"materiaux_tech_c", {T("materiaux"), T("techniques")}, F | O});
    d.push_back(single("statut_juridique", Kind::Text, F));
    d.push_back(single("objectProductionDate", Kind::Text, F | O));
    d.push_back(single("fonctions", Kind::Text, F));
    d.push_back(single("useMethod", Kind::Text, F));
    d.push_back(single("redacteur", Kind::Text, F));
    d.push_back(single("validation_notice_date", Kind::Date, F));
    // Check
    d.push_back({"occurrence_media",
                 {L("occurrence_photo_existante", 133, "oui_non"), L("occurrence_photo_marques", 135, "oui_non"),
                  L("occurrence_photo_numinventaire", 134, "oui_non"), L("occurrence_photo_recolement", 136, "oui_non")},
                 F});
    d.push_back(single("recol_numfiche_recol_prec", Kind::Text, F));
    d.push_back({"recol_presence_inventaire_c",
                 {T("recol_presence_inventaire"), T("recol_presence_inventaire_txt")}, F});
    // The server profile declares the object mark before the label mark.
    d.push_back({"numinventaire_expertise",
                 {L("numinventaire_marque_objet", 97, "oui_non"), L("numinventaire_marque_etiquette", 96, "oui_non"),
                  L("numinventaire_marque_support", 98, "oui_non"), L("numinventaire_nonid", 99, "oui_non"),
                  T("numinventaire_commentaires")},
                 F});
    // Among the fixed lists, 123 has a third item, nsp; the profile's oui_non has only two, so nsp
    // is refused there.
    d.push_back({"recol_presence_num_c",
                 {L("recol_presence_num_presence", 123, "oui_non"), T("recol_presence_num_txt"),
                  T("recol_presence_num_comm")},
                 F});
    d.push_back(single("identification_pb", Kind::List, F, 108, "oui_non"));
    // Shares list 115 with presence_bien, so the same item ids are valid for the earlier and the
    // present value.
    d.push_back(single("presence_bien_precedent", Kind::List, F, 115, "presence_bien"));
    d.push_back(single("presence_bien", Kind::List, F, 115, "presence_bien"));
    d.push_back(single("recolement_date_precedent", Kind::Date, F));
    d.push_back(single("recolement_date", Kind::Date, F));
    d.push_back({"mention_localisation_precedent",
                 {L("mention_localisation_prec_loc", 93, "localisation"), D("mention_localisation_prec_date")}, F});
    d.push_back({"mention_localisation",
                 {L("mention_localisation_loc", 93, "localisation"), D("mention_localisation_date")}, F});
    d.push_back({"constatEtat", {L("etat_global", 81, "etat_global"), T("remarques_etatActuel"), D("constat_date")}, F});
    d.push_back(single("recol_objet_inventorie_plsfois", Kind::List, F, 121, "oui_non"));
    d.push_back(single("conformite", Kind::List, F, 53, "oui_non"));
    d.push_back(single("source_type", Kind::Text, F));
    d.push_back({"inscription_recolement",
                 {L("inscription_reco_marque", 84, "oui_non"), T("inscription_reco"), T("inscription_precisions")},
                 F});
    d.push_back(single("date_visualisation", Kind::Date, F));
    d.push_back({"date_validation_recolement_c",
                 {D("date_validation_recolement_1"), D("date_validation_recolement_2")}, F});
    // Follow-ups
    d.push_back({"recol_suite_a_id_c",
                 {L("recol_suite_a_id", 119, "oui_non"), T("recol_suite_a_id_detail"), D("recol_a_recol_suite_dat"),
                  T("recol_suite_a_id_suite_detail")},
                 F});
    d.push_back({"recol_suites_objet_inv_c",
                 {L("recol_suites_objet_inv", 128, "oui_non"), T("recol_suites_objet_inv_p"),
                  T("recol_suites_inv_suites"), D("recol_suites_objet_inv_date")},
                 F});
    // Part codes do not follow one pattern (recol_suites_ and recol_suite_ both occur here), and a
    // key in a written row that matches none of them is passed over without an error.
    d.push_back({"recol_suites_objet_marque_c",
                 {L("recol_suites_objet_marque", 130, "oui_non"), T("recol_suites_objet_marque_p"),
                  T("recol_suites_objet_m_suite_txt"), D("recol_suite_objet_m_suite_date")},
                 F});
    d.push_back({"recol_suite_objet_photo_c",
                 {L("recol_suite_objet_photo", 131, "oui_non"), T("recol_suite_objet_photo_p"),
                  T("recol_suite_photo_suite"), D("recol_suite_photo_date")},
                 F});
    d.push_back({"recol_suite_objet_loc_c",
                 {L("recol_suite_objet_loc", 129, "oui_non"), T("recol_suite_objet_loc_p"),
                  T("recol_objet_loc_suite_detail"), D("recol_objet_loc_suite_date")},
                 F});
    d.push_back({"recol_objet_traiter_c",
                 {L("recol_objet_traiter", 132, "oui_non"), T("recol_objet_traiter_p"), T("recol_objet_traiter_suite"),
                  D("recol_objet_traiter_suitedate")},
                 F});
    // recol_a_recol_suite_date here and recol_a_recol_suite_dat in recol_suite_a_id_c are two
    // separate parts whose codes differ by one letter.
    d.push_back({"recol_suite_a_recol_c",
                 {L("recol_objet_a_recol", 120, "oui_non"), T("recol_objet_a_recol_detail"),
                  T("recol_a_recol_suite_detail"), D("recol_a_recol_suite_date")},
                 F});
    d.push_back({"recol_suite_notice_c",
                 {L("recol_suite_notice", 118, "oui_non"), T("recol_suite_notice_detail"), T("recol_suite_notice_suite"),
                  D("recol_suite_notice_date")},
                 F});
    d.push_back({"recol_suite_rech_c",
                 {L("recol_suite_rech", 124, "oui_non"), T("recol_rech_precisions"), T("recol_suite_rech_suivi_detail"),
                  D("recol_suite_rech_suivi_date")},
                 F});
    d.push_back({"recol_suites_plaintes_c",
                 {L("recol_suites_plaintes_plainte", 137, "oui_non"), D("recol_suites_plaintes_date")}, F});
    // Campaigns
    d.push_back(single("recolement_decennal", Kind::Text, C));
    d.push_back(single("campagne_date_prev", Kind::Date, C));
    d.push_back({"date_campagne_c", {D("date_campagne_debut"), D("date_campagne_fin")}, C});
    d.push_back(single("campagne_date_pv", Kind::Date, C));
    d.push_back(single("campagne_pv_definitif", Kind::Text, C));
    d.push_back({"campagne_methode_c", {T("campagne_caracteristiques"), T("campagne_moyens")}, C});
    d.push_back({"campagne_champs_c", {T("campagne_champs"), T("campagne_champs_precisions")}, C});
    // Objects
    d.push_back(single("description", Kind::Text, O));
    d.push_back(single("dimensions", Kind::Text, O));
    d.push_back(single("auteur", Kind::Text, O));
    return d;
}

Json item(int id, const char *idno, const char *label) {
    return Json{{"id", id}, {"idno", idno}, {"label", label}};
}

}  // namespace

// A function-local static is built once even with several threads, and nothing changes it
// afterwards, so the addresses of its entries can be kept.
const std::vector<ElementDef> &elementDefs() {
    static const std::vector<ElementDef> defs = buildDefs();
    return defs;
}

// Null for a code outside the table, which callers turn into an error or pass over.
const ElementDef *findElement(const std::string &code) {
    static const std::map<std::string, const ElementDef *> index = [] {
        std::map<std::string, const ElementDef *> m;
        for (const auto &d : elementDefs()) m[d.code] = &d;
        return m;
    }();
    auto it = index.find(code);
    return it == index.end() ? nullptr : it->second;
}

// Item ids are handed out from 187 in the order of the calls below, so a new list or item anywhere
// but at the end shifts the ids after it. recolement_done gets 187 and 188, photo_existante 189
// and 190.
Json defaultLists() {
    Json lists = Json::array();
    int next = 187;
    auto yesNo = [&](int listId, const char *code, const char *yes = "oui", const char *no = "non",
                     bool noFirst = false, bool withUnknown = false) {
        Json items = Json::array();
        // The yes item takes the lower id even when noFirst puts it second: identification_pb
        // lists 209 (Non) before 208 (Oui).
        int yesId = next++, noId = next++;
        if (noFirst) {
            items.push_back(item(noId, no, "Non"));
            items.push_back(item(yesId, yes, "Oui"));
        } else {
            items.push_back(item(yesId, yes, "Oui"));
            items.push_back(item(noId, no, "Non"));
        }
        // The third item takes the next id, so presence_num has 205, 206 and 207.
        if (withUnknown) items.push_back(item(next++, "nsp", "Ne sait pas"));
        lists.push_back({{"id", listId}, {"code", code}, {"items", items}});
    };
    auto plain = [&](int listId, const char *code, std::vector<std::pair<const char *, const char *>> entries) {
        Json items = Json::array();
        for (const auto &[idno, label] : entries) items.push_back(item(next++, idno, label));
        lists.push_back({{"id", listId}, {"code", code}, {"items", items}});
    };
    yesNo(125, "recolement_done");
    // The idnos here are photo_oui and photo_non; a plain oui is still accepted on a write,
    // because the store then compares labels, and Oui matches without regard to case.
    yesNo(133, "photo_existante", "photo_oui", "photo_non");
    yesNo(135, "photo_marques");
    yesNo(134, "photo_numinventaire");
    yesNo(136, "photo_recolement");
    yesNo(96, "marque_etiquette", "marque_oui", "marque_non");
    yesNo(97, "marque_objet");
    yesNo(98, "marque_support");
    yesNo(99, "numinventaire_nonid");
    yesNo(123, "presence_num", "oui", "non", false, true);
    yesNo(108, "identification_pb", "oui", "non", true);
    // These seven items get the ids 210 to 216, and the locations after them 217 to 223.
    plain(115, "presence_bien",
          {{"present", "Présent"}, {"vu", "Vu"}, {"non_vu", "Non vu"}, {"non_localise", "Non localisé"},
           {"detruit", "Détruit"}, {"vole", "Volé"}, {"depose", "Déposé"}});
    // The profile's code is "localisation": a client asking by code falls back to the id here.
    plain(93, "localisations",
          {{"reserve_a", "Réserve A — étagère 3"}, {"reserve_b", "Réserve B"},
           {"salle_1", "Salle 1 — Antiquités"}, {"salle_2", "Salle 2 — Beaux-arts"},
           {"salle_3", "Salle 3 — Arts décoratifs"}, {"depot_ext", "Dépôt extérieur (mairie)"},
           {"atelier", "Atelier de restauration"}});
    plain(81, "etat_global", {{"bon", "Bon"}, {"moyen", "Moyen"}, {"mauvais", "Mauvais"}, {"a_restaurer", "À restaurer"}});
    yesNo(121, "inventorie_plsfois", "oui", "non", false, true);
    // Only the "Conformité" box uses this list: it must not answer for the profile's shared
    // yes/no code, or every other box would get items of the wrong list.
    yesNo(53, "conformite");
    yesNo(84, "inscription_marque");
    yesNo(119, "suite_identification", "suite_oui", "suite_non_");
    yesNo(128, "suite_inventorier");
    yesNo(130, "suite_marquer");
    yesNo(131, "suite_photographier");
    yesNo(129, "suite_localiser");
    yesNo(132, "suite_traiter");
    yesNo(120, "suite_recoler");
    yesNo(118, "suite_notice");
    yesNo(124, "suite_recherches");
    yesNo(137, "suite_plaintes");
    return lists;
}

Json profileLists() {
    // Numbered apart from the fixed lists, as on a server installed afresh with the profile, so
    // that a client which kept ids from another server finds none of them here.
    Json lists = Json::array();
    // The five lists use the item ids 1001 to 1022. Their list ids, 3 to 7, equal no fixed id in
    // the element table, which makes boundList go by code.
    int next = 1001;
    auto add = [&](int listId, const char *code, std::vector<std::pair<const char *, const char *>> entries) {
        Json items = Json::array();
        for (const auto &[idno, label] : entries) items.push_back(item(next++, idno, label));
        lists.push_back({{"id", listId}, {"code", code}, {"items", items}});
    };
    add(3, "recolement_done", {{"oui", "Oui"}, {"non", "Non"}});
    // One list serves all parts with the code oui_non: item 1003 is a valid yes for each of them.
    add(4, "oui_non", {{"oui", "Oui"}, {"non", "Non"}});
    add(5, "presence_bien",
        {{"present", "Présent"}, {"vu", "Vu"}, {"non_vu", "Non vu"}, {"non_localise", "Non localisé"},
         {"detruit", "Détruit"}, {"vole", "Volé"}, {"depose", "Déposé"}});
    add(6, "localisation",
        {{"reserve_a", "Réserve A — étagère 3"}, {"reserve_b", "Réserve B"}, {"salle_1", "Salle 1 — Antiquités"},
         {"salle_2", "Salle 2 — Beaux-arts"}, {"salle_3", "Salle 3 — Arts décoratifs"},
         {"depot_ext", "Dépôt extérieur (mairie)"}, {"atelier", "Atelier de restauration"}});
    add(7, "etat_global", {{"bon", "Bon"}, {"moyen", "Moyen"}, {"mauvais", "Mauvais"}, {"a_restaurer", "À restaurer"}});
    return lists;
}

// Two passes, so that a matching id anywhere in the array wins over a matching code before it.
// mention_localisation_loc has id 93 and code localisation: the fixed lists give 93 by id, the
// profile lists give 6 by code. A list without an id makes at() throw.
int boundList(const SubDef &sub, const Json &lists) {
    for (const auto &l : lists)
        if (l.at("id").get<int>() == sub.listId) return sub.listId;
    for (const auto &l : lists)
        if (!sub.listCode.empty() && l.value("code", "") == sub.listCode) return l.at("id").get<int>();
    // The store takes 0 as no list and then refuses a value for that part.
    return 0;
}

}  // namespace demo
