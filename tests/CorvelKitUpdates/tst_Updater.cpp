/*
 * Checks an Updater from its creation on: a failed start, the date of the last check, when a check
 * is possible, and the changelog fetched from beside the feed. The updater tests each build a
 * ScriptedFixture, then play the backend's part by changing the scripted backend or calling the
 * driver directly. The changelog tests need no updater: they run a static coroutine and spin the
 * event loop until a flag says it has finished, because a test slot can't itself await.
 */
#include "UpdatesTestSupport.h"
#include "support/LocalShop.h"
#include "support/TestEnvironment.h"
#include "support/UpdateFeed.h"

#include <QSignalSpy>
#include <QTest>

class UpdaterTest : public QObject
{
    Q_OBJECT

private slots:
    void failedStartIsLoggedAndTheUpdaterStaysAvailable()
    {
        UpdateError error;
        error.localizedDescription = QStringLiteral("No feed.");
        // Has to come before the fixture, whose creation already starts the backend. The test also
        // fails if the message never arrives.
        QTest::ignoreMessage(QtCriticalMsg, "The updater didn't start: No feed.");
        ScriptedFixture f(error);
        QCOMPARE(f.backend->starts, 1);
        QVERIFY(f.updater->isAvailable());
    }

    void lastCheckedFromCreationOn()
    {
        const QDateTime stored = QDateTime::currentDateTimeUtc().addDays(-2);
        ScriptedFixture f(std::nullopt, stored);
        // Compared at once, with no event loop run in between: the stored date has to be there
        // from the start.
        QCOMPARE(f.updater->lastChecked(), stored);
        QSignalSpy spy(f.updater.get(), &Updater::lastCheckedChanged);
        const QDateTime later = QDateTime::currentDateTimeUtc();
        f.backend->setLastCheck(later);
        // A later change reaches the updater through the event loop, hence the wait; it has to be
        // announced once only.
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(f.updater->lastChecked(), later);
    }

    void checkForUpdates()
    {
        ScriptedFixture f;
        f.updater->checkForUpdates();
        QCOMPARE(f.backend->userChecks, 1);
        f.driver().showUserInitiatedUpdateCheck(f.log.cancellation());
        // While the window is open a further check only brings it forward.
        f.updater->checkForUpdates();
        QCOMPARE(f.backend->userChecks, 1);
        QCOMPARE(f.host.broughtToFront, 1);
    }

    // An empty state leaves the driver untouched. In the last three rows the backend refuses, so
    // the driver's state alone makes the check possible.
    void canCheck_data()
    {
        QTest::addColumn<bool>("backend");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("expected");
        QTest::newRow("backend can") << true << "" << true;
        QTest::newRow("nothing") << false << "" << false;
        QTest::newRow("an update waits") << false << "waiting" << true;
        QTest::newRow("window open") << false << "showing" << true;
        QTest::newRow("termination retry pending") << false << "retry" << true;
    }
    void canCheck()
    {
        QFETCH(bool, backend);
        QFETCH(QString, state);
        QFETCH(bool, expected);
        ScriptedFixture f;
        f.backend->setCanCheck(backend);
        UpdateDriver &d = f.driver();
        if (state == QLatin1String("waiting"))
            d.showUpdateFound(ScriptedFixture::item("1.2.0"), {0, false}, f.log.reply());
        if (state == QLatin1String("showing"))
            d.showUserInitiatedUpdateCheck(f.log.cancellation());
        if (state == QLatin1String("retry"))
            d.showInstallingUpdate(false, f.log.retry());
        QCOMPARE(f.updater->canCheck(), expected);
        // The menu item has to agree with canCheck() in every row.
        QCOMPARE(f.updater->validateMenuItem(), expected);
    }

    void canCheckAnnouncesChanges()
    {
        ScriptedFixture f;
        QSignalSpy spy(f.updater.get(), &Updater::canCheckChanged);
        f.backend->setCanCheck(false);
        f.driver().showUserInitiatedUpdateCheck(f.log.cancellation());
        f.host.close();
        // One signal for each step: the backend's refusal takes the check away, the open window
        // gives it back, and closing the window takes it away again.
        QCOMPARE(spy.count(), 3);
        QVERIFY(!f.updater->canCheck());
    }

    void changelogURL()
    {
        // The last part of the path is replaced and the query is dropped.
        QCOMPARE(Updater::changelogURL(QUrl("https://example.com/app/feed.json?x=1")),
                 QUrl("https://example.com/app/CHANGELOG.md"));
    }

    void changelogWithoutAFeed()
    {
        // Starts out holding a changelog, so that finding nothing afterwards proves the fetch
        // wrote its result.
        std::optional<CorvelKit::Changelog> result = CorvelKit::Changelog{};
        bool done = false;
        // A coroutine lambda's captures live in the lambda object and not in the coroutine, so
        // `run` is a named local that outlives the task until `done` is set.
        auto run = [&]() -> QCoro::Task<> {
            result = co_await Updater::fetchChangelog(std::nullopt);
            done = true;
        };
        Platform::spawn(run());
        QTRY_VERIFY(done);
        QCOMPARE(result, std::nullopt);
    }

    void changelogFromBesideTheFeed_data()
    {
        QTest::addColumn<QByteArray>("body");   // empty: no file there (404)
        QTest::addColumn<int>("releases");      // -1: none
        QTest::newRow("notes") << QByteArray("## 1.2.0\n### Fixes\n- Mended\n") << 1;
        QTest::newRow("404") << QByteArray() << -1;
        // The bytes ff and fe can't occur in UTF-8; the whole text is refused rather than shown
        // with replacement characters.
        QTest::newRow("not UTF-8") << QByteArray("## 1.2.0\n\xff\xfe\n") << -1;
    }
    void changelogFromBesideTheFeed()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, releases);
        UpdateFeed feed;
        // With an empty body nothing is written, so the server has no such file to give.
        if (!body.isEmpty())
            QVERIFY(feed.writeChangelog(body));
        LocalShop shop;
        QVERIFY(shop.start({"--updates-dir", feed.dir()}));
        const QUrl feedURL = shop.fileHostURL().resolved(QUrl("/updates/feed.json"));
        std::optional<CorvelKit::Changelog> result;
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            result = co_await Updater::fetchChangelog(feedURL);
            done = true;
        };
        Platform::spawn(run());
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        if (releases < 0) {
            QCOMPARE(result, std::nullopt);
        } else {
            QVERIFY(result);
            QCOMPARE(result->releases.size(), releases);
        }
        // Exactly one request in each row, so neither a missing file nor an unreadable one is
        // asked for again.
        QCOMPARE(shop.requestCount("/updates/CHANGELOG.md"), 1);
    }

    void changelogThatDoesNotDownloadIsLogged()
    {
        // Only the start of the message is fixed, as the network error's own words follow it.
        // Nothing is expected to listen on loopback port 1, so the connection fails without
        // leaving the machine.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^The changelog didn't download: "));
        bool done = false;
        std::optional<CorvelKit::Changelog> result;
        auto run = [&]() -> QCoro::Task<> {
            result = co_await Updater::fetchChangelog(QUrl("https://127.0.0.1:1/feed.json"));
            done = true;
        };
        Platform::spawn(run());
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(result, std::nullopt);
    }
};

PELMORA_TEST_MAIN_GUI(UpdaterTest)
#include "tst_Updater.moc"
