#pragma once
// The wire: one curl multi handle, driven without blocking by the event loop of the thread that
// owns the engine, so connections, TLS sessions and DNS answers are reused across requests and
// many exchanges run at once. An exchange is one HTTP request and its answer; redirects, headers
// policy and cookies are the transport's business.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QtGlobal>
#include <curl/curl.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct HttpExchangeRequest {
    QByteArray method;
    QByteArray url;
    // When set, the transfer uses this parse of url instead of parsing the text again; it is
    // only read, so the caller may keep it.
    std::shared_ptr<CURLU> parsedUrl;
    QList<QByteArray> headerLines;          // "name: value" exactly as to be sent
    std::optional<QByteArray> body;
    QByteArray proxy;                       // "" for a direct connection
    QByteArray noProxy;
    qint64 maxBodyBytes = -1;               // reading stops past this many bytes; <0: none
    std::chrono::milliseconds timeLimit{0}; // the whole exchange; 0: none
};

struct HttpExchangeResult {
    enum class Outcome { Answered, SendFailed, BodyFailed, Aborted, TooLarge, TimedOut, CertificateRefused, Stopped };
    // CertificateRefused: the verification's result (X509_V_*), 0 when the chain was sound
    // and the name did not match.
    long certificateResult = 0;
    Outcome outcome = Outcome::SendFailed;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;   // final answer only, names lower case
    QByteArray body;
    QByteArray detail;                      // curl's description of a failure (diagnostics)
    long httpVersion = 0;                   // CURL_HTTP_VERSION_* actually used
    long newConnections = 0;                // connections opened for this exchange
};

struct HttpEngineOptions {
    QByteArray rootsPem;                    // every authority trusted for https
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(20)};
    std::chrono::milliseconds stallTimeout{std::chrono::seconds(60)};
};

class HttpEngine {
public:
    explicit HttpEngine(HttpEngineOptions options);
    // Lives on, and is used from, one thread that runs a Qt event loop. Pending exchanges
    // complete with Outcome::Aborted when it is destroyed.
    ~HttpEngine();
    HttpEngine(const HttpEngine &) = delete;
    HttpEngine &operator=(const HttpEngine &) = delete;

    using Completion = std::function<void(HttpExchangeResult)>;
    // done is called exactly once, on the engine's thread: from its event loop, or before a
    // call of start() (this one or a later one) returns when the outcome is already known, and
    // with Outcome::Aborted when the engine is destroyed. done may call start().
    // Returns an id for stop().
    quint64 start(HttpExchangeRequest request, Completion done);
    // Ends the exchange now with Outcome::Stopped (done is called before this returns); nothing
    // when it has already completed. Never call from inside a completion.
    void stop(quint64 id);

private:
    class Driver;
    std::unique_ptr<Driver> m_driver;
};
