/*
 * Turns a campaign into the rows, figures and lists of its report, and tells which fiches have
 * changed since the final version. The data is first copied into a ReportSnapshot, at once or in
 * slices; buildCampaignReport then reads that copy and the form's schema, not the live campaign.
 * Field values pass through readLeaf, for the rows and for the fingerprints alike, so both see a
 * fiche the same way. Neither snapshot function fills in the snapshot's final part: without it, no
 * fiche is listed as changed.
 */
#include "report/report.h"

#include "ca/terms.h"
#include "cache/stats.h"
#include "form/donestatus.h"
#include "form/finalrecord.h"
#include "form/formmodel.h"
#include "form/schema.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <optional>

namespace {

// The codes asked for are constants of this code, not input, so an unknown one throws. Renaming or
// removing a group in the schema therefore stops the whole report instead of leaving a column
// blank.
const FieldGroup &groupOf(std::string_view code)
{
    for (const FormTab &tab : formTabs())
        for (const FieldGroup &g : tab.fields)
            if (g.code == code)
                return g;
    throw std::logic_error("unknown group");
}

const FieldLeaf &leafOf(const FieldGroup &group, std::string_view code)
{
    for (const FieldLeaf &l : group.leaves)
        if (l.code == code)
            return l;
    throw std::logic_error("unknown leaf");
}

// Null stands both for an absent key and for a value that is no object, so callers can chain
// lookups without testing the type first. The result points into the object passed, which has to
// outlive it.
const Json *member(const Json &object, const std::string &key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const ListOption *listItem(const ListOptionsCache &lists, qint64 listId, qint64 id)
{
    if (const auto *items = lists.entry(listId))
        for (const ListOption &o : *items)
            if (qint64(o.id) == id)
                return &o;
    return nullptr;
}

// One value of a fiche as text, and for list values the item it names when the list knows it.
struct LeafValue {
    QString text;
    // Borrowed from the list entry it was found in, so a LeafValue is for immediate use and must
    // not be kept across a change of the lists.
    const ListOption *item = nullptr;
};

// The edit attributes, when the fiche has them, decide (as for the done status): they are the
// read-back of the latest save, newer than the default-format detail of the last
// synchronisation. A list value is shown by its item's label.
LeafValue readLeaf(const Fiche &fiche, const ListOptionsCache &lists, const FieldGroup &group, const FieldLeaf &leaf)
{
    LeafValue out;
    // Once edit attributes exist, every path of this branch returns: a group or leaf they lack
    // reads as empty, and the older cached text is not brought back for it.
    if (fiche.editAttributes && fiche.editAttributes->is_object()) {
        const Json *rows = member(*fiche.editAttributes, group.code);
        const Json row = rows ? pickValueRow(*rows) : Json::object();
        const Json *v = member(row, leaf.code);
        if (leaf.widget == Widget::Checkbox || leaf.widget == Widget::Select) {
            const auto read = lists.readItem(leaf.listId.value_or(0), v);
            if (read.kind == ListOptionsCache::ItemRead::Item) {
                // An item id that the cached list does not hold is shown as its number: id 412
                // reads "412" with a null item, and what follows has only the text to judge by.
                out.item = listItem(lists, leaf.listId.value_or(0), read.id);
                out.text = out.item ? out.item->label : QString::number(read.id);
                return out;
            }
        }
        if (leaf.widget == Widget::Date) {
            // The sort key is preferred to the displayed text for a date. When it is absent or
            // empty, the value falls through to the plain text below.
            const Json *sort = member(row, leaf.code + "_sort_");
            if (sort && sort->is_string() && !sort->get_ref<const std::string &>().empty()) {
                out.text = formatSortDate(QString::fromStdString(sort->get<std::string>()));
                return out;
            }
        }
        if (ca::isGiven(v))
            out.text = ca::trimmed(ca::asText(*v));
        return out;
    }
    out.text = firstCachedText(fiche, group.code, leaf.code);
    // Default-format list values come as the item's label.
    if (leaf.listId && !out.text.isEmpty())
        if (const auto *items = lists.entry(*leaf.listId))
            for (const ListOption &o : *items)
                if (o.label.compare(out.text, Qt::CaseInsensitive) == 0 || o.idno == out.text) {
                    // Only the item is added; the text stays as cached, even when it matched by
                    // idno. The first match in list order wins, and with no match the text stands
                    // alone.
                    out.item = &o;
                    break;
                }
    return out;
}

QString readText(const Fiche &fiche, const ListOptionsCache &lists, std::string_view groupCode, std::string_view leafCode)
{
    const FieldGroup &g = groupOf(groupCode);
    return readLeaf(fiche, lists, g, leafOf(g, leafCode)).text;
}

// A yes/no leaf holds the list's yes item, or a yes text.
bool isYes(const ListOptionsCache &lists, const FieldLeaf &leaf, const LeafValue &v)
{
    // When the list's yes item is known, the id alone decides and the label is not looked at. The
    // text test below serves values without a matched item and lists for which yesNoOf gives
    // nothing.
    if (v.item && leaf.listId)
        if (const auto yn = lists.yesNoOf(*leaf.listId))
            return qint64(v.item->id) == yn->oui;
    return isTruthyText(v.text) || (v.item && isTruthyText(v.item->idno));
}

bool readYes(const Fiche &fiche, const ListOptionsCache &lists, std::string_view groupCode, std::string_view leafCode)
{
    const FieldGroup &g = groupOf(groupCode);
    const FieldLeaf &l = leafOf(g, leafCode);
    return isYes(lists, l, readLeaf(fiche, lists, g, l));
}

const FormTab &followUpTab()
{
    for (const FormTab &t : formTabs())
        if (t.key == QLatin1String("suite"))
            return t;
    throw std::logic_error("no follow-up tab");
}

const std::string kInventoryGroup = "recol_suites_objet_inv_c";

// The object's own idno comes first. Failing that, the related object whose id equals the fiche's
// objectId supplies it; other related objects are ignored, and with no match the number is empty.
QString objectIdno(const Fiche &fiche)
{
    if (fiche.object && fiche.object->idno && !fiche.object->idno->isEmpty())
        return *fiche.object->idno;
    if (fiche.related && fiche.objectId)
        for (const RelatedRecord &r : fiche.related->objects)
            if (qint64(r.id) == *fiche.objectId && r.idno)
                return *r.idno;
    return {};
}

// "À restaurer", a_restaurer: the state asks for a restoration.
bool classifyRestore(const QString &text)
{
    return text.contains(QStringLiteral("restaur"), Qt::CaseInsensitive);
}

// The fiche's récoleur, read from a "recoleur" element when the installation has one.
QString recoleurOf(const Fiche &fiche)
{
    if (fiche.editAttributes && fiche.editAttributes->is_object())
        if (const Json *rows = member(*fiche.editAttributes, "recoleur")) {
            const Json row = pickValueRow(*rows);
            if (const Json *v = member(row, "recoleur"); ca::isGiven(v))
                if (const QString t = ca::trimmed(ca::asText(*v)); !t.isEmpty())
                    return t;
        }
    // Unlike readLeaf, edit attributes without a usable value do not end the search: the cached
    // text still gets its turn. The element is named directly, as groupOf would throw on a form
    // that does not hold it.
    return firstCachedText(fiche, "recoleur", "recoleur");
}

ReportRow rowOf(const Fiche &fiche, const ListOptionsCache &lists)
{
    ReportRow r;
    r.ficheId = fiche.id;
    r.ficheIdno = fiche.idno;
    r.inventoryNumber = objectIdno(fiche);
    // An object label that is present but empty counts as absent, so the fiche's own label takes
    // its place.
    r.designation = fiche.objectLabel && !fiche.objectLabel->isEmpty() ? *fiche.objectLabel : fiche.label;
    r.detailed = fiche.detailLoaded;
    r.done = getDoneState(fiche, lists);

    const FieldGroup &presenceGroup = groupOf("presence_bien");
    const LeafValue presence = readLeaf(fiche, lists, presenceGroup, presenceGroup.leaves.front());
    r.presence = presence.text;
    r.presenceClass = classifyPresence(presence.item ? presence.item->idno : QString(), presence.text);
    const FieldGroup &constat = groupOf("constatEtat");
    const LeafValue etat = readLeaf(fiche, lists, constat, leafOf(constat, "etat_global"));
    r.etat = etat.text;
    r.localisation = readText(fiche, lists, "mention_localisation", "mention_localisation_loc");
    r.previousLocalisation = readText(fiche, lists, "mention_localisation_precedent", "mention_localisation_prec_loc");
    // Both places must be known, since an empty one says nothing about a move. Case is ignored:
    // "Salle 2" against "SALLE 2" is no move, while "Salle 2" against "Salle 3" is.
    r.moved = !r.localisation.isEmpty() && !r.previousLocalisation.isEmpty()
        && r.localisation.compare(r.previousLocalisation, Qt::CaseInsensitive) != 0;
    r.recoleur = recoleurOf(fiche);
    {
        const FieldGroup &g = groupOf("numinventaire_expertise");
        const LeafValue onObject = readLeaf(fiche, lists, g, leafOf(g, "numinventaire_marque_objet"));
        const LeafValue onLabel = readLeaf(fiche, lists, g, leafOf(g, "numinventaire_marque_etiquette"));
        // One mark, on the object or on its label, is enough for "oui". "non" needs at least one
        // of the two answered; with both empty nothing is set, which keeps "not recorded" apart
        // from "not marked".
        if (isYes(lists, leafOf(g, "numinventaire_marque_objet"), onObject)
            || isYes(lists, leafOf(g, "numinventaire_marque_etiquette"), onLabel))
            r.marking = QStringLiteral("oui");
        else if (!onObject.text.isEmpty() || !onLabel.text.isEmpty())
            r.marking = QStringLiteral("non");
    }
    {
        const FieldGroup &g = groupOf("conformite");
        const LeafValue v = readLeaf(fiche, lists, g, g.leaves.front());
        // An empty answer leaves conformity unset; any other answer that is not a yes counts as
        // "non".
        if (!v.text.isEmpty())
            r.conformity = isYes(lists, g.leaves.front(), v) ? QStringLiteral("oui") : QStringLiteral("non");
    }
    r.missingFromInventory = classifyPresence(readText(fiche, lists, "recol_presence_inventaire_c", "recol_presence_inventaire"))
        == PresenceClass::Missing;
    const bool etatToRestore = (etat.item && classifyRestore(etat.item->idno)) || classifyRestore(etat.text);
    r.remark = readText(fiche, lists, "constatEtat", "remarques_etatActuel");
    r.constatDate = reportDate(readText(fiche, lists, "constatEtat", "constat_date"));
    r.recolementDate = reportDate(readText(fiche, lists, "recolement_date", "recolement_date"));
    r.identificationPb = readYes(fiche, lists, "identification_pb", "identification_pb");
    r.plusieursFois = readYes(fiche, lists, "recol_objet_inventorie_plsfois", "recol_objet_inventorie_plsfois");

    // Each group's first leaf is read as the yes/no answer that switches the follow-up on, so the
    // order of leaves in the schema matters here and no group may be without leaves.
    for (const FieldGroup &g : followUpTab().fields) {
        if (!isYes(lists, g.leaves.front(), readLeaf(fiche, lists, g, g.leaves.front())))
            continue;
        // The short names are compared literally further on ("traiter" below, "marquer" and
        // "plaintes" in buildCampaignReport). Changing a group's label in the schema therefore
        // empties the matching list without any error.
        r.followUps << followUpName(g.label);
        if (g.code == kInventoryGroup)
            r.toInventory = true;
    }
    r.toInventory = r.toInventory || r.missingFromInventory;
    // Has to come after the loop that fills followUps. Either the recorded state or the follow-up
    // is enough.
    r.toRestore = etatToRestore || r.followUps.contains(QStringLiteral("traiter"));
    const QString given = readText(fiche, lists, kInventoryGroup, "recol_suites_inv_suites");
    const QString when = reportDate(readText(fiche, lists, kInventoryGroup, "recol_suites_objet_inv_date"));
    r.inventoryDone = given;
    // "Inscrit" with 2026-12-16 gives "Inscrit (16/12/2026)"; the date alone gives "(16/12/2026)",
    // without a leading space. With neither, the text stays empty, and buildCampaignReport relies
    // on that to tell that nothing was done.
    if (!when.isEmpty())
        r.inventoryDone += (given.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("(%1)").arg(when);
    return r;
}

// What a value reads as, whichever format holds it: a list value by its item, a date as
// JJ/MM/AAAA, any other text trimmed.
QString canonical(const FieldLeaf &leaf, const LeafValue &v)
{
    // The item's label is left out, so the two formats agree as soon as they lead to the same
    // item. An idno "bon" gives "#bon", and item 57 without an idno gives "#57"; the "#" keeps an
    // item apart from free text with the same letters.
    if (v.item)
        return QStringLiteral("#") + (v.item->idno.isEmpty() ? QString::number(v.item->id) : v.item->idno);
    if (leaf.widget == Widget::Date)
        return reportDate(v.text);
    return v.text;
}

// A vector and not a map, so the counts keep the order of first appearance: A, B, A gives (A, 2),
// (B, 1). Keys are compared exactly, case included.
void tally(std::vector<std::pair<QString, int>> &counts, const QString &key)
{
    for (auto &[k, n] : counts)
        if (k == key) {
            ++n;
            return;
        }
    counts.emplace_back(key, 1);
}

QString labelled(const char *label, const QString &value)
{
    return QString::fromUtf8(label) + QStringLiteral(" : ") + value;
}

// The texts of every member of an element's value records (the sort keys left out).
QStringList elementTexts(const AttributeMap &attributes, const char *code)
{
    QStringList out;
    const Json *values = member(attributes, code);
    if (!values || !values->is_array())
        return out;
    for (const Json &v : *values) {
        if (v.is_string()) {
            if (const QString t = ca::trimmed(ca::asText(v)); !t.isEmpty())
                out << t;
            continue;
        }
        for (const auto &[key, m] : ca::membersInOrder(v)) {
            // Only text and numbers are taken; nulls, booleans and nested values are skipped, like
            // the sort keys, which would repeat a value in another form.
            if (!m || key.ends_with("_sort_") || key.ends_with("_sort") || !(m->is_string() || m->is_number()))
                continue;
            if (const QString t = ca::trimmed(ca::asText(*m)); !t.isEmpty())
                out << t;
        }
    }
    return out;
}

} // namespace

quint64 ficheFingerprint(const Fiche &fiche, const ListOptionsCache &lists)
{
    // Without detail or edit attributes there is nothing to compare, and hashing the blanks would
    // make a fiche that is merely not loaded look changed.
    if (!fiche.detailLoaded && !fiche.editAttributes)
        return 0;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto put = [&](const QString &t) {
        hash.addData(t.toUtf8());
        // The separator closes each value, so "ab" then "c" does not hash like "a" then "bc".
        hash.addData(QByteArrayView("\x1f", 1));
    };
    put(QString::number(fiche.objectId.value_or(0)));
    put(getDoneState(fiche, lists));
    // Every leaf counts, in schema order, empty ones included. Adding, removing or moving a leaf
    // in the form therefore changes the print of every fiche, and prints remembered from before no
    // longer match.
    for (const FormTab &tab : formTabs())
        for (const FieldGroup &g : tab.fields)
            for (const FieldLeaf &l : g.leaves)
                put(canonical(l, readLeaf(fiche, lists, g, l)));
    put(recoleurOf(fiche));
    const QByteArray digest = hash.result();
    quint64 print = 0;
    for (int i = 0; i < 8; ++i)
        print = (print << 8) | quint8(digest[i]);
    return print ? print : 1;   // 0 means "no values"
}

FicheFingerprints ficheFingerprints(const ReportSnapshot &snapshot)
{
    FicheFingerprints out;
    out.reserve(snapshot.fiches.size());
    for (const Fiche &f : snapshot.fiches)
        out.emplace(f.id, ficheFingerprint(f, snapshot.lists));
    return out;
}

namespace {

// Whether the fiche departs from what the version covered: its values differ from those it
// had then, or the version did not cover it at all. A fiche whose values were not in the cache
// then, or are not now, cannot be told and is not marked.
bool departsFrom(const FicheFingerprints &covered, const Fiche &fiche, const ListOptionsCache &lists)
{
    const auto it = covered.find(fiche.id);
    if (it == covered.end())
        return true;
    if (it->second == 0)
        return false;
    const quint64 now = ficheFingerprint(fiche, lists);
    return now != 0 && now != it->second;
}

} // namespace

// Gives nothing when no fingerprints were kept, when either record is absent or does not parse, or
// when the two differ. Callers dereference the returned fiches without a test and rely on the null
// check made here.
std::optional<CoveredByFinal> coveredByFinal(const SyncState &state, const Campaign &campaign)
{
    const FinalBaseline *baseline = state.finalBaselineOf(campaign.id);
    if (!baseline || !baseline->fiches)
        return std::nullopt;
    // The version the campaign holds now, which another client may since have replaced.
    const auto current = finalRecordOf(campaign);
    const auto remembered = parseFinalRecord(baseline->record);
    if (!current || !remembered || *current != *remembered)
        return std::nullopt;
    return CoveredByFinal{*current, baseline->fiches};
}

// A fiche may belong to several campaigns. One whose final version still matches it does not end
// the search; the first baseline, in stored order, that the fiche departs from gives the record
// returned.
std::optional<FinalReportRecord> modifiedAfterFinal(const SyncState &state, const ListOptionsCache &lists,
                                                    const Fiche &fiche)
{
    for (const FinalBaseline &b : state.finalBaselines()) {
        const auto campaign = state.campaignById(b.campaignId);
        if (!campaign || std::none_of(campaign->fiches.begin(), campaign->fiches.end(),
                                      [&](const auto &f) { return f->id == fiche.id; }))
            continue;
        if (const auto covered = coveredByFinal(state, *campaign); covered && departsFrom(*covered->fiches, fiche, lists))
            return covered->record;
    }
    return std::nullopt;
}

namespace {

// The fiche as the report reads it: without its object's media.
Fiche reportCopy(const Fiche &src)
{
    // Fields are copied one by one, so any field of Fiche that the report starts to read must be
    // added here; otherwise the snapshot silently carries its default value.
    Fiche c;
    c.id = src.id;
    c.idno = src.idno;
    c.label = src.label;
    c.detailLoaded = src.detailLoaded;
    c.objectId = src.objectId;
    c.objectLabel = src.objectLabel;
    c.attributes = src.attributes.optional();
    c.related = src.related;
    c.editAttributes = src.editAttributes;
    // The object's identity only: its attributes and media (thumbnails as data URLs) are
    // large and the report does not read them.
    if (src.object) {
        ObjectSummary o;
        o.id = src.object->id;
        o.idno = src.object->idno;
        o.label = src.object->label;
        c.object = std::move(o);
    }
    return c;
}

ReportSnapshot snapshotHead(const Campaign &campaign, const ListOptionsCache &lists, QDate date,
                            ReportInstitution institution)
{
    ReportSnapshot s;
    // The campaign's own fields; its fiches are copied apart.
    s.campaign = campaign;
    // Empties only the copy's vector of shared pointers; the source campaign keeps its fiches.
    // Those for the report go into s.fiches as values, so later edits to the live ones do not
    // reach it.
    s.campaign.fiches.clear();
    s.lists.importLists(lists.exportLists());
    s.date = date;
    s.institution = std::move(institution);
    return s;
}

} // namespace

ReportSnapshot takeReportSnapshot(const Campaign &campaign, const ListOptionsCache &lists, QDate date,
                                  ReportInstitution institution)
{
    ReportSnapshot s = snapshotHead(campaign, lists, date, std::move(institution));
    s.fiches.reserve(campaign.fiches.size());
    for (const auto &f : campaign.fiches)
        s.fiches.push_back(reportCopy(*f));
    return s;
}

// The campaign comes as a shared pointer so that it stays alive while the coroutine is suspended.
// The lists are read only in the first statement, before any co_await, so that reference is not
// used after a suspension.
QCoro::Task<std::shared_ptr<ReportSnapshot>> takeReportSnapshotInSlices(std::shared_ptr<const Campaign> campaign,
                                                                        const ListOptionsCache &lists, QDate date,
                                                                        ReportInstitution institution)
{
    auto s = std::make_shared<ReportSnapshot>(snapshotHead(*campaign, lists, date, std::move(institution)));
    // The fiches it holds now, each copied whole between two turns of the event loop.
    const std::vector<std::shared_ptr<Fiche>> fiches = campaign->fiches;
    s->fiches.reserve(fiches.size());
    QElapsedTimer slice;
    slice.start();
    for (const auto &f : fiches) {
        s->fiches.push_back(reportCopy(*f));
        // The time is tested after each fiche, so a slice runs past 4 ms by at most the fiche in
        // hand. A zero sleep hands control back to the event loop, and the restart afterwards
        // keeps that wait out of the next slice.
        if (slice.elapsed() >= 4) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            slice.restart();
        }
    }
    co_return s;
}

namespace {

// "16 Décembre 2026", "Décembre 2026", "2026-12-16", "16/12/2026", "2026": day, month, year
// (0 when not given); nothing when the text is none of these.
std::optional<std::array<int, 3>> dateParts(const QString &text)
{
    static const char *const months[] = {"janvier", "fevrier", "mars", "avril", "mai", "juin", "juillet",
                                         "aout", "septembre", "octobre", "novembre", "decembre"};
    QString folded;
    // Decomposition splits "é" into "e" and a combining accent, which is then dropped, so
    // "Décembre" and "AOÛT" meet the unaccented month names as "decembre" and "aout".
    for (const QChar c : text.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing)
            folded += c.toLower();
    folded = folded.simplified();
    folded.remove(QLatin1Char('.'));
    static const QRegularExpression numeric(QStringLiteral("^(?:(\\d{1,2})/)?(?:(\\d{1,2})/)?(\\d{4})$"));
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{1,2})(?:-(\\d{1,2}))?$"));
    static const QRegularExpression words(QStringLiteral("^(?:le )?(?:(\\d{1,2})(?:er)? )?([a-z]+) (\\d{4})$"));
    int d = 0, m = 0, y = 0;
    if (const auto n = numeric.match(folded); n.hasMatch()) {
        y = n.captured(3).toInt();
        // With a single number before the year, the first group takes it: "12/2026" captures 12 in
        // group 1 and nothing in group 2, so group 1 is then the month. For "2026" both are empty
        // and toInt gives 0.
        if (!n.captured(2).isEmpty()) {
            d = n.captured(1).toInt();
            m = n.captured(2).toInt();
        } else {
            m = n.captured(1).toInt();
        }
    } else if (const auto i = iso.match(folded); i.hasMatch()) {
        y = i.captured(1).toInt();
        m = i.captured(2).toInt();
        d = i.captured(3).toInt();
    } else if (const auto w = words.match(folded); w.hasMatch()) {
        for (int k = 0; k < 12; ++k)
            if (w.captured(2) == QLatin1String(months[k]))
                m = k + 1;
        // The pattern accepts any word before a year, so "bilan 2026" gets this far and is refused
        // here for want of a month name.
        if (m == 0)
            return std::nullopt;
        d = w.captured(1).toInt();
        y = w.captured(3).toInt();
    } else {
        return std::nullopt;
    }
    // A day needs a month and must exist in the calendar: 31/02/2026 is refused, and so is
    // 13/2026. A refused text is shown as it was written.
    if (m < 0 || m > 12 || (d > 0 && (m == 0 || !QDate(y, m, d).isValid())))
        return std::nullopt;
    return std::array<int, 3>{d, m, y};
}

// Writes as much as is known: {16, 12, 2026} gives "16/12/2026", {0, 3, 2021} gives "03/2021" and
// {0, 0, 2026} gives "2026".
QString datePiece(const QString &text)
{
    const auto p = dateParts(text);
    if (!p)
        return text.trimmed();
    const auto [d, m, y] = *p;
    const QString year = QString::number(y);
    if (m == 0)
        return year;
    const QString month = QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'));
    if (d == 0)
        return month + QLatin1Char('/') + year;
    return QStringLiteral("%1/").arg(d, 2, 10, QLatin1Char('0')) + month + QLatin1Char('/') + year;
}

} // namespace

