/*
 * Turns attribute codes and JSON values from the server into French labels and plain text, and
 * builds the widgets that show them. attrLines flattens the values into lines, taking labels from
 * attributeLabel and text from cleanDisplayText, and attrValuesWidget lays those lines out as
 * rows. The statistics panel is separate: its constructor creates the widgets once, and setStats
 * refills them for each set of figures.
 */
#include "ui/attrdisplay.h"

#include "ca/terms.h"
#include "ui/layouts.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

// The lookup is exact and case-sensitive. A code missing from the table still gets a readable
// label from humanizeCode.
QString attributeLabel(const QString &code)
{
    // Built on the first call and shared by later ones. Two codes may carry the same label, as
    // done and recolement_fait do; codes must be unique, since they are the keys.
    static const QHash<QString, QString> labels = {
        {QStringLiteral("recolement_decennal"), QStringLiteral("Récolement décennal")},
        {QStringLiteral("campagne_date_prev"), QStringLiteral("Dates prévisionnelles")},
        {QStringLiteral("campagne_date_pv"), QStringLiteral("Date du procès-verbal")},
        {QStringLiteral("date_campagne_c"), QStringLiteral("Date de campagne")},
        {QStringLiteral("date_campagne_debut"), QStringLiteral("Début")},
        {QStringLiteral("date_campagne_fin"), QStringLiteral("Fin")},
        {QStringLiteral("campagne_methode_c"), QStringLiteral("Méthode")},
        {QStringLiteral("campagne_caracteristiques"), QStringLiteral("Caractéristiques")},
        {QStringLiteral("campagne_moyens"), QStringLiteral("Moyens")},
        {QStringLiteral("campagne_sci"), QStringLiteral("Contenu scientifique")},
        {QStringLiteral("campagne_champs_c"), QStringLiteral("Champs couverts")},
        {QStringLiteral("campagne_conditionnement"), QStringLiteral("Conditionnement des biens")},
        {QStringLiteral("campagne_accessibilite"), QStringLiteral("Accessibilité")},
        {QStringLiteral("recolement_numero_fiche"), QStringLiteral("N° de fiche de récolement")},
        {QStringLiteral("recolement_numero_fiche_precedent"), QStringLiteral("N° de fiche du récolement précédent")},
        {QStringLiteral("recolement_nom_objet"), QStringLiteral("Nom de l'objet récolé")},
        {QStringLiteral("recolement_emplacement"), QStringLiteral("Emplacement")},
        {QStringLiteral("recolement_localisation"), QStringLiteral("Localisation")},
        {QStringLiteral("recolement_date"), QStringLiteral("Date du récolement")},
        {QStringLiteral("recolement_vu"), QStringLiteral("Vu / non vu")},
        {QStringLiteral("recolement_fait"), QStringLiteral("Récolement fait")},
        {QStringLiteral("recolement_constat_etat"), QStringLiteral("Constat d'état")},
        {QStringLiteral("done"), QStringLiteral("Récolement fait")},
        {QStringLiteral("presence_bien"), QStringLiteral("Présence du bien")},
        {QStringLiteral("presence_bien_precedent"), QStringLiteral("Présence au récolement précédent")},
        {QStringLiteral("identification_pb"), QStringLiteral("Problème d'identification")},
        {QStringLiteral("recol_objet_inventorie_plsfois"), QStringLiteral("Inventorié plusieurs fois")},
        {QStringLiteral("recol_presence_num_c"), QStringLiteral("Présence du numéro d'inventaire")},
        {QStringLiteral("inscription_recolement"), QStringLiteral("Inscriptions")},
        {QStringLiteral("mention_localisation"), QStringLiteral("Localisation (récolement)")},
        {QStringLiteral("mention_localisation_loc"), QStringLiteral("Localisation")},
        {QStringLiteral("mention_localisation_precedent"), QStringLiteral("Localisation (précédent)")},
        {QStringLiteral("mention_localisation_prec_loc"), QStringLiteral("Localisation précédente")},
        {QStringLiteral("numinventaire_expertise"), QStringLiteral("Expertise du n° d'inventaire")},
        {QStringLiteral("numinventaire_marque_etiquette"), QStringLiteral("Marqué sur étiquette")},
        {QStringLiteral("numinventaire_marque_objet"), QStringLiteral("Marqué sur l'objet")},
        {QStringLiteral("numinventaire_marque_support"), QStringLiteral("Marqué sur un autre support")},
        {QStringLiteral("numinventaire_nonid"), QStringLiteral("Non identifiable")},
        {QStringLiteral("occurrence_media"), QStringLiteral("Photographie documentaire")},
        {QStringLiteral("occurrence_photo_existante"), QStringLiteral("Photo existante")},
        {QStringLiteral("occurrence_photo_marques"), QStringLiteral("Photo des marques")},
        {QStringLiteral("occurrence_photo_numinventaire"), QStringLiteral("Photo du n° d'inventaire")},
        {QStringLiteral("occurrence_photo_recolement"), QStringLiteral("Photo lors du récolement")},
        {QStringLiteral("description"), QStringLiteral("Description")},
        {QStringLiteral("comments"), QStringLiteral("Commentaires")},
        {QStringLiteral("domaine"), QStringLiteral("Domaine")},
        {QStringLiteral("materiaux_tech_c"), QStringLiteral("Matériaux et techniques")},
        {QStringLiteral("materiaux"), QStringLiteral("Matériaux")},
        {QStringLiteral("techniques"), QStringLiteral("Techniques")},
        {QStringLiteral("work_dimensions"), QStringLiteral("Dimensions")},
        {QStringLiteral("registre_c"), QStringLiteral("Référence d'inventaire")},
        {QStringLiteral("inscription_c"), QStringLiteral("Inscriptions")},
        {QStringLiteral("precisions_inscriptions"), QStringLiteral("Précisions inscriptions")},
        {QStringLiteral("AcquisitionMode"), QStringLiteral("Mode d'acquisition")},
        {QStringLiteral("date_inventaire"), QStringLiteral("Date d'inventaire")},
        {QStringLiteral("date_affectation"), QStringLiteral("Date d'affectation")},
        {QStringLiteral("epoque_saisielibre"), QStringLiteral("Époque")},
        {QStringLiteral("themes_c"), QStringLiteral("Thèmes")},
        {QStringLiteral("particularite"), QStringLiteral("Particularités")},
        {QStringLiteral("nombre_objets"), QStringLiteral("Nombre d'objets")},
        {QStringLiteral("otherNumber"), QStringLiteral("Autre numéro")},
        {QStringLiteral("avisScientifiques"), QStringLiteral("Avis scientifiques")},
        {QStringLiteral("constatEtat"), QStringLiteral("Constat d'état")},
    };
    auto it = labels.constFind(code);
    return it != labels.constEnd() ? *it : humanizeCode(code);
}

