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
    // Unanswered: the server could not be reached or its answer could not be used; Scheme,
    // InvalidUrl and OutOfScope refuse the URL before anything is sent.
    enum class Kind {
        Unanswered,
        Scheme,
        InvalidUrl,
        OutOfScope,
        TooLarge,            // the body passed the request's limit; reading stopped
        TimedOut,            // the request's overall time limit passed
        CertificateRefused,  // the server's TLS certificate failed verification
        Stopped,             // stopped by its caller
    };
    enum class CertificateProblem { None, UnknownAuthority, NameMismatch, Expired, Other };

    explicit TransportError(const QString &text, Kind kind = Kind::Unanswered, const QString &url = {})
        : std::runtime_error(text.toStdString()), m_kind(kind), m_url(url) {}
    Kind kind() const { return m_kind; }
    // The URL concerned, without query or fragment ("" for a plain Unanswered).
    const QString &url() const { return m_url; }
    // TooLarge: the limit, in bytes.
    qint64 limitBytes() const { return m_limitBytes; }
    // CertificateRefused: why.
    CertificateProblem certificateProblem() const { return m_certificate; }

    static TransportError tooLarge(const QString &shownUrl, qint64 limitBytes);
    static TransportError timedOut(const QString &shownUrl);
    static TransportError certificateRefused(const QString &shownUrl, CertificateProblem problem);
    static TransportError stopped(const QString &shownUrl);

private:
    Kind m_kind;
    QString m_url;
    qint64 m_limitBytes = 0;
    CertificateProblem m_certificate = CertificateProblem::None;
};

// A TransportError reaching a screen unwrapped: a lost connection, in French.
QString failureText(const std::exception &e);
QString failureText(std::exception_ptr e);
