/*
 * Checks folder lookup, file writing, confined opening and build settings against the real file
 * system and environment. Tests that touch files build their own temporary folder, so they share
 * no files with each other. What they do share is process-wide state: environment variables, the
 * current folder, the file size limit and a signal handler are changed in places and put back
 * before the test ends.
 */
#include "Platform/BuildSettings.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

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
        // Only the last part of the name and the enclosing folder are fixed here: the folder must
        // lie under the parent of the configuration folder.
        QCOMPARE(QFileInfo(Platform::Paths::downloads()).fileName(), QStringLiteral("Downloads"));
        QVERIFY(Platform::Paths::downloads().startsWith(QFileInfo(config).absolutePath()));
    }

    void relativeXDGValueIsIgnored()
    {
        // Later code in this process reads the variable too, so its value is kept and put back.
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", "relative/data");
        // The expected path is the default below the home folder, not the relative value resolved
        // against the current folder.
        QCOMPARE(Platform::Paths::applicationSupport(), QDir::homePath() + QStringLiteral("/.local/share/com.corvelquillmarsh.Pelmora"));
        qputenv("XDG_DATA_HOME", saved);
    }

    void atomicWriteReplacesWholeFileWithPrivateModes()
    {
        QTemporaryDir dir;
        // Neither "a" nor "b" exists yet, so the write has to create both levels, and their modes
        // are checked below.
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
        // A single entry shows that neither write left a temporary file beside the record.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("a/b"))).entryList(QDir::Files), QStringList{QStringLiteral("record.json")});
    }

    void atomicWriteFailsWhereAFileBlocksTheFolder()
    {
        QTemporaryDir dir;
        // The name is now a regular file, so the next write can't create a folder there.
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
        // Exceeding the size limit raises this signal, which ends the process by default. When it
        // is ignored, the write call fails with an error instead.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // The limit lies between the two sizes: the old 12 bytes fit, while the new 8192 bytes
        // can't be written past 4096.
        small.rlim_cur = 4096;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        QString error;
        const bool written = Platform::Files::writeAtomically(path, QByteArray(8 * 1024, 'x'), &error);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // The limit and the handler are restored before any check, because a failed check returns
        // from the test and would leave them in force for everything after it.
        std::signal(SIGXFSZ, previousHandler);
        QVERIFY(!written);
        QVERIFY(!error.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("old contents"));
        // The partly written data must be gone as well, not left under another name.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("placements.json")});
    }

    // A folder "pictures" with "a" and "sub/b", beside it "outside"; the paths below are
    // under the folder unless they start with "/" (then under the temporary folder).
    void openBeneathOpensOnlyRegularFilesInTheFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("opened"); // the file's bytes; empty: refused
        QTest::addColumn<QByteArray>("byComponents"); // the same, following no link
        QTest::newRow("inside") << "a" << QByteArray("a") << QByteArray("a");
        QTest::newRow("in a sub-folder") << "sub/b" << QByteArray("b") << QByteArray("b");
        // The detour goes through a folder that exists and ends inside, so the mere presence of
        // ".." is no ground for refusal.
        QTest::newRow(".. back into the folder") << "/elsewhere/../pictures/a" << QByteArray("a") << QByteArray("a");
        QTest::newRow("missing") << "gone" << QByteArray() << QByteArray();
        QTest::newRow("outside") << "/outside" << QByteArray() << QByteArray();
        QTest::newRow(".. out of the folder") << "../outside" << QByteArray() << QByteArray();
        // The full path begins with the folder's own text, "pictures", so comparing plain string
        // prefixes would let it through.
        QTest::newRow("a sibling with a longer name") << "/picturesX/a" << QByteArray() << QByteArray();
        QTest::newRow("link to a file outside") << "out" << QByteArray() << QByteArray();
        QTest::newRow("relative link leading out") << "up" << QByteArray() << QByteArray();
        // The one row where the two answers differ: the link points to "a" and stays inside, so it
        // is followed by the first function and refused by the one that follows no links.
        QTest::newRow("link to a file inside") << "in" << QByteArray("a") << QByteArray();
        // Here the last part is an ordinary file and the link sits in the middle of the path, so
        // checking the last part alone would miss it.
        QTest::newRow("folder link leading outside") << "linked/outside" << QByteArray() << QByteArray();
        // The link goes through the process's root entry in /proc, which the kernel resolves by a
        // jump and not by walking a stored path.
        QTest::newRow("link through /proc") << "magic" << QByteArray() << QByteArray();
        QTest::newRow("a folder") << "sub" << QByteArray() << QByteArray();
        QTest::newRow("the folder itself") << "/pictures" << QByteArray() << QByteArray();
        QTest::newRow("a FIFO") << "fifo" << QByteArray() << QByteArray();
        // The path built for this row names a real file from the current folder, so the refusal is
        // for being relative and not for being missing.
        QTest::newRow("relative") << "relative" << QByteArray() << QByteArray();
    }
    void openBeneathOpensOnlyRegularFilesInTheFolder()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, opened);
        QFETCH(QByteArray, byComponents);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("pictures"));
        QVERIFY(Platform::Files::writeAtomically(folder + QStringLiteral("/a"), "a"));
        QVERIFY(Platform::Files::writeAtomically(folder + QStringLiteral("/sub/b"), "b"));
        QVERIFY(Platform::Files::writeAtomically(dir.filePath(QStringLiteral("outside")), "outside"));
        QVERIFY(Platform::Files::writeAtomically(dir.filePath(QStringLiteral("picturesX/a")), "x"));
        QVERIFY(Platform::Files::ensureDirectory(dir.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), folder + QStringLiteral("/out")));
        QVERIFY(QFile::link(QStringLiteral("../outside"), folder + QStringLiteral("/up")));
        QVERIFY(QFile::link(QStringLiteral("a"), folder + QStringLiteral("/in")));
        QVERIFY(QFile::link(dir.path(), folder + QStringLiteral("/linked")));
        QVERIFY(QFile::link(QStringLiteral("/proc/self/root") + dir.filePath(QStringLiteral("outside")),
                            folder + QStringLiteral("/magic")));
        QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/fifo")).constData(), 0600), 0);
        // "sub/b" becomes a path below the pictures folder, "/outside" one below the temporary
        // folder, and the word "relative" stands for "pictures/a" with no folder in front.
        QString full = path;
        if (path == u"relative")
            full = QStringLiteral("pictures/a");
        else
            full = path.startsWith(u'/') ? dir.path() + path : folder + u'/' + path;
        // A refused open gives a negative descriptor and reads as empty bytes, which is why no
        // fixture file that should open is empty. On success the QFile takes over the descriptor
        // and closes it.
        const auto read = [](int fd) {
            QFile file;
            if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                return QByteArray();
            return file.readAll();
        };
        QDir::setCurrent(dir.path()); // where the relative path would name a real file
        QString error;
        // A FIFO without a writer fails at once rather than waiting: the call returns.
        QCOMPARE(read(Platform::Files::openBeneath(folder, full, &error)), opened);
        // The error text must be there exactly when the open was refused, so a success leaves it
        // empty.
        QCOMPARE(error.isEmpty(), !opened.isEmpty());
        // A message from the first call would otherwise be taken for one from the second.
        error.clear();
        QCOMPARE(read(Platform::Files::openBeneathByComponents(folder, full, &error)), byComponents);
        QCOMPARE(error.isEmpty(), !byComponents.isEmpty());
        // The temporary folder is deleted when the test returns, so the process must not still
        // stand in it.
        QDir::setCurrent(QDir::homePath());
    }

    void apiBaseAcceptsOnlyHttpsWithTheServicePath_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        // Apart from the garbage row, each refused address departs from an accepted one in a
        // single part, so a wrong answer points to the rule that failed.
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
        // Refusal is reported as an invalid address, with no separate error.
        QCOMPARE(BS::parseAPIBase(text).isValid(), accepted);
    }

    void buildSettingsAnswerByBundleKey()
    {
        QCOMPARE(BS::infoValue(u"CFBundleDisplayName").toString(), QStringLiteral("Pelmora"));
        QCOMPARE(BS::infoValue(u"CFBundleIdentifier").toString(), QStringLiteral("com.corvelquillmarsh.Pelmora"));
        QCOMPARE(BS::infoValue(u"PelmoraAppID").toString(), QStringLiteral("com.corvelquillmarsh.Pelmora"));
        QCOMPARE(BS::infoValue(u"LSUIElement").toBool(), true);
        // An unknown key gives an invalid value, which a caller can tell from an empty string or
        // false.
        QVERIFY(!BS::infoValue(u"NoSuchKey").isValid());
        // Only the scheme and the path are fixed, so the test holds whichever host the build is
        // set to.
        QCOMPARE(BS::apiBase().scheme(), QStringLiteral("https"));
        QCOMPARE(BS::apiBase().path(), QStringLiteral("/api/app/v1"));
    }
};

PELMORA_TEST_MAIN_CORE(PathsAndFilesTest)
#include "tst_PathsAndFiles.moc"
