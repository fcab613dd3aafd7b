// Key-value store files against the real file system: format, debounce, handles, failures.
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/store.h"
#include "platform/storejson.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "support/testfiles.h"

#include <cmath>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace {

template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}



// A value as its compact JSON text, "<absent>" for an absent key.
QString text(const Json &value)
{
    return QString::fromStdString(value.dump());
}
QString text(const std::pair<Json, bool> &entry)
{
    return entry.second ? text(entry.first) : QStringLiteral("<absent>");
}

// The order in which an object's members come, at every depth, as one text.
QString memberOrder(const Json &value)
{
    QString out;
    if (value.is_object()) {
        out += QLatin1Char('{');
        for (auto it = value.begin(); it != value.end(); ++it)
            out += QString::fromStdString(it.key()) + QLatin1Char(':') + memberOrder(it.value()) + QLatin1Char(',');
        out += QLatin1Char('}');
    } else if (value.is_array()) {
        out += QLatin1Char('[');
        for (const auto &e : value)
            out += memberOrder(e) + QLatin1Char(',');
        out += QLatin1Char(']');
    }
    return out;
}

// A large value as a data.json holds it: nested members, text that must be escaped, numbers.
Json largeValue(int n)
{
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back({{"id", i}, {"label", "Fiche \"" + std::to_string(i) + "\" \\ \x01 \U0001F600"},
                       {"rows", {{1.5, -7}, {"b", "a"}, Json::object(), Json::array()}}, {"a", nullptr}});
    return out;
}

// The value's text as the store writes a member's value.
std::string storeText(const Json &value)
{
    std::string out;
    storejson::writeSorted(value, nlohmann::detail::output_adapter<char, std::string>(out), 2);
    return out;
}

// The value given as text, appended in pieces of this size.
void setAsText(KeyValueStore &store, const std::string &key, const std::string &text, std::size_t piece)
{
    std::shared_ptr<PendingText> pending = store.beginText(key);
    for (std::size_t at = 0; at < text.size(); at += piece)
        run(pending->append(text.substr(at, piece)));
    store.setText(key, std::move(pending));
}

// Files of the directory, hidden ones (a write's temporary files) included.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestStore : public QObject {
    Q_OBJECT

private slots:
    void fileFormat_data();
    void fileFormat();
    void emptyStoreWritesEmptyObject();
    void nonIntegersReadBack();
    void threeSetsAndSaveWriteOnce();
    void burstWritesOnceAfterDelay();
    void sameValueStillWrites();
    void removeOfAbsentKeySchedulesNothing();
    void sameHandleForSamePath();
    void simultaneousFirstOpensShareHandle();
    void membersSortedAfterReopen();
    void valuesNeverReadAreWrittenBackInFormat();
    void unusableFileOpensEmpty_data();
    void unusableFileOpensEmpty();
    void saveFailure_data();
    void saveFailure();
    void openFailsWithoutUsableDataDirectory();
    void saveCreatesMissingDirectories();
    void openRemovesOnlyStaleTemporariesOfItsOwn();
    void writeAtExitCoversPendingChange();
    void laterWriteWinsOverEarlierOne();
    void replacedValueFreedOnceUnread();
    void writeKeepsWhatAnotherWriterAdded();
    void filesAreTheOwnersOnly();
    void textValueWrittenAsItIs_data();
    void textValueWrittenAsItIs();
    void textValueJournalAndReopen();
    void textValueBesideAnotherWriter();
};

