// Connection settings against real files and the real gnome-keyring of scripts/with-keyring.
#include "platform/secretstore.h"
#include "platform/store.h"
#include "settings/settings.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QStandardPaths>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "support/testfiles.h"
#include <qt6keychain/keychain.h>

#include <iostream>

namespace {

// Each test uses its own keychain service so items never leak between tests.
QString uniqueService()
{
    // The process id keeps test programs that run side by side apart, and the counter keeps the
    // tests of one program apart: the second call in process 4711 gives "TallivoTest-4711-2".
    static int n = 0;
    return QStringLiteral("TallivoTest-%1-%2").arg(QCoreApplication::applicationPid()).arg(++n);
}


// The keyring item read directly through QtKeychain, independently of SecretStore.
QCoro::Task<std::optional<QString>> readItemTask(QString service, QString account)
{
    // Nothing here deletes the job: by default a QtKeychain job deletes itself through the event
    // loop after emitting finished. Its error() and textData() must therefore be read right after
    // the wait, with no other co_await in between.
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    // The wait is created before start(), so that a job that ends quickly cannot emit its signal
    // unseen. After ten seconds without an answer it yields an empty optional.
    auto finished = qCoro(job, &QKeychain::Job::finished, std::chrono::seconds(10));
    job->start();
    const auto done = co_await std::move(finished);
    if (!done || job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->textData();
}

QString keyringItem(const QString &service)
{
    return QCoro::waitFor(readItemTask(service, QStringLiteral("password"))).value_or(QStringLiteral("<none>"));
}

// The strings are taken by value because a coroutine copies such parameters into its frame;
// references could dangle once the task is suspended. The result is false both on a timeout and on
// a keychain error.
QCoro::Task<bool> writeItemTask(QString service, QString account, QString secret)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setTextData(secret);
    auto finished = qCoro(job, &QKeychain::Job::finished, std::chrono::seconds(10));
    job->start();
    const auto done = co_await std::move(finished);
    co_return done && job->error() == QKeychain::NoError;
}


// With exceptions turned off, malformed text gives a discarded value, for which is_object() and
// contains() are false. value() would still throw on it, so tests that want a readable failure
// check is_object() first.
Json fileJson(const QString &path)
{
    return Json::parse(readFile(path).toStdString(), nullptr, false);
}

// Run in a child process whose D-Bus session address leads nowhere: prints what the settings
// became, one item per line, and whether a save was refused.
// A Secret Service that takes every call and never answers, as a locked keyring waiting behind
// its unlock prompt does.
class SilentSecretService : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    // Returning true claims the message as handled, so Qt sends no error reply and the caller
    // waits until its own time limit ends. With false the caller would get an error at once, which
    // is the other case under test.
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
};

// Body of the child process that main() starts for --absent-keyring-child. It always reports what
// happened and returns 0, even when the save is refused; 3 means that the silent service could not
// be set up, which the parent sees as a failed exit code check.
int absentKeyringChild(const QString &dataDir, bool silentService = false)
{
    StoreRegistry stores(dataDir);
    // Declared outside the if block because the bus keeps a pointer to it: it has to live through
    // the load and the save below.
    SilentSecretService silent;
    if (silentService) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The object is registered before the name, so a client that finds the name also finds the
        // object. SubPath routes every path below /org/freedesktop/secrets to it too, so calls on
        // child objects also stay unanswered instead of failing.
        if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &silent, QDBusConnection::SubPath)
            || !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
            return 3;
    }
    // A long time limit: a prompt answer must come from the absent bus, not from the limit.
    // (The silent service is the case the limit exists for.)
    SecretStore secrets(QStringLiteral("Tallivo"), nullptr,
                        silentService ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(60000));
    Settings settings(stores, secrets);
    QElapsedTimer clock;
    clock.start();
    // The load comes first so that the values of the file are current when the save is tried. A
    // failure is kept as text rather than ending the child, since the parent judges both outcomes.
    const QString loadFailure = failureOf(settings.loadSettings());
    const QString saveFailure = failureOf(settings.saveSettings({QStringLiteral("https://b.example.org"),
                                                                QStringLiteral("bruno"), QStringLiteral("pw")}));
    std::cout << "load=" << loadFailure.toStdString() << '\n'
              << "url=" << settings.current().baseUrl.toStdString() << '\n'
              << "user=" << settings.current().username.toStdString() << '\n'
              << "password=" << settings.current().password.toStdString() << '\n'
              << "configured=" << settings.isConfigured() << '\n'
              << "saveRefused=" << (saveFailure != QLatin1String("<no failure>")) << '\n'
              << "saveMessage=" << saveFailure.toStdString() << '\n';
    std::cout.flush();
    return 0;
}

} // namespace

