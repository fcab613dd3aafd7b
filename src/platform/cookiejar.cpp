/*
 * Keeps HTTP cookies in one list guarded by a mutex and moves them between Set-Cookie lines, the
 * Cookie request header and a JSON text. store() and load() both parse lines with parseSetCookie()
 * and pass finished cookies to insertLocked(), which alone adds to the list and settles
 * replacement, expiry and the count limits. cookieHeader() and dropMatching() purge expired
 * cookies, then select with matchesUrl(), so one removes what the other would send. The clock is
 * not read here: callers pass nowMs. Methods ending in Locked need m_lock already held, as the
 * mutex is not recursive.
 */
#include "platform/cookiejar.h"

#include "platform/http_util.h"
#include "platform/utf8.h"
#include "platform/json.h"

#include <QDateTime>
#include <QHostAddress>
#include <libpsl.h>
#include <algorithm>
#include <cctype>
#include <limits>

namespace {

bool isCookieSpace(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs, the whitespace of RFC 6265; QByteArray::trimmed() would also take
// other characters such as a vertical tab.
QByteArray trimmed(const QByteArray &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isCookieSpace(s[b]))
        ++b;
    while (e > b && isCookieSpace(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

bool isIpLiteral(const QString &host)
{
    if (host.startsWith(QLatin1Char('[')))
        return true;
    QHostAddress a;
    return a.setAddress(host);
}

// RFC 6265 5.1.3
bool domainMatches(const QString &host, const QString &domain)
{
    if (host == domain)
        return true;
    // The character before the suffix must be a dot. For host badexample.com (14) and domain
    // example.com (11), index 2 holds 'd', so there is no match.
    return host.endsWith(domain) && host.size() > domain.size()
           && host[host.size() - domain.size() - 1] == QLatin1Char('.') && !isIpLiteral(host);
}

// RFC 6265 5.1.4
QString defaultPath(const QString &uriPath)
{
    if (uriPath.isEmpty() || !uriPath.startsWith(QLatin1Char('/')))
        return QStringLiteral("/");
    const qsizetype slash = uriPath.lastIndexOf(QLatin1Char('/'));
    // For "/a" the only slash is at 0 and left(0) would be empty, hence the explicit "/". "/a/b/c"
    // gives "/a/b".
    if (slash == 0)
        return QStringLiteral("/");
    return uriPath.left(slash);
}

bool pathMatches(const QString &requestPath, const QString &cookiePath)
{
    const QString path = requestPath.isEmpty() ? QStringLiteral("/") : requestPath;
    if (path == cookiePath)
        return true;
    if (!path.startsWith(cookiePath))
        return false;
    // Cookie path "/docs" covers "/docs/x" but not "/docsx". The index is in range because the
    // request path starts with the cookie path and differs from it, so it is longer.
    return cookiePath.endsWith(QLatin1Char('/')) || path[cookiePath.size()] == QLatin1Char('/');
}

// Returns the one spelling the rest of the code compares with ==, or an empty array for an unknown
// attribute.
QByteArray canonicalAttributeName(const QByteArray &name)
{
    static const QByteArray known[] = {"Expires", "Max-Age", "Domain", "Path", "Secure", "HttpOnly", "SameSite"};
    for (const QByteArray &k : known) {
        if (name.compare(k, Qt::CaseInsensitive) == 0)
            return k;
    }
    return {};
}

// Attributes keep their order and repeats: store() lets a later one override an earlier one, and
// rawCookie() writes them all back.
struct ParsedSetCookie {
    QByteArray name;
    QByteArray value;
    QList<QPair<QByteArray, QByteArray>> attributes;
};

// RFC 6265 5.2: name=value, then attributes; unknown attributes are dropped.
std::optional<ParsedSetCookie> parseSetCookie(const QByteArray &line)
{
    // A CR or LF kept in a value would break the Cookie header it is later copied into, and the
    // text must be UTF-8 because it also goes into JSON and QString.
    if (!isValidUtf8(line) || line.contains('\0') || line.contains('\r') || line.contains('\n'))
        return std::nullopt;
    const qsizetype semi = line.indexOf(';');
    const QByteArray pair = semi < 0 ? line : line.left(semi);
    // Only the first '=' separates, so "a=b=c" is name "a" with value "b=c". A pair without '=' is
    // refused.
    const qsizetype eq = pair.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    ParsedSetCookie out;
    out.name = trimmed(pair.left(eq));
    out.value = trimmed(pair.mid(eq + 1));
    if (out.name.isEmpty())
        return std::nullopt;
    if (semi >= 0) {
        const QList<QByteArray> parts = line.mid(semi + 1).split(';');
        for (const QByteArray &part : parts) {
            const qsizetype aeq = part.indexOf('=');
            const QByteArray name = canonicalAttributeName(trimmed(aeq < 0 ? part : part.left(aeq)));
            if (name.isEmpty())
                continue;
            out.attributes.append({name, aeq < 0 ? QByteArray() : trimmed(part.mid(aeq + 1))});
        }
    }
    return out;
}

// Inverse of parseSetCookie(), used for the saved form. Secure and HttpOnly are written as bare
// flags, so a value received with them is dropped.
QByteArray rawCookie(const CookieJar::Cookie &c)
{
    QByteArray out = c.name + '=' + c.value;
    for (const auto &[name, value] : c.attributes) {
        out += "; " + name;
        if (name != "Secure" && name != "HttpOnly")
            out += '=' + value;
    }
    return out;
}

// The last second a four-digit year can express. store() and load() cap expiries here so that
// rfc3339() can write them and parseRfc3339() can read them back.
constexpr std::int64_t kMaxTimeMs = 253402300799000;   // 9999-12-31T23:59:59Z

std::string rfc3339(std::int64_t ms)
{
    // Rounds down to a whole second, before 1970 too: 1500 becomes 1000, and -1 gives a remainder
    // of 999 and becomes -1000. A plain % would round negative times up.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms - (ms % 1000 + 1000) % 1000, Qt::UTC);
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

std::optional<std::int64_t> parseRfc3339(const std::string &text)
{
    const QDateTime t = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    // A text without a zone would be read in the machine's local time and shift the expiry.
    if (!t.isValid() || t.timeSpec() == Qt::LocalTime)   // an offset or Z is required
        return std::nullopt;
    return t.toMSecsSinceEpoch();
}

// A Domain naming a public suffix (co.uk, github.io) would hand the cookie to every site
// under it. The host itself may still be named: a server on a suffix sets a host cookie.
bool isPublicSuffix(const QString &domain)
{
    // Function statics, so the lists are loaded once, on first use, and live until the process
    // ends. With neither list, only names without a dot count as suffixes.
    static const psl_ctx_t *psl = psl_builtin();
    static const psl_ctx_t *latest = psl_latest(nullptr);
    const psl_ctx_t *ctx = latest ? latest : psl;
    if (!ctx)
        return !domain.contains(QLatin1Char('.'));
    const QByteArray ascii = domain.toUtf8();
    // Without the NO_STAR_RULE flag, a top-level name missing from the list, such as an intranet
    // host name, would count as a public suffix.
    return psl_is_public_suffix2(ctx, ascii.constData(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

// Decides both what is sent and what dropMatching() removes. NotPresent and Empty cookies leave
// hostOk false, so they match no URL, though they stay in the jar and are saved.
bool matchesUrl(const CookieJar::Cookie &c, const CookieUrl &url)
{
    bool hostOk = false;
    if (c.domainKind == CookieJar::DomainKind::HostOnly)
        hostOk = url.host == c.domain;
    else if (c.domainKind == CookieJar::DomainKind::Suffix)
        hostOk = domainMatches(url.host, c.domain);
    if (!hostOk || !pathMatches(url.path, c.path))
        return false;
    return !c.secure || url.scheme == QLatin1String("https");
}

} // namespace

// Splits the text into tokens and gives each to the first unfilled slot it fits, tried as time,
// day, month, year. "Wed, 09 Jun 2021 10:18:14 GMT" skips "Wed", takes day 9, month 6, year 2021
// and the time, then ignores "GMT". The zone is not looked at: the result is UTC.
std::optional<std::int64_t> CookieJar::parseCookieDate(const QByteArray &text)
{
    auto isDelimiter = [](unsigned char c) {
        // The colon (0x3A) is left out so that "10:18:14" stays one token, while '-' is in, so
        // "09-Jun-21" becomes three.
        return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40)
               || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Reads 1..maxDigits digits at s[pos], requiring at least minDigits; returns the count read.
    auto digits = [&](const QByteArray &s, qsizetype pos, int minDigits, int maxDigits, int &value) {
        int n = 0;
        value = 0;
        while (pos + n < s.size() && isDigit(s[pos + n]) && n < maxDigits) {
            value = value * 10 + (s[pos + n] - '0');
            ++n;
        }
        // A digit beyond maxDigits fails the read, so "2021" is not taken as day 20. Other
        // trailing characters are let through.
        if (n < minDigits || (pos + n < s.size() && isDigit(s[pos + n])))
            return -1;
        return n;
    };
    bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    static const char *months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i])))
            ++i;
        qsizetype j = i;
        while (j < text.size() && !isDelimiter(static_cast<unsigned char>(text[j])))
            ++j;
        if (j == i)
            break;
        const QByteArray token = text.mid(i, j - i);
        i = j;

        if (!foundTime) {
            int h, m, s;
            int n1 = digits(token, 0, 1, 2, h);
            if (n1 > 0 && n1 < token.size() && token[n1] == ':') {
                int n2 = digits(token, n1 + 1, 1, 2, m);
                qsizetype p = n1 + 1 + n2;
                // n2 may be -1, which makes p meaningless, so n2 > 0 is tested before p is used.
                if (n2 > 0 && p < token.size() && token[p] == ':') {
                    int n3 = digits(token, p + 1, 1, 2, s);
                    if (n3 > 0) {
                        foundTime = true;
                        hour = h; minute = m; second = s;
                        continue;
                    }
                }
            }
        }
        if (!foundDay) {
            int v;
            if (digits(token, 0, 1, 2, v) > 0) {
                foundDay = true;
                day = v;
                continue;
            }
        }
        // Three letters are enough, in either case: "June" is read as month 6.
        if (!foundMonth && token.size() >= 3) {
            const QByteArray prefix = token.left(3).toLower();
            bool matched = false;
            for (int m = 0; m < 12; ++m) {
                if (prefix == months[m]) {
                    foundMonth = true;
                    month = m + 1;
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        if (!foundYear) {
            int v;
            if (digits(token, 0, 2, 4, v) > 0) {
                foundYear = true;
                year = v;
                continue;
            }
        }
    }
    // Two-digit years: 94 becomes 1994 and 21 becomes 2021.
    if (foundYear && year >= 70 && year <= 99)
        year += 1900;
    else if (foundYear && year >= 0 && year <= 69)
        year += 2000;
    if (!foundTime || !foundDay || !foundMonth || !foundYear)
        return std::nullopt;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Catches dates that pass the range test above, such as 30 February.
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second), Qt::UTC).toMSecsSinceEpoch();
}

// Handles the whole batch under one lock. A line that is refused is skipped with continue and does
// not stop the ones after it.
void CookieJar::store(const CookieUrl &url, const QList<QByteArray> &setCookies, std::int64_t nowMs)
{
    std::lock_guard lock(m_lock);
    for (const QByteArray &line : setCookies) {
        auto parsed = parseSetCookie(line);
        if (!parsed)
            continue;
        Cookie c;
        c.name = parsed->name;
        c.value = parsed->value;
        c.attributes = parsed->attributes;

        // The last occurrence of an attribute wins (RFC 6265 5.3 step 3 ff.).
        std::optional<std::int64_t> expires, maxAgeExpiry;
        std::optional<QString> domainAttr, pathAttr;
        for (const auto &[name, value] : parsed->attributes) {
            if (name == "Expires") {
                // An unreadable date leaves an earlier valid Expires in force.
                if (auto t = parseCookieDate(value))
                    expires = t;
            } else if (name == "Max-Age") {
                // Accepts digits with an optional leading minus; "+5" or "1.5" makes the attribute
                // ignored.
                bool ok = !value.isEmpty() && (isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-');
                for (qsizetype k = 1; ok && k < value.size(); ++k)
                    ok = isdigit(static_cast<unsigned char>(value[k]));
                if (!ok || value == "-")
                    continue;
                const bool negative = value[0] == '-';
                // Long values saturate instead of overflowing.
                std::int64_t secs = 0;
                // Capping at 253402300799 on every digit keeps secs * 10 + 9 far inside 64 bits,
                // however long the value is.
                for (qsizetype k = negative ? 1 : 0; k < value.size(); ++k)
                    secs = std::min<std::int64_t>(secs * 10 + (value[k] - '0'), kMaxTimeMs / 1000);
                // Zero or negative means "delete now": the smallest time is expired for every
                // later nowMs, and insertLocked() then removes the stored cookie.
                maxAgeExpiry = (negative || secs == 0) ? std::numeric_limits<std::int64_t>::min()
                                                       : std::min(nowMs + secs * 1000, kMaxTimeMs);
            } else if (name == "Domain") {
                // An empty value is ignored, not taken as "no Domain" (RFC 6265 5.2.3).
                if (value.isEmpty())
                    continue;
                QString d = QString::fromUtf8(value).toLower();
                // ".example.com" and "example.com" mean the same. A lone "." becomes empty and
                // ends in the host-only branch below.
                if (d.startsWith(QLatin1Char('.')))
                    d.remove(0, 1);
                domainAttr = d;
            } else if (name == "Path") {
                pathAttr = QString::fromUtf8(value);
            } else if (name == "Secure") {
                c.secure = true;
            } else if (name == "HttpOnly") {
                c.httpOnly = true;
            }
        }
        // Max-Age wins over Expires whichever came first. With neither, expiresMs stays empty and
        // the cookie is not saved.
        if (maxAgeExpiry)
            c.expiresMs = maxAgeExpiry;
        else if (expires)
            c.expiresMs = std::min(*expires, kMaxTimeMs);

        // Counts name and value only, not attributes. An oversized cookie is dropped here, so it
        // does not replace a stored one of the same name.
        if (c.name.size() + c.value.size() > kMaxCookieBytes)
            continue;
        // Clearing the attribute sends the cookie to the host-only branch. Left set, it would
        // become a Suffix cookie and reach every host below this one.
        if (domainAttr && *domainAttr == url.host && isPublicSuffix(*domainAttr))
            domainAttr.reset();
        if (domainAttr && !domainAttr->isEmpty()) {
            if (!domainMatches(url.host, *domainAttr))
                continue;
            // A public suffix would cover every site under it (RFC 6265 5.3 step 5): refused,
            // unless it is the host itself, which then gets a host-only cookie.
            if (*domainAttr != url.host && (!domainAttr->contains(QLatin1Char('.')) || isPublicSuffix(*domainAttr)))
                continue;
            c.domainKind = DomainKind::Suffix;
            c.domain = *domainAttr;
        } else {
            c.domainKind = DomainKind::HostOnly;
            c.domain = url.host;
        }
        // A Path not starting with '/' is treated as absent, and the directory of the request path
        // is used.
        if (pathAttr && pathAttr->startsWith(QLatin1Char('/'))) {
            c.path = *pathAttr;
            c.pathFromAttribute = true;
        } else {
            c.path = defaultPath(url.path);
            c.pathFromAttribute = false;
        }
        insertLocked(std::move(c), nowMs);
    }
    purgeExpiredLocked(nowMs);
}

// The caller holds m_lock. Adds, replaces or deletes one cookie and keeps both count limits.
void CookieJar::insertLocked(Cookie cookie, std::int64_t nowMs)
{
    // Name, domain, path and host-only state form the identity, so a host-only and a Suffix cookie
    // for the same domain can live side by side.
    auto same = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie &o) {
        return o.name == cookie.name && o.domain == cookie.domain && o.path == cookie.path
               && (o.domainKind == DomainKind::HostOnly) == (cookie.domainKind == DomainKind::HostOnly);
    });
    const bool expired = cookie.expiresMs && *cookie.expiresMs <= nowMs;
    if (same != m_cookies.end()) {
        // This is how a server deletes a cookie: it sends the same identity with a past expiry.
        if (expired) {
            m_cookies.erase(same);
            return;
        }
        cookie.order = same->order;   // a replaced cookie keeps its creation time
        *same = std::move(cookie);
        return;
    }
    if (expired)
        return;
    cookie.order = m_nextOrder++;
    // Within the limits, the cookies created first go first, as browsers do: a server that
    // sets hundreds cannot fill the file or make every request too large to be accepted.
    const QString domain = cookie.domain;
    const auto oldest = [](const Cookie &a, const Cookie &b) { return a.order < b.order; };
    if (std::count_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie &o) { return o.domain == domain; })
        >= kMaxCookiesPerDomain) {
        auto first = m_cookies.end();
        for (auto it = m_cookies.begin(); it != m_cookies.end(); ++it)
            if (it->domain == domain && (first == m_cookies.end() || oldest(*it, *first)))
                first = it;
        // The count above proves that this domain has a cookie, so first is not end() here.
        m_cookies.erase(first);
    }
    // Tested after the domain's own eviction, which may already have made room. The new cookie is
    // not in the list yet and cannot be the one removed.
    if (qsizetype(m_cookies.size()) >= kMaxCookies)
        m_cookies.erase(std::min_element(m_cookies.begin(), m_cookies.end(), oldest));
    m_cookies.push_back(std::move(cookie));
}

