#include "Platform/BuildSettings.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <sys/resource.h>

namespace BS = Platform::BuildSettings;

class PathsAndFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void foldersFollowTheXDGVariables()
    {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        QCOMPARE(Platform::Paths::applicationSupport(), data + QStringLiteral("/com.corvelquillmarsh.Pelmora"));
        QCOMPARE(Platform::Paths::configuration(), config + QStringLiteral("/com.corvelquillmarsh.Pelmora"));
        QCOMPARE(Platform::Paths::autostart(), config + QStringLiteral("/autostart"));
        QCOMPARE(Platform::Paths::runtime(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        QCOMPARE(QFileInfo(Platform::Paths::downloads()).fileName(), QStringLiteral("Downloads"));
        QVERIFY(Platform::Paths::downloads().startsWith(QFileInfo(config).absolutePath()));
    }

    void relativeXDGValueIsIgnored()
    {
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", "relative/data");
        QCOMPARE(Platform::Paths::applicationSupport(), QDir::homePath() + QStringLiteral("/.local/share/com.corvelquillmarsh.Pelmora"));
        qputenv("XDG_DATA_HOME", saved);
    }

    void atomicWriteReplacesWholeFileWithPrivateModes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a/b/record.json"));
        QVERIFY(Platform::Files::writeAtomically(path, "first"));
        // A file that was once widened is narrowed again on the next write.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        QVERIFY(Platform::Files::writeAtomically(path, "second"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("second"));
        QCOMPARE(fileMode(path), 0600);
        for (const QString &folder : {dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("a/b"))})
            QCOMPARE(fileMode(folder), 0700);
        QCOMPARE(QDir(dir.filePath(QStringLiteral("a/b"))).entryList(QDir::Files), QStringList{QStringLiteral("record.json")});
    }

    void atomicWriteFailsWhereAFileBlocksTheFolder()
    {
        QTemporaryDir dir;
        QVERIFY(Platform::Files::writeAtomically(dir.filePath(QStringLiteral("blocker")), "x"));
        QString error;
        QVERIFY(!Platform::Files::writeAtomically(dir.filePath(QStringLiteral("blocker/inner.json")), "y", &error));
        QVERIFY(!error.isEmpty());
    }

    void failedWriteKeepsTheOldFile()
    {
        // A full disk shows only when the data is flushed; the old file must survive it.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("placements.json"));
        QVERIFY(Platform::Files::writeAtomically(path, "old contents"));
        struct rlimit saved {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 4096;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        QString error;
        const bool written = Platform::Files::writeAtomically(path, QByteArray(8 * 1024, 'x'), &error);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
        QVERIFY(!written);
        QVERIFY(!error.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("old contents"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("placements.json")});
    }

    void apiBaseAcceptsOnlyHttpsWithTheServicePath_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://shop.example/api/app/v1" << true;
        QTest::newRow("https with port") << "https://127.0.0.1:8443/api/app/v1" << true;
        QTest::newRow("plain http") << "http://127.0.0.1:8443/api/app/v1" << false;
        QTest::newRow("other path") << "https://shop.example/api/app/v2" << false;
        QTest::newRow("trailing slash") << "https://shop.example/api/app/v1/" << false;
        QTest::newRow("query") << "https://shop.example/api/app/v1?x=1" << false;
        QTest::newRow("user info") << "https://me@shop.example/api/app/v1" << false;
        QTest::newRow("no host") << "https:///api/app/v1" << false;
        QTest::newRow("garbage") << "not a url" << false;
    }
    void apiBaseAcceptsOnlyHttpsWithTheServicePath()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(BS::parseAPIBase(text).isValid(), accepted);
    }

    void buildSettingsAnswerByBundleKey()
    {
        QCOMPARE(BS::infoValue(u"CFBundleDisplayName").toString(), QStringLiteral("Pelmora"));
        QCOMPARE(BS::infoValue(u"CFBundleIdentifier").toString(), QStringLiteral("com.corvelquillmarsh.Pelmora"));
        QCOMPARE(BS::infoValue(u"PelmoraAppID").toString(), QStringLiteral("com.corvelquillmarsh.Pelmora"));
        QCOMPARE(BS::infoValue(u"LSUIElement").toBool(), true);
        QVERIFY(!BS::infoValue(u"NoSuchKey").isValid());
        QCOMPARE(BS::apiBase().scheme(), QStringLiteral("https"));
        QCOMPARE(BS::apiBase().path(), QStringLiteral("/api/app/v1"));
    }
};

PELMORA_TEST_MAIN_CORE(PathsAndFilesTest)
#include "tst_PathsAndFiles.moc"
