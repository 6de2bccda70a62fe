#pragma once

#include "Pelmora/desktop/Shuffle.h"
#include "Pelmora/shop/Models.h"
#include "Platform/Async.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

class AppDelegate;

// What automation sees of the application: the wallpapers it can name, the options it
// passes, the actions and the Focus filter. Every perform runs on the main thread over
// the delegate's model objects.

// MARK: Option enums

// The actions' own cases, mapped onto the model case by case: several raw values
// ("automatic", "timeOfDay", "sixHours") are not the model's.
enum class EditionOption { automatic, timeOfDay, light, dark };
enum class ShuffleIntervalOption { hour, sixHours, day, week };
enum class ShuffleSourceOption { all, favourites };

template<typename Option, typename Model>
struct OptionCase {
    Option option;
    QStringView rawValue;
    QStringView title;
    Model model;
};

template<typename Option>
struct OptionTraits;

template<>
struct OptionTraits<EditionOption> {
    using Model = Edition;
    static constexpr QStringView typeDisplayName = u"Edition";
    static constexpr std::array<OptionCase<EditionOption, Edition>, 4> cases{{
        {EditionOption::automatic, u"automatic", u"Automatic", Edition::automatic},
        {EditionOption::timeOfDay, u"timeOfDay", u"Time of day", Edition::timeOfDay},
        {EditionOption::light, u"light", u"Light", Edition::light},
        {EditionOption::dark, u"dark", u"Dark", Edition::dark},
    }};
};

template<>
struct OptionTraits<ShuffleIntervalOption> {
    using Model = Shuffle::Interval;
    static constexpr QStringView typeDisplayName = u"How Often";
    static constexpr std::array<OptionCase<ShuffleIntervalOption, Shuffle::Interval>, 4> cases{{
        {ShuffleIntervalOption::hour, u"hour", u"Every hour", Shuffle::Interval::hour},
        {ShuffleIntervalOption::sixHours, u"sixHours", u"Every 6 hours", Shuffle::Interval::sixHours},
        {ShuffleIntervalOption::day, u"day", u"Every day", Shuffle::Interval::day},
        {ShuffleIntervalOption::week, u"week", u"Every week", Shuffle::Interval::week},
    }};
};

template<>
struct OptionTraits<ShuffleSourceOption> {
    using Model = Shuffle::Source;
    static constexpr QStringView typeDisplayName = u"Shuffle From";
    static constexpr std::array<OptionCase<ShuffleSourceOption, Shuffle::Source>, 2> cases{{
        {ShuffleSourceOption::all, u"all", u"All your packs", Shuffle::Source::all},
        {ShuffleSourceOption::favourites, u"favourites", u"Favourites", Shuffle::Source::favourites},
    }};
};

template<typename Option>
concept IntentOption = requires { OptionTraits<Option>::cases; };

template<IntentOption Option>
QList<Option> allOptions()
{
    QList<Option> all;
    for (const auto &row : OptionTraits<Option>::cases)
        all.append(row.option);
    return all;
}

// Exactly one of the raw values, else none.
template<IntentOption Option>
std::optional<Option> optionFromRawValue(QStringView text)
{
    for (const auto &row : OptionTraits<Option>::cases)
        if (row.rawValue == text)
            return row.option;
    return std::nullopt;
}

template<IntentOption Option>
QString optionRawValue(Option option)
{
    for (const auto &row : OptionTraits<Option>::cases)
        if (row.option == option)
            return row.rawValue.toString();
    return {};
}

template<IntentOption Option>
QString optionTitle(Option option)
{
    for (const auto &row : OptionTraits<Option>::cases)
        if (row.option == option)
            return row.title.toString();
    return {};
}

template<IntentOption Option>
typename OptionTraits<Option>::Model modelCase(Option option)
{
    for (const auto &row : OptionTraits<Option>::cases)
        if (row.option == option)
            return row.model;
    return OptionTraits<Option>::cases.front().model;
}

// MARK: Wallpaper entity and query

// How a value shows in a list: a title, maybe a subtitle and a PNG picture.
struct DisplayRepresentation {
    QString title;
    std::optional<QString> subtitle;
    std::optional<QByteArray> image;

    bool operator==(const DisplayRepresentation &) const = default;
};

// One colourway of one pack as automation names it.
struct WallpaperEntity {
    static inline const QString typeDisplayName = QStringLiteral("Wallpaper");

    QString id; // pack slug "/" colourway slug
    QString name;
    QString packName;
    std::optional<QByteArray> swatch; // PNG, at most 96 pixels on its longer side

    WallpaperEntity() = default;
    WallpaperEntity(const Shuffle::Choice &choice, std::optional<QByteArray> swatch);

    DisplayRepresentation displayRepresentation() const;
    // One entity a choice, in input order, each with its swatch.
    static QCoro::Task<QList<WallpaperEntity>> make(QList<Shuffle::Choice> choices);

    bool operator==(const WallpaperEntity &) const = default;
};

// Lists, searches and looks up the wallpapers the user can set. Never fails: a shop
// that isn't ready gives an empty list.
class WallpaperQuery
{
public:
    static constexpr int swatchPixels = 96;

    QCoro::Task<QList<WallpaperEntity>> entities(QStringList identifiers) const;
    QCoro::Task<QList<WallpaperEntity>> entitiesMatching(QString text) const;
    QCoro::Task<QList<WallpaperEntity>> suggestedEntities() const;

    // Owned colourways with at least one file, your packs then free packs, in catalogue
    // order; the predicate filters that list afterwards.
    static QCoro::Task<QList<WallpaperEntity>> load(std::function<bool(const Shuffle::Choice &)> predicate);
    // The colourway's light thumbnail (else its dark one) as PNG bytes.
    static QCoro::Task<std::optional<QByteArray>> swatch(Colourway colourway);
    // Containment that ignores case and accents.
    static bool contains(const QString &text, const QString &search);

