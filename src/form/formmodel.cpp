#include "form/formmodel.h"

#include "ca/client.h"
#include "ca/terms.h"
#include "cache/cache.h"
#include "settings/settings.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kLocale = QStringLiteral("fr_FR");

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A member that carries a value: not the locale, not a sort key, not null and not "".
bool hasRealValue(const Json &row)
{
    if (!row.is_object())
        return false;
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
    static const Json empty = Json::object();
    return empty;
}

const Json &pickRow(const Json &rows)
{
    if (!rows.is_array() || rows.empty())
        return emptyRow();
    for (const Json &row : rows)
        if (hasRealValue(row))
            return row;
    return rows.front();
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

FormValue leafValue(const FieldLeaf &leaf, const Json &row)
{
    switch (leaf.widget) {
    case Widget::Date: {
        const Json *sort = member(row, leaf.code + "_sort_");
        if (sort && sort->is_string() && !sort->get_ref<const std::string &>().empty())
            return FormValue(formatSortDate(QString::fromStdString(sort->get<std::string>())));
        return FormValue();
    }
    case Widget::Checkbox:
    case Widget::Select: {
        const Json *v = member(row, leaf.code);
        if (!v)
            return FormValue();
        if (v->is_number())
            return FormValue(v->get<double>());
        if (ca::isSet(*v)) {
            const double n = ca::asNumber(*v);
            if (n != 0 && !std::isnan(n))
                return FormValue(n);
        }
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

const FormValue *FormModel::value(std::string_view groupCode, std::string_view leafCode) const
{
    if (const Group *g = group(groupCode))
        for (const auto &l : g->leaves)
            if (l.code == leafCode)
                return &l.value;
    return nullptr;
}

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
    if (!end.isEmpty() && end != start)
        return start + QStringLiteral(" - ") + end;
    return start;
}

FormModel buildFormModel(const Fiche &fiche)
{
    FormModel model;
    const Json &source = fiche.editAttributes ? *fiche.editAttributes : emptyRow();
    for (const FieldGroup *g : editableGroups().inOrder()) {
        const Json *rows = member(source, g->code);
        const Json &row = rows ? pickRow(*rows) : emptyRow();
        for (const auto &l : g->leaves)
            model.setValue(g->code, l.code, leafValue(l, row));
    }
    return model;
}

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

Json buildWriteValues(const FormModel &model, const std::vector<const FieldGroup *> &groups)
{
    Json values = Json::object();
    for (const FieldGroup *g : groups) {
        Json row = Json::object();
        row["locale"] = kLocale.toStdString();
        for (const auto &l : g->leaves) {
            const FormValue *v = model.value(g->code, l.code);
            if (!v || v->isEmpty())
                continue;
            row[l.code] = v->toJson();
        }
        Json entry = Json::array();
        if (row.size() > 1)
            entry.push_back(std::move(row));
        values[g->code] = std::move(entry);
    }
    return values;
}

QStringList unconfirmedLabels(const Json &sent, const EditAttributes &readBack,
                              const std::vector<const FieldGroup *> &groups)
{
    QStringList labels;
    for (const FieldGroup *g : groups) {
        const Json *entry = member(sent, g->code);
        if (!entry || !entry->is_array() || entry->empty())
            continue;
        const Json &sentRow = entry->front();
        const Json *rows = member(readBack, g->code);
        for (const auto &l : g->leaves) {
            if (l.widget == Widget::Date || l.widget == Widget::Readonly)
                continue;
            const Json *sentValue = member(sentRow, l.code);
            if (!sentValue)
                continue;
            const QString expected = ca::asText(*sentValue);
            bool confirmed = false;
            if (rows && rows->is_array()) {
                for (const Json &row : *rows) {
                    const Json *got = member(row, l.code);
                    if (ca::isGiven(got) && ca::asText(*got) == expected) {
                        confirmed = true;
                        break;
                    }
                }
            }
            if (!confirmed)
                labels << l.label;
        }
    }
    return labels;
}

QString refusedSaveMessage(const QStringList &labels)
{
    return QStringLiteral("Le serveur n'a pas enregistré : %1. Modification refusée côté CollectiveAccess.")
        .arg(labels.join(QStringLiteral(", ")));
}

QCoro::Task<void> saveFicheFields(CacheService &cache, qint64 ficheId, FormModel model,
                                  std::vector<std::string> changedGroupCodes)
{
    // Held across the suspensions: a synchronisation may replace the campaigns meanwhile.
    const std::shared_ptr<Fiche> fiche = cache.state().ficheById(ficheId);
    if (!fiche)
        co_return;
    const auto groups = keptGroups(changedGroupCodes);
    if (groups.empty())
        co_return;
    const Json values = buildWriteValues(model, groups);

    const ConnectionSettings settings = cache.settings().current();
    const CaSession session = co_await ca::login(cache.transport(), settings);
    co_await ca::putOccurrenceAttributes(cache.transport(), session, ficheId, values);
    EditAttributes readBack = co_await ca::getOccurrenceForEdit(cache.transport(), session, ficheId);

    // Store what the server holds before judging it, so the cache matches the server either way.
    cache.state().modify([&] { fiche->editAttributes = readBack; });
    co_await cache.saveCache();

    const QStringList labels = unconfirmedLabels(values, readBack, groups);
    if (!labels.isEmpty())
        throw CaError(refusedSaveMessage(labels));
}