// Two processes on one profile: each has its own registry. What the other wrote since this one
// read the file survives this one's write.
void TestStore::writeKeepsWhatAnotherWriterAdded()
{
    QTemporaryDir dir;
    StoreRegistry first(dir.path());
    StoreRegistry second(dir.path());
    auto a = run(first.openStore(QStringLiteral("data.json")));
    auto b = run(second.openStore(QStringLiteral("data.json")));
    const auto unionOf = [](const Json &ours, const Json &theirs) {
        Json out = ours;
        for (const Json &v : theirs)
            if (std::find(out.begin(), out.end(), v) == out.end())
                out.push_back(v);
        return out;
    };
    a->setMerge("pendingChanges", unionOf);
    a->set("pendingChanges", Json::array({1}));
    run(a->save());
    QSignalSpy merged(a.get(), &KeyValueStore::mergedFromFile);

    b->set("pendingChanges", Json::array({1, 2}));
    b->set("drafts", Json::array({"typed"}));
    run(b->save());
    a->set("campaigns", Json::array());
    run(a->save());

    const Json file = Json::parse(readFile(dir.filePath(QStringLiteral("data.json"))).toStdString());
    QCOMPARE(text(file["pendingChanges"]), QStringLiteral("[1,2]"));
    QCOMPARE(text(file["drafts"]), QStringLiteral("[\"typed\"]"));
    QCOMPARE(text(file["campaigns"]), QStringLiteral("[]"));
    QCOMPARE(text(a->get("drafts")), QStringLiteral("[\"typed\"]"));
    QCOMPARE(merged.size(), 2);

    // A key this store removed itself is not brought back by its own earlier write.
    a->remove("drafts");
    run(a->save());
    QVERIFY(!Json::parse(readFile(dir.filePath(QStringLiteral("data.json"))).toStdString()).contains("drafts"));
}

void TestStore::filesAreTheOwnersOnly()
{
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("profile/data"));
    StoreRegistry registry(data);
    auto store = run(registry.openStore(QStringLiteral("data.json")));
    store->set("k", 1);
    run(store->save());
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(data).permissions() & others, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(store->path()).permissions() & others, QFileDevice::Permissions());

    // Left readable by an earlier version: tightened.
    QVERIFY(QFile::setPermissions(data, QFileDevice::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(store->path(), QFileDevice::Permissions(0x6644)));
    QCOMPARE(restrictToOwner(data), 0);
    QCOMPARE(QFileInfo(data).permissions() & others, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(store->path()).permissions() & others, QFileDevice::Permissions());
    QVERIFY(QFileInfo(store->path()).isReadable());
}

void TestStore::fileFormat_data()
{
    QTest::addColumn<QByteArray>("value");   // JSON of the value set under "k"
    QTest::addColumn<QByteArray>("expected"); // the whole file

    QTest::newRow("nested objects sorted")
        << QByteArray(R"({"b": 1, "a": {"d": [], "c": {}}})")
        << QByteArray("{\n  \"k\": {\n    \"a\": {\n      \"c\": {},\n      \"d\": []\n    },\n    \"b\": 1\n  }\n}");
    QTest::newRow("objects inside arrays sorted")
        << QByteArray(R"([{"y": true, "x": null}, [], 3])")
        << QByteArray("{\n  \"k\": [\n    {\n      \"x\": null,\n      \"y\": true\n    },\n    [],\n    3\n  ]\n}");
    QTest::newRow("names in UTF-8 byte order")
        << QByteArray(R"({"é": 1, "z": 2, "Z": 3, "a": 4})")
        << QByteArray("{\n  \"k\": {\n    \"Z\": 3,\n    \"a\": 4,\n    \"z\": 2,\n    \"é\": 1\n  }\n}");
    QTest::newRow("text unescaped except what JSON requires")
        << QByteArray(R"("é — « » \" \\ \n\t\u0001 /")")
        << QByteArray("{\n  \"k\": \"é — « » \\\" \\\\ \\n\\t\\u0001 /\"\n}");
    QTest::newRow("empty object") << QByteArray("{}") << QByteArray("{\n  \"k\": {}\n}");
    QTest::newRow("empty array") << QByteArray("[]") << QByteArray("{\n  \"k\": []\n}");
    QTest::newRow("integers stay integers")
        << QByteArray("[0, -7, 1700000000000, 9007199254740993, 18446744073709551615]")
        << QByteArray("{\n  \"k\": [\n    0,\n    -7,\n    1700000000000,\n    9007199254740993,\n    18446744073709551615\n  ]\n}");
    QTest::newRow("simple non-integers")
        << QByteArray("[1.5, -0.25]") << QByteArray("{\n  \"k\": [\n    1.5,\n    -0.25\n  ]\n}");
}

