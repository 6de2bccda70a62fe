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

class FakeLoginItem final : public Platform::LoginItemService
{
public:
    FakeLoginItem(Calls &calls, Status status) : calls(calls), current(status) {}
    Status status() const override { return current; }
    std::optional<QString> registerItem() override
    {
        calls.log << QStringLiteral("register");
        if (registerError)
            return registerError;
        current = afterRegister;
        return std::nullopt;
    }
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

    // The check 10 s after a call found the item enabled.
    void runningCheck_data()
    {
        QTest::addColumn<QList<pid_t>>("running");
        QTest::addColumn<QVariant>("stored"); // invalid = missing
        QTest::addColumn<QStringList>("expected");
        const QString build = SpacesHelper::currentBuild();
        QTest::newRow("none running") << QList<pid_t>{} << QVariant(build) << QStringList{"unregister", "register"};
        QTest::newRow("this build running") << QList<pid_t>{41} << QVariant(build) << QStringList{};
        QTest::newRow("build unknown") << QList<pid_t>{41, 42} << QVariant() << QStringList{"kill 41", "kill 42", "unregister", "register"};
        QTest::newRow("another build") << QList<pid_t>{41} << QVariant(QStringLiteral("older")) << QStringList{"kill 41", "unregister", "register"};
    }
    void runningCheck()
    {
        QFETCH(QList<pid_t>, running);
        QFETCH(QVariant, stored);
        QFETCH(QStringList, expected);
        if (stored.isValid())
            defaults->setValue(QStringLiteral("helperStartedByBuild"), stored);
        make(Status::Enabled);
        processes->pids = running;
        if (!expected.isEmpty())
            QTest::ignoreMessage(QtInfoMsg, "Started the login item again");
        helper->setWanted(true);
        QVERIFY(helper->hasCheckedRunning());
        clock->advance(9s);
        QVERIFY(calls.log.isEmpty());
        clock->advance(1s);
        QCOMPARE(calls.log, expected);
        if (!expected.isEmpty())
            QCOMPARE(storedBuild(), SpacesHelper::currentBuild());
    }

    void twoCallsStartOneCheck()
    {
        make(Status::Enabled);
        QTest::ignoreMessage(QtInfoMsg, "Started the login item again");
        helper->setWanted(true);
        helper->setWanted(true);
        clock->advance(10s);
        QCOMPARE(calls.log, (QStringList{"unregister", "register"}));
        helper->setWanted(true);
        clock->advance(30s);
        QCOMPARE(calls.log.size(), 2);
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
        item->unregisterError = QStringLiteral("busy");
        helper->setWanted(true);
        QTest::ignoreMessage(QtInfoMsg, "Login item not registered again: busy");
        clock->advance(10s);
        QCOMPARE(calls.log, QStringList{QStringLiteral("unregister")});
    }

    void helperGoneDuringTheWaitEndsQuietly()
    {
        make(Status::Enabled);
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
        for (const QString version : {QStringLiteral("1.0.0"), QStringLiteral("1.1.0")}) {
            const QString bin = root + u'/' + version + QStringLiteral("/bin");
            QVERIFY(QDir().mkpath(bin));
            for (const QString program : {QStringLiteral("Pelmora"), QStringLiteral("PelmoraHelper")}) {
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
