#include "app/application.h"

#include "platform/errors.h"
#include "platform/heap.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    tuneHeapForUiThread();
    QApplication app(argc, argv);
    TallivoApplication::applyIdentity(app);

    std::unique_ptr<TallivoApplication> tallivo;
    try {
        tallivo = std::make_unique<TallivoApplication>();
    } catch (const std::exception &e) {
        const QByteArray line = failureText(e).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        return 1;
    }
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
