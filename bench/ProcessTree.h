#pragma once

// The memory of a process and of the children it starts, together: sampled from /proc on
// a thread of its own while the process works, so that short-lived children (a decoder
// per picture) are counted and measured too.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace Bench {

class ProcessTree
{
public:
    struct Figures {
        int children = 0;              // distinct children seen (of the name asked for)
        double togetherPeakMiB = 0;    // the highest sum of the process's and its children's resident sizes
        double ownPeakMiB = 0;         // the process's own peak (the kernel's high-water mark)
        double largestChildPeakMiB = 0; // the largest child's high-water mark, as last seen
        // The same highest sum counting each shared page once, split among the processes
        // that map it (the decoded pictures the child hands over, the libraries).
        double togetherPeakPssMiB = 0;
        // At the moment of the highest sum: the process's own resident size and its children's.
        double ownAtPeakMiB = 0;
        double childrenAtPeakMiB = 0;
        qint64 samples = 0;
    };

    // Watches `pid` and those of its children named `childName` (all when empty).
    explicit ProcessTree(qint64 pid, QByteArray childName = {})
        : m_pid(pid)
        , m_childName(std::move(childName))
        , m_thread([this] { run(); })
    {
    }
    ~ProcessTree() { stop(); }
    ProcessTree(const ProcessTree &) = delete;
    ProcessTree &operator=(const ProcessTree &) = delete;

    Figures stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        return m_figures;
    }

private:
    struct Memory {
        qint64 rssKiB = 0;
        qint64 peakKiB = 0;
        qint64 pssKiB = 0;
    };

    static std::optional<Memory> memoryOf(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return std::nullopt;
        Memory memory;
        bool seen = false;
        for (const QByteArray &entry : status.readAll().split('\n')) {
            const QList<QByteArray> parts = entry.simplified().split(' ');
            if (parts.size() < 2)
                continue;
            if (parts[0] == "VmRSS:") {
                memory.rssKiB = parts[1].toLongLong();
                seen = true;
            } else if (parts[0] == "VmHWM:") {
                memory.peakKiB = parts[1].toLongLong();
            }
        }
        // A process that has ended but not been waited for has no memory left to show.
        if (!seen)
            return std::nullopt;
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (rollup.open(QIODevice::ReadOnly)) {
            for (const QByteArray &entry : rollup.readAll().split('\n')) {
                const QList<QByteArray> parts = entry.simplified().split(' ');
                if (parts.size() >= 2 && parts[0] == "Pss:")
                    memory.pssKiB = parts[1].toLongLong();
            }
        }
        return memory;
    }

    QList<qint64> childrenOf(qint64 pid) const
    {
        QList<qint64> children;
        const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &task : tasks) {
            QFile file(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &id : file.readAll().simplified().split(' ')) {
                if (id.isEmpty())
                    continue;
                const qint64 child = id.toLongLong();
                if (!m_childName.isEmpty()) {
                    QFile comm(QStringLiteral("/proc/%1/comm").arg(child));
                    if (!comm.open(QIODevice::ReadOnly) || !m_childName.startsWith(comm.readAll().trimmed()))
                        continue;
                }
                children.append(child);
            }
        }
        return children;
    }

    void run()
    {
        QMap<qint64, qint64> childPeaks;
        qint64 together = 0, togetherPss = 0, own = 0, ownAtPeak = 0;
        while (m_running) {
            if (const std::optional<Memory> self = memoryOf(m_pid)) {
                qint64 sum = self->rssKiB, sumPss = self->pssKiB;
                own = std::max(own, self->peakKiB);
                for (qint64 child : childrenOf(m_pid)) {
                    if (const std::optional<Memory> memory = memoryOf(child)) {
                        sum += memory->rssKiB;
                        sumPss += memory->pssKiB;
                        childPeaks[child] = std::max(childPeaks.value(child), memory->peakKiB);
                    }
                }
                if (sum > together) {
                    together = sum;
                    ownAtPeak = self->rssKiB;
                }
                togetherPss = std::max(togetherPss, sumPss);
                ++m_figures.samples;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_figures.children = int(childPeaks.size());
        m_figures.togetherPeakMiB = together / 1024.0;
        m_figures.ownAtPeakMiB = ownAtPeak / 1024.0;
        m_figures.childrenAtPeakMiB = (together - ownAtPeak) / 1024.0;
        m_figures.togetherPeakPssMiB = togetherPss / 1024.0;
        m_figures.ownPeakMiB = own / 1024.0;
        for (qint64 peak : std::as_const(childPeaks))
            m_figures.largestChildPeakMiB = std::max(m_figures.largestChildPeakMiB, peak / 1024.0);
    }

    const qint64 m_pid;
    const QByteArray m_childName;
    std::atomic<bool> m_running{true};
    Figures m_figures;
    std::thread m_thread;
};

} // namespace Bench
