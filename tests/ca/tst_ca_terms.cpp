// The reading terms (given, set, member order, as a number, as a text, trimming) and the pure
// URL helpers of the client.
#include "ca/client.h"
#include "ca/terms.h"

#include <QTest>
#include <limits>
#include <cmath>

using namespace ca;

// Pins down the small rules on which reading an answer rests: the order of members, when a value
// counts as given or set, and how it turns into a number or a text. The later slots check
// trimming, base URLs and percent-encoding, which work on plain strings. Tables feed JSON source
// text to a parser, so rows contain a second level of quoting, and each slot compares one row's
// result. Functions that share a name with a slot or a local variable are called with ca::, since
// the nearer name would hide them.
class TstCaTerms : public QObject {
    Q_OBJECT
private slots:
    void memberOrder_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("10, 9, letters") << R"({"10":1,"9":2,"abc":3})" << QStringList{"9", "10", "abc"};
        // The integer keys 1 and 2 move to the front in ascending order; b stays before a because
        // names are never sorted.
        QTest::newRow("letters keep document order")
            << R"({"b":1,"a":2,"2":3,"c":4,"1":5})" << QStringList{"1", "2", "b", "a", "c"};
        // Only the plain decimal form counts as an integer key, so "0" is one and "01" is not.
        QTest::newRow("leading zero is a name") << R"({"01":1,"1":2,"0":3})" << QStringList{"0", "1", "01"};
        QTest::newRow("sign is a name") << R"({"-1":1,"+2":2,"3":3})" << QStringList{"3", "-1", "+2"};
        // 4294967294 is the largest key ordered as a number. 4294967295 is treated as a name and
        // comes last, although it stands first in the text.
        QTest::newRow("2^32-2 is an index, 2^32-1 is not")
            << R"({"4294967295":1,"4294967294":2,"7":3})" << QStringList{"7", "4294967294", "4294967295"};
        QTest::newRow("huge and decimal keys are names")
            << R"({"99999999999":1,"1.5":2,"2":3," 3":4})" << QStringList{"2", "99999999999", "1.5", " 3"};
        QTest::newRow("numeric order, not text order")
            << R"({"100":1,"20":2,"3":3})" << QStringList{"3", "20", "100"};
        // Array elements get their index as a text key, which lets callers walk arrays and objects
        // with the same loop.
        QTest::newRow("array in its own order") << R"(["x","y","z"])" << QStringList{"0", "1", "2"};
        QTest::newRow("scalar has no members") << R"("text")" << QStringList{};
    }
    void memberOrder()
    {
        QFETCH(QString, json);
        QFETCH(QStringList, keys);
        // Kept in a named variable because membersInOrder returns pointers into it; a temporary
        // would leave them dangling.
        const Json value = Json::parse(json.toStdString());
        QStringList got;
        // The identity check inside is for objects only, since at() with a text key throws on an
        // array.
        for (const auto &[k, v] : membersInOrder(value)) {
            got << QString::fromStdString(k);
            // The pointer is the member itself, not a copy.
            if (value.is_object())
                QCOMPARE(v, &value.at(k));
        }
        QCOMPARE(got, keys);
    }

    // Given means present and not null. Set is narrower and also excludes false, zero and the
    // empty text.
    void givenAndSet_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("given");
        QTest::addColumn<bool>("set");
        QTest::newRow("null") << "null" << false << false;
        QTest::newRow("false") << "false" << true << false;
        QTest::newRow("true") << "true" << true << true;
        QTest::newRow("0") << "0" << true << false;
        QTest::newRow("0.0") << "0.0" << true << false;
        QTest::newRow("-0.0") << "-0.0" << true << false;
        QTest::newRow("1") << "1" << true << true;
        QTest::newRow("-3") << "-3" << true << true;
        QTest::newRow("empty text") << "\"\"" << true << false;
        // Only the empty text is unset; "0" and a single blank are texts with content and count as
        // set.
        QTest::newRow("text 0") << "\"0\"" << true << true;
        QTest::newRow("blank text") << "\" \"" << true << true;
        // Empty containers count as set, so code that needs elements has to check the size itself.
        QTest::newRow("empty array") << "[]" << true << true;
        QTest::newRow("empty object") << "{}" << true << true;
    }
    void givenAndSet()
    {
        QFETCH(QString, value);
        QFETCH(bool, given);
        QFETCH(bool, set);
        // Wrapping the value as a member lets one row test both the value form and the member
        // form: 0 becomes {"m":0}.
        const Json object = Json::parse(("{\"m\":" + value + "}").toStdString());
        QCOMPARE(isGiven(object, "m"), given);
        // The local bool named given hides the function, hence the ca:: prefix.
        QCOMPARE(ca::given(object, "m") != nullptr, given);
        // Indexing a const object requires the key to exist, which holds for "m". The missing key
        // below is therefore tested only through the member helpers.
        QCOMPARE(isSet(object["m"]), set);
        QCOMPARE(isSetMember(object, "m"), set);
        // A missing member is neither.
        QVERIFY(!isGiven(object, "other"));
        QVERIFY(!isSetMember(object, "other"));
    }

    void membersOfNonObjects()
    {
        // The lookup does not descend into elements: the object inside has an "m", but the array
        // itself has no named members.
        const Json array = Json::parse(R"([{"m":1}])");
        QVERIFY(!isGiven(array, "m"));
        QVERIFY(!isGiven(Json("m"), "m"));
        QVERIFY(!isSetMember(Json(), "m"));
    }

    void fallbackChain_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");   // dump of the chosen member, "-" for none
        QTest::newRow("first given wins") << R"({"a":1,"b":2})" << "1";
        QTest::newRow("null passed over") << R"({"a":null,"b":2})" << "2";
        QTest::newRow("missing passed over") << R"({"b":2,"c":3})" << "2";
        // The chain tests for given, not for set, so false, 0 and an empty text end the search and
        // hide later members.
        QTest::newRow("false stops") << R"({"a":false,"b":2})" << "false";
        QTest::newRow("0 stops") << R"({"a":0,"b":2})" << "0";
        QTest::newRow("empty text stops") << R"({"a":"","b":2})" << "\"\"";
        QTest::newRow("none given") << R"({"a":null,"x":2})" << "-";
    }
    void fallbackChain()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        const Json object = Json::parse(json.toStdString());
        // The order of the list is the order of preference, not the order in the answer. The
        // result points into object, or is null when no name is given.
        const Json *chosen = firstGiven(object, {"a", "b", "c"});
        QCOMPARE(chosen ? QString::fromStdString(chosen->dump()) : QStringLiteral("-"), expected);
    }

    void asNumber_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("expected");   // NaN: not a number
        const double nan = std::nan("");
        QTest::newRow("integer") << "42" << 42.0;
        QTest::newRow("negative float") << "-2.5" << -2.5;
        // Below 2^53 (9007199254740992), so a double holds this integer exactly.
        QTest::newRow("big integer") << "2852020210000100" << 2852020210000100.0;
        QTest::newRow("digit text") << "\"187\"" << 187.0;
        // The doubled backslash leaves \n for the JSON parser, which turns it into a real line
        // feed that is then trimmed.
        QTest::newRow("text with spaces") << "\"  12 \\n\"" << 12.0;
        QTest::newRow("text with no-break and ideographic spaces") << "\"\\u00a0 7\\u3000\"" << 7.0;
        QTest::newRow("decimal text") << "\"3.25\"" << 3.25;
        QTest::newRow("signed text") << "\"-4\"" << -4.0;
        QTest::newRow("plus text") << "\"+4\"" << 4.0;
        QTest::newRow("exponent text") << "\"1e3\"" << 1000.0;
        QTest::newRow("leading dot") << "\".5\"" << 0.5;
        QTest::newRow("trailing dot") << "\"5.\"" << 5.0;
        // Out of range: an infinity or zero by the magnitude, whatever the exponent's sign.
        const double inf = std::numeric_limits<double>::infinity();
        // The value is 1e-401, far below the smallest double, and the text has no exponent to tell
        // that from.
        QTest::newRow("tiny by its digits") << "\"0." + QString(400, u'0') + "1\"" << 0.0;
        // The value is 1e400 times 1e-5, or 1e395, which overflows to infinity although its
        // exponent is negative.
        QTest::newRow("huge by its digits") << "\"1" + QString(400, u'0') + "e-5\"" << inf;
        QTest::newRow("huge exponent, negative") << "\"-1e400\"" << -inf;
        QTest::newRow("tiny exponent") << "\"1e-400\"" << 0.0;
        // The digits stand for 1.25e-401 and the exponent multiplies by 1e401, so the result is an
        // ordinary 1.25. Neither part may be judged out of range by itself.
        QTest::newRow("long digits, in range") << "\"0." + QString(400, u'0') + "125e401\"" << 1.25;
        // Empty and blank texts are 0, not NaN, so a NaN test does not detect an unfilled text.
        QTest::newRow("empty text") << "\"\"" << 0.0;
        QTest::newRow("blank text") << "\" \\t \"" << 0.0;
        QTest::newRow("true") << "true" << 1.0;
        QTest::newRow("false") << "false" << 0.0;
        QTest::newRow("null") << "null" << 0.0;
        QTest::newRow("letters") << "\"abc\"" << nan;
        // The whole trimmed text has to be a number; a valid start such as 12 is not enough.
        QTest::newRow("digits then letters") << "\"12abc\"" << nan;
        QTest::newRow("two numbers") << "\"1 2\"" << nan;
        QTest::newRow("hexadecimal") << "\"0x1F\"" << nan;
        QTest::newRow("lone sign") << "\"-\"" << nan;
        QTest::newRow("lone dot") << "\".\"" << nan;
        QTest::newRow("comma decimal") << "\"1,5\"" << nan;
        QTest::newRow("array") << "[1]" << nan;
        QTest::newRow("object") << "{}" << nan;
    }
    void asNumber()
    {
        QFETCH(QString, value);
        QFETCH(double, expected);
        const double got = ca::asNumber(Json::parse(value.toStdString()));
        // NaN compares unequal to everything, so it gets its own test, with the number found as
        // the failure message.
        if (std::isnan(expected))
            QVERIFY2(std::isnan(got), qPrintable(QString::number(got)));
        else
            QCOMPARE(got, expected);
    }

    void asNumberOfMissingMember()
    {
        // A null pointer stands for a missing member and gives NaN, whereas a JSON null that is
        // present gives 0. The cast selects the pointer form.
        QVERIFY(std::isnan(ca::asNumber(static_cast<const Json *>(nullptr))));
        const Json object = Json::parse(R"({"a":"9"})");
        // given returns a pointer that goes straight into asNumber, so no separate check for a
        // missing member is needed between the two.
        QCOMPARE(ca::asNumber(given(object, "a")), 9.0);
        // Not-a-number equals no value, itself included.
        const double nan = ca::asNumber(given(object, "b"));
        QVERIFY(!(nan == nan));
    }

    void asText_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // Text passes through untrimmed; callers that want it without blanks have to call trimmed.
        QTest::newRow("text unchanged") << "\" a é \"" << " a é ";
        QTest::newRow("integer") << "12" << "12";
        QTest::newRow("integral float") << "12.0" << "12";
        QTest::newRow("negative") << "-7" << "-7";
        QTest::newRow("fraction") << "0.1" << "0.1";
        QTest::newRow("shortest form") << "3.3000000000000003" << "3.3000000000000003";
        QTest::newRow("shortest form of a sum") << "1.5e-1" << "0.15";
        QTest::newRow("big integer") << "2852020210000100" << "2852020210000100";
        // This is 2^64-1. A double would round it to 2^64, so integers this large must be printed
        // without passing through one.
        QTest::newRow("unsigned beyond int64") << "18446744073709551615" << "18446744073709551615";
        QTest::newRow("large float") << "1e20" << "100000000000000000000";
        // 1e21 itself already takes the exponent form, while 1e20 in the row above is still
        // written out in full.
        QTest::newRow("exponent form above 1e21") << "1e21" << "1e+21";
        // The last power of ten written out in full on the small side; 1.5e-7 below switches to an
        // exponent.
        QTest::newRow("small") << "0.000001" << "0.000001";
        QTest::newRow("exponent form below 1e-6") << "1.5e-7" << "1.5e-7";
        QTest::newRow("minus zero") << "-0.0" << "0";
        QTest::newRow("null is empty") << "null" << "";
    }
    void asText()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(ca::asText(Json::parse(value.toStdString())), expected);
    }

    void numberText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("integral") << 125.0 << "125";
        QTest::newRow("half") << 2.5 << "2.5";
        // The sum is not the double nearest to 0.3, so all 17 digits are needed to read the same
        // value back.
        QTest::newRow("sum not exact") << (0.1 + 0.2) << "0.30000000000000004";
        QTest::newRow("2^53") << 9007199254740992.0 << "9007199254740992";
        // The record descriptions in tst_ca_readers.cpp rely on this exact spelling for unreadable
        // ids.
        QTest::newRow("NaN") << std::nan("") << "NaN";
    }
    void numberText()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(ca::numberText(value), expected);
    }

    void trimmed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii") << QString(" \t\n\v\f\r x y \r\n") << "x y";
        // Covers the no-break space, the ideographic space, the line separators and U+FEFF.
        // QString::trimmed does not remove U+FEFF, so it can't replace this function.
        QTest::newRow("unicode spaces")
            << QString::fromUtf16(u"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\uFEFFmot\u00A0")
            << "mot";
        QTest::newRow("inner kept") << QString::fromUtf16(u" a\u00A0b ") << QString::fromUtf16(u"a\u00A0b");
        QTest::newRow("zero width space is not white space")
            << QString::fromUtf16(u"\u200Bx\u200B") << QString::fromUtf16(u"\u200Bx\u200B");
        // QString::trimmed would strip U+0085, which is the second way in which the two differ.
        QTest::newRow("next line is not white space")
            << QString::fromUtf16(u"\u0085x") << QString::fromUtf16(u"\u0085x");
        QTest::newRow("all blank") << QString::fromUtf16(u" \u3000 ") << "";
        QTest::newRow("empty") << QString() << "";
    }
    void trimmed()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ca::trimmed(text), expected);
    }

    void trimBaseUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << "https://m.example.org/ca" << "https://m.example.org/ca";
        QTest::newRow("one") << "https://m.example.org/ca/" << "https://m.example.org/ca";
        QTest::newRow("several") << "https://m.example.org/ca///" << "https://m.example.org/ca";
        // The trailing blank means that the slash is not the last character, so nothing is
        // removed; blanks have to be trimmed beforehand.
        QTest::newRow("white space kept") << " https://m.example.org/ca/ " << " https://m.example.org/ca/ ";
        QTest::newRow("only slashes") << "///" << "";
        // Only the run of slashes at the end goes; the double slashes after the scheme and the
        // host stay.
        QTest::newRow("inner slashes kept") << "http://h//a//" << "http://h//a";
    }
    void trimBaseUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(ca::trimBaseUrl(url), expected);
    }

    void encodeUriComponent_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("type query") << "ca_occurrences.type_id:campagne" << "ca_occurrences.type_id%3Acampagne";
        QTest::newRow("list query") << "list_id:125" << "list_id%3A125";
        // These marks stay as they are. QUrl::toPercentEncoding by default would also encode ! * '
        // ( and ).
        QTest::newRow("kept marks") << "-_.!~*'()" << "-_.!~*'()";
        // A space becomes %20 and not a plus sign, and a literal plus is encoded too.
        QTest::newRow("reserved") << " /?#&=+$,;@%" << "%20%2F%3F%23%26%3D%2B%24%2C%3B%40%25";
        // Encoding works on UTF-8 bytes: é takes two (C3 A9) and € takes three (E2 82 AC).
        QTest::newRow("utf-8 upper-case hex") << QString::fromUtf16(u"é€") << "%C3%A9%E2%82%AC";
        // QString stores this character as two UTF-16 units, which must be encoded together as one
        // four-byte sequence and not one by one.
        QTest::newRow("outside the BMP") << QString::fromUtf16(u"\U0001F600") << "%F0%9F%98%80";
    }
    void encodeUriComponent()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ca::encodeUriComponent(text), expected);
    }
};

// The macro defines main, as its counterpart in tst_ca_readers.cpp does, so the two sources have
// to be built as separate programs.
QTEST_GUILESS_MAIN(TstCaTerms)
#include "tst_ca_terms.moc"
