/*
 * Runs the demo server executable as a child process for a test and gives access to its address
 * and its request log. Options become command line arguments; start() then reads the server's
 * output until it announces host and port, and only from there on does isRunning() hold. Each
 * start gets a new temporary directory for the log, which the server writes and requestLog()
 * parses. stop() ends the process but keeps the directory, so the log can still be read
 * afterwards.
 */
#include "support/demoserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <csignal>
#include <sys/prctl.h>

DemoServer::DemoServer() : DemoServer(Options{}) {}

// The result of start() is not passed on, as a constructor returns nothing. Callers check
// isRunning() and read errorString() when it is false.
DemoServer::DemoServer(const Options &options) { start(options); }

DemoServer::~DemoServer() { stop(); }

QString DemoServer::executable() { return QStringLiteral(CA_DEMO_SERVER_PATH); }

// Lets the server generate a dataset, changes it through edit and writes the result to a second
// file, whose path can go into Options::dataset. An empty path reports a failed run or a file that
// cannot be opened. Both files live in the caller's directory, which must outlast their use.
QString DemoServer::editedDataset(const QTemporaryDir &dir, const QStringList &generatorArgs,
                                  const std::function<void(Json &)> &edit)
{
    const QString raw = dir.filePath(QStringLiteral("generated.json"));
    QProcess p;
    p.start(executable(), generatorArgs + QStringList{QStringLiteral("--dump-dataset"), raw});
    // A benchmark's collection of 100,000 fiches takes a while on a loaded machine.
    if (!p.waitForFinished(180000) || p.exitCode() != 0)
        return {};
    QFile in(raw);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    Json dataset = Json::parse(in.readAll().toStdString());
    edit(dataset);
    const QString path = dir.filePath(QStringLiteral("dataset.json"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(QByteArray::fromStdString(dataset.dump()));
    return path;
}

bool DemoServer::start(const Options &o) {
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) {
        error_ = QStringLiteral("cannot create a temporary directory");
        return false;
    }
    QStringList args{QStringLiteral("--listen"), o.listen, QStringLiteral("--log"), logPath()};
    if (!o.dataset.isEmpty()) args << QStringLiteral("--dataset") << o.dataset;
    // For these three numbers a negative value means "not given", so 0 is still passed on. The
    // token, latency and cost options below are left out at 0.
    if (o.campaigns >= 0) args << QStringLiteral("--campaigns") << QString::number(o.campaigns);
    if (o.fichesPerCampaign >= 0) args << QStringLiteral("--fiches-per-campaign") << QString::number(o.fichesPerCampaign);
    if (o.seed >= 0) args << QStringLiteral("--seed") << QString::number(o.seed);
    if (o.mode2x) args << QStringLiteral("--mode") << QStringLiteral("2x");
    if (o.profileLists) args << QStringLiteral("--list-ids") << QStringLiteral("profile");
    if (o.editListIdnos) args << QStringLiteral("--edit-list-values") << QStringLiteral("idno");
    if (o.strictTokens) args << QStringLiteral("--strict-tokens");
    if (o.tokenRequests > 0) args << QStringLiteral("--token-requests") << QString::number(o.tokenRequests);
    if (o.latencyMs > 0) args << QStringLiteral("--latency-ms") << QString::number(o.latencyMs);
    if (o.recordCostMs > 0) args << QStringLiteral("--record-cost-ms") << QString::number(o.recordCostMs);
    if (o.admin) args << QStringLiteral("--admin");
    if (!o.timeZone.isEmpty()) args << QStringLiteral("--time-zone") << o.timeZone;
    for (const auto &a : o.accounts) args << QStringLiteral("--account") << a;
    for (const auto &f : o.fail) args << QStringLiteral("--fail") << f;
    for (const auto &f : o.malformed) args << QStringLiteral("--malformed") << f;
    for (const auto &f : o.dropConnection) args << QStringLiteral("--drop-connection") << f;
    for (const auto &f : o.dropWrite) args << QStringLiteral("--drop-write") << f;
    args << o.extraArgs;

    process_ = std::make_unique<QProcess>();
    // The error output stays separate, so it cannot mix into the line being searched for and is at
    // hand for the failure message.
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    // A test that crashes must not leave its server behind.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_->start(executable(), args);
    if (!process_->waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start %1: %2").arg(executable(), process_->errorString());
        process_.reset();
        return false;
    }
    // The server prints "listening on HOST:PORT" once it accepts connections.
    static const QRegularExpression line(QStringLiteral("listening on (.+):(\\d+)"));
    QByteArray out;
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        // The time left is raised to at least 1 ms, because a negative value would make
        // waitForReadyRead() wait without limit.
        if (process_->canReadLine() || process_->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            // Output is collected over the rounds, since the line may arrive in pieces.
            out += process_->readAll();
            auto m = line.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                host_ = m.captured(1);
                port_ = static_cast<quint16>(m.captured(2).toUInt());
                return true;
            }
        }
        if (process_->state() != QProcess::Running) break;
    }
    // Gives a server that is just ending up to a second, so its last error output is there to be
    // read. The message must be built before stop(), which destroys the process object.
    process_->waitForFinished(1000);
    error_ = QStringLiteral("the demo server did not start: %1")
                 .arg(QString::fromUtf8(out + process_->readAllStandardError()).trimmed());
    stop();
    return false;
}

qint64 DemoServer::processId() const { return process_ ? process_->processId() : 0; }

// The port is part of the test because a process can run without having announced its address yet.
bool DemoServer::isRunning() const { return process_ && process_->state() == QProcess::Running && port_ != 0; }

QString DemoServer::errorString() const { return error_; }

quint16 DemoServer::port() const { return port_; }

QString DemoServer::baseUrl() const {
    // On the default port the URL has no port, as users write it.
    if (port_ == 80) return QStringLiteral("http://%1").arg(host_);
    return QStringLiteral("http://%1:%2").arg(host_).arg(port_);
}

QString DemoServer::logPath() const { return dir_ ? dir_->filePath(QStringLiteral("requests.jsonl")) : QString(); }

std::vector<Json> DemoServer::requestLog() const {
    std::vector<Json> entries;
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly)) return entries;
    for (const QByteArray &l : f.readAll().split('\n')) {
        if (l.trimmed().isEmpty()) continue;
        // Parsing without exceptions lets a line that the server has only half written be skipped.
        Json j = Json::parse(l.toStdString(), nullptr, false);
        if (!j.is_discarded()) entries.push_back(std::move(j));
    }
    return entries;
}

void DemoServer::clearLog() {
    // The server appends to the same file: truncating keeps its handle valid.
    QFile f(logPath());
    if (f.exists()) f.resize(0);
}

// Asks the server to end and kills it if it is still there after five seconds. Calling it again,
// or after a failed start, does nothing.
void DemoServer::stop() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
}
