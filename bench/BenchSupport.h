#pragma once

// What every benchmark shares: the machine's load printed with the figures, rounds that
// the load disturbed run again, and the process's CPU time.

#include <QFile>
#include <QList>
#include <QMap>
#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace Bench {

struct Load {
    double one = -1, five = -1, fifteen = -1;
};

inline Load load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    Load figures;
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = file.readAll().split(' ');
        if (parts.size() >= 3) {
            figures.one = parts[0].toDouble();
            figures.five = parts[1].toDouble();
            figures.fifteen = parts[2].toDouble();
        }
    }
    return figures;
}

inline int cores()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

inline QString describe(const Load &figures)
{
    return QStringLiteral("load average %1 %2 %3 on %4 cores")
        .arg(figures.one, 0, 'f', 2)
        .arg(figures.five, 0, 'f', 2)
        .arg(figures.fifteen, 0, 'f', 2)
        .arg(cores());
}

inline void printLoad(const char *when)
{
    std::printf("%s: %s\n", when, qPrintable(describe(load())));
    std::fflush(stdout);
}

// A round is disturbed when the one-minute load moved by more than a core and a quarter
// of itself while it ran: other work came or went on the machine.
inline bool disturbed(const Load &before, const Load &after)
{
    if (before.one < 0 || after.one < 0)
        return false;
    return std::abs(after.one - before.one) > std::max(1.0, before.one / 4);
}

// Runs `round` (true when it produced its figures) and runs it again, at most `tries`
// times in all, while the load disturbed it; says so each time. False when it failed.
inline bool steadyRound(const char *name, const std::function<bool()> &round, int tries = 3)
{
    for (int attempt = 1;; ++attempt) {
        const Load before = load();
        if (!round())
            return false;
        const Load after = load();
        if (!disturbed(before, after))
            return true;
        if (attempt >= tries) {
            std::printf("%s: still disturbed by load after %d tries (%.2f -> %.2f); figures kept\n", name, tries,
                        before.one, after.one);
            return true;
        }
        std::printf("%s: disturbed by load (%.2f -> %.2f), round repeated\n", name, before.one, after.one);
    }
}

// Where a process's resident memory is, in KiB by what holds it: a file's name for what is
// mapped from it (code and data together), "[heap]", "[stack]", and "[anonymous]" for
// the rest (thread stacks, and what the allocator and the graphics driver map).
inline QList<std::pair<QByteArray, qint64>> residentParts(const QString &smapsPath = QStringLiteral("/proc/self/smaps"))
{
    QFile smaps(smapsPath);
    QList<std::pair<QByteArray, qint64>> parts;
    if (!smaps.open(QIODevice::ReadOnly))
        return parts;
    QMap<QByteArray, qint64> byName;
    QByteArray current;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.isEmpty() || fields[0].isEmpty())
            continue;
        if (!fields[0].endsWith(':') && fields[0].contains('-')) {
            const QByteArray path = fields.value(5);
            current = path.isEmpty() ? QByteArray("[anonymous]") : path.startsWith('/') ? path.mid(path.lastIndexOf('/') + 1) : path;
        } else if (fields[0] == "Rss:" && !current.isEmpty()) {
            byName[current] += fields.value(1).toLongLong();
        }
    }
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        parts.append({it.key(), it.value()});
    std::sort(parts.begin(), parts.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    return parts;
}

// User and system CPU time of this process (or its waited-for children), in seconds.
inline double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace Bench
