/*
 * Converts the server's edit rows into a flat form of groups and leaves, and turns the changed
 * groups back into rows to write. A group may hold several rows: the form edits the one chosen by
 * pickIndex, and buildWriteValues puts the others back around it. saveFicheFields drives the whole
 * save: it checks for changes made on the server, sets aside groups it would damage, writes the
 * rest, reads back and reports what was lost. Reading, conflict check and write must pick the same
 * row, so they share heldRow or pickIndex.
 */
#include "form/formmodel.h"

#include "ca/client.h"
#include "ca/terms.h"
#include "cache/builders.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "settings/settings.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kLocale = QStringLiteral("fr_FR");

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size test comes first: with a shorter text the unsigned subtraction would wrap and
    // substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A member that carries a value: not the locale, not a sort key, not null and not "".
bool hasRealValue(const Json &row)
{
    if (!row.is_object())
        return false;
    // Zero and false count as values; a row holding just a locale, sort keys, nulls and empty
    // strings is blank.
    for (const auto &[key, value] : row.items()) {
        if (key == "locale" || endsWith(key, "_sort_"))
            continue;
        if (value.is_null() || (value.is_string() && value.get_ref<const std::string &>().empty()))
            continue;
        return true;
    }
    return false;
}

const Json &emptyRow()
{
    // Static, so that references handed out by pickRow and heldRow stay valid when there is no
    // row.
    static const Json empty = Json::object();
    return empty;
}

// The row the form edits: the latest with a real value (rows come in the order they were
// added, so earlier ones are the element's history), else the first.
std::ptrdiff_t pickIndex(const Json &rows)
{
    // -1 means there is no row at all, which callers tell apart from 0, where rows exist even if
    // each is blank. For [old, current, blank] the result is 1.
    if (!rows.is_array() || rows.empty())
        return -1;
    for (std::ptrdiff_t i = std::ptrdiff_t(rows.size()) - 1; i >= 0; --i)
        if (hasRealValue(rows[size_t(i)]))
            return i;
    return 0;
}

// The result refers into rows, so a caller must keep rows alive and unchanged while using it.
const Json &pickRow(const Json &rows)
{
    const std::ptrdiff_t i = pickIndex(rows);
    return i < 0 ? emptyRow() : rows[size_t(i)];
}

const Json *member(const Json &object, const std::string &key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString formatSortPiece(const QString &piece)
{
    // "2024.0315" gives "15/03/2024", "2024.0300" gives "03/2024" and "2024" gives "2024". Digits
    // after the day, such as a time, are ignored.
    const QStringList parts = piece.split(QLatin1Char('.'));
    const QString year = parts.value(0);
    if (year.isEmpty())
        return {};
    const QString fraction = parts.value(1);
    const QString month = fraction.mid(0, 2);
    const QString day = fraction.mid(2, 2);
    if (month.isEmpty() || month == QLatin1String("00"))
        return year;
    if (day.isEmpty() || day == QLatin1String("00"))
        return month + QLatin1Char('/') + year;
    return day + QLatin1Char('/') + month + QLatin1Char('/') + year;
}

// What cannot be read comes back as an empty value, just like what is absent. unreadableLeaves
// tells the two apart before a group is rewritten.
FormValue leafValue(const FieldLeaf &leaf, const Json &row, const ListOptionsCache &lists)
{
    switch (leaf.widget) {
    case Widget::Date: {
        // The displayed date text is not parsed: the value is rebuilt from the sort key that sits
        // beside it in the row.
        const Json *sort = member(row, leaf.code + "_sort_");
        if (sort && sort->is_string() && !sort->get_ref<const std::string &>().empty())
            return FormValue(formatSortDate(QString::fromStdString(sort->get<std::string>())));
        return FormValue();
    }
    case Widget::Checkbox:
    case Widget::Select: {
        // Servers answer an item id or (2.0.11) the item's idno; the form holds the id.
        const auto read = lists.readItem(leaf.listId.value_or(0), member(row, leaf.code));
        if (read.kind == ListOptionsCache::ItemRead::Item)
            return FormValue(read.id);
        return FormValue();
    }
    case Widget::Text:
    case Widget::Readonly: {
        const Json *v = member(row, leaf.code);
        if (ca::isGiven(v))
            return FormValue(ca::asText(*v));
        return FormValue();
    }
    }
    return FormValue();
}

} // namespace

