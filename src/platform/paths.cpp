#include "platform/paths.h"

#include <QStandardPaths>

static QString underAppId(QStandardPaths::StandardLocation location)
{
    const QString base = QStandardPaths::writableLocation(location);
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("/") + QStringLiteral(TALLIVO_APP_ID);
}

QString appDataDir()
{
    return underAppId(QStandardPaths::GenericDataLocation);
}

QString appCacheDir()
{
    return underAppId(QStandardPaths::GenericCacheLocation);
}
