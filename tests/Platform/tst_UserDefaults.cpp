/*
 * Checks a JSON-backed settings store from outside: kinds kept across a reload, change signals,
 * refused types, file modes, and what becomes of a file that can't be parsed. The tests share one
 * temporary folder, emptied before each of them, so a test starts with no settings file unless it
 * places one itself. Persistence is checked by building a second store on the same path, as the
 * first could answer from memory. Expected warnings are registered ahead of the call that logs
 * them.
 */
#include "Platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>

using Platform::UserDefaults;

class UserDefaultsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // The prefs folder isn't made by init(), so a test that writes through the store also relies
    // on it to create the parent folder; tests that place a raw file make it themselves.
    QString file() const { return dir.filePath(QStringLiteral("prefs/defaults.json")); }

private slots:
    // Qt Test runs this before each test function and again before each data row, so a row can't
    // read the file the row before it left.
    void init()
    {
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    void kindsSurviveTheFile_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("kind");
        QTest::newRow("bool") << QVariant(true) << int(UserDefaults::Kind::Bool);
        // The largest 64-bit value shows up a detour through double, which would round
        // 9223372036854775807 to 9223372036854775808.
        QTest::newRow("integer max") << QVariant(std::numeric_limits<qint64>::max()) << int(UserDefaults::Kind::Integer);
        QTest::newRow("integer min") << QVariant(std::numeric_limits<qint64>::min()) << int(UserDefaults::Kind::Integer);
        // 1 and 1.0 differ in kind alone: a store that wrote both as the bare JSON number 1
        // couldn't tell them apart on reload.
        QTest::newRow("integer one") << QVariant(1) << int(UserDefaults::Kind::Integer);
        QTest::newRow("double one") << QVariant(1.0) << int(UserDefaults::Kind::Double);
        QTest::newRow("double fraction") << QVariant(0.35) << int(UserDefaults::Kind::Double);
        QTest::newRow("text true") << QVariant(QStringLiteral("true")) << int(UserDefaults::Kind::Text);
        QTest::newRow("text empty") << QVariant(QString()) << int(UserDefaults::Kind::Text);
        QTest::newRow("array") << QVariant(QVariantList{QStringLiteral("a/b"), 3, false}) << int(UserDefaults::Kind::Array);
        QTest::newRow("dictionary") << QVariant(QVariantMap{{QStringLiteral("k"), 2.5}}) << int(UserDefaults::Kind::Dictionary);
        // The 250 ms make a text form cut to whole seconds fail the comparison.
        QTest::newRow("date") << QVariant(QDateTime(QDate(2025, 3, 1), QTime(8, 30, 0, 250), Qt::UTC)) << int(UserDefaults::Kind::Date);
        // The explicit length of 5 is needed because the data starts with a zero byte, where a
        // scan for the end would stop at once.
        QTest::newRow("data") << QVariant(QByteArray("\x00\x01\xff{}", 5)) << int(UserDefaults::Kind::Data);
    }
    void kindsSurviveTheFile()
    {
        QFETCH(QVariant, value);
        QFETCH(int, kind);
        {
            // The writer is destroyed at the end of this block, so the value has to be on disk
            // before the next store reads it.
            UserDefaults defaults(file());
            QVERIFY(defaults.setValue(QStringLiteral("key"), value));
        }
        UserDefaults reread(file());
        QCOMPARE(int(reread.kind(QStringLiteral("key"))), kind);
        const QVariant back = reread.value(QStringLiteral("key"));
        // An int is compared as a number, so the check holds whichever integer width the store
        // gives back.
        if (value.metaType().id() == QMetaType::Int)
            QCOMPARE(back.toLongLong(), value.toLongLong());
        else
            QCOMPARE(back, value);
    }

    // The stored values would be true or nonzero if converted: "true" as a bool, 1 as a double or
    // bool, 1.0 as an integer. A getter that converted would therefore fail the negated checks.
    void typedGettersAnswerOnlyTheirKind()
    {
        UserDefaults defaults(file());
        defaults.setValue(QStringLiteral("flag"), QStringLiteral("true"));
        defaults.setValue(QStringLiteral("count"), 1);
        defaults.setValue(QStringLiteral("ratio"), 1.0);
        QVERIFY(!defaults.boolValue(QStringLiteral("flag")));
        QCOMPARE(defaults.stringValue(QStringLiteral("flag")), QStringLiteral("true"));
        QCOMPARE(defaults.integerValue(QStringLiteral("count")), 1);
        QVERIFY(!defaults.doubleValue(QStringLiteral("count")));
        QVERIFY(!defaults.boolValue(QStringLiteral("count")));
        QCOMPARE(defaults.doubleValue(QStringLiteral("ratio")), 1.0);
        QVERIFY(!defaults.integerValue(QStringLiteral("ratio")));
        QVERIFY(!defaults.boolValue(QStringLiteral("missing")));
        QCOMPARE(int(defaults.kind(QStringLiteral("missing"))), int(UserDefaults::Kind::Missing));
    }

    // Six calls give four signals: a set, b set to 5, b set to 5.0, a removed. The repeated set
    // and the second removal of a change nothing and must stay silent.
    void changeSignalPerKeyOnlyOnRealChange()
    {
        UserDefaults defaults(file());
        QSignalSpy spy(&defaults, &UserDefaults::changed);
        defaults.setValue(QStringLiteral("a"), true);
        defaults.setValue(QStringLiteral("a"), true);
        defaults.setValue(QStringLiteral("b"), 5);
        defaults.setValue(QStringLiteral("b"), 5.0); // same number, other kind: a change
        defaults.remove(QStringLiteral("a"));
        defaults.remove(QStringLiteral("a"));
        QCOMPARE(spy.count(), 4);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("a"));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("b"));
        QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("b"));
        QCOMPARE(spy.at(3).at(0).toString(), QStringLiteral("a"));
    }

    void unsupportedTypesAreRefused()
    {
        UserDefaults defaults(file());
        QSignalSpy spy(&defaults, &UserDefaults::changed);
        // ignoreMessage also fails the test when the warning doesn't come, so the text and the key
        // in it are checked too.
        QTest::ignoreMessage(QtWarningMsg, "Refusing a settings value of an unsupported type for k");
        QVERIFY(!defaults.setValue(QStringLiteral("k"), QVariant(QPoint(1, 2))));
        QTest::ignoreMessage(QtWarningMsg, "Refusing a settings value of an unsupported type for n");
        // A NaN is a double by type, but JSON has no number for it, so it must be refused as well.
        QVERIFY(!defaults.setValue(QStringLiteral("n"), QVariant(qQNaN())));
        QCOMPARE(spy.count(), 0);
        QVERIFY(!QFile::exists(file()));
    }

    void missingFileReadsEmpty()
    {
        UserDefaults defaults(file());
        QVERIFY(!defaults.contains(QStringLiteral("anything")));
        QVERIFY(!QFile::exists(file()));
    }

    void writesAreWholeFilesWithPrivateModes()
    {
        UserDefaults defaults(file());
        defaults.setValue(QStringLiteral("k"), 1);
        // The modes are octal: read and write for the owner on the file, owner access alone on the
        // prefs folder, which the store had to create here.
        QCOMPARE(fileMode(file()), 0600);
        QCOMPARE(fileMode(QFileInfo(file()).absolutePath()), 0700);
        // No staging file is left beside it.
        QCOMPARE(QDir(QFileInfo(file()).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("defaults.json")});
    }

    void unreadableFileIsKeptAsideBeforeTheFirstWrite_data()
    {
        QTest::addColumn<QByteArray>("contents");
        // The rows fail at different depths: text that doesn't parse, a root that isn't an object,
        // an integer entry that isn't a number, and an entry that doesn't name its kind. The last
        // three are valid JSON, so a syntax check wouldn't catch them.
        QTest::newRow("not json") << QByteArray("{ half");
        QTest::newRow("array root") << QByteArray("[1,2]");
        QTest::newRow("bad entry") << QByteArray(R"({"values":{"k":{"integer":"12x"}}})");
        QTest::newRow("untagged entry") << QByteArray(R"({"values":{"k":true}})");
    }
    void unreadableFileIsKeptAsideBeforeTheFirstWrite()
    {
        QFETCH(QByteArray, contents);
        QDir().mkpath(QFileInfo(file()).absolutePath());
        QFile raw(file());
        QVERIFY(raw.open(QIODevice::WriteOnly));
        raw.write(contents);
        raw.close();

        QTest::ignoreMessage(QtWarningMsg, "Settings file unreadable; starting empty");
        UserDefaults defaults(file());
        QVERIFY(!defaults.contains(QStringLiteral("k")));
        // Reading alone moves nothing.
        QVERIFY(!QFile::exists(file() + QStringLiteral(".unreadable")));
        // The first write has to move the old bytes aside before the new file takes their name.
        defaults.setValue(QStringLiteral("new"), true);

        QFile aside(file() + QStringLiteral(".unreadable"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), contents);
        QCOMPARE(UserDefaults(file()).boolValue(QStringLiteral("new")), true);
    }

    void secondUnreadableFileTakesANewName()
    {
        QDir().mkpath(QFileInfo(file()).absolutePath());
        // The second round truncates the valid file the first round's setValue wrote, so the store
        // meets a bad file again while .unreadable is already taken.
        for (const QByteArray &contents : {QByteArray("first"), QByteArray("second")}) {
            QFile raw(file());
            QVERIFY(raw.open(QIODevice::WriteOnly));
            raw.write(contents);
            raw.close();
            QTest::ignoreMessage(QtWarningMsg, "Settings file unreadable; starting empty");
            UserDefaults(file()).setValue(QStringLiteral("k"), 1);
        }
        QFile first(file() + QStringLiteral(".unreadable")), second(file() + QStringLiteral(".unreadable-2"));
        QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), QByteArray("first"));
        QCOMPARE(second.readAll(), QByteArray("second"));
    }

    void standardLivesInTheConfigurationFolder()
    {
        // Needs XDG_CONFIG_HOME in the test's environment, as the expected path is built from it.
        QCOMPARE(UserDefaults::standard().filePath(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.corvelquillmarsh.Pelmora/defaults.json"));
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output is included after it, where the full
// class is known.
PELMORA_TEST_MAIN_CORE(UserDefaultsTest)
#include "tst_UserDefaults.moc"
