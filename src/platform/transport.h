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
#include <memory>
#include <optional>

struct HttpRequest {
    QString method = QStringLiteral("GET");
    QString url;                                // absolute URL
    QList<QPair<QString, QString>> headers;     // names compared without regard to case
    std::optional<QByteArray> body;
};

struct HttpResponse {
    int status = 0;
    QString statusText;                         // the standard reason phrase, "" when none
    QString url;                                // the URL that finally answered
    QList<QPair<QString, QString>> headers;     // names in lower case, values UTF-8
    QByteArray body;

    bool successful() const { return status >= 200 && status <= 299; }
};

// For tests only: the application always uses the defaults.
struct TransportOptions {
    QList<int> extraAllowedPorts;               // ports allowed besides the scheme's default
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

    // End of process: writes the jar to .cookies and completes when the write has finished.
    QCoro::Task<void> writeCookiesAtExit();

    QString cookieFilePath() const;
    // The per-user cache directory it was made with.
    QString cacheDir() const;

private:
    std::unique_ptr<TransportPrivate> d;
};
