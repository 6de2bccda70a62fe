#include "Platform/session/FileReveal.h"
#include "Platform/session/UrlOpener.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

namespace {

// The desktop's file manager as the bus shows it.
class FileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry for each ShowItems call, so the size counts calls, not files.
    QList<QStringList> shown;

public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown.append(uris);
    }
};

} // namespace

class FileRevealTest : public QObject
{
    Q_OBJECT

    Platform::RecordingUrlOpener opener;

private slots:
    void initTestCase() { Platform::UrlOpener::setShared(&opener); }
    void cleanupTestCase() { Platform::UrlOpener::setShared(nullptr); }
    // Runs before each test function, so the size of the list counts that test's openings alone.
    void init() { opener.opened.clear(); }

    void theFileManagerShowsTheFile()
    {
        // A connection of its own, so the call really crosses the bus.
        QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
        QVERIFY(service.isConnected());
        FileManager manager;
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportScriptableSlots));
        // The name comes after the object, so a caller that finds the name also finds something to
        // call.
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        const QUrl file = QUrl::fromLocalFile(QStringLiteral("/home/someone/Downloads/Coast Files 2.zip"));
        Platform::FileReveal::reveal(file);
        QTRY_COMPARE(manager.shown.size(), 1);
        QCOMPARE(manager.shown.at(0), QStringList{"file:///home/someone/Downloads/Coast%20Files%202.zip"});
        QVERIFY(opener.opened.isEmpty());

        QVERIFY(service.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
        service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    }

    // Without a file manager on the bus, the folder opens instead; only local files count.
    void withoutOneTheFolderOpens()
    {
        Platform::FileReveal::reveal(QUrl::fromLocalFile(QStringLiteral("/home/someone/Downloads/a.zip")));
        QTRY_COMPARE(opener.opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/someone/Downloads"))});
        Platform::FileReveal::reveal(QUrl(QStringLiteral("https://shop.example/a.zip")));
        // Gives a queued opening the chance to run; the count must stay at the 1 left by the local
        // file.
        QCoreApplication::processEvents();
        QCOMPARE(opener.opened.size(), 1);
    }
};

PELMORA_TEST_MAIN_CORE(FileRevealTest)
#include "tst_FileReveal.moc"
