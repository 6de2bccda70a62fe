#pragma once

#include "CorvelKit/Feedback.h"
#include "Pelmora/desktop/Displays.h"
#include "Pelmora/desktop/Favourites.h"
#include "Pelmora/shop/Models.h"
#include "Pelmora/shop/Shop.h"

#include <QDateTime>
#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// The time-of-day phase id of the hour of `now` in its own time zone.
QString currentPhaseID(const QDateTime &now = QDateTime::currentDateTime());
QString phaseIDForHour(int hour);

// Where the display arrangement puts each display's tile in a W×H area.
namespace DisplayArrangement {

inline constexpr qreal gapWidth = 18;

struct Tile {
    QString id;
    QRectF frame; // the tile: the scaled display with the caption room below it
    int gaps = 0;
    bool operator==(const Tile &) const = default;
};

QList<Tile> layout(const QList<Pelmora::Display> &displays, QSizeF area, qreal captionHeight);

} // namespace DisplayArrangement

// Rows of named values for a view's list, keyed by one of them: rows that keep their
// keys and order are changed in place, so the view keeps its delegates.
class KeyedRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ rowCountValue NOTIFY countChanged)

public:
    KeyedRowsModel(QString key, QStringList roles, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int rowCountValue() const { return int(m_rows.size()); }

    void setRows(const QVariantList &rows);

signals:
    void countChanged();

private:
    QString m_key;
    QStringList m_roles;
    QList<QVariantMap> m_rows;
};

