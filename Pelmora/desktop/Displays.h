#pragma once

#include "Pelmora/desktop/Placements.h"
#include "Platform/Async.h"
#include "Platform/desktop/DesktopPictures.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QUrl>

#include <optional>

struct Pack;
class QFileSystemWatcher;

namespace Pelmora {

// One connected display and the picture it shows. In a namespace: Qt's X11 headers
// take the global name Display.
struct Display {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QRectF frame MEMBER frame CONSTANT)
    Q_PROPERTY(bool isMain MEMBER isMain CONSTANT)
    Q_PROPERTY(QUrl wallpaper READ wallpaperURL CONSTANT)

public:
    QString id; // the display UUID
    QString name;
    // Origin at the top edge of the highest screen, y growing downwards.
    QRectF frame;
    bool isMain = false;
    std::optional<QUrl> wallpaper;

    // The wallpaper for views: an empty URL when there is none.
    QUrl wallpaperURL() const { return wallpaper.value_or(QUrl()); }

    // Frames compare exactly, field by field.
    bool operator==(const Display &other) const;
};

size_t qHash(const Display &display, size_t seed = 0) noexcept;

} // namespace Pelmora

template<>
struct std::hash<Pelmora::Display> {
    size_t operator()(const Pelmora::Display &value) const noexcept { return qHash(value); }
};

// The connected displays, the picture each one shows, and the placement record
// ("placements.json") of what the application put there. One per process, on the
// main thread. It re-reads the screens on every screen change, desktop switch and
// activation of the application, for a while after each set until the desktop
// reports the new picture, and whenever the helper's record of released placements
// ("released.json") changes: the helper writes it when the user has chosen another
// picture, which no desktop announces to us.
class Displays : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Pelmora::Display> all READ all NOTIFY allChanged)
    Q_PROPERTY(Pelmora::Display main READ mainDisplay NOTIFY allChanged)
    Q_PROPERTY(bool useOnAllSpaces READ useOnAllSpaces WRITE setUseOnAllSpaces NOTIFY fileChanged)

public:
    using Display = Pelmora::Display;

    // The process's workspace and the bundle's identifier.
    explicit Displays(QObject *parent = nullptr);
    Displays(Platform::Workspace &workspace, const QString &appID, QObject *parent = nullptr);
    ~Displays() override;

    const QList<Display> &all() const { return m_all; }
    const PlacementFile &file() const { return m_file; }
    QString appID() const { return m_appID; }
    bool useOnAllSpaces() const { return m_file.useOnAllSpaces; }

    // The first display marked main, else the first display.
    std::optional<Display> main() const;
    // For views: the main display, or an empty one (no id) when none is connected.
    Display mainDisplay() const { return main().value_or(Display()); }
    // The display's recorded placement, only while the display still shows its picture;
    // while a set there is under way and the display already shows its picture, the
    // placement that set records.
    std::optional<Placement> placement(const Display &display) const;
    bool isShowing(const Pack &pack) const;
    // Shown on a display or named by a placement.
    bool isInUse(const QString &path) const;
    // In use, or ever set and recorded.
    bool isProtected(const QString &path) const;
    // Whether the helper recorded the display's current placement as replaced by the user.
    bool releasedByHelper(const QString &displayID) const;
    // The connected screens by display id; the first one wins when two share an id.
    QMap<QString, Platform::Screen> screensByID() const;

    // Re-reads the record and the screens.
    void refresh();

    // Sets the picture on the connected displays among `ids` and records `placement`
    // for each. Gives the ids it set, in the system's screen order. On a failed set it
    // stops there, keeps what it set and recorded before, and rethrows.
    QCoro::Task<QStringList> setWallpaper(QUrl url, QStringList ids, Placement placement);
    // Sets a picture without recording it; false when no screen has the id.
    QCoro::Task<bool> setUnplacedWallpaper(QUrl url, QString displayID);
    // Records (with setAt now) or removes a placement; the screen is left alone.
    void recordPlacement(std::optional<Placement> placement, const QString &displayID);
    // Moves displays and records from a replaced file to its new version; false when a set failed.
    QCoro::Task<bool> replaceFile(QString oldPath, QString newPath);
    void setUseOnAllSpaces(bool flag);

    // Restarts the task that re-reads the displays while a just-set picture is pending.
    void settle();
    // Writes the record atomically; a failure is logged and given as false.
    static bool savePlacementFile(const PlacementFile &record, const QUrl &url);

    // A screen's frame in the displays' space: `top` is the smallest y of all screens.
    static QRectF displayFrame(const QRect &screenFrame, int top);

signals:
    void allChanged();
    void fileChanged();
    // What releasedByHelper() answers may have changed.
    void releasedChanged();

private:
    struct Pending {
        QUrl url;
        Platform::Clock::Duration until;
    };
    // A set under way on one display: what it records there once its wait ends. The
    // desktop may show the picture before then.
    struct Setting {
        quint64 serial = 0;
        QString path;
        Placement placement;
    };

    static QCoro::Task<QStringList> setWallpaperFlow(QPointer<Displays> self, QUrl url, QStringList ids,
                                                     Placement placement);
    static QCoro::Task<bool> setUnplacedFlow(QPointer<Displays> self, QUrl url, QString displayID);
    static QCoro::Task<bool> replaceFileFlow(QPointer<Displays> self, QString oldPath, QString newPath);
    static QCoro::Task<> settleFlow(QPointer<Displays> self, Platform::Cancellation cancellation);

    // "released.json" as it is now: none when missing, undecodable bytes when unreadable.
    struct Released {
        bool exists = false;
        std::optional<ReleasedFile> record; // none: unreadable
        bool operator==(const Released &) const = default;
    };
    Released readReleased() const;
    void watchRecords(bool createsFolder);
    void recordsChanged();

    QString placementsPath() const;
    void setAll(const QList<Display> &all);
    void setFile(const PlacementFile &file);
    void reloadFile();
    void changedFile(); // after an in-place change of m_file
    void save();
    // After a change of pictures: save the record, re-read the displays, settle.
    void finishChange();
    void addOverride(const QString &id, const QUrl &url);
    // Marks sets under way (a later one on a display replaces an earlier); ends them by serial.
    quint64 beginSetting(const QStringList &ids, const QString &path, const Placement &placement);
    void endSetting(quint64 serial);
    std::optional<QUrl> pictureOf(const Platform::Screen &screen, const QString &id);

    Platform::Workspace &m_workspace;
    QString m_appID;
    QList<Display> m_all;
    PlacementFile m_file;
    QMap<QString, Pending> m_pending;
    QMap<QString, Setting> m_setting; // display id -> the set under way there
    quint64 m_settingSerial = 0;
    Platform::Cancellation m_settling;
    QFileSystemWatcher *m_recordsWatch = nullptr;
    Released m_released; // as last seen by the watch
    bool m_watchFailureTold = false;
};
