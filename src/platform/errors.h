#pragma once
#include <QString>
#include <exception>
#include <stdexcept>
#include <string>

// Every failure of the program is a std::exception whose what() is UTF-8: the message for a
// CaError, the text for the others. failureText() is the one place that turns any of them
// into what a screen shows ("the failure's message, or its text when it has none").

// A failed file operation: the OS description followed by " (os error N)".
class StoreError : public std::runtime_error {
public:
    StoreError(const QString &text, int osError = 0)
        : std::runtime_error(text.toStdString()), m_osError(osError) {}
    int osError() const { return m_osError; }
    // "<strerror(errno)> (os error <errno>)"
    static StoreError fromErrno(int err);

private:
    int m_osError;
};

// A request that got no usable answer. The text never holds a URL's query or fragment.
class TransportError : public std::runtime_error {
public:
    // Unanswered: the server could not be reached or its answer could not be used; the other
    // kinds refuse the URL before anything is sent.
    enum class Kind { Unanswered, Scheme, InvalidUrl, OutOfScope };
    explicit TransportError(const QString &text, Kind kind = Kind::Unanswered, const QString &url = {})
        : std::runtime_error(text.toStdString()), m_kind(kind), m_url(url) {}
    Kind kind() const { return m_kind; }
    // The refused URL, without query or fragment ("" for Unanswered).
    const QString &url() const { return m_url; }

private:
    Kind m_kind;
    QString m_url;
};

// A TransportError reaching a screen unwrapped: a lost connection, in French.
QString failureText(const std::exception &e);
QString failureText(std::exception_ptr e);