void TestStore::fileFormat()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("config.json")));
    store->set("k", Json::parse(value.toStdString()));
    run(store->save());
    QCOMPARE(readFile(dir.filePath(QStringLiteral("config.json"))), expected);

    // What get() gives has the same member order as the file, in this run and after a reopen.
    const Json fromFile = Json::parse(expected.toStdString())["k"];
    QCOMPARE(memberOrder(store->get("k").first), memberOrder(fromFile));
    QCOMPARE(text(store->get("k").first), text(fromFile));
    StoreRegistry reopened(dir.path());
    auto again = run(reopened.openStore(QStringLiteral("config.json")));
    QCOMPARE(memberOrder(again->get("k").first), memberOrder(fromFile));
    QCOMPARE(text(again->get("k").first), text(fromFile));
}

void TestStore::emptyStoreWritesEmptyObject()
{
    QTemporaryDir dir;
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("data.json")));
    run(store->save());
    QCOMPARE(readFile(dir.filePath(QStringLiteral("data.json"))), QByteArray("{}"));

    // Several top-level keys: any order, each on its own line, no final line break.
    store->set("b", 1);
    store->set("a", "x");
    run(store->save());
    const QByteArray written = readFile(dir.filePath(QStringLiteral("data.json")));
    QVERIFY2(written == "{\n  \"a\": \"x\",\n  \"b\": 1\n}" || written == "{\n  \"b\": 1,\n  \"a\": \"x\"\n}", written.constData());
}

void TestStore::nonIntegersReadBack()
{
    const double values[] = {0.1, 1.0 / 3.0, -2.5e-10, 6.02214076e23, 1e300, -0.0};
    QTemporaryDir dir;
    {
        StoreRegistry stores(dir.path());
        auto store = run(stores.openStore(QStringLiteral("n.json")));
        Json array = Json::array();
        for (double v : values)
            array.push_back(v);
        store->set("n", array);
        run(store->save());
    }
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("n.json")));
    const Json back = store->get("n").first;
    QCOMPARE(back.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i) {
        QVERIFY2(back[i].is_number_float(), back[i].dump().c_str());
        QCOMPARE(back[i].get<double>(), values[i]);
        QCOMPARE(std::signbit(back[i].get<double>()), std::signbit(values[i]));
    }
}

void TestStore::threeSetsAndSaveWriteOnce()
{
    QTemporaryDir dir;
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("config.json")));
    store->set("a", 1);
    store->set("b", 2);
    store->set("c", 3);
    run(store->save());
    QCOMPARE(store->writeCount(), quint64(1));
    QCOMPARE(text(Json::parse(readFile(store->path()).toStdString())), QStringLiteral(R"({"a":1,"b":2,"c":3})"));
    // The save cancelled the pending automatic save: nothing more is written.
    QTest::qWait(350);
    QCOMPARE(store->writeCount(), quint64(1));
}

void TestStore::burstWritesOnceAfterDelay()
{
    QTemporaryDir dir;
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("config.json")));
    store->set("a", 1);
    QTest::qWait(20);
    store->set("b", 2);
    QTest::qWait(20);
    store->set("a", 3);
    QTRY_COMPARE_WITH_TIMEOUT(store->writeCount(), quint64(1), 5000);
    QTest::qWait(350);
    QCOMPARE(store->writeCount(), quint64(1));
    QCOMPARE(text(Json::parse(readFile(store->path()).toStdString())), QStringLiteral(R"({"a":3,"b":2})"));
}

void TestStore::sameValueStillWrites()
{
    QTemporaryDir dir;
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("config.json")));
    store->set("a", 1);
    run(store->save());
    QFile::remove(store->path());
    store->set("a", 1);
    QTRY_COMPARE_WITH_TIMEOUT(store->writeCount(), quint64(2), 5000);
    QCOMPARE(readFile(store->path()), QByteArray("{\n  \"a\": 1\n}"));
}

