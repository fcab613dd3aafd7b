#include "cache/decennial.h"

#include "cache/stats.h"

#include <QSet>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

namespace {

const Json *memberOf(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    for (const auto &m : object.get_ref<const Json::object_t &>())
        if (m.first == key)
            return &m.second;
    return nullptr;
}

int digits(std::string_view s, std::size_t from, std::size_t n)
{
    if (from + n > s.size())
        return -1;
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "2024.030400000000000000000" (a period: its start, before "/"): the server's sort key.
QDate fromSortKey(std::string_view key)
{
    const std::size_t dot = key.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 5)
        return {};
    const int y = digits(key, 0, dot), m = digits(key, dot + 1, 2), d = digits(key, dot + 3, 2);
    if (y <= 0 || m < 1 || m > 12)
        return {};
    return QDate(y, m, d >= 1 ? d : 1);
}

// "4 Mars 2024", "04/03/2024", "2024-03-04": the text when no sort key came with it.
QDate fromText(const QString &text)
{
    const QString t = text.simplified();
    for (const char *format : {"d/M/yyyy", "yyyy-M-d"})
        if (const QDate d = QDate::fromString(t, QString::fromLatin1(format)); d.isValid())
            return d;
    static const char *const months[] = {"jan", "fev", "mar", "avr", "mai", "juin", "juil", "aou", "sep", "oct", "nov", "dec"};
    const QStringList words = t.split(QLatin1Char(' '));
    if (words.size() != 3)
        return {};
    QString month;
    for (const QChar c : words[1].normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing)
            month += c.toLower();
    for (int k = 11; k >= 0; --k)
        if (month.startsWith(QLatin1String(months[k])))
            return QDate(words[2].toInt(), k + 1, words[0].toInt());
    return {};
}

// The latest date among the rows of recolement_date.
QDate latestDate(const Json *rows)
{
    QDate latest;
    if (!rows || !rows->is_array())
        return latest;
    for (const Json &row : *rows) {
        QDate d;
        if (const Json *sort = memberOf(row, "recolement_date_sort_"); sort && sort->is_string())
            d = fromSortKey(sort->get_ref<const std::string &>());
        if (!d.isValid())
            if (const Json *text = memberOf(row, "recolement_date"); text && text->is_string())
                d = fromText(QString::fromStdString(text->get<std::string>()));
        if (d.isValid() && (!latest.isValid() || d > latest))
            latest = d;
    }
    return latest;
}

// "2016-2025", "2016 – 2025": its first and last year.
std::optional<std::pair<int, int>> yearsOf(const QString &period)
{
    std::vector<int> years;
    int run = 0, value = 0;
    for (const QChar c : period + QLatin1Char(' ')) {
        if (c.isDigit() && c.unicode() < 128) {
            value = value * 10 + c.digitValue();
            ++run;
            continue;
        }
        if (run == 4)
            years.push_back(value);
        run = value = 0;
    }
    if (years.size() != 2 || years[1] < years[0])
        return std::nullopt;
    return std::pair{years[0], years[1]};
}

int monthIndex(QDate d) { return d.year() * 12 + d.month() - 1; }

// The first localisation text of the synchronised detail, as stored (UTF-8), without a copy.
std::string_view placeOf(const Fiche &fiche)
{
    if (!fiche.attributes)
        return {};
    const Json *rows = memberOf(*fiche.attributes, "mention_localisation");
    if (!rows || !rows->is_array())
        return {};
    for (const Json &row : *rows) {
        const Json *text = row.is_string() ? &row : memberOf(row, "mention_localisation_loc");
        if (text && text->is_string()) {
            std::string_view t = text->get_ref<const std::string &>();
            while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
                t.remove_prefix(1);
            while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
                t.remove_suffix(1);
            if (!t.empty())
                return t;
        }
    }
    return {};
}

} // namespace

QDate checkDateOf(const Fiche &fiche)
{
    if (fiche.editAttributes)
        if (const Json *rows = memberOf(*fiche.editAttributes, "recolement_date"))
            return latestDate(rows);
    return fiche.attributes ? latestDate(memberOf(*fiche.attributes, "recolement_date")) : QDate();
}

