// The demo server over real sockets: what it answers, in which shapes, and its fault options.
#include <httplib.h>

#include <thread>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "support/demoserver.h"

// Compares through JSON text: readable on failure, and free of QTest's overload pitfalls with Json.
#define JCOMPARE(actual, expected) \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))

namespace {

// What a test sees of one response. json() parses without exceptions, so a body that is not JSON
// gives a discarded value that a test can check with is_discarded(). header() gives the first
// value of that name, or an empty string when it is absent.
struct Answer {
    int status = 0;  // 0: no answer at all
    std::string body;
    httplib::Headers headers;
    Json json() const { return Json::parse(body, nullptr, false); }
    std::string header(const char *name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Encodes raw bytes, not text, so that a test can send credentials in an encoding of its choice.
// val collects the input bits and bits tells how many are ready beyond one group of six. For the
// single byte "M" (77), bits becomes 2 and 77 >> 2 = 19 gives T; the two bits left over are filled
// up with zeros below, giving 16 and Q, and the padding makes it "TQ==".
std::string base64(const std::string &bytes) {
    static const char *chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -6;
    for (unsigned char c : bytes) {
        val = (val << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(chars[(val >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    // bits is back at -6 after a multiple of three bytes, so nothing is added then. Otherwise two
    // or four bits are left and need one more character.
    if (bits > -6) out.push_back(chars[((val << 8) >> (bits + 8)) & 0x3F]);
    while (out.size() % 4) out.push_back('=');
    return out;
}

// A thin HTTP client on one DemoServer, whose port it reads once when constructed. Its calls
// return an Answer by value and do not throw on a failed connection. The base argument chooses
// where the services live: /service.php in the 1.x series, /service.php/json in mode2x.
class Client {
public:
    explicit Client(const DemoServer &s) : client_("127.0.0.1", s.port()) { client_.set_read_timeout(10, 0); }

    Answer get(const std::string &target, httplib::Headers headers = {}) {
        return take(client_.Get(target.c_str(), headers));
    }
    Answer put(const std::string &target, const std::string &body) {
        return take(client_.Put(target.c_str(), body, "application/json"));
    }
    Answer post(const std::string &target, const std::string &body = {}) {
        return take(client_.Post(target.c_str(), body, "application/json"));
    }
    Answer login(const std::string &rawUserColonPassword, const std::string &base = "/service.php") {
        return get(base + "/auth/login", {{"Authorization", "Basic " + base64(rawUserColonPassword)}});
    }
    // Logs in with the demo account and returns the token, or an empty string when the login fails
    // or gives none. Each call is a further request to the server and makes a new token, which
    // matters to tests that count log entries or token uses.
    std::string token(const std::string &base = "/service.php") {
        Answer a = login("demo:demo", base);
        Json j = a.json();
        return a.status == 200 && j.is_object() && j.contains("authToken") ? j["authToken"].get<std::string>() : "";
    }

private:
    static Answer take(const httplib::Result &r) {
        Answer a;
        // httplib gives an empty result when the connection broke before a whole answer arrived.
        // The default Answer with status 0 stands for that, and faults() relies on it for dropped
        // connections.
        if (!r) return a;
        a.status = r->status;
        a.body = r->body;
        a.headers = r->headers;
        return a;
    }
    httplib::Client client_;
};

// Options for a server on the fixed dataset, which the tests know by id: fiches 1 to 3, campaigns
// 4 and 5, and objects 1 to 3. A test adds its own options to the returned copy before starting a
// server.
DemoServer::Options smallDataset() {
    DemoServer::Options o;
    o.dataset = QStringLiteral(DEMO_FIXTURES_DIR "/small-dataset.json");
    return o;
}

// The item id of a list's item, looked up through the list service like the client does.
int itemId(Client &c, const std::string &token, int listId, const std::string &idno) {
    // %3A is an encoded colon, so the query reads ca_list_items.list_id:125 for list 125. The
    // qualified name is used because it finds items in both series, while a bare list_id finds
    // none in mode2x.
    Json j = c.get("/service.php/find/ca_list_items?q=ca_list_items.list_id%3A" + std::to_string(listId) + "&authToken=" + token).json();
    if (!j.is_object()) return -1;
    // A find without hits has no results member; the default empty array turns that case into -1
    // instead of an exception.
    for (const auto &r : j.value("results", Json::array()))
        if (r["idno"] == idno) return r["item_id"].get<int>();
    return -1;
}

// Reads a record in the edit format, where list values are item ids unless the server runs with
// editListIdnos. Tests call it before and after a write to see what was really stored. A body that
// is not JSON comes back as a discarded value.
Json editRead(Client &c, const std::string &token, int id, const std::string &base = "/service.php") {
    return c.get(base + "/Item/ca_occurrences?id=" + std::to_string(id) + "&format=edit&authToken=" + token).json();
}

// The items of the list that has this code, as the client asks for them.
Json itemsByCode(Client &c, const std::string &token, const std::string &code, const std::string &base = "/service.php") {
    return c.get(base + "/find/ca_list_items?q=ca_lists.list_code%3A" + code + "&authToken=" + token).json();
}

// item id by idno in a list answer; -1 when absent.
int idOf(const Json &items, const std::string &idno) {
    // items must be a JSON object, since value() throws on other types. An answer without results
    // is fine and falls through to -1.
    for (const auto &r : items.value("results", Json::array()))
        if (r["idno"] == idno) return r["item_id"].get<int>();
    return -1;
}

// The list ids of the fixed numbering. listItems() runs once for each of them, and
// profileListsApart() checks that none of them exists on a server with profile lists.
const int kFixedListIds[] = {125, 133, 135, 134, 136, 96, 97, 98, 99, 123, 108, 115, 93, 81,
                             121, 53, 84, 119, 128, 130, 131, 129, 132, 120, 118, 124, 137};

// The JSON body of a recorded answer of the real server.
Json recorded(const char *file) {
    QFile f(QStringLiteral(TALLIVO_PEER_DIR "/") + QLatin1String(file));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray all = f.readAll();
    // The recording holds the response head before the body. The first line that begins with a
    // brace is taken as the start of the JSON, and at + 1 steps over the newline found with it. An
    // unreadable file or one without such a line gives a null value, which the caller rejects with
    // is_object().
    int at = all.indexOf("\n{");
    return at < 0 ? Json() : Json::parse(all.mid(at + 1).toStdString(), nullptr, false);
}

// Every member of the recorded object is present in ours with a value of the same JSON type.
QStringList shapeDifferences(const Json &ours, const Json &theirs, const QString &where = {}) {
    // Compares one level only: a nested object or array is checked for its type, not for its
    // content, so deeper levels need a pointer of their own in the test data. Members that only
    // our answer has are not reported.
    QStringList diffs;
    for (const auto &[key, value] : theirs.items()) {
        const QString at = where + QLatin1Char('.') + QString::fromStdString(key);
        if (!ours.contains(key)) {
            diffs << at + QStringLiteral(" missing");
            continue;
        }
        const Json &mine = ours[key];
        // Json has separate types for signed, unsigned and floating-point numbers. Treating them
        // as one keeps a recorded 1 and our 1.0 from counting as a difference.
        if (mine.type() != value.type() && !(mine.is_number() && value.is_number()))
            diffs << at + QStringLiteral(" is %1, recorded %2").arg(mine.type_name(), value.type_name());
    }
    return diffs;
}

// The small dataset with every record last modified on 15 January 2020, so that the changes a
// test makes stand out; written into dir.
QString pastDataset(const QTemporaryDir &dir) {
    QFile in(QStringLiteral(DEMO_FIXTURES_DIR "/small-dataset.json"));
    if (!in.open(QIODevice::ReadOnly)) return {};
    Json d = Json::parse(in.readAll().toStdString());
    // The loop goes over pointers to the two arrays inside d, so the records are changed in place
    // and the dump below contains the new times. Copies of the arrays would leave d as it was.
    for (auto *records : {&d["occurrences"], &d["objects"]})
        for (auto &r : *records) r["modified"] = "2020-01-15T12:00:00Z";
    // The path is returned only once the file could be opened for writing; an unreadable source or
    // an unwritable target gives an empty string, which initTestCase() turns into a failure.
    const QString path = dir.filePath(QStringLiteral("past-dataset.json"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(QByteArray::fromStdString(d.dump()));
    return path;
}

// The ids a find answers, the query sent URL-encoded as the client sends it. An answer that is
// not in the shape of a find answer gives {-1}.
std::vector<int> found(Client &c, const std::string &token, const std::string &q, const std::string &base = "/service.php",
                       const std::string &table = "ca_occurrences") {
    // Encoding the whole query covers the colons, spaces and quotation marks of searches such as
    // type_id:recolement AND modified:"2021". The callers therefore pass plain text, unlike the
    // tests that write %3A into their targets themselves.
    const std::string encoded = QUrl::toPercentEncoding(QString::fromStdString(q)).toStdString();
    Json j = c.get(base + "/find/" + table + "?q=" + encoded + "&authToken=" + token).json();
    if (!j.is_object() || j["ok"] != true || !j["total"].is_number_integer()) return {-1};
    std::vector<int> ids;
    // A total of 0 is valid only without a results member. An answer with total 0 and an empty
    // results array gives {-1}, so a test expecting no ids fails on it instead of passing by
    // chance.
    if (j["total"] == 0) return j.contains("results") ? std::vector<int>{-1} : ids;
    for (const auto &r : j["results"]) ids.push_back(r["id"].get<int>());
    // The list must be as long as the total claims. {-1} equals none of the expected lists, so a
    // malformed answer shows up as a mismatch in the caller.
    if (static_cast<int>(ids.size()) != j["total"].get<int>()) return {-1};
    return ids;
}

// Puts the span in quotation marks, so that one with spaces stays a single term: "2021-06-30 -
// 2021-07-01" becomes modified:"2021-06-30 - 2021-07-01".
std::string modifiedOn(const std::string &span) { return "modified:\"" + span + "\""; }

// Gives the date as YYYY-MM-DD, so its first four characters are the year, which
// modifiedByWrites() uses for its search by year.
std::string todayUtc() { return QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toStdString(); }

// Returns the first eight bytes, to be compared with the PNG signature, and writes the picture's
// size to w and h. In a PNG the header chunk comes first, with the width at byte 16 and the height
// at byte 20, so 24 bytes are needed. Shorter input gives an empty array and leaves w and h as
// they were.
QByteArray pngSize(const std::string &bytes, int *w, int *h) {
    if (bytes.size() < 24) return {};
    // PNG numbers are big-endian: the bytes 00 00 00 AA give 170. The casts to unsigned char
    // matter where char is signed, as a byte of 0x80 or more would otherwise be extended with ones
    // and spoil the higher bytes.
    auto be = [&](size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    *w = static_cast<int>(be(16));
    *h = static_cast<int>(be(20));
    return QByteArray(bytes.data(), 8);
}

}  // namespace

// QTest runs the private slots in the order of their declaration, with initTestCase() first and
// cleanupTestCase() last. A slot ending in _data fills a table, and the slot of the same name then
// runs once for each row and reads it with QFETCH. Tests that write, or need options of their own,
// start a separate server, so that what they change cannot reach another test or another row.
class TestDemoServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void login_data();
    void login();
    void tokenAndBasicCredentials();
    void findOccurrences();
    void listItems_data();
    void listItems();
    void defaultAndEditFormats();
    void shapesMatchRecordings_data();
    void shapesMatchRecordings();
    void writeReplaceAppendClear();
    void writeRefusals_data();
    void writeRefusals();
    void mode2x();
    void objectsAndMedia();
    void faults();
    void requestLog();
    void generator();
    void listCodes_data();
    void listCodes();
    void profileListsApart();
    void editListValues_data();
    void editListValues();
    void writeListValue_data();
    void writeListValue();
    void tokenConcurrency_data();
    void tokenConcurrency();
    void tokenRequestLimit();
    void modifiedSearch_data();
    void modifiedSearch();
    void modifiedWithType_data();
    void modifiedWithType();
    void modifiedByWrites_data();
    void modifiedByWrites();
    void adminChanges();
    void parallelLatency_data();
    void parallelLatency();

private:
    std::unique_ptr<DemoServer> shared_;  // read-only checks share one server
    // Holds the file that pastDataset_ names. The directory is deleted with the test object, so
    // the file is there for all the tests that start a server from it.
    QTemporaryDir tmp_;
    QString pastDataset_;  // every record last modified on 2020-01-15
};

// A failure here makes QTest skip the test functions, so they can use shared_ and pastDataset_
// without checking them again.
void TestDemoServer::initTestCase() {
    shared_ = std::make_unique<DemoServer>(smallDataset());
    QVERIFY2(shared_->isRunning(), qPrintable(shared_->errorString()));
    pastDataset_ = pastDataset(tmp_);
    QVERIFY(!pastDataset_.isEmpty());
}

// Ends the shared server while the test application is still running, not later when the test
// object is destroyed.
void TestDemoServer::cleanupTestCase() { shared_.reset(); }

void TestDemoServer::login_data() {
    QTest::addColumn<QByteArray>("credentials");  // raw bytes before base64
    QTest::addColumn<bool>("sendHeader");
    QTest::addColumn<int>("status");
    QTest::newRow("demo account") << QByteArray("demo:demo") << true << 200;
    QTest::newRow("wrong password") << QByteArray("demo:nope") << true << 401;
    // With sendHeader false the request carries no Authorization header at all, which is a
    // different case from a header with empty or wrong credentials.
    QTest::newRow("no credentials") << QByteArray() << false << 401;
    QTest::newRow("empty password") << QByteArray("demo:") << true << 401;
    // The literal is split after \xa9 because a hexadecimal escape takes in as many hex digits as
    // follow, and the c of "coleur" is one. Written in one piece the escape would be read as
    // \xa9c. The two literals are joined again by the compiler.
    QTest::newRow("é in UTF-8") << QByteArray("r\xc3\xa9" "coleur:recol-pass-1") << true << 200;
    // The same name with é as the single byte E9. The server has to refuse it, as the account's
    // name matches only in UTF-8, where é is the two bytes C3 A9.
    QTest::newRow("é in ISO-8859-1") << QByteArray("r\xe9" "coleur:recol-pass-1") << true << 401;
    // No split is needed here: the u after \x93 is not a hex digit, and the last escape ends the
    // literal.
    QTest::newRow("œ and € in UTF-8") << QByteArray("c\xc5\x93ur:prix-10\xe2\x82\xac") << true << 200;
    QTest::newRow("account without its password") << QByteArray("r\xc3\xa9" "coleur:") << true << 401;
}

void TestDemoServer::login() {
    QFETCH(QByteArray, credentials);
    QFETCH(bool, sendHeader);
    QFETCH(int, status);
    DemoServer::Options o;
    // Accounts are given as name:password. The "demo account" row still expects 200 on this
    // server, so these two are added to the built-in account and do not replace it.
    o.accounts = {QStringLiteral("récoleur:recol-pass-1"), QStringLiteral("cœur:prix-10€")};
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    // toStdString() copies the bytes of the QByteArray unchanged, so the ISO-8859-1 row reaches
    // the base64 step as it was written.
    Answer a = sendHeader ? c.login(credentials.toStdString()) : c.get("/service.php/auth/login");
    JCOMPARE(a.status, status);
    if (status == 200) {
        Json j = a.json();
        JCOMPARE(j["ok"], Json(true));
        const std::string token = j["authToken"].get<std::string>();
        JCOMPARE(token.size(), size_t(64));
        // Together with the length check this pins the form of a token: 64 lower-case hexadecimal
        // digits, which can go into a URL without encoding.
        QVERIFY(token.find_first_not_of("0123456789abcdef") == std::string::npos);
        // Each login gives a new token.
        QVERIFY(c.login(credentials.toStdString()).json()["authToken"] != j["authToken"]);
    } else {
        // A refused login has an empty body although its type says HTML, so a client has to go by
        // the status and must not expect JSON here.
        QVERIFY(a.body.empty());
        JCOMPARE(a.header("Content-Type"), std::string("text/html;charset=UTF-8"));
        JCOMPARE(a.header("WWW-Authenticate"), std::string("Basic realm=\"CollectiveAccess Service API\""));
    }
}

void TestDemoServer::tokenAndBasicCredentials() {
    DemoServer server(smallDataset());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    // The target already has a query, so the cases can append "&authToken=" to it directly.
    const std::string find = "/service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Acampagne";
    struct Case {
        const char *name;
        std::string target;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"valid token", find + "&authToken=" + c.token(), {}, 200},
        {"unknown token", find + "&authToken=0000deadbeef", {}, 401},
        {"no token", find, {}, 401},
        {"Basic credentials instead of a token", find, {{"Authorization", "Basic " + base64("demo:demo")}}, 200},
        {"wrong Basic credentials", find, {{"Authorization", "Basic " + base64("demo:x")}}, 401},
        {"edit read without token", "/service.php/Item/ca_occurrences?id=1&format=edit", {}, 401},
    };
    // The cases run against one server and one connection. k.name is passed as the message because
    // a failing status alone would not tell which case it was.
    for (const auto &k : cases) {
        Answer a = c.get(k.target, k.headers);
        QVERIFY2(a.status == k.status, k.name);
        if (k.status == 401) QVERIFY2(a.body.empty(), k.name);
    }
    // A token ends with its logout.
    const std::string token = c.token();
    // The token is used once before the logout. Without that success, the 401 at the end could
    // also come from a token that never worked.
    JCOMPARE(c.get(find + "&authToken=" + token).status, 200);
    // The logout answers with authToken set to false, not with an error or an empty body.
    JCOMPARE(c.get("/service.php/auth/logout?authToken=" + token).json()["authToken"], Json(false));
    JCOMPARE(c.get(find + "&authToken=" + token).status, 401);
}

void TestDemoServer::findOccurrences() {
    DemoServer server(smallDataset());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string token = c.token();
    struct Case {
        std::string q;
        std::vector<int> ids;
    } cases[] = {
        {"ca_occurrences.type_id%3Acampagne", {4, 5}},
        {"ca_occurrences.type_id%3Arecolement", {1, 2, 3}},
        {"ca_occurrences.idno%3ACAMP-2016", {4}},
        {"ca_occurrences.remarques_etatActuel%3Af%C3%AAlure", {1}},
        {"zzzznomatch", {}},
    };
    // The q values are already URL-encoded: %3A is a colon, and f%C3%AAlure is the UTF-8 form of
    // "fêlure", a word from the condition remarks of fiche 1. That case shows that a search
    // reaches a sub-element and copes with accents.
    for (const auto &k : cases) {
        Answer a = c.get("/service.php/find/ca_occurrences?q=" + k.q + "&authToken=" + token);
        JCOMPARE(a.status, 200);
        JCOMPARE(a.header("Content-Type"), std::string("application/json"));
        Json j = a.json();
        JCOMPARE(j["ok"], Json(true));
        JCOMPARE(j["total"], Json(k.ids.size()));
        if (k.ids.empty()) {
            // A client that reads results without looking at total first would fail on such an
            // answer, so the member's absence is checked and not just its length.
            QVERIFY2(!j.contains("results"), k.q.c_str());  // no hit: no results member at all
            continue;
        }
        std::vector<int> got;
        for (const auto &r : j["results"]) {
            QVERIFY(r["occurrence_id"].is_number_integer());
            // A hit carries its id twice, under a general name and under the name of its table,
            // and both must be the same number.
            JCOMPARE(r["id"], r["occurrence_id"]);
            QVERIFY(r["idno"].is_string() && r["display_label"].is_string());
            got.push_back(r["id"].get<int>());
        }
        // Both vectors become JSON arrays such as [1,2,3], so the order of the hits is checked as
        // well as the ids.
        JCOMPARE(got, k.ids);
    }
    Json campaigns = c.get("/service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Acampagne&authToken=" + token).json();
    JCOMPARE(campaigns["results"][0]["display_label"], Json("Campagne de récolement décennal 2016-2025"));
    // Non-ASCII text goes out escaped, as the real server writes it.
    Answer raw = c.get("/service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Acampagne&authToken=" + token);
    QVERIFY(raw.body.find("r\\u00e9colement") != std::string::npos);
    // An unknown table is an error with ok false and a list of messages, while a search without
    // hits above is a success with total 0.
    Json unknownTable = c.get("/service.php/find/ca_nothing?q=*&authToken=" + token).json();
    JCOMPARE(unknownTable["ok"], Json(false));
    QVERIFY(unknownTable["errors"].is_array() && !unknownTable["errors"].empty());
}

void TestDemoServer::listItems_data() {
    QTest::addColumn<int>("listId");
    // addRow() builds the row name printf-style, for example "list 125", so a failure names the
    // list at once.
    for (int id : kFixedListIds) QTest::addRow("list %d", id) << id;
}

// Runs against the shared server, which is possible because it only reads. One token serves the
// requests of a row.
void TestDemoServer::listItems() {
    QFETCH(int, listId);
    Client c(*shared_);
    const std::string token = c.token();
    const std::string q = "list_id%3A" + std::to_string(listId);
    Json plain = c.get("/service.php/find/ca_list_items?q=" + q + "&authToken=" + token).json();
    Json qualified = c.get("/service.php/find/ca_list_items?q=ca_list_items." + q + "&authToken=" + token).json();
    JCOMPARE(plain, qualified);  // both queries find the items in the 1.x series
    JCOMPARE(plain["ok"], Json(true));
    // Two is the smallest list on the form: a yes/no pair.
    QVERIFY(plain["total"].get<int>() >= 2);
    JCOMPARE(plain["total"], Json(plain["results"].size()));
    // Sets drop duplicates. If two items of a list shared an id, ids would be shorter than results
    // and the comparison below would fail.
    std::set<int> ids;
    std::set<std::string> labels;
    for (const auto &r : plain["results"]) {
        QVERIFY(r["item_id"].is_number_integer());
        JCOMPARE(r["id"], r["item_id"]);
        QVERIFY(!r["display_label"].get<std::string>().empty());
        ids.insert(r["item_id"].get<int>());
        labels.insert(r["display_label"].get<std::string>());
    }
    JCOMPARE(ids.size(), plain["results"].size());
    // These three lists offer a real choice of values and need at least three different labels.
    if (listId == 115 || listId == 93 || listId == 81) {
        QVERIFY(labels.size() >= 3);
    } else {
        // Every other list of the form is a yes/no list.
        QVERIFY(labels.count("Oui") == 1 && labels.count("Non") == 1);
    }
    // The order matters here and not just the content: mode2x() takes the second item of this list
    // to be "non".
    if (listId == 125) {
        JCOMPARE(plain["results"][0]["idno"], Json("oui"));
        JCOMPARE(plain["results"][1]["idno"], Json("non"));
    }
}

void TestDemoServer::defaultAndEditFormats() {
    DemoServer server(smallDataset());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string token = c.token();
    // The ids are looked up and not written down as numbers, because the two formats differ in
    // this very point: the default format gives the label "Oui", the edit format the item id
    // behind it. itemId() returns -1 for a missing item, so the check below stops the test before
    // the ids are used.
    const int oui = itemId(c, token, 125, "oui"), bon = itemId(c, token, 81, "bon"), present = itemId(c, token, 115, "present");
    QVERIFY(oui > 0 && bon > 0 && present > 0);

    Json def = c.get("/service.php/item/ca_occurrences/id/1?authToken=" + token).json();
    // Default format: values are labels under a ca_occurrences. prefix, grouped by locale.
    JCOMPARE(def["ok"], Json(true));
    JCOMPARE(def["preferred_labels"]["fr_FR"][0]["name"], Json("Fiche de récolement 2016.1.1"));
    JCOMPARE(def["intrinsic"]["type_id"], Json(116));
    // An element in the default format is an object with one member for each of its rows. The
    // lambda takes the first member whatever its key is, and then the French values. It needs at
    // least one row; the size check on done shows that there is exactly one there.
    auto only = [](const Json &bundle) { return bundle.begin().value()["fr_FR"]; };
    JCOMPARE(def["ca_occurrences.done"].size(), size_t(1));
    JCOMPARE(only(def["ca_occurrences.done"]), (Json{{"done", "Oui"}}));
    JCOMPARE(only(def["ca_occurrences.presence_bien"]), (Json{{"presence_bien", "Présent"}}));
    // The sort value is derived from the date and covers the whole day. For 12 February 2021 it
    // starts at 2021.0212 followed by zeros and ends at 2021.0212235959, which is the month, the
    // day and then 23:59:59.
    JCOMPARE(only(def["ca_occurrences.constatEtat"]),
             (Json{{"etat_global", "Bon"},
                   {"remarques_etatActuel", "Petite fêlure au col"},
                   {"constat_date", "12 Février 2021"},
                   {"constat_date_sort_", "2021.02120000000000000000/2021.02122359590000000000"}}));
    QVERIFY(!def.contains("ca_occurrences.identification_pb"));  // no value: no member
    // The object that the fiche checks, seen from the fiche.
    const Json &obj = def["related"]["ca_objects"][0];
    // Ids inside related are texts, "1" and not 1, while those under intrinsic are numbers.
    // Clients have to accept both forms.
    JCOMPARE(obj["object_id"], Json("1"));
    JCOMPARE(obj["relationship_type_code"], Json("recole"));
    JCOMPARE(obj["relationship_typename"], Json("récole"));
    JCOMPARE(obj["direction"], Json("rtol"));
    JCOMPARE(obj["label"], Json("Vase en faïence à décor bleu"));
    JCOMPARE(def["related"]["ca_occurrences"][0]["occurrence_id"], Json("4"));
    JCOMPARE(def["related"]["ca_occurrences"][0]["relationship_type_code"], Json("campagne_fiche"));

    // Edit format: the same record under attributes, where an element is an array of rows, each
    // row carries its locale, and list values are item ids.
    Json edit = editRead(c, token, 1);
    JCOMPARE(edit["ok"], Json(true));
    // The expected text is put together around the id that was looked up; with an id of 187 it
    // would read [{"locale":"fr_FR","done":187}].
    JCOMPARE(edit["attributes"]["done"], Json::parse(R"([{"locale":"fr_FR","done":)" + std::to_string(oui) + "}]"));
    JCOMPARE(edit["attributes"]["presence_bien"][0]["presence_bien"], Json(present));
    JCOMPARE(edit["attributes"]["constatEtat"][0],
             (Json{{"locale", "fr_FR"},
                   {"etat_global", bon},
                   {"remarques_etatActuel", "Petite fêlure au col"},
                   {"constat_date", "12 Février 2021"},
                   {"constat_date_sort_", "2021.02120000000000000000/2021.02122359590000000000"}}));
    JCOMPARE(edit["related"]["ca_objects"][0]["relationship_type_code"], Json("recole"));

    // A fiche whose first related object is a documentary one, then the checked object.
    Json two = c.get("/service.php/item/ca_occurrences/id/2?authToken=" + token).json();
    // The checked object is second here, so code that takes the first related object would pick
    // the wrong one. The relationship type code tells them apart.
    JCOMPARE(two["related"]["ca_objects"].size(), size_t(2));
    JCOMPARE(two["related"]["ca_objects"][0]["relationship_type_code"], Json("documente"));
    JCOMPARE(two["related"]["ca_objects"][1]["relationship_type_code"], Json("recole"));
    JCOMPARE(two["related"]["ca_objects"][1]["object_id"], Json("2"));

    // A record without values: no attribute member, and no "attributes" in the edit format.
    Json three = c.get("/service.php/item/ca_occurrences/id/3?authToken=" + token).json();
    // rfind() with position 0 matches only at the start of the key, so this tests for the prefix
    // without searching the rest.
    for (const auto &[k, v] : three.items()) QVERIFY2(k.rfind("ca_occurrences.", 0) != 0, k.c_str());
    QVERIFY(!three["related"].contains("ca_objects"));
    // One fiche can belong to two campaigns, here both 4 and 5. The counts in generator() and the
    // relations in adminChanges() depend on this being allowed.
    JCOMPARE(three["related"]["ca_occurrences"].size(), size_t(2));
    QVERIFY(!editRead(c, token, 3).contains("attributes"));

    // A campaign: its fiches seen from it, its period, dates as a range.
    Json camp = c.get("/service.php/item/ca_occurrences/id/4?authToken=" + token).json();
    JCOMPARE(only(camp["ca_occurrences.recolement_decennal"]), (Json{{"recolement_decennal", "2016-2025"}}));
    // A period given in years sorts from the first second of its first year to the last second of
    // its last: 2016.0101 with zeros to 2025.1231235959.
    JCOMPARE(only(camp["ca_occurrences.campagne_date_prev"]),
             (Json{{"campagne_date_prev", "2016 – 2025"},
                   {"campagne_date_prev_sort_", "2016.01010000000000000000/2025.12312359590000000000"}}));
    // From the campaign's side the relation runs left to right and has a name of its own, "a pour
    // fiche de récolement". The direction and the name depend on the record being read.
    JCOMPARE(camp["related"]["ca_occurrences"][1]["occurrence_id"], Json("3"));
    JCOMPARE(camp["related"]["ca_occurrences"][1]["direction"], Json("ltor"));
    JCOMPARE(camp["related"]["ca_occurrences"][1]["relationship_typename"], Json("a pour fiche de récolement"));

    // Read by idno, and an unknown id.
    JCOMPARE(c.get("/service.php/item/ca_occurrences/id/CAMP-2022-S3?authToken=" + token).json()["intrinsic"]["occurrence_id"], Json(5));
    // An unknown id is answered with ok false and a message, in the default format and in the edit
    // format alike, so a client has to look at ok and not just at the HTTP status.
    JCOMPARE(c.get("/service.php/item/ca_occurrences/id/999?authToken=" + token).json(),
             Json::parse(R"({"ok":false,"errors":["ID does not exist"]})"));
    JCOMPARE(editRead(c, token, 999), Json::parse(R"({"ok":false,"errors":["ID does not exist"]})"));
}

void TestDemoServer::shapesMatchRecordings_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("target");  // our request, {token} replaced
    QTest::addColumn<QStringList>("pointers");  // JSON pointers of the objects compared
    // The empty pointer stands for the whole answer, so its top-level members are compared, and
    // /results/0 is the first hit.
    QTest::newRow("find") << "04j-find-campagne.http" << "/service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Acampagne"
                          << QStringList{"", "/results/0"};
    QTest::newRow("list items") << "07j2-find-listitems-done-qualified.http" << "/service.php/find/ca_list_items?q=list_id%3A125"
                                << QStringList{"", "/results/0"};
    // In representations/1 the 1 is a member name, the representation's id, and not a position.
    // /intrinsic/occurrence_id names a plain value, of which the type alone is compared.
    QTest::newRow("fiche default") << "08j3-item-fiche-1.http" << "/service.php/item/ca_occurrences/id/1"
                                   << QStringList{"/preferred_labels/fr_FR/0", "/intrinsic/occurrence_id", "/related/ca_objects/0",
                                                  "/related/ca_occurrences/0", "/related/ca_objects/0/representations/1",
                                                  "/related/ca_objects/0/representations/1/urls"};
    QTest::newRow("campaign default") << "08j-item-campaign-4.http" << "/service.php/item/ca_occurrences/id/4"
                                      << QStringList{"/related/ca_occurrences/0", "/type_id"};
    QTest::newRow("fiche edit") << "09j-edit-fiche-1.http" << "/service.php/Item/ca_occurrences?id=1&format=edit"
                                << QStringList{"", "/preferred_labels/0", "/attributes/done/0", "/attributes/constatEtat/0",
                                               "/related/ca_objects/0", "/related/ca_occurrences/0"};
    QTest::newRow("object") << "14j-item-object-1.http" << "/service.php/Item/ca_objects?id=1"
                            << QStringList{"/preferred_labels/fr_FR/0", "/idno", "/representations/1", "/related/ca_occurrences/0"};
}

void TestDemoServer::shapesMatchRecordings() {
    QFETCH(QString, file);
    QFETCH(QString, target);
    QFETCH(QStringList, pointers);
    Client c(*shared_);
    // A missing recording or one without JSON ends the row here with the file's name, so it cannot
    // pass as a recording with nothing to compare.
    const Json theirs = recorded(file.toUtf8().constData());
    QVERIFY2(theirs.is_object(), qPrintable(file));
    const std::string t = target.toStdString();
    // The targets come with and without a query. The fiche target .../id/1 gets "?authToken=",
    // while a find target that already contains a question mark gets "&authToken=".
    const Json ours = c.get(t + (t.find('?') == std::string::npos ? "?" : "&") + "authToken=" + c.token()).json();
    QVERIFY(ours.is_object());
    QStringList diffs;
    for (const QString &p : pointers) {
        const Json::json_pointer ptr(p.toStdString());
        // A pointer that our answer lacks is noted and the loop goes on, so one run lists all the
        // differences of the row together in the message at the end.
        if (!ours.contains(ptr)) {
            diffs << p + QStringLiteral(" missing");
            continue;
        }
        const Json &mine = ours[ptr], &rec = theirs[ptr];
        // Objects are compared member by member. For other values an exact type match is required,
        // so signed, unsigned and floating-point numbers count as different here, unlike inside
        // shapeDifferences().
        if (rec.is_object()) diffs << shapeDifferences(mine, rec, p);
        else if (mine.type() != rec.type()) diffs << p + QStringLiteral(" has another type");
    }
    QVERIFY2(diffs.isEmpty(), qPrintable(diffs.join(QStringLiteral("; "))));
}

// The steps build on each other: each block starts from the state that the one before left in
// fiche 1. Moving or removing a block changes the row counts that later blocks expect.
void TestDemoServer::writeReplaceAppendClear() {
    DemoServer server(smallDataset());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string token = c.token();
    const std::string put = "/service.php/Item/ca_occurrences?id=1&authToken=" + token;
    // Each id comes from the list of the element it is written to, since the server refuses an
    // item of another list.
    const int non = itemId(c, token, 125, "non"), moyen = itemId(c, token, 81, "moyen"), mauvais = itemId(c, token, 81, "mauvais");

    // Replace: the element holds exactly the row sent, dates normalised by the server.
    Answer a = c.put(put, R"({"remove_attributes":["done","constatEtat"],"attributes":{"done":[{"locale":"fr_FR","done":)" +
                              std::to_string(non) + R"(}],"constatEtat":[{"locale":"fr_FR","etat_global":)" + std::to_string(moyen) +
                              R"(,"remarques_etatActuel":"Traces d’humidité au revers","constat_date":"05/03/2021"}]}})");
    JCOMPARE(a.status, 200);
    // The id in the answer to a write is a text, "1", as in related records.
    JCOMPARE(a.json(), Json::parse(R"({"ok":true,"occurrence_id":"1"})"));
    // The write's own answer does not show the stored values, so they are read back.
    Json back = editRead(c, token, 1)["attributes"];
    JCOMPARE(back["done"], Json::parse(R"([{"locale":"fr_FR","done":)" + std::to_string(non) + "}]"));
    JCOMPARE(back["constatEtat"].size(), size_t(1));
    JCOMPARE(back["constatEtat"][0]["etat_global"], Json(moyen));
    JCOMPARE(back["constatEtat"][0]["remarques_etatActuel"], Json("Traces d’humidité au revers"));
    // The server reads 05/03/2021 day first, as 5 March, and answers with the date spelled out in
    // French. What a client sends and what it reads back therefore differ as text.
    JCOMPARE(back["constatEtat"][0]["constat_date"], Json("5 Mars 2021"));
    JCOMPARE(back["constatEtat"][0]["constat_date_sort_"], Json("2021.03050000000000000000/2021.03052359590000000000"));
    QVERIFY(back.contains("presence_bien"));  // elements not listed are untouched
    // The default format follows.
    Json def = c.get("/service.php/item/ca_occurrences/id/1?authToken=" + token).json();
    // Only the id of the item was written; the default format has looked up its label.
    JCOMPARE(def["ca_occurrences.done"].begin().value()["fr_FR"]["done"], Json("Non"));

    // Rows without remove_attributes are appended.
    a = c.put(put, R"({"attributes":{"constatEtat":[{"locale":"fr_FR","etat_global":)" + std::to_string(mauvais) +
                       R"(,"constat_date":"2021-03-06"}]}})");
    JCOMPARE(a.json()["ok"], Json(true));
    back = editRead(c, token, 1)["attributes"];
    // One row was left by the replacement above and one has been added behind it.
    JCOMPARE(back["constatEtat"].size(), size_t(2));
    // A date in ISO form is accepted as well: 2021-03-06 gives the sort value of 6 March.
    JCOMPARE(back["constatEtat"][1]["constat_date_sort_"], Json("2021.03060000000000000000/2021.03062359590000000000"));

    // An empty array alone changes nothing.
    JCOMPARE(c.put(put, R"({"attributes":{"constatEtat":[]}})").json()["ok"], Json(true));
    JCOMPARE(editRead(c, token, 1)["attributes"]["constatEtat"].size(), size_t(2));

    // With remove_attributes, an empty array clears the element.
    JCOMPARE(c.put(put, R"({"remove_attributes":["constatEtat"],"attributes":{"constatEtat":[]}})").json()["ok"], Json(true));
    back = editRead(c, token, 1)["attributes"];
    // A cleared element disappears from the answer; it does not stay behind as an empty array. The
    // default format below leaves it out too.
    QVERIFY(!back.contains("constatEtat"));
    QVERIFY(back.contains("done"));
    QVERIFY(!c.get("/service.php/item/ca_occurrences/id/1?authToken=" + token).json().contains("ca_occurrences.constatEtat"));

    // Item ids sent as texts, empty members left out, several rows replaced by one.
    a = c.put(put, R"({"remove_attributes":["numinventaire_expertise"],"attributes":{"numinventaire_expertise":[{"locale":"fr_FR","numinventaire_marque_objet":")" +
                       std::to_string(itemId(c, token, 97, "non")) + R"(","numinventaire_commentaires":""}]}})");
    // The id was sent as digits in quotation marks and comes back as a number, and the comments
    // member, sent as an empty text, is not stored at all.
    JCOMPARE(a.json()["ok"], Json(true));
    JCOMPARE(editRead(c, token, 1)["attributes"]["numinventaire_expertise"],
             Json::parse(R"([{"locale":"fr_FR","numinventaire_marque_objet":)" + std::to_string(itemId(c, token, 97, "non")) + "}]"));

    // Clearing every element leaves a record without an attributes member.
    Json all = editRead(c, token, 1)["attributes"];
    // The body names whatever elements the fiche still has: each code goes into remove_attributes
    // and gets an empty array, the combination that clears an element.
    Json body{{"remove_attributes", Json::array()}, {"attributes", Json::object()}};
    for (const auto &[code, rows] : all.items()) {
        body["remove_attributes"].push_back(code);
        body["attributes"][code] = Json::array();
    }
    JCOMPARE(c.put(put, body.dump()).json()["ok"], Json(true));
    // With nothing left, the attributes member itself is gone, as for fiche 3, which never had
    // values.
    QVERIFY(!editRead(c, token, 1).contains("attributes"));
}

void TestDemoServer::writeRefusals_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");  // a part of the first error; empty: no JSON answer
    const QString put = QStringLiteral("/service.php/Item/ca_occurrences?id=1");
    QTest::newRow("unknown element") << put << R"({"attributes":{"no_such_element":[{"locale":"fr_FR","no_such_element":"x"}]}})" << 200 << "no_such_element";
    // "done" is a valid code and stands beside the unknown one. The fiche's value of done must
    // survive, which shows that nothing is removed before the whole body has been checked.
    QTest::newRow("unknown element in remove") << put << R"({"remove_attributes":["no_such_element","done"],"attributes":{}})" << 200 << "no_such_element";
    // The element exists, but belongs to campaigns. Codes are checked against the type of the
    // record and not just against the known elements.
    QTest::newRow("campaign element on a fiche") << put << R"({"attributes":{"recolement_decennal":[{"locale":"fr_FR","recolement_decennal":"x"}]}})" << 200 << "recolement_decennal";
    QTest::newRow("item of another list") << put << R"({"remove_attributes":["done"],"attributes":{"done":[{"locale":"fr_FR","done":210}]}})" << 200 << "done";
    // 31 February has the form of a date but does not exist, and the message quotes it as sent.
    QTest::newRow("not a date") << put << R"({"remove_attributes":["recolement_date"],"attributes":{"recolement_date":[{"locale":"fr_FR","recolement_date":"31/02/2021"}]}})" << 200 << "31/02/2021";
    QTest::newRow("unknown id") << QStringLiteral("/service.php/Item/ca_occurrences?id=999") << R"({"attributes":{"done":[{"locale":"fr_FR","done":187}]}})" << 200 << "ID does not exist";
    // A body that cannot be parsed gives status 500 with an empty body, while the refusals above
    // come with status 200 and an error list.
    QTest::newRow("not JSON") << put << "this is not json" << 500 << "";
}

void TestDemoServer::writeRefusals() {
    QFETCH(QString, target);
    QFETCH(QString, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    DemoServer server(smallDataset());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string token = c.token();
    // The edit format shows the stored attributes, so comparing it before and after the write
    // reveals a partial change.
    const Json before = editRead(c, token, 1);
    // Every target in the table already has a query, so the token can be joined with an ampersand.
    Answer a = c.put(target.toStdString() + "&authToken=" + token, body.toStdString());
    JCOMPARE(a.status, status);
    if (error.isEmpty()) {
        QVERIFY(a.body.empty());
    } else {
        Json j = a.json();
        JCOMPARE(j["ok"], Json(false));
        QVERIFY(j["errors"].is_array());
        // Looks for a part of the first message, which leaves its wording free but makes sure that
        // it names the cause.
        QVERIFY2(j["errors"][0].get<std::string>().find(error.toStdString()) != std::string::npos, a.body.c_str());
    }
    // A refused write changes nothing, also for the valid parts of its body.
    JCOMPARE(editRead(c, token, 1), before);
}

void TestDemoServer::mode2x() {
    DemoServer::Options o = smallDataset();
    o.mode2x = true;
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    // The 1.x paths reach controllers that answer an error object, whatever the credentials.
    for (const std::string cred : {"demo:demo", "demo:wrong"}) {
        // A wrong password gets the same answer as the right one, with status 200. A client can
        // therefore recognise this series by the error object but cannot check credentials on this
        // path.
        Answer a = c.login(cred);
        JCOMPARE(a.status, 200);
        Json j = a.json();
        JCOMPARE(j["ok"], Json(false));
        JCOMPARE(j["errors"]["message"], Json("Action is not defined"));
    }
    // In these answers errors is an object with a message, not an array of texts as in the 1.x
    // refusals.
    JCOMPARE(c.get("/service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Acampagne&authToken=x").json()["errors"]["message"],
             Json("Invalid controller path"));
    JCOMPARE(c.get("/service.php/Item/ca_occurrences?id=1&format=edit&authToken=x").json()["errors"]["message"],
             Json("Action is not defined"));
    // The JSON services live under /service.php/json.
    const std::string base = "/service.php/json";
    Answer bad = c.login("demo:wrong", base);
    JCOMPARE(bad.status, 401);
    QVERIFY(bad.body.empty());
    const std::string token = c.token(base);
    JCOMPARE(token.size(), size_t(64));
    Json campaigns = c.get(base + "/find/ca_occurrences?q=ca_occurrences.type_id%3Acampagne&authToken=" + token).json();
    JCOMPARE(campaigns["total"], Json(2));
    // The bare list_id finds nothing in this series, although listItems() shows both spellings
    // finding the same items in 1.x. The qualified query on the next line works in both.
    JCOMPARE(c.get(base + "/find/ca_list_items?q=list_id%3A125&authToken=" + token).json(), Json::parse(R"({"ok":true,"total":0})"));
    Json items = c.get(base + "/find/ca_list_items?q=ca_list_items.list_id%3A125&authToken=" + token).json();
    JCOMPARE(items["total"], Json(2));
    // The second item of list 125 is "non"; listItems() checks that order on the shared server.
    const int non = items["results"][1]["item_id"].get<int>();
    // Unknown element codes are ignored silently; the rest of the write applies.
    Answer w = c.put(base + "/Item/ca_occurrences?id=1&authToken=" + token,
                     R"({"remove_attributes":["done","no_such_element"],"attributes":{"no_such_element":[{"locale":"fr_FR","no_such_element":"x"}],"done":[{"locale":"fr_FR","done":)" +
                         std::to_string(non) + "}]}}");
    // The answer gives no hint that an element was skipped. In 1.x the same body would be refused
    // as a whole, as writeRefusals() shows, so here reading back is the way to notice the loss.
    JCOMPARE(w.json(), Json::parse(R"({"ok":true,"occurrence_id":"1"})"));
    Json back = editRead(c, token, 1, base);
    JCOMPARE(back["attributes"]["done"][0]["done"], Json(non));
    QVERIFY(!back["attributes"].contains("no_such_element"));
    JCOMPARE(c.get(base + "/item/ca_occurrences/id/4?authToken=" + token).json()["intrinsic"]["type_id"], Json(115));
    JCOMPARE(c.get(base + "/Item/ca_objects?id=1&authToken=" + token).json()["ok"], Json(true));
}

void TestDemoServer::objectsAndMedia() {
    DemoServer server(smallDataset());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string token = c.token();
    Json one = c.get("/service.php/Item/ca_objects?id=1&authToken=" + token).json();
    JCOMPARE(one["idno"]["value"], Json("2016.1.1"));
    JCOMPARE(one["preferred_labels"]["fr_FR"][0]["name"], Json("Vase en faïence à décor bleu"));
    JCOMPARE(one["ca_objects.description"].begin().value()["fr_FR"]["description"], Json("Vase balustre, décor au pinceau"));
    // Representations are keyed by their id as text, and is_primary is "1" or "0" as text too.
    JCOMPARE(one["representations"]["1"]["is_primary"], Json("1"));
    JCOMPARE(one["representations"]["2"]["is_primary"], Json("0"));
    JCOMPARE(one["related"]["ca_occurrences"][0]["relationship_type_code"], Json("recole"));
    // Stock versions only, unless the object has more; the primary need not come first.
    Json two = c.get("/service.php/Item/ca_objects?id=2&authToken=" + token).json();
    // Representation 3 comes before the primary one, 4. A client has to look at is_primary and not
    // take the first.
    JCOMPARE(two["representations"]["3"]["is_primary"], Json("0"));
    JCOMPARE(two["representations"]["4"]["is_primary"], Json("1"));
    JCOMPARE(two["representations"]["3"]["urls"].size(), size_t(2));
    JCOMPARE(two["representations"]["4"]["urls"].size(), size_t(6));
    QVERIFY(!c.get("/service.php/Item/ca_objects?id=3&authToken=" + token).json().contains("representations"));
    JCOMPARE(c.get("/service.php/Item/ca_objects?id=99&authToken=" + token).json()["errors"][0], Json("ID does not exist"));

    // Media URLs are absolute, built on the host the request came to; files are real images.
    const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port()) + "/media/";
    std::set<std::string> bodies;
    for (const auto &[version, url] : two["representations"]["4"]["urls"].items()) {
        const std::string u = url.get<std::string>();
        QVERIFY2(u.rfind(prefix, 0) == 0, u.c_str());
        // "/media/" has 7 characters, so this cuts off the scheme, host and port and keeps the
        // path. With port 40000 the prefix has 29 characters and the path starts at 22, with the
        // slash before media.
        Answer img = c.get(u.substr(prefix.size() - 7));
        JCOMPARE(img.status, 200);
        JCOMPARE(img.header("Content-Type"), std::string("image/png"));
        int w = 0, h = 0;
        // The length 8 is given explicitly and matches what pngSize() returns. An answer shorter
        // than 24 bytes gives an empty array and fails here before w and h are used.
        QCOMPARE(pngSize(img.body, &w, &h), QByteArray("\x89PNG\r\n\x1a\n", 8));
        // The sizes that the record announces are compared with those in the file itself; the
        // record has them as texts.
        JCOMPARE(two["representations"]["4"]["info"][version]["WIDTH"], Json(std::to_string(w)));
        JCOMPARE(two["representations"]["4"]["info"][version]["HEIGHT"], Json(std::to_string(h)));
        if (version == "preview170") QVERIFY2(img.body.size() > 1000 && img.body.size() < 20000, std::to_string(img.body.size()).c_str());
        bodies.insert(img.body);
    }
    // A set keeps equal bodies once, so six entries mean that no two versions of the photograph
    // are the same file.
    JCOMPARE(bodies.size(), size_t(6));
    // Another photograph gives another picture.
    const std::string other = one["representations"]["1"]["urls"]["preview170"].get<std::string>();
    Answer otherImg = c.get(other.substr(prefix.size() - 7));
    JCOMPARE(otherImg.status, 200);
    QVERIFY(!bodies.count(otherImg.body));
    // The Host header is overridden while the connection stays the same, and the URLs must follow
    // the header. That is what makes them usable for a client that reaches the server under
    // another name.
    Json viaName = c.get("/service.php/Item/ca_objects?id=1&authToken=" + token, {{"Host", "localhost:8123"}}).json();
    QVERIFY(viaName["representations"]["1"]["urls"]["original"].get<std::string>().rfind("http://localhost:8123/media/", 0) == 0);
    // Unknown files, and a known file under another representation's name.
    JCOMPARE(c.get("/media/collectiveaccess/images/0/nope.png").status, 404);
    std::string wrong = other.substr(prefix.size() - 7);
    // "_media_1_" has 9 characters, which is the length replaced. The rest of the name stays valid
    // for representation 1, so the server has to check the whole name and not just a part of it.
    wrong.replace(wrong.find("_media_1_"), 9, "_media_2_");
    JCOMPARE(c.get(wrong).status, 404);
}

void TestDemoServer::faults() {
    DemoServer::Options o = smallDataset();
    // A rule is a pattern, an equals sign and a status. The pattern can contain equals signs too:
    // in "q=list_id:125=503" the status is what follows the last one. The question mark in
    // "id/4\\?" is escaped because patterns are regular expressions, and it keeps the rule from
    // matching ids such as 40.
    o.fail = {QStringLiteral("q=list_id:125=503"), QStringLiteral("id/4\\?=401")};
    // Written with %3A, this pattern matches the target as it was sent, while the list_id:125 rule
    // above matches it once decoded.
    o.malformed = {QStringLiteral("q=list_id%3A81")};
    o.dropConnection = {QStringLiteral("ca_objects\\?id=2")};
    // "done" is an element and "remarques_etatActuel" a sub-element inside constatEtat. The checks
    // at the end of this block show the different effects of the two.
    o.dropWrite = {QStringLiteral("done"), QStringLiteral("remarques_etatActuel")};
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string token = c.token();
    // Failing statuses, matched on the decoded or the raw target.
    JCOMPARE(c.get("/service.php/find/ca_list_items?q=list_id%3A125&authToken=" + token).status, 503);
    // Another list of the same service still works, so the rule hits the chosen request and not
    // the whole path.
    JCOMPARE(c.get("/service.php/find/ca_list_items?q=list_id%3A115&authToken=" + token).status, 200);
    Answer denied = c.get("/service.php/item/ca_occurrences/id/4?authToken=" + token);
    JCOMPARE(denied.status, 401);
    QVERIFY(denied.body.empty());
    // A body that is not JSON.
    Answer bad = c.get("/service.php/find/ca_list_items?q=list_id%3A81&authToken=" + token);
    JCOMPARE(bad.status, 200);
    QVERIFY(!bad.body.empty());
    // The status is 200 and there is a body, so a client notices this fault only when it parses.
    QVERIFY(bad.json().is_discarded());
    // A connection closed before the whole answer.
    JCOMPARE(c.get("/service.php/Item/ca_objects?id=2&authToken=" + token).status, 0);
    JCOMPARE(c.get("/service.php/Item/ca_objects?id=1&authToken=" + token).status, 200);
    // Dropped values: the write says ok, the read-back shows what was kept.
    const Json before = editRead(c, token, 1)["attributes"];
    const int non = itemId(c, token, 125, "non"), moyen = itemId(c, token, 81, "moyen");
    Answer w = c.put("/service.php/Item/ca_occurrences?id=1&authToken=" + token,
                     R"({"remove_attributes":["done","constatEtat"],"attributes":{"done":[{"locale":"fr_FR","done":)" + std::to_string(non) +
                         R"(}],"constatEtat":[{"locale":"fr_FR","etat_global":)" + std::to_string(moyen) +
                         R"(,"remarques_etatActuel":"Perdu en route","constat_date":"01/04/2022"}]}})");
    JCOMPARE(w.json()["ok"], Json(true));
    const Json after = editRead(c, token, 1)["attributes"];
    // The write asked to remove done as well as to set it, but a dropped element skips both steps,
    // so the old value is still there and not an empty element.
    JCOMPARE(after["done"], before["done"]);  // the element keeps its former value
    JCOMPARE(after["constatEtat"].size(), size_t(1));
    JCOMPARE(after["constatEtat"][0]["etat_global"], Json(moyen));
    // Of the row in constatEtat only the dropped member is missing; its state and its date were
    // stored as sent.
    QVERIFY(!after["constatEtat"][0].contains("remarques_etatActuel"));
    JCOMPARE(after["constatEtat"][0]["constat_date"], Json("1 Avril 2022"));

    // Latency: every answer waits at least the delay asked for.
    DemoServer::Options slow = smallDataset();
    slow.latencyMs = 300;
    DemoServer slowServer(slow);
    QVERIFY2(slowServer.isRunning(), qPrintable(slowServer.errorString()));
    Client sc(slowServer);
    QElapsedTimer t;
    t.start();
    JCOMPARE(sc.login("demo:demo").status, 200);
    // The delay applies to the login as well, so this single request is enough to measure it. The
    // timer starts once the server is up and its start-up time is not counted.
    QVERIFY(t.elapsed() >= 300);
}

// The log is checked by position, so the number and the order of the requests count, including the
// login that token() makes first.
void TestDemoServer::requestLog() {
    DemoServer server(smallDataset());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string token = c.token();
    c.get("/service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Arecolement&authToken=" + token);
    c.get("/service.php/find/ca_occurrences?q=x&authToken=bad");
    c.put("/service.php/Item/ca_occurrences?id=2&authToken=" + token, R"({"attributes":{}})");
    const auto log = server.requestLog();
    // One login, two finds and one write.
    JCOMPARE(log.size(), size_t(4));
    JCOMPARE(log[0]["method"], Json("GET"));
    JCOMPARE(log[0]["path"], Json("/service.php/auth/login"));
    // Only the scheme of the header is logged, not the credentials that followed it.
    JCOMPARE(log[0]["authorization"], Json("Basic"));
    JCOMPARE(log[0]["status"], Json(200));
    // The query stays URL-encoded as it was sent, with the token replaced by a placeholder.
    JCOMPARE(log[1]["query"], Json("q=ca_occurrences.type_id%3Arecolement&authToken={token}"));
    JCOMPARE(log[1]["token"], Json("valid"));
    JCOMPARE(log[1]["authorization"], Json("none"));
    // A token that was sent but is not known is logged as invalid.
    JCOMPARE(log[2]["token"], Json("invalid"));
    JCOMPARE(log[2]["status"], Json(401));
    JCOMPARE(log[3]["method"], Json("PUT"));
    JCOMPARE(log[3]["body"], Json(R"({"attributes":{}})"));
    JCOMPARE(log[3]["contentType"], Json("application/json"));
    // The token itself is never written down.
    QFile f(server.logPath());
    // Looks in the file itself, since requestLog() returns parsed entries and would not show a
    // token written elsewhere in it.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().contains(QByteArray::fromStdString(token)));
    server.clearLog();
    c.get("/service.php/auth/login");
    // The log has exactly the one request made since clearLog(): a login without credentials,
    // which is answered with 401.
    JCOMPARE(server.requestLog().size(), size_t(1));
    JCOMPARE(server.requestLog()[0]["status"], Json(401));
}

void TestDemoServer::generator() {
    DemoServer::Options o;
    o.campaigns = 4;
    o.fichesPerCampaign = 30;
    o.seed = 7;
    // Each server takes the options as they are at this moment, so a and b both run with seed 7,
    // and only the one started after the next change has 8.
    DemoServer a(o), b(o);
    o.seed = 8;
    DemoServer other(o);
    for (auto *s : {&a, &b, &other}) QVERIFY2(s->isRunning(), qPrintable(s->errorString()));
    Client ca(a), cb(b), co(other);
    const std::string ta = ca.token(), tb = cb.token(), to = co.token();
    Json campaigns = ca.get("/service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Acampagne&authToken=" + ta).json();
    Json fiches = ca.get("/service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Arecolement&authToken=" + ta).json();
    JCOMPARE(campaigns["total"], Json(4));
    // 4 campaigns of 30 fiches each.
    JCOMPARE(fiches["total"], Json(120));
    const int oui = itemId(ca, ta, 125, "oui"), non = itemId(ca, ta, 125, "non");
    std::set<std::string> periods;
    int linkedFiches = 0;
    for (const auto &hit : campaigns["results"]) {
        Json camp = ca.get("/service.php/item/ca_occurrences/id/" + std::to_string(hit["id"].get<int>()) + "?authToken=" + ta).json();
        // A generated campaign can lack the period, so the member is looked for first.
        if (camp.contains("ca_occurrences.recolement_decennal"))
            periods.insert(camp["ca_occurrences.recolement_decennal"].begin().value()["fr_FR"]["recolement_decennal"]);
        for (const auto &r : camp["related"]["ca_occurrences"]) {
            JCOMPARE(r["relationship_type_code"], Json("campagne_fiche"));
            ++linkedFiches;
        }
    }
    // At least 120 and not exactly, because a fiche related to two campaigns is counted from both.
    QVERIFY(linkedFiches >= 120);
    QVERIFY(periods.count("2016-2025") && periods.count("2026-2035"));
    int done = 0, notDone = 0, photographed = 0;
    for (const auto &hit : fiches["results"]) {
        const std::string id = std::to_string(hit["id"].get<int>());
        Json edit = ca.get("/service.php/Item/ca_occurrences?id=" + id + "&format=edit&authToken=" + ta).json();
        // The whole edit answers are compared, so ids, values and relations have to agree for each
        // of the 120 fiches, not just their number.
        JCOMPARE(edit, cb.get("/service.php/Item/ca_occurrences?id=" + id + "&format=edit&authToken=" + tb).json());  // same seed, same data
        if (edit.contains("attributes") && edit["attributes"].contains("done")) {
            const int v = edit["attributes"]["done"][0]["done"].get<int>();
            // The generated values must be items of list 125, which has "oui" and "non".
            QVERIFY(v == oui || v == non);
            (v == oui ? done : notDone)++;
        }
        Json def = ca.get("/service.php/item/ca_occurrences/id/" + id + "?authToken=" + ta).json();
        bool checks = false;
        for (const auto &r : def["related"]["ca_objects"]) {
            checks = checks || r["relationship_type_code"] == "recole";
            // A record without pictures may have no representations object, so its type is checked
            // before its size.
            if (r["relationship_type_code"] == "recole" && r["representations"].is_object() && !r["representations"].empty()) ++photographed;
        }
        QVERIFY2(checks, id.c_str());
    }
    // These bounds call for variety: some fiches done and some not, some checked objects with
    // pictures and some without. A collection in which all were alike would fail.
    QVERIFY(done > 0 && notDone > 0 && photographed > 0 && photographed < 120);
    // The generated collection written out as a dataset serves the same answers.
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("dataset.json"));
    // execute() waits for the program to end and returns its exit code, so the file is complete
    // before the next server loads it. The arguments repeat the campaigns, fiches and seed given
    // to server a.
    QCOMPARE(QProcess::execute(DemoServer::executable(),
                               {QStringLiteral("--campaigns"), QStringLiteral("4"), QStringLiteral("--fiches-per-campaign"),
                                QStringLiteral("30"), QStringLiteral("--seed"), QStringLiteral("7"),
                                QStringLiteral("--dump-dataset"), file}),
             0);
    DemoServer::Options fromFile;
    fromFile.dataset = file;
    DemoServer reloaded(fromFile);
    QVERIFY2(reloaded.isRunning(), qPrintable(reloaded.errorString()));
    Client cr(reloaded);
    const std::string tr = cr.token();
    // The ids are spread over the range up to 124, the 120 fiches plus the 4 campaigns.
    for (int id : {1, 17, 60, 120, 121, 124}) {
        const std::string path = "/service.php/item/ca_occurrences/id/" + std::to_string(id) + "?authToken=";
        Json fromGenerator = ca.get(path + ta).json(), fromDataset = cr.get(path + tr).json();
        QVERIFY(fromGenerator["ok"] == true);
        // Media URLs carry the port of each server.
        const std::string pa = "127.0.0.1:" + std::to_string(a.port()), pr = "127.0.0.1:" + std::to_string(reloaded.port());
        std::string text = fromDataset.dump();
        // Each search resumes behind the text just inserted, so the replacement is not searched
        // again and the loop ends. The result is parsed before it is compared, which makes the
        // comparison one of content.
        for (size_t at = text.find(pr); at != std::string::npos; at = text.find(pr, at + pa.size())) text.replace(at, pr.size(), pa);
        JCOMPARE(Json::parse(text), fromGenerator);
    }

