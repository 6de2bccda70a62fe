#pragma once

#include "Pelmora/desktop/Displays.h"
#include "Pelmora/desktop/Placements.h"
#include "Pelmora/shop/Models.h"
#include "Pelmora/shop/ShopChange.h"
#include "Platform/Async.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

class Favourites;
class Shop;
namespace Platform {
class PowerEvents;
class UserDefaults;
class Workspace;
} // namespace Platform

// Changes the wallpapers by itself: the user's shuffle settings, the schedule that
// runs a shuffle at each calendar boundary, and the picks each display gets next.
// One per process, on the main thread.
class Shuffle : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isOn READ isOn WRITE setIsOn NOTIFY isOnChanged)
    Q_PROPERTY(Interval interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(Source source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool differentOnEachDisplay READ differentOnEachDisplay WRITE setDifferentOnEachDisplay NOTIFY
                   differentOnEachDisplayChanged)
    Q_PROPERTY(QDateTime anchor READ anchor WRITE setAnchor NOTIFY anchorChanged)
    Q_PROPERTY(bool isShuffling READ isShuffling NOTIFY isShufflingChanged)
    // Derived values, announced whenever what they derive from changes them.
    Q_PROPERTY(bool isPausedBySystemSettings READ isPausedBySystemSettings NOTIFY isPausedBySystemSettingsChanged)
    Q_PROPERTY(QString emptyReason READ emptyReasonText NOTIFY emptyReasonChanged)
    Q_PROPERTY(QDateTime nextChange READ nextChangeTime NOTIFY nextChangeChanged)
    Q_PROPERTY(bool hasFocusWallpaper READ hasFocusWallpaper NOTIFY focusChanged)
    Q_PROPERTY(QStringList choiceKeys READ choiceKeys NOTIFY choicesChanged)

public:
    enum class Interval { hour, sixHours, day, week };
    Q_ENUM(Interval)
    enum class Source { all, favourites };
    Q_ENUM(Source)

    static QString rawValue(Interval interval);
    static std::optional<Interval> intervalFromRawValue(QStringView text);
    static QString rawValue(Source source);
    static std::optional<Source> sourceFromRawValue(QStringView text);
    static inline const QList<Interval> allIntervals{Interval::hour, Interval::sixHours, Interval::day,
                                                     Interval::week};
    static inline const QList<Source> allSources{Source::all, Source::favourites};

    // One candidate: a colourway of a pack, compared by every catalogue field of both.
    struct Choice {
        Pack pack;
        Colourway colourway;

        // The pack slug "/" the colourway slug, as favourites and the played cycle name it.
        QString key() const;
        bool operator==(const Choice &) const = default;
    };

    // Nothing can be shuffled; the sentence names the remedy for the source.
    class NothingToShuffle : public std::exception
    {
    public:
        explicit NothingToShuffle(Source source);
        Source source() const { return m_source; }
        QString description() const;
        const char *what() const noexcept override { return m_what.constData(); }

    private:
        Source m_source;
        QByteArray m_what;
    };

    // The Focus wallpaper that is on, and what each display it covers owes back.
    struct FocusRecord {
        struct Previous {
            std::optional<Placement> placement; // the placement the display was showing
            std::optional<QString> path;        // the picture the system reported

            bool operator==(const Previous &) const = default;
        };
        struct Entry {
            Previous previous;    // before the first Focus wallpaper
            qint64 focusSetAt = 0; // setAt of the latest Focus placement there

            bool operator==(const Entry &) const = default;
            QJsonObject toJson() const;
            // None when a required key is missing or of the wrong kind.
            static std::optional<Entry> fromJson(const QJsonValue &value);
        };
        using Entries = QMap<QString, Entry>; // display id -> entry

        QString wallpaper; // choice key
        Entries entries;

        bool operator==(const FocusRecord &) const = default;
        QByteArray toJson() const;
        static std::optional<FocusRecord> fromJson(const QByteArray &json);
        static QByteArray encode(const Entries &entries);
        static std::optional<Entries> decodeEntries(const QByteArray &json);
    };

    // What the schedule aligns to: the user's time zone and first day of the week.
    struct Calendar {
        QTimeZone zone;
        Qt::DayOfWeek firstWeekday = Qt::Monday;

        static Calendar current();
    };

    static inline const QString isOnKey = QStringLiteral("shuffleIsOn");
    static inline const QString intervalKey = QStringLiteral("shuffleInterval");
    static inline const QString sourceKey = QStringLiteral("shuffleSource");
    static inline const QString differentOnEachDisplayKey = QStringLiteral("shuffleDifferentOnEachDisplay");
    static inline const QString anchorKey = QStringLiteral("shuffleAnchor");
    static inline const QString playedKey = QStringLiteral("shufflePlayed");
    static inline const QString focusWallpaperKey = QStringLiteral("focusWallpaper");
    static inline const QString focusRestoresKey = QStringLiteral("focusRestores");

    // Reads the settings from `defaults`; starts nothing and writes nothing.
    Shuffle(Shop &shop, Displays &displays, Favourites &favourites, Platform::UserDefaults &defaults,
            QObject *parent = nullptr);
    ~Shuffle() override;

    bool isOn() const { return m_isOn; }
    Interval interval() const { return m_interval; }
    Source source() const { return m_source; }
    bool differentOnEachDisplay() const { return m_differentOnEachDisplay; }
    QDateTime anchor() const { return m_anchor; }
    bool isShuffling() const { return m_isShuffling; }
    const std::optional<FocusRecord> &focus() const { return m_focus; }
    // Put-backs still owed by ended Focus wallpapers.
    const FocusRecord::Entries &pending() const { return m_pending; }

    // Each setter writes its key even when the value is unchanged.
    void setIsOn(bool on);
    void setInterval(Interval interval);
    void setSource(Source source);
    void setDifferentOnEachDisplay(bool different);
    void setAnchor(const QDateTime &anchor);
    void setIsShuffling(bool shuffling);
    // Saves "focusWallpaper" on every assignment.
    void setFocus(const std::optional<FocusRecord> &focus);
    void saveFocus();
    void savePending();

    // The sentence to show once the shop is ready and nothing can be shuffled.
    std::optional<QString> emptyReason() const;
    QString emptyReasonText() const { return emptyReason().value_or(QString()); }
    bool hasFocusWallpaper() const { return m_focus.has_value(); }
    // Whether the picture on the display is no longer the one placed there.
    bool isReplacedByUser(const Pelmora::Display &display) const;
    // On, and every display shows a picture the user chose elsewhere.
    bool isPausedBySystemSettings() const;

    // The candidates: owned colourways with files, your packs then free packs, in their
    // order; only favourites when the source says so.
    QList<Choice> choices() const;
    // The candidates' keys, in the order of choices().
    QStringList choiceKeys() const;

    // The wall time the schedule reads; tests replace it.
    void setNow(std::function<QDateTime()> now);
    QDateTime now() const;
    // The calendar the schedule aligns to; none follows the user's current one.
    void setCalendar(std::optional<Calendar> calendar);
    Calendar calendar() const;

    // MARK: Schedule

    static constexpr std::chrono::seconds passInterval{30};
    static constexpr std::chrono::seconds quietAfterWake{10};
    static constexpr std::chrono::seconds retryDelay{900};
    static constexpr std::chrono::seconds afterScreenChange{2};
    static const QDateTime distantPast;
    static const QDateTime distantFuture;

    // Starts the loop (a pass at once, then one every 30 s on the shared clock) and
    // listens for sleep, wake and screen changes. A second start replaces the first.
    void start();
    void start(Platform::PowerEvents &power, Platform::Workspace &workspace);

    // The next calendar boundary strictly after the anchor; none while shuffle is off.
    std::optional<QDateTime> nextChange() const;
    // For views: an invalid date while there is none.
    QDateTime nextChangeTime() const { return nextChange().value_or(QDateTime()); }
    static QDateTime nextChange(Interval interval, const QDateTime &anchor, const Calendar &calendar);
    // "today at 14:00", "tomorrow at 09:00" or "Friday at 00:00", as the calendar sees `now`.
    static QString nextChangeText(const QDateTime &date, const Calendar &calendar,
                                  const QDateTime &now = QDateTime::currentDateTimeUtc());

    // One scheduled step: shuffles when due, not waiting to retry, awake, idle and the shop ready.
    QCoro::Task<> shuffleIfDue();

    // After a screen change: displays plugged in since the last look that have no placement
    // get what shuffle gives them, while it is on and no Focus wallpaper holds it: their own
    // pick with a picture per display, else the picture the other displays show.
    QCoro::Task<> coverNewDisplays();

    // MARK: Shuffling

    using Placements = QMap<QString, Placement>; // display id -> placement

    // Gives the displays their up-next picks: every display when the user asked, else
    // those still showing what was placed there, and only the idle ones. Throws
    // NothingToShuffle without candidates, and the set's error when nothing could stand in.
    virtual QCoro::Task<> shuffle(bool manual);
    // Sets the picks on the targets that hold a ticket, then records what was played
    // and what was replaced.
    QCoro::Task<> applyPicks(ShopChange change, QList<Pelmora::Display> targets, QList<Choice> candidates);
    // Sets one pick in the edition the first display shows; when that fails, a random
    // other candidate that is already downloaded.
    QCoro::Task<Placements> setPick(Choice choice, QList<Pelmora::Display> displays, ShopChange change,
                                    QList<Choice> candidates);

    // MARK: Focus wallpaper

    static constexpr int focusReadAttempts = 4;
    static constexpr std::chrono::seconds focusReadWait{60}; // times the attempt number

    // Sets the choice on every connected display and remembers what each showed before
    // the first Focus wallpaper. Throws Shop::Unavailable and the set's errors.
    QCoro::Task<> beginFocus(Choice choice, Edition edition);
    // Ends the Focus wallpaper: stops one still being set and puts back the rest.
    QCoro::Task<> endFocus();
    // Ends a recorded Focus wallpaper whose Focus is no longer on.
    QCoro::Task<> checkFocus();
    // What each connected display shows now.
    QMap<QString, FocusRecord::Previous> snapshotPrevious() const;
    qint64 focusGeneration() const { return m_focusGeneration; }
    // The change a Focus wallpaper is being set under, while that set runs.
    const std::optional<ShopChange> &focusChange() const { return m_focusChange; }

    // MARK: Put-back

    static constexpr std::chrono::seconds restoreRetryDelay{300};

    // Works off the pending put-backs one display at a time; a call during a pass asks
    // for one more pass.
    virtual QCoro::Task<> restorePending();
    // One display's step of a pass.
    QCoro::Task<> restoreDisplay(QString displayID, FocusRecord::Entry entry);
    // Runs under the store's change; true when the display needs nothing more.
    QCoro::Task<bool> putBack(FocusRecord::Entry entry, QString displayID, ShopChange change);
    bool isRestoring() const { return m_isRestoring; }
    // The earliest next attempt of displays whose put-back failed.
    const QMap<QString, QDateTime> &retryRestore() const { return m_retryRestore; }

    // MARK: Picks

    // What each display (by id) gets at the next shuffle; assigned only by refreshUpNext.
    const QMap<QString, Choice> &upNext() const { return m_upNext; }
    // Keeps each waiting pick that is still a candidate and on no display; draws the rest.
    virtual void refreshUpNext();
    // The choice keys of the placements the displays are showing.
    QSet<QString> shownKeys() const;
    // At most `count` keys: unplayed and not avoided first, then played, then avoided,
    // then repeats; each stage in uniformly random order.
    static QStringList drawKeys(qsizetype count, const QStringList &keys, const QSet<QString> &played,
                                const QSet<QString> &avoid);
    // The keys shown in the current cycle ("shufflePlayed").
    QSet<QString> played() const;
    // Adds what was just set; starts a new cycle once every candidate is played, shown or waiting.
    void recordPlayed(const QStringList &applied, const QSet<QString> &current);
    // Whether the key names a colourway of an owned catalogue pack.
    bool resolves(const QString &key) const;

    QDateTime retryAt() const { return m_retryAt; }
    QDateTime quietUntil() const { return m_quietUntil; }

signals:
    void isOnChanged();
    void intervalChanged();
    void sourceChanged();
    void differentOnEachDisplayChanged();
    void anchorChanged();
    void isShufflingChanged();
    void upNextChanged();
    void focusChanged();
    void isPausedBySystemSettingsChanged();
    void emptyReasonChanged();
    void nextChangeChanged();
    // The candidates differ (by any field of a pack or colourway).
    void choicesChanged();

private:
    static QCoro::Task<> loop(QPointer<Shuffle> self, Platform::Cancellation cancellation);
    static QCoro::Task<> restoreAfterScreenChange(QPointer<Shuffle> self);
    static QCoro::Task<> coverNewDisplaysFlow(QPointer<Shuffle> self);
    static QCoro::Task<> shuffleFlow(QPointer<Shuffle> self, bool manual);
    static QCoro::Task<> applyPicksFlow(QPointer<Shuffle> self, ShopChange change, QList<Pelmora::Display> targets,
                                        QList<Choice> candidates);
    static QCoro::Task<Placements> setPickFlow(QPointer<Shuffle> self, Choice choice, QList<Pelmora::Display> displays,
                                               ShopChange change, QList<Choice> candidates);
    static QCoro::Task<> beginFocusFlow(QPointer<Shuffle> self, Choice choice, Edition edition);
    static QCoro::Task<Placements> focusSet(QPointer<Shuffle> self, Choice choice, Edition edition, qint64 generation,
                                            ShopChange change);
    static QCoro::Task<> endFocusFlow(QPointer<Shuffle> self);
    static QCoro::Task<> checkFocusFlow(QPointer<Shuffle> self);
    static QCoro::Task<> restorePendingFlow(QPointer<Shuffle> self);
    static QCoro::Task<> restoreDisplayFlow(QPointer<Shuffle> self, QString displayID, FocusRecord::Entry entry);
    static QCoro::Task<bool> putBackFlow(QPointer<Shuffle> self, FocusRecord::Entry entry, QString displayID,
                                         ShopChange change);
    // Removes a pending put-back and saves the rest.
    void dropPending(const QString &displayID);
    // Follows everything the derived values read, and announces the ones that changed.
    void watchDerived();
    void updateDerived();

    template<typename T>
    void assign(T &field, const T &value, void (Shuffle::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    }

    Shop &m_shop;
    Displays &m_displays;
    Favourites &m_favourites;
    Platform::UserDefaults &m_defaults;
    std::function<QDateTime()> m_now;
    std::optional<Calendar> m_calendar;
    std::optional<Platform::Cancellation> m_running;
    QList<QMetaObject::Connection> m_observers;
    QDateTime m_retryAt = distantPast;
    QDateTime m_quietUntil = distantPast;
    // The displays connected at the last screen change (or at start), to tell new ones.
    QSet<QString> m_knownDisplays;

    bool m_isOn = false;
    Interval m_interval = Interval::day;
    Source m_source = Source::all;
    bool m_differentOnEachDisplay = false;
    QDateTime m_anchor;
    bool m_isShuffling = false;
    QMap<QString, Choice> m_upNext;
    std::optional<FocusRecord> m_focus;
    FocusRecord::Entries m_pending;
    qint64 m_focusGeneration = 0;
    std::optional<ShopChange> m_focusChange;
    bool m_isRestoring = false;
    bool m_restoreAgain = false;
    QMap<QString, QDateTime> m_retryRestore;
    // Cancelled with the object, so its waits end with it.
    Platform::Cancellation m_lifetime;
    // The derived values as last announced.
    struct Derived {
        bool paused = false;
        std::optional<QString> emptyReason;
        std::optional<QDateTime> nextChange;
        QList<Choice> choices;
    };
    Derived m_derived;
};

size_t qHash(const Shuffle::Choice &choice, size_t seed = 0) noexcept;

template<>
struct std::hash<Shuffle::Choice> {
    size_t operator()(const Shuffle::Choice &value) const noexcept { return qHash(value); }
};