// QTest runs the private slots; one ending in _data fills the table for the test of the same name,
// which then runs once per row and fetches the columns by name. The class has no fields: tests
// that touch files make their own temporary directory, and those that use the keyring take a name
// from uniqueService().
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void trimText_data();
    void trimText();
    void load_data();
    void load();
    void migratesPasswordOutOfFile();
    void saveStoresTrimmedValues_data();
    void saveStoresTrimmedValues();
    void failedSaveKeepsCurrentSettings();
    void absentKeyring_data();
    void absentKeyring();
    void secretStoreFailureSaysWhatIsMissing_data();
    void secretStoreFailureSaysWhatIsMissing();
};

// The rows fix the exact set of characters that trimText() strips. It is not the set of
// QString::trimmed(), which strips U+0085 and keeps U+FEFF, so swapping one for the other breaks
// the "byte order mark" and "next line" rows.
void TestSettings::trimText_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii blanks") << QStringLiteral("  a b  ") << QStringLiteral("a b");
    QTest::newRow("tabs and line ends") << QStringLiteral("\t\n\v\f\ra\r\n\t") << QStringLiteral("a");
    QTest::newRow("no-break space") << QStringLiteral("\u00A0a\u00A0") << QStringLiteral("a");
    QTest::newRow("em space and ideographic space") << QStringLiteral("\u2003a\u3000") << QStringLiteral("a");
    QTest::newRow("byte order mark") << QStringLiteral("\uFEFFa\uFEFF") << QStringLiteral("a");
    // U+2000 and U+200A are the two ends of a range and U+2005 lies inside it, so a range that is
    // off by one at either end fails here.
    QTest::newRow("ogham, en quad to hair space") << QStringLiteral("\u1680\u2000\u200Aa\u2005")
                                                 << QStringLiteral("a");
    QTest::newRow("line and paragraph separators") << QStringLiteral("\u2028a\u2029") << QStringLiteral("a");
    QTest::newRow("narrow no-break, math space") << QStringLiteral("\u202Fa\u205F") << QStringLiteral("a");
    QTest::newRow("inner blanks kept") << QStringLiteral(" a \u00A0 b ") << QStringLiteral("a \u00A0 b");
    // QCOMPARE treats a null and an empty QString as equal, so either result passes.
    QTest::newRow("only blanks") << QStringLiteral(" \t\u3000\uFEFF") << QString();
    // U+200B comes directly after the last stripped character of the range, U+200A, and must stay.
    QTest::newRow("zero-width space is not white space") << QStringLiteral("\u200Ba\u200B")
                                                         << QStringLiteral("\u200Ba\u200B");
    QTest::newRow("next line is not in the set") << QStringLiteral("\u0085a\u0085") << QStringLiteral("\u0085a\u0085");
    QTest::newRow("mongolian vowel separator is not in the set") << QStringLiteral("\u180Ea")
                                                                 << QStringLiteral("\u180Ea");
    QTest::newRow("empty") << QString() << QString();
}

void TestSettings::trimText()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The leading :: is needed: inside the class the plain name finds this test slot and hides the
    // free function.
    QCOMPARE(::trimText(input), expected);
}

// The rows separate a value that is missing from one that is empty: missing or null takes the
// default, an empty string stays empty. In all of them the settings count as configured only when
// URL, user name and password are all non-empty.
void TestSettings::load_data()
{
    QTest::addColumn<QByteArray>("file");       // config.json, "<none>" for no file
    QTest::addColumn<QString>("keyring");        // password item, "<none>" for no item
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("configured");

    const QString def = kDefaultBaseUrl;
    QTest::newRow("first run") << QByteArray("<none>") << QStringLiteral("<none>") << def << QString() << QString() << false;
    // The empty URL must not turn into the default one. User and password are both there, so the
    // URL alone makes this row unconfigured.
    QTest::newRow("empty url stays empty")
        << QByteArray("{\"baseUrl\": \"\", \"username\": \"anne\"}") << QStringLiteral("pw") << QString()
        << QStringLiteral("anne") << QStringLiteral("pw") << false;
    QTest::newRow("null values take defaults")
        << QByteArray("{\"baseUrl\": null, \"username\": null}") << QStringLiteral("<none>") << def << QString()
        << QString() << false;
    // Trimming belongs to saving. Loading hands on the blanks of the file and of the keyring
    // unchanged, and the settings still count as configured.
    QTest::newRow("values taken as stored, untrimmed")
        << QByteArray("{\"baseUrl\": \" https://m.example.org/ca/ \", \"username\": \" anne \"}")
        << QStringLiteral(" p w ") << QStringLiteral(" https://m.example.org/ca/ ") << QStringLiteral(" anne ")
        << QStringLiteral(" p w ") << true;
    // The broken file costs only its own values: the load does not fail, the URL falls back to the
    // default and the password still comes from the keyring. The missing user name leaves the
    // settings unconfigured.
    QTest::newRow("malformed file opens empty") << QByteArray("{\"baseUrl\": \"https://x") << QStringLiteral("pw")
                                                << def << QString() << QStringLiteral("pw") << false;
}

