/*
 * Checks when Shuffle acts on its schedule: the calculation of the next boundary in a time zone,
 * the text that announces it, and the loop that shuffles when it is reached. The loop cases put a
 * scripted shuffle on a manual clock, so hours pass at once and the wall time moves in step. They
 * start the loop, advance the clock to just before and then onto a pass, and compare the recorded
 * runs. A pass is made at once on start and then every 30 seconds. Success, failure and nothing to
 * shuffle leave different anchor and retry times, which decide the next run.
 */
#include "Pelmora/desktop/Shuffle.h"
#include "Platform/Async.h"
#include "Platform/session/PowerEvents.h"
#include "support/TestEnvironment.h"

#include "Pelmora/desktop/ShuffleTestSupport.h"

#include <QScopeGuard>
#include <QSignalSpy>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QDateTime at(const QString &iso)
{
    // The offset in the text is honoured before the conversion, so 2026-03-02T10:20:00+05:30
    // becomes 04:50 UTC. Expected and actual times are therefore compared as instants.
    return QDateTime::fromString(iso, Qt::ISODate).toUTC();
}

// Counts scheduled shuffles and fails them as told; a success moves the anchor as a real one does.
class ScriptedShuffle final : public Shuffle
{
public:
    using Shuffle::Shuffle;

    enum class Outcome { succeed, fail, nothing };
    Outcome outcome = Outcome::succeed;
    QList<QDateTime> runs;

    // As a coroutine it keeps a throw in its task, and the error reaches whoever awaits it. The
    // run is recorded before the outcome is chosen, so failed attempts count too.
    QCoro::Task<> shuffle(bool manual) override
    {
        Q_ASSERT(!manual);
        runs.append(now());
        if (outcome == Outcome::fail)
            throw std::runtime_error("The file couldn't be downloaded.");
        if (outcome == Outcome::nothing)
            throw NothingToShuffle(source());
        // The anchor has to move on success, or the change would stay due and later passes would
        // shuffle again.
        setAnchor(now());
        co_return;
    }

    int restorePasses = 0;
    QCoro::Task<> restorePending() override
    {
        ++restorePasses;
        co_return;
    }
};

// A shuffle on a manual clock whose wall time moves with it, in UTC.
struct ScheduleFixture : ShuffleFixture {
    Platform::ManualClock clock;
    Platform::FakePowerEvents power;
    QDateTime start;
    std::unique_ptr<ScriptedShuffle> scripted;

    explicit ScheduleFixture(const QString &startISO, Shuffle::Interval interval)
        : start(at(startISO))
    {
        Platform::Clock::setShared(&clock);
        own({pack(u"a"_s, false, false)}, {u"a/one"_s});
        scripted = std::make_unique<ScriptedShuffle>(*shop, displays, favourites, defaults);
        // The time source must be in place before setIsOn, which moves the anchor to now; in the
        // reverse order the anchor would be the real time and not start.
        scripted->setNow([this] { return wallTime(); });
        scripted->setCalendar(Shuffle::Calendar{QTimeZone::utc(), Qt::Monday});
        scripted->setInterval(interval);
        scripted->setIsOn(true); // anchor = start
    }
    ~ScheduleFixture()
    {
        // The shuffle goes first, while the clock its loop sleeps on still exists, and the events
        // left behind are then delivered. The shared clock is cleared last, since its pointer
        // would otherwise refer to a dead member when the next case runs.
        scripted.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        Platform::Clock::setShared(nullptr);
    }

    QDateTime wallTime() const
    {
        return start.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now()).count());
    }
    void advance(std::chrono::seconds seconds) { clock.advance(seconds); }
};

} // namespace

