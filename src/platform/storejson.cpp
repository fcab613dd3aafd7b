/*
 * Reads JSON text into ordered_json values and writes them back with object members in byte order
 * of their names. A single recursive parser serves the reading functions: given a destination it
 * builds values, given none it only checks the same grammar, and in two modes it also hands out
 * views into the caller's text, which must outlive them. Parse errors travel up as false and reach
 * callers as nullopt or false, so a partly built result is dropped. The writer sorts pointers to
 * members and copies strings straight to the output when they need no escape. Both directions
 * share the same fast scan for such strings.
 */
#include "platform/storejson.h"

#include "platform/utf8.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace storejson {

namespace {

using Member = std::pair<std::string, Json>;
using ObjectItems = std::vector<std::pair<const std::string, Json>>;

// ordered_json's object is a vector of pairs; with names known to be unique and in order,
// appending to that vector directly avoids the linear search of its emplace.
ObjectItems &itemsOf(Json &object)
{
    // The vector's own emplace_back does no check for an existing name, so a caller appending here
    // has to remove repeated names itself beforehand. get_ref throws when the value is not an
    // object.
    return static_cast<ObjectItems &>(object.get_ref<Json::object_t &>());
}

// Multiplying kOnes by a byte copies it into all eight bytes of a word: 0x22 becomes
// 0x2222222222222222. kHighs picks the top bit of each byte, where the tests below leave their
// answer.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Some byte of w is b.
inline std::uint64_t hasByte(std::uint64_t w, unsigned char b)
{
    // The xor turns a byte equal to b into zero, and subtracting one from zero sets its top bit
    // while ~x still has it set. A borrow can also mark a byte above a real match, so the result
    // tells whether b occurs, not where.
    const std::uint64_t x = w ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
}

// Skips the bytes that stand for themselves in a JSON string and need no escape when written:
// printable ASCII (0x20 to 0x7F) except '"' and '\'. Sixteen at a time where the processor
// allows, base64 thumbnails being most of a large cache.
const char *skipPlain(const char *p, const char *end)
{
#ifdef __SSE2__
    // The vectors are filled once before the loop. Loads below are unaligned, and the loop
    // condition keeps each within the text, so the caller needs neither alignment nor padding.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Signed compare: bytes 0x80 and above are negative, so below 0x20 as well.
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                          _mm_cmplt_epi8(v, space));
        // Bit i of the mask stands for byte i, so counting the trailing zeros gives the distance
        // to the first byte that stops the run. A mask of 0x0028, for example, stops at p + 3.
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    // After the vector loop fewer than 16 bytes are left, so this runs at most once there; without
    // SSE2 it does the bulk of the work.
    while (end - p >= 8) {
        std::uint64_t w;
        // Copying through memcpy allows an unaligned p and avoids reading chars through a pointer
        // to another type.
        std::memcpy(&w, p, 8);
        // Marks bytes below 0x20: 0x1F minus 0x20 wraps to 0xFF and sets the top bit, while 0x20
        // gives 0. Borrows can mark a neighbour too, so a hit just leaves the loop and the byte
        // loop finds the exact place. Bytes from 0x80 up are masked out here and caught by w &
        // kHighs.
        const std::uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
        if ((w & kHighs) | control | hasByte(w, '"') | hasByte(w, '\\'))
            break;
        p += 8;
    }
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
            break;
        ++p;
    }
    return p;
}

