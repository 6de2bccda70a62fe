/*
 * Keeps the settings and saved state of a wallpaper shuffle and works out what it may choose from.
 * The constructor loads the fields from the user defaults and then starts watching; later changes
 * to a stored setting go through a setter that updates the field with assign and writes the
 * defaults. choices narrows the shop's packs by the files present and by the source, and
 * emptyReason builds on its result. Whether the shuffle counts as paused comes from the displays'
 * placement records. The focus records have a JSON form of their own, in which one bad entry makes
 * the whole record none.
 */
#include "Pelmora/desktop/Shuffle.h"

#include "Pelmora/desktop/Displays.h"
#include "Pelmora/desktop/Favourites.h"
#include "Pelmora/shop/Shop.h"
#include "Platform/UserDefaults.h"

#include <QJsonDocument>
#include <QLocale>

#include <cmath>

QString Shuffle::rawValue(Interval interval)
{
    // These texts are the stored form of the setting. If one changes, a value saved under the old
    // text is no longer recognised and loads as a day.
    switch (interval) {
    case Interval::hour:
        return QStringLiteral("hour");
    case Interval::sixHours:
        return QStringLiteral("six-hours");
    case Interval::day:
        return QStringLiteral("day");
    case Interval::week:
        return QStringLiteral("week");
    }
    return {};
}

std::optional<Shuffle::Interval> Shuffle::intervalFromRawValue(QStringView text)
{
    // Compares with what rawValue writes, so the two directions can't drift apart. An interval has
    // to be in allIntervals to be read back.
    for (Interval interval : allIntervals)
        if (text == rawValue(interval))
            return interval;
    return std::nullopt;
}

QString Shuffle::rawValue(Source source)
{
    return source == Source::favourites ? QStringLiteral("favourites") : QStringLiteral("all");
}

std::optional<Shuffle::Source> Shuffle::sourceFromRawValue(QStringView text)
{
    for (Source source : allSources)
        if (text == rawValue(source))
            return source;
    return std::nullopt;
}

QString Shuffle::Choice::key() const
{
    // Must have the same form as the key Favourites::toggle builds, because choices looks this one
    // up in that list.
    return pack.slug + u'/' + colourway.slug;
}

size_t qHash(const Shuffle::Choice &choice, size_t seed) noexcept
{
    return qHashMulti(seed, choice.pack, choice.colourway);
}

// description() reads m_source, so m_source has to be initialised before m_what. Members are
// initialised in the order of their declaration, not in the order written here.
Shuffle::NothingToShuffle::NothingToShuffle(Source source) : m_source(source), m_what(description().toUtf8()) {}

QString Shuffle::NothingToShuffle::description() const
{
    return m_source == Source::favourites ? QStringLiteral("Add favourites to shuffle from them.")
                                          : QStringLiteral("There's nothing of yours to shuffle yet.");
}

Shuffle::Calendar Shuffle::Calendar::current()
{
    return {QTimeZone::systemTimeZone(), QLocale().firstDayOfWeek()};
}

Shuffle::Shuffle(Shop &shop, Displays &displays, Favourites &favourites, Platform::UserDefaults &defaults,
                 QObject *parent)
    : QObject(parent), m_shop(shop), m_displays(displays), m_favourites(favourites), m_defaults(defaults)
{
    // The fields are set directly and not through the setters, so loading writes nothing back to
    // the defaults.
    m_isOn = m_defaults.boolValue(isOnKey).value_or(false);
    // A missing text becomes an empty one, which matches no interval, so missing and unknown texts
    // both end as a day.
    m_interval = intervalFromRawValue(m_defaults.stringValue(intervalKey).value_or(QString())).value_or(Interval::day);
    // Only the exact text counts; anything else is all.
    m_source = m_defaults.stringValue(sourceKey) == rawValue(Source::favourites) ? Source::favourites : Source::all;
    m_differentOnEachDisplay = m_defaults.boolValue(differentOnEachDisplayKey).value_or(false);
    // Without a stored date the anchor is the time of this start. It isn't saved here, so that
    // happens again at the next start unless setAnchor has run.
    m_anchor = m_defaults.dateValue(anchorKey).value_or(now());
    if (const auto data = m_defaults.dataValue(focusWallpaperKey))
        m_focus = FocusRecord::fromJson(*data);
    if (const auto data = m_defaults.dataValue(focusRestoresKey))
        m_pending = FocusRecord::decodeEntries(*data).value_or(FocusRecord::Entries());
    // The store runs the put-back under its own change.
    m_shop.setShuffle(this);
    watchDerived();
}

