/*
 * Takes the process from its command line to its exit status. The two informational options are
 * answered first; then the profile is claimed, the services are built and the event loop runs. The
 * claim precedes the services, so a second start on a profile held by another process returns 0
 * without creating them. A request from such a later start arrives through raiseRequested and
 * brings the window forward.
 */
#include "app/application.h"
#include "app/singleinstance.h"

#include "platform/errors.h"
#include "platform/heap.h"
#include "platform/paths.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char kUsage[] =
    "Usage : tallivo [--help] [--version]\n"
    "\n"
    "Tallivo : récolement des collections d’un musée avec un serveur CollectiveAccess.\n"
    "Sans option, ouvre la fenêtre de l’application ; l’adresse du serveur et le compte se\n"
    "saisissent dans ses Paramètres.\n"
    "\n"
    "  -h, --help     affiche cette aide et quitte\n"
    "  -v, --version  affiche la version et quitte\n"
    "\n"
    "Voir aussi : man tallivo\n";

} // namespace

int main(int argc, char **argv)
{
    // Answered before any window system is needed: these work on a machine without a display.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-v")) {
            std::fputs("tallivo " TALLIVO_VERSION "\n", stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    tuneHeapForUiThread();
    QApplication app(argc, argv);
    TallivoApplication::applyIdentity(app);
    SingleInstance instance(appDataDir());
    if (!instance.claim())
        return 0;

    // Declared after instance, so it is destroyed before it: the profile's lock is still held
    // while the services are torn down.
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
        // requestQuit() does nothing if the end is already under way; the second exec() then only
        // waits for the exit handler to stop it.
        tallivo->requestQuit();
        status = app.exec();
    }
    return status;
}
