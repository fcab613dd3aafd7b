#include "platform/errors.h"

#include "platform/failuretexts.h"

#include <cstring>

StoreError StoreError::fromErrno(int err)
{
    return StoreError(QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral(" (os error %1)").arg(err), err);
}

QString failureText(const std::exception &e)
{
    if (dynamic_cast<const TransportError *>(&e))
        return failuretext::connectionLost(QString::fromUtf8(e.what()));
    return QString::fromUtf8(e.what());
}

QString failureText(std::exception_ptr e)
{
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
