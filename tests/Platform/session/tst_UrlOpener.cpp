/*
 * Checks which addresses count as opened, with a stub browser script registered for https alone in
 * the private data home. The environment is narrowed in main before the application object exists,
 * so the search for handlers finds nothing but what the fixture writes. The fixture lays down the
 * script, its desktop entry and the scheme index once. Each row then clears the script's output
 * file, opens one address and, where success is expected, waits for that file to hold the address.
 */
#include "Platform/session/UrlOpener.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>

// The desktop's own opener, through xdg-open, with the handlers of a private home only.
class UrlOpenerTest : public QObject
{
    Q_OBJECT

    QString m_opened;

private slots:
    void initTestCase()
    {
        // A browser that only writes down the address it was given.
        const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        QVERIFY(QDir().mkpath(applications));
        // The script builds this same path from its own location, so both must stay in one folder.
        m_opened = applications + QStringLiteral("/opened");
        const QString probe = applications + QStringLiteral("/probe-browser");
        QFile script(probe);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Printing without a newline lets the test compare the file's bytes with the address
        // exactly.
        script.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n");
        script.close();
        // The entry's Exec line names the script itself, so it needs the execute bit.
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile entry(applications + QStringLiteral("/probe-browser.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Probe\nExec=" + probe.toUtf8()
                    + " %u\nMimeType=x-scheme-handler/https;\n");
        entry.close();
        // The index a package's installation writes, where the desktop looks a scheme up.
        QFile index(applications + QStringLiteral("/mimeinfo.cache"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[MIME Cache]\nx-scheme-handler/https=probe-browser.desktop;\n");
        index.close();
    }

    void anAddressOpensOnlyWhereSomethingOpensIt_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("a browser for https") << QUrl(QStringLiteral("https://shop.test/activate")) << true;
        QTest::newRow("nothing for http") << QUrl(QStringLiteral("http://shop.test/activate")) << false;
        QTest::newRow("nothing for another scheme") << QUrl(QStringLiteral("gopher://shop.test/")) << false;
        QTest::newRow("no scheme") << QUrl(QStringLiteral("shop.test/activate")) << false;
    }

    void anAddressOpensOnlyWhereSomethingOpensIt()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, opens);
        // An address left by an earlier row would satisfy the wait below. The result is ignored
        // because the file may not exist yet.
        QFile::remove(m_opened);
        QCOMPARE(Platform::UrlOpener::shared().open(url), opens);
        if (!opens)
            return;
        // The browser ran and was handed the address.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_opened).size() > 0, kPatientWaitMs);
        QFile opened(m_opened);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(opened.readAll()), url.toString());
    }
};

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    // Only the private home's handlers count, and xdg-open takes the plain desktop's road.
    const QString none = environment.path(QStringLiteral("none"));
    // The folder exists but stays empty, so the system-wide search paths below contribute no
    // handler.
    QDir().mkpath(none);
    qputenv("XDG_DATA_DIRS", none.toUtf8());
    qputenv("XDG_CONFIG_DIRS", none.toUtf8());
    qunsetenv("BROWSER");
    qputenv("XDG_CURRENT_DESKTOP", "X-Generic");
    QGuiApplication app(argc, argv);
    UrlOpenerTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_UrlOpener.moc"