QString reportDate(const QString &text)
{
    const QString t = text.trimmed();
    if (dateParts(t))
        return datePiece(t);
    // A period: "1 Janvier 2020 - 5 Mars 2021", "2016 – 2025", "du … au …".
    static const QRegularExpression between(QStringLiteral("^(?:du )?(.+?)\\s+(?:-|–|—|au|à)\\s+(.+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (const auto m = between.match(t); m.hasMatch() && dateParts(m.captured(1)) && dateParts(m.captured(2)))
        return datePiece(m.captured(1)) + QStringLiteral(" - ") + datePiece(m.captured(2));
    return t;
}

QString followUpName(const QString &groupLabel)
{
    static const QString prefix = QStringLiteral("Suite — ");
    return groupLabel.startsWith(prefix) ? groupLabel.mid(prefix.size()) : groupLabel;
}

CampaignReport buildCampaignReport(const ReportSnapshot &s)
{
    CampaignReport r;
    const Campaign &c = s.campaign;
    r.label = c.label;
    r.idno = c.idno;
    r.decennal = c.decennal;
    r.datesPrevisionnelles = c.datesPrevisionnelles;
    r.datesEffectives = c.datesEffectives;
    r.datePv = c.datePv;
    r.date = s.date;
    if (!c.caracteristiques.isEmpty())
        r.method << labelled("Caractéristiques", c.caracteristiques);
    if (!c.moyens.isEmpty())
        r.method << labelled("Moyens", c.moyens);
    r.fieldCovered = elementTexts(c.attributes, "campagne_champs_c");
    r.institution = s.institution;
    if (s.final)
        r.finalMadeAt = s.final->record.madeAt;
    QDate first, last;

    ReportFigures &f = r.figures;
    // Starts every follow-up at zero, in form order, so those that no fiche asks for still appear
    // in the figures.
    for (const FieldGroup &g : followUpTab().fields)
        f.followUps.emplace_back(followUpName(g.label), 0);
    r.rows.reserve(s.fiches.size());
    for (const Fiche &fiche : s.fiches) {
        ReportRow row = rowOf(fiche, s.lists);
        // The place this row takes when it is pushed at the end of the pass. The report's lists
        // hold such indexes, so r.rows must not be sorted or filtered afterwards.
        const int index = int(r.rows.size());
        ++f.total;
        f.detailed += row.detailed;
        f.recoles += row.done == QLatin1String("oui");
        if (!row.presence.isEmpty())
            tally(f.presence, row.presence);
        else if (row.detailed || fiche.editAttributes)
            ++f.presenceUnknown;
        f.identificationPb += row.identificationPb;
        f.plusieursFois += row.plusieursFois;
        for (auto &[name, n] : f.followUps)
            n += row.followUps.contains(name);
        if (row.presenceClass == PresenceClass::Missing)
            r.missing.push_back(index);
        else if (row.presenceClass == PresenceClass::Destroyed)
            r.destroyed.push_back(index);
        // Rows whose registration is already recorded are listed too, not only those still to be
        // registered.
        if (row.toInventory || !row.inventoryDone.isEmpty())
            r.inventory.push_back(index);
        const bool done = row.done == QLatin1String("oui");
        if (!done)
            r.notChecked.push_back(index);
        if (row.followUps.contains(QStringLiteral("marquer")))
            r.toMark.push_back(index);
        if (row.identificationPb)
            r.identification.push_back(index);
        if (row.toRestore)
            r.toRestore.push_back(index);
        if (row.followUps.contains(QStringLiteral("plaintes")))
            r.complaints.push_back(index);
        if (row.moved)
            r.moved.push_back(index);
        // Must precede the collection of names just below and the move into r.rows. A fiche not
        // yet done keeps its empty name, as nobody has checked it.
        if (done && row.recoleur.isEmpty())
            row.recoleur = s.institution.account;
        if (!row.recoleur.isEmpty() && !r.recoleurs.contains(row.recoleur))
            r.recoleurs << row.recoleur;
        if (s.final && departsFrom(*s.final->fiches, fiche, s.lists))
            r.changedAfterFinal.push_back(index);
        if (!row.localisation.isEmpty() && !r.places.contains(row.localisation))
            r.places << row.localisation;
        // Only a full day counts: "12/2026" and "2026" do not parse and are passed over. Of a
        // period such as "01/01/2020 - 05/03/2021", the first ten characters give the starting
        // day.
        const QDate checked = QDate::fromString(row.recolementDate.left(10), QStringLiteral("dd/MM/yyyy"));
        if (checked.isValid()) {
            if (!first.isValid() || checked < first)
                first = checked;
            if (!last.isValid() || checked > last)
                last = checked;
        }
        r.rows.push_back(std::move(row));
    }
    for (PresenceClass pc : kPresenceClasses)
        f.classes.emplace_back(pc, 0);
    for (const ReportRow &row : r.rows)
        for (auto &[pc, n] : f.classes)
            n += pc == row.presenceClass;
    // The first valid date sets both ends, so testing one of them is enough.
    if (first.isValid()) {
        r.firstCheck = first.toString(QStringLiteral("dd/MM/yyyy"));
        r.lastCheck = last.toString(QStringLiteral("dd/MM/yyyy"));
    }
    f.pct = percentOf(f.recoles, f.total);
    return r;
}

// Hashes the identity, the counts and the contents of the listed rows. Dates, method, institution
// and the changedAfterFinal list are left out, so a change in those alone gives the same checksum.
// The order of the puts is part of the result, as are the numeric values of PresenceClass.
QString reportChecksum(const CampaignReport &r)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto put = [&](const QString &t) {
        hash.addData(t.toUtf8());
        hash.addData(QByteArrayView("\x1f", 1));
    };
    const ReportFigures &f = r.figures;
    put(r.idno);
    put(r.label);
    for (int n : {f.total, f.detailed, f.recoles, f.identificationPb, f.plusieursFois, f.presenceUnknown})
        put(QString::number(n));
    for (const auto &[text, n] : f.presence)
        put(text + QLatin1Char('=') + QString::number(n));
    for (const auto &[pc, n] : f.classes)
        put(QString::number(int(pc)) + QLatin1Char('=') + QString::number(n));
    for (const auto &[name, n] : f.followUps)
        put(name + QLatin1Char('=') + QString::number(n));
    const std::vector<int> *lists[] = {&r.missing, &r.destroyed, &r.inventory, &r.notChecked, &r.toMark,
                                       &r.identification, &r.toRestore, &r.complaints, &r.moved};
    for (const std::vector<int> *list : lists) {
        // Marks where each list begins, even an empty one. Without it, a row passing from the end
        // of one list to the start of the next would leave the checksum unchanged.
        put(QStringLiteral("list"));
        for (int i : *list) {
            const ReportRow &row = r.rows[std::size_t(i)];
            for (const QString &t : {QString::number(row.ficheId), row.ficheIdno, row.inventoryNumber, row.designation,
                                     row.done, row.presence, row.etat, row.localisation, row.remark,
                                     row.inventoryDone, row.followUps.join(QLatin1Char(','))})
                put(t);
        }
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString reportFileName(const Campaign &campaign, QDate date, const QString &kind, const QString &suffix)
{
    QString base = campaign.idno.trimmed();
    static const QRegularExpression refused(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f\\x7f]"));
    // Replaces path separators, characters that Windows refuses in file names, and control
    // characters: "REC/2026:1" becomes "REC-2026-1".
    base.replace(refused, QStringLiteral("-"));
    // A leading dot would hide the file on Unix-like systems. An idno made only of dots ends up
    // empty and takes the fallback below, "campagne-42" for id 42.
    while (base.startsWith(QLatin1Char('.')))
        base.remove(0, 1);
    if (base.isEmpty())
        base = QStringLiteral("campagne-%1").arg(campaign.id);
    // One arg call with all the texts substitutes in a single pass, so a "%2" that happens to be
    // in the idno is kept as text and not replaced by the kind.
    return QStringLiteral("%1-%2-%3.%4").arg(base, kind, date.toString(Qt::ISODate), suffix);
}