// Returns -1 for a character that is no hexadecimal digit, which hex4 turns into a parse error.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Encodes one code point in one to four bytes. U+20AC takes the third branch: 0xE0 | 2, 0x80 | 2,
// 0x80 | 0x2C, giving E2 82 AC. Surrogates are not checked here; escape has already joined or
// refused them.
void appendUtf8(std::string &out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// A recursive-descent reader. With a null destination a value is only checked, not built:
// the store checks a whole file in one quick pass and builds its values when they are asked for.
class Parser {
public:
    // Neither the text nor the thinnings are copied, so both must outlive the parser. An empty
    // list is stored as null, which spares an ordinary parse the upkeep of m_path. The position
    // never goes back, so one parser reads one text once.
    Parser(const char *begin, const char *end, bool sorted = true, const std::vector<Thinning> *thinnings = nullptr)
        : m_p(begin), m_end(end), m_sorted(sorted), m_thinnings(thinnings && !thinnings->empty() ? thinnings : nullptr)
    {
    }

    // Every whole text may start with a byte-order mark, whichever reader takes it.
    bool skipByteOrderMarkAndSpace()
    {
        if (m_end - m_p >= 1 && static_cast<unsigned char>(*m_p) == 0xEF) {
            if (m_end - m_p < 3 || static_cast<unsigned char>(m_p[1]) != 0xBB
                || static_cast<unsigned char>(m_p[2]) != 0xBF)
                return false;
            m_p += 3;
        }
        skipSpace();
        return true;
    }

    // The whole text as one value (out null: only checked).
    bool document(Json *out)
    {
        if (!skipByteOrderMarkAndSpace())
            return false;
        if (!value(out, 0))
            return false;
        return atEnd();
    }

    // The whole text, which must be an object, checked; each member's name and the text of its
    // value, in file order.
    bool topMembers(std::vector<std::pair<std::string, std::string_view>> &members)
    {
        if (!skipByteOrderMarkAndSpace())
            return false;
        if (m_p >= m_end || *m_p != '{')
            return false;
        const bool read = sequence('}', [&] {
            std::string name;
            if (!memberName(&name))
                return false;
            // memberName has already skipped the space after the colon and value stops right after
            // its last character, so the view holds the value without surrounding white space.
            const char *from = m_p;
            // Depth starts at 1 because the enclosing object already counts as a level; this keeps
            // the nesting limit the same as in document.
            if (!value(nullptr, 1))
                return false;
            // The name is a decoded copy, the value a view into the text. A repeated name is
            // listed each time it occurs, leaving the choice to the caller.
            members.emplace_back(std::move(name), std::string_view(from, std::size_t(m_p - from)));
            return true;
        });
        return read && atEnd();
    }

    // The whole text, which must be an array, cut into the texts of its elements (only checked).
    bool elementTexts(std::vector<std::string_view> &texts)
    {
        return topArray([&] {
            const char *from = m_p;
            if (!value(nullptr, 1))
                return false;
            texts.emplace_back(from, std::size_t(m_p - from));
            return true;
        });
    }

private:
    // Only white space left. A NUL byte ends the text as nlohmann's reader has it, so a file
    // that a crash left padded with zeros still reads.
    bool atEnd()
    {
        skipSpace();
        return m_p == m_end || *m_p == '\0';
    }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool literal(const char *word, std::size_t length)
    {
        if (std::size_t(m_end - m_p) < length || std::memcmp(m_p, word, length) != 0)
            return false;
        m_p += length;
        return true;
    }

    // Expects m_p on the value's first character, as white space is skipped by the callers, and
    // leaves it just past the value. depth is the number of containers already open. After a
    // failure neither m_p nor *out means anything.
    bool value(Json *out, int depth)
    {
        if (m_p >= m_end)
            return false;
        switch (*m_p) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            if (!out)
                return string(nullptr);
            std::string s;
            if (!string(&s))
                return false;
            *out = std::move(s);
            return true;
        }
        // The destination is set before the word is compared, which does no harm because a
        // mismatch fails the whole parse.
        case 't': if (out) *out = true; return literal("true", 4);
        case 'f': if (out) *out = false; return literal("false", 5);
        case 'n': if (out) *out = nullptr; return literal("null", 4);
        // Any other character ends up here, a stray closing bracket included. That is how "[1,]"
        // is refused: after the comma the item starts on ']' and number finds no digit.
        default: return number(out);
        }
    }

    // From an opening bracket to its closing one: nothing, or items separated by commas. item
    // reads one, starting on its first character.
    template<typename Item>
    bool sequence(char close, Item &&item)
    {
        ++m_p; // the opening bracket
        skipSpace();
        if (m_p < m_end && *m_p == close) {
            ++m_p;
            return true;
        }
        // Closing is accepted right after the opening bracket or after an item, but not after a
        // comma, so trailing commas fail. Text that ends before the closing bracket fails as well.
        for (;;) {
            if (!item())
                return false;
            skipSpace();
            if (m_p >= m_end)
                return false;
            if (*m_p == close) {
                ++m_p;
                return true;
            }
            if (*m_p != ',')
                return false;
            ++m_p;
            skipSpace();
        }
    }

    template<typename Item>
    bool topArray(Item &&item)
    {
        if (!skipByteOrderMarkAndSpace())
            return false;
        if (m_p >= m_end || *m_p != '[')
            return false;
        return sequence(']', item) && atEnd();
    }

    // A member's name and its colon, up to the start of its value.
    bool memberName(std::string *name)
    {
        if (m_p >= m_end || *m_p != '"' || !string(name))
            return false;
        skipSpace();
        if (m_p >= m_end || *m_p != ':')
            return false;
        ++m_p;
        skipSpace();
        return true;
    }

    bool object(Json *out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        if (out)
            *out = Json::object();
        // Taken here: the members' values may be elements of thinned arrays themselves.
        const std::vector<std::string> *keep = std::exchange(m_keep, nullptr);
        // Members are gathered first and moved into the object at the end, since order and repeats
        // are known only once all names have been read.
        std::vector<Member> members;
        const bool read = sequence('}', [&] {
            Member m;
            if (!memberName(out ? &m.first : nullptr))
                return false;
            // A member left out by thinning is still read with a null destination, so an error
            // inside it fails the parse just as it would without thinning.
            const bool build = out && (!keep || std::find(keep->begin(), keep->end(), m.first) != keep->end());
            if (m_thinnings && out)
                m_path.push_back(&m.first);
            const bool valueRead = value(build ? &m.second : nullptr, depth);
            // The path entry points at the local m.first, so it has to go before m is moved into
            // members and before the lambda returns, whether or not the value could be read.
            if (m_thinnings && out)
                m_path.pop_back();
            if (!valueRead)
                return false;
            if (build)
                members.push_back(std::move(m));
            return true;
        });
        if (!read || !out || members.empty())
            return read;
        if (!m_sorted)
            return keepOrder(members, *out);
        const auto byName = [](const Member &a, const Member &b) { return a.first < b.first; };
        // Searching for a neighbour that is not strictly smaller finds both disorder and repeated
        // names, so text already written in sorted order skips the sort and the check for repeats.
        const bool inOrder = std::adjacent_find(members.begin(), members.end(), [](const Member &a, const Member &b) {
                                 return !(a.first < b.first);
                             }) == members.end();
        auto &items = itemsOf(*out);
        items.reserve(members.size());
        if (inOrder) {
            for (auto &m : members)
                items.emplace_back(std::move(m.first), std::move(m.second));
            return true;
        }
        // The sort must be stable for the rule below: equal names stay in reading order, so the
        // last of a group is the last one read. {"b":1,"a":2,"b":3} becomes a: 2, b: 3.
        std::stable_sort(members.begin(), members.end(), byName);
        for (std::size_t i = 0; i < members.size(); ++i) {
            // Of equal names, the last one read wins.
            if (i + 1 < members.size() && members[i + 1].first == members[i].first)
                continue;
            items.emplace_back(std::move(members[i].first), std::move(members[i].second));
        }
        return true;
    }

    // Members in document order; a repeated name keeps its first place and its last value.
    static bool keepOrder(std::vector<Member> &members, Json &out)
    {
        auto &items = itemsOf(out);
        items.reserve(members.size());
        // These views point into the members' own strings, so the check for repeats has to be
        // finished before the loop below moves the names away.
        std::vector<std::string_view> names;
        names.reserve(members.size());
        for (const auto &m : members)
            names.emplace_back(m.first);
        std::sort(names.begin(), names.end());
        const bool repeated = std::adjacent_find(names.begin(), names.end()) != names.end();
        for (auto &m : members) {
            // The linear search is paid for only when some name is repeated. {"b":1,"a":2,"b":3}
            // becomes b: 3, a: 2.
            if (repeated) {
                const auto same = std::find_if(items.begin(), items.end(), [&m](const auto &i) { return i.first == m.first; });
                if (same != items.end()) {
                    same->second = std::move(m.second);
                    continue;
                }
            }
            items.emplace_back(std::move(m.first), std::move(m.second));
        }
        return true;
    }

    bool array(Json *out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        if (out)
            *out = Json::array();
        Json::array_t *elements = out ? &out->get_ref<Json::array_t &>() : nullptr;
        // Looked up once per array, before any element is put on the path, so that m_path still
        // describes the array's own place.
        const std::vector<std::string> *keep = elements ? thinnedHere() : nullptr;
        return sequence(']', [&] {
            // Handed over for object elements alone, because object is what takes and clears it.
            // Were it set for a number or a nested array, some later, unrelated object could pick
            // it up and lose members.
            m_keep = keep && *m_p == '{' ? keep : nullptr;
            // The reference from emplace_back stays valid while the element is read, since the
            // next element is appended only after this one is complete.
            if (!m_thinnings || !elements)
                return value(elements ? &elements->emplace_back() : nullptr, depth);
            m_path.push_back(nullptr);
            const bool read = value(&elements->emplace_back(), depth);
            m_path.pop_back();
            return read;
        });
    }

    // The members to keep in each element object of the array being read, when its place is
    // thinned.
    const std::vector<std::string> *thinnedHere() const
    {
        if (!m_thinnings)
            return nullptr;
        // The lengths must match as well as the names, and a null entry matches nothing, so a
        // thinned array has to be reached through object members alone. An empty path names an
        // array at the top of the text. The first matching entry wins.
        for (const Thinning &t : *m_thinnings)
            if (std::equal(t.path.begin(), t.path.end(), m_path.begin(), m_path.end(),
                           [](const std::string &name, const std::string *at) { return at && *at == name; }))
                return &t.keep;
        return nullptr;
    }

    // Reads exactly four digits and moves on only when all are valid: "20AC" gives 0x20AC.
    bool hex4(std::uint32_t &out)
    {
        if (m_end - m_p < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int v = hexValue(m_p[i]);
            if (v < 0)
                return false;
            out = (out << 4) | std::uint32_t(v);
        }
        m_p += 4;
        return true;
    }

    // Starts on the backslash and ends after the whole escape, which for a surrogate pair is
    // twelve characters. With a null out the escape is checked in the same way but nothing is
    // stored.
    bool escape(std::string *out)
    {
        ++m_p; // '\'
        if (m_p >= m_end)
            return false;
        const char c = *m_p++;
        char plain = 0;
        switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            std::uint32_t cp;
            if (!hex4(cp))
                return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                return false; // a low surrogate must follow a high one
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                std::uint32_t low;
                if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                    return false;
                m_p += 2;
                if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out)
                appendUtf8(*out, cp);
            return true;
        }
        default:
            return false;
        }
        if (out)
            out->push_back(plain);
        return true;
    }

    // Alternates between plain runs, copied in one piece, and single bytes or sequences that need
    // a closer look. Raw control characters, line breaks included, are refused, as is text that
    // ends before the closing quote.
    bool string(std::string *out)
    {
        ++m_p; // opening quote
        for (;;) {
            const char *run = m_p;
            m_p = skipPlain(m_p, m_end);
            if (out)
                out->append(run, std::size_t(m_p - run));
            if (m_p >= m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c == '\\') {
                if (!escape(out))
                    return false;
            } else if (c < 0x20) {
                return false;
            } else {
                // Whatever is neither plain, quote, backslash nor control is at least 0x80 here,
                // so it must begin a UTF-8 sequence; a length of 0 fails the string.
                const std::size_t n = utf8SequenceLength(m_p, m_end);
                if (n == 0)
                    return false;
                if (out)
                    out->append(m_p, n);
                m_p += n;
            }
        }
    }

    // Checks the JSON grammar by hand first, because the conversion functions accept other forms.
    // What follows the number is left to the caller.
    bool number(Json *out)
    {
        const char *start = m_p;
        auto digits = [this] {
            const char *from = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            return m_p > from;
        };
        const bool negative = m_p < m_end && *m_p == '-';
        if (negative)
            ++m_p;
        if (m_p >= m_end)
            return false;
        // A leading zero stands alone: in "01" the number ends after the 0, and the 1 then fails
        // in the caller, which expects a comma, a closing bracket or the end.
        if (*m_p == '0')
            ++m_p;
        else if (!(*m_p >= '1' && *m_p <= '9') || !digits())
            return false;
        bool integral = true;
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            integral = false;
            if (!digits())
                return false;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            integral = false;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return false;
        }
        // Integers that fit stay integers (signed when negative, as nlohmann reads them);
        // larger ones become doubles.
        if (integral) {
            // 18446744073709551615 still fits the unsigned type; one more makes from_chars report
            // a range error, and the number falls through to the double below. The same happens
            // below -9223372036854775808.
            if (negative) {
                std::int64_t v;
                if (auto r = std::from_chars(start, m_p, v); r.ec == std::errc() && r.ptr == m_p) {
                    if (out)
                        *out = Json::number_integer_t(v);
                    return true;
                }
            } else {
                std::uint64_t v;
                if (auto r = std::from_chars(start, m_p, v); r.ec == std::errc() && r.ptr == m_p) {
                    if (out)
                        *out = Json::number_unsigned_t(v);
                    return true;
                }
            }
        }
        // strtod needs a terminating NUL, which the text at m_p does not provide, hence the copy.
        // The conversion also runs when only checking, so that a text that passes the check does
        // not fail on range when it is built.
        const std::string text(start, m_p);
        const double v = parseDouble(text.c_str());
        if (!std::isfinite(v))
            return false; // a number too large for a double is an error, not infinity
        if (out)
            *out = v;
        return true;
    }

    const char *m_p;
    const char *m_end;
    bool m_sorted;
    const std::vector<Thinning> *m_thinnings;
    // The names of the members being read, from the top, null for an array's element (only
    // while thinning).
    std::vector<const std::string *> m_path;
    // The members the next object keeps (all when null).
    const std::vector<std::string> *m_keep = nullptr;
};