    // Where swatch art comes from: a decoded thumbnail of at most maxPixels, or a null
    // image. The shared thumbnail cache unless replaced; an empty one puts it back.
    using Art = std::function<QCoro::Task<QImage>(QUrl url, int maxPixels, bool dark)>;
    static void setArt(Art art);
};

// MARK: Readiness and failures

namespace Intents {

// Why an action failed; the description is the sentence the caller shows.
class Failure : public std::exception
{
public:
    enum class Case { notReady, notFound, noWallpaper, overtaken };

    explicit Failure(Case which) : m_case(which) {}
    Case which() const { return m_case; }
    QString description() const;
    const char *what() const noexcept override;
    bool operator==(const Failure &other) const { return m_case == other.m_case; }

private:
    Case m_case;
};

inline constexpr int readyLooks = 150;
inline constexpr std::chrono::milliseconds readyLookInterval{100};

// The delegate once its shop has left loading (at most 150 waits of 100 ms) and is
// ready, with the displays refreshed; Failure notReady otherwise. A cancelled wait
// stops sleeping, and the last look decides.
QCoro::Task<AppDelegate *> ready(Platform::Cancellation cancellation = {});
// The same steps, with none where ready() throws.
QCoro::Task<AppDelegate *> readyOrNone(Platform::Cancellation cancellation = {});

// A wallpaper id back to an owned pack and one of its colourways; Failure notFound.
Shuffle::Choice choice(const QString &identifier);
// What the main display shows of this application's placements, as an entity.
QCoro::Task<std::optional<WallpaperEntity>> currentWallpaper(AppDelegate &delegate);

} // namespace Intents

// MARK: Actions

// "Shuffle Wallpaper": shuffles now and gives what the main display then shows.
struct ShuffleWallpaperIntent {
    static inline const QString title = QStringLiteral("Shuffle Wallpaper");
    QCoro::Task<std::optional<WallpaperEntity>> perform(Platform::Cancellation cancellation = {}) const;
};

// "Set Shuffle": switches shuffle, and changes how often and where from when given.
struct SetShuffleIntent {
    static inline const QString title = QStringLiteral("Set Shuffle");
    bool isOn = true;
    std::optional<ShuffleIntervalOption> interval;
    std::optional<ShuffleSourceOption> source;

    QCoro::Task<> perform(Platform::Cancellation cancellation = {}) const;
};

// "Set Wallpaper": the colourway on every display, downloading it first when needed.
struct SetWallpaperIntent {
    static inline const QString title = QStringLiteral("Set Wallpaper");
    QString wallpaper; // the entity's id
    EditionOption edition = EditionOption::automatic;

    QCoro::Task<> perform(Platform::Cancellation cancellation = {}) const;
};

// "Get Current Wallpaper".
struct GetWallpaperIntent {
    static inline const QString title = QStringLiteral("Get Current Wallpaper");
    QCoro::Task<std::optional<WallpaperEntity>> perform(Platform::Cancellation cancellation = {}) const;
};

// "Favourite Current Wallpaper": adds what the main display shows; never removes.
struct FavouriteWallpaperIntent {
    static inline const QString title = QStringLiteral("Favourite Current Wallpaper");
    QCoro::Task<> perform(Platform::Cancellation cancellation = {}) const;
};

// MARK: Focus filter

// The Focus filter "Set a Wallpaper" as the active Focus has configured it.
struct WallpaperFocusFilter {
    static inline const QString title = QStringLiteral("Set a Wallpaper");

    // The wallpaper's id (pack slug "/" colourway slug); none when the Focus names none.
    std::optional<QString> wallpaper;
    EditionOption edition = EditionOption::automatic;

    bool operator==(const WallpaperFocusFilter &) const = default;

    // With a wallpaper: it goes on every display for the Focus. Without: the Focus
    // wallpaper ends at once, without waiting for the shop.
    QCoro::Task<> perform(Platform::Cancellation cancellation = {}) const;
    // "No wallpaper", or the wallpaper's name over its pack's name with its swatch.
    QCoro::Task<DisplayRepresentation> displayRepresentation() const;

    using Reader = std::function<QCoro::Task<WallpaperFocusFilter>()>;

    // Reads the filter of the active Focus; throws what the reading throws.
    static QCoro::Task<WallpaperFocusFilter> current();
    // Where current() reads from. Without a reader the filter can't be read.
    static void setReader(Reader reader);

    class Unreadable : public std::exception
    {
    public:
        const char *what() const noexcept override { return "No Focus filter can be read on this system."; }
    };

    // What the filter was last given, kept in "focus-filter.json" beside the other
    // records so that current() answers across restarts.
    struct Record {
        static QString path();
        // The filter with no wallpaper when nothing was ever recorded; throws
        // Unreadable for a record that can't be read or decoded.
        static WallpaperFocusFilter read(const QString &path = Record::path());
        // Atomically, 0600; an unreadable record there is set aside first.
        static bool write(const WallpaperFocusFilter &filter, const QString &path = Record::path());
        static QByteArray encode(const WallpaperFocusFilter &filter);
        static std::optional<WallpaperFocusFilter> decode(const QByteArray &json);
    };
    // Makes current() read the record.
    static void readFromRecord();
};

// MARK: Shortcut phrases

// The ready-made shortcuts offered without any setup, in this order.
struct PelmoraShortcuts {
    struct Shortcut {
        QString action;      // the action's title
        QStringList phrases; // each ends with the application's name
        QString shortTitle;
        QString symbol;
    };
    static QList<Shortcut> appShortcuts(const QString &applicationName);
};