QString FormValue::toText() const
{
    return isNumber() ? ca::numberText(std::get<double>(m_value)) : std::get<QString>(m_value);
}

Json FormValue::toJson() const
{
    if (isNumber()) {
        const double n = std::get<double>(m_value);
        // Item ids go out as JSON integers (187, not 187.0).
        if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 9.0e15)
            return Json(static_cast<qint64>(n));
        return Json(n);
    }
    return Json(std::get<QString>(m_value).toStdString());
}

// Creates a slot for each leaf of the schema, in schema order. setValue fills existing slots and
// adds none, so two models have the same layout and their groups can be compared directly.
FormModel::FormModel()
{
    for (const FieldGroup *g : editableGroups().inOrder()) {
        Group group{g->code, {}};
        for (const auto &l : g->leaves)
            group.leaves.push_back(Leaf{l.code, FormValue()});
        m_groups.push_back(std::move(group));
    }
}

const FormModel::Group *FormModel::group(std::string_view code) const
{
    for (const auto &g : m_groups)
        if (g.code == code)
            return &g;
    return nullptr;
}

// The pointer leads into the model and must not outlive it; nullptr means the schema has no such
// leaf, whereas a blank field yields an empty value.
const FormValue *FormModel::value(std::string_view groupCode, std::string_view leafCode) const
{
    if (const Group *g = group(groupCode))
        for (const auto &l : g->leaves)
            if (l.code == leafCode)
                return &l.value;
    return nullptr;
}

// Returns false for an unknown group or leaf and leaves the model unchanged.
bool FormModel::setValue(std::string_view groupCode, std::string_view leafCode, FormValue value)
{
    for (auto &g : m_groups) {
        if (g.code != groupCode)
            continue;
        for (auto &l : g.leaves) {
            if (l.code == leafCode) {
                l.value = std::move(value);
                return true;
            }
        }
    }
    return false;
}

Json pickValueRow(const Json &rows)
{
    return pickRow(rows);
}

QString formatSortDate(const QString &sortable)
{
    const QStringList pieces = sortable.split(QLatin1Char('/'));
    const QString start = formatSortPiece(pieces.value(0));
    const QString endPiece = pieces.value(1);
    const QString end = endPiece.isEmpty() ? QString() : formatSortPiece(endPiece);
    // The formatted texts are compared, so a range within one day collapses: "2024.0315/2024.0315"
    // gives "15/03/2024", while "2024.0301/2024.0331" gives "01/03/2024 - 31/03/2024".
    if (!end.isEmpty() && end != start)
        return start + QStringLiteral(" - ") + end;
    return start;
}

// The reference leads into the fiche's edit attributes; replacing these, as a save does after
// reading the server, invalidates it.
const Json &heldRow(const Fiche &fiche, const FieldGroup &group)
{
    const Json &source = fiche.editAttributes ? *fiche.editAttributes : emptyRow();
    const Json *rows = member(source, group.code);
    return rows ? pickRow(*rows) : emptyRow();
}

FormModel buildFormModel(const Fiche &fiche, const ListOptionsCache &lists)
{
    FormModel model;
    for (const FieldGroup *g : editableGroups().inOrder()) {
        const Json &row = heldRow(fiche, *g);
        for (const auto &l : g->leaves)
            model.setValue(g->code, l.code, leafValue(l, row, lists));
    }
    return model;
}

