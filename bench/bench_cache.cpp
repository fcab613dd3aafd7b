// Cache benchmarks against the demo server: synchronisation against a plain sequential libcurl
// baseline, UI-thread stalls during the synchronisation, a large save and the object prefetch,
// loadCache time and peak memory. Prints figures; asserts nothing.
#include "platform/heap.h"
#include "support/demoserver.h"
#include "support/profile.h"
#include "stallmeter.h"

#include "cache/cache.h"
#include "cache/cachejson.h"
#include "platform/secretstore.h"
#include "platform/store.h"
#include "platform/transport.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QProcess>
#include <QRegularExpression>

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Benchmarks may run long: wait up to half an hour for one operation.
template<typename T>
void run(QCoro::Task<T> task)
{
    runTask(std::move(task), 30 * 60 * 1000);
}


size_t collect(char *p, size_t size, size_t n, void *out)
{
    static_cast<std::string *>(out)->append(p, size * n);
    return size * n;
}

// The requests a synchronisation made, as the demo server logged them (the token replaced by
// "{token}"), replayed one after the other on one reused libcurl connection: the login with its
// Basic credentials, then every other request with the token that login gave. Every answer is
// parsed like the client does, so both sides pay for reading it.
double baselineMs(const QString &base, const std::vector<Json> &requests)
{
    CURL *h = curl_easy_init();
    std::string body;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    const std::string b = base.toStdString();
    std::string token;
    QElapsedTimer t;
    t.start();
    for (const Json &r : requests) {
        std::string target = r.value("target", std::string());
        const size_t mark = target.find("{token}");
        if (mark != std::string::npos)
            target.replace(mark, 7, token);
        const bool login = r.value("authorization", std::string()) == "Basic";
        body.clear();
        curl_easy_setopt(h, CURLOPT_URL, (b + target).c_str());
        curl_easy_setopt(h, CURLOPT_USERPWD, login ? "demo:demo" : nullptr);
        curl_easy_perform(h);
        const nlohmann::ordered_json answer = nlohmann::ordered_json::parse(body, nullptr, false);
        if (login && answer.is_object())
            token = answer.value("authToken", std::string());
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    curl_easy_cleanup(h);
    return ms;
}

long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

QByteArray thumbnail(int bytes, int seed)
{
    QByteArray raw(bytes * 3 / 4, char(seed));
    for (int i = 0; i < raw.size(); ++i)
        raw[i] = char((i * 31 + seed) & 0xff);
    return QByteArray("data:image/jpeg;base64,") + raw.toBase64();
}

// "convert [campaigns fiches]": a data.json of the earlier layout (each fiche's object with a
// thumbnail of its own held as a data URL inside the file) loaded as at start-up, and the time
// until its conversion (thumbnails into files, data.json rewritten) has ended.
int convertBench(int campaigns, int fiches)
{
    TestProfile p;
    {
        Json all = Json::array();
        int seed = 0;
        for (int c = 0; c < campaigns; ++c) {
            auto camp = std::make_shared<Campaign>();
            camp->id = 10000 + c;
            camp->label = QStringLiteral("Campagne %1").arg(c);
            for (int f = 0; f < fiches; ++f) {
                auto fi = std::make_shared<Fiche>();
                fi->id = 1000000 + c * fiches + f;
                fi->label = QStringLiteral("Fiche %1").arg(fi->id);
                fi->detailLoaded = true;
                fi->objectId = fi->id;
                fi->attributes = Json{{"done", Json::array({Json{{"done", f % 3 ? "oui" : "non"}}})}};
                ObjectSummary o;
                o.id = double(fi->id);
                o.label = QStringLiteral("Objet");
                o.thumbDataUrl = thumbnail(5400, ++seed);
                o.media = std::vector<MediaItem>{{std::nullopt, QStringLiteral("http://127.0.0.1/m.jpg"), o.thumbDataUrl, true}};
                fi->object = std::move(o);
                camp->fiches.push_back(fi);
            }
            all.push_back(cachejson::toJson(*camp));   // no image sink: the earlier layout
        }
        StoreRegistry stores(p.dataDir());
        std::shared_ptr<KeyValueStore> store;
        run([&]() -> QCoro::Task<void> { store = co_await stores.openStore(QStringLiteral("data.json")); }());
        store->set("campaigns", std::move(all));
        store->set("syncedAt", std::string("2026-12-15T10:00:00.000Z"));
        run(store->save());
    }
    const qint64 before = QFileInfo(p.dataFile()).size();
    const long rssBefore = peakRssKb();
    QElapsedTimer t;
    t.start();
    CacheService &cache = p.cache();
    run(cache.loadCache());
    const double loadMs = double(t.nsecsElapsed()) / 1e6;
    while (cache.fileWrites() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double convertedMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("convert: %d fiches, data.json %.1f MB of the earlier layout: loaded in %.0f ms, converted %.0f ms later "
                "(%.0f ms in all); data.json now %.1f MB; peak RSS %.0f MB (before the load: %.0f MB)\n",
                campaigns * fiches, double(before) / 1e6, loadMs, convertedMs - loadMs, convertedMs,
                double(QFileInfo(p.dataFile()).size()) / 1e6, double(peakRssKb()) / 1024, double(rssBefore) / 1024);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    tuneHeapForUiThread();   // as the application does
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc > 1 && std::string(argv[1]) == "convert")
        return convertBench(argc > 2 ? std::atoi(argv[2]) : 20, argc > 3 ? std::atoi(argv[3]) : 1000);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    StallMeter meter;

    // ---- (1)-(3): 20 campaigns × 100 fiches ----
    {
        DemoServer::Options o;
        o.campaigns = 20;
        o.fichesPerCampaign = 100;
        DemoServer server(o);
        if (!server.isRunning()) {
            std::fprintf(stderr, "demo server: %s\n", qPrintable(server.errorString()));
            return 1;
        }
        // A synchronisation of a fresh profile, as the first one after set-up.
        auto freshProfile = [&] {
            auto p = std::make_unique<TestProfile>(QList<int>{server.port()});
            p->configure(server.baseUrl());
            run(p->cache().loadCache());
            return p;
        };
        // Rounds alternate a synchronisation and the baseline replaying the requests it made, so
        // that both meet the same machine noise; the best of each is compared.
        constexpr int kRounds = 3;
        std::vector<Json> requests;
        std::vector<double> syncRuns, baseRuns;
        size_t campaignCount = 0, ficheCount = 0;
        QElapsedTimer t;
        for (int r = 0; r < kRounds; ++r) {
            auto p = freshProfile();
            server.clearLog();
            t.start();
            run(p->cache().synchronize());
            syncRuns.push_back(double(t.nsecsElapsed()) / 1e6);
            if (r == 0) {
                requests = server.requestLog();
                for (const auto &c : p->cache().state().campaigns()) {
                    ++campaignCount;
                    ficheCount += c->fiches.size();
                }
            }
            p.reset();
            baseRuns.push_back(baselineMs(server.baseUrl(), requests));
        }
        const double syncMs = *std::min_element(syncRuns.begin(), syncRuns.end());
        const double baseMs = *std::min_element(baseRuns.begin(), baseRuns.end());
        std::printf("sync: %zu campaigns, %zu fiches: %.0f ms; sequential libcurl baseline (the same %zu requests): %.0f ms; "
                    "ratio %.3f (best of %d alternating rounds)\n",
                    campaignCount, ficheCount, syncMs, requests.size(), baseMs, syncMs / baseMs, kRounds);
        for (int r = 0; r < kRounds; ++r)
            std::printf("sync:   round %d: %.0f ms, baseline %.0f ms\n", r + 1, syncRuns[size_t(r)], baseRuns[size_t(r)]);

        // The stalls in a run of their own: the meter's ticks are work the rounds above leave out.
        const std::unique_ptr<TestProfile> kept = freshProfile();
        TestProfile &s = *kept;
        meter.start();
        run(s.cache().synchronize());
        const double syncStall = meter.stopMs();
        std::printf("sync: longest UI-thread stall %.1f ms\n", syncStall);

        // A 6 KB thumbnail on every fiche, then one save (of every record: a change of all).
        int seed = 0;
        s.cache().state().modify([&] {
            for (const auto &c : s.cache().state().campaigns())
                for (const auto &f : c->fiches) {
                    ObjectSummary obj;
                    obj.id = double(f->objectId.value_or(0));
                    obj.label = f->objectLabel.value_or(QString());
                    obj.thumbDataUrl = thumbnail(6 * 1024, ++seed);
                    MediaItem m;
                    m.fullUrl = QStringLiteral("http://127.0.0.1/media/full.jpg");
                    m.thumbDataUrl = obj.thumbDataUrl;   // shared buffer, as getObject gives it
                    m.isPrimary = true;
                    obj.media = std::vector<MediaItem>{m};
                    f->object = std::move(obj);
                }
        });
        meter.start();
        t.restart();
        run(s.cache().saveCache());
        const double saveMs = double(t.nsecsElapsed()) / 1e6;
        const double saveStall = meter.stopMs();
        const qint64 size = QFileInfo(s.dataFile()).size();
        std::printf("saveCache: data.json %.1f MB written in %.0f ms; longest UI-thread stall %.1f ms\n",
                    double(size) / 1e6, saveMs, saveStall);

        // Load it in a fresh set of services, as at start-up.
        const long rssBefore = peakRssKb();
        StoreRegistry stores(s.dataDir());
        CacheService loaded(s.transport(), s.settings(), stores, TestProfile::requiredLists());
        t.restart();
        run(loaded.loadCache());
        const double loadMs = double(t.nsecsElapsed()) / 1e6;
        size_t fiches = 0;
        for (const auto &c : loaded.state().campaigns())
            fiches += c->fiches.size();
        std::printf("loadCache: %zu fiches in %.0f ms; peak RSS %.0f MB (before the load: %.0f MB)\n", fiches, loadMs,
                    double(peakRssKb()) / 1024, double(rssBefore) / 1024);
    }

    // ---- (4): prefetch of 2,000 objects ----
    {
        DemoServer::Options o;
        o.campaigns = 20;
        o.fichesPerCampaign = 100;
        DemoServer server(o);
        TestProfile s({server.port()});
        s.configure(server.baseUrl());
        run(s.cache().loadCache());
        run(s.cache().synchronize());
        size_t lacking = 0;
        for (const auto &c : s.cache().state().campaigns())
            for (const auto &f : c->fiches)
                lacking += (f->objectId && *f->objectId != 0 && !f->object) ? 1 : 0;
        const quint64 bytesBefore = s.cache().bytesWritten();
        const quint64 writesBefore = s.cache().fileWrites();
        QElapsedTimer t;
        meter.start();
        t.start();
        run(s.cache().loadMissingObjects());
        const double ms = double(t.nsecsElapsed()) / 1e6;
        const double stall = meter.stopMs();
        size_t thumbs = 0, thumbBytes = 0;
        for (const auto &c : s.cache().state().campaigns())
            for (const auto &f : c->fiches)
                if (f->object && f->object->media)
                    for (const auto &m : *f->object->media)
                        if (m.thumbDataUrl) {
                            ++thumbs;
                            thumbBytes += size_t(m.thumbDataUrl->text().size());
                        }
        const quint64 writes = s.cache().fileWrites() - writesBefore;
        std::printf("prefetch: %zu objects (%zu thumbnails, %.1f KB average data URL) in %.0f ms; %llu writes of data.json, "
                    "%.1f MB written in all, final file %.1f MB; longest UI-thread stall %.1f ms\n",
                    lacking, thumbs, thumbs ? double(thumbBytes) / double(thumbs) / 1024 : 0.0, ms,
                    (unsigned long long)writes, double(s.cache().bytesWritten() - bytesBefore) / 1e6,
                    double(QFileInfo(s.dataFile()).size()) / 1e6, stall);
        std::printf("prefetch: without the time bound it would write data.json %zu times\n", lacking / 5 + 1);
    }
    curl_global_cleanup();
    return 0;
}