// Writes a JSON text without escapes when it needs none, else through nlohmann's serializer.
class Writer {
public:
    // The serializer and this class write to the same adapter, so their output comes out in call
    // order. With the strict handler, a string that is not valid UTF-8 throws instead of being
    // altered.
    explicit Writer(nlohmann::detail::output_adapter_t<char> out)
        : m_out(out), m_serializer(out, ' ', nlohmann::detail::error_handler_t::strict)
    {
    }

    // indent is that of the line on which the value starts. The value's first line is not indented
    // here, as the caller has already placed it; only the following lines are.
    void write(const Json &value, unsigned indent)
    {
        switch (value.type()) {
        case Json::value_t::object: writeObject(value.get_ref<const Json::object_t &>(), indent); break;
        case Json::value_t::array: writeArray(value.get_ref<const Json::array_t &>(), indent); break;
        case Json::value_t::string: writeText(value.get_ref<const std::string &>(), &value); break;
        // Numbers, booleans and null. The serializer writes a double that is not finite as null.
        default: m_serializer.dump(value, true, false, 2, indent); break;
        }
    }

private:
    void spaces(unsigned n)
    {
        static const std::string blank(64, ' ');
        while (n > 0) {
            // Blanks go out in blocks of at most 64, so an indentation of 70 takes two writes, 64
            // and 6.
            const unsigned k = std::min<unsigned>(n, unsigned(blank.size()));
            m_out->write_characters(blank.data(), k);
            n -= k;
        }
    }

