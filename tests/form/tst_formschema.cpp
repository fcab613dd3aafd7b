// The form schema against the published tables: every text, widget and list of every leaf,
// the construction rules, the required lists and the editable groups.
#include "form/schema.h"

#include <QTest>
#include <set>

// Holds the schema returned by formTabs() against a hand-written table, so a changed code, label,
// widget or list must be changed here too. Qt Test runs each private slot as a test, and a slot
// with the same name plus _data supplies its rows; the two static helpers sit outside the slots
// section and are not run. The table test looks up each expected leaf by code, the counting test
// then rules out extras, and the other tests cover the follow-up groups, the code lists and the
// editable groups. The tests share no state besides the schema, so their order does not matter.
class TestFormSchema : public QObject {
    Q_OBJECT

    static const FieldLeaf *findLeaf(const std::string &code, const FieldGroup **groupOut, int *tabOut)
    {
        // Tabs are numbered from 1 here to match the first column of the rows, while formTabs() is
        // indexed from 0: the Suites tab is 3 in a row but formTabs()[2] in the tests below.
        int tabNo = 0;
        for (const auto &tab : formTabs()) {
            ++tabNo;
            for (const auto &g : tab.fields)
                for (const auto &l : g.leaves)
                    if (l.code == code) {
                        *groupOut = &g;
                        *tabOut = tabNo;
                        // The first match wins, so a second leaf with the same code would stay
                        // hidden; codesUniqueAndComplete() rules that out. The returned pointer
                        // and the group pointer refer into the schema itself, so they depend on
                        // its storage outliving this call.
                        return &l;
                    }
        }
        // On a miss both outputs keep the caller's values, so the result has to be tested before
        // the group is read.
        return nullptr;
    }

    // Adds one row to everyLeafAsPublished_data(). The order and types of the streamed values must
    // match the columns declared there, since Qt Test pairs them by position. A listId of 0 marks
    // a leaf without a list.
    static void addLeaf(int tab, const char *groupCode, const char *groupLabel, const char *leafCode,
                        const char *leafLabel, const char *widget, int listId)
    {
        // The row is named after the leaf code, so a failure report shows which leaf differs. The
        // code goes through "%s" because addRow() takes a printf format. Labels are decoded as
        // UTF-8 because many hold accents or dashes.
        QTest::addRow("%s", leafCode) << tab << QByteArray(groupCode) << QString::fromUtf8(groupLabel)
                                      << QByteArray(leafCode) << QString::fromUtf8(leafLabel)
                                      << QString::fromUtf8(widget) << listId;
    }

private slots:
    void tabs()
    {
        const auto &tabs = formTabs();
        // Comes first because a failed QCOMPARE returns from the test, so the loop below indexes
        // three tabs only when there are three.
        QCOMPARE(tabs.size(), std::size_t(3));
        struct Expected { const char *key; const char *title; bool readonly; std::size_t groups; std::size_t leaves; };
        // The counts add up to 10 + 19 + 10 = 39 groups and 11 + 36 + 38 = 85 leaves, the totals
        // codesUniqueAndComplete() expects. A new leaf therefore changes its tab's count here, the
        // total there and the rows of everyLeafAsPublished_data().
        const Expected expected[] = {
            {"identification", "Identification", true, 10, 11},
            {"recolement", "Récolement", false, 19, 36},
            {"suite", "Suites", false, 10, 38},
        };
        for (std::size_t i = 0; i < 3; ++i) {
            QCOMPARE(tabs[i].key, QString::fromUtf8(expected[i].key));
            QCOMPARE(tabs[i].title, QString::fromUtf8(expected[i].title));
            QCOMPARE(tabs[i].readonly, expected[i].readonly);
            QCOMPARE(tabs[i].fields.size(), expected[i].groups);
            // Leaves hang from groups, not from the tab, so they are summed. In the identification
            // tab nine groups have one leaf and materiaux_tech_c has two, which gives 11.
            std::size_t leaves = 0;
            for (const auto &g : tabs[i].fields)
                leaves += g.leaves.size();
            QCOMPARE(leaves, expected[i].leaves);
        }
    }

