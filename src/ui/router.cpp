/*
 * Translates between path texts and typed routes, and keeps a linear history with a current
 * position. push and back update that history before they emit routeChanged, so a receiver sees
 * the new state.
 */
#include "ui/router.h"

#include <QStringList>

Route Route::parse(const QString &path)
{
    if (path == QLatin1String("/") || path.isEmpty())
        return {Name::Dashboard, {}};
    if (path == QLatin1String("/settings"))
        return {Name::Settings, {}};
    if (path == QLatin1String("/help"))
        return {Name::Help, {}};
    if (path == QLatin1String("/decennial"))
        return {Name::Decennial, {}};
    const QStringList parts = path.split(QLatin1Char('/'));
    // The leading slash gives an empty first part: "/campaign/12" splits into "", "campaign" and
    // "12". A trailing slash makes four parts and so an unknown route.
    if (parts.size() == 3 && parts[0].isEmpty() && !parts[2].isEmpty()) {
        if (parts[1] == QLatin1String("campaign"))
            return {Name::Campaign, parts[2]};
        if (parts[1] == QLatin1String("fiche"))
            return {Name::Fiche, parts[2]};
    }
    return {Name::Unknown, {}};
}

QString Route::path() const
{
    switch (name) {
    case Name::Dashboard: return QStringLiteral("/");
    case Name::Settings: return QStringLiteral("/settings");
    case Name::Help: return QStringLiteral("/help");
    case Name::Decennial: return QStringLiteral("/decennial");
    case Name::Campaign: return QStringLiteral("/campaign/") + id;
    case Name::Fiche: return QStringLiteral("/fiche/") + id;
    case Name::Unknown: break;
    }
    // An unknown route does not survive the round trip: its path parses as the dashboard.
    return QStringLiteral("/");
}

Router::Router(QObject *parent) : QObject(parent) {}

void Router::push(const QString &path)
{
    push(Route::parse(path));
}

void Router::push(const Route &route)
{
    if (route == current())
        return;
    // Drops the entries left ahead by back(): with A, B, C at position 0, pushing D leaves A, D.
    m_entries.resize(m_position + 1);
    m_entries.push_back(route);
    m_position = m_entries.size() - 1;
    emit routeChanged(current());
}

void Router::back()
{
    if (m_position == 0)
        return;
    --m_position;
    emit routeChanged(current());
}

std::vector<Route> Router::earlier(Route::Name name) const
{
    std::vector<Route> out;
    // Nearest first, without the current entry: position 3 visits 2, 1, 0. Testing before
    // decrementing keeps the unsigned index from wrapping.
    for (size_t i = m_position; i-- > 0;)
        if (m_entries[i].name == name)
            out.push_back(m_entries[i]);
    return out;
}