    // node: the JSON value holding text, or nullptr for a member name.
    void writeText(const std::string &text, const Json *node)
    {
        const char *end = text.data() + text.size();
        // Text with any byte from 0x80 up also goes to the serializer, which checks its UTF-8 but,
        // with ensure_ascii false, does not escape it.
        if (skipPlain(text.data(), end) == end) {
            m_out->write_character('"');
            m_out->write_characters(text.data(), text.size());
            m_out->write_character('"');
            return;
        }
        if (!node) {
            // The serializer takes a JSON value, not a bare string, so a name is put into one
            // first. The member can be reused for each name because it is dumped at once, before
            // any nested value is written.
            m_name = text;
            node = &m_name;
        }
        m_serializer.dump(*node, true, false, 2, 0);
    }

    void writeObject(const Json::object_t &members, unsigned indent)
    {
        if (members.empty()) {
            m_out->write_characters("{}", 2);
            return;
        }
        using Item = std::pair<const std::string, Json>;
        // The value is const, so pointers are sorted instead of the members; nothing is copied,
        // and members already in order skip the sort.
        std::vector<const Item *> order;
        order.reserve(members.size());
        for (const auto &m : members)
            order.push_back(&m);
        const auto byName = [](const Item *a, const Item *b) { return a->first < b->first; };
        if (!std::is_sorted(order.begin(), order.end(), byName))
            std::stable_sort(order.begin(), order.end(), byName);
        m_out->write_characters("{\n", 2);
        // Members sit two deeper than the line the object starts on, and the closing brace returns
        // to indent. At an indent of 2, {"a":1} has its member at column 4 and its brace at column
        // 2.
        const unsigned inner = indent + 2;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i > 0)
                m_out->write_characters(",\n", 2);
            spaces(inner);
            writeText(order[i]->first, nullptr);
            m_out->write_characters(": ", 2);
            write(order[i]->second, inner);
        }
        m_out->write_character('\n');
        spaces(indent);
        m_out->write_character('}');
    }

    void writeArray(const Json::array_t &elements, unsigned indent)
    {
        if (elements.empty()) {
            m_out->write_characters("[]", 2);
            return;
        }
        m_out->write_characters("[\n", 2);
        const unsigned inner = indent + 2;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i > 0)
                m_out->write_characters(",\n", 2);
            spaces(inner);
            write(elements[i], inner);
        }
        m_out->write_character('\n');
        spaces(indent);
        m_out->write_character(']');
    }

    nlohmann::detail::output_adapter_t<char> m_out;
    nlohmann::detail::serializer<Json> m_serializer;
    Json m_name = std::string();
};

} // namespace