class ShuffleScheduleTest : public QObject
{
    Q_OBJECT

private slots:
    void nextChange_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<int>("firstWeekday");
        QTest::addColumn<Shuffle::Interval>("interval");
        QTest::addColumn<QString>("anchor");
        QTest::addColumn<QString>("next");
        using I = Shuffle::Interval;
        QTest::newRow("hour") << "UTC" << 1 << I::hour << "2026-03-02T10:20:15Z" << "2026-03-02T11:00:00Z";
        // An anchor that sits on a boundary gives the one after it, not itself; otherwise a
        // shuffle at 11:00 would be due again at once.
        QTest::newRow("hour, on the hour") << "UTC" << 1 << I::hour << "2026-03-02T10:00:00Z" << "2026-03-02T11:00:00Z";
        QTest::newRow("hour, half-hour zone") << "Asia/Kolkata" << 1 << I::hour << "2026-03-02T10:20:00+05:30"
                                              << "2026-03-02T11:00:00+05:30";
        QTest::newRow("six hours") << "UTC" << 1 << I::sixHours << "2026-03-02T05:30:00Z" << "2026-03-02T06:00:00Z";
        QTest::newRow("six hours, on the boundary") << "UTC" << 1 << I::sixHours << "2026-03-02T06:00:00Z"
                                                    << "2026-03-02T12:00:00Z";
        QTest::newRow("six hours past midnight") << "UTC" << 1 << I::sixHours << "2026-03-02T19:10:00Z"
                                                 << "2026-03-03T00:00:00Z";
        QTest::newRow("day") << "UTC" << 1 << I::day << "2026-03-02T23:59:00Z" << "2026-03-03T00:00:00Z";
        QTest::newRow("week from Monday") << "UTC" << 1 << I::week << "2026-03-02T00:00:00Z" << "2026-03-09T00:00:00Z";
        QTest::newRow("week from Sunday") << "UTC" << 7 << I::week << "2026-03-02T00:00:00Z" << "2026-03-08T00:00:00Z";
        // Berlin skips from 02:00 to 03:00, so the hour after 01:30 starts at 03:00, half an hour
        // later in real time. In the next row 02:30 summer time is followed by the second 02:00,
        // also half an hour later, although the clock face goes back.
        QTest::newRow("hour into the spring gap") << "Europe/Berlin" << 1 << I::hour << "2026-03-29T01:30:00+01:00"
                                                  << "2026-03-29T03:00:00+02:00";
        QTest::newRow("hour in the repeated hour") << "Europe/Berlin" << 1 << I::hour << "2026-10-25T02:30:00+02:00"
                                                   << "2026-10-25T02:00:00+01:00";
        // Local midnight is the boundary, not a span of 24 hours: these two days last 23 and 25
        // hours.
        QTest::newRow("day of 23 hours") << "Europe/Berlin" << 1 << I::day << "2026-03-29T00:00:00+01:00"
                                         << "2026-03-30T00:00:00+02:00";
        QTest::newRow("day of 25 hours") << "Europe/Berlin" << 1 << I::day << "2026-10-25T00:00:00+02:00"
                                         << "2026-10-26T00:00:00+01:00";
        QTest::newRow("six hours over the autumn change") << "Europe/Berlin" << 1 << I::sixHours
                                                          << "2026-10-25T01:00:00+02:00" << "2026-10-25T06:00:00+01:00";
        QTest::newRow("week over the spring change") << "Europe/Berlin" << 1 << I::week << "2026-03-23T00:00:00+01:00"
                                                     << "2026-03-30T00:00:00+02:00";
        QTest::newRow("week over the autumn change") << "Europe/Berlin" << 1 << I::week << "2026-10-19T12:00:00+02:00"
                                                     << "2026-10-26T00:00:00+01:00";
        // Santiago goes from 00:00 straight to 01:00 that night, so the day starts at 01:00 with
        // the new offset.
        QTest::newRow("a lost midnight gives the first hour") << "America/Santiago" << 1 << I::day
                                                              << "2026-09-05T12:00:00-04:00" << "2026-09-06T01:00:00-03:00";
    }
    void nextChange()
    {
        QFETCH(QString, zone);
        QFETCH(int, firstWeekday);
        QFETCH(Shuffle::Interval, interval);
        QFETCH(QString, anchor);
        QFETCH(QString, next);
        const QTimeZone timeZone(zone.toUtf8());
        QVERIFY(timeZone.isValid());
        const Shuffle::Calendar calendar{timeZone, Qt::DayOfWeek(firstWeekday)};
        QCOMPARE(Shuffle::nextChange(interval, at(anchor), calendar), at(next));
    }

    void nextChangeFollowsTheSettings()
    {
        ShuffleFixture f;
        f.defaults.setValue(Shuffle::anchorKey, at(u"2026-03-02T10:00:00Z"_s)); // a Monday
        Shuffle &shuffle = f.make();
        shuffle.setCalendar(Shuffle::Calendar{QTimeZone::utc(), Qt::Monday});
        shuffle.setInterval(Shuffle::Interval::week);
        QCOMPARE(shuffle.nextChange(), std::nullopt); // off
        shuffle.setNow([] { return at(u"2026-03-02T10:00:00Z"_s); });
        // Stored and not set, so the next Shuffle starts switched on and keeps the old anchor;
        // setIsOn would have moved it to now.
        f.defaults.setValue(Shuffle::isOnKey, true);
        Shuffle &on = f.make();
        on.setCalendar(Shuffle::Calendar{QTimeZone::utc(), Qt::Monday});
        QCOMPARE(on.nextChange(), at(u"2026-03-09T00:00:00Z"_s));
        on.setInterval(Shuffle::Interval::hour); // from the old anchor, so due at once days later
        QCOMPARE(on.nextChange(), at(u"2026-03-02T11:00:00Z"_s));
        on.setInterval(Shuffle::Interval::day);
        QCOMPARE(on.nextChange(), at(u"2026-03-03T00:00:00Z"_s));
    }

    void nextChangeText_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("text");
        QTest::newRow("today") << "en_US" << "2026-03-02T23:30:00Z" << "today at 11:30 PM";
        QTest::newRow("tomorrow") << "en_US" << "2026-03-03T00:00:00Z" << "tomorrow at 12:00 AM";
        QTest::newRow("two days ahead") << "en_US" << "2026-03-04T09:05:00Z" << "Wednesday at 9:05 AM";
        // The short style of these carries seconds, or could: never shown.
        QTest::newRow("C locale") << "C" << "2026-03-02T23:30:00Z" << "today at 23:30";
        QTest::newRow("German") << "de_DE" << "2026-03-02T09:05:00Z" << "today at 09:05";
        QTest::newRow("Finnish") << "fi_FI" << "2026-03-02T09:05:00Z" << "today at 9.05";
    }
    void nextChangeText()
    {
        QFETCH(QString, locale);
        QFETCH(QString, date);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(locale));
        const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); });
        const Shuffle::Calendar calendar{QTimeZone::utc(), Qt::Monday};
        // Some locale data puts a narrow no-break space before AM and PM. It is turned into a
        // plain space so that the text matches either way.
        QCOMPARE(Shuffle::nextChangeText(at(date), calendar, at(u"2026-03-02T10:00:00Z"_s)).replace(QChar(0x202f), u' '),
                 text);
        // The calendar decides the day: in Berlin 23:30 UTC is already tomorrow.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const Shuffle::Calendar berlin{QTimeZone("Europe/Berlin"), Qt::Monday};
        QVERIFY(Shuffle::nextChangeText(at(u"2026-03-02T23:30:00Z"_s), berlin, at(u"2026-03-02T10:00:00Z"_s))
                    .startsWith(u"tomorrow at "_s));
    }

    void shufflesOnThePassAtTheBoundary()
    {
        ScheduleFixture f(u"2026-03-02T10:20:00Z"_s, Shuffle::Interval::hour);
        f.scripted->start(f.power, f.workspace);
        QVERIFY(f.scripted->runs.isEmpty()); // the first pass runs at once, not due
        // 10:59:30 is a pass, but half a minute too early. The pass at 11:00:00 is the first one
        // due, and its success sets the anchor to 11:00, which makes the next change 12:00.
        f.advance(39min + 30s);
        QVERIFY(f.scripted->runs.isEmpty());
        f.advance(30s);
        QCOMPARE(f.scripted->runs, QList<QDateTime>{at(u"2026-03-02T11:00:00Z"_s)});
        QCOMPARE(f.scripted->anchor(), at(u"2026-03-02T11:00:00Z"_s));
        f.advance(59min + 30s);
        QCOMPARE(f.scripted->runs.size(), 1);
        f.advance(30s);
        QCOMPARE(f.scripted->runs.size(), 2);
    }

    void waitsForTheShopAndWhileShuffling()
    {
        ScheduleFixture f(u"2026-03-02T10:59:30Z"_s, Shuffle::Interval::hour);
        // The change is due from 11:00 on, and the passes until 11:05:30 leave it for different
        // reasons: loading, failed, then a shuffle in progress. It is held and not dropped, so the
        // pass at 11:06:00 runs it once.
        f.shop->setState(Shop::State::loading());
        f.scripted->start(f.power, f.workspace);
        f.advance(5min);
        QVERIFY(f.scripted->runs.isEmpty());
        f.shop->setState(Shop::State::failed(u"No shop."_s));
        f.advance(30s);
        QVERIFY(f.scripted->runs.isEmpty());
        f.shop->setState(Shop::State::ready());
        f.scripted->setIsShuffling(true);
        f.advance(30s);
        QVERIFY(f.scripted->runs.isEmpty());
        f.scripted->setIsShuffling(false);
        f.advance(30s);
        QCOMPARE(f.scripted->runs.size(), 1);
    }

    void offShufflesNothing()
    {
        ScheduleFixture f(u"2026-03-02T10:59:30Z"_s, Shuffle::Interval::hour);
        f.scripted->setIsOn(false);
        f.scripted->start(f.power, f.workspace);
        f.advance(3h);
        QVERIFY(f.scripted->runs.isEmpty());
    }

    void failureIsRetriedAfterFifteenMinutes()
    {
        ScheduleFixture f(u"2026-03-02T10:59:30Z"_s, Shuffle::Interval::hour);
        f.scripted->outcome = ScriptedShuffle::Outcome::fail;
        f.scripted->start(f.power, f.workspace);
        // Has to be announced before the pass that logs it. Qt Test also fails the case if the
        // message does not come, so this line checks that the error text is logged.
        QTest::ignoreMessage(QtCriticalMsg, "Scheduled shuffle failed: The file couldn't be downloaded.");
        f.advance(30s);
        QCOMPARE(f.scripted->runs.size(), 1);
        // A failure leaves the anchor alone, so the change stays due, and retryAt is what holds it
        // back: 11:00 plus 15 minutes. The pass at 11:14:30 is still refused.
        QCOMPARE(f.scripted->retryAt(), at(u"2026-03-02T11:15:00Z"_s));
        QCOMPARE(f.scripted->anchor(), at(u"2026-03-02T10:59:30Z"_s)); // still due
        f.advance(14min + 30s);
        QCOMPARE(f.scripted->runs.size(), 1);
        f.scripted->outcome = ScriptedShuffle::Outcome::succeed;
        f.advance(30s);
        QCOMPARE(f.scripted->runs.last(), at(u"2026-03-02T11:15:00Z"_s));
        QCOMPARE(f.scripted->retryAt(), Shuffle::distantPast);
    }

    void nothingToShuffleWaitsForTheNextBoundary()
    {
        ScheduleFixture f(u"2026-03-02T10:59:30Z"_s, Shuffle::Interval::day);
        f.scripted->setAnchor(at(u"2026-03-01T12:00:00Z"_s));
        f.scripted->outcome = ScriptedShuffle::Outcome::nothing;
        f.scripted->start(f.power, f.workspace); // due: shuffles on the first pass
        QCOMPARE(f.scripted->runs.size(), 1);
        // ScriptedShuffle throws before it touches the anchor, so it is the scheduling code that
        // moves it to now. With no retry time and the next change at midnight, the 13 hours to
        // 23:59:30 pass without a run.
        QCOMPARE(f.scripted->anchor(), at(u"2026-03-02T10:59:30Z"_s));
        QCOMPARE(f.scripted->retryAt(), Shuffle::distantPast);
        QCOMPARE(f.scripted->nextChange(), at(u"2026-03-03T00:00:00Z"_s));
        f.advance(13h);
        QCOMPARE(f.scripted->runs.size(), 1);
        f.advance(30s);
        QCOMPARE(f.scripted->runs.size(), 2);
    }

    void nothingWhileAsleepNorTenSecondsAfterWake()
    {
        ScheduleFixture f(u"2026-03-02T10:50:00Z"_s, Shuffle::Interval::hour);
        f.scripted->start(f.power, f.workspace);
        f.advance(5min);
        f.power.sleep();
        f.advance(30min); // passes at 11:00, 11:05… find it asleep
        QVERIFY(f.scripted->runs.isEmpty());
        f.advance(25s);
        f.power.wake(); // 11:25:25; the pass at 11:25:30 is inside the quiet time
        // Ten seconds from the wake at 11:25:25. The pass at 11:25:30 falls inside, so the overdue
        // change from 11:00 runs on the pass at 11:26:00.
        QCOMPARE(f.scripted->quietUntil(), at(u"2026-03-02T11:25:35Z"_s));
        f.advance(5s);
        QVERIFY(f.scripted->runs.isEmpty());
        f.advance(30s);
        QCOMPARE(f.scripted->runs, QList<QDateTime>{at(u"2026-03-02T11:26:00Z"_s)});
    }

    void restorePassesOnEveryPassAndAfterScreenChanges()
    {
        ScheduleFixture f(u"2026-03-02T10:20:00Z"_s, Shuffle::Interval::hour);
        f.scripted->setIsOn(false); // put-backs go on without the schedule
        f.scripted->start(f.power, f.workspace);
        QCOMPARE(f.scripted->restorePasses, 1);
        f.advance(30s);
        QCOMPARE(f.scripted->restorePasses, 2);
        f.advance(10s);
        for (int i = 0; i < 3; ++i)
            emit f.workspace.screensChanged();
        // Each signal waits two seconds and then makes its own pass; the three are not merged, so
        // the count goes from 2 to 5. The regular pass at 10:21:00 is not shifted by them and
        // makes 6.
        f.advance(1s);
        QCOMPARE(f.scripted->restorePasses, 2);
        f.advance(1s);
        QCOMPARE(f.scripted->restorePasses, 5);
        f.advance(18s);
        QCOMPARE(f.scripted->restorePasses, 6);
    }

    void startAgainReplacesTheLoop()
    {
        ScheduleFixture f(u"2026-03-02T10:59:30Z"_s, Shuffle::Interval::hour);
        f.scripted->start(f.power, f.workspace);
        f.scripted->start(f.power, f.workspace);
        // A second start that left the first loop asleep would show two sleepers here.
        QCOMPARE(f.clock.sleeperCount(), 1);
        f.advance(30s);
        QCOMPARE(f.scripted->runs.size(), 1);
    }
};

PELMORA_TEST_MAIN_CORE(ShuffleScheduleTest)
#include "tst_ShuffleSchedule.moc"
