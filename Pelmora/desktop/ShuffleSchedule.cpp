/*
 * Runs the schedule: a loop wakes at a fixed interval, shuffles when the next change is due and
 * then restores what is pending. The due time is worked out from the anchor, the moment of the
 * last successful or empty shuffle, and not from a timer, so a long sleep leads to one late change
 * and not to several. Power events hold the schedule back around sleep, and screen changes start
 * extra passes. The static nextChange does the calendar work in the user's zone.
 */
#include "Pelmora/desktop/Shuffle.h"

#include "Pelmora/shop/Shop.h"
#include "Platform/Logging.h"
#include "Platform/desktop/DesktopPictures.h"
#include "Platform/session/PowerEvents.h"

#include <QLocale>
#include <QRegularExpression>

using namespace std::chrono_literals;

// These two bounds are compared with the present time: distantPast as m_retryAt means no wait, and
// distantFuture as m_quietUntil means quiet until something resets it.
const QDateTime Shuffle::distantPast = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
const QDateTime Shuffle::distantFuture = QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);

void Shuffle::start()
{
    start(Platform::PowerEvents::system(), Platform::Workspace::shared());
}

void Shuffle::start(Platform::PowerEvents &power, Platform::Workspace &workspace)
{
    // A second start must first end the old loop and drop the old connections, or each event would
    // be handled twice and two loops would shuffle.
    if (m_running)
        m_running->cancel();
    for (const QMetaObject::Connection &connection : std::as_const(m_observers))
        disconnect(connection);
    m_observers.clear();

    // Nothing is shuffled from here until didWake replaces the far date with a short quiet time.
    m_observers.append(connect(&power, &Platform::PowerEvents::willSleep, this,
                               [this] { m_quietUntil = distantFuture; }));
    m_observers.append(connect(&power, &Platform::PowerEvents::didWake, this,
                               [this] { m_quietUntil = now().addSecs(quietAfterWake.count()); }));
    // The displays present now are noted before screensChanged is connected, so that they are
    // already known when the first change arrives.
    m_knownDisplays.clear();
    for (const Pelmora::Display &display : m_displays.all())
        m_knownDisplays.insert(display.id);
    // Each change gets its own pass; restorePending lets only one run at a time.
    m_observers.append(connect(&workspace, &Platform::Workspace::screensChanged, this, [this] {
        Platform::spawn(coverNewDisplays());
        Platform::spawn(restoreAfterScreenChange(QPointer<Shuffle>(this)));
    }));

    Platform::Cancellation cancellation;
    m_running = cancellation;
    Platform::spawn(loop(QPointer<Shuffle>(this), cancellation));
}

QCoro::Task<> Shuffle::loop(QPointer<Shuffle> self, Platform::Cancellation cancellation)
{
    while (!cancellation.isCancelled()) {
        if (self)
            co_await self->shuffleIfDue();
        // The shuffle may have taken a while, so both the cancellation and self are looked at
        // again before the next step.
        if (cancellation.isCancelled())
            break;
        if (self)
            co_await self->restorePending();
        co_await Platform::sleep(passInterval, cancellation);
    }
}

QCoro::Task<> Shuffle::restoreAfterScreenChange(QPointer<Shuffle> self)
{
    // The wait comes first and the object may go away during it; hence the QPointer and the test
    // after it.
    co_await Platform::sleep(afterScreenChange);
    if (self)
        co_await self->restorePending();
}

std::optional<QDateTime> Shuffle::nextChange() const
{
    // A Focus wallpaper holds the schedule until it ends.
    if (!m_isOn || m_focus)
        return std::nullopt;
    return nextChange(m_interval, m_anchor, calendar());
}