    // Another seed, another collection.
    int differing = 0;
    for (int id = 1; id <= 20; ++id) {
        const std::string q = "?id=" + std::to_string(id) + "&format=edit&authToken=";
        // Each comparison adds 1 or 0. A fiche without values gives null on that side, so two
        // empty fiches count as equal.
        differing += ca.get("/service.php/Item/ca_occurrences" + q + ta).json()["attributes"] !=
                     co.get("/service.php/Item/ca_occurrences" + q + to).json()["attributes"];
    }
    // Some of the 20 fiches may agree by chance, so more than half must differ and not all of
    // them.
    QVERIFY(differing > 10);
}

void TestDemoServer::listCodes_data() {
    QTest::addColumn<bool>("profile");
    QTest::addColumn<bool>("mode2x");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("idnos");  // empty: the code finds nothing
    QTest::addColumn<int>("fixedListId");    // the same items by list id; 0: no such comparison
    // The order of the names in these lists is part of the expectation, since listCodes() compares
    // the sequences.
    const QStringList yesNo{"oui", "non"};
    const QStringList presence{"present", "vu", "non_vu", "non_localise", "detruit", "vole", "depose"};
    const QStringList places{"reserve_a", "reserve_b", "salle_1", "salle_2", "salle_3", "depot_ext", "atelier"};
    const QStringList states{"bon", "moyen", "mauvais", "a_restaurer"};
    // 15 rows for each series, 30 in all. The row name carries the series, as in "fixed 2x
    // etat_global".
    for (bool mode2x : {false, true}) {
        const char *m = mode2x ? "2x" : "1x";
        QTest::addRow("fixed %s recolement_done", m) << false << mode2x << "recolement_done" << yesNo << 125;
        QTest::addRow("fixed %s presence_bien", m) << false << mode2x << "presence_bien" << presence << 115;
        QTest::addRow("fixed %s etat_global", m) << false << mode2x << "etat_global" << states << 81;
        QTest::addRow("fixed %s conformite", m) << false << mode2x << "conformite" << yesNo << 53;
        QTest::addRow("fixed %s localisations", m) << false << mode2x << "localisations" << places << 93;
        // The profile's shared yes/no list and its location list are not in the fixed numbering.
        QTest::addRow("fixed %s oui_non", m) << false << mode2x << "oui_non" << QStringList() << 0;
        QTest::addRow("fixed %s localisation", m) << false << mode2x << "localisation" << QStringList() << 0;
        QTest::addRow("fixed %s unknown", m) << false << mode2x << "no_such_list" << QStringList() << 0;
        // No row with profile lists names a fixed list id, as that numbering does not exist there;
        // the 0 switches off the comparison by id.
        QTest::addRow("profile %s recolement_done", m) << true << mode2x << "recolement_done" << yesNo << 0;
        QTest::addRow("profile %s oui_non", m) << true << mode2x << "oui_non" << yesNo << 0;
        QTest::addRow("profile %s presence_bien", m) << true << mode2x << "presence_bien" << presence << 0;
        QTest::addRow("profile %s localisation", m) << true << mode2x << "localisation" << places << 0;
        QTest::addRow("profile %s etat_global", m) << true << mode2x << "etat_global" << states << 0;
        // The code conformite is known in the fixed numbering alone, just as oui_non and
        // localisation are known only among the profile lists.
        QTest::addRow("profile %s conformite", m) << true << mode2x << "conformite" << QStringList() << 0;
        QTest::addRow("profile %s unknown", m) << true << mode2x << "no_such_list" << QStringList() << 0;
    }
}

