// Full-size photos come through Qt's network access, not the transport: a local server that
// sends without end, announces gigabytes or trickles bytes must still end the load, with a
// French reason the photo viewer shows.
#include "ui/ficheview.h"
#include "ui/imagebox.h"

#include "support/localserver.h"

#include <QBuffer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

QByteArray pngBytes()
{
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestImageBox : public QObject {
    Q_OBJECT
private:
    LocalServer m_server;
    std::atomic<bool> m_ending{false};

private slots:
    void initTestCase()
    {
        const std::string png = pngBytes().toStdString();
        auto &s = m_server.server();
        s.Get("/sound.png", [png](const httplib::Request &, httplib::Response &res) { res.set_content(png, "image/png"); });
        s.Get("/endless", [this](const httplib::Request &, httplib::Response &res) {
            // No length announced: the body ends only when the connection does.
            res.set_content_provider("image/jpeg", [this](size_t, httplib::DataSink &sink) {
                static const std::string block(64 * 1024, 'x');
                return !m_ending && sink.write(block.data(), block.size());
            });
        });
        // Two gigabytes announced, a little sent: the announcement alone ends the load.
        s.Get("/announced", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(size_t(2) << 30, "image/jpeg", [this](size_t, size_t, httplib::DataSink &sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return !m_ending && sink.write("xxxx", 4);
            });
        });
        s.Get("/trickle", [this](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("image/jpeg", [this](size_t, httplib::DataSink &sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                return !m_ending && sink.write("x", 1);
            });
        });
        m_server.start();
    }
    void cleanupTestCase()
    {
        m_ending = true;
        m_server.stop();
    }

    void loadsWithinLimits_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("image");
        QTest::addColumn<QString>("failure");   // the start of the text; "" none
        QTest::addColumn<int>("seconds");       // the time limit: generous where the size decides
        QTest::newRow("sound photo") << "/sound.png" << true << "" << 30;
        QTest::newRow("endless answer") << "/endless" << false
                                        << "La réponse du serveur à la demande de la photo dépasse 1 Mo : lecture arrêtée." << 30;
        QTest::newRow("2 GB announced") << "/announced" << false
                                        << "La réponse du serveur à la demande de la photo dépasse 1 Mo : lecture arrêtée." << 30;
        QTest::newRow("two bytes a second") << "/trickle" << false
                                            << "La réponse du serveur à la demande de la photo n’est pas arrivée dans le temps permis" << 2;
    }
    void loadsWithinLimits()
    {
        QFETCH(QString, path);
        QFETCH(bool, image);
        QFETCH(QString, failure);
        QFETCH(int, seconds);
        ImageBox box(QSize(100, 100), 0, ImageBox::Fit::Contain);
        box.setLimits({1024 * 1024, std::chrono::seconds(seconds)});
        QSignalSpy loaded(&box, &ImageBox::loaded);
        box.setSource(m_server.url(path));
        QVERIFY(loaded.wait(60000));
        QCOMPARE(box.hasImage(), image);
        if (failure.isEmpty())
            QCOMPARE(box.failure(), QString());
        else
            QVERIFY2(box.failure().startsWith(failure), qPrintable(box.failure()));
    }

    // The viewer, with the application's own limits, says why the photo is not there.
    void viewerSaysWhyThePhotoIsMissing()
    {
        QWidget window;
        window.resize(800, 600);
        PhotoViewer viewer(m_server.url(QStringLiteral("/announced")), &window);
        window.show();
        auto *failure = viewer.findChild<QLabel *>(QStringLiteral("photoFailure"));
        QVERIFY(failure);
        QVERIFY(!failure->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(failure->isVisible(), 20000);
        QVERIFY2(failure->text().startsWith(QStringLiteral("La réponse du serveur à la demande de la photo dépasse 256 Mo")),
                 qPrintable(failure->text()));
        QCOMPARE(failure->textFormat(), Qt::PlainText);
    }
};

QTEST_MAIN(TestImageBox)
#include "tst_imagebox.moc"
