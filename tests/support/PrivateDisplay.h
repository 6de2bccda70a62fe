#pragma once

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QProcess>

// An X display of the test's own (Xvfb, no window manager), started before the
// application object so that the application connects to it. A window the test asks to
// activate becomes the focus window and stays it: on the display the tests share,
// another test's window may take the input focus at any moment. The server never resets:
// one that starts afresh when its last client leaves refuses those connecting meanwhile.
class PrivateDisplay
{
public:
    bool start()
    {
        m_x.setProgram(QStringLiteral("Xvfb"));
        m_x.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                          QStringLiteral("-noreset")});
        m_x.start();
        if (!m_x.waitForStarted(10000))
            return false;
        QByteArray line;
        QDeadlineTimer deadline(10000);
        while (!line.contains('\n') && !deadline.hasExpired() && m_x.waitForReadyRead(int(deadline.remainingTime())))
            line += m_x.readAllStandardOutput();
        line = line.trimmed();
        if (line.isEmpty())
            return false;
        qputenv("DISPLAY", ":" + line);
        qputenv("QT_QPA_PLATFORM", "xcb");
        return true;
    }
    // The server's process, to look at from outside: a client of its own would change what it does.
    qint64 processId() const { return m_x.processId(); }
    ~PrivateDisplay()
    {
        if (m_x.state() == QProcess::NotRunning)
            return;
        m_x.terminate();
        if (!m_x.waitForFinished(5000)) {
            m_x.kill();
            m_x.waitForFinished(5000);
        }
    }

private:
    QProcess m_x;
};

// PELMORA_TEST_MAIN_WITH on a display of the test's own.
#define PELMORA_TEST_MAIN_OWN_DISPLAY(AppClass, TestObject)                                                           \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TestEnvironment environment;                                                                                   \
        PrivateDisplay display;                                                                                        \
        if (!display.start()) {                                                                                        \
            qWarning("Xvfb did not start");                                                                            \
            return 1;                                                                                                  \
        }                                                                                                              \
        AppClass app(argc, argv);                                                                                      \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        const int failed = QTest::qExec(&tc, argc, argv);                                                              \
        finishPostedWork();                                                                                            \
        return failed;                                                                                                 \
    }
