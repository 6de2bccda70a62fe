/*
 * Creates file failures for tests and checks what is left after them: writes that can't add a
 * byte, paths of an exact length, and records that can't be read. placeUnreadable() and keptAt()
 * are a pair and must be given the same kind and contents.
 */
#include "support/FileFaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

FilesCannotGrow::FilesCannotGrow()
{
    getrlimit(RLIMIT_FSIZE, &m_saved);
    // Without this, the first write over the limit would end the process by signal instead of
    // failing with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = m_saved;
    // The hard limit stays as it was, so the destructor can raise the soft one again without
    // privileges.
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
}

FilesCannotGrow::~FilesCannotGrow()
{
    setrlimit(RLIMIT_FSIZE, &m_saved);
}

QString folderOfLength(const QString &base, int length)
{
    QString path = QDir::cleanPath(base);
    while (path.size() < length) {
        // Components of at most 200 characters; the last one takes the rest.
        const int left = length - int(path.size()) - 1;
        // From 10 characters to 512, the parts are 200, 200 and 99, each with a slash. Taking 200
        // only above 250 leaves at least 50 for the last part.
        const int part = left > 250 ? 200 : left;
        // Exactly one character is missing, too few for a slash and a name.
        if (part <= 0) {
            path += QLatin1Char('/');
            break;
        }
        path += QLatin1Char('/') + QString(part, QLatin1Char('d'));
    }
    QDir().mkpath(path);
    return path;
}

void placeUnreadable(const QString &path, const QString &kind, const QByteArray &contents)
{
    if (kind == QLatin1String("folder")) {
        QDir().mkpath(path);
        QFile inside(path + QStringLiteral("/inside"));
        if (inside.open(QIODevice::WriteOnly))
            inside.write("kept");
        return;
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
    file.close();
    if (kind == QLatin1String("no permission"))
        QFile::setPermissions(path, {});
}

bool keptAt(const QString &aside, const QString &kind, const QByteArray &contents)
{
    if (kind == QLatin1String("folder"))
        return contentsOf(aside + QStringLiteral("/inside")) == "kept";
    if (kind == QLatin1String("no permission"))
        QFile::setPermissions(aside, QFileDevice::ReadOwner);
    // isFile() keeps a missing file from matching contents equal to the "(unreadable)" marker.
    return QFileInfo(aside).isFile() && contentsOf(aside) == contents;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}