void TestStore::removeOfAbsentKeySchedulesNothing()
{
    QTemporaryDir dir;
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("config.json")));
    QSignalSpy changed(store.get(), &KeyValueStore::changed);
    QVERIFY(!store->remove("absent"));
    QTest::qWait(300);
    QCOMPARE(store->writeCount(), quint64(0));
    QCOMPARE(changed.count(), 0);

    store->set("k", nullptr);
    QCOMPARE(text(store->get("k")), QStringLiteral("null"));
    QVERIFY(store->has("k"));
    QCOMPARE(text(store->get("other")), QStringLiteral("<absent>"));
    QVERIFY(store->remove("k"));
    QVERIFY(!store->has("k"));
    QCOMPARE(changed.count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(store->writeCount(), quint64(1), 5000);
    QCOMPARE(readFile(store->path()), QByteArray("{}"));
}

void TestStore::sameHandleForSamePath()
{
    QTemporaryDir dir;
    StoreRegistry stores(dir.path());
    auto first = run(stores.openStore(QStringLiteral("config.json")));
    auto second = run(stores.openStore(QStringLiteral("config.json")));
    auto third = run(stores.openStore(dir.filePath(QStringLiteral("sub/../config.json"))));
    QCOMPARE(second.get(), first.get());
    QCOMPARE(third.get(), first.get());
    first->set("baseUrl", "https://musee.example.org/ca");
    QCOMPARE(text(second->get("baseUrl")), QStringLiteral("\"https://musee.example.org/ca\""));
    auto other = run(stores.openStore(QStringLiteral("data.json")));
    QVERIFY(other.get() != first.get());
    QVERIFY(!other->has("baseUrl"));
}

void TestStore::simultaneousFirstOpensShareHandle()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("data.json")), R"({"campaigns": [1, 2]})"));
    StoreRegistry stores(dir.path());
    auto t1 = stores.openStore(QStringLiteral("data.json"));
    auto t2 = stores.openStore(QStringLiteral("data.json"));
    auto a = run(std::move(t1));
    auto b = run(std::move(t2));
    QCOMPARE(a.get(), b.get());
    QCOMPARE(text(b->get("campaigns")), QStringLiteral("[1,2]"));
}

void TestStore::membersSortedAfterReopen()
{
    QTemporaryDir dir;
    // A file written by someone else, in another layout and member order.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("data.json")),
              R"({"x":{"b":{"d":1,"c":2},"a":[{"z":0,"y":1}]},"w":"é"})"));
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("data.json")));
    QCOMPARE(memberOrder(store->get("x").first), QStringLiteral("{a:[{y:,z:,},],b:{c:,d:,},}"));
    QCOMPARE(store->get("w").first.get<std::string>(), std::string("é"));
}

// A file's values are held as text until read: whether read or not, the next write gives them
// in the store's format, and the text is offered only while it is still what the value is.
void TestStore::valuesNeverReadAreWrittenBackInFormat()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("data.json")),
              "{\"x\":{\"b\":[{\"d\":1,\"c\":0}],\"a\":\"\\u00e9\"},\"w\":\"first\",\"w\":2,\"v\":true}\n\0"));
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("data.json")));

    const auto stored = store->storedText("x");
    QVERIFY(stored.has_value());
    QCOMPARE(QByteArray(stored->json.data(), qsizetype(stored->json.size())), QByteArray("{\"b\":[{\"d\":1,\"c\":0}],\"a\":\"\\u00e9\"}"));
    QCOMPARE(text(store->get("w")), QStringLiteral("2"));
    QVERIFY(!store->storedText("w").has_value());   // read since
    store->set("v", false);
    QVERIFY(!store->storedText("v").has_value());   // set since
    QVERIFY(!store->storedText("absent").has_value());

    run(store->save());
    QCOMPARE(readFile(dir.filePath(QStringLiteral("data.json"))),
             QByteArray("{\n  \"v\": false,\n  \"w\": 2,\n  \"x\": {\n    \"a\": \"é\",\n    \"b\": [\n      {\n"
                        "        \"c\": 0,\n        \"d\": 1\n      }\n    ]\n  }\n}"));
    // The text stays usable after the file it came from was replaced.
    QVERIFY(store->storedText("x").has_value());
    QCOMPARE(memberOrder(store->get("x").first), QStringLiteral("{a:,b:[{c:,d:,},],}"));
}

