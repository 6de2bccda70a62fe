/*
 * Formats a number for a locale and works out, place by place, how the old text turns into the new
 * one. A new value goes through reformat(true), which pairs old and new characters and counts the
 * change; format and locale changes go through reformat(false), which replaces the text with
 * nothing rolling. settle() is called once the roll has played, to leave only the current text.
 */
#include "CorvelKit/controls/RollingNumber.h"

#include <QCoreApplication>
#include <QEvent>


#include <cmath>

namespace CorvelKit {

QString RollingNumberModel::format(double value, const QLocale &locale, std::optional<int> fractionDigits)
{
    if (fractionDigits)
        return locale.toString(value, 'f', *fractionDigits);
    if (!std::isfinite(value))
        return locale.toString(value);
    // Rounds to three places, then trims: in an English locale 1.5 goes from "1.500" to "1.5", and
    // 2 from "2.000" to "2".
    QString text = locale.toString(value, 'f', 3);
    // The standard style drops trailing zeros of the fraction, and the separator with them.
    const QString point = locale.decimalPoint();
    const qsizetype at = text.lastIndexOf(point);
    if (at >= 0) {
        const QString zero = locale.zeroDigit();
        while (text.endsWith(zero) && text.size() > at + point.size())
            text.chop(zero.size());
        if (text.size() == at + point.size())
            text.chop(point.size());
    }
    return text;
}

QList<RollingNumberModel::Cell> RollingNumberModel::cells(const QString &from, const QString &to)
{
    const qsizetype places = std::max(from.size(), to.size());
    QList<Cell> cells;
    cells.reserve(places);
    // Counts places from the right, leftmost first in the list. "99" to "100" gives an empty place
    // turning into 1, then two 9s turning into 0.
    for (qsizetype place = places; place > 0; --place) {
        Cell cell;
        if (from.size() >= place)
            cell.from = from.at(from.size() - place);
        if (to.size() >= place)
            cell.to = to.at(to.size() - place);
        const QString shown = cell.to.isEmpty() ? cell.from : cell.to;
        cell.isDigit = !shown.isEmpty() && shown.at(0).isDigit();
        cells.append(cell);
    }
    return cells;
}

MotionAnimation RollingNumberModel::animation(bool reduceMotion)
{
    return reduceMotion ? MotionAnimation::easeInOut(0.15) : Motion::standard();
}

RollingNumberModel::RollingNumberModel(QObject *parent) : QObject(parent)
{
    m_text = format(m_value, m_locale, digits());
    m_cells = cells(m_text, m_text);
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
}

bool RollingNumberModel::eventFilter(QObject *watched, QEvent *event)
{
    // The user's locale changed: write the same value the new way, without rolling.
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance() && !m_localeSet
        && QLocale() != m_locale) {
        m_locale = QLocale();
        reformat(false);
    }
    return QObject::eventFilter(watched, event);
}

std::optional<int> RollingNumberModel::digits() const
{
    return m_fractionDigits < 0 ? std::nullopt : std::optional<int>(m_fractionDigits);
}

void RollingNumberModel::setValue(double value)
{
    // NaN never equals itself, so without the second test setting NaN again would count as a
    // change each time.
    if (value == m_value || (std::isnan(value) && std::isnan(m_value)))
        return;
    // Compared before m_value is overwritten, since the direction needs the old value.
    m_increasing = value > m_value;
    m_value = value;
    emit valueChanged();
    reformat(true);
}

void RollingNumberModel::setFractionDigits(int digits)
{
    digits = std::max(-1, digits);
    if (digits == m_fractionDigits)
        return;
    m_fractionDigits = digits;
    reformat(false);
}

void RollingNumberModel::setLocale(const QLocale &locale)
{
    m_localeSet = true;
    if (locale == m_locale)
        return;
    m_locale = locale;
    reformat(false);
}

void RollingNumberModel::reformat(bool animate)
{
    const QString text = format(m_value, m_locale, digits());
    // A new value goes on even when its text is the same, as from 1.0001 to 1.0002, both "1": the
    // change is counted though no place rolls.
    if (text == m_text && !animate)
        return;
    m_cells = animate ? cells(m_text, text) : cells(text, text);
    m_text = text;
    emit textChanged();
    if (animate) {
        ++m_changes;
        emit changesChanged();
    }
}

// After "100" to "99" the first place still holds the old 1 with nothing to show; rebuilding from
// the current text alone removes it. The text stays the same, but textChanged is also the signal
// for the cells.
void RollingNumberModel::settle()
{
    const QList<Cell> settled = cells(m_text, m_text);
    if (settled == m_cells)
        return;
    m_cells = settled;
    emit textChanged();
}

QVariantList RollingNumberModel::cellList() const
{
    QVariantList list;
    for (const Cell &cell : m_cells)
        list.append(QVariantMap{{"from", cell.from}, {"to", cell.to}, {"isDigit", cell.isDigit}, {"rolls", cell.rolls()}});
    return list;
}

} // namespace CorvelKit
