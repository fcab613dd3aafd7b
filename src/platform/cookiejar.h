#pragma once
// The process-wide cookie jar (RFC 6265): storage from Set-Cookie answers, the Cookie header of
// a request, and the persisted form (.cookies). Every method takes the one lock.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The parts of a URL the cookie rules look at.
struct CookieUrl {
    QString scheme;   // lower case
    QString host;     // lower case; IPv6 literals in brackets
    QString path;     // as in the URL (percent-encoded), "" or starting with '/'
};

class CookieJar {
public:
    // Above RFC 6265's minimums (50 per domain, 3000 in all, 4096 bytes each), about what
    // browsers keep per domain.
    static constexpr qsizetype kMaxCookiesPerDomain = 180;
    static constexpr qsizetype kMaxCookies = 3000;
    static constexpr qsizetype kMaxCookieBytes = 4096;

    enum class DomainKind { HostOnly, Suffix, NotPresent, Empty };

    struct Cookie {
        QByteArray name;
        QByteArray value;
        // Recognised attributes as received, canonical names, in order (for raw_cookie).
        QList<QPair<QByteArray, QByteArray>> attributes;
        DomainKind domainKind = DomainKind::HostOnly;
        QString domain;               // host (HostOnly) or domain (Suffix), lower case
        QString path;
        bool pathFromAttribute = false;
        std::optional<std::int64_t> expiresMs;  // UTC ms since the epoch; none: end of run
        bool secure = false;
        bool httpOnly = false;
        std::uint64_t order = 0;      // creation order, for the Cookie header
    };

    // Stores the Set-Cookie values of an answer from url. Malformed cookies and cookies whose
    // Domain does not cover the host are ignored. nowMs: UTC ms since the epoch.
    void store(const CookieUrl &url, const QList<QByteArray> &setCookies, std::int64_t nowMs);

    // "name=value; name2=value2" for the cookies matching url, or empty when none.
    QByteArray cookieHeader(const CookieUrl &url, std::int64_t nowMs);

    // Removes the cookies a request to url would carry; returns how many.
    int dropMatching(const CookieUrl &url, std::int64_t nowMs);

    // Persistent, unexpired cookies as one line of compact JSON ("[]" when none).
    std::string persistentSnapshot(std::int64_t nowMs) const;

    // Replaces the content by the cookies of a .cookies file. Returns false (and leaves the
    // jar empty) when the text is not a valid array of cookie records.
    bool load(const QByteArray &fileContent, std::int64_t nowMs);

    std::vector<Cookie> cookies() const;

    // Exposed for tests: RFC 6265 cookie-date parsing (UTC ms since the epoch).
    static std::optional<std::int64_t> parseCookieDate(const QByteArray &text);

private:
    void insertLocked(Cookie cookie, std::int64_t nowMs);
    void purgeExpiredLocked(std::int64_t nowMs);

    mutable std::mutex m_lock;
    std::vector<Cookie> m_cookies;
    std::uint64_t m_nextOrder = 1;
};
