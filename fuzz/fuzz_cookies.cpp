// The cookie jar fed Set-Cookie values and .cookies files: no Cookie header ever carries a
// byte that would end or split it, and what is saved loads back and saves identically.
#include "platform/cookiejar.h"

#include <cstdint>
#include <cstdlib>

namespace {

// 2026-06-01T12:00:00Z
constexpr std::int64_t kNow = 1780315200000;

const CookieUrl kUrls[] = {
    {QStringLiteral("https"), QStringLiteral("musee.example.org"), QStringLiteral("/providence/service.php")},
    {QStringLiteral("http"), QStringLiteral("musee.example.org"), QStringLiteral("/")},
    {QStringLiteral("https"), QStringLiteral("sub.musee.example.org"), QStringLiteral("/providence")},
    {QStringLiteral("http"), QStringLiteral("[::1]"), QStringLiteral("/a/b")},
};

void checkHeaders(CookieJar &jar, std::int64_t now)
{
    for (const CookieUrl &url : kUrls) {
        const QByteArray header = jar.cookieHeader(url, now);
        if (header.contains('\r') || header.contains('\n') || header.contains('\0'))
            std::abort();
    }
}

// Saved, loaded into a new jar, saved again: the same text.
void checkRoundTrip(const CookieJar &jar, std::int64_t now)
{
    const std::string saved = jar.persistentSnapshot(now);
    CookieJar again;
    if (!again.load(QByteArray::fromStdString(saved), now) || again.persistentSnapshot(now) != saved)
        std::abort();
    checkHeaders(again, now);
}

} // namespace

// The first byte chooses the input: a .cookies file, or Set-Cookie values one per line
// received from each of the URLs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    CookieJar jar;
    if (data[0] & 1) {
        jar.load(input, kNow);
    } else {
        const QList<QByteArray> values = input.split('\n');
        for (const CookieUrl &url : kUrls)
            jar.store(url, values, kNow);
    }
    checkHeaders(jar, kNow);
    checkRoundTrip(jar, kNow);
    // A day later some may have expired: what is left still round-trips.
    checkRoundTrip(jar, kNow + 86400000);
    return 0;
}