void TestStore::unusableFileOpensEmpty_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("truncated") << QByteArray("{\n  \"baseUrl\": \"https://mus");
    QTest::newRow("invalid") << QByteArray("not json at all");
    QTest::newRow("empty file") << QByteArray("");
    QTest::newRow("bare number") << QByteArray("42");
    QTest::newRow("bare text") << QByteArray("\"baseUrl\"");
    QTest::newRow("invalid UTF-8") << QByteArray("{\"a\": \"\xff\xfe\"}");
}

void TestStore::unusableFileOpensEmpty()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.json"));
    QVERIFY(writeFile(path, content));
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("data.json")));
    QVERIFY(!store->has("a"));
    QVERIFY(!store->has("baseUrl"));
    QCOMPARE(text(store->get("baseUrl")), QStringLiteral("<absent>"));
    // Left untouched until the next write...
    QTest::qWait(300);
    QCOMPARE(readFile(path), content);
    QCOMPARE(store->writeCount(), quint64(0));
    // ...which replaces it with an object holding only what was set.
    store->set("syncedAt", 5);
    run(store->save());
    QCOMPARE(readFile(path), QByteArray("{\n  \"syncedAt\": 5\n}"));
}

void TestStore::saveFailure_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("expected");
    QTest::newRow("data directory replaced by a file")
        << QStringLiteral("dir-is-file") << QStringLiteral("Not a directory (os error 20)");
    QTest::newRow("store path is a directory")
        << QStringLiteral("file-is-dir") << QStringLiteral("Is a directory (os error 21)");
}

void TestStore::saveFailure()
{
    QFETCH(QString, breakage);
    QFETCH(QString, expected);
    QTemporaryDir root;
    const QString dataDir = root.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(dataDir));
    StoreRegistry stores(dataDir);
    auto store = run(stores.openStore(QStringLiteral("config.json")));
    store->set("username", "anne");
    run(store->save());

    if (breakage == QLatin1String("dir-is-file")) {
        QVERIFY(QDir(dataDir).removeRecursively());
        QVERIFY(writeFile(dataDir, "a file where the directory was"));
    } else {
        QVERIFY(QFile::remove(store->path()));
        QVERIFY(QDir().mkpath(store->path()));
    }

    store->set("username", "bruno");
    const QString failure = failureOf(store->save());
    QCOMPARE(failure, expected);
    QCOMPARE(text(store->get("username")), QStringLiteral("\"bruno\"")); // the new value is kept in memory

    // Nothing left behind by the failed write; once the location is usable the value is stored.
    if (breakage == QLatin1String("dir-is-file")) {
        QVERIFY(QFile::remove(dataDir));
    } else {
        QCOMPARE(QDir(dataDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("config.json")});
        QVERIFY(QDir(store->path()).removeRecursively());
    }
    run(store->save());
    QCOMPARE(readFile(store->path()), QByteArray("{\n  \"username\": \"bruno\"\n}"));
    QCOMPARE(QDir(dataDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("config.json")});
}

void TestStore::openFailsWithoutUsableDataDirectory()
{
    QTemporaryDir root;
    const QString file = root.filePath(QStringLiteral("plain-file"));
    QVERIFY(writeFile(file, "x"));

    const auto openFailure = [](StoreRegistry &stores, const QString &name) {
        return failureOf(stores.openStore(name));
    };

    StoreRegistry underFile(file);
    QCOMPARE(openFailure(underFile, QStringLiteral("config.json")), QStringLiteral("Not a directory (os error 20)"));
    StoreRegistry belowFile(file + QStringLiteral("/sub"));
    QCOMPARE(openFailure(belowFile, QStringLiteral("config.json")), QStringLiteral("Not a directory (os error 20)"));
    StoreRegistry none{QString()};
    QVERIFY(openFailure(none, QStringLiteral("config.json")) != QStringLiteral("<no failure>"));
    // An absolute name does not need the data directory.
    auto absolute = run(none.openStore(root.filePath(QStringLiteral("abs/config.json"))));
    absolute->set("a", 1);
    run(absolute->save());
    QCOMPARE(readFile(root.filePath(QStringLiteral("abs/config.json"))), QByteArray("{\n  \"a\": 1\n}"));
}

