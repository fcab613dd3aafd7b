// The link opener: which URLs may leave the program, and how they are handed to the platform.
#include "platform/linkopener.h"

#include <QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <stdexcept>

// The failure's text, or "<no failure>" (caught inside a coroutine: QCoro::waitFor never
// returns when the awaited task throws).
static QCoro::Task<QString> captureFailure(QCoro::Task<void> task)
{
    try {
        // The task can only be moved, and awaiting it here rethrows its exception inside this
        // coroutine, where it can be caught.
        co_await std::move(task);
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QStringLiteral("<no failure>");
}

// Runs the task to its end with the event loop turning and gives its outcome as text, so success
// and failure are both checked by comparing strings.
static QString failureOf(QCoro::Task<void> task)
{
    return QCoro::waitFor(captureFailure(std::move(task)));
}

// The tests that open something put a directory of their own on PATH, holding either a recording
// script named xdg-open or nothing at all. What the script logs, the opened signal and the
// fallback then show what LinkOpener did.
class TestLinkOpener : public QObject {
    Q_OBJECT

private slots:
    void isAllowed_data();
    void isAllowed();
    void refusedUrlOpensNothing();
    void urlReachesOpenerAsOneArgument_data();
    void urlReachesOpenerAsOneArgument();
    void fallbackWhenOpenerCannotStart();
    void fileIsHandedAsItsFileUrl();
    void fileOpeningRefusesWhatIsNotAWrittenFile_data();
    void fileOpeningRefusesWhatIsNotAWrittenFile();
};

void TestLinkOpener::isAllowed_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << QStringLiteral("https://musee.example.org/providence/index.php") << true;
    QTest::newRow("http") << QStringLiteral("http://example.org") << true;
    QTest::newRow("http bare scheme") << QStringLiteral("http://") << true;
    QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.org") << true;
    QTest::newRow("tel") << QStringLiteral("tel:+33100000000") << true;
    QTest::newRow("tel empty") << QStringLiteral("tel:") << true;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.org/x") << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    // Refused although schemes are case-insensitive in URLs; callers must pass the scheme in lower
    // case.
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://example.org") << false;
    QTest::newRow("mixed-case mailto") << QStringLiteral("Mailto:a@example.org") << false;
    QTest::newRow("leading blank") << QStringLiteral(" https://example.org") << false;
    QTest::newRow("http without slashes") << QStringLiteral("http:example.org") << false;
    QTest::newRow("https single slash") << QStringLiteral("https:/example.org") << false;
    QTest::newRow("scheme-relative") << QStringLiteral("//example.org") << false;
    QTest::newRow("relative") << QStringLiteral("/campaign/3") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestLinkOpener::isAllowed()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(LinkOpener::isAllowed(url), allowed);
}

// A stand-in for the platform opener, first on PATH, that records its arguments one per line.
static QString installRecorder(const QTemporaryDir &dir, const QString &name)
{
    // The script creates the log when it first runs, so a missing log means that the opener was
    // never started.
    const QString log = dir.filePath(QStringLiteral("args.log"));
    const QString script = dir.filePath(name);
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    // Quoting "$@" keeps each argument whole, so an argument split on its way here would show as
    // several lines. END is written last and tells a reader that the record is complete. The log's
    // path stands between single quotes in the script, so it must not contain one.
    f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.toUtf8() + "'; done\n"
            "printf 'END\\n' >> '" + log.toUtf8() + "'\n");
    // Closing flushes the text and ends the write access; a script still open for writing may fail
    // to start.
    f.close();
    // Without the execute permission the script would be passed over in the search on PATH.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return log;
}

void TestLinkOpener::refusedUrlOpensNothing()
{
    QTemporaryDir dir;
    const QString log = installRecorder(dir, QStringLiteral("xdg-open"));
    const QByteArray oldPath = qgetenv("PATH");
    // PATH belongs to the whole process, so the old value is kept and put back for the tests that
    // follow.
    qputenv("PATH", dir.path().toUtf8() + ':' + oldPath);
    LinkOpener opener;
    bool fallbackUsed = false;
    // The fallback would report success, so a refused URL that got as far as the fallback would be
    // noticed by the flag.
    opener.setFallback([&](const QString &) { fallbackUsed = true; return true; });
    QSignalSpy opened(&opener, &LinkOpener::opened);
    const QString text = failureOf(opener.openUrl(QStringLiteral("file:///etc/passwd")));
    // An opener started by mistake would run on its own, so it gets time to write its log before
    // the log's absence is taken as proof.
    QTest::qWait(300);
    // Restored before the checks, because a failing check returns from the function at once.
    qputenv("PATH", oldPath);
    QCOMPARE(text, QStringLiteral("Not allowed to open url file:///etc/passwd"));
    QVERIFY(!QFile::exists(log));
    QVERIFY(!fallbackUsed);
    QCOMPARE(opened.count(), 0);
}