    void everyLeafAsPublished_data()
    {
        // Columns have to be declared before the first row, under the names and types that QFETCH
        // uses in everyLeafAsPublished().
        QTest::addColumn<int>("tab");
        QTest::addColumn<QByteArray>("groupCode");
        QTest::addColumn<QString>("groupLabel");
        QTest::addColumn<QByteArray>("leafCode");
        QTest::addColumn<QString>("leafLabel");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<int>("listId");
    addLeaf(1, "recol_designation_contenant", "Désignation du contenant", "recol_designation_contenant", "Désignation du contenant", "readonly", 0);
    addLeaf(1, "recol_ensemble_complexe", "Ensemble complexe", "recol_ensemble_complexe", "Ensemble complexe", "readonly", 0);
    addLeaf(1, "domaine", "Domaine", "domaine", "Domaine", "readonly", 0);
    // The one group of this tab with two leaves, so its code differs from both leaf codes. A group
    // with a single leaf has the same code as that leaf.
    addLeaf(1, "materiaux_tech_c", "Matériaux et techniques", "materiaux", "Matériaux", "readonly", 0);
    addLeaf(1, "materiaux_tech_c", "Matériaux et techniques", "techniques", "Techniques", "readonly", 0);
    addLeaf(1, "statut_juridique", "Statut juridique", "statut_juridique", "Statut juridique", "readonly", 0);
    addLeaf(1, "objectProductionDate", "Date de production", "objectProductionDate", "Date de production", "readonly", 0);
    addLeaf(1, "fonctions", "Fonctions", "fonctions", "Fonctions", "readonly", 0);
    addLeaf(1, "useMethod", "Méthode d'utilisation", "useMethod", "Méthode d'utilisation", "readonly", 0);
    addLeaf(1, "redacteur", "Rédacteur", "redacteur", "Rédacteur", "readonly", 0);
    addLeaf(1, "validation_notice_date", "Date de validation de la notice", "validation_notice_date", "Date de validation de la notice", "readonly", 0);
    // List ids follow the order of the leaves, not of the numbers: 133, 135, 134, 136.
    // requiredListsInFirstUseOrder() expects this same sequence.
    addLeaf(2, "occurrence_media", "Photographie documentaire", "occurrence_photo_existante", "Photo existante", "checkbox", 133);
    addLeaf(2, "occurrence_media", "Photographie documentaire", "occurrence_photo_marques", "Photo des marques", "checkbox", 135);
    addLeaf(2, "occurrence_media", "Photographie documentaire", "occurrence_photo_numinventaire", "Photo du n° d'inventaire", "checkbox", 134);
    addLeaf(2, "occurrence_media", "Photographie documentaire", "occurrence_photo_recolement", "Photo lors du récolement", "checkbox", 136);
    addLeaf(2, "recol_numfiche_recol_prec", "N° de fiche du récolement précédent", "recol_numfiche_recol_prec", "N° de fiche du récolement précédent", "text", 0);
    addLeaf(2, "recol_presence_inventaire_c", "Présence à l'inventaire", "recol_presence_inventaire", "Présence à l'inventaire", "text", 0);
    addLeaf(2, "recol_presence_inventaire_c", "Présence à l'inventaire", "recol_presence_inventaire_txt", "Précisions", "text", 0);
    addLeaf(2, "numinventaire_expertise", "Expertise du n° d'inventaire", "numinventaire_marque_etiquette", "Marqué sur étiquette", "checkbox", 96);
    addLeaf(2, "numinventaire_expertise", "Expertise du n° d'inventaire", "numinventaire_marque_objet", "Marqué sur l'objet", "checkbox", 97);
    addLeaf(2, "numinventaire_expertise", "Expertise du n° d'inventaire", "numinventaire_marque_support", "Marqué sur un autre support", "checkbox", 98);
    addLeaf(2, "numinventaire_expertise", "Expertise du n° d'inventaire", "numinventaire_nonid", "Non identifiable", "checkbox", 99);
    addLeaf(2, "numinventaire_expertise", "Expertise du n° d'inventaire", "numinventaire_commentaires", "Commentaires", "text", 0);
    addLeaf(2, "recol_presence_num_c", "Présence du n° d'inventaire", "recol_presence_num_presence", "Présent", "checkbox", 123);
    addLeaf(2, "recol_presence_num_c", "Présence du n° d'inventaire", "recol_presence_num_txt", "Précisions", "text", 0);
    addLeaf(2, "recol_presence_num_c", "Présence du n° d'inventaire", "recol_presence_num_comm", "Commentaires", "text", 0);
    addLeaf(2, "identification_pb", "Problème d'identification", "identification_pb", "Problème d'identification", "checkbox", 108);
    // Shares list 115 with presence_bien on the next row; the two localisation selects share 93 in
    // the same way. The 28 leaves that have a list thus use 26 different ids.
    addLeaf(2, "presence_bien_precedent", "Présence au récolement précédent", "presence_bien_precedent", "Présence au récolement précédent", "select", 115);
    addLeaf(2, "presence_bien", "Présence du bien", "presence_bien", "Présence du bien", "select", 115);
    addLeaf(2, "recolement_date_precedent", "Date du récolement précédent", "recolement_date_precedent", "Date du récolement précédent", "date", 0);
    addLeaf(2, "recolement_date", "Date du récolement", "recolement_date", "Date du récolement", "date", 0);
    addLeaf(2, "mention_localisation_precedent", "Localisation (précédent)", "mention_localisation_prec_loc", "Localisation précédente", "select", 93);
    addLeaf(2, "mention_localisation_precedent", "Localisation (précédent)", "mention_localisation_prec_date", "Date", "date", 0);
    addLeaf(2, "mention_localisation", "Localisation (récolement)", "mention_localisation_loc", "Localisation", "select", 93);
    addLeaf(2, "mention_localisation", "Localisation (récolement)", "mention_localisation_date", "Date", "date", 0);
    addLeaf(2, "constatEtat", "Constat d'état", "etat_global", "État global", "select", 81);
    addLeaf(2, "constatEtat", "Constat d'état", "remarques_etatActuel", "Remarques", "text", 0);
    addLeaf(2, "constatEtat", "Constat d'état", "constat_date", "Date du constat", "date", 0);
    addLeaf(2, "recol_objet_inventorie_plsfois", "Inventorié plusieurs fois", "recol_objet_inventorie_plsfois", "Inventorié plusieurs fois", "checkbox", 121);
    addLeaf(2, "conformite", "Conformité", "conformite", "Conformité", "checkbox", 53);
    addLeaf(2, "source_type", "Source", "source_type", "Source", "text", 0);
    addLeaf(2, "inscription_recolement", "Inscriptions", "inscription_reco_marque", "Marque", "checkbox", 84);
    addLeaf(2, "inscription_recolement", "Inscriptions", "inscription_reco", "Inscription", "text", 0);
    // A read-only leaf inside an editable tab. It does not make its group read-only, which
    // editableGroups_data() covers with a row for inscription_recolement.
    addLeaf(2, "inscription_recolement", "Inscriptions", "inscription_precisions", "Précisions", "readonly", 0);
    addLeaf(2, "date_visualisation", "Date de visualisation", "date_visualisation", "Date de visualisation", "date", 0);
    addLeaf(2, "date_validation_recolement_c", "Date de validation", "date_validation_recolement_1", "Validation", "date", 0);
    addLeaf(2, "date_validation_recolement_c", "Date de validation", "date_validation_recolement_2", "Validation (2)", "date", 0);
    // Each follow-up group opens with its check box, as followUpGroupsStartWithTheirTodoBox()
    // demands. Leaf prefixes vary even within one group, so a leaf code cannot be derived from the
    // group code and has to be copied exactly.
    addLeaf(3, "recol_suite_a_id_c", "Suite — identification", "recol_suite_a_id", "À faire", "checkbox", 119);
    addLeaf(3, "recol_suite_a_id_c", "Suite — identification", "recol_suite_a_id_detail", "Détail", "text", 0);
    // Differs by its last letter from recol_a_recol_suite_date in the recol_suite_a_recol_c group.
    // Lookup compares whole strings, so the two rows check two separate leaves.
    addLeaf(3, "recol_suite_a_id_c", "Suite — identification", "recol_a_recol_suite_dat", "Date de suite", "date", 0);
    addLeaf(3, "recol_suite_a_id_c", "Suite — identification", "recol_suite_a_id_suite_detail", "Suite donnée", "text", 0);
    addLeaf(3, "recol_suites_objet_inv_c", "Suite — inventorier", "recol_suites_objet_inv", "À faire", "checkbox", 128);
    addLeaf(3, "recol_suites_objet_inv_c", "Suite — inventorier", "recol_suites_objet_inv_p", "Précisions", "text", 0);
    addLeaf(3, "recol_suites_objet_inv_c", "Suite — inventorier", "recol_suites_inv_suites", "Suite donnée", "text", 0);
    addLeaf(3, "recol_suites_objet_inv_c", "Suite — inventorier", "recol_suites_objet_inv_date", "Date de suite", "date", 0);
    addLeaf(3, "recol_suites_objet_marque_c", "Suite — marquer", "recol_suites_objet_marque", "À faire", "checkbox", 130);
    addLeaf(3, "recol_suites_objet_marque_c", "Suite — marquer", "recol_suites_objet_marque_p", "Précisions", "text", 0);
    addLeaf(3, "recol_suites_objet_marque_c", "Suite — marquer", "recol_suites_objet_m_suite_txt", "Suite donnée", "text", 0);
    addLeaf(3, "recol_suites_objet_marque_c", "Suite — marquer", "recol_suite_objet_m_suite_date", "Date de suite", "date", 0);
    addLeaf(3, "recol_suite_objet_photo_c", "Suite — photographier", "recol_suite_objet_photo", "À faire", "checkbox", 131);
    addLeaf(3, "recol_suite_objet_photo_c", "Suite — photographier", "recol_suite_objet_photo_p", "Précisions", "text", 0);
    addLeaf(3, "recol_suite_objet_photo_c", "Suite — photographier", "recol_suite_photo_suite", "Suite donnée", "text", 0);
    addLeaf(3, "recol_suite_objet_photo_c", "Suite — photographier", "recol_suite_photo_date", "Date de suite", "date", 0);
    addLeaf(3, "recol_suite_objet_loc_c", "Suite — localiser", "recol_suite_objet_loc", "À faire", "checkbox", 129);
    addLeaf(3, "recol_suite_objet_loc_c", "Suite — localiser", "recol_suite_objet_loc_p", "Précisions", "text", 0);
    addLeaf(3, "recol_suite_objet_loc_c", "Suite — localiser", "recol_objet_loc_suite_detail", "Suite donnée", "text", 0);
    addLeaf(3, "recol_suite_objet_loc_c", "Suite — localiser", "recol_objet_loc_suite_date", "Date de suite", "date", 0);
    addLeaf(3, "recol_objet_traiter_c", "Suite — traiter", "recol_objet_traiter", "À faire", "checkbox", 132);
    addLeaf(3, "recol_objet_traiter_c", "Suite — traiter", "recol_objet_traiter_p", "Précisions", "text", 0);
    addLeaf(3, "recol_objet_traiter_c", "Suite — traiter", "recol_objet_traiter_suite", "Suite donnée", "text", 0);
    addLeaf(3, "recol_objet_traiter_c", "Suite — traiter", "recol_objet_traiter_suitedate", "Date de suite", "date", 0);
    addLeaf(3, "recol_suite_a_recol_c", "Suite — récoler", "recol_objet_a_recol", "À faire", "checkbox", 120);
    addLeaf(3, "recol_suite_a_recol_c", "Suite — récoler", "recol_objet_a_recol_detail", "Détail", "text", 0);
    addLeaf(3, "recol_suite_a_recol_c", "Suite — récoler", "recol_a_recol_suite_detail", "Suite donnée", "text", 0);
    addLeaf(3, "recol_suite_a_recol_c", "Suite — récoler", "recol_a_recol_suite_date", "Date de suite", "date", 0);
    addLeaf(3, "recol_suite_notice_c", "Suite — notice", "recol_suite_notice", "À faire", "checkbox", 118);
    addLeaf(3, "recol_suite_notice_c", "Suite — notice", "recol_suite_notice_detail", "Détail", "text", 0);
    addLeaf(3, "recol_suite_notice_c", "Suite — notice", "recol_suite_notice_suite", "Suite donnée", "text", 0);
    addLeaf(3, "recol_suite_notice_c", "Suite — notice", "recol_suite_notice_date", "Date de suite", "date", 0);
    addLeaf(3, "recol_suite_rech_c", "Suite — recherches", "recol_suite_rech", "À faire", "checkbox", 124);
    addLeaf(3, "recol_suite_rech_c", "Suite — recherches", "recol_rech_precisions", "Précisions", "text", 0);
    addLeaf(3, "recol_suite_rech_c", "Suite — recherches", "recol_suite_rech_suivi_detail", "Suivi", "text", 0);
    addLeaf(3, "recol_suite_rech_c", "Suite — recherches", "recol_suite_rech_suivi_date", "Date de suite", "date", 0);
    // This group has two leaves where the nine other follow-up groups have four, hence 9 x 4 + 2 =
    // 38 rows for the tab.
    addLeaf(3, "recol_suites_plaintes_c", "Suite — plaintes", "recol_suites_plaintes_plainte", "À faire", "checkbox", 137);
    addLeaf(3, "recol_suites_plaintes_c", "Suite — plaintes", "recol_suites_plaintes_date", "Date", "date", 0);
    }