void TestDemoServer::listCodes() {
    QFETCH(bool, profile);
    QFETCH(bool, mode2x);
    QFETCH(QString, code);
    QFETCH(QStringList, idnos);
    QFETCH(int, fixedListId);
    DemoServer::Options o;
    // One campaign with two fiches: the checks concern the lists, and the records play no part in
    // them.
    o.campaigns = 1;
    o.fichesPerCampaign = 2;
    o.profileLists = profile;
    o.mode2x = mode2x;
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string base = mode2x ? "/service.php/json" : "/service.php";
    const std::string token = c.token(base);
    Answer a = c.get(base + "/find/ca_list_items?q=ca_lists.list_code%3A" + code.toStdString() + "&authToken=" + token);
    JCOMPARE(a.status, 200);
    const Json j = a.json();
    if (idnos.isEmpty()) {
        // An unknown code is not an error: the whole answer is ok with total 0, and there is no
        // results member.
        JCOMPARE(j, Json::parse(R"({"ok":true,"total":0})"));
        return;
    }
    JCOMPARE(j["ok"], Json(true));
    JCOMPARE(j["total"], Json(idnos.size()));
    QStringList got;
    for (const auto &r : j["results"]) {
        QVERIFY(r["item_id"].is_number_integer());
        JCOMPARE(r["id"], r["item_id"]);
        QVERIFY(r["display_label"].is_string() && !r["display_label"].get<std::string>().empty());
        got << QString::fromStdString(r["idno"].get<std::string>());
    }
    // Also fixes the order, which a client would show in its choice lists.
    QCOMPARE(got, idnos);
    // The entire answers must be equal, so the query by code and the query by id give the same
    // items with the same ids and labels.
    if (fixedListId)
        JCOMPARE(j, c.get(base + "/find/ca_list_items?q=ca_list_items.list_id%3A" + std::to_string(fixedListId) + "&authToken=" + token).json());
}

