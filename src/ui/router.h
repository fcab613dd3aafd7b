#pragma once
// Routes and the browser-like navigation history, kept in memory only.
#include <QObject>
#include <QString>
#include <vector>

struct Route {
    enum class Name { Dashboard, Settings, Help, Campaign, Fiche, Decennial, Unknown };
    Name name = Name::Dashboard;
    QString id;   // decimal text of the record id for campaign and fiche routes

    static Route parse(const QString &path);
    QString path() const;
    bool operator==(const Route &) const = default;
};

class Router : public QObject {
    Q_OBJECT
public:
    explicit Router(QObject *parent = nullptr);

    const Route &current() const { return m_entries[m_position]; }
    bool canGoBack() const { return m_position > 0; }
    int historySize() const { return int(m_entries.size()); }

    // Drops the entries after the current one and appends; the current route again adds nothing.
    void push(const QString &path);
    void push(const Route &route);
    void back();
    // The latest route of that kind visited before the current one, most recent first.
    std::vector<Route> earlier(Route::Name name) const;

signals:
    void routeChanged(const Route &route);

private:
    std::vector<Route> m_entries{Route{}};
    size_t m_position = 0;
};
