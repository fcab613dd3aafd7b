#include "platform/http_engine.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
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

// Wakes the worker from poll(): an eventfd where there is one, else a pipe. Both ends are
// non-blocking, so a signal never waits and a drain never blocks.
class WakeSignal {
public:
    WakeSignal()
    {
#ifdef __linux__
        m_read = m_write = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#else
        int fds[2];
        if (::pipe(fds) == 0) {
            for (int fd : fds) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
            m_read = fds[0];
            m_write = fds[1];
        }
#endif
    }
    ~WakeSignal()
    {
        if (m_read >= 0)
            ::close(m_read);
        if (m_write >= 0 && m_write != m_read)
            ::close(m_write);
    }
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;

    int fd() const { return m_read; }

    void raise() const
    {
#ifdef __linux__
        const std::uint64_t one = 1;
        const ssize_t r = ::write(m_write, &one, sizeof one);
#else
        const char one = 1;
        const ssize_t r = ::write(m_write, &one, sizeof one);
#endif
        (void)r;   // a full counter or pipe already wakes the reader
    }

    void drain() const
    {
#ifdef __linux__
        std::uint64_t count;
        const ssize_t r = ::read(m_read, &count, sizeof count);
        (void)r;
#else
        char buf[64];
        while (::read(m_read, buf, sizeof buf) > 0) {
        }
#endif
    }

private:
    int m_read = -1;
    int m_write = -1;
};

// Where the worker sleeps while no transfer is under way. A futex costs one call to wait and
// one to wake; a condition variable would add a third, as the mutex it gives back comes out of
// the wait marked as contended. Protocol: take a ticket, publish that you sleep (under the
// caller's lock), then wait with it; open() after the state the sleeper waits for has changed.
class IdleGate {
public:
    std::uint32_t ticket() const { return m_word.load(std::memory_order_acquire); }

    void wait(std::uint32_t ticket, int timeoutMs)
    {
#ifdef __linux__
        timespec ts{};
        if (timeoutMs >= 0) {
            ts.tv_sec = timeoutMs / 1000;
            ts.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
        }
        // Returns at once when the word moved on since the ticket was taken.
        ::syscall(SYS_futex, &m_word, FUTEX_WAIT_PRIVATE, ticket, timeoutMs >= 0 ? &ts : nullptr, nullptr, 0);
#else
        std::unique_lock lock(m_mutex);
        const auto moved = [&] { return m_word.load(std::memory_order_acquire) != ticket; };
        if (timeoutMs < 0)
            m_cv.wait(lock, moved);
        else
            m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), moved);
#endif
    }

    void open()
    {
#ifdef __linux__
        m_word.fetch_add(1, std::memory_order_release);
        ::syscall(SYS_futex, &m_word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
        {
            std::lock_guard lock(m_mutex);
            m_word.fetch_add(1, std::memory_order_release);
        }
        m_cv.notify_one();
#endif
    }

private:
    std::atomic<std::uint32_t> m_word{0};
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex word is 32 bits");
#ifndef __linux__
    std::mutex m_mutex;
    std::condition_variable m_cv;
#endif
};

} // namespace

// The worker drives curl through its socket interface: it polls the sockets curl names and
// tells curl which of them are ready. Unlike curl_multi_perform, which probes every socket of
// every transfer with a poll of its own, this costs one poll per wait. It sleeps only when it
// has nothing to do, so a request handed over while it is still busy needs no wake-up at all;
// and with no transfer under way it sleeps on an IdleGate, which a new request opens without
// a file descriptor to write and read back.
class HttpEngine::Worker {
    static constexpr long kMaxHostConnections = 6;

public:
    explicit Worker(HttpEngineOptions options) : m_options(std::move(options))
    {
        ensureCurlGlobal();
        m_rootsFile = sealedRootsFile(m_options.rootsPem, m_rootsFd);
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
        // Only the worker thread touches the share, so it needs no lock callbacks.
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        m_fds.push_back({m_wake.fd(), POLLIN, 0});
        m_thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_idleGate.open();
        m_wake.raise();
        m_thread.join();
        for (CURL *e : m_idle)
            curl_easy_cleanup(e);
        // Closing the pooled connections reports their sockets: nobody listens any more.
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, static_cast<curl_socket_callback>(nullptr));
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, static_cast<curl_multi_timer_callback>(nullptr));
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
        Waiting waiting = Waiting::No;
        {
            std::lock_guard lock(m_lock);
            if (!m_stopping) {
                m_queue.push_back(std::move(job));
                waiting = m_waiting;
                m_waiting = Waiting::No;
            }
        }
        if (job) {
            job->result.outcome = HttpExchangeResult::Outcome::Aborted;
            finish(*job);
            return;
        }
        if (waiting == Waiting::Idle)
            m_idleGate.open();
        else if (waiting == Waiting::InPoll)
            m_wake.raise();
    }

