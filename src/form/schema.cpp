/*
 * Holds the form's layout as constant data and answers questions about it. The small builders at
 * the top turn rows of codes, labels, widgets and list ids into tabs, groups and leaves; formTabs
 * builds that tree once and hands out the same one each time. The required-list functions walk it
 * to gather the option lists the form depends on, each adding the done status list, which no walk
 * supplies on purpose. EditableGroups keeps pointers into the same tree, so the tree must stay
 * unchanged and in place for as long as lookups are made.
 */
#include "form/schema.h"

#include <algorithm>

namespace {

// Every check box of the form takes its yes and no from one shared list.
constexpr const char *kYesNoListCode = "oui_non";

// A leaf without a list leaves listId empty, and the required-list walks skip it; that is how
// text, date and read-only leaves add nothing to them. A leaf given a list needs both id and code,
// since requiredLists reports the two together.
FieldLeaf leaf(const char *code, const char *label, Widget widget, std::optional<qint64> listId = {},
               const char *listCode = "")
{
    // Labels hold accented text, so they are decoded as UTF-8; read as Latin-1, an "é" would
    // become two characters. The list codes are plain ASCII, where both decodings agree.
    return FieldLeaf{code, QString::fromUtf8(label), widget, listId, QString::fromLatin1(listCode)};
}

// A group with one leaf carrying the group's own code and label.
FieldGroup single(const char *code, const char *label, Widget widget, std::optional<qint64> listId = {},
                  const char *listCode = "")
{
    // Because the code serves twice, callers address such a value with the same string as group
    // and leaf: presentRasModel sets the date with kDate for both.
    return FieldGroup{code, QString::fromUtf8(label), {leaf(code, label, widget, listId, listCode)}};
}

FieldGroup group(const char *code, const char *label, std::vector<FieldLeaf> leaves)
{
    return FieldGroup{code, QString::fromUtf8(label), std::move(leaves)};
}

// A follow-up group: its "À faire" box on the follow-up's own list, then its details.
FieldGroup followUp(const char *code, const char *label, const char *todoCode, qint64 listId,
                    std::vector<FieldLeaf> details)
{
    // The box always comes first, ahead of the details. Each follow-up passes its own list id,
    // while the list code is the shared one, so 119 and 128 are two lists under the code
    // "oui_non".
    std::vector<FieldLeaf> leaves{leaf(todoCode, "À faire", Widget::Checkbox, listId, kYesNoListCode)};
    // details is this function's own copy, so its leaves can be moved out; their order is kept.
    for (auto &d : details)
        leaves.push_back(std::move(d));
    return group(code, label, std::move(leaves));
}

// The order written here is the order that formTabs, the required-list functions and
// EditableGroups all pass on.
std::vector<FormTab> buildTabs()
{
    using W = Widget;
    std::vector<FormTab> tabs;

    // The true flag marks the whole tab read-only: EditableGroups leaves its groups out, so
    // find("domaine") gives null.
    tabs.push_back(FormTab{QStringLiteral("identification"), QStringLiteral("Identification"), true, {
        single("recol_designation_contenant", "Désignation du contenant", W::Readonly),
        single("recol_ensemble_complexe", "Ensemble complexe", W::Readonly),
        single("domaine", "Domaine", W::Readonly),
        group("materiaux_tech_c", "Matériaux et techniques", {
            leaf("materiaux", "Matériaux", W::Readonly),
            leaf("techniques", "Techniques", W::Readonly),
        }),
        single("statut_juridique", "Statut juridique", W::Readonly),
        single("objectProductionDate", "Date de production", W::Readonly),
        single("fonctions", "Fonctions", W::Readonly),
        single("useMethod", "Méthode d'utilisation", W::Readonly),
        single("redacteur", "Rédacteur", W::Readonly),
        single("validation_notice_date", "Date de validation de la notice", W::Readonly),
    }});

    // Other code depends on entries here by their codes: the "Présent, RAS" check writes
    // presence_bien, recolement_date, recoleur and the two mention_localisation leaves, and takes
    // the first leaf of presence_bien without testing the lookup. List ids belong to their leaf
    // code and follow no sequence: the photo boxes run 133, 135, 134, 136. The tab is editable as
    // a whole, yet inscription_precisions is a read-only leaf inside one of its groups, so a
    // leaf's widget still has to be looked at.
    tabs.push_back(FormTab{QStringLiteral("recolement"), QStringLiteral("Récolement"), false, {
        group("occurrence_media", "Photographie documentaire", {
            leaf("occurrence_photo_existante", "Photo existante", W::Checkbox, 133, kYesNoListCode),
            leaf("occurrence_photo_marques", "Photo des marques", W::Checkbox, 135, kYesNoListCode),
            leaf("occurrence_photo_numinventaire", "Photo du n° d'inventaire", W::Checkbox, 134, kYesNoListCode),
            leaf("occurrence_photo_recolement", "Photo lors du récolement", W::Checkbox, 136, kYesNoListCode),
        }),
        single("recol_numfiche_recol_prec", "N° de fiche du récolement précédent", W::Text),
        group("recol_presence_inventaire_c", "Présence à l'inventaire", {
            leaf("recol_presence_inventaire", "Présence à l'inventaire", W::Text),
            leaf("recol_presence_inventaire_txt", "Précisions", W::Text),
        }),
        group("numinventaire_expertise", "Expertise du n° d'inventaire", {
            leaf("numinventaire_marque_etiquette", "Marqué sur étiquette", W::Checkbox, 96, kYesNoListCode),
            leaf("numinventaire_marque_objet", "Marqué sur l'objet", W::Checkbox, 97, kYesNoListCode),
            leaf("numinventaire_marque_support", "Marqué sur un autre support", W::Checkbox, 98, kYesNoListCode),
            leaf("numinventaire_nonid", "Non identifiable", W::Checkbox, 99, kYesNoListCode),
            leaf("numinventaire_commentaires", "Commentaires", W::Text),
        }),
        group("recol_presence_num_c", "Présence du n° d'inventaire", {
            leaf("recol_presence_num_presence", "Présent", W::Checkbox, 123, kYesNoListCode),
            leaf("recol_presence_num_txt", "Précisions", W::Text),
            leaf("recol_presence_num_comm", "Commentaires", W::Text),
        }),
        single("identification_pb", "Problème d'identification", W::Checkbox, 108, kYesNoListCode),
        single("presence_bien_precedent", "Présence au récolement précédent", W::Select, 115, "presence_bien"),
        single("presence_bien", "Présence du bien", W::Select, 115, "presence_bien"),
        single("recolement_date_precedent", "Date du récolement précédent", W::Date),
        single("recolement_date", "Date du récolement", W::Date),
        group("mention_localisation_precedent", "Localisation (précédent)", {
            leaf("mention_localisation_prec_loc", "Localisation précédente", W::Select, 93, "localisation"),
            leaf("mention_localisation_prec_date", "Date", W::Date),
        }),
        group("mention_localisation", "Localisation (récolement)", {
            leaf("mention_localisation_loc", "Localisation", W::Select, 93, "localisation"),
            leaf("mention_localisation_date", "Date", W::Date),
        }),
        group("constatEtat", "Constat d'état", {
            leaf("etat_global", "État global", W::Select, 81, "etat_global"),
            leaf("remarques_etatActuel", "Remarques", W::Text),
            leaf("constat_date", "Date du constat", W::Date),
        }),
        single("recol_objet_inventorie_plsfois", "Inventorié plusieurs fois", W::Checkbox, 121, kYesNoListCode),
        single("conformite", "Conformité", W::Checkbox, 53, kYesNoListCode),
        single("source_type", "Source", W::Text),
        group("inscription_recolement", "Inscriptions", {
            leaf("inscription_reco_marque", "Marque", W::Checkbox, 84, kYesNoListCode),
            leaf("inscription_reco", "Inscription", W::Text),
            leaf("inscription_precisions", "Précisions", W::Readonly),
        }),
        single("date_visualisation", "Date de visualisation", W::Date),
        group("date_validation_recolement_c", "Date de validation", {
            leaf("date_validation_recolement_1", "Validation", W::Date),
            leaf("date_validation_recolement_2", "Validation (2)", W::Date),
        }),
    }});

    // Box codes can't be derived from the group's: recol_suite_a_recol_c holds
    // recol_objet_a_recol. That is why both are spelled out for each follow-up. The details vary
    // too; the last group has only a date.
    tabs.push_back(FormTab{QStringLiteral("suite"), QStringLiteral("Suites"), false, {
        followUp("recol_suite_a_id_c", "Suite — identification", "recol_suite_a_id", 119, {
            leaf("recol_suite_a_id_detail", "Détail", W::Text),
            leaf("recol_a_recol_suite_dat", "Date de suite", W::Date),
            leaf("recol_suite_a_id_suite_detail", "Suite donnée", W::Text),
        }),
        followUp("recol_suites_objet_inv_c", "Suite — inventorier", "recol_suites_objet_inv", 128, {
            leaf("recol_suites_objet_inv_p", "Précisions", W::Text),
            leaf("recol_suites_inv_suites", "Suite donnée", W::Text),
            leaf("recol_suites_objet_inv_date", "Date de suite", W::Date),
        }),
        followUp("recol_suites_objet_marque_c", "Suite — marquer", "recol_suites_objet_marque", 130, {
            leaf("recol_suites_objet_marque_p", "Précisions", W::Text),
            leaf("recol_suites_objet_m_suite_txt", "Suite donnée", W::Text),
            leaf("recol_suite_objet_m_suite_date", "Date de suite", W::Date),
        }),
        followUp("recol_suite_objet_photo_c", "Suite — photographier", "recol_suite_objet_photo", 131, {
            leaf("recol_suite_objet_photo_p", "Précisions", W::Text),
            leaf("recol_suite_photo_suite", "Suite donnée", W::Text),
            leaf("recol_suite_photo_date", "Date de suite", W::Date),
        }),
        followUp("recol_suite_objet_loc_c", "Suite — localiser", "recol_suite_objet_loc", 129, {
            leaf("recol_suite_objet_loc_p", "Précisions", W::Text),
            leaf("recol_objet_loc_suite_detail", "Suite donnée", W::Text),
            leaf("recol_objet_loc_suite_date", "Date de suite", W::Date),
        }),
        followUp("recol_objet_traiter_c", "Suite — traiter", "recol_objet_traiter", 132, {
            leaf("recol_objet_traiter_p", "Précisions", W::Text),
            leaf("recol_objet_traiter_suite", "Suite donnée", W::Text),
            leaf("recol_objet_traiter_suitedate", "Date de suite", W::Date),
        }),
        followUp("recol_suite_a_recol_c", "Suite — récoler", "recol_objet_a_recol", 120, {
            leaf("recol_objet_a_recol_detail", "Détail", W::Text),
            leaf("recol_a_recol_suite_detail", "Suite donnée", W::Text),
            leaf("recol_a_recol_suite_date", "Date de suite", W::Date),
        }),
        followUp("recol_suite_notice_c", "Suite — notice", "recol_suite_notice", 118, {
            leaf("recol_suite_notice_detail", "Détail", W::Text),
            leaf("recol_suite_notice_suite", "Suite donnée", W::Text),
            leaf("recol_suite_notice_date", "Date de suite", W::Date),
        }),
        followUp("recol_suite_rech_c", "Suite — recherches", "recol_suite_rech", 124, {
            leaf("recol_rech_precisions", "Précisions", W::Text),
            leaf("recol_suite_rech_suivi_detail", "Suivi", W::Text),
            leaf("recol_suite_rech_suivi_date", "Date de suite", W::Date),
        }),
        followUp("recol_suites_plaintes_c", "Suite — plaintes", "recol_suites_plaintes_plainte", 137, {
            leaf("recol_suites_plaintes_date", "Date", W::Date),
        }),
    }});

    return tabs;
}

} // namespace

