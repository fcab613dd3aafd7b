// The store files' JSON reader and writer, checked against nlohmann's parser and serializer:
// same texts accepted, same values built, same bytes written.
#include "platform/storejson.h"
#include "support/jsonoracle.h"

#include <QRandomGenerator>
#include <QTest>

#include <sstream>

namespace {

using jsonoracle::readsAlike;
using jsonoracle::sameValue;

// nlohmann's reading of text with members sorted, or nullopt when it refuses it.
std::optional<Json> reference(const QByteArray &text)
{
    // The size is passed along with the pointer, so a zero byte inside the text reaches the parser
    // instead of ending it.
    std::optional<Json> parsed = jsonoracle::nlohmannReading(std::string_view(text.constData(), std::size_t(text.size())));
    if (parsed)
        parsed = storejson::sorted(std::move(*parsed));
    return parsed;
}

// Borrows the bytes of text and takes the length from the array, so embedded zeros count. The
// array has to stay alive as long as the view and whatever pieces are cut from it, which is why
// the tests below keep their texts in named variables.
std::string_view view(const QByteArray &text)
{
    return std::string_view(text.constData(), std::size_t(text.size()));
}

// Collects the output through nlohmann's string adapter, which appends to out. indent is the
// indentation to start from, not the step. An exception from writeSorted passes through to the
// caller; writingTextThatIsNotUtf8Fails relies on that.
std::string written(const Json &value, unsigned indent = 0)
{
    std::string out;
    storejson::writeSorted(value, std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(out), indent);
    return out;
}

// Arrays inside one another with nothing else in them: nested(3) gives [[[]]]. depth is the number
// of arrays open at the innermost point, the figure set against kMaxDepth.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot with the _data suffix first to fill
// its rows. The class has no data members, so the tests can run alone or in another order.
class TestStoreJson : public QObject {
    Q_OBJECT

private slots:
    void readsAsNlohmannDoes_data();
    void readsAsNlohmannDoes();
    void mutatedTextsReadAsNlohmannDoes();
    void nestingBeyondTheLimitIsRefused();
    void topMembersGiveTheirTexts();
    void arrayElementsOneByOne();
    void thinnedRowsKeepTheirNamedMembers_data();
    void thinnedRowsKeepTheirNamedMembers();
    void writesAsNlohmannDumps_data();
    void writesAsNlohmannDumps();
    void writingTextThatIsNotUtf8Fails();
};

// The rows carry no expected outcome, because readsAlike asks both readers and compares. A text
// that both refuse is as good a row as one that both accept.
void TestStoreJson::readsAsNlohmannDoes_data()
{
    QTest::addColumn<QByteArray>("text");
    // Row name, then text. Both are C strings, so a text holding a zero byte would be cut short
    // here; those follow the loop with an explicit length. A \x escape swallows each hex digit
    // after it, so the character that follows one must not be a hex digit.
    const char *rows[][2] = {
        {"object", "{\"b\": 1, \"a\": [true, false, null]}"},
        {"repeated name keeps the last", "{\"a\": 1, \"b\": 2, \"a\": 3}"},
        {"repeated name, sorted input", "{\"a\": 1, \"a\": 2}"},
        {"repeated name keeps its first place", "{\"z\": 1, \"b\": 2, \"z\": {\"y\": 0, \"x\": 1}, \"a\": 3}"},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\": 1}"},
        {"broken byte-order mark", "\xEF\xBB{}"},
        {"surrounding white space", " \t\r\n[1]\n "},
        {"bare values", "\"x\""},
        {"empty text", ""},
        {"only space", "   "},
        {"trailing comma in array", "[1,]"},
        {"trailing comma in object", "{\"a\":1,}"},
        {"missing colon", "{\"a\" 1}"},
        {"name not text", "{1: 2}"},
        {"two values", "1 2"},
        {"unclosed", "{\"a\": [1, 2"},
        {"literals", "[true,false,null]"},
        {"broken literal", "[tru]"},
        {"literal with tail", "nulls"},
        {"integers", "[0, -0, 7, -7, 9223372036854775807, -9223372036854775808, 18446744073709551615]"},
        {"integers too large", "[18446744073709551616, -9223372036854775809]"},
        {"fractions and exponents", "[1.5, -0.0, 1e2, 1E+2, 2.5e-3, 1e-400, 123456789012345678901234567890.5]"},
        {"number too large", "[1e400]"},
        {"leading zero", "[01]"},
        {"bare point", "[1.]"},
        {"point first", "[.5]"},
        {"plus sign", "[+1]"},
        {"minus alone", "[-]"},
        {"empty exponent", "[1e]"},
        {"escapes", "[\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u0000 \\u00e9 \\u20AC\"]"},
        {"surrogate pair", "[\"\\ud83d\\ude00\"]"},
        {"lone high surrogate", "[\"\\ud83d\"]"},
        {"high surrogate then text", "[\"\\ud83dx\"]"},
        {"lone low surrogate", "[\"\\ude00\"]"},
        {"bad escape", "[\"\\x\"]"},
        {"short unicode escape", "[\"\\u12\"]"},
        {"raw control character", "[\"a\x01\"]"},
        {"raw tab", "[\"a\tb\"]"},
        {"delete character", "[\"a\x7F\"]"},
        {"UTF-8 text", "[\"é — « » 😀\"]"},
        {"overlong encoding", "[\"\xC0\x80\"]"},
        {"encoded surrogate", "[\"\xED\xA0\x80\"]"},
        {"above U+10FFFF", "[\"\xF4\x90\x80\x80\"]"},
        {"truncated sequence", "[\"\xE2\x82\"]"},
        {"stray continuation", "[\"\x80\"]"},
        {"invalid lead byte", "[\"\xFF\"]"},
        {"unterminated text", "[\"abc"},
        {"long plain text", "[\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAADAAAAAkCAIAAAB+Vzl2AAAA\"]"},
    };
    for (const auto &row : rows)
        QTest::newRow(row[0]) << QByteArray(row[1]);
    // The length is given because the text goes on past its first zero: 8 bytes of object, a line
    // feed, two zeros and the x make 12.
    QTest::newRow("zeros after the value") << QByteArray("{\"a\": 1}\n\0\0x", 12);
    // The space after the zero matters: \02 would be read as a single octal escape.
    QTest::newRow("zero inside") << QByteArray("[1,\0 2]", 8);
    QTest::newRow("zero first") << QByteArray("\0[]", 3);
    // The deepest nesting at which the readers still have to agree. One level more is covered by
    // nestingBeyondTheLimitIsRefused.
    QTest::newRow("nesting at the limit") << nested(storejson::kMaxDepth);
}

