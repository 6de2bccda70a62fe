#include "Pelmora/desktop/SpacesHelper.h"
#include "Platform/Async.h"
#include "Platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>

using namespace std::chrono_literals;
using Status = SpacesHelper::Status;

namespace {

struct Calls {
    QStringList log;
};

class FakeProcesses;

class FakeLoginItem final : public Platform::LoginItemService
{
public:
    FakeLoginItem(Calls &calls, Status status) : calls(calls), current(status) {}
    Status status() const override { return current; }
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override
    {
        calls.log << QStringLiteral("unregister");
        if (unregisterError)
            return unregisterError;
        current = Status::NotRegistered;
        return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> unregisterItemAsync() override { co_return unregisterItem(); }

    Calls &calls;
    Status current;
    Status afterRegister = Status::Enabled;
    std::optional<QString> registerError, unregisterError;
    FakeProcesses *processes = nullptr; // registering starts the helper there, as the autostart item does
};

class FakeProcesses final : public SpacesHelper::Processes
{
public:
    explicit FakeProcesses(Calls &calls) : calls(calls) {}
    QList<pid_t> running() const override { return pids; }
    void forceTerminate(pid_t pid) override
    {
        calls.log << QStringLiteral("kill %1").arg(pid);
        pids.removeAll(pid);
    }
    Calls &calls;
    QList<pid_t> pids;
};

std::optional<QString> FakeLoginItem::registerItem()
{
    calls.log << QStringLiteral("register");
    if (registerError)
        return registerError;
    current = afterRegister;
    if (processes && processes->pids.isEmpty())
        processes->pids.append(50);
    return std::nullopt;
}

} // namespace

class SpacesHelperTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Platform::ManualClock> clock;
    std::unique_ptr<Platform::UserDefaults> defaults;
    Calls calls;
    FakeLoginItem *item = nullptr;
    FakeProcesses *processes = nullptr;
    std::unique_ptr<SpacesHelper> helper;

    void make(Status status)
    {
        auto service = std::make_unique<FakeLoginItem>(calls, status);
        auto procs = std::make_unique<FakeProcesses>(calls);
        item = service.get();
        processes = procs.get();
        item->processes = processes;
        helper = std::make_unique<SpacesHelper>(std::move(service), std::move(procs), *defaults);
    }
    std::unique_ptr<QTemporaryDir> folder;
    std::optional<QString> storedBuild() const { return defaults->stringValue(QStringLiteral("helperStartedByBuild")); }

private slots:
    void init()
    {
        clock = std::make_unique<Platform::ManualClock>();
        Platform::Clock::setShared(clock.get());
        // A folder of the test's own: /tmp is shared with every other run on the machine.
        defaults.reset();
        folder = std::make_unique<QTemporaryDir>();
        defaults = std::make_unique<Platform::UserDefaults>(folder->filePath(QStringLiteral("spaces-defaults.json")));
        calls = {};
    }
    void cleanup()
    {
        helper.reset();
        clock.reset();
    }

    void identifierAndBuild()
    {
        QCOMPARE(SpacesHelper::identifier(), QStringLiteral("com.corvelquillmarsh.Pelmora.helper"));
        QVERIFY(!SpacesHelper::currentBuild().isEmpty());
    }