int CookieJar::dropMatching(const CookieUrl &url, std::int64_t nowMs)
{
    std::lock_guard lock(m_lock);
    // Purging first keeps expired cookies out of the returned count.
    purgeExpiredLocked(nowMs);
    return int(std::erase_if(m_cookies, [&](const Cookie &c) { return matchesUrl(c, url); }));
}

// The caller holds m_lock. A cookie expiring exactly at nowMs is gone; one without an expiry
// stays.
void CookieJar::purgeExpiredLocked(std::int64_t nowMs)
{
    std::erase_if(m_cookies, [&](const Cookie &c) { return c.expiresMs && *c.expiresMs <= nowMs; });
}

QByteArray CookieJar::cookieHeader(const CookieUrl &url, std::int64_t nowMs)
{
    std::lock_guard lock(m_lock);
    purgeExpiredLocked(nowMs);
    // These pointers into m_cookies hold only while the list is unchanged: the purge must come
    // before, and the lock must last until the header is built.
    std::vector<const Cookie *> matching;
    for (const Cookie &c : m_cookies) {
        if (matchesUrl(c, url))
            matching.push_back(&c);
    }
    // RFC 6265 5.4: longer paths first, then earlier creation.
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie *a, const Cookie *b) {
        // For "/docs/x", a cookie with path "/docs" comes before one with "/".
        if (a->path.size() != b->path.size())
            return a->path.size() > b->path.size();
        return a->order < b->order;
    });
    QByteArray out;
    for (const Cookie *c : matching) {
        if (!out.isEmpty())
            out += "; ";
        out += c->name + '=' + c->value;
    }
    return out;
}

