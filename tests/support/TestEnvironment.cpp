#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

TestEnvironment::TestEnvironment()
{
    const QString base = m_dir.path();
    const QStringList folders = {QStringLiteral("config"), QStringLiteral("data"), QStringLiteral("cache"),
                                 QStringLiteral("runtime"), QStringLiteral("Downloads")};
    for (const QString &folder : folders)
        QDir(base).mkpath(folder);
    QFile::setPermissions(base + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // HOME too: what desktops and tools keep outside the XDG folders must not be shared
    // with the tests running beside this one.
    qputenv("HOME", QFile::encodeName(base));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(base + QStringLiteral("/cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base + QStringLiteral("/runtime")));
    QFile dirs(base + QStringLiteral("/config/user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly))
        dirs.write("XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(base) + "/Downloads\"\n");
}

#include <QCoreApplication>
#include <QThreadPool>

void finishPostedWork()
{
    QThreadPool::globalInstance()->waitForDone(30000);
    // Posted events only: a full turn of the event loop would also dispatch GLib's sources,
    // and GIO ends the process with SIGTERM once a test's private bus has gone away.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

#include <sys/stat.h>

int fileMode(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}