void TestSettings::load()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, keyring);
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, configured);

    QTemporaryDir dir;
    if (file != "<none>")
        QVERIFY(writeFile(dir.filePath(QStringLiteral("config.json")), file));
    const QString service = uniqueService();
    // The item is written without SecretStore, so the test also holds the store to the account
    // name "password" within its service.
    if (keyring != QLatin1String("<none>"))
        QVERIFY(QCoro::waitFor(writeItemTask(service, QStringLiteral("password"), keyring)));

    StoreRegistry stores(dir.path());
    SecretStore secrets(service);
    Settings settings(stores, secrets);
    // Before any load the default URL is already in place, whatever the file holds.
    QCOMPARE(settings.current().baseUrl, kDefaultBaseUrl);
    QCOMPARE(failureOf(settings.loadSettings()), QStringLiteral("<no failure>"));
    QCOMPARE(settings.current().baseUrl, url);
    QCOMPARE(settings.current().username, user);
    QCOMPARE(settings.current().password, password);
    QCOMPARE(settings.isConfigured(), configured);
    // Loading writes nothing: the file stays as it was.
    QTest::qWait(200);
    // For the first run this means that loading does not create config.json. For the malformed row
    // it means that the user's broken text is still there to be repaired.
    QCOMPARE(readFile(dir.filePath(QStringLiteral("config.json"))), file == "<none>" ? QByteArray("<missing>") : file);
}

// A password in config.json is moved by the load itself: it goes into the keyring and its key
// leaves the file, while the other values stay.
void TestSettings::migratesPasswordOutOfFile()
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config.json"));
    QVERIFY(writeFile(config, "{\"baseUrl\": \"https://m.example.org/ca\", \"username\": \"anne\", \"password\": \" old pw \"}"));
    const QString service = uniqueService();
    // An item with another password is already in the keyring, so the checks below show that the
    // file's password wins and overwrites it.
    QVERIFY(QCoro::waitFor(writeItemTask(service, QStringLiteral("password"), QStringLiteral("replaced"))));

    StoreRegistry stores(dir.path());
    SecretStore secrets(service);
    Settings settings(stores, secrets);
    QCOMPARE(failureOf(settings.loadSettings()), QStringLiteral("<no failure>"));
    QCOMPARE(settings.current().password, QStringLiteral(" old pw "));
    QVERIFY(settings.isConfigured());
    QCOMPARE(keyringItem(service), QStringLiteral(" old pw "));
    // The file is read right after the load without waiting, so loadSettings() may only finish
    // once the cleaned file is on disk.
    const Json written = fileJson(config);
    QVERIFY2(written.is_object() && !written.contains("password"), readFile(config).constData());
    QCOMPARE(QString::fromStdString(written.value("baseUrl", "")), QStringLiteral("https://m.example.org/ca"));
    QCOMPARE(QString::fromStdString(written.value("username", "")), QStringLiteral("anne"));

    // The next start reads the password from the keyring.
    StoreRegistry stores2(dir.path());
    // The second registry starts without the first one's state and has to read the directory
    // again. The password is no longer in the file, so it can only come from the keyring.
    Settings again(stores2, secrets);
    QCOMPARE(failureOf(again.loadSettings()), QStringLiteral("<no failure>"));
    QCOMPARE(again.current().password, QStringLiteral(" old pw "));
}

