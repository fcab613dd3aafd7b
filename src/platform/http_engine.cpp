#include "platform/http_engine.h"

#include <QSocketNotifier>
#include <QTimer>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <unordered_map>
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
    quint64 id = 0;
    bool sawStatus = false;
    bool tooLarge = false;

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
    const char *b = data;
    const char *e = data + n;
    while (e > b && (e[-1] == '\n' || e[-1] == '\r'))
        --e;
    auto &headers = job->result.headers;
    if (e - b >= 5 && std::memcmp(b, "HTTP/", 5) == 0) {
        // Each status line starts a new answer (1xx interim answers come first): keep the last.
        headers.clear();
        job->sawStatus = true;
        return n;
    }
    if (b == e)
        return n;
    if ((*b == ' ' || *b == '\t') && !headers.isEmpty()) {
        // Obsolete line folding: continues the previous value.
        QByteArray &value = headers.last().second;
        value += ' ';
        value += QByteArrayView(b, e - b).trimmed();
        return n;
    }
    const auto *colon = static_cast<const char *>(std::memchr(b, ':', static_cast<size_t>(e - b)));
    if (!colon || colon == b)
        return n;
    const char *vb = colon + 1;
    const char *ve = e;
    while (vb < ve && (*vb == ' ' || *vb == '\t'))
        ++vb;
    while (ve > vb && (ve[-1] == ' ' || ve[-1] == '\t'))
        --ve;
    // One allocation per name and per value: this runs for every header of every answer.
    headers.append({QByteArrayView(b, colon - b).trimmed().toByteArray().toLower(), QByteArray(vb, ve - vb)});
    return n;
}