// Skips expired cookies instead of purging them, since the method is const. Records follow list
// order, which is creation order, so load() can number them again in the same sequence.
std::string CookieJar::persistentSnapshot(std::int64_t nowMs) const
{
    std::lock_guard lock(m_lock);
    Json all = Json::array();
    for (const Cookie &c : m_cookies) {
        if (!c.expiresMs || *c.expiresMs <= nowMs)
            continue;
        Json record = Json::object();
        record["raw_cookie"] = rawCookie(c).toStdString();
        // A pair of path and origin flag; load() refuses any other shape.
        record["path"] = Json::array({c.path.toStdString(), c.pathFromAttribute});
        switch (c.domainKind) {
        case DomainKind::HostOnly: record["domain"] = Json{{"HostOnly", c.domain.toStdString()}}; break;
        case DomainKind::Suffix: record["domain"] = Json{{"Suffix", c.domain.toStdString()}}; break;
        case DomainKind::NotPresent: record["domain"] = "NotPresent"; break;
        case DomainKind::Empty: record["domain"] = "Empty"; break;
        }
        // Written to the whole second, so an expiry can come back up to 999 ms earlier.
        record["expires"] = Json{{"AtUtc", rfc3339(*c.expiresMs)}};
        all.push_back(std::move(record));
    }
    // Compact output on one line. The replace handler substitutes invalid UTF-8 where the default
    // one would throw.
    return all.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Parses into a local list without the lock, so other threads see the old content until the end.
// One malformed record rejects the whole text and empties the jar; oversized and public-suffix
// cookies are merely skipped.
bool CookieJar::load(const QByteArray &fileContent, std::int64_t nowMs)
{
    std::vector<Cookie> loaded;
    try {
        const Json doc = Json::parse(fileContent.constData(), fileContent.constData() + fileContent.size());
        if (!doc.is_array())
            throw std::runtime_error("not an array");
        for (const Json &r : doc) {
            if (!r.is_object())
                throw std::runtime_error("not a record");
            // at() throws on a missing key, and the catch below handles that like the explicit
            // throws.
            const Json &raw = r.at("raw_cookie");
            const Json &path = r.at("path");
            const Json &domain = r.at("domain");
            const Json &expires = r.at("expires");
            if (!raw.is_string() || !path.is_array() || path.size() != 2 || !path[0].is_string()
                || !path[1].is_boolean())
                throw std::runtime_error("bad record");
            auto parsed = parseSetCookie(QByteArray::fromStdString(raw.get<std::string>()));
            if (!parsed)
                throw std::runtime_error("bad raw_cookie");
            if (parsed->name.size() + parsed->value.size() > kMaxCookieBytes)
                continue;
            Cookie c;
            c.name = parsed->name;
            c.value = parsed->value;
            c.attributes = parsed->attributes;
            // The two flags have no field of their own in a record and are recovered from the raw
            // line. Its Domain, Path, Expires and Max-Age are not applied again: the separate
            // fields decide, so a Max-Age does not restart at each load.
            for (const auto &a : parsed->attributes) {
                c.secure = c.secure || a.first == "Secure";
                c.httpOnly = c.httpOnly || a.first == "HttpOnly";
            }
            c.path = QString::fromStdString(path[0].get<std::string>());
            c.pathFromAttribute = path[1].get<bool>();
            // contains() must come before the [] access: on a const Json, [] with a missing key is
            // undefined behaviour.
            if (domain.is_object() && domain.size() == 1 && domain.contains("HostOnly") && domain["HostOnly"].is_string()) {
                c.domainKind = DomainKind::HostOnly;
                c.domain = QString::fromStdString(domain["HostOnly"].get<std::string>()).toLower();
            } else if (domain.is_object() && domain.size() == 1 && domain.contains("Suffix") && domain["Suffix"].is_string()) {
                c.domainKind = DomainKind::Suffix;
                c.domain = QString::fromStdString(domain["Suffix"].get<std::string>()).toLower();
                // Kept by an earlier version that did not check: never sent again.
                if (isPublicSuffix(c.domain))
                    continue;
            } else if (domain == "NotPresent") {
                c.domainKind = DomainKind::NotPresent;
            } else if (domain == "Empty") {
                c.domainKind = DomainKind::Empty;
            } else {
                throw std::runtime_error("bad domain");
            }
            // "SessionEnd" is accepted too and leaves expiresMs empty, although
            // persistentSnapshot() writes no such record.
            if (expires.is_object() && expires.size() == 1 && expires.contains("AtUtc") && expires["AtUtc"].is_string()) {
                auto t = parseRfc3339(expires["AtUtc"].get<std::string>());
                if (!t)
                    throw std::runtime_error("bad expiry");
                // As on store: a later time could not be written back in this format.
                c.expiresMs = std::min(*t, kMaxTimeMs);
            } else if (expires != "SessionEnd") {
                throw std::runtime_error("bad expires");
            }
            loaded.push_back(std::move(c));
        }
    } catch (const std::exception &) {
        std::lock_guard lock(m_lock);
        m_cookies.clear();
        return false;
    }
    std::lock_guard lock(m_lock);
    m_cookies.clear();
    // Passing through insertLocked() drops expired records, merges duplicates and applies the
    // limits as store() does. Numbering continues from m_nextOrder.
    for (Cookie &c : loaded)
        insertLocked(std::move(c), nowMs);
    return true;
}

std::vector<CookieJar::Cookie> CookieJar::cookies() const
{
    // The copy is made under the lock, so the caller can read it without holding anything.
    std::lock_guard lock(m_lock);
    return m_cookies;
}