void TestDemoServer::profileListsApart() {
    DemoServer::Options o;
    o.campaigns = 2;
    o.fichesPerCampaign = 40;
    // Started before profileLists is switched on in the same options, so the two servers differ in
    // that one setting.
    DemoServer fixed(o);
    o.profileLists = true;
    DemoServer profile(o);
    for (auto *s : {&fixed, &profile}) QVERIFY2(s->isRunning(), qPrintable(s->errorString()));
    Client cf(fixed), cp(profile);
    const std::string tf = cf.token(), tp = cp.token();
    auto byListId = [](Client &c, const std::string &token, int listId) {
        return c.get("/service.php/find/ca_list_items?q=ca_list_items.list_id%3A" + std::to_string(listId) + "&authToken=" + token).json();
    };
    std::set<int> fixedItems;
    for (int listId : kFixedListIds) {
        for (const auto &r : byListId(cf, tf, listId)["results"]) fixedItems.insert(r["item_id"].get<int>());
        // The answer has a total of 0 and is not an error, so a client can try a fixed id and then
        // fall back to the code.
        JCOMPARE(byListId(cp, tp, listId)["total"], Json(0));  // no fixed list id on the profile server
    }
    // The profile lists by code: ids apart from the fixed ones, and known by list id too.
    std::map<std::string, std::set<int>> profileItems;
    std::set<int> allProfile;
    // The five codes of the profile. On the fixed server two of them, oui_non and localisation,
    // find nothing.
    for (const char *code : {"recolement_done", "oui_non", "presence_bien", "localisation", "etat_global"}) {
        const Json items = itemsByCode(cp, tp, code);
        QVERIFY2(items["total"].get<int>() >= 2, code);
        for (const auto &r : items["results"]) {
            const int id = r["item_id"].get<int>();
            QVERIFY2(!fixedItems.count(id), qPrintable(QStringLiteral("%1 item %2 is a fixed id").arg(code).arg(id)));
            // insert() reports false for an id that is already there, so this fails when two
            // profile lists share an item. The later check on the values depends on that, since an
            // id must point to one list.
            QVERIFY2(allProfile.insert(id).second, code);
            profileItems[code].insert(id);
        }
    }
    int profileListsFound = 0;
    // The profile's list ids are not known to the test, so it tries 1 to 20 and counts those that
    // have items. Exactly five must turn up, one for each code above.
    for (int listId = 1; listId <= 20; ++listId) {
        const Json items = byListId(cp, tp, listId);
        if (items["total"] == 0) continue;
        ++profileListsFound;
        JCOMPARE(byListId(cf, tf, listId)["total"], Json(0));  // and no profile list id on the fixed server
    }
    JCOMPARE(profileListsFound, 5);

    // Generated fiches hold items of the lists in force: each value in the list of its code.
    const std::map<std::string, std::string> selects{{"done", "recolement_done"}, {"presence_bien", "presence_bien"},
                                                     {"presence_bien_precedent", "presence_bien"},
                                                     {"mention_localisation_loc", "localisation"},
                                                     {"mention_localisation_prec_loc", "localisation"},
                                                     {"etat_global", "etat_global"}};
    std::map<std::string, int> valuesPerList;
    // 2 campaigns of 40 fiches give 80 fiches, with ids 1 to 80. For a fiche without values
    // attributes is null and the loops below do nothing.
    for (int id = 1; id <= 80; ++id) {
        const Json attrs = editRead(cp, tp, id)["attributes"];
        for (const auto &[code, rows] : attrs.items())
            for (const auto &row : rows)
                for (const auto &[sub, v] : row.items()) {
                    if (!v.is_number_integer()) continue;  // list values only: texts and dates are strings
                    auto select = selects.find(sub);
                    // A sub-element that is not in the table is taken as a check box and looked up
                    // in oui_non: etat_global leads to its own list, numinventaire_marque_objet to
                    // the shared one.
                    const std::string list = select == selects.end() ? "oui_non" : select->second;  // every check box
                    QVERIFY2(profileItems[list].count(v.get<int>()),
                             qPrintable(QStringLiteral("fiche %1: %2 = %3 is not in %4").arg(id).arg(sub.c_str()).arg(v.get<int>()).arg(list.c_str())));
                    ++valuesPerList[list];
                }
    }
    // Makes sure that the loop above really checked something in each list; without values it
    // would pass with nothing compared.
    for (const char *list : {"recolement_done", "oui_non", "presence_bien", "localisation", "etat_global"})
        QVERIFY2(valuesPerList[list] > 0, list);
}