QString widgetName(Widget widget)
{
    // With no default label, compilers that check switches over enums can warn when a new widget
    // has no name here.
    switch (widget) {
    case Widget::Checkbox: return QStringLiteral("checkbox");
    case Widget::Select: return QStringLiteral("select");
    case Widget::Date: return QStringLiteral("date");
    case Widget::Text: return QStringLiteral("text");
    case Widget::Readonly: return QStringLiteral("readonly");
    }
    // Reached only by a value that matches no case; the result is then a null string.
    return {};
}

// Callers may keep references and pointers into the result, as EditableGroups does. Initialisation
// of the static is thread-safe.
const std::vector<FormTab> &formTabs()
{
    // Constant data, built on first use; nothing ever changes it.
    static const std::vector<FormTab> tabs = buildTabs();
    return tabs;
}

// Ids come out in form order without duplicates: 115 serves both presence groups and is listed
// once. The list is rebuilt on each call.
std::vector<qint64> requiredListIds()
{
    // The done status is no leaf of the form, so its list is put in before the walk.
    std::vector<qint64> ids{DONE_LIST_ID};
    for (const auto &tab : formTabs())
        for (const auto &g : tab.fields)
            for (const auto &l : g.leaves)
                if (l.listId && std::find(ids.begin(), ids.end(), *l.listId) == ids.end())
                    ids.push_back(*l.listId);
    return ids;
}