Shuffle::~Shuffle()
{
    // At quit the loop ends with its object.
    if (m_running)
        m_running->cancel();
    m_lifetime.cancel();
}

void Shuffle::setIsOn(bool on)
{
    // Taken before assign changes the field. Only the step from off to on moves the anchor to now;
    // setting on again leaves the running period alone.
    const bool was = m_isOn;
    assign(m_isOn, on, &Shuffle::isOnChanged);
    m_defaults.setValue(isOnKey, on);
    if (!was && on)
        setAnchor(now());
}

void Shuffle::setInterval(Interval interval)
{
    assign(m_interval, interval, &Shuffle::intervalChanged);
    m_defaults.setValue(intervalKey, rawValue(interval));
}

void Shuffle::setSource(Source source)
{
    assign(m_source, source, &Shuffle::sourceChanged);
    m_defaults.setValue(sourceKey, rawValue(source));
    // The source decides what choices returns, so what comes next has to be worked out again.
    refreshUpNext();
}

void Shuffle::setDifferentOnEachDisplay(bool different)
{
    assign(m_differentOnEachDisplay, different, &Shuffle::differentOnEachDisplayChanged);
    m_defaults.setValue(differentOnEachDisplayKey, different);
    refreshUpNext();
}

void Shuffle::setAnchor(const QDateTime &anchor)
{
    assign(m_anchor, anchor, &Shuffle::anchorChanged);
    m_defaults.setValue(anchorKey, anchor);
}

void Shuffle::setIsShuffling(bool shuffling)
{
    assign(m_isShuffling, shuffling, &Shuffle::isShufflingChanged);
}

std::optional<QString> Shuffle::emptyReason() const
{
    // Until the shop is ready, an empty list doesn't prove that there is nothing to shuffle, so no
    // reason is given.
    if (m_shop.state().kind != Shop::StateKind::ready)
        return std::nullopt;
    if (!choices().isEmpty())
        return std::nullopt;
    return NothingToShuffle(m_source).description();
}

bool Shuffle::isReplacedByUser(const Pelmora::Display &display) const
{
    // The order of the checks matters. A display without a record was never given a picture, so
    // nothing was replaced. One with a record but no current placement counts as replaced, and
    // otherwise the helper's release decides.
    if (!m_displays.file().placements.contains(display.id))
        return false;
    if (!m_displays.placement(display))
        return true;
    return m_displays.releasedByHelper(display.id);
}

bool Shuffle::isPausedBySystemSettings() const
{
    // Without displays the loop below would find no objection and report a pause, so that case is
    // answered first. One display that still has its picture is enough to keep the shuffle going.
    if (!m_isOn || m_displays.all().isEmpty())
        return false;
    for (const Pelmora::Display &display : m_displays.all())
        if (!isReplacedByUser(display))
            return false;
    return true;
}

void Shuffle::setNow(std::function<QDateTime()> now)
{
    m_now = std::move(now);
    updateDerived();
}

QDateTime Shuffle::now() const
{
    // An empty function means the system clock, in UTC.
    return m_now ? m_now() : QDateTime::currentDateTimeUtc();
}

QList<Shuffle::Choice> Shuffle::choices() const
{
    // The result follows this order, your packs before the free ones, even when the source is
    // favourites: the favourites list only filters and never sorts.
    QList<Pack> packs = m_shop.yourPacks();
    packs.append(m_shop.freePacks());
    const QStringList &favourites = m_favourites.keys();
    QList<Choice> result;
    for (const Pack &pack : packs) {
        const auto owned = m_shop.owned().constFind(pack.slug);
        if (owned == m_shop.owned().cend())
            continue;
        for (const Colourway &colourway : pack.colourways) {
            // A colourway counts only if the owned pack lists at least one file for it. A pack
            // with three colourways and files for two of them gives two choices.
            const auto files = owned->files.constFind(colourway.slug);
            if (files == owned->files.cend() || files->isEmpty())
                continue;
            Choice choice{pack, colourway};
            if (m_source == Source::favourites && !favourites.contains(choice.key()))
                continue;
            result.append(choice);
        }
    }
    return result;
}

void Shuffle::setCalendar(std::optional<Calendar> calendar)
{
    m_calendar = std::move(calendar);
    updateDerived();
}

Shuffle::Calendar Shuffle::calendar() const
{
    // Without a calendar of its own this asks the system at every call, so a changed time zone
    // isn't held back by an old copy.
    return m_calendar.value_or(Calendar::current());
}