void TestDemoServer::editListValues_data() {
    QTest::addColumn<bool>("profile");
    QTest::addColumn<bool>("idnos");
    QTest::addColumn<bool>("mode2x");
    QTest::newRow("fixed, ids") << false << false << false;
    QTest::newRow("fixed, idnos") << false << true << false;
    QTest::newRow("profile, ids") << true << false << false;
    QTest::newRow("profile, idnos") << true << true << false;
    // This row repeats the idno case under the 2.x paths; the ids are covered in the 1.x series.
    QTest::newRow("profile, idnos, 2x") << true << true << true;
}

void TestDemoServer::editListValues() {
    QFETCH(bool, profile);
    QFETCH(bool, idnos);
    QFETCH(bool, mode2x);
    DemoServer::Options o = smallDataset();
    o.profileLists = profile;
    o.editListIdnos = idnos;
    o.mode2x = mode2x;
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string base = mode2x ? "/service.php/json" : "/service.php";
    const std::string token = c.token(base);
    const Json done = itemsByCode(c, token, "recolement_done", base), states = itemsByCode(c, token, "etat_global", base);
    // The label mark has a list of its own in the fixed numbering, asked for by id 96, while in
    // the profile it shares oui_non with the other check boxes.
    const Json marks = profile ? itemsByCode(c, token, "oui_non", base)
                               : c.get(base + "/find/ca_list_items?q=ca_list_items.list_id%3A96&authToken=" + token).json();
    // Fiche 1 of the dataset: done oui, état bon, label mark non.
    auto expected = [&](const Json &items, const std::string &idno) { return idnos ? Json(idno) : Json(idOf(items, idno)); };
    // The answer is read once and its values compared with what the lists themselves say, so no
    // item id is written into the test.
    const Json attrs = editRead(c, token, 1, base)["attributes"];
    JCOMPARE(attrs["done"][0]["done"], expected(done, "oui"));
    JCOMPARE(attrs["constatEtat"][0]["etat_global"], expected(states, "bon"));
    // The idno depends on the list in force: "marque_non" in fixed list 96, plain "non" in the
    // shared profile list. When ids are expected, idOf() looks up the same idno.
    JCOMPARE(attrs["numinventaire_expertise"][0]["numinventaire_marque_etiquette"], expected(marks, profile ? "non" : "marque_non"));
    JCOMPARE(attrs["constatEtat"][0]["constat_date"], Json("12 Février 2021"));  // other values unchanged
    // The default format gives labels either way.
    const Json def = c.get(base + "/item/ca_occurrences/id/1?authToken=" + token).json();
    // editListIdnos changes the edit format alone.
    JCOMPARE(def["ca_occurrences.done"].begin().value()["fr_FR"]["done"], Json("Oui"));
}