std::optional<Json> parseSorted(std::string_view text)
{
    Json out;
    if (!Parser(text.data(), text.data() + text.size()).document(&out))
        return std::nullopt;
    return out;
}

// Objects keep the order of the text. The thinnings are read only during the call.
std::optional<Json> parseInOrder(std::string_view text, const std::vector<Thinning> &thinnings)
{
    Json out;
    if (!Parser(text.data(), text.data() + text.size(), false, &thinnings).document(&out))
        return std::nullopt;
    return out;
}

bool isValid(std::string_view text)
{
    return Parser(text.data(), text.data() + text.size()).document(nullptr);
}

double parseDouble(const char *text)
{
    // strtod follows the process locale, where the decimal sign may be a comma and "1.5" would
    // stop at 1. The C locale object is created once, on first use, and kept for all later calls.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return strtod_l(text, nullptr, c);
}

// Nullopt also when the text is valid JSON but not an object. The views stay usable as long as the
// memory behind text does.
std::optional<std::vector<std::pair<std::string, std::string_view>>> objectMembers(std::string_view text)
{
    std::vector<std::pair<std::string, std::string_view>> members;
    if (!Parser(text.data(), text.data() + text.size()).topMembers(members))
        return std::nullopt;
    return members;
}

std::optional<std::vector<std::string_view>> elementTexts(std::string_view arrayText)
{
    std::vector<std::string_view> texts;
    if (!Parser(arrayText.data(), arrayText.data() + arrayText.size()).elementTexts(texts))
        return std::nullopt;
    return texts;
}