    void everyLeafAsPublished()
    {
        // The leaf is found by its code alone, and its position and contents are compared
        // afterwards. For etat_global that means tab 2, group constatEtat, a select widget and
        // list 81.
        QFETCH(int, tab);
        QFETCH(QByteArray, groupCode);
        QFETCH(QString, groupLabel);
        QFETCH(QByteArray, leafCode);
        QFETCH(QString, leafLabel);
        QFETCH(QString, widget);
        QFETCH(int, listId);
        const FieldGroup *group = nullptr;
        int tabNo = 0;
        const FieldLeaf *leaf = findLeaf(leafCode.toStdString(), &group, &tabNo);
        // Must come before the reads through leaf and group: an unknown code leaves both null, and
        // the failed check ends this row here.
        QVERIFY(leaf);
        QCOMPARE(tabNo, tab);
        QCOMPARE(QByteArray::fromStdString(group->code), groupCode);
        QCOMPARE(group->label, groupLabel);
        QCOMPARE(leaf->label, leafLabel);
        // Compared by name, so this also exercises widgetName() for the five kinds in the table:
        // readonly, checkbox, text, select and date.
        QCOMPARE(widgetName(leaf->widget), widget);
        // A 0 in the row must correspond to an empty optional, not to a stored zero. When the row
        // names a list and the leaf has none, this comparison ends the row before the dereference
        // below.
        QCOMPARE(leaf->listId.has_value(), listId != 0);
        if (listId)
            QCOMPARE(*leaf->listId, qint64(listId));
    }