void TestStore::saveCreatesMissingDirectories()
{
    QTemporaryDir root;
    const QString dataDir = root.filePath(QStringLiteral("share/fr.tallivo.Tallivo"));
    StoreRegistry stores(dataDir);
    auto store = run(stores.openStore(QStringLiteral("config.json")));
    QVERIFY(!QFile::exists(dataDir));
    run(store->save());
    QCOMPARE(readFile(dataDir + QStringLiteral("/config.json")), QByteArray("{}"));
}

// What crashed writes left beside the file goes when it is opened; anything else stays,
// and so does the file of a write still in progress in another process (it holds its lock).
void TestStore::openRemovesOnlyStaleTemporariesOfItsOwn()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("data.json")), "{\"a\": 1}"));
    const QStringList stale = {QStringLiteral(".data.json.tmp-1f"), QStringLiteral(".data.json.tmp-0123456789abcdef")};
    const QStringList kept = {
        QStringLiteral(".data.json.tmp-"),              // no digits
        QStringLiteral(".data.json.tmp-12x"),           // not hexadecimal
        QStringLiteral(".data.json.tmp-0123456789abcdef0"), // too long
        QStringLiteral(".data.json.tmp-1F"),            // never written in upper case
        QStringLiteral(".data.json.tmp-12.bak"),
        QStringLiteral("data.json.tmp-12"),
        QStringLiteral(".config.json.tmp-12"),          // another store's
        QStringLiteral(".data.json.tmp-abc"),           // locked below: still being written
    };
    for (const QString &name : stale + kept)
        QVERIFY(writeFile(dir.filePath(name), "{\"old\""));
    // A directory and a link of the pattern are nobody's write.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".data.json.tmp-d1")));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("data.json.tmp-12")), dir.filePath(QStringLiteral(".data.json.tmp-e2"))));
    const int busy = ::open(QFile::encodeName(dir.filePath(QStringLiteral(".data.json.tmp-abc"))).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(busy >= 0);
    QCOMPARE(::flock(busy, LOCK_EX), 0);

    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("data.json")));
    ::close(busy);
    QCOMPARE(text(store->get("a")), QStringLiteral("1"));
    for (const QString &name : stale)
        QVERIFY2(!QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    for (const QString &name : kept + QStringList{QStringLiteral(".data.json.tmp-d1")})
        QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral(".data.json.tmp-e2"))).isSymLink());
    // The store's own writes still work and leave nothing behind.
    store->set("b", 2);
    run(store->save());
    QCOMPARE(readFile(dir.filePath(QStringLiteral("data.json"))), QByteArray("{\n  \"a\": 1,\n  \"b\": 2\n}"));
    QCOMPARE(QDir(dir.path()).entryList(QStringList{QStringLiteral(".data.json.tmp-*")}, QDir::Files | QDir::Hidden | QDir::System).size(),
             kept.size() - 2 + 1); // pattern-matching names among kept, plus the link
}

void TestStore::writeAtExitCoversPendingChange()
{
    QTemporaryDir dir;
    {
        StoreRegistry stores(dir.path());
        auto config = run(stores.openStore(QStringLiteral("config.json")));
        auto data = run(stores.openStore(QStringLiteral("data.json")));
        config->set("username", "anne"); // the auto-save is still waiting
        run(stores.writeAllAtExit());
        QCOMPARE(config->writeCount(), quint64(1));
        QCOMPARE(data->writeCount(), quint64(1));
        QTest::qWait(300); // the exit write replaced the pending auto-save
        QCOMPARE(config->writeCount(), quint64(1));
    }
    QCOMPARE(readFile(dir.filePath(QStringLiteral("config.json"))), QByteArray("{\n  \"username\": \"anne\"\n}"));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("data.json"))), QByteArray("{}"));
    // Failures at exit are ignored.
    QTemporaryDir root;
    StoreRegistry stores(root.filePath(QStringLiteral("d")));
    auto store = run(stores.openStore(QStringLiteral("config.json")));
    store->set("a", 1);
    QVERIFY(writeFile(root.filePath(QStringLiteral("d")), "a file where the directory would go"));
    run(stores.writeAllAtExit());
    QCOMPARE(store->writeCount(), quint64(0));
    QCOMPARE(readFile(root.filePath(QStringLiteral("d"))), QByteArray("a file where the directory would go"));
}

