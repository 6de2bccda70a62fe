/*
 * Checks that a login item is switched on and off through a desktop entry in the autostart folder,
 * and that a login launch is recognised by an environment variable. set() answers with the state
 * that holds afterwards, which the tests compare with the file on disk. The tests share the
 * process and the autostart path, so cleanup() clears both after each one.
 */
#include "Pelmora/desktop/LoginItem.h"
#include "Platform/Paths.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

class LoginItemTest : public QObject
{
    Q_OBJECT

    QString entryPath() const { return Platform::Paths::autostart() + QStringLiteral("/com.corvelquillmarsh.Pelmora.desktop"); }

private slots:
    void cleanup()
    {
        LoginItems::setService(nullptr);
        QFile::remove(entryPath());
        QDir(Platform::Paths::autostart()).removeRecursively();
        // The refusal test leaves a plain file at this path, and removeRecursively() deals with
        // folders, so the file is removed on its own.
        QFile::remove(Platform::Paths::autostart());
    }

    // The entry starts this program, marked as a login launch.
    void theEntryStartsTheApplicationMarked()
    {
        QCOMPARE(LoginItems::current(), LoginItem::off);
        QCOMPARE(LoginItems::set(true), LoginItem::on);
        QFile file(entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("Name=Pelmora\n")), qPrintable(text));
        QString exec;
        for (const QString &line : text.split(u'\n')) {
            if (line.startsWith(QLatin1String("Exec=")))
                exec = line.mid(5);
        }
        // The line is parsed back into arguments, so any quoting of the program's path doesn't
        // affect the comparison.
        const auto arguments = Platform::AutostartLoginItem::parseExecLine(exec);
        QVERIFY2(arguments, qPrintable(exec));
        QCOMPARE(*arguments, (QStringList{"env", "PELMORA_LAUNCHED_AT_LOGIN=1", QCoreApplication::applicationFilePath()}));

        // Asking again for the state already reached is no error, in either direction.
        QCOMPARE(LoginItems::set(true), LoginItem::on);
        QCOMPARE(LoginItems::set(false), LoginItem::off);
        QVERIFY(!QFile::exists(entryPath()));
        QCOMPARE(LoginItems::set(false), LoginItem::off);
    }

    // A change the desktop refuses is logged once and answered with the state read back.
    void aRefusedChangeIsLoggedOnce()
    {
        // Creates the parent alone, which keeps the autostart path itself free for the blocking
        // file.
        QDir().mkpath(QFileInfo(Platform::Paths::autostart()).path());
        QFile blocker(Platform::Paths::autostart()); // a file where the folder belongs
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Has to come before set(), and the test fails if no matching message arrives.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Couldn't change the login item: .+")));
        QCOMPARE(LoginItems::set(true), LoginItem::off);
    }

    // Read once: the mark is gone from the environment afterwards, and the answer stays.
    void theLoginMarkIsReadOnce()
    {
        qputenv(LoginItems::loginLaunchVariable, "1");
        QVERIFY(LoginItems::launchedAtLogin());
        QVERIFY(!qEnvironmentVariableIsSet(LoginItems::loginLaunchVariable));
        qputenv(LoginItems::loginLaunchVariable, "0");
        QVERIFY(LoginItems::launchedAtLogin());
        qunsetenv(LoginItems::loginLaunchVariable);
    }
};

PELMORA_TEST_MAIN_CORE(LoginItemTest)
#include "tst_LoginItem.moc"