// Labels of the leaves whose held value the form would show as blank. saveFicheFields uses them to
// avoid erasing something the user was never shown.
QStringList unreadableLeaves(const Fiche &fiche, const FieldGroup &group, const ListOptionsCache &lists)
{
    QStringList labels;
    const Json *rows = fiche.editAttributes ? member(*fiche.editAttributes, group.code) : nullptr;
    // No row can be picked from something that is not an array, so each leaf counts as unreadable.
    if (rows && !rows->is_array()) {
        for (const auto &l : group.leaves)
            labels << l.label;
        return labels;
    }
    const Json &row = heldRow(fiche, group);
    for (const auto &l : group.leaves) {
        const Json *v = member(row, l.code);
        // Absent, null and empty values have nothing to lose and are not reported.
        if (!v || v->is_null() || (v->is_string() && v->get_ref<const std::string &>().empty()))
            continue;
        bool readable = true;
        switch (l.widget) {
        case Widget::Checkbox:
        case Widget::Select:
            readable = lists.readItem(l.listId.value_or(0), v).kind == ListOptionsCache::ItemRead::Item;
            break;
        case Widget::Date: {
            // The form reads a date from its sort range only.
            const Json *sort = member(row, l.code + "_sort_");
            readable = sort && sort->is_string() && !sort->get_ref<const std::string &>().empty();
            break;
        }
        case Widget::Text:
        case Widget::Readonly:
            // A boolean, object or array under a text leaf counts as unreadable.
            readable = v->is_string() || v->is_number();
            break;
        }
        if (!readable)
            labels << l.label;
    }
    return labels;
}

// Keeps the order of first appearance and drops codes the schema does not know: {a, b, a} yields
// a, b.
std::vector<const FieldGroup *> keptGroups(const std::vector<std::string> &changedGroupCodes)
{
    std::vector<const FieldGroup *> kept;
    for (const auto &code : changedGroupCodes) {
        const FieldGroup *g = editableGroups().find(code);
        // A code changed twice is written once.
        if (g && std::find(kept.begin(), kept.end(), g) == kept.end())
            kept.push_back(g);
    }
    return kept;
}

namespace {
// A row the form does not show, as it goes back to the server: its values without the sort
// keys the server derives.
Json rowAsSent(const Json &held)
{
    Json row = Json::object();
    if (!held.is_object())
        return row;
    for (const auto &[key, value] : held.items()) {
        // A null is left out like a sort key, so the row goes back with the values it really
        // holds.
        if (endsWith(key, "_sort_") || value.is_null())
            continue;
        row[key] = value;
    }
    // A row that already names a locale keeps it, even when it differs from the form's.
    if (!row.contains("locale"))
        row["locale"] = kLocale.toStdString();
    return row;
}
} // namespace

std::vector<Json> unshownRows(const Fiche &fiche, const FieldGroup &group)
{
    std::vector<Json> out;
    const Json *rows = fiche.editAttributes ? member(*fiche.editAttributes, group.code) : nullptr;
    // A single row is the one the form shows, so nothing is hidden.
    if (!rows || !rows->is_array() || rows->size() < 2)
        return out;
    const std::ptrdiff_t shown = pickIndex(*rows);
    // The same choice as heldRow makes, so the shown row is not listed twice. Blank rows are left
    // out, as in a write.
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(rows->size()); ++i)
        if (i != shown && hasRealValue((*rows)[size_t(i)]))
            out.push_back((*rows)[size_t(i)]);
    return out;
}

FormValue rowLeafValue(const FieldLeaf &leaf, const Json &row, const ListOptionsCache &lists)
{
    return leafValue(leaf, row, lists);
}

