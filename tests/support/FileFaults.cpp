#include "support/FileFaults.h"

#include <QDir>

#include <csignal>

FilesCannotGrow::FilesCannotGrow()
{
    getrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = m_saved;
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
        const int part = left > 250 ? 200 : left;
        if (part <= 0) {
            path += QLatin1Char('/');
            break;
        }
        path += QLatin1Char('/') + QString(part, QLatin1Char('d'));
    }
    QDir().mkpath(path);
    return path;
}
