/*
 * Gives loosely typed JSON one meaning wherever it is read: whether a member is present or set,
 * how members are ordered, and how a value becomes a number or a text. The presence checks by
 * member name rest on one lookup that treats null as absent. Numeric texts are trimmed and checked
 * against a strict syntax before they are parsed, and floating-point values are printed from their
 * shortest digits. Returned pointers lead into the caller's JSON and hold only while it stays
 * alive and unchanged.
 */
#include "ca/terms.h"

#include "platform/storejson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace ca {

bool isGiven(const Json &object, const char *member)
{
    return given(object, member) != nullptr;
}

bool isSet(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        // NaN differs from 0, so it needs its own test to count as unset.
        return d != 0 && !std::isnan(d);
    }
    case Json::value_t::string:
        return !value.get_ref<const std::string &>().empty();
    default:
        return true;   // objects, arrays (empty ones included), binary
    }
}

bool isSetMember(const Json &object, const char *member)
{
    const Json *v = given(object, member);
    return v && isSet(*v);
}

const Json *given(const Json &object, const char *member)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(member);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The order of the chain decides, and only absent and null members are passed over: for {"a":
// null, "b": "", "c": "x"} the chain a, b, c stops at the empty text of b.
const Json *firstGiven(const Json &object, std::initializer_list<const char *> chain)
{
    for (const char *member : chain) {
        if (const Json *v = given(object, member))
            return v;
    }
    return nullptr;
}

namespace {

// A key that counts as an array index: plain decimal, no sign, no leading zero, below 2^32 - 1.
std::optional<std::uint32_t> indexKey(std::string_view key)
{
    // No value below 2^32 needs more than ten digits, and the limit keeps the sum below from
    // overflowing 64 bits.
    if (key.empty() || key.size() > 10)
        return std::nullopt;
    if (key.size() > 1 && key.front() == '0')
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + std::uint64_t(c - '0');
    }
    if (n >= 4294967295ULL)
        return std::nullopt;
    return std::uint32_t(n);
}

// Tests one UTF-16 unit. U+200B (zero-width space) and U+0085 (next line) are not in the set, so a
// text made of them is not blank.
bool isSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// A decimal number as a whole text: optional sign, digits with an optional fraction (".5" and
// "5." included), optional exponent. Hexadecimal and named values are not numbers here.
bool parseDecimal(const std::string &s, double &out)
{
    // One index walks over sign, digits, fraction and exponent, and must finish exactly at the end
    // of the text. "-12.5e3" passes; "12 kg" stops at the space and fails, leaving out untouched.
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        ++i;
        ++digits;
    }
    // Digits on both sides of the point share one count, so "." alone fails the test that follows.
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (i != n)
        return false;
    // The syntax is checked: strtod reads the value, and a text out of range becomes an
    // infinity or zero by its magnitude, not by the sign of its exponent.
    out = storejson::parseDouble(s.c_str());
    return true;
}

} // namespace

// {"b": 1, "10": 2, "2": 3} gives "2", "10", "b": indexes sort by value, not as text. Keys are
// copied but values are only pointed to, so the JSON must outlive the list.
std::vector<std::pair<std::string, const Json *>> membersInOrder(const Json &value)
{
    std::vector<std::pair<std::string, const Json *>> out;
    if (value.is_array()) {
        out.reserve(value.size());
        std::size_t i = 0;
        for (const Json &e : value)
            out.emplace_back(std::to_string(i++), &e);
        return out;
    }
    if (!value.is_object())
        return out;
    std::vector<std::pair<std::uint32_t, std::pair<std::string, const Json *>>> indexed;
    std::vector<std::pair<std::string, const Json *>> named;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (const auto idx = indexKey(it.key()))
            indexed.push_back({*idx, {it.key(), &it.value()}});
        else
            named.emplace_back(it.key(), &it.value());
    }
    // Keys are unique, so the numeric values are too: a plain sort is enough.
    std::sort(indexed.begin(), indexed.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    out.reserve(indexed.size() + named.size());
    for (auto &e : indexed)
        out.push_back(std::move(e.second));
    for (auto &e : named)
        out.push_back(std::move(e));
    return out;
}

// Null and blank text read as 0; arrays, objects and text that is no decimal read as NaN. " 12 "
// gives 12, "0x1F" gives NaN. NaN compares unequal even to itself, so callers have to test for it
// explicitly.
double asNumber(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return 0;
    case Json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string: {
        const QString t = trimmed(QString::fromStdString(value.get_ref<const std::string &>()));
        if (t.isEmpty())
            return 0;
        double d = 0;
        if (parseDecimal(t.toStdString(), d))
            return d;
        return std::numeric_limits<double>::quiet_NaN();
    }
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

// given and firstGiven return a null pointer for a JSON null too, so a null member read through
// them becomes NaN, while the same null passed by reference becomes 0.
double asNumber(const Json *value)
{
    return value ? asNumber(*value) : std::numeric_limits<double>::quiet_NaN();
}

// Integers are printed from their 64-bit value, not through double, which could alter digits above
// 2^53. Arrays and objects become their JSON text.
QString asText(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string &>());
    case Json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return numberText(value.get<double>());
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    default:
        return QString::fromStdString(value.dump());
    }
}

QString numberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    if (value == 0)
        return QStringLiteral("0");   // -0 too

    // Shortest round-trip digits, then laid out the way a script engine prints numbers:
    // plain decimals from 1e-6 up to 1e21, exponent form outside.
    char buf[64];
    // The buffer is ample: the shortest form of a double has at most 17 digits, a point and an
    // exponent. The sign is dropped here and put back in front below.
    const auto res = std::to_chars(buf, buf + sizeof buf, std::abs(value), std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string digits = sci.substr(0, ePos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // For 1234.5 sci is "1.2345e+03": digits become "12345", k is 5 and n is 4, which puts the
    // point after the 4.
    const int exp10 = std::stoi(sci.substr(ePos + 1));
    const int k = int(digits.size());
    const int n = exp10 + 1;   // position of the decimal point after the first n digits

    std::string out = value < 0 ? "-" : "";
    // 1500 has digits "15" and n = 4, so two zeros are appended.
    if (k <= n && n <= 21) {
        out += digits + std::string(std::size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, std::size_t(n)) + "." + digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        // 0.00012 has digits "12" and n = -3, so three zeros follow the point. 1e-7 has n = -6 and
        // falls through to the exponent form.
        out += "0." + std::string(std::size_t(-n), '0') + digits;
    } else {
        // One digit stands before the point, so the exponent is n - 1: 1e21 has n = 22 and prints
        // as 1e+21.
        out += digits.substr(0, 1);
        if (k > 1)
            out += "." + digits.substr(1);
        out += "e";
        out += (n - 1 >= 0) ? "+" : "-";
        out += std::to_string(std::abs(n - 1));
    }
    return QString::fromStdString(out);
}

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text.at(begin).unicode()))
        ++begin;
    // Stopping at begin keeps the two ends from crossing when the text is all white space; the
    // result is then empty.
    while (end > begin && isSpace(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace ca