void TestStoreJson::readsAsNlohmannDoes()
{
    QFETCH(QByteArray, text);
    QVERIFY(readsAlike(view(text)));
}

// Random damage to a document that uses every kind of token: whatever the damage, both readers
// agree on whether the text is JSON and on its value.
void TestStoreJson::mutatedTextsReadAsNlohmannDoes()
{
    // Valid as it stands. It starts with a byte-order mark, repeats the name b and mixes escaped
    // with raw UTF-8. 18446744073709551615 is the largest unsigned 64-bit integer, so one inserted
    // digit takes it out of range.
    const QByteArray seed = "\xEF\xBB\xBF{\"z\": [1, -2.5e3, true, null, \"\\u00e9\\n\"], \"a\": {\"b\": \"x\xC3\xA9\", \"b\": []},"
                            " \"n\": 18446744073709551615, \"s\": \"\\ud83d\\ude00 \xF0\x9F\x98\x80\"}";
    // Characters that JSON gives a meaning, plus single bytes of multi-byte UTF-8 sequences, so
    // that an edit tends to land close to valid text. There is no zero byte among them.
    const QByteArray alphabet = "{}[]:,\"\\ntfue0123456789.-+Eu \x80\xC3\xA9\xED\xF0";
    // The fixed seed repeats the same edits run after run, so a failing round can be reproduced.
    // Changing the order of the draws below changes all later texts.
    QRandomGenerator rng(20261215);
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        QByteArray text = seed;
        const int edits = 1 + int(rng.bounded(3));
        // An emptied text has no index left to draw, so the edits end there.
        for (int e = 0; e < edits && !text.isEmpty(); ++e) {
            // at stays below the size, so an insertion goes in front of an existing byte and never
            // behind the last one.
            const int at = int(rng.bounded(text.size()));
            const char c = alphabet[int(rng.bounded(alphabet.size()))];
            switch (rng.bounded(3)) {
            case 0: text[at] = c; break;
            case 1: text.remove(at, 1); break;
            default: text.insert(at, c); break;
            }
        }
        bool valid = false;
        QVERIFY2(readsAlike(view(text), &valid), text.constData());
        accepted += valid ? 1 : 0;
    }
    // The damage must leave both kinds of text, or the comparison proves little.
    QVERIFY(accepted > 100);
    // Together the two bounds ask for at least 101 accepted and 101 refused texts out of 4000.
    QVERIFY(accepted < 3900);
}

