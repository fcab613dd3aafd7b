#include "platform/http_engine.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensureCurlGlobal()
{
    static CurlGlobal once;   // curl_global_init is not thread-safe on every build: do it once
    (void)once;
}

struct Job {
    HttpExchangeRequest request;
    HttpEngine::Completion done;
    HttpExchangeResult result;
    curl_slist *headers = nullptr;
    CURL *easy = nullptr;
    bool sawStatus = false;

    ~Job()
    {
        if (headers)
            curl_slist_free_all(headers);
    }
};

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *job = static_cast<Job *>(user);
    const size_t n = size * count;
    QByteArray line(data, static_cast<qsizetype>(n));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    auto &headers = job->result.headers;
    if (line.startsWith("HTTP/")) {
        // Each status line starts a new answer (1xx interim answers come first): keep the last.
        headers.clear();
        job->sawStatus = true;
        return n;
    }
    if (line.isEmpty())
        return n;
    if ((line[0] == ' ' || line[0] == '\t') && !headers.isEmpty()) {
        // Obsolete line folding: continues the previous value.
        headers.last().second += ' ' + line.trimmed();
        return n;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return n;
    QByteArray value = line.mid(colon + 1);
    qsizetype b = 0, e = value.size();
    while (b < e && (value[b] == ' ' || value[b] == '\t'))
        ++b;
    while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t'))
        --e;
    headers.append({line.left(colon).trimmed().toLower(), value.mid(b, e - b)});
    return n;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *job = static_cast<Job *>(user);
    job->result.body.append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// curl copies a CA blob into every transfer's connection settings (twice, with the proxy's),
// which costs a copy of the whole root set per request. A file name is cheap to copy and lets
// curl keep the parsed store between connections. The file is an anonymous, sealed in-memory
// file of this process, holding exactly the roots given: nothing outside can change it.
// Empty when the platform has no such file: the caller then falls back to the blob.
QByteArray sealedRootsFile(const QByteArray &pem, int &fd)
{
    fd = -1;
#ifdef __linux__
    const int f = ::memfd_create("tallivo-roots", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (f < 0)
        return {};
    qsizetype off = 0;
    while (off < pem.size()) {
        const ssize_t n = ::write(f, pem.constData() + off, static_cast<size_t>(pem.size() - off));
        if (n <= 0) {
            ::close(f);
            return {};
        }
        off += n;
    }
    if (::fcntl(f, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(f);
        return {};
    }
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(f);
    // The path is only usable where /proc is mounted.
    const int probe = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        ::close(f);
        return {};
    }
    ::close(probe);
    fd = f;
    return path;
#else
    (void)pem;
    return {};
#endif
}

} // namespace

class HttpEngine::Worker {
public:
    explicit Worker(HttpEngineOptions options) : m_options(std::move(options))
    {
        ensureCurlGlobal();
        m_rootsFile = sealedRootsFile(m_options.rootsPem, m_rootsFd);
        m_multi = curl_multi_init();
        curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        m_share = curl_share_init();
        // Only the worker thread touches the share, so it needs no lock callbacks.
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        m_thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        curl_multi_wakeup(m_multi);
        m_thread.join();
        for (CURL *e : m_idle)
            curl_easy_cleanup(e);
        curl_multi_cleanup(m_multi);
        curl_share_cleanup(m_share);
        if (m_rootsFd >= 0)
            ::close(m_rootsFd);
    }

    void start(HttpExchangeRequest request, Completion done)
    {
        auto job = std::make_unique<Job>();
        job->request = std::move(request);
        job->done = std::move(done);
        {
            std::lock_guard lock(m_lock);
            if (!m_stopping) {
                m_queue.push_back(std::move(job));
                job.reset();
            }
        }
        if (job) {
            job->result.outcome = HttpExchangeResult::Outcome::Aborted;
            finish(*job);
            return;
        }
        curl_multi_wakeup(m_multi);
    }

private:
    static void finish(Job &job)
    {
        if (job.done)
            job.done(std::move(job.result));
        job.done = nullptr;
    }

    // Handles are kept between exchanges and never reset: curl copies the root certificates
    // into every handle they are set on, which would cost a copy of the whole set per request.
    CURL *takeEasy()
    {
        if (!m_idle.empty()) {
            CURL *e = m_idle.back();
            m_idle.pop_back();
            return e;
        }
        CURL *e = curl_easy_init();
        if (!e)
            return nullptr;
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_SHARE, m_share);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

        // TLS: 1.2 minimum, only the given roots; the build's default bundle and directory
        // are cleared so nothing of the machine's trust store is read.
        curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char *>(nullptr));
        curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, static_cast<char *>(nullptr));
        if (!m_rootsFile.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_CAINFO, m_rootsFile.constData());
            curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, m_rootsFile.constData());
        } else {
            curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char *>(nullptr));
            curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, static_cast<char *>(nullptr));
            curl_blob blob{const_cast<char *>(m_options.rootsPem.constData()),
                           static_cast<size_t>(m_options.rootsPem.size()), CURL_BLOB_NOCOPY};
            curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
            curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
        }

        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connectTimeout.count()));
        const long stallSeconds = std::max<long>(1, static_cast<long>((m_options.stallTimeout.count() + 999) / 1000));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stallSeconds);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
        return e;
    }

    // Everything that differs between exchanges is set again on every use.
    void configure(Job &job)
    {
        CURL *e = job.easy;
        const HttpExchangeRequest &r = job.request;
        curl_easy_setopt(e, CURLOPT_PRIVATE, &job);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &job);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &job);
        curl_easy_setopt(e, CURLOPT_URL, r.url.constData());
        // On https, wait for the first connection's ALPN answer so that parallel requests share
        // one HTTP/2 connection; on plain http it would hold them back until an answer.
        curl_easy_setopt(e, CURLOPT_PIPEWAIT, r.url.startsWith("https:") ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_PROXY, r.proxy.constData());
        curl_easy_setopt(e, CURLOPT_NOPROXY, r.noProxy.constData());

        for (const QByteArray &line : r.headerLines)
            job.headers = curl_slist_append(job.headers, line.constData());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, job.headers);

        const char *custom = nullptr;
        if (r.body || r.method == "POST" || r.method == "PUT") {
            static const char empty[] = "";
            curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body ? r.body->constData() : empty);
            if (r.method != "POST")
                custom = r.method.constData();
        } else if (r.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
            if (r.method != "GET")
                custom = r.method.constData();
        }
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, custom);
    }

    void complete(CURL *e, CURLcode code)
    {
        Job *raw = nullptr;
        curl_easy_getinfo(e, CURLINFO_PRIVATE, reinterpret_cast<char **>(&raw));
        curl_multi_remove_handle(m_multi, e);
        auto it = std::find_if(m_active.begin(), m_active.end(), [&](const auto &j) { return j.get() == raw; });
        if (it == m_active.end())
            return;
        std::unique_ptr<Job> job = std::move(*it);
        m_active.erase(it);

        long status = 0, version = 0, connects = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(e, CURLINFO_HTTP_VERSION, &version);
        curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
        HttpExchangeResult &res = job->result;
        res.status = static_cast<int>(status);
        res.httpVersion = version;
        res.newConnections = connects;
        if (code == CURLE_OK && status > 0) {
            res.outcome = HttpExchangeResult::Outcome::Answered;
        } else {
            res.outcome = (status > 0 && job->sawStatus) ? HttpExchangeResult::Outcome::BodyFailed
                                                          : HttpExchangeResult::Outcome::SendFailed;
            res.detail = curl_easy_strerror(code);
            if (res.outcome == HttpExchangeResult::Outcome::SendFailed)
                res.headers.clear();
        }
        m_idle.push_back(e);
        finish(*job);
    }

    void run()
    {
        for (;;) {
            std::deque<std::unique_ptr<Job>> incoming;
            bool stopping;
            {
                std::lock_guard lock(m_lock);
                incoming.swap(m_queue);
                stopping = m_stopping;
            }
            if (stopping) {
                for (auto &job : incoming) {
                    job->result.outcome = HttpExchangeResult::Outcome::Aborted;
                    finish(*job);
                }
                for (auto &job : m_active) {
                    curl_multi_remove_handle(m_multi, job->easy);
                    m_idle.push_back(job->easy);
                    job->result = {};
                    job->result.outcome = HttpExchangeResult::Outcome::Aborted;
                    finish(*job);
                }
                m_active.clear();
                return;
            }
            for (auto &job : incoming) {
                job->easy = takeEasy();
                if (!job->easy) {
                    job->result.outcome = HttpExchangeResult::Outcome::SendFailed;
                    job->result.detail = "out of memory";
                    finish(*job);
                    continue;
                }
                configure(*job);
                curl_multi_add_handle(m_multi, job->easy);
                m_active.push_back(std::move(job));
            }
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int left = 0;
            while (CURLMsg *msg = curl_multi_info_read(m_multi, &left)) {
                if (msg->msg == CURLMSG_DONE)
                    complete(msg->easy_handle, msg->data.result);
            }
            curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
    }

    HttpEngineOptions m_options;
    QByteArray m_rootsFile;
    int m_rootsFd = -1;
    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
    std::thread m_thread;
    std::mutex m_lock;
    bool m_stopping = false;
    std::deque<std::unique_ptr<Job>> m_queue;
    std::vector<std::unique_ptr<Job>> m_active;   // worker thread only
    std::vector<CURL *> m_idle;                   // worker thread only
};

HttpEngine::HttpEngine(HttpEngineOptions options) : m_worker(std::make_unique<Worker>(std::move(options))) {}

HttpEngine::~HttpEngine() = default;

void HttpEngine::start(HttpExchangeRequest request, Completion done)
{
    m_worker->start(std::move(request), std::move(done));
}
