// One process per profile, over the real lock file and local socket.
#include "app/singleinstance.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondStartRaisesTheFirstAndGivesWay()
    {
        QTemporaryDir dir;
        const QString profile = dir.filePath(QStringLiteral("data"));
        auto first = std::make_unique<SingleInstance>(profile);
        QVERIFY(first->claim());
        QCOMPARE(QFileInfo(profile).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
        QSignalSpy raised(first.get(), &SingleInstance::raiseRequested);

        SingleInstance second(profile);
        QVERIFY(!second.claim());
        QVERIFY(raised.wait(5000));

        // Another profile is another instance.
        SingleInstance other(dir.filePath(QStringLiteral("other")));
        QVERIFY(other.claim());

        // Once the first has ended, the profile is free again.
        first.reset();
        SingleInstance third(profile);
        QVERIFY(third.claim());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