DecennialPicture decennialPicture(const CampaignList &campaigns, const DecennialFilter &filter, QDate today)
{
    DecennialPicture p;
    for (const auto &c : campaigns)
        if (!p.periods.contains(c->decennal))
            p.periods << c->decennal;
    std::sort(p.periods.begin(), p.periods.end(), [](const QString &a, const QString &b) { return a > b; });
    p.period = filter.period.value_or(QString());
    if (!filter.period || !p.periods.contains(p.period)) {
        // The period under way, unless nothing of it is checked yet while an earlier one holds
        // checks: a screen of empty months says less than the last ten years' work.
        QString current;
        for (const QString &period : p.periods)
            if (const auto years = yearsOf(period); years && years->first <= today.year() && today.year() <= years->second) {
                current = period;
                break;
            }
        QSet<QString> withChecks;
        for (const auto &c : campaigns)
            if (!withChecks.contains(c->decennal))
                for (const auto &f : c->fiches)
                    if (const ProgressFacts *facts = progressFactsOf(*f); facts && facts->recole) {
                        withChecks.insert(c->decennal);
                        break;
                    }
        p.period = current.isNull() ? p.periods.value(0) : current;
        if (!withChecks.contains(p.period))
            for (const QString &period : p.periods)
                if (withChecks.contains(period)) {
                    p.period = period;
                    break;
                }
    }
    bool campaignKnown = false;
    for (const auto &c : campaigns)
        if (c->decennal == p.period) {
            p.campaigns.emplace_back(c->id, c->label.isEmpty() ? c->idno : c->label);
            campaignKnown = campaignKnown || c->id == filter.campaignId;
        }
    const qint64 campaignId = campaignKnown ? filter.campaignId : 0;

    // Each fiche once: its check date month, or none.
    std::unordered_set<qint64> seen;
    std::map<int, int> perMonth;
    std::unordered_set<std::string_view> places;
    const std::string wanted = filter.place.toStdString();
    for (const auto &c : campaigns) {
        if (c->decennal != p.period || (campaignId && c->id != campaignId))
            continue;
        for (const auto &f : c->fiches) {
            if (!seen.insert(f->id).second)
                continue;
            const std::string_view place = placeOf(*f);
            if (!place.empty())
                places.insert(place);
            if (!wanted.empty() && place != wanted)
                continue;
            ++p.total;
            const ProgressFacts *facts = progressFactsOf(*f);
            if (!facts || !facts->recole)
                continue;
            ++p.checked;
            const QDate d = checkDateOf(*f);
            if (d.isValid())
                ++perMonth[monthIndex(d)];
            else
                ++p.undated;
        }
    }
    for (const std::string_view place : places)
        p.places << QString::fromUtf8(place.data(), qsizetype(place.size()));
    std::sort(p.places.begin(), p.places.end(), [](const QString &a, const QString &b) { return a.localeAwareCompare(b) < 0; });

    // The period's months, widened to any check dated outside it.
    int first = 0, last = -1, planFirst = 0, planMonths = 0;
    if (const auto years = yearsOf(p.period)) {
        p.start = QDate(years->first, 1, 1);
        p.end = QDate(years->second, 12, 31);
        planFirst = first = monthIndex(p.start);
        last = monthIndex(p.end);
        planMonths = last - first + 1;
    }
    if (!perMonth.empty()) {
        if (last < first || perMonth.begin()->first < first)
            first = perMonth.begin()->first;
        last = std::max(last, perMonth.rbegin()->first);
        if (!p.start.isValid()) {
            p.start = QDate(first / 12, first % 12 + 1, 1);
            p.end = QDate(last / 12, last % 12 + 1, 1).addMonths(1).addDays(-1);
        }
    }
    int cumulative = 0;
    p.months.reserve(std::size_t(std::max(last - first + 1, 0)));
    for (int m = first; m <= last; ++m) {
        DecennialMonth month;
        month.month = QDate(m / 12, m % 12 + 1, 1);
        const auto it = perMonth.find(m);
        month.checked = it == perMonth.end() ? 0 : it->second;
        cumulative += month.checked;
        month.cumulative = cumulative;
        if (planMonths > 0) {
            const int elapsed = std::clamp(m - planFirst + 1, 0, planMonths);
            month.planned = int((qint64(p.total) * elapsed + planMonths / 2) / planMonths);
        }
        p.months.push_back(month);
    }
    return p;
}

QByteArray decennialCsv(const DecennialPicture &p)
{
    QByteArray out("\xEF\xBB\xBF");
    const auto line = [&](const QStringList &cells) {
        QStringList quoted;
        for (const QString &c : cells)
            quoted << (c.contains(QLatin1Char(';')) || c.contains(QLatin1Char('"'))
                           ? QLatin1Char('"') + QString(c).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"')
                           : c);
        out += quoted.join(QLatin1Char(';')).toUtf8() + "\r\n";
    };
    line({QStringLiteral("Mois"), QStringLiteral("Récolées dans le mois"), QStringLiteral("Récolées (cumul)"),
          QStringLiteral("Objectif décennal (cumul)")});
    for (const DecennialMonth &m : p.months)
        line({m.month.toString(QStringLiteral("MM/yyyy")), QString::number(m.checked), QString::number(m.cumulative),
              QString::number(m.planned)});
    return out;
}