void TestStoreJson::nestingBeyondTheLimitIsRefused()
{
    const QByteArray deep = nested(storejson::kMaxDepth + 1);
    // Shows first that the text is well formed, so the refusals that follow can come from its
    // depth alone.
    QVERIFY(reference(deep).has_value());
    QVERIFY(!storejson::parseSorted(view(deep)).has_value());
    QVERIFY(!storejson::parseInOrder(view(deep)).has_value());
    QVERIFY(!storejson::isValid(view(deep)));
}

void TestStoreJson::topMembersGiveTheirTexts()
{
    // The uneven spacing shows where the value texts are cut: white space around a value is left
    // out, white space inside it is kept. The repeated b must stay a separate entry in document
    // order instead of replacing the first.
    const QByteArray text = "{\"b\": {\"y\": 1, \"x\": [2]},\n  \"a\":\"t\", \"b\" : 3 }";
    const auto members = storejson::objectMembers(view(text));
    QVERIFY(members.has_value());
    QCOMPARE(members->size(), std::size_t(3));
    QCOMPARE((*members)[0].first, std::string("b"));
    QCOMPARE((*members)[0].second, std::string_view("{\"y\": 1, \"x\": [2]}"));
    QCOMPARE((*members)[1].first, std::string("a"));
    QCOMPARE((*members)[1].second, std::string_view("\"t\""));
    QCOMPARE((*members)[2].second, std::string_view("3"));

    QVERIFY(!storejson::objectMembers("[1]").has_value());
    QVERIFY(!storejson::objectMembers("{\"a\": 1} x").has_value());
    // The fault sits inside a value, so this shows that values are checked and not just skipped
    // over.
    QVERIFY(!storejson::objectMembers("{\"a\": \"\xFF\"}").has_value());
    // An empty object is a success without members, which differs from the nullopt of a refusal.
    QVERIFY(storejson::objectMembers("{}")->empty());
}

void TestStoreJson::arrayElementsOneByOne()
{
    const QByteArray text = "[{\"b\": 1, \"a\": 2}, [], \"x\", 4]";
    const Json whole = *reference(text);
    const auto texts = storejson::elementTexts(view(text));
    QVERIFY(texts.has_value());
    QCOMPARE(texts->size(), whole.size());
    // Each text parsed on its own must equal the element at the same index of the whole. Both
    // sides are sorted, so the b before a in the first element makes no difference.
    for (std::size_t i = 0; i < texts->size(); ++i)
        QVERIFY(sameValue(*storejson::parseSorted((*texts)[i]), whole[i]));
    QVERIFY(!storejson::elementTexts("{}").has_value());
    QVERIFY(storejson::elementTexts("[]")->empty());
    // A byte-order mark is read as by the other readers; a broken one is not.
    const auto marked = storejson::elementTexts("\xEF\xBB\xBF [1, 2]");
    QVERIFY(marked.has_value());
    QCOMPARE(marked->size(), std::size_t(2));
    QCOMPARE((*marked)[1], std::string_view("2"));
    QVERIFY(!storejson::elementTexts("\xEF\xBB[1]").has_value());
}

// The path r, rows and the kept names id and name are set in thinnedRowsKeepTheirNamedMembers, so
// the rows here and the thinning there have to change together.
void TestStoreJson::thinnedRowsKeepTheirNamedMembers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");   // empty: the text is refused
    // Only the element objects of the array at r.rows lose members; a kept member keeps all of
    // its own, and the same names elsewhere are untouched.
    QTest::newRow("rows") << QByteArray(R"({"r": {"rows": [{"id": 1, "drop": {"x": 1}, "name": "a", "drop2": [1]},)"
                                        R"( {"name": {"drop": 2}}, 3, [{"drop": 4}]], "drop": 5}, "drop": 6})")
                          << QByteArray(R"({"r": {"rows": [{"id": 1, "name": "a"}, {"name": {"drop": 2}}, 3,)"
                                        R"( [{"drop": 4}]], "drop": 5}, "drop": 6})");
    QTest::newRow("object at the path") << QByteArray(R"({"r": {"rows": {"drop": 1, "id": 2}}})")
                                        << QByteArray(R"({"r": {"rows": {"drop": 1, "id": 2}}})");
    // The path counts from the top of the document: neither a top-level rows nor an r.rows below x
    // matches.
    QTest::newRow("other path") << QByteArray(R"({"rows": [{"drop": 1}], "x": {"r": {"rows": [{"drop": 2}]}}})")
                                << QByteArray(R"({"rows": [{"drop": 1}], "x": {"r": {"rows": [{"drop": 2}]}}})");
    // The later id wins, as it does without thinning, although a dropped member stands between the
    // two.
    QTest::newRow("repeated kept name") << QByteArray(R"({"r": {"rows": [{"id": 1, "drop": 0, "id": 2}]}})")
                                        << QByteArray(R"({"r": {"rows": [{"id": 2}]}})");
    // A member left out is still checked: a fault in it is a fault of the text.
    QTest::newRow("fault in a dropped member") << QByteArray("{\"r\": {\"rows\": [{\"drop\": \"\xFF\"}]}}") << QByteArray();
    QTest::newRow("unclosed dropped member") << QByteArray(R"({"r": {"rows": [{"drop": [1, }]}})") << QByteArray();
}