// URL and user name have an expected column of their own because saving trims them. The password
// has none: the value entered is also the value expected.
void TestSettings::saveStoresTrimmedValues_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expectedUrl");
    QTest::addColumn<QString>("expectedUser");
    QTest::addColumn<bool>("configured");

    QTest::newRow("blanks around url, trailing slash kept")
        << QStringLiteral("  https://m.example.org/ca/ \t") << QStringLiteral("anne") << QStringLiteral("pw")
        << QStringLiteral("https://m.example.org/ca/") << QStringLiteral("anne") << true;
    QTest::newRow("unicode blanks around user name")
        << QStringLiteral("https://m.example.org") << QStringLiteral("\u00A0\u2003anne\u3000\uFEFF")
        << QStringLiteral("pw") << QStringLiteral("https://m.example.org") << QStringLiteral("anne") << true;
    QTest::newRow("line ends")
        << QStringLiteral("\r\nhttps://m.example.org\n") << QStringLiteral("\tanne\r") << QStringLiteral("pw")
        << QStringLiteral("https://m.example.org") << QStringLiteral("anne") << true;
    // A user name of blanks becomes an empty string and is saved like that. Incomplete settings
    // are no error; they only make isConfigured() false.
    QTest::newRow("user name of blanks only")
        << QStringLiteral("https://m.example.org") << QStringLiteral(" \u00A0 ") << QStringLiteral("pw")
        << QStringLiteral("https://m.example.org") << QString() << false;
    QTest::newRow("password never trimmed")
        << QStringLiteral("https://m.example.org") << QStringLiteral("anne") << QStringLiteral("  s3cr\u00E9t \t\u00A0")
        << QStringLiteral("https://m.example.org") << QStringLiteral("anne") << true;
    // The save succeeds here too, and the keyring must then hold an item with an empty text rather
    // than no item.
    QTest::newRow("empty password")
        << QStringLiteral("https://m.example.org") << QStringLiteral("anne") << QString()
        << QStringLiteral("https://m.example.org") << QStringLiteral("anne") << false;
}

// Follows one save through each place where it shows: the current settings, the changed signal,
// the keyring item, config.json and a later load. No load comes before the save, so the save has
// to take existing file content into account by itself.
void TestSettings::saveStoresTrimmedValues()
{
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, expectedUrl);
    QFETCH(QString, expectedUser);
    QFETCH(bool, configured);

    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config.json"));
    // A stray password key left by an older version is dropped by the save.
    QVERIFY(writeFile(config, "{\"password\": \"stray\", \"other\": 1}"));
    const QString service = uniqueService();
    StoreRegistry stores(dir.path());
    SecretStore secrets(service);
    Settings settings(stores, secrets);
    // The spy is attached before the save, since it records only what is emitted from then on. One
    // save has to give exactly one signal, although several values change.
    QSignalSpy changed(&settings, &Settings::changed);
    // The values are matched by position: URL, user name, password, institution, museeDeFrance,
    // responsable. The blanks around the institution and the responsable must go as well, as the
    // checks below expect.
    QCOMPARE(failureOf(settings.saveSettings({url, user, password, QStringLiteral(" Musée des Beaux-Arts\n"), true,
                                              QStringLiteral("\tAnne Martin ")})),
             QStringLiteral("<no failure>"));

    QCOMPARE(settings.current().baseUrl, expectedUrl);
    QCOMPARE(settings.current().institution, QStringLiteral("Musée des Beaux-Arts"));
    QCOMPARE(settings.current().responsable, QStringLiteral("Anne Martin"));
    QVERIFY(settings.current().museeDeFrance);
    QCOMPARE(settings.current().username, expectedUser);
    QCOMPARE(settings.current().password, password);
    QCOMPARE(settings.isConfigured(), configured);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(keyringItem(service), password);
    const Json written = fileJson(config);
    QVERIFY2(written.is_object(), readFile(config).constData());
    QCOMPARE(QString::fromStdString(written.value("baseUrl", "<none>")), expectedUrl);
    QCOMPARE(QString::fromStdString(written.value("username", "<none>")), expectedUser);
    QVERIFY(!written.contains("password"));
    // A key that the settings do not know must survive, so a save updates the existing document
    // instead of writing a fresh one.
    QCOMPARE(written.value("other", 0), 1);
    QCOMPARE(QString::fromStdString(written.value("institution", "<none>")), QStringLiteral("Musée des Beaux-Arts"));
    // The fallback is the opposite of the saved value, so a missing key fails the check.
    QCOMPARE(written.value("museeDeFrance", false), true);

    // A new run loads exactly what was saved.
    StoreRegistry stores2(dir.path());
    Settings again(stores2, secrets);
    QCOMPARE(failureOf(again.loadSettings()), QStringLiteral("<no failure>"));
    QCOMPARE(again.current(), settings.current());
}

