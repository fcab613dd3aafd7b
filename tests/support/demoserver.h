#pragma once
// Starts the bundled demo CollectiveAccess server (tools/ca-demo-server) as a child process on
// 127.0.0.1 with a free port, for tests and benchmarks. The process stops with the object.
//
//   DemoServer server;                       // generated collection, account demo/demo
//   QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
//   settings.baseUrl = server.baseUrl();     // "http://127.0.0.1:PORT"
//
//   DemoServer::Options o;
//   o.mode2x = true; o.fail = {"list_id%3A125=500"}; o.dropWrite = {"done"};
//   DemoServer faulty(o);
//   ... faulty.requestLog() ...              // one JSON object per request served
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "platform/json.h"

class DemoServer {
public:
    struct Options {
        QString dataset;          // JSON dataset file; empty: the generator
        int campaigns = -1;       // generator numbers; -1: the server's defaults (6 campaigns,
        int fichesPerCampaign = -1;  // 25 fiches each, seed 2026)
        int seed = -1;
        bool mode2x = false;      // answer like a 2.x server (services under /service.php/json)
        bool profileLists = false;  // the five lists of the installation profile (--list-ids profile)
        bool editListIdnos = false; // list values of the edit format as item idnos (2.0.11 release)
        bool strictTokens = false;  // a token used by two requests at once stops working
        int tokenRequests = 0;      // a token stops working after this many requests; 0: never
        int latencyMs = 0;        // delay of every answer
        int recordCostMs = 0;     // server time spent per record read (item read or find hit with bundles)
        bool admin = false;       // serve POST /_admin/... (touch, relate, unrelate, delete, create)
        QString timeZone;         // the server's time zone for "modified" searches; empty: UTC
        QStringList accounts;     // further "user:password" accounts besides demo/demo
        QStringList fail;         // "REGEX=STATUS": answer STATUS to matching requests
        QStringList malformed;    // "REGEX": answer a body that is not JSON
        QStringList dropConnection;  // "REGEX": close the connection mid-answer
        QStringList dropWrite;    // element or sub-element codes whose written values are dropped
        QString listen = QStringLiteral("127.0.0.1:0");  // "127.0.0.1:80" for end-to-end runs as root
        QStringList extraArgs;    // anything else, passed as is
    };

    DemoServer();
    explicit DemoServer(const Options &options);
    ~DemoServer();
    DemoServer(const DemoServer &) = delete;
    DemoServer &operator=(const DemoServer &) = delete;

    bool isRunning() const;
    QString errorString() const;  // why the start failed, with the server's own message
    quint16 port() const;
    QString baseUrl() const;      // "http://127.0.0.1:PORT" ("http://127.0.0.1" on port 80), no trailing slash
    QString logPath() const;
    qint64 processId() const;     // 0 when not running

    // The requests served so far, one object each: method, path, query and target (with the
    // token value replaced by "{token}"), status, authorization ("none" or the scheme), token
    // ("none", "valid", "invalid"), contentType and body when sent, dropped when cut.
    std::vector<Json> requestLog() const;
    void clearLog();

    void stop();

    // Path of the server binary.
    static QString executable();

    // A dataset generated with these generator arguments (e.g. "--campaigns", "2"), changed by
    // edit, written into dir; empty when the generator failed.
    static QString editedDataset(const QTemporaryDir &dir, const QStringList &generatorArgs,
                                 const std::function<void(Json &)> &edit);

private:
    bool start(const Options &options);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    QString error_;
    QString host_;
    quint16 port_ = 0;
};
