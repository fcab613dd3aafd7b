#pragma once
// URL handling of the transport: parsing with the same parser the wire uses, the scope check,
// and the form of a URL that may appear in a failure text (never its query or credentials).
#include <QString>
#include <curl/curl.h>
#include <memory>
#include <optional>

struct HttpUrl {
    // curl's own parse: handed to the transfer, so the wire goes exactly where the checks
    // looked and curl does not parse the text a second time. Never changed once made.
    std::shared_ptr<CURLU> parsed;
    QString url;        // normalised, percent-encoded, as handed to the wire
    QString scheme;     // lower case
    QString host;       // lower case; IPv6 literals in brackets
    int port = -1;      // explicit port, -1 when none
    QString path;       // percent-encoded, "/" at least
    QString query;      // without '?', empty when none

    int effectivePort() const;
    // scheme://host[:port]/path: no user name, password, query or fragment.
    QString display() const;
    // The URL without user name, password and fragment (for the referer).
    QString withoutCredentialsAndFragment() const;
};

// Parses an absolute http(s) URL. For other texts: std::nullopt. When scheme is given, it
// receives the scheme of the text in lower case, or "" when the text has none or does not
// parse at all (what tells "not supported" from "invalid").
std::optional<HttpUrl> parseHttpUrl(const QString &text, QString *scheme = nullptr);
// Resolves a Location value against base; std::nullopt when it cannot be parsed. The scheme
// of the result may be anything: the caller checks it.
std::optional<QString> resolveLocation(const HttpUrl &base, const QByteArray &location);

// A URL text that failed to parse, cut before its query and fragment and without credentials.
QString displayUnparsedUrl(const QString &text);