void TestSettings::failedSaveKeepsCurrentSettings()
{
    QTemporaryDir root;
    // The data directory sits one level below the temporary one, so it can be replaced by a
    // regular file while the temporary directory itself remains.
    const QString dataDir = root.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(dataDir));
    const QString service = uniqueService();
    StoreRegistry stores(dataDir);
    SecretStore secrets(service);
    Settings settings(stores, secrets);
    QCOMPARE(failureOf(settings.saveSettings({QStringLiteral("https://a.example.org"), QStringLiteral("anne"),
                                              QStringLiteral("pw-a")})),
             QStringLiteral("<no failure>"));
    // A copy taken before the failing save; it is what current() must still equal afterwards.
    const ConnectionSettings before = settings.current();
    QVERIFY(settings.isConfigured());

    // The data directory becomes a regular file: the config file cannot be written.
    QVERIFY(QDir(dataDir).removeRecursively());
    QVERIFY(writeFile(dataDir, "not a directory"));
    QSignalSpy changed(&settings, &Settings::changed);
    // The user name is empty on purpose: had the refused values become current, isConfigured()
    // would turn false below. The expected text pins the system's own error for a path that runs
    // through a regular file, ENOTDIR, which is 20 on Linux.
    QCOMPARE(failureOf(settings.saveSettings({QStringLiteral("https://b.example.org"), QString(), QStringLiteral("pw-b")})),
             QStringLiteral("Not a directory (os error 20)"));
    QCOMPARE(settings.current(), before);
    QVERIFY(settings.isConfigured());
    QCOMPARE(changed.count(), 0);

    // The refused values are not written later by an exit write either.
    QVERIFY(QFile::remove(dataDir));
    // The old config.json went away with its directory, so the file read next can only come from
    // this exit write. It has to create the directory again and write the last accepted values,
    // those of a.example.org.
    QCoro::waitFor(stores.writeAllAtExit());
    const Json written = fileJson(dataDir + QStringLiteral("/config.json"));
    QCOMPARE(QString::fromStdString(written.value("baseUrl", "<none>")), QStringLiteral("https://a.example.org"));
    QCOMPARE(QString::fromStdString(written.value("username", "<none>")), QStringLiteral("anne"));
}

void TestSettings::absentKeyring_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expectedPassword");
    QTest::addColumn<bool>("keyKept");
    QTest::newRow("no password anywhere") << QByteArray("{\"baseUrl\": \"https://a.example.org\", \"username\": \"anne\"}")
                                          << QString() << false;
    // Without a keyring the file holds the only copy of the password. It must be used for this
    // run, and its key must stay in the file, or the password would be lost.
    QTest::newRow("password left in the file")
        << QByteArray("{\"baseUrl\": \"https://a.example.org\", \"username\": \"anne\", \"password\": \"from-file\"}")
        << QStringLiteral("from-file") << true;
}

// The settings run in a child process because Qt shares one session bus connection per process,
// and the test program's own is tied to the real keyring. The child is this same executable, which
// main() sends to absentKeyringChild().
void TestSettings::absentKeyring()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expectedPassword);
    QFETCH(bool, keyKept);
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config.json"));
    QVERIFY(writeFile(config, file));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing creates a socket at this path, so connecting to the bus fails right away.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    // Without a display the child cannot look for another session bus through X11.
    env.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--absent-keyring-child"), dir.path()});
    QVERIFY(child.waitForStarted());
    // Well under the 60 s limit the child gives its secret store.
    QVERIFY2(child.waitForFinished(20000), "the settings waited for an absent secret store");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first six lines must match exactly. For the row with the password in the file they end
    // in password=from-file, configured=1 and saveRefused=1, with the URL still that of the file.
    // The message line is compared only by its beginning, because the technical text after it may
    // vary.
    QCOMPARE(lines.mid(0, 6), (QStringList{QStringLiteral("load=<no failure>"), QStringLiteral("url=https://a.example.org"),
                                 QStringLiteral("user=anne"), QStringLiteral("password=") + expectedPassword,
                                 QStringLiteral("configured=%1").arg(expectedPassword.isEmpty() ? 0 : 1),
                                 QStringLiteral("saveRefused=1")}));
    QVERIFY(lines.size() > 6 && lines[6].startsWith(QStringLiteral("saveMessage=Le mot de passe n’a pas pu être enregistré")));
    // Looks at the file after both the load and the refused save: neither may drop the password
    // key when the keyring did not take the password.
    QCOMPARE(fileJson(config).contains("password"), keyKept);
    QCOMPARE(QString::fromStdString(fileJson(config).value("baseUrl", "")), QStringLiteral("https://a.example.org"));
}