void TestDemoServer::writeListValue_data() {
    QTest::addColumn<bool>("profile");
    QTest::addColumn<bool>("idnos");     // edit format with idnos
    QTest::addColumn<QString>("sub");    // the sub-element written, in its element
    QTest::addColumn<QString>("items");  // list query of the item written
    QTest::addColumn<QString>("idno");   // the item written
    QTest::addColumn<QString>("form");   // "number", "digits", "idno"
    QTest::addColumn<bool>("stored");
    // 2 kinds of list, 2 edit formats and 3 forms of the value give 12 combinations, each with a
    // done row and a check-box row: 24 rows, followed by 4 refusals.
    for (bool profile : {false, true})
        for (bool idnos : {false, true})
            for (const char *form : {"number", "digits", "idno"}) {
                const QString name = QStringLiteral("%1, %2, %3").arg(profile ? "profile" : "fixed", idnos ? "idnos" : "ids", form);
                QTest::newRow(qPrintable(name + QStringLiteral(", done")))
                    << profile << idnos << "done" << "ca_lists.list_code:recolement_done" << "non" << form << true;
                // The list for the support mark depends on the profile: the shared oui_non, or
                // fixed list 98, which is asked for by id.
                QTest::newRow(qPrintable(name + QStringLiteral(", check box")))
                    << profile << idnos << "numinventaire_marque_support"
                    << (profile ? "ca_lists.list_code:oui_non" : "ca_list_items.list_id:98") << "oui" << form << true;
            }
    // Items of another list are refused, by id or by idno.
    QTest::newRow("profile, done given a check-box item") << true << false << "done" << "ca_lists.list_code:oui_non" << "non" << "number" << false;
    // "oui" exists in both lists, but as different items. The number sent belongs to
    // recolement_done and must not be taken for the "oui" of oui_non.
    QTest::newRow("profile, check box given a done item") << true << false << "numinventaire_marque_support" << "ca_lists.list_code:recolement_done" << "oui" << "number" << false;
    QTest::newRow("profile, done given a presence idno") << true << false << "done" << "ca_lists.list_code:presence_bien" << "present" << "idno" << false;
    // The item is "oui" of the conformity list, sent as digits. It has the right idno for a check
    // box but comes from the wrong list, so the id decides.
    QTest::newRow("fixed, check box given the conformity item") << false << false << "numinventaire_marque_support" << "ca_lists.list_code:conformite" << "oui" << "digits" << false;
}