// The pack page: the target display, the preview, the edition, the phase, the set
// operation, the colourway grid's cells, the phase strip, the captions, the action row,
// the pack switcher and the options menu, all worked out here for the view.
class DeskViewModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(DeskViewModel)
    Q_PROPERTY(QString slug READ slug WRITE setSlug NOTIFY slugChanged)
    Q_PROPERTY(QSizeF arrangementSize READ arrangementSize WRITE setArrangementSize NOTIFY arrangementSizeChanged)
    Q_PROPERTY(bool hasPack READ hasPack NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(bool noteNamesMenu READ noteNamesMenu NOTIFY changed)
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
    Q_PROPERTY(KeyedRowsModel *cellModel READ cellModel CONSTANT)
    Q_PROPERTY(bool showsPhaseStrip READ showsPhaseStrip NOTIFY changed)
    Q_PROPERTY(QVariantList phaseChips READ phaseChips NOTIFY changed)
    Q_PROPERTY(QString phaseLabel READ phaseLabel NOTIFY changed)
    Q_PROPERTY(QString phase READ phase WRITE setPhase NOTIFY changed)
    Q_PROPERTY(QVariantList editionChoices READ editionChoicesValue NOTIFY changed)
    Q_PROPERTY(int edition READ editionValue NOTIFY changed)
    Q_PROPERTY(bool isPreviewing READ isPreviewing NOTIFY changed)
    Q_PROPERTY(bool isOwned READ isOwned NOTIFY changed)
    Q_PROPERTY(QString setTitle READ setTitle NOTIFY changed)
    Q_PROPERTY(bool canSet READ canSet NOTIFY changed)
    Q_PROPERTY(bool setsWithMenu READ setsWithMenu NOTIFY changed)
    Q_PROPERTY(QString buyTitle READ buyTitle NOTIFY changed)
    Q_PROPERTY(QVariantList switcher READ switcher NOTIFY switcherChanged)
    Q_PROPERTY(QVariantList options READ options NOTIFY optionsChanged)
    Q_PROPERTY(QString optionsTitle READ optionsTitle NOTIFY changed)
    Q_PROPERTY(QString optionsHelp READ optionsHelp NOTIFY changed)
    Q_PROPERTY(QString hovered READ hovered NOTIFY changed)

public:
    enum class EditionChoice { Automatic, TimeOfDay, Light, Dark };
    Q_ENUM(EditionChoice)

    // What the page needs of the application; tests give their own.
    struct Services {
        std::function<void(CorvelKit::FeedbackEvent)> play;
        std::function<bool(const QUrl &)> openURL;
        std::function<bool()> isDark;
        std::function<QDateTime()> now;
    };

    explicit DeskViewModel(QObject *parent = nullptr);
    DeskViewModel(Shop &shop, Displays &displays, Favourites &favourites, Services services, QObject *parent = nullptr);

    QString slug() const { return m_slug; }
    void setSlug(const QString &slug);
    QSizeF arrangementSize() const { return m_arrangementSize; }
    void setArrangementSize(QSizeF size);

    std::optional<Pack> pack() const;
    std::optional<Pelmora::Display> targetDisplay() const;
    struct Shown {
        Colourway colourway;
        Edition edition = Edition::automatic;
    };
    std::optional<Shown> shown() const;
    std::optional<Archive> macArchive() const;
    std::optional<QUrl> previewArt() const;
    std::optional<QString> caption(const Pelmora::Display &display) const;
    QList<Edition> editionChoices() const;
    bool isUnavailable() const;

    std::optional<QString> target() const { return m_target; }
    const std::optional<Colourway> &preview() const { return m_preview; }
    Edition edition() const { return m_edition; }
    bool isSetting() const { return m_setting; }

    // A slug the catalogue no longer has shows an empty page.
    bool hasPack() const { return pack().has_value(); }
    QString title() const;
    QString subtitle() const;
    QString note() const;
    bool noteNamesMenu() const;
    QVariantList tiles() const;
    QVariantList cells() const;
    KeyedRowsModel *cellModel() { return &m_cellModel; }
    bool showsPhaseStrip() const;
    QVariantList phaseChips() const;
    QString phaseLabel() const;
    QString phase() const { return m_phase; }
    void setPhase(const QString &phase);
    QVariantList editionChoicesValue() const;
    int editionValue() const;
    bool isPreviewing() const { return m_preview.has_value(); }
    bool isOwned() const;
    QString setTitle() const;
    bool canSet() const;
    bool setsWithMenu() const;
    QString buyTitle() const;
    QVariantList switcher() const;
    QVariantList options() const;
    QString optionsTitle() const;
    QString optionsHelp() const;
    QString hovered() const { return m_hovered; }

    // "Set on " and the name without a parenthesised ending; "Display" without one.
    static QString setOnTitle(const std::optional<QString> &displayName);

    Q_INVOKABLE void appear();
    Q_INVOKABLE void select(const QString &displayID);
    Q_INVOKABLE void choose(const QString &colourwaySlug);
    Q_INVOKABLE void chooseEdition(int edition);
    Q_INVOKABLE void exitCommand();
    Q_INVOKABLE void setOnTarget();
    Q_INVOKABLE void setOnAllDisplays();
    Q_INVOKABLE void openShopPage();
    Q_INVOKABLE void toggleFavourite(const QString &colourwaySlug);
    Q_INVOKABLE void hoverEnter(const QString &colourwaySlug);
    Q_INVOKABLE void hoverLeave(const QString &colourwaySlug);
    Q_INVOKABLE void trigger(const QString &action, const QString &archiveID = {});
    Q_INVOKABLE void switchTo(const QString &packSlug);

    void set(const QStringList &displayIDs);

    static Edition editionOf(EditionChoice choice);
    static EditionChoice choiceOf(Edition edition);
    static QString editionTitle(Edition edition);

signals:
    void slugChanged();
    void arrangementSizeChanged();
    void changed();
    // The menus' lists on their own: a menu remakes its entries on every announcement,
    // which must not happen under the pointer when something else of the page changed.
    void switcherChanged();
    void optionsChanged();
    // The pack switcher asks for another pack's page.
    void switchRequested(const QString &packSlug);

private:
    void connectModels();
    void update();
    void setEdition(Edition edition);
    std::optional<Colourway> colourwayOf(const QString &slug) const;
    bool isDark() const;

    QPointer<Shop> m_shop;
    QPointer<Displays> m_displays;
    QPointer<Favourites> m_favourites;
    Services m_services;
    QString m_slug;
    QSizeF m_arrangementSize;
    std::optional<QString> m_target;
    std::optional<Colourway> m_preview;
    Edition m_edition = Edition::automatic;
    QString m_phase;
    bool m_setting = false;
    QString m_hovered;
    // What was last announced, so that `changed` means a real change.
    QVariantList m_announced;
    KeyedRowsModel m_cellModel;
};
