/*
 * Exercises an autostart login item with real desktop entry files and a copy of a real helper
 * program. The tests get their items from item(), which gives them one identifier and so one entry
 * path, and cleanup() clears that entry and any running copy before the next test. The exec line
 * tests work on strings alone; others write or register an entry and read the status back. The
 * last two look up processes by executable path, which is why the program needs a path of its own.
 */
#include "Platform/Paths.h"
#include "Platform/RunningProcesses.h"
#include "Platform/session/LoginItems.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <csignal>
#include <unistd.h>

using Platform::AutostartLoginItem;
using Status = Platform::LoginItemService::Status;

namespace {
// Creates missing parent folders and replaces an existing file. The file is closed on return, so a
// status read afterwards sees the full contents. A failed check leaves this function alone: the
// failure is recorded and the calling test carries on.
void writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}
} // namespace

class LoginItemsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir programs;
    QString program; // a copy of a real program of ours that runs until told to stop

    // Items made here are interchangeable, as their state is the entry on disk: cleanup() finds a
    // test's entry through a fresh one. Needs program to be set, so it works from initTestCase()
    // on.
    AutostartLoginItem item(bool startAndStop = false) const
    {
        AutostartLoginItem::Options options;
        options.identifier = QStringLiteral("com.corvelquillmarsh.Pelmora.helper");
        options.name = QStringLiteral("Pelmora Helper");
        options.executable = program;
        options.startOnRegister = startAndStop;
        options.stopOnUnregister = startAndStop;
        return AutostartLoginItem(options);
    }