void Shuffle::setFocus(const std::optional<FocusRecord> &focus)
{
    assign(m_focus, focus, &Shuffle::focusChanged);
    saveFocus();
}

void Shuffle::saveFocus()
{
    if (m_focus)
        m_defaults.setValue(focusWallpaperKey, m_focus->toJson());
    else
        m_defaults.remove(focusWallpaperKey);
}

void Shuffle::savePending()
{
    m_defaults.setValue(focusRestoresKey, FocusRecord::encode(m_pending));
}

QJsonObject Shuffle::FocusRecord::Entry::toJson() const
{
    QJsonObject before;
    // An absent value is left out, not written as null: fromJson goes by the key's presence and
    // would refuse a null. The "previous" object itself is written even when empty, because
    // fromJson requires it.
    if (previous.placement)
        before.insert(QStringLiteral("placement"), previous.placement->toJson());
    if (previous.path)
        before.insert(QStringLiteral("path"), *previous.path);
    return {{QStringLiteral("previous"), before}, {QStringLiteral("focusSetAt"), focusSetAt}};
}

std::optional<Shuffle::FocusRecord::Entry> Shuffle::FocusRecord::Entry::fromJson(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    const QJsonValue before = object.value(QStringLiteral("previous"));
    const QJsonValue setAt = object.value(QStringLiteral("focusSetAt"));
    if (!value.isObject() || !before.isObject() || !setAt.isDouble())
        return std::nullopt;
    // Only whole numbers that fit.
    const double number = setAt.toDouble();
    // 12.5 and 1e16 are refused. The limit lies just below 2^53, about 9.007e15, so whole numbers
    // within it are held exactly by a double and toInteger loses nothing.
    if (number != std::trunc(number) || std::abs(number) > 9.0e15)
        return std::nullopt;
    Entry entry;
    entry.focusSetAt = setAt.toInteger();
    const QJsonObject previous = before.toObject();
    if (previous.contains(QStringLiteral("placement"))) {
        // A key that is present must hold a usable value. Treating a broken placement as absent
        // would make it look as if there had been none before.
        entry.previous.placement = Placement::fromJson(previous.value(QStringLiteral("placement")));
        if (!entry.previous.placement)
            return std::nullopt;
    }
    if (previous.contains(QStringLiteral("path"))) {
        const QJsonValue path = previous.value(QStringLiteral("path"));
        if (!path.isString())
            return std::nullopt;
        entry.previous.path = path.toString();
    }
    return entry;
}

namespace {
QJsonObject entriesObject(const Shuffle::FocusRecord::Entries &entries)
{
    QJsonObject object;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        object.insert(it.key(), it->toJson());
    return object;
}

std::optional<Shuffle::FocusRecord::Entries> entriesFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    Shuffle::FocusRecord::Entries entries;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto entry = Shuffle::FocusRecord::Entry::fromJson(it.value());
        // One bad entry refuses all of them, so a caller gets either the full set or none.
        if (!entry)
            return std::nullopt;
        entries.insert(it.key(), *entry);
    }
    return entries;
}

std::optional<QJsonObject> objectFrom(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}
} // namespace

QByteArray Shuffle::FocusRecord::encode(const Entries &entries)
{
    return QJsonDocument(entriesObject(entries)).toJson(QJsonDocument::Compact);
}

std::optional<Shuffle::FocusRecord::Entries> Shuffle::FocusRecord::decodeEntries(const QByteArray &json)
{
    const auto object = objectFrom(json);
    // An empty object is valid and gives no entries, which differs from none, the answer for
    // broken text.
    return object ? entriesFrom(*object) : std::nullopt;
}

QByteArray Shuffle::FocusRecord::toJson() const
{
    const QJsonObject object{{QStringLiteral("wallpaper"), wallpaper},
                             {QStringLiteral("entries"), entriesObject(entries)}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Shuffle::FocusRecord> Shuffle::FocusRecord::fromJson(const QByteArray &json)
{
    const auto object = objectFrom(json);
    if (!object)
        return std::nullopt;
    const QJsonValue wallpaper = object->value(QStringLiteral("wallpaper"));
    if (!wallpaper.isString())
        return std::nullopt;
    // A missing "entries" key reads as undefined, which is no object, so the record is refused; an
    // empty object is accepted.
    const auto entries = entriesFrom(object->value(QStringLiteral("entries")));
    if (!entries)
        return std::nullopt;
    return FocusRecord{wallpaper.toString(), *entries};
}