constexpr curl_off_t kMaxReservedBody = 64 * 1024 * 1024;

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *job = static_cast<Job *>(user);
    const qint64 max = job->request.maxBodyBytes;
    if (max >= 0 && job->result.body.size() + qint64(size * count) > max) {
        // Returning less than given stops the transfer: nothing past the limit is kept.
        job->tooLarge = true;
        return 0;
    }
    // A body whose length is announced gets its room at once: growing a buffer of megabytes
    // step by step copies and faults it in again at every step, on the UI thread. The
    // announcement is only a hint, so the room it claims is capped.
    if (job->result.body.isEmpty()) {
        curl_off_t announced = -1;
        if (curl_easy_getinfo(job->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
            job->result.body.reserve(static_cast<qsizetype>(std::min<curl_off_t>(
                {announced, kMaxReservedBody, max >= 0 ? curl_off_t(max) : kMaxReservedBody})));
    }
    job->result.body.append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// The trusted roots as one OpenSSL store, built from the PEM text given and nothing else.
// Building it parses every certificate (about 20 ms for the Mozilla set), so it is done once,
// on a thread of its own, and the store is shared by every TLS connection.
X509_STORE *buildRootStore(const QByteArray &pem)
{
    X509_STORE *store = X509_STORE_new();
    if (!store)
        return nullptr;
    BIO *bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    STACK_OF(X509_INFO) *infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
    if (infos) {
        for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO *info = sk_X509_INFO_value(infos, i);
            // A certificate listed twice is refused the second time: harmless.
            if (info->x509)
                X509_STORE_add_cert(store, info->x509);
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    BIO_free(bio);
    // A PEM error left on this thread's queue would be read as the cause of a later failure.
    ERR_clear_error();
    return store;
}

} // namespace

// curl is driven through its socket interface by the event loop of the thread that owns the
// engine: a socket notifier for each socket and direction curl asks to watch, and a timer for
// curl's own. Nothing here blocks: curl never waits on a socket in this mode, and resolves names
// on threads of its own. The answer therefore reaches its caller on the thread that is woken by
// the socket, without any hand-over between threads: on a small answer, waking a second thread
// and then the caller's cost more than the whole exchange on the wire.
class HttpEngine::Driver {
    static constexpr long kMaxHostConnections = 6;

public:
    explicit Driver(HttpEngineOptions options) : m_options(std::move(options))
    {
        ensureCurlGlobal();
        m_roots = std::async(std::launch::async, buildRootStore, m_options.rootsPem).share();
        m_multi = curl_multi_init();
        curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        // A burst of requests (the lists of a synchronisation) shares a few connections per
        // server, as browsers do, instead of opening one each: a server with a short listen
        // queue drops the surplus connection attempts, and each waits a second to be retried.
        curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        m_share = curl_share_init();
        // Only the owning thread touches the share, so it needs no lock callbacks.
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    ~Driver()
    {
        // One at a time: a completion may start another exchange, which is aborted in turn.
        while (!m_active.empty()) {
            std::unique_ptr<Job> job = std::move(m_active.back());
            m_active.pop_back();
            release(job->easy);
            job->result = {};
            job->result.outcome = HttpExchangeResult::Outcome::Aborted;
            finish(*job);
        }
        for (CURL *e : m_idle)
            curl_easy_cleanup(e);
        m_timer.stop();
        m_watches.clear();
        // Closing the pooled connections reports their sockets: nobody listens any more.
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, static_cast<curl_socket_callback>(nullptr));
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, static_cast<curl_multi_timer_callback>(nullptr));
        curl_multi_cleanup(m_multi);
        curl_share_cleanup(m_share);
        if (X509_STORE *roots = m_roots.get())
            X509_STORE_free(roots);
    }

    quint64 start(HttpExchangeRequest request, Completion done)
    {
        auto job = std::make_unique<Job>();
        const quint64 id = job->id = ++m_lastId;
        job->request = std::move(request);
        job->done = std::move(done);
        job->easy = takeEasy();
        if (!job->easy) {
            job->result.outcome = HttpExchangeResult::Outcome::SendFailed;
            job->result.detail = "out of memory";
            finish(*job);
            return id;
        }
        configure(*job);
        curl_multi_add_handle(m_multi, job->easy);
        m_active.push_back(std::move(job));
        // Under way at once rather than at the next turn of the event loop: the request is
        // written before the caller goes on. Never called from inside curl (completions reach
        // their callers through the event loop), so curl may be entered here.
        act(CURL_SOCKET_TIMEOUT, 0);
        return id;
    }

    void stop(quint64 id)
    {
        auto it = std::find_if(m_active.begin(), m_active.end(), [&](const auto &j) { return j->id == id; });
        if (it == m_active.end())
            return;
        std::unique_ptr<Job> job = std::move(*it);
        m_active.erase(it);
        release(job->easy);
        job->result = {};
        job->result.outcome = HttpExchangeResult::Outcome::Stopped;
        finish(*job);
    }

private:
    using NotifierPtr = std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier *)>;
    struct Watch {
        NotifierPtr read{nullptr, dropNotifier};
        NotifierPtr write{nullptr, dropNotifier};
    };

    // A notifier may be dropped from inside its own signal: disabled now, deleted later.
    static void dropNotifier(QSocketNotifier *n)
    {
        n->setEnabled(false);
        n->deleteLater();
    }

    static void finish(Job &job)
    {
        if (job.done)
            job.done(std::move(job.result));
        job.done = nullptr;
    }

    static int onSocket(CURL *, curl_socket_t s, int what, void *user, void *)
    {
        static_cast<Driver *>(user)->watch(s, what);
        return 0;
    }

    static int onTimer(CURLM *, long timeoutMs, void *user)
    {
        auto *d = static_cast<Driver *>(user);
        if (timeoutMs < 0)
            d->m_timer.stop();
        else
            d->m_timer.start(static_cast<int>(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
        return 0;
    }

    // Called for every TLS connection (to a server or to a proxy) before its handshake.
    static CURLcode onSslContext(CURL *, void *sslContext, void *user)
    {
        // Waits only when the first connection comes within milliseconds of the engine's start.
        X509_STORE *roots = static_cast<Driver *>(user)->m_roots.get();
        if (!roots)
            return CURLE_SSL_CACERT_BADFILE;
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX *>(sslContext), roots);
        return CURLE_OK;
    }

    void watch(curl_socket_t s, int what)
    {
        if (what == CURL_POLL_REMOVE) {
            // curl reports a socket gone before it closes it, so a later socket with the same
            // number gets notifiers of its own.
            m_watches.erase(s);
            return;
        }
        Watch &w = m_watches[s];
        arm(w.read, s, QSocketNotifier::Read, (what & CURL_POLL_IN) != 0);
        arm(w.write, s, QSocketNotifier::Write, (what & CURL_POLL_OUT) != 0);
    }

    void arm(NotifierPtr &slot, curl_socket_t s, QSocketNotifier::Type type, bool on)
    {
        if (!on) {
            if (slot)
                slot->setEnabled(false);
            return;
        }
        if (!slot) {
            slot.reset(new QSocketNotifier(s, type));
            // An error or a hang-up shows as readable (or writable): curl reads the socket's
            // state itself.
            const int bits = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
            QObject::connect(slot.get(), &QSocketNotifier::activated, [this, s, bits] { act(s, bits); });
        }
        slot->setEnabled(true);
    }

    void act(curl_socket_t s, int bits)
    {
        int running = 0;
        curl_multi_socket_action(m_multi, s, bits, &running);
        collectDone();
    }

    // Handles are kept between exchanges with their fixed settings; configure() sets again
    // everything that differs between exchanges.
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
        // A transfer that ends while its name is still being resolved (time limit, engine
        // stopping) would otherwise wait here for the resolver thread, which can take as long
        // as the name server does: that thread is left to finish on its own.
        curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);

        // TLS: 1.2 minimum, only the given roots, handed to each connection by onSslContext.
        // curl's own roots (the build's bundle and directory, or a cached store) are all
        // cleared, so nothing of the machine's trust store is read.
        curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char *>(nullptr));
        curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char *>(nullptr));
        curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, static_cast<char *>(nullptr));
        curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, static_cast<char *>(nullptr));
        curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);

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
        // A parse handle set once keeps being used until cleared: set it (or none) every time.
        // The text goes too, so that what curl reports of the URL is this one's.
        curl_easy_setopt(e, CURLOPT_CURLU, r.parsedUrl.get());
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
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeLimit.count()));
        // An announced length past the limit stops the transfer before any of the body.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::max<qint64>(r.maxBodyBytes, 0)));
    }

    void complete(CURL *e, CURLcode code)
    {
        Job *raw = nullptr;
        curl_easy_getinfo(e, CURLINFO_PRIVATE, reinterpret_cast<char **>(&raw));
        auto it = std::find_if(m_active.begin(), m_active.end(), [&](const auto &j) { return j.get() == raw; });
        if (it == m_active.end()) {
            curl_multi_remove_handle(m_multi, e);
            return;
        }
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
        curl_off_t elapsedUs = 0;
        curl_easy_getinfo(e, CURLINFO_TOTAL_TIME_T, &elapsedUs);
        const auto limit = job->request.timeLimit;
        if (code == CURLE_OK && status > 0) {
            res.outcome = HttpExchangeResult::Outcome::Answered;
        } else if (job->tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            res.outcome = HttpExchangeResult::Outcome::TooLarge;
            res.body.clear();
            res.body.squeeze();
        } else if (code == CURLE_OPERATION_TIMEDOUT && limit.count() > 0
                   && elapsedUs / 1000 >= limit.count() - std::min<long long>(limit.count() / 20, 100)) {
            // The overall limit, not a connection that never came or a stalled transfer.
            res.outcome = HttpExchangeResult::Outcome::TimedOut;
            res.body.clear();
        } else if (long proxyResult = 0; code == CURLE_PEER_FAILED_VERIFICATION
                   && !(curl_easy_getinfo(e, CURLINFO_PROXY_SSL_VERIFYRESULT, &proxyResult) == CURLE_OK && proxyResult != 0)) {
            // The server's certificate (a proxy's refused one is a failure to send).
            res.outcome = HttpExchangeResult::Outcome::CertificateRefused;
            curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &res.certificateResult);
            res.detail = curl_easy_strerror(code);
        } else {
            res.outcome = (status > 0 && job->sawStatus) ? HttpExchangeResult::Outcome::BodyFailed
                                                          : HttpExchangeResult::Outcome::SendFailed;
            res.detail = curl_easy_strerror(code);
            if (res.outcome == HttpExchangeResult::Outcome::SendFailed)
                res.headers.clear();
        }
        // The caller waits for the answer, not for the bookkeeping: hand it over first. The job
        // (header list, body the handle points to) lives until the handle has left the multi.
        finish(*job);
        release(e);
    }

    // Back to the idle handles, pointing to nothing of the finished job's.
    void release(CURL *e)
    {
        curl_multi_remove_handle(m_multi, e);
        curl_easy_setopt(e, CURLOPT_CURLU, static_cast<CURLU *>(nullptr));
        m_idle.push_back(e);
    }

    void collectDone()
    {
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            // Read before completing: a completion that starts an exchange may end msg's life.
            CURL *e = msg->easy_handle;
            const CURLcode code = msg->data.result;
            complete(e, code);
        }
    }

    HttpEngineOptions m_options;
    std::shared_future<X509_STORE *> m_roots;
    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
    QTimer m_timer;                               // curl's timer
    std::unordered_map<curl_socket_t, Watch> m_watches;
    std::vector<std::unique_ptr<Job>> m_active;
    std::vector<CURL *> m_idle;
    quint64 m_lastId = 0;
};

HttpEngine::HttpEngine(HttpEngineOptions options) : m_driver(std::make_unique<Driver>(std::move(options))) {}

HttpEngine::~HttpEngine() = default;

quint64 HttpEngine::start(HttpExchangeRequest request, Completion done)
{
    return m_driver->start(std::move(request), std::move(done));
}

void HttpEngine::stop(quint64 id)
{
    m_driver->stop(id);
}