    // The published rows above cover every leaf; this checks there is nothing more, and that
    // codes are unique (the form model and payloads are keyed by them).
    void codesUniqueAndComplete()
    {
        // The sets drop duplicates and the counters do not, so a repeated code shows as a set
        // smaller than its count. Groups and leaves need separate sets because a group such as
        // domaine shares its code with its only leaf.
        std::set<std::string> groups, leaves;
        std::size_t groupCount = 0, leafCount = 0;
        for (const auto &tab : formTabs())
            for (const auto &g : tab.fields) {
                ++groupCount;
                groups.insert(g.code);
                // The table names leaves, so a group without any would not show up there.
                // followUpGroupsStartWithTheirTodoBox() also calls front() on the leaves, which
                // requires at least one.
                QVERIFY2(!g.leaves.empty(), g.code.c_str());
                for (const auto &l : g.leaves) {
                    ++leafCount;
                    leaves.insert(l.code);
                    // A leaf may carry its group's code only when it is alone in the group.
                    if (g.leaves.size() > 1)
                        QVERIFY2(l.code != g.code, l.code.c_str());
                    // The comparison works both ways: a check box or select without a list fails,
                    // and so does a text, date or read-only leaf that has one.
                    const bool listed = l.widget == Widget::Checkbox || l.widget == Widget::Select;
                    QCOMPARE(l.listId.has_value(), listed);
                    // Checked in one direction only, since the editable recolement tab also holds
                    // a read-only leaf, inscription_precisions.
                    if (tab.readonly)
                        QCOMPARE(l.widget, Widget::Readonly);
                }
            }
        // The table already finds 85 different codes, so a total of exactly 85 leaves no room for
        // a leaf the table does not list.
        QCOMPARE(groupCount, std::size_t(39));
        QCOMPARE(groups.size(), std::size_t(39));
        QCOMPARE(leafCount, std::size_t(85));
        QCOMPARE(leaves.size(), std::size_t(85));
    }

