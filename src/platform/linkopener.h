#pragma once
// Hands external URLs (http, https, mailto, tel) to the platform's default handler.
#include <QObject>
#include <QString>
#include <QCoroTask>

class LinkOpener : public QObject {
    Q_OBJECT
public:
    explicit LinkOpener(QObject *parent = nullptr);

    static bool isAllowed(const QString &url);
    // Raises std::runtime_error "Not allowed to open url {url}" for a refused URL, or the
    // platform's failure when the handler cannot be started. Does not wait for the browser.
    virtual QCoro::Task<void> openUrl(const QString &url);

signals:
    void opened(const QString &url);
};
