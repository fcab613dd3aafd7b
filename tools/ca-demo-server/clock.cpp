// Modification times: when records were written, in seconds since the epoch, and the day
// ranges of the "modified" search, counted in the server's own time zone (the TZ of the
// process, set once at start-up before any worker thread runs).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>

#include "model.h"

namespace demo {

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool validDay(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    return d <= days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

// The first second of that local day; d may run past the month's end (mktime carries over).
Time localMidnight(int y, int m, int d) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_isdst = -1;
    return static_cast<Time>(std::mktime(&tm));
}

}  // namespace

Time nowTime() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool useTimeZone(const std::string &name, std::string *error) {
    if (name != "UTC") {
        const char *dir = std::getenv("TZDIR");
        const std::filesystem::path file = std::filesystem::path(dir && *dir ? dir : "/usr/share/zoneinfo") / name;
        std::error_code ec;
        if (name.empty() || name.find("..") != std::string::npos || name[0] == '/' ||
            !std::filesystem::is_regular_file(file, ec)) {
            *error = "unknown time zone '" + name + "' (an IANA name such as Europe/Paris, or UTC)";
            return false;
        }
    }
    ::setenv("TZ", name == "UTC" ? "UTC0" : name.c_str(), 1);
    ::tzset();
    return true;
}

std::optional<Time> parseTimestamp(const std::string &text) {
    static const std::regex re(R"((\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?)");
    std::smatch m;
    if (!std::regex_match(text, m, re)) return std::nullopt;
    const int y = std::stoi(m[1]), mo = std::stoi(m[2]), d = std::stoi(m[3]);
    const int h = std::stoi(m[4]), mi = std::stoi(m[5]), s = m[6].matched ? std::stoi(m[6]) : 0;
    if (!validDay(y, mo, d) || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    if (!m[7].matched) {
        // No offset: a time on the server's clock.
        tm.tm_isdst = -1;
        return static_cast<Time>(std::mktime(&tm));
    }
    Time t = static_cast<Time>(::timegm(&tm));
    const std::string zone = m[7];
    if (zone != "Z") {
        const std::string digits = zone.substr(1);
        const int oh = std::stoi(digits.substr(0, 2)), om = std::stoi(digits.substr(digits.size() - 2));
        const Time offset = oh * 3600 + om * 60;
        t += zone[0] == '+' ? -offset : offset;
    }
    return t;
}

std::string formatTimestamp(Time t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::optional<TimeRange> modifiedRange(const std::string &value) {
    // Only the forms the real search honours: a year, a day, or two days joined by " - ".
    // Times of day, "after …" and ranges written with "to" find nothing there, so they
    // find nothing here either.
    static const std::regex year(R"((\d{4}))");
    static const std::regex day(R"((\d{4})-(\d{2})-(\d{2}))");
    static const std::regex days(R"((\d{4})-(\d{2})-(\d{2}) +- +(\d{4})-(\d{2})-(\d{2}))");
    std::smatch m;
    if (std::regex_match(value, m, year)) {
        const int y = std::stoi(m[1]);
        if (y < 1900) return std::nullopt;
        return TimeRange{localMidnight(y, 1, 1), localMidnight(y + 1, 1, 1)};
    }
    if (std::regex_match(value, m, day)) {
        const int y = std::stoi(m[1]), mo = std::stoi(m[2]), d = std::stoi(m[3]);
        if (!validDay(y, mo, d)) return std::nullopt;
        return TimeRange{localMidnight(y, mo, d), localMidnight(y, mo, d + 1)};
    }
    if (std::regex_match(value, m, days)) {
        const int y1 = std::stoi(m[1]), m1 = std::stoi(m[2]), d1 = std::stoi(m[3]);
        const int y2 = std::stoi(m[4]), m2 = std::stoi(m[5]), d2 = std::stoi(m[6]);
        if (!validDay(y1, m1, d1) || !validDay(y2, m2, d2)) return std::nullopt;
        TimeRange r{localMidnight(y1, m1, d1), localMidnight(y2, m2, d2 + 1)};
        if (r.to <= r.from) return std::nullopt;
        return r;
    }
    return std::nullopt;
}

}  // namespace demo