// A session bus without any Secret Service (a desktop with no keyring), and one whose Secret
// Service never answers (a locked keyring): the save fails as before, and its message says
// first, in French, what is missing and what to do, then the technical text.
void TestSettings::secretStoreFailureSaysWhatIsMissing_data()
{
    QTest::addColumn<bool>("silent");
    // This is only the start of the message. In the first row it stops before the technical text,
    // which comes from D-Bus; in the second that text is included, since it is the fixed wording
    // for the store's own time limit.
    QTest::addColumn<QString>("expected");
    QTest::newRow("no secret service") << false
        << QStringLiteral("Le mot de passe n’a pas pu être enregistré : aucun trousseau de clés utilisable sur cette "
                          "session. Installez un trousseau (GNOME Keyring, KWallet…), ouvrez-le et déverrouillez-le, "
                          "puis enregistrez à nouveau. Détail technique : ");
    QTest::newRow("locked, silent keyring") << true
        << QStringLiteral("Le mot de passe n’a pas pu être enregistré : le trousseau de clés n’a pas répondu à temps, "
                          "il est sans doute verrouillé. Déverrouillez votre trousseau (GNOME Keyring, KWallet…), "
                          "puis enregistrez à nouveau. Détail technique : The secret store did not answer in time");
}

void TestSettings::secretStoreFailureSaysWhatIsMissing()
{
    QFETCH(bool, silent);
    QFETCH(QString, expected);
    const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (runSession.isEmpty())
        QSKIP("dbus-run-session is not installed");
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config.json"));
    QVERIFY(writeFile(config, QByteArray("{\"baseUrl\": \"https://a.example.org\", \"username\": \"anne\"}")));

    // A private session bus of its own that activates no service (no service directories): on
    // it nothing provides org.freedesktop.secrets, as on a desktop without a keyring.
    const QString busConfig = dir.filePath(QStringLiteral("session.conf"));
    // No servicedir is listed, so the bus cannot start a keyring by itself when its name is
    // called. The rule allowing any name to be owned is needed for the silent row, where the child
    // itself takes org.freedesktop.secrets.
    QVERIFY(writeFile(busConfig, QByteArray(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(env);
    // The "--" ends the options of dbus-run-session, so --absent-keyring-child reaches the test
    // program. dbus-run-session hands the private bus address to that program and exits with its
    // exit code, which is why the code can be checked below.
    QStringList args{QStringLiteral("--config-file=") + busConfig, QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("--absent-keyring-child"), dir.path()};
    if (silent)
        args << QStringLiteral("silent");
    child.start(runSession, args);
    QVERIFY(child.waitForStarted());
    // Below the 60 s limit used without a silent service, so the first row fails if the settings
    // sit that limit out. The silent row has a limit of 1.5 s and ample room.
    QVERIFY2(child.waitForFinished(30000), "the settings waited for the secret store");
    QCOMPARE(child.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly seven also means that the message holds no line break, as it would otherwise be
    // split into more lines.
    QVERIFY2(lines.size() == 7, qPrintable(lines.join(QLatin1Char('|'))));
    // The save failed and the settings loaded before it stay current.
    QCOMPARE(lines[1], QStringLiteral("url=https://a.example.org"));
    QCOMPARE(lines[5], QStringLiteral("saveRefused=1"));
    const QString message = lines[6].mid(int(qstrlen("saveMessage=")));
    QVERIFY2(message.startsWith(expected), qPrintable(message));
    // In the first row something must follow the prefix. In the silent row the prefix already
    // holds the technical text, so the message may end there.
    QVERIFY2(message.size() > expected.size() || silent, "the technical text follows");
    QCOMPARE(QString::fromStdString(fileJson(config).value("baseUrl", "")), QStringLiteral("https://a.example.org"));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Child mode is handled before QTest sees the arguments, which would reject the unknown
    // option. Three arguments mean no service, a fourth "silent" the one that never answers. The
    // application object above must exist first, for the event loop and D-Bus.
    if ((argc == 3 || argc == 4) && QByteArray(argv[1]) == "--absent-keyring-child")
        return absentKeyringChild(QString::fromLocal8Bit(argv[2]), argc == 4 && QByteArray(argv[3]) == "silent");
    TestSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
