// Date values as the server stores them: a French display text ("5 Mars 2021", "2016 – 2025")
// and a sortable range "YYYY.MMDDhhmmss0000000000/YYYY.MMDDhhmmss0000000000".
#include <array>
#include <cstdio>
#include <regex>
#include <tuple>
#include <cctype>

#include "model.h"

namespace demo {

namespace {

// Turns a date text, a single date or a span, into a normalised display text and a sortable range.
// parseDate cuts the text at a spaced dash or " au ", and parsePiece reads each side into a Piece
// that remembers which parts were given. Missing months and days are then filled toward the start
// of the period on the left and toward its end on the right, and display and sortForm write the
// two results. A text that can't be read gives an empty optional, not an exception.
const std::array<const char *, 12> kMonths = {"Janvier", "Février", "Mars",      "Avril",   "Mai",      "Juin",
                                              "Juillet", "Août",    "Septembre", "Octobre", "Novembre", "Décembre"};

struct Piece {
    int y = 0, m = 0, d = 0;  // m and d are 0 when not given
};

// m must be 1 to 12, since it indexes the table. Century years need the longer test: 1900 has 28
// days in February, 2000 has 29.
int daysIn(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

std::string trim(const std::string &s) {
    const char *ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Lower-cases ASCII letters and folds the accented letters of French month names.
std::string fold(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = s[i];
        // 0xC3 is the first of two UTF-8 bytes, so a fold consumes both: "Août" becomes "aout".
        // Other non-ASCII bytes pass through unchanged.
        if (c == 0xC3 && i + 1 < s.size()) {
            unsigned char n = s[i + 1];
            if (n == 0xA9 || n == 0x89) { out += 'e'; ++i; continue; }  // é É
            if (n == 0xBB || n == 0x9B) { out += 'u'; ++i; continue; }  // û Û
        }
        out += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    }
    return out;
}

// Returns 1 to 12, or 0 for a word that is no month; "Février" gives 2.
int monthOf(const std::string &word) {
    static const std::array<const char *, 12> folded = {"janvier", "fevrier", "mars",      "avril",   "mai",      "juin",
                                                        "juillet", "aout",    "septembre", "octobre", "novembre", "decembre"};
    std::string w = fold(word);
    for (int i = 0; i < 12; ++i)
        if (w == folded[i]) return i + 1;
    return 0;
}

std::optional<Piece> parsePiece(const std::string &raw) {
    std::string s = trim(raw);
    std::smatch m;
    static const std::regex dmy(R"((\d{1,2})[/.](\d{1,2})[/.](\d{4}))");
    static const std::regex my(R"((\d{1,2})/(\d{4}))");
    static const std::regex y(R"((\d{4}))");
    static const std::regex iso(R"((\d{4})-(\d{1,2})(?:-(\d{1,2}))?)");
    static const std::regex text(R"((?:(\d{1,2})(?:er)?\s+)?(\S+)\s+(\d{4}))");
    Piece p;
    if (std::regex_match(s, m, dmy)) {
        p = {std::stoi(m[3]), std::stoi(m[2]), std::stoi(m[1])};
    } else if (std::regex_match(s, m, my)) {
        p = {std::stoi(m[2]), std::stoi(m[1]), 0};
    } else if (std::regex_match(s, m, y)) {
        p = {std::stoi(m[1]), 0, 0};
    } else if (std::regex_match(s, m, iso)) {
        p = {std::stoi(m[1]), std::stoi(m[2]), m[3].matched ? std::stoi(m[3]) : 0};
    } else if (std::regex_match(s, m, text)) {
        int month = monthOf(m[2]);
        if (month == 0) return std::nullopt;
        p = {std::stoi(m[3]), month, m[1].matched ? std::stoi(m[1]) : 0};
    } else {
        return std::nullopt;
    }
    if (p.y < 1 || p.m < 0 || p.m > 12) return std::nullopt;
    // The test for month 0 comes first so that daysIn isn't called with it.
    if (p.d != 0 && (p.m == 0 || p.d > daysIn(p.y, p.m))) return std::nullopt;
    return p;
}

std::string display(const Piece &p) {
    std::string out;
    if (p.d) out += std::to_string(p.d) + " ";
    if (p.m) out += std::string(kMonths[p.m - 1]) + " ";
    return out + std::to_string(p.y);
}

// Month, day and time have fixed widths: 5 March 2021 as a start gives 2021.0305, then 000000,
// then ten zeros.
std::string sortForm(int y, int m, int d, bool end) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d.%02d%02d%s0000000000", y, m, d, end ? "235959" : "000000");
    return buf;
}

}  // namespace

std::optional<ParsedDate> parseDate(const std::string &text) {
    std::string s = trim(text);
    if (s.empty()) return std::nullopt;
    std::string first = s, second;
    // Separators carry their spaces, so the hyphens of "2021-03-05" don't split it. The first
    // separator in this list that occurs wins, wherever it stands.
    for (const char *sep : {" – ", " — ", " - ", " au "}) {
        auto at = s.find(sep);
        if (at != std::string::npos) {
            first = s.substr(0, at);
            second = s.substr(at + std::string(sep).size());
            break;
        }
    }
    auto a = parsePiece(first);
    if (!a) return std::nullopt;
    Piece b = *a;
    if (!second.empty()) {
        auto pb = parsePiece(second);
        if (!pb) return std::nullopt;
        b = *pb;
    }
    // "mars 2021" alone becomes 1 to 31 March, and "2016 - 2025" runs from 1 January 2016 to 31
    // December 2025. The order is checked after filling, so a reversed span is refused.
    int sy = a->y, sm = a->m ? a->m : 1, sd = a->d ? a->d : 1;
    int ey = b.y, em = b.m ? b.m : 12, ed = b.d ? b.d : daysIn(ey, em);
    if (std::tie(sy, sm, sd) > std::tie(ey, em, ed)) return std::nullopt;
    ParsedDate out;
    std::string da = display(*a), db = display(b);
    // Sides that print alike collapse: "2021 - 2021" is shown as "2021".
    out.display = da == db ? da : da + " – " + db;
    out.sort = sortForm(sy, sm, sd, false) + "/" + sortForm(ey, em, ed, true);
    return out;
}

}  // namespace demo
