#pragma once
// URL handling of the transport: parsing with the same parser the wire uses, the scope check,
// and the form of a URL that may appear in a failure text (never its query or credentials).
#include <QString>
#include <optional>

struct HttpUrl {
    QString url;        // normalised, percent-encoded, as handed to the wire
    QString scheme;     // lower case
    QString host;       // lower case; IPv6 literals in brackets
    int port = -1;      // explicit port, -1 when none
    QString path;       // percent-encoded, "/" at least
    QString query;      // without '?', empty when none
    bool hasUserInfo = false;

    int effectivePort() const;
    // scheme://host[:port]/path: no user name, password, query or fragment.
    QString display() const;
    // The URL without user name, password and fragment (for the referer).
    QString withoutCredentialsAndFragment() const;
};

// Parses an absolute http(s) URL. For other texts: std::nullopt; see httpUrlScheme.
std::optional<HttpUrl> parseHttpUrl(const QString &text);
// Resolves a Location value against base; std::nullopt when it cannot be parsed. The scheme
// of the result may be anything: the caller checks it.
std::optional<QString> resolveLocation(const HttpUrl &base, const QByteArray &location);

// The scheme of an absolute URL text in lower case, or "" when the text has none.
QString urlScheme(const QString &text);
// A URL text that failed to parse, cut before its query and fragment and without credentials.
QString displayUnparsedUrl(const QString &text);
