#include "cache/dashboardsummary.h"

#include <QCollator>
#include <QFile>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>

std::vector<DashboardSection> dashboardSections(const CampaignList &campaigns, DashboardMemo *memo)
{
    std::vector<DashboardSection> sections;
    for (const auto &c : campaigns) {
        const QString key = c->decennal.isEmpty() ? QStringLiteral("Sans décennie") : c->decennal;
        auto it = std::find_if(sections.begin(), sections.end(), [&](const DashboardSection &s) { return s.key == key; });
        if (it == sections.end()) {
            sections.push_back({key, {}, {}, {}});
            it = sections.end() - 1;
        }
        it->campaigns.push_back(c);
    }
    QCollator collator{QLocale(QLocale::French, QLocale::France)};
    collator.setNumericMode(false);
    std::stable_sort(sections.begin(), sections.end(), [&](const DashboardSection &a, const DashboardSection &b) {
        return collator.compare(a.key, b.key) > 0;
    });
    // The section counts each fiche once, even one that two of its campaigns check.
    for (auto &s : sections) {
        s.campaignStats.reserve(s.campaigns.size());
        for (const auto &c : s.campaigns)
            s.campaignStats.push_back(::campaignStats(*c));
        s.stats = groupStats(s.campaigns, s.campaignStats, memo ? &memo->shared[s.key] : nullptr);
    }
    if (memo)
        std::erase_if(memo->shared, [&](const auto &entry) {
            return std::none_of(sections.begin(), sections.end(), [&](const DashboardSection &s) { return s.key == entry.first; });
        });
    return sections;
}

namespace {

constexpr int kLayout = 1;

Json stampJson(const FileStamp &s)
{
    return Json{{"dev", quint64(s.dev)}, {"ino", quint64(s.ino)}, {"size", qint64(s.size)}, {"mtimeNs", s.mtimeNs}};
}

// Throws nlohmann's exceptions on a member missing or of another type.
FileStamp stampFrom(const Json &j)
{
    FileStamp s;
    s.dev = dev_t(j.at("dev").get<quint64>());
    s.ino = ino_t(j.at("ino").get<quint64>());
    s.size = off_t(j.at("size").get<qint64>());
    s.mtimeNs = j.at("mtimeNs").get<long long>();
    return s;
}

Json figuresJson(const CampaignStats &s)
{
    return Json{{"total", s.total}, {"recoles", s.recoles}, {"pct", s.pct}};
}

CampaignStats figuresFrom(const Json &j)
{
    CampaignStats s;
    s.total = j.at("total").get<int>();
    s.recoles = j.at("recoles").get<int>();
    s.pct = j.at("pct").get<int>();
    if (s.total < 0 || s.recoles < 0 || s.recoles > s.total || s.pct != percentOf(s.recoles, s.total))
        throw std::out_of_range("figures");
    return s;
}

QString text(const Json &j, const char *key)
{
    return QString::fromStdString(j.at(key).get<std::string>());
}

} // namespace

QString dashboardsummary::pathFor(const QString &storePath)
{
    return storePath + QStringLiteral(".dashboard");
}

Json dashboardsummary::toJson(const DashboardSummary &summary)
{
    Json sections = Json::array();
    for (const DashboardSection &s : summary.sections) {
        Json campaigns = Json::array();
        for (std::size_t i = 0; i < s.campaigns.size() && i < s.campaignStats.size(); ++i) {
            const Campaign &c = *s.campaigns[i];
            Json cj = figuresJson(s.campaignStats[i]);
            cj["id"] = c.id;
            cj["idno"] = c.idno.toStdString();
            cj["label"] = c.label.toStdString();
            cj["decennal"] = c.decennal.toStdString();
            cj["datesPrevisionnelles"] = c.datesPrevisionnelles.toStdString();
            campaigns.push_back(std::move(cj));
        }
        Json sj = figuresJson(s.stats);
        sj["key"] = s.key.toStdString();
        sj["campaigns"] = std::move(campaigns);
        sections.push_back(std::move(sj));
    }
    Json mosaic = Json::array();
    for (const QByteArray &name : summary.mosaic)
        mosaic.push_back(name.toStdString());
    return Json{{"layout", kLayout},
                {"file", stampJson(summary.disk.file)},
                {"journal", stampJson(summary.disk.journal)},
                {"journalId", summary.disk.journalId},
                {"journalBytes", summary.disk.journalBytes},
                {"syncedAt", summary.syncedAt.toStdString()},
                {"sections", std::move(sections)},
                {"mosaic", std::move(mosaic)}};
}

std::optional<DashboardSummary> dashboardsummary::fromJson(const Json &json)
{
    try {
        if (json.at("layout").get<int>() != kLayout)
            return std::nullopt;
        DashboardSummary out;
        out.disk.file = stampFrom(json.at("file"));
        out.disk.journal = stampFrom(json.at("journal"));
        out.disk.journalId = json.at("journalId").get<std::string>();
        out.disk.journalBytes = json.at("journalBytes").get<qint64>();
        out.syncedAt = text(json, "syncedAt");
        for (const Json &sj : json.at("sections")) {
            DashboardSection s;
            s.key = text(sj, "key");
            s.stats = figuresFrom(sj);
            for (const Json &cj : sj.at("campaigns")) {
                auto c = std::make_shared<Campaign>();
                c->id = cj.at("id").get<qint64>();
                c->idno = text(cj, "idno");
                c->label = text(cj, "label");
                c->decennal = text(cj, "decennal");
                c->datesPrevisionnelles = text(cj, "datesPrevisionnelles");
                s.campaigns.push_back(std::move(c));
                s.campaignStats.push_back(figuresFrom(cj));
            }
            out.sections.push_back(std::move(s));
        }
        for (const Json &name : json.at("mosaic"))
            out.mosaic.push_back(QByteArray::fromStdString(name.get<std::string>()));
        return out;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<DashboardSummary> dashboardsummary::readCurrent(const QString &path, const QString &storePath)
{
    QFile file(path);
    // A museum's plan holds hundreds of campaigns, not millions: anything larger is not ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const Json json = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    std::optional<DashboardSummary> summary = fromJson(json);
    if (!summary || summary->disk.file.size < 0)
        return std::nullopt;
    // The records it describes are on disk only while neither the file nor its journal changed.
    if (!(KeyValueStore::stampOnDisk(storePath) == summary->disk.file)
        || !(KeyValueStore::stampOnDisk(KeyValueStore::journalPathOf(storePath)) == summary->disk.journal))
        return std::nullopt;
    return summary;
}

bool dashboardsummary::write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}
