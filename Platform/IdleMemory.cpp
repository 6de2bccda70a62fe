#include "Platform/IdleMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <malloc.h>
#include <sys/mman.h>

namespace Platform::IdleMemory {

namespace {

struct Mapping {
    quintptr start = 0;
    quintptr end = 0;
    bool code = false;       // r-xp, from a file
    qint64 privateKiB = 0;   // Private_Dirty: pages copied for this process
};

QList<Mapping> mappings()
{
    QList<Mapping> found;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return found;
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        // A mapping's line starts with its range; its attributes' lines with "Name:".
        const qsizetype space = line.indexOf(' ');
        const bool header = space > 0 && line.at(space - 1) != ':' && line.left(space).contains('-');
        if (header) {
            // start-end perms offset dev inode path
            const QList<QByteArray> fields = line.simplified().split(' ');
            const QList<QByteArray> range = fields.value(0).split('-');
            Mapping mapping;
            bool startOk = false, endOk = false;
            mapping.start = quintptr(range.value(0).toULongLong(&startOk, 16));
            mapping.end = quintptr(range.value(1).toULongLong(&endOk, 16));
            mapping.code = startOk && endOk && fields.value(1) == "r-xp" && fields.value(5).startsWith('/');
            found.append(mapping);
        } else if (!found.isEmpty() && line.startsWith("Private_Dirty:")) {
            found.last().privateKiB = line.mid(14).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return found;
}

} // namespace

void trimHeap()
{
    ::malloc_trim(0);
}

void limitRetainedHeap()
{
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

qint64 release()
{
    ::malloc_trim(0);
    qint64 released = 0;
    for (const Mapping &mapping : mappings()) {
        // A private copy of a code page (a debugger's breakpoint) would be lost: leave those.
        if (!mapping.code || mapping.privateKiB != 0 || mapping.end <= mapping.start)
            continue;
        if (::madvise(reinterpret_cast<void *>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED) == 0)
            released += qint64(mapping.end - mapping.start);
    }
    return released;
}

} // namespace Platform::IdleMemory
