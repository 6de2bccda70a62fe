/*
 * Turns the updater's state into the two strings the section shows, and passes the button and the
 * switch back to the updater. Updater signals lead to refresh(), which builds both strings again
 * and compares them with the copies kept from last time, so a change signal goes out only when the
 * words differ. The copies serve that comparison alone: readers get text built at the moment they
 * ask. The updater is held weakly, so once it is gone the strings fall back and the actions reach
 * nothing.
 */
#include "CorvelKitUpdates/UpdatesSection.h"

#include <QDate>

namespace CorvelKitUpdates {

UpdatesSection::UpdatesSection(QObject *parent)
    : UpdatesSection(Updater::shared(), parent)
{
}

UpdatesSection::UpdatesSection(Updater &updater, QObject *parent)
    : QObject(parent)
    , m_updater(&updater)
    , m_checksAutomatically(updater.updater().automaticallyChecksForUpdates())
{
    connect(&updater, &Updater::waitingVersionChanged, this, &UpdatesSection::refresh);
    connect(&updater, &Updater::lastCheckedChanged, this, &UpdatesSection::refresh);
    // Seeds the copies refresh() compares with; left empty, the first updater signal would report
    // a change even where the text had stayed the same.
    m_status = statusText();
    m_button = buttonTitle();
}

QString UpdatesSection::statusText() const
{
    if (!m_updater)
        return {};
    return statusText(m_updater->waitingVersion(), m_updater->lastChecked(), m_updater->appName(),
                      QDateTime::currentDateTimeUtc());
}

QString UpdatesSection::buttonTitle() const
{
    return m_updater && m_updater->waitingVersion() ? QStringLiteral("Update…") : QStringLiteral("Check Now");
}

void UpdatesSection::refresh()
{
    const QString status = statusText();
    if (status != m_status) {
        m_status = status;
        emit statusTextChanged();
    }
    const QString button = buttonTitle();
    if (button != m_button) {
        m_button = button;
        emit buttonTitleChanged();
    }
}

void UpdatesSection::setChecksAutomatically(bool checks)
{
    // Setting the present value ends here, so a switch bound both ways doesn't echo back and
    // forth.
    if (checks == m_checksAutomatically)
        return;
    m_checksAutomatically = checks;
    if (m_updater)
        m_updater->updater().setAutomaticallyChecksForUpdates(checks);
    emit checksAutomaticallyChanged();
}

void UpdatesSection::pressButton()
{
    if (m_updater)
        m_updater->checkForUpdates();
}

QString UpdatesSection::statusText(const std::optional<QString> &waitingVersion,
                                   const std::optional<QDateTime> &lastChecked, const QString &appName,
                                   const QDateTime &now)
{
    if (waitingVersion)
        return appName + u' ' + *waitingVersion + QStringLiteral(" is available");
    if (!lastChecked)
        return QStringLiteral("Not checked yet");
    return QStringLiteral("Last checked ") + relativeDate(*lastChecked, now);
}

namespace {
QString count(qint64 n, const char *unit)
{
    return QString::number(n) + u' ' + QLatin1String(unit) + (n == 1 ? QString() : QStringLiteral("s"));
}
} // namespace

QString UpdatesSection::relativeDate(const QDateTime &date, const QDateTime &now)
{
    const qint64 seconds = date.secsTo(now); // positive: in the past
    const bool past = seconds >= 0;
    const qint64 span = past ? seconds : -seconds;
    auto phrase = [past](const QString &amount) {
        return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
    };
    if (span < 1)
        return QStringLiteral("now");
    if (span < 60)
        return phrase(count(span, "second"));
    // Division drops the remainder: 150 seconds give 150 / 60 = 2, so "2 minutes ago".
    if (span < 3600)
        return phrase(count(span / 60, "minute"));
    // Days and longer count calendar days in local time, as a person reads them.
    const qint64 days = now.toLocalTime().date().toJulianDay() - date.toLocalTime().date().toJulianDay();
    // 23:00 seen at 01:00 the next morning is a span of 7200 seconds but a dayspan of 1, so it
    // passes over the hours and reads "yesterday".
    const qint64 dayspan = days < 0 ? -days : days;
    if (span < 86400 && dayspan == 0)
        return phrase(count(span / 3600, "hour"));
    if (dayspan <= 1)
        return past ? QStringLiteral("yesterday") : QStringLiteral("tomorrow");
    if (dayspan < 7)
        return phrase(count(dayspan, "day"));
    if (dayspan < 30) {
        // 7 to 13 days give 1 and read "last week"; 29 days give 29 / 7 = 4 weeks.
        const qint64 weeks = dayspan / 7;
        if (weeks == 1)
            return past ? QStringLiteral("last week") : QStringLiteral("next week");
        return phrase(count(weeks, "week"));
    }
    if (dayspan < 365) {
        // A month counts as 30 days: 45 days read "last month", and 364 days give 364 / 30 = 12,
        // so "12 months ago".
        const qint64 months = dayspan / 30;
        if (months == 1)
            return past ? QStringLiteral("last month") : QStringLiteral("next month");
        return phrase(count(months, "month"));
    }
    const qint64 years = dayspan / 365;
    if (years == 1)
        return past ? QStringLiteral("last year") : QStringLiteral("next year");
    return phrase(count(years, "year"));
}

} // namespace CorvelKitUpdates