void TestLinkOpener::urlReachesOpenerAsOneArgument_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("plain") << QStringLiteral("https://musee.example.org/providence/index.php/editor/objects/ObjectEditor/Edit/object_id/12");
    // Blanks, separators, substitutions, quotes and a wildcard: a shell anywhere on the way would
    // split or change this text.
    QTest::newRow("shell characters") << QStringLiteral("https://example.org/a b;touch x&$(id)`id`'\"|*");
    // The escapes must arrive as written, neither decoded nor encoded a second time.
    QTest::newRow("mailto") << QStringLiteral("mailto:conservation@example.org?subject=R%C3%A9colement");
    QTest::newRow("tel") << QStringLiteral("tel:+33 1 00 00 00 00");
}

void TestLinkOpener::urlReachesOpenerAsOneArgument()
{
    QFETCH(QString, url);
    QTemporaryDir dir;
    const QString log = installRecorder(dir, QStringLiteral("xdg-open"));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", dir.path().toUtf8() + ':' + oldPath);
    LinkOpener opener;
    QSignalSpy opened(&opener, &LinkOpener::opened);
    QCOMPARE(failureOf(opener.openUrl(url)), QStringLiteral("<no failure>"));
    qputenv("PATH", oldPath);
    QCOMPARE(opened.count(), 1);
    // Reads the log afresh on each call and gives an empty result while the file does not exist
    // yet.
    const auto recorded = [&log] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // openUrl() may finish before the script has written anything, so the log is polled until its
    // closing line is there.
    QTRY_VERIFY_WITH_TIMEOUT(recorded().endsWith("END\n"), 5000);
    // Comparing the whole log proves that there was one run with one argument, equal to the URL.
    QCOMPARE(QString::fromUtf8(recorded()), url + QStringLiteral("\nEND\n"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x"))));
}

void TestLinkOpener::fallbackWhenOpenerCannotStart()
{
    QTemporaryDir empty;
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", empty.path().toUtf8()); // no opener command anywhere
    LinkOpener opener;
    QStringList handed;
    bool fallbackResult = true;
    // Captures by reference, so that the second half of the test can turn the answer to false
    // without setting a new fallback.
    opener.setFallback([&](const QString &url) { handed << url; return fallbackResult; });
    // When no command can be started, a fallback that answers true makes the whole call a success.
    QCOMPARE(failureOf(opener.openUrl(QStringLiteral("https://example.org/"))), QStringLiteral("<no failure>"));
    QCOMPARE(handed, QStringList{QStringLiteral("https://example.org/")});

    // Once the fallback declines as well, the call has to fail, and with the error about starting
    // the command.
    fallbackResult = false;
    const QString failure = failureOf(opener.openUrl(QStringLiteral("https://example.org/2")));
    qputenv("PATH", oldPath);
    QVERIFY2(failure.startsWith(QStringLiteral("Failed to start ")), qPrintable(failure));
    // The fallback was asked the second time too, before the failure was reported.
    QCOMPARE(handed.size(), 2);
}

void TestLinkOpener::fileIsHandedAsItsFileUrl()
{
    QTemporaryDir dir;
    const QString log = installRecorder(dir, QStringLiteral("xdg-open"));
    // A name with blanks, accents, a long dash and shell characters, which must survive the trip
    // into a URL and back.
    const QString path = dir.filePath(QStringLiteral("CAMP 2016 — été;$(id).pdf"));
    QFile file(path);
    // The file may be empty but has to exist, since openFile() refuses a missing path.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", dir.path().toUtf8() + ':' + oldPath);
    LinkOpener opener;
    QCOMPARE(failureOf(opener.openFile(path)), QStringLiteral("<no failure>"));
    qputenv("PATH", oldPath);
    const auto recorded = [&log] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(recorded().endsWith("END\n"), 5000);
    // The first line of the log is the first argument the opener received.
    const QString url = QString::fromUtf8(recorded()).section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(url.startsWith(QStringLiteral("file:///")), qPrintable(url));
    // Converts the URL back and compares paths, so the test does not depend on which characters
    // are percent-encoded.
    QCOMPARE(QUrl(url).toLocalFile(), path);
}

// openFile() takes only the absolute path of an existing regular file. Each row breaks one part of
// that: /tmp exists but is a directory, and the web address is not a local path at all.
void TestLinkOpener::fileOpeningRefusesWhatIsNotAWrittenFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("empty") << QString();
    QTest::newRow("relative") << QStringLiteral("rapport.pdf");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/rapport.pdf");
    QTest::newRow("directory") << QStringLiteral("/tmp");
    QTest::newRow("url") << QStringLiteral("https://example.org/rapport.pdf");
}

void TestLinkOpener::fileOpeningRefusesWhatIsNotAWrittenFile()
{
    QFETCH(QString, path);
    QTemporaryDir dir;
    const QString log = installRecorder(dir, QStringLiteral("xdg-open"));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", dir.path().toUtf8() + ':' + oldPath);
    LinkOpener opener;
    const QString text = failureOf(opener.openFile(path));
    // Leaves time for a wrongly started script to write its log, which is checked below.
    QTest::qWait(200);
    qputenv("PATH", oldPath);
    // The message ends with the path exactly as given, so for the empty row it ends in the blank
    // after "file".
    QCOMPARE(text, QStringLiteral("Not allowed to open file ") + path);
    QVERIFY(!QFile::exists(log));
}

// No GUI application is created, so the tests also run without a display.
QTEST_GUILESS_MAIN(TestLinkOpener)
#include "tst_linkopener.moc"