    void followUpGroupsStartWithTheirTodoBox()
    {
        const auto &suites = formTabs()[2];
        for (const auto &g : suites.fields) {
            QVERIFY2(g.label.startsWith(QStringLiteral("Suite — ")), g.code.c_str());
            QCOMPARE(g.leaves.front().label, QStringLiteral("À faire"));
            QCOMPARE(g.leaves.front().widget, Widget::Checkbox);
            // Starts at 1 to skip the check box. The order of the rest is left open because it
            // varies: recol_suite_a_id_c has text, date, text, while recol_suites_objet_inv_c has
            // text, text, date.
            for (std::size_t i = 1; i < g.leaves.size(); ++i)
                QVERIFY(g.leaves[i].widget == Widget::Text || g.leaves[i].widget == Widget::Date);
        }
    }

    void requiredListsInFirstUseOrder()
    {
        // 125, the done list, comes first and belongs to no leaf of the table. The lists of the
        // leaves follow in schema order, each at its first use, so 115 and 93 appear once although
        // two selects use each: 1 + 28 - 2 = 27 ids.
        const std::vector<qint64> expected{125, 133, 135, 134, 136, 96, 97, 98, 99, 123, 108, 115, 93, 81,
                                           121, 53, 84, 119, 128, 130, 131, 129, 132, 120, 118, 124, 137};
        QCOMPARE(requiredListIds(), expected);
        QCOMPARE(DONE_LIST_ID, qint64(125));
        // Any server is asked by code: the done list, the one yes/no list of every check box,
        // and the three lists of the selects.
        const auto lists = requiredLists();
        // Equal sizes are established first, so the loop can index both vectors with one counter.
        QCOMPARE(lists.size(), expected.size());
        for (std::size_t i = 0; i < lists.size(); ++i)
            QCOMPARE(lists[i].id, expected[i]);
        // Codes are reduced to first uses as well. The 23 check boxes have an id each but one
        // common code, so 27 ids become five codes: one for done, one for the boxes and three for
        // the selects.
        QCOMPARE(requiredListCodes(), (QStringList{QStringLiteral("recolement_done"), QStringLiteral("oui_non"),
                                                   QStringLiteral("presence_bien"), QStringLiteral("localisation"),
                                                   QStringLiteral("etat_global")}));
        for (const auto &tab : formTabs())
            for (const auto &g : tab.fields)
                for (const auto &l : g.leaves)
                    if (l.widget == Widget::Checkbox)
                        QCOMPARE(l.listCode, QStringLiteral("oui_non"));
    }

