// Cost of the transport per request against a plain libcurl easy handle that reuses its
// connection: 2,000 sequential GETs of a small JSON body from a local keep-alive server,
// awaited one after another on the event loop. Rounds alternate to spread machine noise.
// Usage: bench_transport [requests] [rounds] [baseline|transport]
// Naming one side runs only that side, for profiling it alone.
#include "platform/heap.h"
#include "platform/errors.h"
#include "platform/transport.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <QTimer>
#include <curl/curl.h>
#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kBody =
    R"({"ok":true,"total":3,"results":[{"id":101,"idno":"REC-2024-0001","display_label":"Fiche 1"},)"
    R"({"id":102,"idno":"REC-2024-0002","display_label":"Fiche 2"},{"id":103,"idno":"REC-2024-0003","display_label":"Fiche 3"}]})";

size_t collect(char *data, size_t size, size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

// The baseline: one easy handle, its connection kept between requests.
double curlRound(CURL *easy, const std::string &url, int requests)
{
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        body.clear();
        if (curl_easy_perform(easy) != CURLE_OK || body.size() != kBody.size()) {
            std::fprintf(stderr, "baseline request failed\n");
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QCoro::Task<double> transportRound(Transport &transport, const QString &url, int requests)
{
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        HttpRequest r;
        r.url = url;
        const HttpResponse res = co_await transport.sendRequest(r);
        if (res.status != 200 || res.body.size() != static_cast<qsizetype>(kBody.size())) {
            std::fprintf(stderr, "transport request failed\n");
            std::exit(1);
        }
    }
    co_return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (client, worker and in-process server threads), in ms: less
// sensitive than wall time to other work on the machine.
double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

long peakRssKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    tuneHeapForUiThread();   // as the application does
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    const bool runBaseline = only != "transport";
    const bool runTransport = only != "baseline";

    httplib::Server server;
    server.set_keep_alive_max_count(1000000);
    server.set_keep_alive_timeout(5);
    // cpp-httplib writes head and body separately: without TCP_NODELAY (inherited by accepted
    // sockets) Nagle and delayed ACKs add 40 ms to every answer.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    server.Get("/items.json", [](const httplib::Request &, httplib::Response &res) { res.set_content(kBody, "application/json"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/items.json";

    QTemporaryDir cacheDir;
    TransportOptions options;
    options.extraAllowedPorts = {port};
    auto transport = std::make_unique<Transport>(cacheDir.path(), options);
    CURL *easy = curl_easy_init();

    std::vector<double> baseline, ours, baselineCpu, oursCpu;
    auto run = [&]() -> QCoro::Task<void> {
        // Warm-up: connections open, caches filled.
        curlRound(easy, url, 50);
        co_await transportRound(*transport, QString::fromStdString(url), 50);
        for (int r = 0; r < rounds; ++r) {
            double cpu = cpuMs();
            double ms = 0;
            if (runBaseline)
                ms = curlRound(easy, url, requests);
            baseline.push_back(ms);
            baselineCpu.push_back(cpuMs() - cpu);
            cpu = cpuMs();
            ms = 0;
            // Not in a conditional expression: g++ 12 evaluates a co_await there whatever the condition.
            if (runTransport)
                ms = co_await transportRound(*transport, QString::fromStdString(url), requests);
            ours.push_back(ms);
            oursCpu.push_back(cpuMs() - cpu);
        }
        QCoreApplication::quit();
    };
    QTimer::singleShot(0, [&] { auto t = run(); });
    app.exec();

    curl_easy_cleanup(easy);
    transport.reset();
    server.stop();
    serving.join();

    std::printf("bench_transport: %d sequential GETs of a %zu-byte JSON body, %d rounds\n", requests, kBody.size(), rounds);
    for (int r = 0; r < rounds; ++r)
        std::printf("  round %d: libcurl easy handle %8.1f ms (cpu %7.1f)   Transport %8.1f ms (cpu %7.1f)   ratio %.2f\n", r + 1,
                    baseline[r], baselineCpu[r], ours[r], oursCpu[r], ours[r] / baseline[r]);
    const double bestBaseline = *std::min_element(baseline.begin(), baseline.end());
    const double bestOurs = *std::min_element(ours.begin(), ours.end());
    const double ratio = bestOurs / bestBaseline;
    std::printf("  best: libcurl easy handle %.1f ms (%.1f us/request), Transport %.1f ms (%.1f us/request)\n", bestBaseline,
                1000 * bestBaseline / requests, bestOurs, 1000 * bestOurs / requests);
    const double bestBaselineCpu = *std::min_element(baselineCpu.begin(), baselineCpu.end());
    const double bestOursCpu = *std::min_element(oursCpu.begin(), oursCpu.end());
    if (runBaseline && runTransport) {
        std::printf("  ratio Transport / baseline: %.2f (target <= 1.20: %s)\n", ratio, ratio <= 1.2 ? "met" : "NOT met");
        std::printf("  cpu time, best round: libcurl easy handle %.1f ms, Transport %.1f ms, ratio %.2f\n", bestBaselineCpu,
                    bestOursCpu, bestOursCpu / bestBaselineCpu);
    } else {
        std::printf("  cpu time, best round: %.1f ms (%.1f us/request)\n", runBaseline ? bestBaselineCpu : bestOursCpu,
                    1000 * (runBaseline ? bestBaselineCpu : bestOursCpu) / requests);
    }
    std::printf("  peak memory (ru_maxrss): %.1f MiB\n", peakRssKiB() / 1024.0);
    return 0;
}
