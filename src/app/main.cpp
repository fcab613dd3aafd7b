#include "app/application.h"
#include "app/singleinstance.h"

#include "platform/errors.h"
#include "platform/heap.h"
#include "platform/paths.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    tuneHeapForUiThread();
    QApplication app(argc, argv);
    TallivoApplication::applyIdentity(app);
    SingleInstance instance(appDataDir());
    if (!instance.claim())
        return 0;

    std::unique_ptr<TallivoApplication> tallivo;
    try {
        tallivo = std::make_unique<TallivoApplication>();
    } catch (const std::exception &e) {
        const QByteArray line = failureText(e).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        return 1;
    }
    QObject::connect(&instance, &SingleInstance::raiseRequested, tallivo.get(), [&tallivo] {
        QWidget &window = tallivo->window();
        window.show();
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.raise();
        window.activateWindow();
    });
    tallivo->start();
    int status = app.exec();
    // Something other than the orderly end stopped the loop (a toolkit quit): still write the
    // files before leaving.
    if (!tallivo->hasEnded()) {
        tallivo->requestQuit();
        status = app.exec();
    }
    return status;
}