private:
    using Clock = std::chrono::steady_clock;
    enum class Waiting { No, InPoll, Idle };

    static void finish(Job &job)
    {
        if (job.done)
            job.done(std::move(job.result));
        job.done = nullptr;
    }

    static int onSocket(CURL *, curl_socket_t s, int what, void *user, void *)
    {
        auto *w = static_cast<Worker *>(user);
        auto it = std::find_if(w->m_fds.begin() + 1, w->m_fds.end(), [s](const pollfd &p) { return p.fd == s; });
        if (what == CURL_POLL_REMOVE) {
            if (it != w->m_fds.end())
                w->m_fds.erase(it);
            return 0;
        }
        const short events = static_cast<short>(((what & CURL_POLL_IN) ? POLLIN : 0) | ((what & CURL_POLL_OUT) ? POLLOUT : 0));
        if (it == w->m_fds.end())
            w->m_fds.push_back({s, events, 0});
        else
            it->events = events;
        return 0;
    }

    static int onTimer(CURLM *, long timeoutMs, void *user)
    {
        auto *w = static_cast<Worker *>(user);
        w->m_timerSet = timeoutMs >= 0;
        if (w->m_timerSet)
            w->m_deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        return 0;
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
        if (code == CURLE_OK && status > 0) {
            res.outcome = HttpExchangeResult::Outcome::Answered;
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
            CURL *e = msg->easy_handle;
            const CURLcode code = msg->data.result;
            complete(e, code);
        }
    }

    // Runs curl's timer when it is due; then the milliseconds until it is due again (-1: no
    // timer), rounded up so that a wait never ends before it.
    int runTimer()
    {
        if (!m_timerSet)
            return -1;
        Clock::time_point now = Clock::now();
        if (now >= m_deadline) {
            m_timerSet = false;
            int running = 0;
            curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
            collectDone();
            if (!m_timerSet)
                return -1;
            now = Clock::now();
            if (now >= m_deadline)
                return 0;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - now).count();
        return static_cast<int>(std::min<long long>((left + 999) / 1000, 24 * 3600 * 1000));
    }

    void abortAll(std::deque<std::unique_ptr<Job>> &incoming)
    {
        for (auto &job : incoming) {
            job->result.outcome = HttpExchangeResult::Outcome::Aborted;
            finish(*job);
        }
        for (auto &job : m_active) {
            release(job->easy);
            job->result = {};
            job->result.outcome = HttpExchangeResult::Outcome::Aborted;
            finish(*job);
        }
        m_active.clear();
    }

    void run()
    {
        std::deque<std::unique_ptr<Job>> incoming;
        std::vector<pollfd> ready;
        for (;;) {
            bool stopping;
            {
                std::lock_guard lock(m_lock);
                incoming.swap(m_queue);
                stopping = m_stopping;
                m_waiting = Waiting::No;
            }
            if (stopping) {
                abortAll(incoming);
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
                // Sets curl's timer to "now": the transfer starts below, without a poll.
                curl_multi_add_handle(m_multi, job->easy);
                m_active.push_back(std::move(job));
            }
            incoming.clear();

            // A timer due again at once: only look at the sockets, without sleeping.
            const int timeout = runTimer();
            if (timeout != 0) {
                bool idle;
                std::uint32_t ticket = 0;
                {
                    std::lock_guard lock(m_lock);
                    if (!m_queue.empty() || m_stopping)
                        continue;
                    // No socket to watch: only a new request (or curl's timer) can give work.
                    idle = m_active.empty() && m_fds.size() == 1;
                    if (idle)
                        ticket = m_idleGate.ticket();
                    m_waiting = idle ? Waiting::Idle : Waiting::InPoll;
                }
                if (idle) {
                    m_idleGate.wait(ticket, timeout);
                    continue;
                }
            }
            const int n = ::poll(m_fds.data(), static_cast<nfds_t>(m_fds.size()), timeout);
            if (n <= 0)
                continue;
            if (m_fds[0].revents)
                m_wake.drain();
            // Acting on a socket may add or drop sockets: work from a copy.
            ready.clear();
            for (size_t i = 1; i < m_fds.size(); ++i) {
                if (m_fds[i].revents)
                    ready.push_back(m_fds[i]);
            }
            for (const pollfd &p : ready) {
                // The same reading of poll's answer as curl's own (Curl_socket_check).
                int bits = 0;
                if ((p.events & POLLIN) && (p.revents & (POLLIN | POLLERR | POLLHUP)))
                    bits |= CURL_CSELECT_IN;
                if ((p.events & POLLOUT) && (p.revents & POLLOUT))
                    bits |= CURL_CSELECT_OUT;
                if ((p.events & POLLOUT) && (p.revents & (POLLERR | POLLHUP)))
                    bits |= CURL_CSELECT_ERR;
                if (p.revents & POLLNVAL)
                    bits |= CURL_CSELECT_ERR;
                int running = 0;
                curl_multi_socket_action(m_multi, p.fd, bits, &running);
            }
            collectDone();
        }
    }

    HttpEngineOptions m_options;
    QByteArray m_rootsFile;
    int m_rootsFd = -1;
    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
    WakeSignal m_wake;
    std::thread m_thread;
    std::mutex m_lock;
    IdleGate m_idleGate;
    bool m_stopping = false;
    Waiting m_waiting = Waiting::No;              // how a new job must wake the worker
    std::deque<std::unique_ptr<Job>> m_queue;
    // Worker thread only:
    std::vector<std::unique_ptr<Job>> m_active;
    std::vector<CURL *> m_idle;
    std::vector<pollfd> m_fds;                    // the wake-up first, then curl's sockets
    bool m_timerSet = false;
    Clock::time_point m_deadline;
};

HttpEngine::HttpEngine(HttpEngineOptions options) : m_worker(std::make_unique<Worker>(std::move(options))) {}

HttpEngine::~HttpEngine() = default;

void HttpEngine::start(HttpExchangeRequest request, Completion done)
{
    m_worker->start(std::move(request), std::move(done));
}