// Builds one array of rows per group. With held given, the result covers what the form does not
// show as well; without it, each group carries the form's values alone.
Json buildWriteValues(const FormModel &model, const std::vector<const FieldGroup *> &groups, const Fiche *held)
{
    Json values = Json::object();
    for (const FieldGroup *g : groups) {
        Json row = Json::object();
        row["locale"] = kLocale.toStdString();
        if (held) {
            // Members the form does not know go back as the server holds them: rewriting the
            // group must not drop them.
            const Json &heldValues = heldRow(*held, *g);
            for (const auto &[key, value] : heldValues.items()) {
                if (key == "locale" || endsWith(key, "_sort_") || value.is_null())
                    continue;
                // Members that are leaves of the form are left to the model: copying them here
                // would bring back a value the user has just cleared.
                if (std::none_of(g->leaves.begin(), g->leaves.end(), [&](const FieldLeaf &l) { return l.code == key; }))
                    row[key] = value;
            }
        }
        for (const auto &l : g->leaves) {
            const FormValue *v = model.value(g->code, l.code);
            // A cleared field is simply missing from the row, which is how its removal is
            // expressed.
            if (!v || v->isEmpty())
                continue;
            row[l.code] = v->toJson();
        }
        // The group is rewritten whole: the rows the form does not show (earlier constats, a
        // location's history) go back unchanged, in their order, around the edited one.
        const Json *heldRows = held && held->editAttributes ? member(*held->editAttributes, g->code) : nullptr;
        // Must be the row heldRow picked above, since the edited row takes its place. It is -1
        // when there are no held rows.
        const std::ptrdiff_t shown = heldRows ? pickIndex(*heldRows) : -1;
        Json entry = Json::array();
        if (heldRows && heldRows->is_array())
            for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(heldRows->size()); ++i) {
                if (i == shown) {
                    // The locale is present in every row built here, so a size of 1 means nothing
                    // is left to say. Clearing the shown row of [old, shown] sends [old].
                    if (row.size() > 1)
                        entry.push_back(row);
                } else if (hasRealValue((*heldRows)[size_t(i)])) {
                    entry.push_back(rowAsSent((*heldRows)[size_t(i)]));
                }
            }
        // With no held row to replace, the edited one becomes the group's first. If it is blank
        // too, the group is sent as an empty array rather than omitted.
        if (shown < 0 && row.size() > 1)
            entry.push_back(std::move(row));
        values[g->code] = std::move(entry);
    }
    return values;
}

// Looks for each sent value in the rows read back, whatever their position, and returns the labels
// of those not found.
QStringList unconfirmedLabels(const Json &sent, const EditAttributes &readBack,
                              const std::vector<const FieldGroup *> &groups, const ListOptionsCache &lists)
{
    QStringList labels;
    for (const FieldGroup *g : groups) {
        const Json *entry = member(sent, g->code);
        // A group sent empty has no value to look for, so it yields no label.
        if (!entry || !entry->is_array() || entry->empty())
            continue;
        const Json *rows = member(readBack, g->code);
        QStringList groupLabels;
        // Every row sent must come back, the ones sent unchanged as well as the edited one.
        for (const Json &sentRow : *entry)
        for (const auto &l : g->leaves) {
            // The form reads a date from its sort key, which sent rows do not carry, so dates are
            // left out of this comparison, as are read-only leaves.
            if (l.widget == Widget::Date || l.widget == Widget::Readonly)
                continue;
            const Json *sentValue = member(sentRow, l.code);
            if (!sentValue)
                continue;
            const QString expected = ca::asText(*sentValue);
            const bool isList = l.widget == Widget::Checkbox || l.widget == Widget::Select;
            const auto sentItem = isList ? lists.readItem(l.listId.value_or(0), sentValue) : ListOptionsCache::ReadItem{};
            bool confirmed = false;
            if (rows && rows->is_array()) {
                for (const Json &row : *rows) {
                    const Json *got = member(row, l.code);
                    if (!ca::isGiven(got))
                        continue;
                    // List values are compared as items: the server may answer the idno.
                    if (isList) {
                        // An id sent as 187 and answered as that item's idno resolve to the same
                        // item and match, although their texts differ.
                        const auto gotItem = lists.readItem(l.listId.value_or(0), got);
                        if (gotItem.kind == ListOptionsCache::ItemRead::Item && sentItem.kind == gotItem.kind
                            && gotItem.id == sentItem.id) {
                            confirmed = true;
                            break;
                        }
                    }
                    // Also the last chance for a list value that did not resolve to an item on
                    // both sides.
                    if (ca::asText(*got) == expected) {
                        confirmed = true;
                        break;
                    }
                }
            }
            // Several rows may lose the same leaf; its label is reported once per group.
            if (!confirmed && !groupLabels.contains(l.label))
                groupLabels << l.label;
        }
        labels << groupLabels;
    }
    return labels;
}

