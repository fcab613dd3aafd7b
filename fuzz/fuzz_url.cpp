// URL parsing and redirect resolution: a URL accepted once is accepted again as written,
// with the same parts (what the checks saw is what the wire gets), and so is a redirect target.
#include "platform/http_url.h"

#include <cstdint>
#include <cstdlib>

namespace {

void checkStable(const HttpUrl &url)
{
    if (url.host.isEmpty() || url.path.isEmpty() || !url.path.startsWith(QLatin1Char('/')))
        std::abort();
    const auto again = parseHttpUrl(url.url);
    if (!again || again->url != url.url || again->host != url.host || again->port != url.port
        || again->path != url.path || again->query != url.query || again->scheme != url.scheme)
        std::abort();
    if (url.display().contains(QLatin1Char('?')) || url.display().contains(QLatin1Char('#')))
        std::abort();
}

} // namespace

// The input up to the first newline is a URL; what follows is a Location answered to
// https://musee.example.org/providence/service.php?x=1 (and to the URL itself when it parses).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = input.indexOf('\n');
    const QString text = QString::fromUtf8(cut < 0 ? input : input.left(cut));
    const QByteArray location = cut < 0 ? input : input.mid(cut + 1);

    (void)displayUnparsedUrl(text);
    const auto url = parseHttpUrl(text);
    if (url)
        checkStable(*url);
    static const HttpUrl base = *parseHttpUrl(QStringLiteral("https://musee.example.org/providence/service.php?x=1"));
    for (const HttpUrl *from : {&base, url ? &*url : nullptr}) {
        if (!from)
            continue;
        if (const auto target = resolveLocation(*from, location)) {
            if (const auto next = parseHttpUrl(*target))
                checkStable(*next);
        }
    }
    return 0;
}