void TestDemoServer::writeListValue() {
    QFETCH(bool, profile);
    QFETCH(bool, idnos);
    QFETCH(QString, sub);
    QFETCH(QString, items);
    QFETCH(QString, idno);
    QFETCH(QString, form);
    QFETCH(bool, stored);
    DemoServer::Options o = smallDataset();
    o.profileLists = profile;
    o.editListIdnos = idnos;
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string token = c.token();
    QString query = items;
    // The table holds readable queries, and the colon is the one character in them that needs
    // encoding: ca_lists.list_code:oui_non becomes ca_lists.list_code%3Aoui_non.
    query.replace(QLatin1Char(':'), QStringLiteral("%3A"));
    const int id = idOf(c.get("/service.php/find/ca_list_items?q=" + query.toStdString() + "&authToken=" + token).json(), idno.toStdString());
    QVERIFY(id > 0);
    // The same item in three forms, for example 187, "187" and "oui". All three must be accepted,
    // whichever form the edit format itself uses.
    const Json value = form == QStringLiteral("number") ? Json(id) : form == QStringLiteral("digits") ? Json(std::to_string(id)) : Json(idno.toStdString());
    // Apart from done, the table writes only a sub-element of numinventaire_expertise, so the
    // container can be told from the name.
    const std::string element = sub == QStringLiteral("done") ? "done" : "numinventaire_expertise";
    Json row = Json::object();
    row["locale"] = "fr_FR";
    row[sub.toStdString()] = value;
    Json body = Json::object();
    // remove_attributes makes the write a replacement, so the element holds exactly this row
    // afterwards and the comparison below needs no regard for older rows.
    body["remove_attributes"] = Json::array({element});
    body["attributes"][element] = Json::array({row});
    const Json before = editRead(c, token, 1);
    const Json answer = c.put("/service.php/Item/ca_occurrences?id=1&authToken=" + token, body.dump()).json();
    JCOMPARE(answer["ok"], Json(stored));
    const Json after = editRead(c, token, 1);
    if (!stored) {
        // The whole record is compared, because the request also asked to remove the old value,
        // which a refusal must leave in place.
        JCOMPARE(after, before);
        return;
    }
    // The row that was sent is reused as the expectation, with its value changed to the form the
    // edit format answers in. An id sent as "187" therefore has to come back as the number 187 or,
    // with idnos, as "oui".
    row[sub.toStdString()] = idnos ? Json(idno.toStdString()) : Json(id);
    JCOMPARE(after["attributes"][element], Json::array({row}));
    // What the edit format answered can be written back as it is.
    Json again = body;
    again["attributes"][element] = after["attributes"][element];
    JCOMPARE(c.put("/service.php/Item/ca_occurrences?id=1&authToken=" + token, again.dump()).json()["ok"], Json(true));
    // A client that reads a fiche and saves it without a change must not alter it, in either
    // format.
    JCOMPARE(editRead(c, token, 1), after);
}

void TestDemoServer::tokenConcurrency_data() {
    QTest::addColumn<bool>("strict");
    QTest::addColumn<bool>("overlap");
    QTest::addColumn<bool>("alive");  // the token still works afterwards
    QTest::newRow("strict, two requests at once") << true << true << false;
    QTest::newRow("strict, one request at a time") << true << false << true;
    QTest::newRow("default, two requests at once") << false << true << true;
}

void TestDemoServer::tokenConcurrency() {
    QFETCH(bool, strict);
    QFETCH(bool, overlap);
    QFETCH(bool, alive);
    // With strictTokens, a token used by two requests at once is ended; without it, both succeed.
    DemoServer::Options o = smallDataset();
    o.strictTokens = strict;
    o.latencyMs = 250;  // every request lasts long enough for two sent together to overlap
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string token = c.token();
    const std::string target = "/service.php/item/ca_occurrences/id/1?authToken=" + token;
    // With overlap, the second thread writes second and this one writes first. Neither is read
    // before the join, so they need no lock.
    Answer first, second;
    if (overlap) {
        // Two connections: both requests are in the server at the same moment.
        std::thread other([&] {
            Client c2(server);
            second = c2.get(target);
        });
        // A fresh connection on this side too, so that neither request has to wait for the other
        // on a shared one.
        Client c1(server);
        first = c1.get(target);
        other.join();
    } else {
        first = c.get(target);
        second = c.get(target);
    }
    if (alive) {
        JCOMPARE(first.status, 200);
        JCOMPARE(second.status, 200);
    } else {
        // The later one at least is refused, in the usual 401 shape.
        QVERIFY2(first.status == 401 || second.status == 401, qPrintable(QStringLiteral("%1 %2").arg(first.status).arg(second.status)));
        // Which of the two is refused depends on timing, so the test takes whichever has the 401
        // and checks that one.
        const Answer &refused = second.status == 401 ? second : first;
        QVERIFY(refused.body.empty());
        QVERIFY(!refused.header("WWW-Authenticate").empty());
    }
    // The refusal lasts: once ended, the token stays invalid even when requests come one at a
    // time.
    for (int i = 0; i < 3; ++i) JCOMPARE(c.get(target).status, alive ? 200 : 401);
    // A new login gives a token that works.
    JCOMPARE(c.get("/service.php/item/ca_occurrences/id/1?authToken=" + c.token()).status, 200);
    const auto log = server.requestLog();
    int invalid = 0, ended = 0;
    for (const Json &l : log) {
        // Adds 1 for an entry that used an invalid token and 0 otherwise.
        invalid += l["token"] == "invalid";
        if (l.contains("tokenEnded")) {
            JCOMPARE(l["tokenEnded"], Json("concurrent use"));
            JCOMPARE(l["status"], Json(401));
            ++ended;
        }
    }
    // A token is ended once, by the request that caused the overlap. Later requests with it are
    // simply invalid and carry no tokenEnded member.
    JCOMPARE(ended, alive ? 0 : 1);
    // Four at least: the request that ended the token and the three tries made after it.
    QVERIFY(alive ? invalid == 0 : invalid >= 4);
}

void TestDemoServer::tokenRequestLimit() {
    DemoServer::Options o = smallDataset();
    // The token may serve three requests, and the fourth ends it.
    o.tokenRequests = 3;
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string token = c.token();
    const std::vector<std::string> targets{"/service.php/find/ca_occurrences?q=ca_occurrences.type_id%3Arecolement",
                                           "/service.php/item/ca_occurrences/id/1?", "/service.php/Item/ca_occurrences?id=2&format=edit",
                                           "/service.php/item/ca_occurrences/id/1?", "/service.php/find/ca_list_items?q=ca_lists.list_code%3Aetat_global"};
    std::vector<int> statuses;
    // Targets that end in a question mark have no parameter yet and take the token directly; the
    // others need an ampersand before it.
    for (const auto &t : targets) statuses.push_back(c.get(t + (t.back() == '?' ? "" : "&") + "authToken=" + token).status);
    // Finds and reads share one count. The login that made the token is not part of it, or the
    // third request would already fail.
    JCOMPARE(statuses, (std::vector<int>{200, 200, 200, 401, 401}));
    // Each token has its own count.
    const std::string fresh = c.token();
    JCOMPARE(c.get("/service.php/item/ca_occurrences/id/1?authToken=" + fresh).status, 200);
    const auto log = server.requestLog();
    // Entry 0 is the login and 1 to 3 are the requests that succeeded, so 4 is the one that went
    // over the limit. The fifth request, entry 5, would show an invalid token without this reason.
    JCOMPARE(log[4]["tokenEnded"], Json("request limit"));
    JCOMPARE(log[3]["token"], Json("valid"));
    JCOMPARE(log[4]["token"], Json("invalid"));
}

void TestDemoServer::modifiedSearch_data() {
    QTest::addColumn<QString>("timeZone");
    QTest::addColumn<QString>("touchedAt");  // when fiche 1 was modified
    QTest::addColumn<QString>("span");       // inside modified:"…"
    QTest::addColumn<QList<int>>("ids");
    // Paris is two hours ahead of UTC in summer, so this moment falls on different days in the two
    // zones. The rows for Paris rely on that.
    const QString lateJune = QStringLiteral("2021-06-30T22:30:00Z");  // 1 July, 00:30 in Paris
    // One hour ahead in winter: 23:30 UTC is 00:30 on 1 January 2022 in Paris, which changes even
    // the year.
    const QString newYearsEve = QStringLiteral("2021-12-31T23:30:00Z");  // 2022 in Paris
    const QString utc = QStringLiteral("UTC"), paris = QStringLiteral("Europe/Paris");
    QTest::newRow("range of two days") << utc << lateJune << "2021-06-30 - 2021-07-01" << QList<int>{1};
    QTest::newRow("one day") << utc << lateJune << "2021-06-30" << QList<int>{1};
    QTest::newRow("the next day") << utc << lateJune << "2021-07-01" << QList<int>{};
    QTest::newRow("range of past days") << utc << lateJune << "2021-06-01 - 2021-06-29" << QList<int>{};
    // The last day of a range counts in full, up to 23:59:59. The next row is one second later and
    // falls outside.
    QTest::newRow("last second of the range") << utc << "2021-07-02T23:59:59Z" << "2021-07-01 - 2021-07-02" << QList<int>{1};
    QTest::newRow("first second after the range") << utc << "2021-07-03T00:00:00Z" << "2021-07-01 - 2021-07-02" << QList<int>{};
    QTest::newRow("days of Paris: the next day") << paris << lateJune << "2021-07-01" << QList<int>{1};
    QTest::newRow("days of Paris: not the UTC day") << paris << lateJune << "2021-06-30" << QList<int>{};
    QTest::newRow("year") << utc << newYearsEve << "2021" << QList<int>{1};
    QTest::newRow("year of Paris") << paris << newYearsEve << "2022" << QList<int>{1};
    QTest::newRow("year of Paris: not the UTC year") << paris << newYearsEve << "2021" << QList<int>{};
    // The other records keep their date of 15 January 2020. Fiche 1 has moved away from it, and
    // campaigns 4 and 5 appear because the search names no type.
    QTest::newRow("records left alone") << utc << lateJune << "2020-01-15" << QList<int>{2, 3, 4, 5};
    // From here on the spans are in forms that the search does not understand, and they find
    // nothing instead of giving an error. Several would cover the moment of the change, such as
    // "after 2021-06-01", so an empty list shows that the form was not interpreted.
    QTest::newRow("after a day") << utc << lateJune << "after 2021-06-01" << QList<int>{};
    QTest::newRow("range written with to") << utc << lateJune << "2021-06-30 to 2021-07-01" << QList<int>{};
    QTest::newRow("time of day") << utc << lateJune << "2021-06-30 22:30" << QList<int>{};
    QTest::newRow("range with times of day") << utc << lateJune << "2021-06-30 00:00 - 2021-07-01 00:00" << QList<int>{};
    QTest::newRow("day that does not exist") << utc << lateJune << "2021-06-31" << QList<int>{};
}

void TestDemoServer::modifiedSearch() {
    QFETCH(QString, timeZone);
    QFETCH(QString, touchedAt);
    QFETCH(QString, span);
    QFETCH(QList<int>, ids);
    DemoServer::Options o;
    o.dataset = pastDataset_;
    // The touch below needs the admin paths, which are off by default.
    o.admin = true;
    o.timeZone = timeZone;
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string token = c.token();
    Answer touched = c.post("/_admin/touch?id=1&at=" + touchedAt.toStdString());
    // The server answers with the time it stored. Checking it first makes sure that an empty
    // result later comes from the search and not from a touch that failed.
    JCOMPARE(touched.json()["modified"], Json(touchedAt.toStdString()));
    // No type is given, so fiches and campaigns alike can be found.
    JCOMPARE(found(c, token, modifiedOn(span.toStdString())), std::vector<int>(ids.begin(), ids.end()));
}

void TestDemoServer::modifiedWithType_data() {
    QTest::addColumn<bool>("mode2x");
    QTest::newRow("1.x") << false;
    QTest::newRow("2.x") << true;
}

void TestDemoServer::modifiedWithType() {
    QFETCH(bool, mode2x);
    DemoServer::Options o;
    o.dataset = pastDataset_;
    o.admin = true;
    o.mode2x = mode2x;
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string base = mode2x ? "/service.php/json" : "/service.php";
    const std::string token = c.token(base);
    // One fiche and one campaign get the same time, so that only the type can separate them. Admin
    // paths have no service prefix and take no token, in either series.
    for (int id : {1, 4}) JCOMPARE(c.post("/_admin/touch?id=" + std::to_string(id) + "&at=2021-06-30T10:00:00Z").status, 200);
    const struct {
        std::string q;
        std::vector<int> ids;
    } cases[] = {
        {"ca_occurrences.type_id:recolement AND " + modifiedOn("2021-06-30 - 2021-07-01"), {1}},
        {"ca_occurrences.type_id:campagne AND " + modifiedOn("2021-06-30 - 2021-07-01"), {4}},
        {modifiedOn("2021-06-30 - 2021-07-01"), {1, 4}},
        {"ca_occurrences.type_id:recolement AND " + modifiedOn("2021"), {1}},
        {"ca_occurrences.type_id:recolement AND " + modifiedOn("2020-01-15"), {2, 3}},
        {"ca_occurrences.type_id:recolement AND " + modifiedOn("after 2021-06-29"), {}},
        {"ca_occurrences.type_id:recolement", {1, 2, 3}},
    };
    // found() gives {-1} for an answer of the wrong shape, so the cases that expect no ids need a
    // real, empty find answer to pass.
    for (const auto &k : cases) QVERIFY2(found(c, token, k.q, base) == k.ids, k.q.c_str());
}

