#pragma once
// HTTP(S) transport: our code does scope, header policy, redirects and the cookie jar;
// libcurl does the wire, driven without blocking by the event loop of the transport's thread.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QCoroTask>
#include <chrono>
#include <functional>
#include <vector>
#include <memory>
#include <optional>

// What one answer may weigh and how long its whole exchange (redirects included) may take.
// A server that sends without end, or a byte a second, must not hold memory or a
// synchronisation for ever.
struct AnswerLimits {
    qint64 maxBodyBytes;
    std::chrono::milliseconds timeLimit;
};
// Web-service answers: a find over tens of thousands of fiches is a few megabytes.
inline constexpr AnswerLimits kJsonAnswerLimits{64LL * 1024 * 1024, std::chrono::minutes(3)};
// Full-size media files (photographs, scans of documents).
inline constexpr AnswerLimits kMediaAnswerLimits{256LL * 1024 * 1024, std::chrono::minutes(10)};
// Thumbnails, kept in data.json as data URLs.
inline constexpr AnswerLimits kThumbnailAnswerLimits{4LL * 1024 * 1024, std::chrono::minutes(1)};

// Lets its holder stop the requests that carry it; a stopped request fails with
// TransportError::Kind::Stopped. Used from the UI thread only.
class RequestStop {
public:
    void stop();
    bool stopped() const { return m_stopped; }
    // Called once at stop(); the returned id removes it.
    int onStop(std::function<void()> callback);
    void forget(int id);

private:
    bool m_stopped = false;
    int m_next = 0;
    std::vector<std::pair<int, std::function<void()>>> m_callbacks;
};

struct HttpRequest {
    QString method = QStringLiteral("GET");
    QString url;                                // absolute URL
    QList<QPair<QString, QString>> headers;     // names compared without regard to case
    std::optional<QByteArray> body;
    // The configured server's address: the request and its redirects must stay on its scheme,
    // host and port (whichever port) and under its path. Empty: any host on the default ports.
    QString scope;
    AnswerLimits limits = kJsonAnswerLimits;
    std::shared_ptr<RequestStop> stop;          // none: runs to its end
};

struct HttpResponse {
    int status = 0;
    QString statusText;                         // the standard reason phrase, "" when none
    QString url;                                // the URL that finally answered
    QList<QPair<QString, QString>> headers;     // names in lower case, values UTF-8
    QByteArray body;
    // The server refused the request with 431 and its cookies were dropped before a retry.
    bool cookiesDropped = false;

    bool successful() const { return status >= 200 && status <= 299; }
};

// For tests only: the application always uses the defaults.
struct TransportOptions {
    QList<int> extraAllowedPorts;               // ports allowed besides the default, without a scope
    QByteArray extraRootsPem;                   // trusted besides the compiled-in roots
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(20)};
    // A transfer that receives nothing for this long fails like a lost connection.
    std::chrono::milliseconds stallTimeout{std::chrono::seconds(60)};
};

class TransportPrivate;

class Transport : public QObject {
    Q_OBJECT
public:
    // Creates cacheDir if missing, opens (creating it empty) cacheDir/.cookies and loads the jar.
    // Throws StoreError when the directory or the file cannot be created or opened.
    explicit Transport(const QString &cacheDir, TransportOptions options = {}, QObject *parent = nullptr);
    ~Transport() override;

    // Raises TransportError. Completes on the thread that called it (the UI thread).
    QCoro::Task<HttpResponse> sendRequest(HttpRequest request);

    // Cookies of the jar that a request to url would carry, dropped (a server that answers
    // 431 to its own cookies); the cookie file is rewritten. Returns how many were dropped.
    int dropCookiesFor(const QString &url);

    // End of process: writes the jar to .cookies and completes when the write has finished.
    QCoro::Task<void> writeCookiesAtExit();

    QString cookieFilePath() const;
    // The per-user cache directory it was made with.
    QString cacheDir() const;

private:
    std::unique_ptr<TransportPrivate> d;
};