QString refusedSaveMessage(const QStringList &labels)
{
    return QStringLiteral("Le serveur n'a pas enregistré : %1. Modification refusée côté CollectiveAccess.")
        .arg(labels.join(QStringLiteral(", ")));
}

QString refusedGroupsMessage(const QStringList &details)
{
    return QStringLiteral("Non enregistré : %1 — le serveur y tient une valeur que Tallivo ne sait pas lire ; "
                          "la réécrire l’effacerait. Vos saisies sont conservées.")
        .arg(details.join(QStringLiteral(" ; ")));
}

ServerValuesChanged::ServerValuesChanged(std::vector<std::string> groups)
    : CaError(QStringLiteral("Cette fiche a été modifiée sur le serveur depuis que vous l’avez ouverte : rien n’a été "
                             "écrit. Pour chaque champ signalé au-dessus du bouton « Enregistrer », gardez votre "
                             "valeur ou prenez celle du serveur, puis enregistrez.")),
      m_groups(std::move(groups))
{
}

// Works in stages: resolve the done item, compare with the server when base is given, set aside
// groups that would lose an unreadable value, write and verify the others, then report. A partial
// save is possible: GroupsNotSaved names the groups that failed while the others stay written.
QCoro::Task<void> saveFicheFields(CacheService &cache, qint64 ficheId, FormModel model,
                                  std::vector<std::string> changedGroupCodes, std::optional<FormModel> base,
                                  FicheWriteExtras extras)
{
    // Held across the suspensions: a synchronisation may replace the campaigns meanwhile.
    const std::shared_ptr<Fiche> fiche = cache.state().ficheById(ficheId);
    if (!fiche)
        co_return;
    const ListOptionsCache &lists = cache.lists();
    const std::optional<QString> &done = extras.done;
    std::optional<qint64> doneItem;
    // An absent done leaves the answer alone, an empty one clears it and needs no item. The list
    // is checked before any login, so a missing one stops the save with nothing sent.
    if (done && !done->isEmpty()) {
        const auto yesNo = lists.yesNoOf(DONE_LIST_ID);
        if (!yesNo)
            throw CaError(QStringLiteral("Liste « Récolement fait » indisponible — synchronisez d’abord."));
        doneItem = *done == QLatin1String("oui") ? yesNo->oui : yesNo->non;
    }
    // A lane's session belongs to the caller's operation; otherwise the save has its own.
    std::optional<CaSession> own;
    const CaSession *session = extras.session;
    // Does nothing when a session is already there, so each stage can ask for one without knowing
    // who opened it. Both lambdas capture locals by reference and must be awaited within this
    // function.
    const auto openSession = [&]() -> QCoro::Task<void> {
        if (!session) {
            own = co_await ca::login(cache.transport(), cache.settings().current());
            session = &*own;
        }
    };
    const auto closeSession = [&]() -> QCoro::Task<void> {
        if (own) {
            // Copied and cleared before the suspension, so a second call finds nothing to close. A
            // session lent by the caller is not logged out here.
            const CaSession ending = *own;
            own.reset();
            session = extras.session;
            co_await ca::logout(cache.transport(), ending);
        }
    };
    if (base) {
        // What the server holds now, not what the cache read earlier: a colleague's change since
        // the form was built must not be replaced without the user knowing.
        co_await openSession();
        EditAttributes current = co_await ca::getOccurrenceForEdit(cache.transport(), *session, ficheId);
        // The fiche takes the fresh answer first, because the form is rebuilt from it and the
        // later stages build their rows on it.
        cache.state().modify(*fiche, [&] { fiche->editAttributes = std::move(current); });
        const FormModel now = buildFormModel(*fiche, lists);
        std::vector<std::string> changedThere;
        for (const FieldGroup *g : keptGroups(changedGroupCodes)) {
            const FormModel::Group *was = base->group(g->code), *is = now.group(g->code), *mine = model.group(g->code);
            // A conflict needs three different values: opened at 10, typed 12, server at 11. If
            // the server still has 10 the typed value goes through, and if it already has 12 both
            // sides agree.
            if (was && is && mine && !(*was == *is) && !(*is == *mine))
                changedThere.push_back(g->code);
        }
        if (done && extras.doneBase) {
            const QString doneNow = getDoneState(*fiche, lists);
            // The same three-way rule, applied to the done answer.
            if (doneNow != *extras.doneBase && doneNow != *done)
                changedThere.push_back(kDoneCode);
        }
        if (!changedThere.empty()) {
            // Raised after all groups were compared, so the user sees every conflict at once. The
            // cache is saved because it now holds the server's newer values.
            co_await closeSession();
            co_await cache.saveCache();
            throw ServerValuesChanged(std::move(changedThere));
        }
    }

    // A group is rewritten whole (remove, then the row): one holding a value the form could not
    // read, and that the user did not replace, would lose it.
    std::vector<const FieldGroup *> groups;
    QStringList refused;
    std::vector<std::string> refusedCodes;
    // The form as the held values would fill it; an unreadable value appears here as an empty one.
    const FormModel asRead = buildFormModel(*fiche, lists);
    for (const FieldGroup *g : keptGroups(changedGroupCodes)) {
        QStringList kept;
        const QStringList unreadable = unreadableLeaves(*fiche, *g, lists);
        for (const auto &l : g->leaves)
            if (unreadable.contains(l.label)) {
                const FormValue *typed = model.value(g->code, l.code);
                const FormValue *read = asRead.value(g->code, l.code);
                // Typed equal to read means the user left the blank field alone, so the hidden
                // value must survive. A different typed value replaces it on purpose, and the
                // group may be written.
                if (typed && read && *typed == *read)
                    kept << l.label;
            }
        // One such leaf holds back its whole group, since the rewrite covers all the leaves; other
        // groups still go through.
        if (kept.isEmpty()) {
            groups.push_back(g);
        } else {
            refused << QStringLiteral("« %1 » (%2)").arg(g->label, kept.join(QStringLiteral(", ")));
            refusedCodes.push_back(g->code);
        }
    }

    QStringList labels;
    // Clearing the done answer also counts as something to write, even when no group is left.
    if (!groups.empty() || done) {
        Json values = buildWriteValues(model, groups, fiche.get());
        // The done status goes with the groups: one request, one verified check.
        if (done) {
            // Stays an empty array when the answer is being cleared.
            Json rows = Json::array();
            if (doneItem) {
                Json row = Json::object();
                row["locale"] = kLocale.toStdString();
                row[kDoneCode] = *doneItem;
                rows.push_back(std::move(row));
            }
            values[kDoneCode] = std::move(rows);
        }
        co_await openSession();
        co_await ca::putOccurrenceAttributes(cache.transport(), *session, ficheId, values);
        EditAttributes readBack = co_await ca::getOccurrenceForEdit(cache.transport(), *session, ficheId);
        // The default format too: the figures of the campaign and the dashboard are counted from
        // it, and must follow the save at once, not the next synchronisation.
        const ItemAnswer detail = co_await ca::getOccurrence(cache.transport(), *session, ficheId);
        co_await closeSession();

        // Store what the server holds before judging it, so the cache matches the server either way.
        cache.state().modify(*fiche, [&] {
            fiche->editAttributes = readBack;
            cache::applyOccurrenceDetail(*fiche, detail);
        });
        if (!extras.cacheSavedByCaller)
            co_await cache.saveCache();
        // The form keeps what the user typed for a group the server did not keep whole.
        for (const FieldGroup *g : groups) {
            // Checked one group at a time, so that the refused codes name exactly the groups that
            // lost something.
            const QStringList lost = unconfirmedLabels(values, readBack, {g}, lists);
            if (!lost.isEmpty())
                refusedCodes.push_back(g->code);
            labels << lost;
        }
        if (done) {
            // Clearing is confirmed unless some row still resolves to an item; setting is
            // confirmed once a row holds the chosen item.
            bool doneKept = !doneItem;
            if (const Json *rows = member(readBack, kDoneCode); rows && rows->is_array())
                for (const Json &row : *rows) {
                    const auto read = lists.readItem(DONE_LIST_ID, member(row, kDoneCode));
                    if (read.kind == ListOptionsCache::ItemRead::Item) {
                        doneKept = doneItem && read.id == *doneItem;
                        if (doneKept)
                            break;
                    }
                }
            if (!doneKept) {
                refusedCodes.push_back(kDoneCode);
                labels << QStringLiteral("Récolement fait");
            }
        }
    }

    // Closes the session opened for the comparison when nothing was left to write; after a write
    // it is already closed and this does nothing.
    co_await closeSession();
    QStringList messages;
    if (!labels.isEmpty())
        messages << refusedSaveMessage(labels);
    if (!refused.isEmpty())
        messages << refusedGroupsMessage(refused);
    // Raised last, once the accepted groups are in the cache. The codes cover both the groups held
    // back before the write and those the server did not keep.
    if (!messages.isEmpty())
        throw GroupsNotSaved(messages.join(QLatin1Char(' ')), std::move(refusedCodes));
}