void TestStore::laterWriteWinsOverEarlierOne()
{
    QTemporaryDir dir;
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("data.json")));
    for (int round = 0; round < 20; ++round) {
        store->set("v", round * 2);
        auto earlier = store->save();
        store->set("v", round * 2 + 1);
        run(store->save());
        run(std::move(earlier));
        QCOMPARE(readFile(store->path()), QByteArray("{\n  \"v\": ") + QByteArray::number(round * 2 + 1) + "\n}");
    }
}

// A replaced value is taken apart a slice at a time, but never while a reader still holds it.
void TestStore::replacedValueFreedOnceUnread()
{
    QTemporaryDir dir;
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("data.json")));
    Json big = Json::array();
    for (int i = 0; i < 20000; ++i)
        big.push_back({{"id", i}, {"label", "Fiche de récolement " + std::to_string(i)}, {"rows", {{1, 2}, {"a", "b"}}}});
    const Json copy = big;
    store->set("campaigns", std::move(big));
    std::shared_ptr<const Json> reader = store->value("campaigns");
    std::weak_ptr<const Json> unread = store->value("other");
    store->set("other", Json::object({{"nested", copy}}));
    unread = store->value("other");
    store->set("campaigns", Json::array());
    store->set("other", Json::array());
    QTRY_VERIFY_WITH_TIMEOUT(unread.expired(), 5000);
    QTest::qWait(50);
    QVERIFY(*reader == copy);
    // Once the reader lets go, the value it held goes too.
    std::weak_ptr<const Json> released = reader;
    reader.reset();
    QTRY_VERIFY_WITH_TIMEOUT(released.expired(), 5000);
    QCOMPARE(text(store->get("campaigns")), QStringLiteral("[]"));
}

// A value given as text is written as it is: the file is the one the same value set as JSON
// gives, byte for byte, through every later write, and it reads back the same. With a member
// sorting before it, the text is copied into the new file rather than its own file renamed.
void TestStore::textValueWrittenAsItIs_data()
{
    QTest::addColumn<bool>("memberBefore");
    QTest::newRow("first member") << false;
    QTest::newRow("after another member") << true;
}

void TestStore::textValueWrittenAsItIs()
{
    QFETCH(bool, memberBefore);
    QTemporaryDir dir;
    const Json value = largeValue(3000);
    const QString asJson = dir.filePath(QStringLiteral("json/data.json"));
    const QString asText = dir.filePath(QStringLiteral("text/data.json"));
    StoreRegistry stores(dir.path());
    auto reference = run(stores.openStore(asJson));
    auto store = run(stores.openStore(asText));
    for (const auto &s : {reference, store}) {
        if (memberBefore)
            s->set("aaa", "before");
        s->set("syncedAt", "2024-05-01");
    }
    reference->set("campaigns", value);
    setAsText(*store, "campaigns", storeText(value), 10000);
    QCOMPARE(filesIn(dir.filePath(QStringLiteral("text"))).size(), 1);   // the text's own file
    QVERIFY(*store->value("campaigns") == storejson::sorted(value));
    run(reference->save());
    run(store->save());
    QCOMPARE(readFile(asText), readFile(asJson));
    QCOMPARE(filesIn(dir.filePath(QStringLiteral("text"))), QStringList{QStringLiteral("data.json")});

    // Read from the file written, as often as asked; another write copies it from there.
    QVERIFY(*store->value("campaigns") == storejson::sorted(value));
    QVERIFY(store->storedText("campaigns")->json == storeText(value));
    for (const auto &s : {reference, store})
        s->set("syncedAt", "2024-05-02");
    run(reference->save());
    run(store->save());
    QCOMPARE(readFile(asText), readFile(asJson));
    QVERIFY(*store->value("campaigns") == storejson::sorted(value));

    // A write that fails keeps the text for the next one, without what that write added to it.
    store->set("syncedAt", "2024-05-03, a longer value than the next one");
    setAsText(*store, "campaigns", storeText(Json::array({1})), 1);
    QVERIFY(QFile::remove(asText));
    QVERIFY(QDir().mkdir(asText));
    QVERIFY(!failureOf(store->save()).isEmpty());
    QVERIFY(QDir().rmdir(asText));
    store->set("syncedAt", "2024-05-03");
    run(store->save());
    QCOMPARE(readFile(asText),
             QByteArray(memberBefore ? "{\n  \"aaa\": \"before\",\n" : "{\n")
                 + "  \"campaigns\": [\n    1\n  ],\n  \"syncedAt\": \"2024-05-03\"\n}");
    QCOMPARE(filesIn(dir.filePath(QStringLiteral("text"))), QStringList{QStringLiteral("data.json")});

    // A text dropped before it was handed over leaves nothing behind.
    {
        auto dropped = store->beginText("campaigns");
        run(dropped->append("[]"));
    }
    QCOMPARE(filesIn(dir.filePath(QStringLiteral("text"))), QStringList{QStringLiteral("data.json")});

    StoreRegistry again(dir.path());
    auto reopened = run(again.openStore(asText));
    QCOMPARE(text(reopened->get("campaigns")), QStringLiteral("[1]"));
}

