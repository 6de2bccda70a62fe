#pragma once

#include "CorvelKit/Feedback.h"
#include "Pelmora/desktop/Displays.h"
#include "Pelmora/desktop/Shuffle.h"
#include "Pelmora/shop/Models.h"
#include "Platform/Async.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

class Account;
class Favourites;
class Shop;

// Rows of plain values for a view, each identified by its "key" value. Rows that keep
// their ids and order change in place, so the view keeps its delegates (and their
// animations); any other change resets the list.
class ValueListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit ValueListModel(QList<QByteArray> roles, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<QVariantMap> &rows() const { return m_rows; }
    void setRows(const QList<QVariantMap> &rows);

signals:
    void countChanged();

private:
    QList<QByteArray> m_roles;
    QList<QVariantMap> m_rows;
};

// The floating panel's view: what each display shows, the display it works on, the
// Previous and Next previews, the current pack's colourways and editions, the heart and
// the failure line. Every rule lives here; the QML only draws it. Main thread.
class MenuBarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel's model comes with the panel.")
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QString target READ target NOTIFY targetChanged)
    Q_PROPERTY(Peek peek READ peek NOTIFY peekChanged)
    Q_PROPERTY(QString targetDisplayID READ targetDisplayID NOTIFY targetDisplayIDChanged)
    // Where the caption stands: over the target's tile (its index among the tiles, -1
    // without one), with Previous and Next at the leading edge when that tile is the last.
    Q_PROPERTY(int targetIndex READ targetIndex NOTIFY captionPlaceChanged)
    Q_PROPERTY(bool buttonsLead READ buttonsLead NOTIFY captionPlaceChanged)
    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY currentChanged)
    Q_PROPERTY(QString currentPack READ currentPack NOTIFY currentChanged)
    Q_PROPERTY(QString currentColourway READ currentColourway NOTIFY currentChanged)
    Q_PROPERTY(QString peekLabel READ peekLabel NOTIFY titlesChanged)
    Q_PROPERTY(QString title READ title NOTIFY titlesChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY titlesChanged)
    Q_PROPERTY(ValueListModel *tiles READ tiles CONSTANT)
    Q_PROPERTY(ValueListModel *colourways READ colourways CONSTANT)
    Q_PROPERTY(QVariantList editions READ editions NOTIFY editionsChanged)
    Q_PROPERTY(int currentEdition READ currentEditionIndex NOTIFY currentEditionChanged)
    Q_PROPERTY(bool previousEnabled READ previousEnabled NOTIFY buttonsChanged)
    Q_PROPERTY(QString previousDetail READ previousDetail NOTIFY buttonsChanged)
    Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY buttonsChanged)
    Q_PROPERTY(QString nextDetail READ nextDetail NOTIFY buttonsChanged)
    Q_PROPERTY(QString nextSymbol READ nextSymbol NOTIFY buttonsChanged)
    Q_PROPERTY(bool isFavourite READ isFavourite NOTIFY favouriteChanged)
    Q_PROPERTY(QString favouriteTitle READ favouriteTitle NOTIFY favouriteChanged)
    Q_PROPERTY(QString favouriteSymbol READ favouriteSymbol NOTIFY favouriteChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    Q_PROPERTY(QString settingColourway READ settingColourway NOTIFY settingChanged)
    Q_PROPERTY(QString openTitle READ openTitle CONSTANT)
    Q_PROPERTY(bool offersSettings READ offersSettings CONSTANT)

public:
    enum class Peek { None, Previous, Next };
    Q_ENUM(Peek)

    struct Neighbour {
        Pack pack;
        Colourway colourway;
        bool operator==(const Neighbour &) const = default;
    };
    struct PeekTitles {
        QString label; // "Next" or "Previous"
        QString name;
        QString pack;
    };

    // What the panel does outside itself; each may be left empty.
    struct Actions {
        std::function<void()> close;
        std::function<void()> openMain;
        std::function<void()> openSettings; // empty: the panel offers no settings
        std::function<void(CorvelKit::FeedbackEvent)> play;
        // Decodes a picture into the shared thumbnail cache: url, max pixels, dark.
        std::function<QCoro::Task<>(QUrl, int, bool)> preload;
        // The time-of-day phase of the current hour.
        std::function<QString()> phaseID;
    };

    static constexpr int tilePixels = 900;
    static constexpr int cellPixels = 160;
    static constexpr double dimmedOpacity = 0.55;
    static constexpr std::chrono::seconds failureLifetime{6};

    MenuBarModel(Shop &shop, Account &account, Displays &displays, Favourites &favourites, Shuffle &shuffle,
                 Actions actions, QObject *parent = nullptr);
    ~MenuBarModel() override;

    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QString target() const { return m_target.value_or(QString()); }
    Peek peek() const { return m_peek; }
    QString failure() const { return m_failure.value_or(QString()); }
    QString settingColourway() const { return m_setting.value_or(QString()); }
    std::optional<QUuid> settingID() const { return m_settingID; }

    // MARK: Rules

    // The chosen display while connected, else the main display.
    std::optional<Pelmora::Display> targetDisplay() const;
    // The owned pack and colourway the target display shows.
    std::optional<Shuffle::Choice> current() const;
    // The art a pick would show on the display.
    std::optional<QUrl> artURL(const Shuffle::Choice &choice, const Pelmora::Display &display) const;
    // The picture the display's tile shows, by the peek.
    std::optional<QUrl> tileURL(const Pelmora::Display &display) const;
    std::optional<Neighbour> neighbour(Peek peek) const;
    // A waiting pick as the catalogue has it now (a refresh may have changed its art).
    Shuffle::Choice resolved(const Shuffle::Choice &pick) const;
    std::optional<PeekTitles> peekTitles() const;
    QString status() const;
    Edition currentEdition() const;
    // The editions the current colourway has files in, in their order.
    QList<Edition> offeredEditions() const;
    static QString editionTitle(Edition edition);
    // A glass button's help tag: the title, and ": " and the detail when there is one.
    Q_INVOKABLE static QString helpTag(const QString &title, const QString &detail);
    static QString phaseOfHour(int hour);

    // MARK: What the view binds

    QString targetDisplayID() const { return m_view.targetDisplayID; }
    int targetIndex() const { return m_view.targetIndex; }
    bool buttonsLead() const { return m_view.buttonsLead; }
    bool hasCurrent() const { return m_view.current.has_value(); }
    QString currentPack() const { return m_view.current ? m_view.current->pack.slug : QString(); }
    QString currentColourway() const { return m_view.current ? m_view.current->colourway.slug : QString(); }
    QString peekLabel() const { return m_view.peekLabel; }
    QString title() const { return m_view.title; }
    QString subtitle() const { return m_view.subtitle; }
    ValueListModel *tiles() { return &m_tiles; }
    ValueListModel *colourways() { return &m_colourways; }
    QVariantList editions() const { return m_view.editions; }
    int currentEditionIndex() const { return m_view.currentEdition; }
    bool previousEnabled() const { return m_view.previousEnabled; }
    QString previousDetail() const { return m_view.previousDetail; }
    bool nextEnabled() const { return m_view.nextEnabled; }
    QString nextDetail() const { return m_view.nextDetail; }
    QString nextSymbol() const { return m_view.nextSymbol; }
    bool isFavourite() const { return m_view.isFavourite; }
    QString favouriteTitle() const { return m_view.isFavourite ? QStringLiteral("Remove from Favourites") : QStringLiteral("Add to Favourites"); }
    QString favouriteSymbol() const { return m_view.isFavourite ? QStringLiteral("heart.fill") : QStringLiteral("heart"); }
    QString openTitle() const;
    bool offersSettings() const { return bool(m_actions.openSettings); }

    // MARK: Actions

    Q_INVOKABLE void selectTile(const QString &displayID);
    // The pointer entered (true) or left (false) an enabled button.
    Q_INVOKABLE void hoverPrevious(bool hovering);
    Q_INVOKABLE void hoverNext(bool hovering);
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void shuffleNow();
    Q_INVOKABLE void toggleFavourite();
    Q_INVOKABLE void chooseColourway(const QString &slug);
    Q_INVOKABLE void chooseEdition(int edition);
    Q_INVOKABLE void openMain();
    Q_INVOKABLE void openSettings();
    // The panel stopped being the active window: no preview outlives its focus.
    Q_INVOKABLE void resignedKey();
    // Re-reads what the clock decides (the phase of the hour).
    Q_INVOKABLE void refresh();

    void choose(const Colourway &colourway, const Pack &pack, Edition edition);
    // Every assignment restarts the 6 s, the same text too.
    void setFailure(const std::optional<QString> &failure);

signals:
    void darkChanged();
    void targetChanged();
    void peekChanged();
    void targetDisplayIDChanged();
    void captionPlaceChanged();
    void currentChanged();
    void titlesChanged();
    void editionsChanged();
    void currentEditionChanged();
    void buttonsChanged();
    void favouriteChanged();
    void failureChanged();
    void settingChanged();

private:
    struct View {
        QString targetDisplayID;
        int targetIndex = -1;
        bool buttonsLead = false;
        std::optional<Shuffle::Choice> current;
        QString peekLabel;
        QString title;
        QString subtitle;
        QVariantList editions;
        int currentEdition = 0;
        bool previousEnabled = false;
        QString previousDetail;
        bool nextEnabled = false;
        QString nextDetail;
        QString nextSymbol;
        bool isFavourite = false;
    };

    static QCoro::Task<> applyFlow(QPointer<MenuBarModel> self, QUuid id, Colourway colourway, Pack pack,
                                   Edition edition, Pelmora::Display display);
    static QCoro::Task<> goBackFlow(QPointer<MenuBarModel> self);
    static QCoro::Task<> shuffleFlow(QPointer<MenuBarModel> self);
    static QCoro::Task<> preloadFlow(QPointer<MenuBarModel> self, Platform::Cancellation cancellation);
    static QCoro::Task<> clearFailureFlow(QPointer<MenuBarModel> self, Platform::Cancellation cancellation);
    void finishSetting(const QUuid &id);
    void fail(const QString &message);
    void setPeek(Peek peek);
    void setSetting(const std::optional<QString> &slug);
    void choicesChanged();
    void startPreloading();
    QString phaseID() const;
    // Recomputes what the view binds and announces what changed.
    void update();
    QList<QVariantMap> tileRows() const;
    QList<QVariantMap> colourwayRows() const;

    QPointer<Shop> m_shop;
    QPointer<Account> m_account;
    QPointer<Displays> m_displays;
    QPointer<Favourites> m_favourites;
    QPointer<Shuffle> m_shuffle;
    Actions m_actions;
    bool m_dark = false;
    std::optional<QString> m_target;
    Peek m_peek = Peek::None;
    std::optional<QString> m_setting;
    std::optional<QUuid> m_settingID;
    std::optional<QString> m_failure;
    QStringList m_choiceKeys;
    View m_view;
    ValueListModel m_tiles;
    ValueListModel m_colourways;
    std::optional<Platform::Cancellation> m_preloading;
    std::optional<Platform::Cancellation> m_clearing;
    Platform::Cancellation m_lifetime;
};

