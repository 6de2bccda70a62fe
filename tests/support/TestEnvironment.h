#pragma once

#include <QTemporaryDir>
#include <QtTest>

// Points HOME and every XDG folder of the process at a fresh temporary home, so a test never
// touches the real user's settings, downloads or runtime folder.
class TestEnvironment
{
public:
    TestEnvironment();
    QString home() const { return m_dir.path(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
};

// Runs what the last test left posted (a flow's last resumption, a deferred delete, work on
// the global pool), so that a flow which ended is not reported as leaked at exit; how far it
// had got depends on the scheduler, not on the code.
void finishPostedWork();

#define PELMORA_TEST_MAIN_WITH(AppClass, TestObject)                                                                   \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TestEnvironment environment;                                                                                   \
        AppClass app(argc, argv);                                                                                      \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        const int failed = QTest::qExec(&tc, argc, argv);                                                              \
        finishPostedWork();                                                                                            \
        return failed;                                                                                                 \
    }

#define PELMORA_TEST_MAIN_CORE(TestObject) PELMORA_TEST_MAIN_WITH(QCoreApplication, TestObject)
#define PELMORA_TEST_MAIN_GUI(TestObject) PELMORA_TEST_MAIN_WITH(QGuiApplication, TestObject)
#define PELMORA_TEST_MAIN_WIDGETS(TestObject) PELMORA_TEST_MAIN_WITH(QApplication, TestObject)

// How long a test waits for what the program does at the machine's pace (its windows'
// first frames, the local shop's first answer, what follows them) before it fails: a
// safety net, never a figure to meet. A sanitizer build on a machine busy with the whole
// suite and more takes many times what it takes alone.
inline constexpr int kPatientWaitMs = 60000;

// The permission bits of a file, as ls shows them (0600, 0700…).
int fileMode(const QString &path);
