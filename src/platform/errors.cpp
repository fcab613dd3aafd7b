/*
 * Builds the texts of file and request failures and turns a caught exception into text for a
 * screen. The TransportError factories put the URL in both the message and url(), and set a limit
 * or certificate problem afterwards, as the constructor takes neither. The exception_ptr overload
 * of failureText() rethrows to reach the exception, then calls the other one.
 */
#include "platform/errors.h"

#include "platform/failuretexts.h"

#include <cstring>

StoreError StoreError::fromErrno(int err)
{
    return StoreError(QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral(" (os error %1)").arg(err), err);
}

TransportError TransportError::tooLarge(const QString &shownUrl, qint64 limitBytes)
{
    // The URL goes in last: inserted first, a "%20" in it would be taken for a place marker by the
    // next arg().
    TransportError e(QStringLiteral("response body larger than %1 bytes for url (%2)").arg(limitBytes).arg(shownUrl),
                     Kind::TooLarge, shownUrl);
    e.m_limitBytes = limitBytes;
    return e;
}

TransportError TransportError::timedOut(const QString &shownUrl)
{
    TransportError e(QStringLiteral("time limit reached for url (%1)").arg(shownUrl), Kind::TimedOut, shownUrl);
    return e;
}

TransportError TransportError::certificateRefused(const QString &shownUrl, CertificateProblem problem)
{
    TransportError e(QStringLiteral("server certificate refused for url (%1)").arg(shownUrl), Kind::CertificateRefused,
                     shownUrl);
    e.m_certificate = problem;
    return e;
}

TransportError TransportError::stopped(const QString &shownUrl)
{
    TransportError e(QStringLiteral("request stopped for url (%1)").arg(shownUrl), Kind::Stopped, shownUrl);
    return e;
}

QString failureText(const std::exception &e)
{
    if (const auto *t = dynamic_cast<const TransportError *>(&e)) {
        const QString ended = failuretext::transportEnded(*t, QStringLiteral("la demande ") + t->url());
        // An empty text from transportEnded() falls back to the lost-connection wording.
        return ended.isEmpty() ? failuretext::connectionLost(QString::fromUtf8(e.what())) : ended;
    }
    return QString::fromUtf8(e.what());
}

QString failureText(std::exception_ptr e)
{
    // Rethrowing a null pointer is undefined, so it gives an empty text instead.
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return failureText(ex);
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}
