// Downloads one large file with FileFetcher (verification included) and with curl -o
// followed by openssl dgst -sha256, from nginx (its HTTP/2 listener and its HTTP/1.1-only
// one) and from the local shop, alternating which side goes first. Each side runs in
// processes of its own, so each peak resident size (VmHWM) is that side's alone.
//
//   bench_download_nginx [--mib N] [--rounds N]      (defaults: 1024 MiB, 3 rounds)
//
// Build with -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=ON -DPELMORA_BENCH=ON; run from the
// build folder. Any case that can't run fails the benchmark and says which.

#include "Pelmora/shop/FileFetcher.h"
#include "support/LocalNginx.h"
#include "support/LocalShop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long hwmKiB(const QString &statusPath)
{
    QFile file(statusPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double cpu = 0;  // user + system
    long peakKiB = 0; // sampled from /proc while it runs
    QByteArray output;
};

// Runs a program to its end with its standard output in `outputPath`.
Run runMeasured(const QStringList &command, const QString &outputPath)
{
    Run run;
    QList<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &part : command)
        storage.append(part.toLocal8Bit());
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = QFile::encodeName(outputPath);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    const QString statusPath = QStringLiteral("/proc/%1/status").arg(pid);
    int status = 0;
    rusage usage {};
    for (;;) {
        run.peakKiB = std::max(run.peakKiB, hwmKiB(statusPath));
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return run;
        QThread::usleep(2000);
    }
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile file(outputPath);
    if (file.open(QIODevice::ReadOnly))
        run.output = file.readAll();
    return run;
}

// The fetcher side: one fetch in this process; prints "<VmHWM KiB> <protocol>".
int fetchChild(const QStringList &args)
{
    const QUrl source(args.value(0));
    const QString destination = args.value(1), partial = args.value(2);
    const qint64 size = args.value(3).toLongLong();
    const QString sha256 = args.value(4);
    FileFetcher fetcher(FileFetcher::makeSession());
    bool http2 = false;
    fetcher.setTransferObserver([&](const FileFetcher::TransferReport &report) { http2 = report.http2; });
    bool done = false;
    std::exception_ptr error;
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await fetcher.fetch(source, QUrl::fromLocalFile(destination), QUrl::fromLocalFile(partial), size, sha256, {});
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    Platform::spawn(body());
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "FileFetcher failed: %s\n", e.what());
        }
        return 1;
    }
    std::printf("%ld %s\n", hwmKiB(QStringLiteral("/proc/self/status")), http2 ? "2" : "1.1");
    return 0;
}

struct Case {
    QString name;
    QUrl url;
    QString ca;
    QString sha256;
};

struct Side {
    QList<double> times;
    double cpu = 0;
    long peakKiB = 0;
    QString protocol;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--fetch"))
        return fetchChild(args.mid(2));

