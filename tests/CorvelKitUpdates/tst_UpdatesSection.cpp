/*
 * Checks what the updates section says and does. The wording is tested through static functions
 * that are handed the present time, so no clock runs between making a date and describing it. The
 * live section is then built over a ScriptedFixture's updater, where changes to the backend and
 * the driver have to come through as new texts and signals, and presses and toggles have to reach
 * the backend.
 */
#include "CorvelKitUpdates/UpdatesSection.h"
#include "UpdatesTestSupport.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

class UpdatesSectionTest : public QObject
{
    Q_OBJECT

private slots:
    void statusText_data()
    {
        QTest::addColumn<QString>("waiting");
        QTest::addColumn<qint64>("checkedSecondsAgo"); // -1: never
        QTest::addColumn<QString>("text");
        // Both a waiting version and a check a minute ago are given: the waiting update wins.
        QTest::newRow("waiting") << "1.2.0" << qint64(60) << "Pelmora 1.2.0 is available";
        QTest::newRow("never checked") << "" << qint64(-1) << "Not checked yet";
        QTest::newRow("just now") << "" << qint64(0) << "Last checked now";
        QTest::newRow("seconds") << "" << qint64(5) << "Last checked 5 seconds ago";
        QTest::newRow("one minute") << "" << qint64(60) << "Last checked 1 minute ago";
        // 59 × 60 = 3540 seconds is the longest span here. It stays under an hour because this
        // test runs on the real clock, and longer spans depend on the calendar day.
        QTest::newRow("minutes") << "" << qint64(59 * 60) << "Last checked 59 minutes ago";
    }
    void statusText()
    {
        QFETCH(QString, waiting);
        QFETCH(qint64, checkedSecondsAgo);
        QFETCH(QString, text);
        // One reading serves both the date and the comparison, so the row's seconds are exact.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const std::optional<QString> waitingVersion = waiting.isEmpty() ? std::nullopt : std::optional(waiting);
        const std::optional<QDateTime> checked =
            checkedSecondsAgo < 0 ? std::nullopt : std::optional(now.addSecs(-checkedSecondsAgo));
        QCOMPARE(UpdatesSection::statusText(waitingVersion, checked, QStringLiteral("Pelmora"), now), text);
    }

    void relativeDates_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("text");
        // Local noon keeps the calendar-day counts clear of midnight.
        const QDateTime noon(QDate(2026, 6, 15), QTime(12, 0));
        QTest::newRow("hours today") << noon.addSecs(-3 * 3600) << noon << "3 hours ago";
        QTest::newRow("one hour") << noon.addSecs(-3600) << noon << "1 hour ago";
        QTest::newRow("yesterday") << noon.addDays(-1) << noon << "yesterday";
        // 13 hours before noon is 23:00 the day before: the calendar day decides, and the text is
        // not "13 hours ago".
        QTest::newRow("late yesterday, under a day") << noon.addSecs(-13 * 3600) << noon << "yesterday";
        QTest::newRow("days") << noon.addDays(-3) << noon << "3 days ago";
        // 8 days hold one full week and 15 days hold two, which gives "last week" here and a count
        // in the next row.
        QTest::newRow("last week") << noon.addDays(-8) << noon << "last week";
        QTest::newRow("weeks") << noon.addDays(-15) << noon << "2 weeks ago";
        // 40 days before 15 June is 6 May, one month back; the 100 days of the next row reach 7
        // March, three months back.
        QTest::newRow("last month") << noon.addDays(-40) << noon << "last month";
        QTest::newRow("months") << noon.addDays(-100) << noon << "3 months ago";
        // 400 days before is 11 May 2025, and 800 days before is 6 April 2024.
        QTest::newRow("last year") << noon.addDays(-400) << noon << "last year";
        QTest::newRow("years") << noon.addDays(-800) << noon << "2 years ago";
        QTest::newRow("in the future") << noon.addSecs(120) << noon << "in 2 minutes";
        QTest::newRow("tomorrow") << noon.addDays(1) << noon << "tomorrow";
    }
    void relativeDates()
    {
        QFETCH(QDateTime, date);
        QFETCH(QDateTime, now);
        QFETCH(QString, text);
        QCOMPARE(UpdatesSection::relativeDate(date, now), text);
    }

    void followsTheUpdater()
    {
        ScriptedFixture f;
        UpdatesSection section(*f.updater);
        QSignalSpy status(&section, &UpdatesSection::statusTextChanged);
        QSignalSpy button(&section, &UpdatesSection::buttonTitleChanged);
        QCOMPARE(section.statusText(), QStringLiteral("Not checked yet"));
        QCOMPARE(section.buttonTitle(), QStringLiteral("Check Now"));

        f.backend->setLastCheck(QDateTime::currentDateTimeUtc().addSecs(-120));
        // The backend's date arrives through the event loop and is waited for, whereas the
        // driver's news further down shows in the section at once.
        QTRY_COMPARE(status.count(), 1);
        QCOMPARE(section.statusText(), QStringLiteral("Last checked 2 minutes ago"));
        // The button's title depends on a waiting update and not on the date, so it must not be
        // announced here.
        QCOMPARE(button.count(), 0);

        f.driver().showUpdateFound(ScriptedFixture::item("1.2.0"), {0, false}, f.log.reply());
        QCOMPARE(section.statusText(), QStringLiteral("Pelmora 1.2.0 is available"));
        QCOMPARE(section.buttonTitle(), QStringLiteral("Update…"));
        QCOMPARE(status.count(), 2);
        QCOMPARE(button.count(), 1);

        // With no window open the button asks the backend for a check of the user's own.
        section.pressButton();
        QCOMPARE(f.backend->userChecks, 1);
        // Opens the window for the update already found, so that the next press brings it forward
        // and starts no second check.
        f.driver().showUpdateInFocus();
        QVERIFY(f.host.isOpen());
        section.pressButton();
        QCOMPARE(f.backend->userChecks, 1);
        QCOMPARE(f.host.broughtToFront, 1);
    }

    void toggleWritesOnlyWhenChanged()
    {
        ScriptedFixture f;
        // Set before the section is made, since the section reads the setting at creation. Changes
        // made this way don't count as writes; `automaticWrites` holds those that come through the
        // updater.
        f.backend->setAutomatic(false);
        UpdatesSection section(*f.updater);
        QVERIFY(!section.checksAutomatically());
        QVERIFY(f.backend->automaticWrites.isEmpty()); // showing writes nothing
        section.setChecksAutomatically(false);
        QVERIFY(f.backend->automaticWrites.isEmpty());
        section.setChecksAutomatically(true);
        QCOMPARE(f.backend->automaticWrites, QList<bool>{true});
        // A change made elsewhere shows once the section is made anew.
        f.backend->setAutomatic(false);
        QVERIFY(section.checksAutomatically());
        // The old section still says true while a new one reads the backend's false.
        QVERIFY(!UpdatesSection(*f.updater).checksAutomatically());
    }
};

PELMORA_TEST_MAIN_GUI(UpdatesSectionTest)
#include "tst_UpdatesSection.moc"
