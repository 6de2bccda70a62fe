/*
 * Plays the part of the update backend against an UpdateDriver and checks what the driver shows
 * and answers. Most cases take the driver from ScriptedFixture, feed it show... calls in the order
 * a real update would make them, then act as the user through install, cancel, dismiss or the
 * host's close. Results are read from three places: the driver's phase, the fake host's count of
 * windows presented and closed, and the log of callbacks that were run. The recurring rule is that
 * each reply, cancellation or acknowledgement handed over is answered at the right moment and not
 * twice. The table-driven cases pair a _data function with the function of the same name.
 */
#include "CorvelKitUpdates/UpdateScreen.h"
#include "UpdatesTestSupport.h"
#include "support/TestEnvironment.h"

#include "Platform/session/UrlOpener.h"

#include <QSignalSpy>
#include <QTest>

using Phase = CorvelKit::UpdatePhase;
// QTest::addColumn and QFETCH carry values through QVariant, so Phase must be a known metatype
// before it can be a column.
Q_DECLARE_METATYPE(CorvelKit::UpdatePhase)

class UpdateDriverTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each row as well as each plain case. The opener is shared by the whole process,
    // so its list is emptied here; otherwise the link opened by one learnMore row would still be
    // there in the next.
    void init() { Platform::UrlOpener::setShared(&m_opener); m_opener.opened.clear(); }
    // Unregisters the pointer to the member, so the shared slot never outlives this object.
    void cleanup() { Platform::UrlOpener::setShared(nullptr); }

    // The reply runs inside the call itself, with no window and no event loop. The optional tells
    // an answer of false apart from no answer at all.
    void permissionRequestTurnsAutomaticChecksOn()
    {
        ScriptedFixture f;
        std::optional<PermissionResponse> answer;
        f.driver().showUpdatePermissionRequest(PermissionReply([&](PermissionResponse r) { answer = r; }));
        QVERIFY(answer);
        QVERIFY(answer->automaticUpdateChecks);
        QVERIFY(!answer->sendSystemProfile);
        QCOMPARE(f.host.presented, 0);
    }

    // A full menu check: the window opens at once in checking, the result replaces the phase in
    // the same window, and OK closes it. The visible state changes twice, once on opening and once
    // on closing.
    void menuCheckFindingNothing()
    {
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        QSignalSpy showing(&d, &UpdateDriver::isShowingChanged);
        d.showUserInitiatedUpdateCheck(f.log.cancellation());
        QCOMPARE(d.phase(), Phase::checking());
        QVERIFY(d.isShowing());
        QCOMPARE(f.host.presented, 1);
        QVERIFY(f.host.lastActivate);

        UpdateError error;
        error.code = noUpdateError;
        error.userInfo.insert(QString::fromLatin1(noUpdateFoundReasonKey), 1);
        d.showUpdateNotFound(error, f.log.acknowledgement());
        QCOMPARE(d.phase(), Phase::upToDate());
        QCOMPARE(f.host.presented, 1); // already open
        // The result ends the check, so the driver lets go of its cancellation. That is why
        // closing afterwards runs the acknowledgement and leaves the cancellation count at zero.
        QVERIFY(!d.hasCancellation());

        d.dismiss(); // "OK"
        QVERIFY(!f.host.isOpen());
        QVERIFY(!d.isShowing());
        QCOMPARE(f.log.acknowledgements, 1);
        QCOMPARE(f.log.cancellations, 0);
        QCOMPARE(showing.count(), 2);
    }

    // Reasons 3, 4 and 5 become a failure with a message; a missing reason, 1, 2, and the unlisted
    // 6 all read as up to date. The recovery suggestion is preferred, and the localized
    // description is used when the suggestion is empty.
    void notFoundReasons_data()
    {
        QTest::addColumn<QVariant>("reason");
        QTest::addColumn<QString>("suggestion");
        QTest::addColumn<Phase>("expected");
        QTest::newRow("missing") << QVariant() << QString() << Phase::upToDate();
        QTest::newRow("on latest") << QVariant(1) << QString() << Phase::upToDate();
        QTest::newRow("newer than latest") << QVariant(2) << QString() << Phase::upToDate();
        QTest::newRow("3 with suggestion") << QVariant(3) << "Update your system." << Phase::failed("Update your system.");
        QTest::newRow("4 without suggestion") << QVariant(4) << QString() << Phase::failed("Not for this system.");
        // The reason may arrive as a wider integer than int and must still be recognised.
        QTest::newRow("5") << QVariant(qint64(5)) << QString() << Phase::failed("Not for this system.");
        QTest::newRow("6") << QVariant(6) << QString() << Phase::upToDate();
        // QVariant would happily convert the text "3" to a number, so this row holds the driver to
        // the stored type: text counts as no reason.
        QTest::newRow("text, not a number") << QVariant(QStringLiteral("3")) << QString() << Phase::upToDate();
    }
    void notFoundReasons()
    {
        QFETCH(QVariant, reason);
        QFETCH(QString, suggestion);
        QFETCH(Phase, expected);
        ScriptedFixture f;
        UpdateError error;
        error.code = noUpdateError;
        error.localizedDescription = QStringLiteral("Not for this system.");
        error.localizedRecoverySuggestion = suggestion;
        // An invalid QVariant stands for a key that is left out, not for a key with an empty
        // value.
        if (reason.isValid())
            error.userInfo.insert(QString::fromLatin1(noUpdateFoundReasonKey), reason);
        f.driver().showUpdateNotFound(error, f.log.acknowledgement());
        QCOMPARE(f.driver().phase(), expected);
        QVERIFY(f.driver().isShowing());
    }

    // The second value in the braces is false for a find the user did not ask for. The driver then
    // keeps the update waiting without a window, and the stage only decides the phase once the
    // window opens: 0 gives available, 2 gives ready.
    void backgroundFindWithTheWindowClosed_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<Phase>("opensAt");
        QTest::newRow("not downloaded") << 0 << Phase::available();
        QTest::newRow("ready to install") << 2 << Phase::ready();
    }
    void backgroundFindWithTheWindowClosed()
    {
        QFETCH(int, stage);
        QFETCH(Phase, opensAt);
        ScriptedFixture f;
        // The backend refuses new checks for the whole case, so when canCheck turns true below it
        // can only be because an update is waiting to be shown.
        f.backend->setCanCheck(false);
        UpdateDriver &d = f.driver();
        QSignalSpy waiting(f.updater.get(), &Updater::waitingVersionChanged);
        QVERIFY(!f.updater->canCheck());
        d.showUpdateFound(ScriptedFixture::item("1.2.0"), {stage, false}, f.log.reply());
        QCOMPARE(f.host.presented, 0);
        QCOMPARE(d.phase(), Phase::checking());
        QCOMPARE(f.updater->waitingVersion(), QStringLiteral("1.2.0"));
        QCOMPARE(waiting.count(), 1);
        QVERIFY(f.updater->canCheck());
        QVERIFY(f.updater->validateMenuItem());

        // Bringing the update into focus opens the window and ends the waiting state, but the
        // reply stays pending until the user chooses.
        d.showUpdateInFocus();
        QCOMPARE(f.host.presented, 1);
        QCOMPARE(d.phase(), opensAt);
        QCOMPARE(f.updater->waitingVersion(), std::nullopt);
        QVERIFY(f.log.replies.isEmpty());

        // Shown again while open only brings the window forward.
        d.showUpdateInFocus();
        QCOMPARE(f.host.presented, 1);
        QCOMPARE(f.host.broughtToFront, 1);
    }

    // Download fills the first 0.9 of the bar and extraction the last 0.1. With 20 and 30 of 100
    // received, the fraction is 0.5 * 0.9 = 0.45. Receiving 150 of 100 is held at 0.9, and without
    // an expected length there is no fraction at all.
    void progress_data()
    {
        QTest::addColumn<quint64>("expected");
        QTest::addColumn<QList<quint64>>("chunks");
        QTest::addColumn<Phase>("afterData");
        QTest::newRow("no expected length") << quint64(0) << QList<quint64>{10, 20} << Phase::downloading();
        QTest::newRow("half") << quint64(100) << QList<quint64>{20, 30} << Phase::downloading(0.45);
        QTest::newRow("all") << quint64(100) << QList<quint64>{100} << Phase::downloading(0.9);
        QTest::newRow("more than expected") << quint64(100) << QList<quint64>{100, 50} << Phase::downloading(0.9);
    }
    void progress()
    {
        QFETCH(quint64, expected);
        QFETCH(QList<quint64>, chunks);
        QFETCH(Phase, afterData);
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        d.showUserInitiatedUpdateCheck(f.log.cancellation());
        d.showUpdateFound(ScriptedFixture::item("1.2.0"), {0, true}, f.log.reply());
        // Choosing install answers the reply at once and moves to downloading without a fraction,
        // before the backend reports that a download has begun.
        d.install();
        QCOMPARE(f.log.replies, QList<Choice>{Choice::install});
        QCOMPARE(d.phase(), Phase::downloading());
        d.showDownloadInitiated(f.log.cancellation());
        if (expected)
            d.showDownloadDidReceiveExpectedContentLength(expected);
        for (quint64 chunk : chunks)
            d.showDownloadDidReceiveData(chunk);
        QCOMPARE(d.phase(), afterData);
        // Extraction starts from 0.9 whatever the download reached, even when its length was
        // unknown and no fraction was shown.
        d.showDownloadDidStartExtractingUpdate();
        QCOMPARE(d.phase(), Phase::downloading(0.9));
        d.showExtractionReceivedProgress(0.5);
        QCOMPARE(d.phase().kind, Phase::Kind::Downloading);
        // 0.9 + 0.1 * 0.5 is 0.95, compared loosely because the sum need not be exact in binary
        // floating point.
        QVERIFY(qFuzzyCompare(*d.phase().fraction, 0.95));
        d.showExtractionReceivedProgress(7.0); // never past the end of the bar
        QCOMPARE(d.phase(), Phase::downloading(1.0));
        // Input is clamped to 0 to 1 before scaling, so -1 gives 0.9. The bar follows the latest
        // value even when that moves it back from 1.0.
        d.showExtractionReceivedProgress(-1.0);
        QCOMPARE(d.phase(), Phase::downloading(0.9));
    }

    // The reply was used up by install, so cancelling has only the download's cancellation to run,
    // and it runs once even though the window closes as well.
    void cancelDuringDownload()
    {
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        d.showUpdateFound(ScriptedFixture::item("1.2.0"), {0, true}, f.log.reply());
        d.install();
        d.showDownloadInitiated(f.log.cancellation());
        d.showDownloadDidReceiveExpectedContentLength(100);
        d.showDownloadDidReceiveData(10);
        d.cancel();
        QCOMPARE(f.log.cancellations, 1);
        QVERIFY(!f.host.isOpen());
        QVERIFY(!d.isShowing());
        // screenClosed found nothing more to answer.
        QCOMPARE(f.log.replies, QList<Choice>{Choice::install});
        QCOMPARE(f.log.acknowledgements, 0);
    }

    // Once extraction has begun, cancel no longer runs the download's cancellation. The driver
    // closes the window, remembers the wish, and answers skip when the backend later reports that
    // the update is ready.
    void cancelDuringExtraction()
    {
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        d.showUpdateFound(ScriptedFixture::item("1.2.0"), {0, true}, f.log.reply());
        d.install();
        d.showDownloadInitiated(f.log.cancellation());
        d.showDownloadDidStartExtractingUpdate();
        d.cancel();
        QCOMPARE(f.log.cancellations, 0);
        QVERIFY(d.cancelledWhileExtracting());
        QVERIFY(!f.host.isOpen());

        // A separate log keeps this answer apart from the install already recorded in the
        // fixture's log.
        BlockLog ready;
        d.showReadyToInstallAndRelaunch(ready.reply());
        QCOMPARE(ready.replies, QList<Choice>{Choice::skip});
        // The flag is good for one ready report; it is cleared with the answer, and no window is
        // opened for it.
        QVERIFY(!d.cancelledWhileExtracting());
        QCOMPARE(f.host.presented, 1);
    }

    // With no window open there is nobody to ask, so ready is answered with dismiss straight away.
    // With a window open the reply waits for the user.
    void readyToInstall_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("window closed") << false;
        QTest::newRow("window open") << true;
    }
    void readyToInstall()
    {
        QFETCH(bool, open);
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        if (open)
            d.showUserInitiatedUpdateCheck(f.log.cancellation());
        d.showReadyToInstallAndRelaunch(f.log.reply());
        if (!open) {
            QCOMPARE(f.log.replies, QList<Choice>{Choice::dismiss});
            QCOMPARE(f.host.presented, 0);
            return;
        }
        QVERIFY(f.log.replies.isEmpty());
        QCOMPARE(d.phase(), Phase::ready());
        // "Install" in ready answers 1 and the phase stays.
        d.install();
        QCOMPARE(f.log.replies, QList<Choice>{Choice::install});
        QCOMPARE(d.phase(), Phase::ready());
    }

    // The app is told to quit for the install but has not terminated. The driver closes the window
    // and keeps the retry callback, which also keeps the menu item usable while the backend
    // refuses checks.
    void installingWhileNotTerminated()
    {
        ScriptedFixture f;
        f.backend->setCanCheck(false);
        UpdateDriver &d = f.driver();
        d.showUserInitiatedUpdateCheck(f.log.cancellation());
        d.showReadyToInstallAndRelaunch(f.log.reply());
        d.restart();
        QCOMPARE(f.log.replies, QList<Choice>{Choice::install});
        d.showInstallingUpdate(false, f.log.retry());
        QVERIFY(!f.host.isOpen());
        QVERIFY(d.hasRetryTermination());
        QVERIFY(f.updater->canCheck());

        d.showUpdateInFocus();
        QCOMPARE(f.host.presented, 2);
        QCOMPARE(d.phase(), Phase::ready());
        // The ready reply is already spent, so restart now goes to the retry callback. Unlike a
        // reply it is not used up: two presses give two retries and it is still held.
        d.restart();
        d.restart();
        QCOMPARE(f.log.retries, 2);
        QVERIFY(d.hasRetryTermination());

        // With true the app has terminated, so the phase moves on to installing.
        d.showInstallingUpdate(true, f.log.retry());
        QCOMPARE(d.phase(), Phase::installing());
    }

    // Acknowledged inside the call for both values of the flag, with no window to wait for.
    void installedAndRelaunchedAcknowledgesAtOnce()
    {
        ScriptedFixture f;
        f.driver().showUpdateInstalledAndRelaunched(false, f.log.acknowledgement());
        f.driver().showUpdateInstalledAndRelaunched(true, f.log.acknowledgement());
        QCOMPARE(f.log.acknowledgements, 2);
        QCOMPARE(f.host.presented, 0);
    }

    // Only listed codes in the updater's own domain get a friendlier message. 4009 is listed and
    // 4000 is not, so the match is by code and not by range; 1002 from another domain keeps its
    // own description.
    void errorCodes_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString domain = QString::fromLatin1(errorDomain);
        const QString connection = QStringLiteral("The update server can’t be reached. Check your connection and try again.");
        const QString verification = QStringLiteral("The update couldn’t be verified, so nothing was installed.");
        QTest::newRow("1002") << domain << 1002 << connection;
        QTest::newRow("2001") << domain << 2001 << connection;
        QTest::newRow("3001") << domain << 3001 << verification;
        QTest::newRow("3002") << domain << 3002 << verification;
        QTest::newRow("4009") << domain << 4009 << verification;
        QTest::newRow("other code") << domain << 4000 << "Own words.";
        QTest::newRow("other domain") << "Elsewhere" << 1002 << "Own words.";
    }
    // The error arrives while a choice is still pending. The driver drops that reply without
    // calling it, shows the failure, and holds the acknowledgement until the user dismisses the
    // window.
    void errorCodes()
    {
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, message);
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        d.showUserInitiatedUpdateCheck(f.log.cancellation());
        d.showUpdateFound(ScriptedFixture::item("1.2.0"), {0, true}, f.log.reply());
        UpdateError error;
        error.domain = domain;
        error.code = code;
        error.localizedDescription = QStringLiteral("Own words.");
        d.showUpdaterError(error, f.log.acknowledgement());
        QCOMPARE(d.phase(), Phase::failed(message));
        QVERIFY(!d.hasChoice());
        QCOMPARE(f.log.droppedReplies, 1); // the backend hears "later" for the dropped reply
        QCOMPARE(f.log.acknowledgements, 0);
        d.dismiss();
        QCOMPARE(f.log.acknowledgements, 1);
    }

    // With no window to show the failure in, the error is acknowledged at once and the waiting
    // version is forgotten, so the menu stops offering it.
    void updaterErrorWithTheWindowClosed()
    {
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        d.showUpdateFound(ScriptedFixture::item("1.2.0"), {0, false}, f.log.reply());
        QVERIFY(d.waitingVersion());
        UpdateError error;
        error.code = 2001;
        d.showUpdaterError(error, f.log.acknowledgement());
        QCOMPARE(f.log.acknowledgements, 1);
        QCOMPARE(d.waitingVersion(), std::nullopt);
        QCOMPARE(f.host.presented, 0);
    }

    // Each find starts its own changelog request, and only the newest may change the releases. The
    // driver is built directly here so that the test decides when, and in which order, the
    // requests finish.
    void twoFindsInARowWithALateChangelog()
    {
        // Declared before the driver because the loader captures it by reference and the driver is
        // destroyed first.
        QList<Platform::SharedResult<std::optional<CorvelKit::Changelog>>> pending;
        UpdateDriver d([](UpdateDriver &) {}, [] {},
                       [&pending]() -> QCoro::Task<std::optional<CorvelKit::Changelog>> {
                           // The copy put in the list and the one awaited share one result, so
                           // setValue on the copy resumes the waiting request.
                           Platform::SharedResult<std::optional<CorvelKit::Changelog>> result;
                           pending.append(result);
                           co_return co_await result;
                       });
        BlockLog log;
        const auto changelog = CorvelKit::Changelog::fromMarkdown(
            u"## 1.3.0\n### New Features\n- Three\n## 1.2.0\n### Fixes\n- Two\n");
        d.showUpdateFound(ScriptedFixture::item("1.2.0"), {0, true}, log.reply());
        d.showUpdateFound(ScriptedFixture::item("1.3.0"), {0, true}, log.reply());
        QCOMPARE(pending.size(), 2);
        QSignalSpy releases(&d, &UpdateDriver::releasesChanged);
        // The second request finishes first. Both sections of its changelog are kept in the order
        // written, so 1.3.0 comes first.
        pending[1].setValue(changelog);
        QTRY_COMPARE(releases.count(), 1);
        QCOMPARE(d.releases().size(), 2);
        QCOMPARE(d.releases().first().version, QStringLiteral("1.3.0"));
        // The first check's changelog, arriving late, changes nothing.
        pending[0].setValue(CorvelKit::Changelog::fromMarkdown(u"## 1.2.0\n### Fixes\n- Other\n"));
        // Gives the late request a chance to resume; without it the checks below would pass merely
        // because nothing had run yet.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(d.releases().size(), 2);
        QCOMPARE(releases.count(), 1);
        // A changelog that couldn't be had keeps the notes.
        d.showUpdateFound(ScriptedFixture::item("1.3.0"), {0, true}, log.reply());
        // A new find empties the old list of two immediately, before its changelog arrives. It
        // asks again even though the version is the same, which is the third request finished
        // below.
        QCOMPARE(d.releases().size(), 0);
        pending[2].setValue(std::nullopt);
        QCoreApplication::processEvents();
        QCOMPARE(d.releases().size(), 0);
    }

    // Closing the window counts as an answer to whatever is outstanding: dismiss for a pending
    // reply, the cancellation for a running download. After install the reply is spent, so the
    // second row must not gain a dismiss.
    void closingTheWindow_data()
    {
        QTest::addColumn<bool>("downloading");
        QTest::newRow("reply pending") << false;
        QTest::newRow("download running") << true;
    }
    void closingTheWindow()
    {
        QFETCH(bool, downloading);
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        d.showUpdateFound(ScriptedFixture::item("1.2.0"), {0, true}, f.log.reply());
        if (downloading) {
            d.install();
            d.showDownloadInitiated(f.log.cancellation());
        }
        f.host.close(); // the window's own close button
        QVERIFY(!d.isShowing());
        if (downloading) {
            QCOMPARE(f.log.cancellations, 1);
            QCOMPARE(f.log.replies, QList<Choice>{Choice::install});
        } else {
            QCOMPARE(f.log.cancellations, 0);
            QCOMPARE(f.log.replies, QList<Choice>{Choice::dismiss});
        }
    }

    // Restart answers like install when the update is only available. Install and restart leave
    // the window open to show what follows; the other three close it.
    void actionsAnswer_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QList<Choice>>("replies");
        QTest::addColumn<bool>("closes");
        QTest::newRow("skip") << "skip" << QList<Choice>{Choice::skip} << true;
        QTest::newRow("later") << "later" << QList<Choice>{Choice::dismiss} << true;
        QTest::newRow("install") << "install" << QList<Choice>{Choice::install} << false;
        QTest::newRow("restart from available") << "restart" << QList<Choice>{Choice::install} << false;
        QTest::newRow("dismiss") << "dismiss" << QList<Choice>{Choice::dismiss} << true; // answered by closing
    }
    void actionsAnswer()
    {
        QFETCH(QString, action);
        QFETCH(QList<Choice>, replies);
        QFETCH(bool, closes);
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        d.showUpdateFound(ScriptedFixture::item("1.2.0"), {0, true}, f.log.reply());
        CorvelKit::UpdateActions actions = d.actions();
        // Lookup is by at(), which throws for a name not in the map, so a mistyped row cannot pass
        // silently.
        const std::map<QString, std::function<void()>> byName{{"skip", actions.skip},       {"later", actions.later},
                                                               {"install", actions.install}, {"restart", actions.restart},
                                                               {"dismiss", actions.dismiss}};
        byName.at(action)();
        QCOMPARE(f.log.replies, replies);
        QCOMPARE(f.host.isOpen(), !closes);
        if (action == QLatin1String("install"))
            QCOMPARE(d.phase(), Phase::downloading());
    }

    // Only an https link is handed to the opener. In every row the update is put off and the
    // window closes, even when there was no link to open.
    void learnMore_data()
    {
        QTest::addColumn<QUrl>("info");
        QTest::addColumn<bool>("opens");
        QTest::newRow("none") << QUrl() << false;
        QTest::newRow("https") << QUrl("https://example.com/pelmora/1.2") << true;
        QTest::newRow("plain http is not opened") << QUrl("http://example.com/pelmora/1.2") << false;
    }
    void learnMore()
    {
        QFETCH(QUrl, info);
        QFETCH(bool, opens);
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        d.showUpdateFound(ScriptedFixture::item("1.2.0", false, true, info), {0, true}, f.log.reply());
        d.learnMore();
        QCOMPARE(m_opener.opened, opens ? QList<QUrl>{info} : QList<QUrl>{});
        QCOMPARE(f.log.replies, QList<Choice>{Choice::dismiss});
        QVERIFY(!f.host.isOpen());
    }

    // The backend ends the installation itself, so the reply is dropped without an answer and the
    // host is not asked to close a window that never opened. The version stays readable; only the
    // waiting state is cleared.
    void dismissInstallationWhileClosed()
    {
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        d.showUpdateFound(ScriptedFixture::item("1.2.0"), {0, false}, f.log.reply());
        d.dismissUpdateInstallation();
        QCOMPARE(d.waitingVersion(), std::nullopt);
        QVERIFY(!d.hasChoice());
        QVERIFY(f.log.replies.isEmpty());
        QCOMPARE(f.host.closed, 0);
        QCOMPARE(d.version(), QStringLiteral("1.2.0"));
    }

    // Signals report changes of value, not calls. The first download moves the phase from checking
    // to downloading; the zero length, the data and the second start leave it there, so one signal
    // is seen. Finding 1.2.0 twice likewise announces the version once.
    void observableFieldsAnnounceOnlyChanges()
    {
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        QSignalSpy phase(&d, &UpdateDriver::phaseChanged);
        QSignalSpy version(&d, &UpdateDriver::versionChanged);
        d.showDownloadInitiated(f.log.cancellation());
        d.showDownloadDidReceiveExpectedContentLength(0);
        d.showDownloadDidReceiveData(5); // no length: the phase stays
        d.showDownloadInitiated(f.log.cancellation());
        QCOMPARE(phase.count(), 1);
        d.showUpdateFound(ScriptedFixture::item("1.2.0"), {0, false}, f.log.reply());
        d.showUpdateFound(ScriptedFixture::item("1.2.0"), {0, false}, f.log.reply());
        QCOMPARE(version.count(), 1);
    }

    // Follows one update through the screen object the host was given: driver state appears in the
    // prompt, and the prompt's install comes back as the driver's reply.
    void screenFollowsTheDriver()
    {
        ScriptedFixture f;
        UpdateDriver &d = f.driver();
        d.showUpdateFound(ScriptedFixture::item("1.2.0", true), {0, true}, f.log.reply());
        // The cast gives null for any other content, and the check after it stops the case before
        // the pointer is used.
        auto *screen = qobject_cast<UpdateScreen *>(f.host.content());
        QVERIFY(screen);
        QCOMPARE(f.host.lastQml.fileName(), QStringLiteral("UpdateScreen.qml"));
        QCOMPARE(screen->prompt()->title(), QStringLiteral("An important update to Pelmora is available"));
        QCOMPARE(screen->prompt()->to(), QStringLiteral("1.2.0"));
        screen->prompt()->install();
        QCOMPARE(f.log.replies, QList<Choice>{Choice::install});
        QCOMPARE(screen->prompt()->inputs().phase, Phase::downloading());
        d.showDownloadInitiated(f.log.cancellation());
        d.showDownloadDidReceiveExpectedContentLength(100);
        d.showDownloadDidReceiveData(50);
        // 50 of 100 received is 0.5 * 0.9, the same scaled fraction as the bar, so it is spoken as
        // 45% and not 50%.
        QCOMPARE(screen->prompt()->mainAccessibleValue(), QStringLiteral("45%"));
    }

private:
    Platform::RecordingUrlOpener m_opener;
};

// The class has Q_OBJECT but lives in a .cpp, so the moc output must be included below it; without
// that its meta-object would be undefined when linking.
PELMORA_TEST_MAIN_GUI(UpdateDriverTest)
#include "tst_UpdateDriver.moc"
