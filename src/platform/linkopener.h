#pragma once
// Hands external URLs (http, https, mailto, tel) to the platform's default handler.
#include <QObject>
#include <QString>
#include <QCoroTask>
#include <functional>

class LinkOpener : public QObject {
    Q_OBJECT
public:
    explicit LinkOpener(QObject *parent = nullptr);

    // True when the URL text, unchanged and letter case included, begins with "mailto:",
    // "tel:", "http://" or "https://".
    static bool isAllowed(const QString &url);
    // Raises std::runtime_error "Not allowed to open url {url}" for a refused URL, or the
    // platform's failure when the handler cannot be started. Does not wait for the browser.
    virtual QCoro::Task<void> openUrl(const QString &url);
    // Opens a file the program has just written with the platform's handler for its type: the
    // path must be absolute and name an existing regular file, which is handed over as its
    // file: URL and nothing else. Raises std::runtime_error "Not allowed to open file {path}"
    // otherwise, or the platform's failure.
    virtual QCoro::Task<void> openFile(const QString &path);

    // Tried when the platform's opener command cannot be started (the application sets the
    // toolkit's own way of opening a URL, which this module cannot reach). Returns success.
    void setFallback(std::function<bool(const QString &)> fallback);

signals:
    void opened(const QString &url);

private:
    // Starts the platform's opener with the URL as its one argument (no shell).
    void handOver(const QString &url);

    std::function<bool(const QString &)> m_fallback;
};