// Names must strictly increase at every depth, so a repeated name counts as unsorted too. Array
// elements may be in any order, but each is checked inside.
bool isSorted(const Json &value)
{
    if (value.is_object()) {
        const std::string *previous = nullptr;
        for (const auto &[name, member] : value.get_ref<const Json::object_t &>()) {
            if (previous && !(*previous < name))
                return false;
            if (!isSorted(member))
                return false;
            previous = &name;
        }
        return true;
    }
    if (value.is_array()) {
        for (const auto &element : value)
            if (!isSorted(element))
                return false;
    }
    return true;
}

// Takes its argument by value and moves the children out, so passing an rvalue avoids copying the
// tree. Objects are rebuilt at every depth, while arrays keep their order and have their elements
// replaced in place.
Json sorted(Json value)
{
    if (value.is_object()) {
        std::vector<Member> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            members.emplace_back(it.key(), std::move(it.value()));
        std::sort(members.begin(), members.end(), [](const Member &a, const Member &b) { return a.first < b.first; });
        Json out = Json::object();
        auto &items = itemsOf(out);
        items.reserve(members.size());
        for (auto &m : members)
            items.emplace_back(std::move(m.first), sorted(std::move(m.second)));
        return out;
    }
    if (value.is_array()) {
        for (auto &element : value)
            element = sorted(std::move(element));
    }
    return value;
}

// currentIndent lets a value be written into the middle of a larger text so that it lines up
// there; 0 suits a whole document. No line break is added at the end.
void writeSorted(const Json &value, nlohmann::detail::output_adapter_t<char> out, unsigned currentIndent)
{
    Writer(std::move(out)).write(value, currentIndent);
}

} // namespace storejson