// After a whole write of a value given as text, small changes go to the journal, and a reopened
// store has the value with them.
void TestStore::textValueJournalAndReopen()
{
    QTemporaryDir dir;
    const Json value = largeValue(500);
    {
        StoreRegistry stores(dir.path());
        auto store = run(stores.openStore(QStringLiteral("data.json")));
        store->enableJournal();
        setAsText(*store, "campaigns", storeText(value), 4096);
        run(store->save());
        const QByteArray file = readFile(store->path());
        store->addPatch("campaigns", Json{{"fiche", 1}});
        store->setInJournal("syncedAt", "2024-05-01");
        run(store->saveJournal());
        QCOMPARE(readFile(store->path()), file);
        QVERIFY(store->journalBytes() > 0);
    }
    StoreRegistry stores(dir.path());
    auto store = run(stores.openStore(QStringLiteral("data.json")));
    QVERIFY(store->get("campaigns").first == storejson::sorted(value));
    QCOMPARE(store->patches("campaigns").size(), std::size_t(1));
    QCOMPARE(text(*store->patches("campaigns")[0]), QStringLiteral(R"({"fiche":1})"));
    QCOMPARE(text(store->get("syncedAt")), QStringLiteral(R"("2024-05-01")"));
}

// A second process wrote the file since this one read it: its keys are kept beside the value
// given as text, and a merge of that key gets the text's value.
void TestStore::textValueBesideAnotherWriter()
{
    QTemporaryDir dir;
    StoreRegistry first(dir.path());
    StoreRegistry second(dir.path());
    auto a = run(first.openStore(QStringLiteral("data.json")));
    auto b = run(second.openStore(QStringLiteral("data.json")));
    a->set("syncedAt", "2024-05-01");
    run(a->save());
    b->set("aaa", "theirs");
    b->set("drafts", Json::array({"typed"}));
    b->set("campaigns", Json::array({2, 3}));
    run(b->save());
    a->setMerge("campaigns", [](const Json &ours, const Json &theirs) {
        Json out = ours;
        for (const Json &v : theirs)
            out.push_back(v);
        return out;
    });
    setAsText(*a, "campaigns", storeText(Json::array({1})), 1);
    run(a->save());
    const Json file = Json::parse(readFile(dir.filePath(QStringLiteral("data.json"))).toStdString());
    QCOMPARE(text(file["campaigns"]), QStringLiteral("[1,2,3]"));
    QCOMPARE(text(file["aaa"]), QStringLiteral(R"("theirs")"));
    QCOMPARE(text(file["drafts"]), QStringLiteral(R"(["typed"])"));
    QCOMPARE(text(a->get("campaigns")), QStringLiteral("[1,2,3]"));
    QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("data.json")});
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
