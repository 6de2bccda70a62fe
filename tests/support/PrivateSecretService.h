#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A D-Bus session bus of the test's own, without service activation, and a
// gnome-keyring daemon on it whose login keyring is made for the run.
class PrivateSecretService
{
public:
    ~PrivateSecretService();

    QString dataFolder() const { return dir.filePath(QStringLiteral("data")); }
    QString address;
    QProcessEnvironment environment;
    QProcess keyring;

    bool startBus(QString *why);
    // The login keyring gets a password so that it is kept encrypted on disk.
    bool startKeyring(QString *why);
    // What the keyring's own tools find under the item's attributes.
    QString lookUp(const QString &account);
    // Whether the programs startBus and startKeyring need are installed.
    static bool toolsInstalled();

private:
    static void stop(QProcess &process);

    QTemporaryDir dir;
    QProcess bus;
};