    void editableGroups_data()
    {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<bool>("editable");
        QTest::newRow("first of recolement tab") << QByteArray("occurrence_media") << true;
        QTest::newRow("last of Suites tab") << QByteArray("recol_suites_plaintes_c") << true;
        QTest::newRow("group with a readonly leaf") << QByteArray("inscription_recolement") << true;
        // The refused rows cover different cases: groups of the read-only tab with one or two
        // leaves, a name that is no group in the schema, a leaf code whose group is constatEtat,
        // and an empty code.
        QTest::newRow("identification tab") << QByteArray("domaine") << false;
        QTest::newRow("identification container") << QByteArray("materiaux_tech_c") << false;
        QTest::newRow("done element") << QByteArray("done") << false;
        QTest::newRow("a leaf code") << QByteArray("etat_global") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }

    void editableGroups()
    {
        QFETCH(QByteArray, code);
        QFETCH(bool, editable);
        // The :: is needed because inside this class the plain name means the test slot. A null
        // result stands for "not editable", which the next line compares with the row.
        const FieldGroup *g = ::editableGroups().find(code.toStdString());
        QCOMPARE(g != nullptr, editable);
        if (g)
            QCOMPARE(QByteArray::fromStdString(g->code), code);
    }

    void editableGroupsAreTheTwoEditableTabsInOrder()
    {
        const auto &groups = ::editableGroups().inOrder();
        // 19 groups of the recolement tab plus 10 of the Suites tab.
        QCOMPARE(groups.size(), std::size_t(29));
        std::size_t i = 0;
        // Indexes count from 0, so 1 and 2 leave out the identification tab. Addresses are
        // compared, not contents: the entries must be the schema's own groups, and copies would
        // fail.
        for (int t : {1, 2})
            for (const auto &g : formTabs()[t].fields)
                QCOMPARE(groups[i++], &g);
    }
};

// The test needs no GUI application. The moc output is included afterwards because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFormSchema)
#include "tst_formschema.moc"