// Plain ASCII ranges, unlike QChar::isLetter, which also accepts accented letters.
static bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

static bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Underscores become spaces and the first letter of each word goes to upper case, while the other
// letters keep their case: date_pv gives "Date Pv" and otherNumber gives "OtherNumber".
QString humanizeCode(const QString &code)
{
    QString s = code;
    s.replace(QLatin1Char('_'), QLatin1Char(' '));
    for (int i = 0; i < s.size(); ++i) {
        // A digit continues a word, so lot_2b gives "Lot 2b" with its b unchanged. The test for i
        // == 0 also keeps s[i - 1] from reading before the start.
        const bool wordStart = i == 0 || !(isAsciiLetter(s[i - 1]) || isAsciiDigit(s[i - 1]));
        if (wordStart && isAsciiLetter(s[i]))
            s[i] = s[i].toUpper();
    }
    return s;
}

// Reduces server markup to one run of plain text. Tags go before the entities are decoded, so an
// escaped tag such as &lt;b&gt; survives as visible text instead of being removed as markup.
QString cleanDisplayText(const QString &text)
{
    // The patterns are static so that they are built once, not for every value shown.
    static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression nbsp(QStringLiteral("&nbsp;"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression gt(QStringLiteral("&gt;"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression lt(QStringLiteral("&lt;"), QRegularExpression::CaseInsensitiveOption);
    // Accepts the apostrophe written with or without a leading zero, as &#39; or &#039;.
    static const QRegularExpression apos(QStringLiteral("&#0?39;"));
    static const QRegularExpression quot(QStringLiteral("&quot;"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression amp(QStringLiteral("&amp;"), QRegularExpression::CaseInsensitiveOption);
    QString s = text;
    // Must come before the general tag pattern, which would remove the break and join the words:
    // a<br>b has to give "a b", not "ab".
    s.replace(lineBreak, QStringLiteral(" "));
    s.replace(tag, QString());
    s.replace(nbsp, QStringLiteral(" "));
    // Escaped angle brackets become the single quotation marks ‹ and ›, so decoding cannot create
    // something that looks like a tag: &lt;i&gt; ends as ‹i›.
    s.replace(gt, QStringLiteral("›"));
    s.replace(lt, QStringLiteral("‹"));
    s.replace(apos, QStringLiteral("'"));
    s.replace(quot, QStringLiteral("\""));
    // Last, so an escaped entity such as &amp;lt; ends as the text &lt;.
    s.replace(amp, QStringLiteral("&"));
    // The server writes dates as "5 Juillet 2016": French writes its months in lower case. Only
    // a month before a year, so a name such as "Mars" stays.
    static const QRegularExpression month(
        QStringLiteral("\\b(Janvier|Février|Mars|Avril|Mai|Juin|Juillet|Août|Septembre|Octobre|"
                       "Novembre|Décembre)(?=\\s+\\d{3,4}\\b)"));
    // Changing s inside the loop is sound because the iterator works on its own copy of the
    // subject and each edit swaps one character for one, so later offsets still fit. "5 Juillet
    // 2016" becomes "5 juillet 2016".
    for (auto it = month.globalMatch(s); it.hasNext();) {
        const auto m = it.next();
        s[m.capturedStart(1)] = s[m.capturedStart(1)].toLower();
    }
    // Trimmed last, since breaks and non-breaking spaces may have left blanks at the ends. A value
    // made of tags alone becomes empty, and appendLines then drops it.
    return ca::trimmed(s);
}

// Gives the raw text of one member, which the caller then cleans. Null gives an empty string and
// so no line; a nested array or object is shown as its JSON text.
static QString valueText(const Json &v)
{
    if (v.is_null())
        return {};
    if (v.is_string() || v.is_number())
        return ca::asText(v);
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromStdString(v.dump());
}

// A string gives one line without a sub-label, and an object gives one line for each member with
// text. Other kinds, such as a bare number or null, add nothing.
static void appendLines(std::vector<AttrLine> &lines, const Json &value, const QString &code)
{
    if (value.is_string()) {
        const QString t = cleanDisplayText(QString::fromStdString(value.get<std::string>()));
        if (!t.isEmpty())
            lines.push_back({{}, t});
        return;
    }
    if (!value.is_object())
        return;
    // The members come through ca::membersInOrder, so the lines follow the order it gives. A null
    // member pointer is treated as empty text.
    for (const auto &[key, member] : ca::membersInOrder(value)) {
        const QString sub = QString::fromStdString(key);
        // Members whose key ends in _sort or _sort_ are not shown, whatever they contain.
        if (sub.endsWith(QLatin1String("_sort_")) || sub.endsWith(QLatin1String("_sort")))
            continue;
        const QString t = cleanDisplayText(member ? valueText(*member) : QString());
        if (t.isEmpty())
            continue;
        // A member named like the attribute itself needs no sub-label, as its heading would be
        // repeated. With the code description, {"description": "Vase"} gives just "Vase", while a
        // materiaux member of another attribute gets "Matériaux".
        lines.push_back({sub == code ? QString() : attributeLabel(sub), t});
    }
}

// Repeated values are joined in one flat list, in their order, with no mark where one ends and the
// next begins.
std::vector<AttrLine> attrLines(const std::vector<Json> &values, const QString &code)
{
    std::vector<AttrLine> lines;
    for (const Json &v : values)
        appendLines(lines, v, code);
    return lines;
}

// The same for a JSON array. A value that is not an array, null included, gives an empty list,
// which attrValuesWidget shows as a dash.
std::vector<AttrLine> attrLines(const Json &values, const QString &code)
{
    std::vector<AttrLine> lines;
    if (values.is_array())
        for (const Json &v : values)
            appendLines(lines, v, code);
    return lines;
}

// Builds a new widget for the lines given; later changes to them do not reach it, so callers build
// another.
QWidget *attrValuesWidget(const std::vector<AttrLine> &lines, QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("attrValues"));
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    // An attribute without values shows a dash rather than a blank space.
    if (lines.empty()) {
        v->addWidget(plainLabel(QStringLiteral("—"), "muted", w));
        return w;
    }
    for (const AttrLine &line : lines) {
        // Created without a parent: addLayout below hands the row to the column layout, which then
        // owns it.
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        if (!line.subLabel.isEmpty()) {
            auto *sub = plainLabel(line.subLabel + QStringLiteral(" :"), "smallMuted", w);
            // The sub-label stays on one line and takes its own width, while the value has the
            // stretch and wraps in what is left. Top alignment keeps the sub-label beside the
            // first line of a long value.
            sub->setWordWrap(false);
            row->addWidget(sub, 0, Qt::AlignTop);
        }
        auto *text = plainLabel(line.text, nullptr, w);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(text, 1);
        v->addLayout(row);
    }
    return w;
}

// --- StatsPanel ---------------------------------------------------------------------------

StatsPanel::StatsPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("statsPanel"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *caption = plainLabel(QStringLiteral("Avancement du récolement"), "smallMuted", this);
    caption->setWordWrap(true);
    header->addWidget(caption, 1);
    // Starts empty, like the warning below; setStats supplies the text.
    m_summary = plainLabel({}, nullptr, this);
    m_summary->setObjectName(QStringLiteral("statsSummary"));
    m_summary->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(m_summary);
    m_layout->addLayout(header);
    m_layout->addSpacing(6);
    m_bar = new ProgressBar(this);
    m_layout->addWidget(m_bar);
    m_layout->addSpacing(12);
    m_tiles = new StatTiles(this);
    m_layout->addWidget(m_tiles);
    m_presence = new QWidget(this);
    m_presence->setObjectName(QStringLiteral("presence"));
    // Constructed with m_presence as its parent, the layout installs itself there. setStats finds
    // it again through m_presence->layout(), so no member keeps it.
    new WrapLayout(6, 6, m_presence);
    m_presence->setContentsMargins(0, 10, 0, 0);
    m_layout->addWidget(m_presence);
    m_warning = plainLabel({}, "smallMuted", this);
    m_warning->setObjectName(QStringLiteral("detailWarning"));
    m_warning->setWordWrap(true);
    m_warning->setContentsMargins(0, 8, 0, 0);
    m_layout->addWidget(m_warning);
}

// May be called again with new figures: it overwrites the texts, the bar and the tiles, and
// rebuilds the presence badges.
void StatsPanel::setStats(const CampaignStats &s)
{
    // The percentage comes ready in the figures and is not computed here. The last % has no digit
    // after it, so arg leaves it in place: 12 of 48 at 25 reads "12 / 48 (25 %)".
    m_summary->setText(QStringLiteral("%1 / %2 (%3 %)").arg(s.recoles).arg(s.total).arg(s.pct));
    m_bar->setPercent(s.pct);
    // Each tile pairs a number with its caption, and agreed receives the count with both the
    // singular and the plural form. These five are present even at zero.
    QList<QPair<QString, QString>> tiles = {
        {QString::number(s.total), agreed(s.total, "objet à récoler", "objets à récoler")},
        {QString::number(s.recoles), agreed(s.recoles, "récolé", "récolés")},
        {QString::number(s.vus), agreed(s.vus, "vu", "vus")},
        {QString::number(s.problemesIdentification),
         agreed(s.problemesIdentification, "problème d’identification", "problèmes d’identification")},
        {QString::number(s.marques), agreed(s.marques, "marqué", "marqués")},
    };
    // This tile appears only when there is something to report, so the usual panel has five.
    if (s.inventoriesPlusieursFois != 0)
        tiles.append({QString::number(s.inventoriesPlusieursFois),
                      agreed(s.inventoriesPlusieursFois, "inventorié plusieurs fois", "inventoriés plusieurs fois")});
    m_tiles->setTiles(tiles);

    QLayout *wrap = m_presence->layout();
    // Without this, each call would add its badges after the former ones. takeAt gives up
    // ownership of the item, and deleting an item does not delete its widget, so both are deleted
    // here.
    while (QLayoutItem *item = wrap->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!s.presence.isEmpty()) {
        wrap->addWidget(plainLabel(QStringLiteral("Présence du bien : "), "smallMuted", m_presence));
        for (const auto &[text, count] : s.presence.entries())
            wrap->addWidget(plainLabel(text + QStringLiteral(" : ") + QString::number(count), "badge", m_presence));
    }
    // Hiding the whole row when there are no entries also removes its 10 px top margin.
    m_presence->setVisible(!s.presence.isEmpty());
    // The figures count as partial when details are loaded for fewer fiches than the total: 30 of
    // 48 shows the warning, while 48 of 48, or 0 of 0, hides one left by an earlier call.
    if (s.detailLoaded < s.total) {
        m_warning->setText(QStringLiteral("⚠ Détail chargé pour %1 fiches sur %2 — lancez une synchronisation complète pour des "
                                          "statistiques complètes.")
                               .arg(s.detailLoaded)
                               .arg(s.total));
        m_warning->show();
    } else {
        m_warning->hide();
    }
}