namespace {

// Zone offsets are whole quarter hours, so every hour boundary of the zone lies on
// the quarter-hour grid of UTC.
std::optional<QDateTime> nextHourBoundary(const QDateTime &after, const QTimeZone &zone, bool sixHourly)
{
    constexpr qint64 quarter = 15 * 60 * 1000;
    qint64 ms = after.toMSecsSinceEpoch();
    // Rounds down to the quarter hour. The double remainder keeps this right for negative values,
    // that is, times before 1970.
    ms -= ((ms % quarter) + quarter) % quarter;
    // Looks at most 192 quarters, or 48 hours, ahead. From 10:07 UTC in a zone at +05:30 the
    // search starts at 10:00, passes 10:15 (15:45 local) and returns 10:30 (16:00 local). In
    // six-hour steps it goes on to 12:30, which is 18:00 local. An anchor exactly on a boundary
    // gives the next one, never itself.
    for (int step = 0; step < 4 * 24 * 2; ++step) {
        ms += quarter;
        const QDateTime candidate = QDateTime::fromMSecsSinceEpoch(ms, zone);
        const QTime local = candidate.time();
        if (local.minute() == 0 && local.second() == 0 && (!sixHourly || local.hour() % 6 == 0))
            return candidate.toUTC();
    }
    return std::nullopt;
}

// The first moment of the date in the zone; a midnight lost to a clock change gives
// the first time that exists.
QDateTime startOf(QDate date, const QTimeZone &zone)
{
    return date.startOfDay(zone).toUTC();
}

} // namespace

QDateTime Shuffle::nextChange(Interval interval, const QDateTime &anchor, const Calendar &calendar)
{
    const QTimeZone zone = calendar.zone.isValid() ? calendar.zone : QTimeZone(QTimeZone::systemTimeZoneId());
    const QDate today = anchor.toTimeZone(zone).date();
    std::optional<QDateTime> next;
    qint64 fallback = 0;
    switch (interval) {
    case Interval::hour:
        next = nextHourBoundary(anchor, zone, false);
        fallback = 3600;
        break;
    case Interval::sixHours:
        next = nextHourBoundary(anchor, zone, true);
        fallback = 21600;
        break;
    case Interval::day:
        next = startOf(today.addDays(1), zone);
        fallback = 86400;
        break;
    // The search begins tomorrow, so an anchor on the first weekday itself gives the same day a
    // week later. dayOfWeek() runs from 1 for Monday to 7 for Sunday, and firstWeekday has to use
    // the same numbers.
    case Interval::week: {
        QDate date = today.addDays(1);
        while (date.isValid() && date.dayOfWeek() != calendar.firstWeekday)
            date = date.addDays(1);
        next = startOf(date, zone);
        fallback = 604800;
        break;
    }
    }
    // The result must lie after the anchor, or the schedule would be due again at once. Where the
    // calendar gives no such moment, the plain length of the interval in seconds is added.
    if (!next || !next->isValid() || *next <= anchor)
        return anchor.addSecs(fallback);
    return *next;
}

QString Shuffle::nextChangeText(const QDateTime &date, const Calendar &calendar, const QDateTime &now)
{
    const QLocale locale;
    const QDateTime local = date.toTimeZone(calendar.zone);
    // The locale's short time without its seconds, which some short styles (C's) carry.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Takes the seconds out together with the separator before them: "HH:mm:ss" becomes "HH:mm".
    format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    const QString time = locale.toString(local.time(), format);
    const QDate today = now.toTimeZone(calendar.zone).date();
    if (local.date() == today)
        return QStringLiteral("today at ") + time;
    if (local.date() == today.addDays(1))
        return QStringLiteral("tomorrow at ") + time;
    return locale.dayName(local.date().dayOfWeek(), QLocale::LongFormat) + QStringLiteral(" at ") + time;
}

QCoro::Task<> Shuffle::shuffleIfDue()
{
    const QDateTime current = now();
    const std::optional<QDateTime> due = nextChange();
    if (!due || *due > current || m_retryAt > current || m_quietUntil > current || m_isShuffling
        || m_shop.state().kind != Shop::StateKind::ready)
        co_return;

    // this may be gone once the shuffle has been awaited, so the handlers below write only to
    // locals and self is tested before any member is used.
    QPointer<Shuffle> self(this);
    std::optional<QString> failure;
    bool nothing = false;
    try {
        co_await shuffle(false);
    } catch (const NothingToShuffle &) {
        nothing = true;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    // With nothing to shuffle the anchor still moves on; otherwise the change would stay due and
    // be tried again on each pass.
    if (nothing) {
        self->setAnchor(self->now());
    } else if (failure) {
        qCCritical(lcShuffle, "Scheduled shuffle failed: %s", qUtf8Printable(*failure));
        // The anchor stays where it was, so the change remains due and is tried again once this
        // time has passed.
        self->m_retryAt = self->now().addSecs(retryDelay.count());
    } else {
        self->m_retryAt = distantPast;
    }
}