    qint64 mib = 1024;
    int rounds = 3;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--mib"))
            mib = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
    }
    const qint64 size = mib * 1024 * 1024;

    QList<Case> cases;
    LocalShop shop;
    if (!shop.start()) {
        std::fprintf(stderr, "FAILED: the local shop didn't start\n");
        return 1;
    }
    const QJsonObject big = shop.makeBigFile(size);
    if (big.isEmpty()) {
        std::fprintf(stderr, "FAILED: the local shop made no large file\n");
        return 1;
    }
    LocalNginx nginx;
    if (!nginx.start()) {
        std::fprintf(stderr, "FAILED: nginx didn't start: %s\n", qPrintable(nginx.error()));
        return 1;
    }
    const QString zeros = nginx.makeSparseFile(QStringLiteral("large.bin"), size);
    if (zeros.isEmpty()) {
        std::fprintf(stderr, "FAILED: no sparse file for nginx\n");
        return 1;
    }
    cases.append({QStringLiteral("nginx, HTTP/2 listener"), nginx.url(LocalNginx::Protocol::http2, QStringLiteral("large.bin")),
                  nginx.caPath(), zeros});
    cases.append({QStringLiteral("nginx, HTTP/1.1 listener"),
                  nginx.url(LocalNginx::Protocol::http11, QStringLiteral("large.bin")), nginx.caPath(), zeros});
    cases.append({QStringLiteral("local shop (HTTP/1.1)"), QUrl(big.value(QStringLiteral("publicUrl")).toString()),
                  shop.caPath(), big.value(QStringLiteral("sha256")).toString()});

    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-download-nginx-XXXXXX"));
    const QString destination = work.filePath(QStringLiteral("fetched.heic"));
    const QString partial = work.filePath(QStringLiteral("Partial/fetched.partial"));
    const QString curled = work.filePath(QStringLiteral("curled.bin"));
    const QString output = work.filePath(QStringLiteral("output.txt"));
    const QString self = QCoreApplication::applicationFilePath();

    std::printf("%lld MiB per download, %d rounds, load average %.1f at the start\n", mib, rounds, loadAverage());
    QList<Side> fetchers(cases.size()), curls(cases.size());
    QStringList failures;
    for (int round = 0; round < rounds; ++round) {
        for (int c = 0; c < cases.size(); ++c) {
            const Case &item = cases[c];
            for (int turn = 0; turn < 2; ++turn) {
                const bool fetcherTurn = (turn == 0) == (round % 2 == 0);
                QFile::remove(destination);
                QFile::remove(partial);
                QFile::remove(curled);
                if (fetcherTurn) {
                    const Run run = runMeasured({self, QStringLiteral("--fetch"), item.url.toString(), destination, partial,
                                                 QString::number(size), item.sha256},
                                                output);
                    const QList<QByteArray> fields = run.output.trimmed().split(' ');
                    if (!run.ok || fields.size() != 2) {
                        failures.append(item.name + QStringLiteral(": FileFetcher"));
                        continue;
                    }
                    Side &side = fetchers[c];
                    side.times.append(run.seconds);
                    side.cpu += run.cpu;
                    side.peakKiB = std::max({side.peakKiB, run.peakKiB, fields[0].toLong()});
                    side.protocol = QString::fromLatin1(fields[1]);
                } else {
                    const Run download = runMeasured({QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--fail"),
                                                      QStringLiteral("--cacert"), item.ca, QStringLiteral("-w"),
                                                      QStringLiteral("%{http_version}"), QStringLiteral("-o"), curled,
                                                      item.url.toString()},
                                                     output);
                    const QByteArray protocol = download.output.trimmed();
                    const Run digest = runMeasured({QStringLiteral("openssl"), QStringLiteral("dgst"), QStringLiteral("-sha256"),
                                                    QStringLiteral("-r"), curled},
                                                   output);
                    if (!download.ok || !digest.ok || !digest.output.startsWith(item.sha256.toLatin1())) {
                        failures.append(item.name + QStringLiteral(": curl + openssl"));
                        continue;
                    }
                    Side &side = curls[c];
                    side.times.append(download.seconds + digest.seconds);
                    side.cpu += download.cpu + digest.cpu;
                    side.peakKiB = std::max({side.peakKiB, download.peakKiB, digest.peakKiB});
                    side.protocol = QString::fromLatin1(protocol);
                }
            }
            std::printf("  round %d, %s: FileFetcher %.3f s, curl + openssl %.3f s\n", round + 1, qPrintable(item.name),
                        fetchers[c].times.value(fetchers[c].times.size() - 1), curls[c].times.value(curls[c].times.size() - 1));
            std::fflush(stdout);
        }
    }

    std::printf("\n%-26s | %-16s | %-8s | %-8s | %-17s | %-6s | %-9s | %-11s\n", "case", "side", "protocol", "median s",
                "min-max s", "ratio", "CPU s/run", "VmHWM MiB");
    for (int c = 0; c < cases.size(); ++c) {
        const double reference = median(curls[c].times);
        for (int s = 0; s < 2; ++s) {
            const Side &side = s == 0 ? fetchers[c] : curls[c];
            if (side.times.isEmpty())
                continue;
            const double m = median(side.times);
            std::printf("%-26s | %-16s | %-8s | %8.3f | %7.3f - %7.3f | %6.2f | %9.2f | %11.1f\n", qPrintable(cases[c].name),
                        s == 0 ? "FileFetcher" : "curl + openssl", qPrintable(side.protocol), m,
                        *std::min_element(side.times.begin(), side.times.end()),
                        *std::max_element(side.times.begin(), side.times.end()), reference > 0 ? m / reference : 0,
                        side.cpu / side.times.size(), side.peakKiB / 1024.0);
        }
    }
    std::printf("load average %.1f at the end\n", loadAverage());
    if (!failures.isEmpty()) {
        for (const QString &failure : failures)
            std::fprintf(stderr, "FAILED: %s\n", qPrintable(failure));
        return 1;
    }
    return 0;
}