void TestStoreJson::thinnedRowsKeepTheirNamedMembers()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    const std::vector<storejson::Thinning> thinnings{{{"r", "rows"}, {"id", "name"}}};
    const std::optional<Json> read = storejson::parseInOrder(view(text), thinnings);
    // No JSON value is written in zero bytes, so an empty expectation can stand for a refusal.
    if (expected.isEmpty()) {
        QVERIFY(!read.has_value());
        return;
    }
    QVERIFY(read.has_value());
    // Both sides are compared as dumps, so the spacing of the expected text does not count.
    QCOMPARE(QByteArray::fromStdString(read->dump()), QByteArray::fromStdString(Json::parse(expected.constData()).dump()));
}

void TestStoreJson::writesAsNlohmannDumps_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("indent");
    QTest::newRow("nested, unsorted") << QByteArray("{\"b\": [1, {\"d\": {}, \"c\": []}], \"a\": null}") << 0;
    QTest::newRow("at an indentation") << QByteArray("{\"k\": [true, 2.5, -3, 18446744073709551615]}") << 2;
    // With ASCII-only output off, the quote, the backslash, the line feed and U+0001 are escaped,
    // while U+007F, the letters beyond ASCII and the slash are written as they are.
    QTest::newRow("text needing escapes") << QByteArray("[\"q\\\" b\\\\ n\\n c\\u0001 d\\u007f é — 😀 /\"]") << 0;
    QTest::newRow("names needing escapes") << QByteArray("{\"a\\\"b\": 1, \"é\": 2, \"\\t\": 3}") << 4;
    QTest::newRow("long plain text") << QByteArray("{\"thumb\": \"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAADAAAAAk+/=\"}") << 0;
    QTest::newRow("empty containers") << QByteArray("[{}, [], \"\"]") << 0;
    QTest::newRow("scalar") << QByteArray("0.1") << 0;
}

void TestStoreJson::writesAsNlohmannDumps()
{
    QFETCH(QByteArray, text);
    QFETCH(int, indent);
    // Built in document order: the writer sorts what it is given.
    const Json value = Json::parse(text.toStdString());
    std::string expected;
    // The internal serializer is used because the public dump() takes no starting indentation. Its
    // strict handler throws on text that is not UTF-8.
    nlohmann::detail::serializer<Json> serializer(
        std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(expected), ' ',
        nlohmann::detail::error_handler_t::strict);
    // Pretty printing on, ASCII-only output off, a step of 2, starting at indent. The value is
    // sorted beforehand because this serializer writes members in the order it finds them.
    serializer.dump(storejson::sorted(value), true, false, 2, unsigned(indent));
    const std::string ours = written(value, unsigned(indent));
    QCOMPARE(QByteArray::fromStdString(ours), QByteArray::fromStdString(expected));
    // Already in order, the same bytes.
    QCOMPARE(written(storejson::sorted(value), unsigned(indent)), ours);
}

// Tried with a string value and with a member name: \xFF cannot occur in UTF-8, and \xC3 lacks its
// second byte. The expected exception is the one nlohmann's strict serializer throws.
void TestStoreJson::writingTextThatIsNotUtf8Fails()
{
    const Json value = Json::array({std::string("ok"), std::string("\xFF")});
    QVERIFY_THROWS_EXCEPTION(nlohmann::detail::type_error, written(value));
    const Json name = Json::object({{std::string("\xC3"), 1}});
    QVERIFY_THROWS_EXCEPTION(nlohmann::detail::type_error, written(name));
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestStoreJson)
#include "tst_storejson.moc"