private slots:
    void initTestCase()
    {
        // The space forces quotes around the path in the Exec line, which statusFollowsTheEntry()
        // looks for.
        program = programs.filePath(QStringLiteral("helper copy"));
        QVERIFY(QFile::copy(QStringLiteral(PELMORA_BINARY_DIR "/PelmoraHelper/PelmoraHelper"), program));
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void cleanup()
    {
        // Runs after a failed test too, so a helper left running can't upset the process counts of
        // the next one.
        for (pid_t pid : Platform::RunningProcesses::withExecutable(program))
            Platform::RunningProcesses::forceTerminate(pid, program);
        QFile::remove(item().entryPath());
    }

    void execLineQuotesByTheDesktopEntryRules_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << QStringList{"/opt/pelmora/PelmoraHelper"} << "/opt/pelmora/PelmoraHelper";
        QTest::newRow("space") << QStringList{"/home/a b/Helper"} << "\"/home/a b/Helper\"";
        // Two layers of escaping: the quoting puts one backslash before a quote or dollar, then
        // the entry's string rules double that backslash. In the file, each such character
        // therefore follows two backslashes.
        QTest::newRow("quote and dollar") << QStringList{"/x/\"$HOME\""} << "\"/x/\\\\\"\\\\$HOME\\\\\"\"";
        // One backslash becomes two by quoting and four by the string rules.
        QTest::newRow("backslash") << QStringList{"/x\\y"} << "\"/x\\\\\\\\y\"";
        // A single percent sign would start a field code, so it is doubled; that alone calls for
        // no quotes.
        QTest::newRow("percent") << QStringList{"/x/100%"} << "/x/100%%";
        QTest::newRow("backtick") << QStringList{"/x/`id`"} << "\"/x/\\\\`id\\\\`\"";
        QTest::newRow("env prefix") << QStringList{"env", "A=1 2", "/bin/p"} << "env \"A=1 2\" /bin/p";
        QTest::newRow("line break refused") << QStringList{"/x\ny"} << QString();
    }
    void execLineQuotesByTheDesktopEntryRules()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        QCOMPARE(AutostartLoginItem::execLine(arguments), line);
        // Parsing must undo both layers; a refused line has nothing to parse back.
        if (!line.isEmpty())
            QCOMPARE(AutostartLoginItem::parseExecLine(line), arguments);
    }

    void malformedExecLineIsRefused()
    {
        QVERIFY(!AutostartLoginItem::parseExecLine(QStringLiteral("\"/unterminated")));
    }

    void statusFollowsTheEntry()
    {
        auto login = item();
        QCOMPARE(login.status(), Status::NotRegistered);
        // An empty optional means success; a value is the error.
        QCOMPARE(login.registerItem(), std::nullopt);
        QCOMPARE(login.entryPath(), Platform::Paths::autostart() + QStringLiteral("/com.corvelquillmarsh.Pelmora.helper.desktop"));
        QCOMPARE(login.status(), Status::Enabled);
        QCOMPARE(fileMode(login.entryPath()), 0600);

        QFile entry(login.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        // The line breaks on both sides pin the whole line: the quoted path and no arguments after
        // it.
        QVERIFY2(text.contains(QStringLiteral("\nExec=\"") + program + QStringLiteral("\"\n")), qPrintable(text));

        QCOMPARE(login.unregisterItem(), std::nullopt);
        QCOMPARE(login.status(), Status::NotRegistered);
        QCOMPARE(login.unregisterItem(), std::nullopt); // nothing to remove is no error
    }

    void entryTurnedOffByTheUserRequiresApproval_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("hidden") << QByteArray("Hidden=true\n");
        QTest::newRow("desktop's own key") << QByteArray("X-GNOME-Autostart-enabled=false\n");
    }
    void entryTurnedOffByTheUserRequiresApproval()
    {
        QFETCH(QByteArray, line);
        auto login = item();
        // The entry names a program that exists, so the added line is what decides the status, not
        // a missing program.
        writeFile(login.entryPath(), "[Desktop Entry]\nType=Application\nExec=/bin/true\n" + line);
        QCOMPARE(login.status(), Status::RequiresApproval);
    }

    void missingProgramIsNotFound()
    {
        auto login = item();
        // The item's own executable exists here, so the status must come from the program the
        // entry names.
        writeFile(login.entryPath(), "[Desktop Entry]\nType=Application\nExec=/nonexistent/PelmoraHelper\n");
        QCOMPARE(login.status(), Status::NotFound);

        AutostartLoginItem::Options options = login.options();
        // The identifier is unchanged, so this item still sees the entry written above;
        // registering must report an error because its own program doesn't exist.
        options.executable = programs.filePath(QStringLiteral("gone"));
        AutostartLoginItem missing(options);
        QCOMPARE(missing.status(), Status::NotFound);
        QVERIFY(missing.registerItem().has_value());
    }

    void registerStartsTheProgramAndUnregisterEndsIt()
    {
        auto login = item(true);
        QCOMPARE(Platform::RunningProcesses::withExecutable(program), QList<pid_t>{});
        QCOMPARE(login.registerItem(), std::nullopt);
        QVERIFY(QTest::qWaitFor([&] { return Platform::RunningProcesses::withExecutable(program).size() == 1; }, 5000));
        // Registering again while it runs starts no second copy.
        QCOMPARE(login.registerItem(), std::nullopt);
        // Leaves time for a second copy to show up; counting at once could miss it.
        QTest::qWait(200);
        QCOMPARE(Platform::RunningProcesses::withExecutable(program).size(), 1);

        QCOMPARE(login.unregisterItem(), std::nullopt);
        QVERIFY(QTest::qWaitFor([&] { return Platform::RunningProcesses::withExecutable(program).isEmpty(); }, 5000));
    }

    void signalsReachOnlyTheNamedProgram()
    {
        // Our own process runs another executable: it is never signalled.
        QVERIFY(!Platform::RunningProcesses::sendSignal(::getpid(), program, SIGTERM));
        // To kill(), process id 0 means the caller's whole process group, so it has to be turned
        // down.
        QVERIFY(!Platform::RunningProcesses::forceTerminate(0, program));
        QVERIFY(Platform::RunningProcesses::withExecutable(program).isEmpty());
        // Shows that the lookup does find a running program, so the empty list above means
        // something.
        QVERIFY(Platform::RunningProcesses::withExecutable(QCoreApplication::applicationFilePath()).contains(::getpid()));
    }
};

PELMORA_TEST_MAIN_CORE(LoginItemsTest)
#include "tst_LoginItems.moc"