void TestDemoServer::modifiedByWrites_data() {
    QTest::addColumn<bool>("mode2x");
    QTest::newRow("1.x") << false;
    QTest::newRow("2.x") << true;
}

void TestDemoServer::modifiedByWrites() {
    QFETCH(bool, mode2x);
    DemoServer::Options o;
    o.dataset = pastDataset_;
    o.mode2x = mode2x;
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string base = mode2x ? "/service.php/json" : "/service.php";
    const std::string token = c.token(base);
    // The year is the first four characters of the date, for the search by year further down.
    const std::string today = todayUtc(), thisYear = today.substr(0, 4);
    const std::string fiches = "ca_occurrences.type_id:recolement AND ";
    // Before the write no fiche carries today's date, so whatever is found later comes from the
    // write. Both ends of the range are the same day.
    JCOMPARE(found(c, token, fiches + modifiedOn(today + " - " + today), base), std::vector<int>{});
    Answer w = c.put(base + "/Item/ca_occurrences?id=2&authToken=" + token,
                     R"({"remove_attributes":["recol_designation_contenant"],"attributes":{"recol_designation_contenant":[{"locale":"fr_FR","recol_designation_contenant":"Vitrine 9"}]}})");
    JCOMPARE(w.json()["ok"], Json(true));
    // A refused write changes nothing, its modification time included.
    Answer refused = c.put(base + "/Item/ca_occurrences?id=1&authToken=" + token,
                           R"({"attributes":{"constatEtat":[{"locale":"fr_FR","constat_date":"pas une date"}]}})");
    JCOMPARE(refused.json()["ok"], Json(false));
    // Fiche 2 alone: its write was accepted, while the refused one left fiche 1 with its old time.
    // The next two lines ask the same as a single day and as a year.
    JCOMPARE(found(c, token, fiches + modifiedOn(today + " - " + today), base), std::vector<int>{2});
    JCOMPARE(found(c, token, fiches + modifiedOn(today), base), std::vector<int>{2});
    JCOMPARE(found(c, token, fiches + modifiedOn(thisYear), base), std::vector<int>{2});
    JCOMPARE(found(c, token, fiches + modifiedOn("2021-01-01 - 2021-12-31"), base), std::vector<int>{});
    // The two fiches not written to are still found under their old date, and fiche 2 has left it.
    JCOMPARE(found(c, token, fiches + modifiedOn("2020-01-15"), base), (std::vector<int>{1, 3}));
}

void TestDemoServer::adminChanges() {
    // Off by default: the paths do not exist.
    Client plain(*shared_);
    // The shared server runs without the admin option, so nothing can be changed on it by this
    // request.
    JCOMPARE(plain.post("/_admin/touch?id=1").status, 404);

    DemoServer::Options o;
    o.dataset = pastDataset_;
    o.admin = true;
    o.latencyMs = 150;  // service calls only: admin changes are not delayed
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Client c(server);
    const std::string token = c.token();
    const std::string today = modifiedOn(todayUtc());
    // The ids in related are texts and are converted to numbers. A record without relations may
    // lack either member, which gives an empty list. The order is kept as the server sends it.
    auto relatedIds = [&](int id) {
        std::vector<int> ids;
        Json j = c.get("/service.php/Item/ca_occurrences?id=" + std::to_string(id) + "&format=edit&authToken=" + token).json();
        if (!j.contains("related") || !j["related"].contains("ca_occurrences")) return ids;
        for (const auto &r : j["related"]["ca_occurrences"]) ids.push_back(std::stoi(r["occurrence_id"].get<std::string>()));
        return ids;
    };

    QElapsedTimer t;
    t.start();
    JCOMPARE(c.post("/_admin/touch?id=3").status, 200);
    // Less than the 150 ms that a service call is made to wait.
    QVERIFY(t.elapsed() < 150);
    JCOMPARE(found(c, token, today), std::vector<int>{3});
    // An object, and a time given in another zone.
    JCOMPARE(c.post("/_admin/touch?id=2&table=ca_objects&at=2021-03-01T01:00:00%2B02:00").json()["modified"], Json("2021-02-28T23:00:00Z"));
    // The plus sign of the zone is sent as %2B, since a bare one in a query can be read as a
    // space. 01:00 at +02:00 is 23:00 UTC on the day before, so the object is found under 28
    // February and not 1 March.
    JCOMPARE(found(c, token, modifiedOn("2021-02-28"), "/service.php", "ca_objects"), std::vector<int>{2});
    JCOMPARE(found(c, token, modifiedOn("2020-01-15"), "/service.php", "ca_objects"), (std::vector<int>{1, 3}));

    // Relating and unrelating touch both records and show in their reads.
    JCOMPARE(c.post("/_admin/relate?campaign=4&fiche=2").status, 200);
    // The new relation comes last, behind 1 and 3, while finds list their hits by ascending id.
    JCOMPARE(relatedIds(4), (std::vector<int>{1, 3, 2}));
    const auto fiche2 = relatedIds(2);
    QVERIFY(std::find(fiche2.begin(), fiche2.end(), 4) != fiche2.end());
    // 2 and 4 were touched by the new relation; 3 is still there from the touch at the start.
    JCOMPARE(found(c, token, today), (std::vector<int>{2, 3, 4}));
    JCOMPARE(c.post("/_admin/unrelate?campaign=5&fiche=1").status, 404);  // never related
    // 400 for a relation that exists already, 404 for one that does not exist: the first request
    // is wrong, the second has no target.
    JCOMPARE(c.post("/_admin/relate?campaign=4&fiche=2").status, 400);    // already related
    JCOMPARE(c.post("/_admin/unrelate?campaign=5&fiche=2").status, 200);
    JCOMPARE(relatedIds(5), std::vector<int>{3});
    // Ending a relation also touches both sides: 5 is new here, and 2 had today's date already.
    JCOMPARE(found(c, token, today), (std::vector<int>{2, 3, 4, 5}));

    // A deleted fiche is gone from finds and reads, and from its campaigns.
    JCOMPARE(c.post("/_admin/delete?id=3").status, 200);
    JCOMPARE(editRead(c, token, 3)["errors"], Json::array({"ID does not exist"}));
    JCOMPARE(found(c, token, "ca_occurrences.type_id:recolement"), (std::vector<int>{1, 2}));
    JCOMPARE(relatedIds(4), (std::vector<int>{1, 2}));
    JCOMPARE(relatedIds(5), std::vector<int>{});
    // The second deletion finds no such record any more.
    JCOMPARE(c.post("/_admin/delete?id=3").status, 404);

    // A created fiche joins its campaign; a created campaign stands alone.
    Answer made = c.post("/_admin/create", R"({"type":"recolement","label":"Fiche ajoutée","campaign":5,"object":3,
                                                "attributes":{"done":[{"done":"oui"}]}})");
    JCOMPARE(made.status, 200);
    const int id = made.json()["id"].get<int>();
    // The highest id so far was 5. The deleted 3 is not given out again, so an id known to a
    // client never comes to mean another record.
    JCOMPARE(id, 6);
    JCOMPARE(relatedIds(5), std::vector<int>{6});
    Json read = editRead(c, token, id);
    JCOMPARE(read["preferred_labels"][0]["name"], Json("Fiche ajoutée"));
    // The value was given as the idno "oui" and stored as the item, so the edit format shows its
    // id.
    JCOMPARE(read["attributes"]["done"][0]["done"], Json(itemId(c, token, 125, "oui")));
    JCOMPARE(read["related"]["ca_objects"][0]["object_id"], Json("3"));
    // Without a time of its own the new fiche counts as modified now. Fiche 3 had today's date too
    // but has been deleted, and campaigns are left out by the type.
    JCOMPARE(found(c, token, "ca_occurrences.type_id:recolement AND " + today), (std::vector<int>{2, 6}));
    Answer campaign = c.post("/_admin/create", R"({"type":"campagne","idno":"CAMP-2027","modified":"2021-05-05T08:00:00Z"})");
    JCOMPARE(campaign.json()["id"], Json(7));
    // A creation can set its modification time, and the search finds the campaign under that day.
    JCOMPARE(found(c, token, "ca_occurrences.type_id:campagne AND " + modifiedOn("2021-05-05")), std::vector<int>{7});

    // Refusals change nothing.
    const struct {
        std::string target, body;
        int status;
    } refusals[] = {
        {"/_admin/touch?id=99", "", 404},
        {"/_admin/touch?id=abc", "", 400},
        {"/_admin/touch?id=1&at=yesterday", "", 400},
        {"/_admin/relate?campaign=1&fiche=2", "", 404},  // 1 is a fiche
        {"/_admin/create", R"({"type":"objet"})", 400},
        {"/_admin/create", R"({"type":"recolement","idno":"REC-2021-001"})", 400},
        {"/_admin/create", R"({"type":"recolement","attributes":{"done":[{"done":"peut-être"}]}})", 400},
        {"/_admin/create", "not json", 400},
        {"/_admin/nothing", "", 404},
    };
    for (const auto &r : refusals) {
        // Requests without a body pass an empty string, which is also what post() sends by
        // default.
        Answer a = c.post(r.target, r.body);
        QVERIFY2(a.status == r.status, r.target.c_str());
        // Refusals with 400 explain themselves in JSON; the bodies of the others are not checked.
        if (a.status == 400) JCOMPARE(a.json()["ok"], Json(false));
    }
    // The path exists but accepts only POST, which gives 405 and not 404.
    JCOMPARE(c.get("/_admin/touch?id=1").status, 405);
    // Six records remain: the original five without fiche 3, plus 6 and 7. A refused creation that
    // had left something behind would raise the number.
    JCOMPARE(found(c, token, "*").size(), size_t(6));
    // Admin requests are not in the request log.
    for (const Json &l : server.requestLog()) QVERIFY(l["path"].get<std::string>().rfind("/_admin/", 0) != 0);
}

void TestDemoServer::parallelLatency_data() {
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("requestsEach");  // one after the other on a kept-alive connection
    QTest::addColumn<int>("boundMs");       // one after the other everything would take connections × requestsEach × 200 ms
    // One after the other, 4 requests of 200 ms would take 800 ms, so 600 can be met only when
    // they overlap.
    QTest::newRow("4 connections") << 4 << 1 << 600;
    // In sequence this would take 6 × 3 × 200 = 3600 ms. With the connections in parallel it takes
    // about 3 × 200 = 600, which leaves room under 1500 for slow machines.
    QTest::newRow("6 kept-alive connections, 3 requests each") << 6 << 3 << 1500;
}

void TestDemoServer::parallelLatency() {
    QFETCH(int, connections);
    QFETCH(int, requestsEach);
    QFETCH(int, boundMs);
    DemoServer::Options o = smallDataset();
    o.latencyMs = 200;
    DemoServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    std::string token;
    {
        // The block closes the login's connection before the measured ones are opened.
        Client c(server);
        token = c.token();
    }
    std::vector<std::unique_ptr<httplib::Client>> clients;
    // The clients are prepared before the timer starts. The connection stays open between the
    // requests of one client, so the later ones do not open another.
    for (int i = 0; i < connections; ++i) {
        clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.port()));
        clients.back()->set_keep_alive(true);
        clients.back()->set_read_timeout(10, 0);
    }
    // Both tables get their full size before the threads start. Each thread then appends to the
    // row of its own index and the outer vectors are not changed, so no lock is needed.
    std::vector<std::vector<int>> statuses(static_cast<size_t>(connections));
    std::vector<std::vector<qint64>> durations(static_cast<size_t>(connections));
    QElapsedTimer all;
    all.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < requestsEach; ++k) {
                QElapsedTimer one;
                one.start();
                // Spreads the requests over records 1 to 5: for i = 5 and k = 2 it is 1 + 7 % 5 =
                // 3. A failed request is stored as status 0, since a check inside the thread could
                // not end the test.
                auto r = clients[static_cast<size_t>(i)]->Get(("/service.php/item/ca_occurrences/id/" + std::to_string(1 + (i + k) % 5) + "?authToken=" + token).c_str());
                statuses[static_cast<size_t>(i)].push_back(r ? r->status : 0);
                durations[static_cast<size_t>(i)].push_back(one.elapsed());
            }
        });
    // The results are read only after all the threads have ended.
    for (auto &t : threads) t.join();
    const qint64 elapsed = all.elapsed();
    for (int i = 0; i < connections; ++i) {
        JCOMPARE(statuses[static_cast<size_t>(i)], std::vector<int>(static_cast<size_t>(requestsEach), 200));
        // 195 and not 200 allows for rounding in the two timers. This lower limit shows that the
        // short total comes from overlap and not from a delay left out.
        for (qint64 d : durations[static_cast<size_t>(i)]) QVERIFY2(d >= 195, qPrintable(QString::number(d)));  // each one waited
    }
    QVERIFY2(elapsed < boundMs, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDemoServer)
#include "tst_demoserver.moc"