    void wantedRegistersWhenNotRegisteredOrNotFound_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("afterRegister");
        QTest::newRow("not registered -> enabled") << int(Status::NotRegistered) << int(Status::Enabled);
        QTest::newRow("not found -> enabled") << int(Status::NotFound) << int(Status::Enabled);
        QTest::newRow("user must approve") << int(Status::NotRegistered) << int(Status::RequiresApproval);
    }
    void wantedRegistersWhenNotRegisteredOrNotFound()
    {
        QFETCH(int, start);
        QFETCH(int, afterRegister);
        make(Status(start));
        item->afterRegister = Status(afterRegister);
        QSignalSpy spy(helper.get(), &SpacesHelper::statusChanged);
        helper->setWanted(true);
        QCOMPARE(calls.log, QStringList{QStringLiteral("register")});
        QCOMPARE(storedBuild(), SpacesHelper::currentBuild());
        QCOMPARE(int(helper->status()), afterRegister);
        QCOMPARE(spy.count(), 1);
        // A run that registered checks nothing until a later call finds the item enabled.
        QVERIFY(!helper->hasCheckedRunning());
        clock->advance(20s);
        QCOMPARE(calls.log, QStringList{QStringLiteral("register")});
    }

    void failedRegisterIsLoggedAndStoresNothing()
    {
        make(Status::NotRegistered);
        item->registerError = QStringLiteral("Operation not permitted");
        QTest::ignoreMessage(QtInfoMsg, "Login item not changed: Operation not permitted");
        helper->setWanted(true);
        QVERIFY(!storedBuild());
        QVERIFY(helper->isWanted());
    }

    void unwantedUnregistersOnlyAnExistingItem_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("enabled") << int(Status::Enabled) << QStringList{"unregister"};
        QTest::newRow("requires approval") << int(Status::RequiresApproval) << QStringList{"unregister"};
        QTest::newRow("not registered") << int(Status::NotRegistered) << QStringList{};
        QTest::newRow("not found") << int(Status::NotFound) << QStringList{};
    }
    void unwantedUnregistersOnlyAnExistingItem()
    {
        QFETCH(int, start);
        QFETCH(QStringList, expected);
        make(Status(start));
        helper->setWanted(false);
        QCOMPARE(calls.log, expected);
    }

    void requiresApprovalIsLeftToTheUser()
    {
        make(Status::RequiresApproval);
        helper->setWanted(true);
        clock->advance(20s);
        QVERIFY(calls.log.isEmpty());
        QVERIFY(!helper->hasCheckedRunning());
    }

    // A call that finds the item enabled starts a helper that isn't running at once
    // (a session that runs no autostart entries, like sway's, started none), and 10 s
    // later checks that a helper of this build runs.
    void runningCheck_data()
    {
        QTest::addColumn<QList<pid_t>>("running");
        QTest::addColumn<QVariant>("stored"); // invalid = missing
        QTest::addColumn<QStringList>("atOnce");
        QTest::addColumn<QStringList>("checked");
        const QString build = SpacesHelper::currentBuild();
        QTest::newRow("none running") << QList<pid_t>{} << QVariant(build) << QStringList{"register"} << QStringList{};
        QTest::newRow("none running, build unknown") << QList<pid_t>{} << QVariant() << QStringList{"register"} << QStringList{};
        QTest::newRow("this build running") << QList<pid_t>{41} << QVariant(build) << QStringList{} << QStringList{};
        QTest::newRow("build unknown") << QList<pid_t>{41, 42} << QVariant() << QStringList{}
                                       << QStringList{"kill 41", "kill 42", "unregister", "register"};
        QTest::newRow("another build") << QList<pid_t>{41} << QVariant(QStringLiteral("older")) << QStringList{}
                                       << QStringList{"kill 41", "unregister", "register"};
    }
    void runningCheck()
    {
        QFETCH(QList<pid_t>, running);
        QFETCH(QVariant, stored);
        QFETCH(QStringList, atOnce);
        QFETCH(QStringList, checked);
        if (stored.isValid())
            defaults->setValue(QStringLiteral("helperStartedByBuild"), stored);
        make(Status::Enabled);
        processes->pids = running;
        if (!checked.isEmpty())
            QTest::ignoreMessage(QtInfoMsg, "Started the login item again");
        helper->setWanted(true);
        QVERIFY(helper->hasCheckedRunning());
        QCOMPARE(calls.log, atOnce);
        if (!atOnce.isEmpty())
            QCOMPARE(storedBuild(), SpacesHelper::currentBuild());
        clock->advance(9s);
        QCOMPARE(calls.log, atOnce);
        clock->advance(1s);
        QCOMPARE(calls.log, atOnce + checked);
        if (!checked.isEmpty())
            QCOMPARE(storedBuild(), SpacesHelper::currentBuild());
    }

    void failedStartIsLoggedAndChecked()
    {
        make(Status::Enabled);
        item->registerError = QStringLiteral("no such program");
        QTest::ignoreMessage(QtInfoMsg, "Login item not started: no such program");
        helper->setWanted(true);
        QVERIFY(!storedBuild());
        // The check finds none running either and tries once more.
        item->registerError.reset();
        QTest::ignoreMessage(QtInfoMsg, "Started the login item again");
        clock->advance(10s);
        QCOMPARE(calls.log, (QStringList{"register", "unregister", "register"}));
    }

    void twoCallsStartOneCheck()
    {
        make(Status::Enabled);
        processes->pids = {41};
        QTest::ignoreMessage(QtInfoMsg, "Started the login item again");
        helper->setWanted(true);
        helper->setWanted(true);
        clock->advance(10s);
        QCOMPARE(calls.log, (QStringList{"kill 41", "unregister", "register"}));
        processes->pids.clear();
        helper->setWanted(true);
        clock->advance(30s);
        QCOMPARE(calls.log.size(), 3);
    }

    void unwantedDuringTheWaitStopsTheCheck()
    {
        make(Status::Enabled);
        processes->pids = {41};
        helper->setWanted(true);
        clock->advance(5s);
        helper->setWanted(false);
        QCOMPARE(calls.log, QStringList{QStringLiteral("unregister")});
        clock->advance(10s);
        // Nothing terminated, nothing registered again.
        QCOMPARE(calls.log, QStringList{QStringLiteral("unregister")});
    }

    void failedUnregisterInTheCheckDoesNotRegister()
    {
        make(Status::Enabled);
        processes->pids = {41};
        item->unregisterError = QStringLiteral("busy");
        helper->setWanted(true);
        QTest::ignoreMessage(QtInfoMsg, "Login item not registered again: busy");
        clock->advance(10s);
        QCOMPARE(calls.log, (QStringList{"kill 41", "unregister"}));
    }

    void helperGoneDuringTheWaitEndsQuietly()
    {
        make(Status::Enabled);
        processes->pids = {41};
        helper->setWanted(true);
        helper.reset();
        clock->advance(10s);
        QVERIFY(calls.log.isEmpty());
    }

    void loginItemStartsTheCurrentVersionsHelper()
    {
        // An installation: <root>/<version>/bin/{Pelmora,PelmoraHelper}, and "current".
        QTemporaryDir prefix;
        const QString root = prefix.filePath(QStringLiteral("lib/pelmora"));
        for (const QString &version : {QStringLiteral("1.0.0"), QStringLiteral("1.1.0")}) {
            const QString bin = root + u'/' + version + QStringLiteral("/bin");
            QVERIFY(QDir().mkpath(bin));
            for (const QString &program : {QStringLiteral("Pelmora"), QStringLiteral("PelmoraHelper")}) {
                QFile file(bin + u'/' + program);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("#!/bin/sh\n");
                file.close();
                QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            }
        }
        const QString bin = root + QStringLiteral("/1.0.0/bin");
        // Not yet current: the helper beside, as in a tree that is no installation.
        QCOMPARE(SpacesHelper::helperExecutable(bin), bin + QStringLiteral("/PelmoraHelper"));
        QVERIFY(QFile::link(QStringLiteral("1.0.0"), root + QStringLiteral("/current")));
        const QString helperProgram = SpacesHelper::helperExecutable(bin);
        QCOMPARE(helperProgram, root + QStringLiteral("/current/bin/PelmoraHelper"));

        Platform::AutostartLoginItem::Options options;
        options.identifier = SpacesHelper::identifier();
        options.name = QStringLiteral("Pelmora Helper");
        options.executable = helperProgram;
        Platform::AutostartLoginItem login(options);
        QCOMPARE(login.registerItem(), std::nullopt);
        // An update switches "current" and removes the old folder: the entry starts the new helper.
        QVERIFY(QFile::remove(root + QStringLiteral("/current")));
        QVERIFY(QFile::link(QStringLiteral("1.1.0"), root + QStringLiteral("/current")));
        QVERIFY(QDir(root + QStringLiteral("/1.0.0")).removeRecursively());
        QCOMPARE(login.status(), Status::Enabled);
        QFile entry(login.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        const QString exec = text.section(QStringLiteral("\nExec="), 1).section(u'\n', 0, 0);
        QCOMPARE(Platform::AutostartLoginItem::parseExecLine(exec), QStringList{helperProgram});
        QCOMPARE(QFileInfo(helperProgram).canonicalFilePath(), root + QStringLiteral("/1.1.0/bin/PelmoraHelper"));
        entry.close();
        QVERIFY(login.unregisterItem() == std::nullopt);
    }
};

PELMORA_TEST_MAIN_CORE(SpacesHelperTest)
#include "tst_SpacesHelper.moc"