// Returns an empty text when no required list is missing.
QString missingListsMessage(const ListOptionsCache &lists)
{
    const auto missing = lists.missingLists(requiredLists());
    if (missing.empty())
        return {};
    // Named by code (what an administrator installs), with the fields that need them.
    QStringList parts;
    QStringList codes;
    // Several missing entries may share a code under different ids. The first one gathers the
    // fields of them all, and the later ones are skipped.
    for (const ListRef &ref : missing) {
        if (codes.contains(ref.code))
            continue;
        codes << ref.code;
        QStringList fields;
        const auto sameCode = [&](const ListRef &r) { return r.code == ref.code; };
        // Named directly here, ahead of the fields found by list id in the tabs.
        if (ref.code == QLatin1String(DONE_LIST_CODE))
            fields << QStringLiteral("Récolement fait");
        for (const auto &tab : formTabs())
            for (const auto &g : tab.fields)
                for (const auto &l : g.leaves)
                    if (l.listId && std::any_of(missing.begin(), missing.end(),
                                                [&](const ListRef &r) { return sameCode(r) && r.id == *l.listId; })
                        && !fields.contains(l.label))
                        fields << l.label;
        parts << QStringLiteral("« %1 » (%2)").arg(ref.code, fields.join(QStringLiteral(", ")));
    }
    // One missing code gives "Liste introuvable", two give "Listes introuvables"; duplicates were
    // merged above, so the count is of distinct codes.
    return QStringLiteral("%1 introuvable%2 sur le serveur : %3. Ces champs ne peuvent pas être modifiés — "
                          "synchronisez à nouveau, ou faites installer le profil CollectiveAccess de Tallivo.")
        .arg(parts.size() == 1 ? QStringLiteral("Liste") : QStringLiteral("Listes"),
             parts.size() == 1 ? QString() : QStringLiteral("s"), parts.join(QStringLiteral(", ")));
}
