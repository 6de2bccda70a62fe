#pragma once

#include "Pelmora/automation/Intents.h"
#include "Platform/session/IntentsHost.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

// A wallpaper entity on the bus: (id, name, pack name, PNG swatch or no bytes).
struct DBusWallpaper {
    QString id;
    QString name;
    QString packName;
    QByteArray swatch;

    static DBusWallpaper from(const WallpaperEntity &entity);
    bool operator==(const DBusWallpaper &) const = default;
};
// A ready-made shortcut: (action, phrases, short title, symbol).
struct DBusShortcut {
    QString action;
    QStringList phrases;
    QString shortTitle;
    QString symbol;
};
// One case of an option: (raw value, title).
struct DBusOptionCase {
    QString rawValue;
    QString title;
};
Q_DECLARE_METATYPE(DBusWallpaper)
Q_DECLARE_METATYPE(DBusShortcut)
Q_DECLARE_METATYPE(DBusOptionCase)

QDBusArgument &operator<<(QDBusArgument &argument, const DBusWallpaper &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusWallpaper &value);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusShortcut &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusShortcut &value);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusOptionCase &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusOptionCase &value);

// The application's actions, queries and Focus filter as methods of one bus object:
// the name is the bundle identifier, the interface that and ".Intents", the path the
// identifier as a path followed by "/Intents".
// An option is its raw value, "" where it is left out; a failure is an error named
// "<bundle id>.Error." and the failure, whose message is the sentence to show.
class IntentsService : public QObject
{
    Q_OBJECT

public:
    IntentsService(QDBusConnection bus, const QString &bundleIdentifier, QObject *parent = nullptr);
    ~IntentsService() override;

    // Takes the name on the bus; false, logged, when it can't.
    bool start();
    Platform::IntentsHost &host() { return *m_host; }

    static QString objectPath(const QString &bundleIdentifier);
    static QString interfaceName(const QString &bundleIdentifier);
    static QString introspection(const QString &interface);
    static void registerTypes();

    // The desktop entry's actions by their ids, as a launcher asks the application to run
    // them; the result is not wanted, a failure is logged.
    static QStringList desktopActions();
    static QCoro::Task<> performDesktopAction(QString id);

    // The error the caller gets for a failure of an action.
    static QDBusMessage errorReply(const QDBusMessage &call, const QString &errorPrefix, std::exception_ptr error);

private:
    void addMethods();

    QString m_errorPrefix;
    std::unique_ptr<Platform::IntentsHost> m_host;
};