// The panel's shuffle section: whether shuffle is on and what it does next, its switch
// (or Resume while the user's own picture pauses it), and how often and from where.
class ShuffleBlockModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shuffle block's model comes with the panel.")
    Q_PROPERTY(bool paused READ paused NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool isOn READ isOn WRITE setIsOn NOTIFY changed)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY changed)
    Q_PROPERTY(int source READ source WRITE setSource NOTIFY changed)
    Q_PROPERTY(QStringList intervalTitles READ intervalTitles CONSTANT)
    Q_PROPERTY(QStringList sourceTitles READ sourceTitles CONSTANT)

public:
    // What the status line reads from the shuffle; a record so tests can tabulate it.
    struct Inputs {
        bool paused = false;
        std::optional<QString> emptyReason;
        bool focus = false;
        std::optional<QDateTime> nextChange;
    };

    explicit ShuffleBlockModel(Shuffle &shuffle, QObject *parent = nullptr);

    // The first rule that applies: the user's own picture, nothing to shuffle, a Focus
    // wallpaper, the next change, and else what shuffle does.
    static QString statusLine(const Inputs &inputs, const Shuffle::Calendar &calendar, const QDateTime &now);

    bool paused() const { return m_paused; }
    QString symbol() const { return m_paused ? QStringLiteral("pause.fill") : QStringLiteral("shuffle"); }
    QString title() const { return m_paused ? QStringLiteral("Shuffle paused") : QStringLiteral("Shuffle"); }
    QString status() const { return m_status; }
    bool isOn() const;
    void setIsOn(bool on);
    int interval() const;
    void setInterval(int index);
    int source() const;
    void setSource(int index);
    static QStringList intervalTitles();
    static QStringList sourceTitles();

    Q_INVOKABLE void resume();
    // Reads the clock again ("today" becomes "tomorrow").
    Q_INVOKABLE void refresh() { update(); }

signals:
    void changed();

private:
    void update();

    QPointer<Shuffle> m_shuffle;
    bool m_paused = false;
    QString m_status;
    bool m_isOn = false;
    int m_interval = 0;
    int m_source = 0;
};