// Same walk and same duplicate rule as requiredListIds, so the two results match position by
// position. Duplicates are judged by id alone and the first leaf's code is kept, so leaves sharing
// an id must name the same code, as those on 93 and 115 do.
std::vector<ListRef> requiredLists()
{
    std::vector<ListRef> lists{ListRef{DONE_LIST_ID, QString::fromLatin1(DONE_LIST_CODE)}};
    for (const auto &tab : formTabs())
        for (const auto &g : tab.fields)
            for (const auto &l : g.leaves)
                if (l.listId && std::none_of(lists.begin(), lists.end(),
                                             [&](const ListRef &r) { return r.id == *l.listId; }))
                    lists.push_back(ListRef{*l.listId, l.listCode});
    return lists;
}

// Shorter than requiredLists, because several ids can share a code: the 23 check boxes have 23
// list ids but add "oui_non" just once.
QStringList requiredListCodes()
{
    QStringList codes;
    for (const auto &ref : requiredLists())
        if (!codes.contains(ref.code))
            codes << ref.code;
    return codes;
}

// Stores addresses of groups inside tabs, so that vector must outlive this object and not be
// altered. The filter looks at the tab's flag, not at the widgets of its leaves.
EditableGroups::EditableGroups(const std::vector<FormTab> &tabs)
{
    for (const auto &tab : tabs)
        if (!tab.readonly)
            for (const auto &g : tab.fields)
                m_groups.push_back(&g);
}

// Matches group codes only: "mention_localisation" is found, its leaf "mention_localisation_loc"
// is not. Null means an unknown code or a group of a read-only tab.
const FieldGroup *EditableGroups::find(std::string_view code) const
{
    // 29 entries: a scan is as fast as a hash here and keeps the schema order at hand.
    for (const FieldGroup *g : m_groups)
        if (g->code == code)
            return g;
    return nullptr;
}

const EditableGroups &editableGroups()
{
    // Calling formTabs here completes the tree first, and statics are destroyed in reverse order,
    // so the stored pointers stay valid for the whole life of this object.
    static const EditableGroups groups(formTabs());
    return groups;
}
