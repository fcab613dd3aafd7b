#include "platform/http_url.h"

#include <QRegularExpression>
#include <QUrl>
#include <curl/curl.h>

#include <memory>

namespace {

QString part(CURLU *h, CURLUPart which, unsigned flags = 0)
{
    char *out = nullptr;
    if (curl_url_get(h, which, &out, flags) != CURLUE_OK || !out)
        return {};
    QString s = QString::fromUtf8(out);
    curl_free(out);
    return s;
}

// The host as Qt's parser reads the URL, in the form curl gives it back.
QString qtHost(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

} // namespace

int HttpUrl::effectivePort() const
{
    if (port >= 0)
        return port;
    return scheme == QLatin1String("https") ? 443 : 80;
}

QString HttpUrl::display() const
{
    QString out = scheme + QStringLiteral("://") + host;
    const int def = scheme == QLatin1String("https") ? 443 : 80;
    if (port >= 0 && port != def)
        out += QLatin1Char(':') + QString::number(port);
    return out + path;
}

QString HttpUrl::withoutCredentialsAndFragment() const
{
    QString out = display();
    if (!query.isEmpty())
        out += QLatin1Char('?') + query;
    return out;
}

QString displayUnparsedUrl(const QString &text)
{
    QString s = text.trimmed();
    const qsizetype cut = s.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0)
        s.truncate(cut);
    const qsizetype sep = s.indexOf(QStringLiteral("://"));
    if (sep >= 0) {
        const qsizetype authorityEnd = s.indexOf(QLatin1Char('/'), sep + 3);
        const qsizetype at = s.lastIndexOf(QLatin1Char('@'), authorityEnd < 0 ? -1 : authorityEnd);
        if (at > sep)
            s.remove(sep + 3, at - sep - 2);
    }
    return s;
}

std::optional<HttpUrl> parseHttpUrl(const QString &text, QString *scheme)
{
    // QUrl percent-encodes what the wire cannot carry (spaces, non-ASCII, IDN hosts); curl's
    // parser then decides the parts, as the transfer itself will.
    const QUrl q(text.trimmed(), QUrl::TolerantMode);
    if (scheme)
        *scheme = q.isValid() ? q.scheme().toLower() : QString();
    if (!q.isValid() || q.isRelative())
        return std::nullopt;
    // curl reads the scheme QUrl wrote, already in lower case: no need to ask it back.
    HttpUrl out;
    out.scheme = q.scheme().toLower();
    if (out.scheme != QLatin1String("http") && out.scheme != QLatin1String("https"))
        return std::nullopt;
    const QByteArray encoded = q.toEncoded(QUrl::FullyEncoded | QUrl::RemoveFragment);
    CURLU *h = curl_url();
    if (!h)
        return std::nullopt;
    out.parsed.reset(h, curl_url_cleanup);
    if (curl_url_set(h, CURLUPART_URL, encoded.constData(), 0) != CURLUE_OK)
        return std::nullopt;
    out.host = part(h, CURLUPART_HOST).toLower();
    // Where the two parsers disagree on the host ("http:///host/", "https:/host/": none for
    // Qt, the next segment for curl), what the checks and the wire see could differ: refused.
    if (out.host.isEmpty() || out.host != qtHost(q))
        return std::nullopt;
    const QString port = part(h, CURLUPART_PORT);
    if (!port.isEmpty()) {
        bool ok = false;
        out.port = port.toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    out.path = part(h, CURLUPART_PATH);
    if (out.path.isEmpty())
        out.path = QStringLiteral("/");
    out.url = part(h, CURLUPART_URL);
    if (out.url.isEmpty())
        return std::nullopt;
    // The fragment is gone and the authority and path hold no '?' once encoded: the query is
    // whatever follows the first one.
    const qsizetype mark = out.url.indexOf(QLatin1Char('?'));
    if (mark >= 0)
        out.query = out.url.mid(mark + 1);
    return out;
}

std::optional<QString> resolveLocation(const HttpUrl &base, const QByteArray &location)
{
    const QUrl b(base.url);
    const QUrl rel = QUrl::fromEncoded(location.trimmed(), QUrl::TolerantMode);
    if (!rel.isValid() || location.trimmed().isEmpty())
        return std::nullopt;
    const QUrl resolved = b.resolved(rel);
    if (!resolved.isValid() || resolved.isRelative())
        return std::nullopt;
    return QString::fromUtf8(resolved.toEncoded(QUrl::FullyEncoded));
}
