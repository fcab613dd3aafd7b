#pragma once
// What every screen is given: the services and the frame's shared state.
#include "cache/search.h"

#include <QWidget>

class CacheService;
class PendingSender;
class Settings;
class LinkOpener;
class Router;
class Responsive;

struct UiContext {
    CacheService &cache;
    PendingSender &pending;   // typed changes the server has not had yet
    Settings &settings;
    LinkOpener &links;
    Router &router;
    Responsive &responsive;
    // The campaign lists' filters, by campaign id, kept while the application runs.
    ListFilters &filters;
};

// A screen shown in the content area for one route.
class Screen : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Same screen, other id (one fiche to the next): the screen is kept and handed the id.
    virtual void setRouteId(const QString &id) { Q_UNUSED(id); }
};
