#pragma once
// The whole window (App) on a temporary profile, for tests that drive the screens through their
// widgets, with a link opener that records instead of starting a browser.
#include "support/demoserver.h"
#include "support/profile.h"

#include "platform/linkopener.h"
#include "ui/app.h"
#include "ui/ficheview.h"
#include "ui/router.h"

#include <QTest>
#include <QWidget>

// Records what would be handed to the platform instead of starting a browser.
class RecordingOpener : public LinkOpener {
public:
    QStringList opened;
    QStringList openedFiles;
    QCoro::Task<void> openUrl(const QString &url) override
    {
        opened << url;
        co_return;
    }
    QCoro::Task<void> openFile(const QString &path) override
    {
        openedFiles << path;
        co_return;
    }
};

struct Harness {
    TestProfile profile;
    RecordingOpener links;
    QWidget window;
    App *app;
    explicit Harness(const QList<int> &ports, QSize size = QSize(1100, 800)) : profile(ports)
    {
        window.resize(size);
        app = new App(profile.cache(), profile.settings(), links, &window);
        app->resize(size);
        window.show();
    }
    Router &router() { return app->router(); }
    template<typename T>
    T *screen() { return qobject_cast<T *>(app->currentScreen()); }
    template<typename T = QWidget>
    T *find(const QString &name) { return app->findChild<T *>(name); }
    // Visible widgets of the current screen with that object name.
    QList<QWidget *> visible(const QString &name)
    {
        QList<QWidget *> out;
        for (QWidget *w : app->currentScreen()->findChildren<QWidget *>(name))
            if (w->isVisibleTo(app))
                out << w;
        return out;
    }
    void settle() { QTest::qWait(30); }
    // Synchronises from the server and opens its first fiche; the caller waits for the form.
    std::pair<qint64, FicheView *> openFirstFiche(const DemoServer &demo)
    {
        profile.configure(demo.baseUrl());
        runTask(profile.cache().synchronize());
        const qint64 id = profile.cache().state().campaigns().front()->fiches.front()->id;
        router().push(QStringLiteral("/fiche/%1").arg(id));
        return {id, screen<FicheView>()};
    }
};

