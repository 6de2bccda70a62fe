// Downloads one large file with FileFetcher (verification included), with curl -o
// followed by openssl dgst -sha256, and in one streaming pass (curl | tee | openssl dgst),
// from nginx (its HTTP/2 listener and its HTTP/1.1-only one) and from the local shop,
// each round another side first. Each side runs in
// processes of its own, so each peak resident size (VmHWM) is that side's alone.
//
//   bench_download_nginx [--mib N] [--rounds N]      (defaults: 1024 MiB, 3 rounds)
//
// Build with -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=ON -DPELMORA_BENCH=ON; run from the
// build folder. Any case that can't run fails the benchmark and says which.

#include "bench/BenchSupport.h"

#include "Pelmora/shop/FileFetcher.h"
#include "support/LocalNginx.h"
#include "support/LocalShop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

// Returns -1 when the process is gone or, having ended but not been reaped, has no VmHWM line. The
// caller takes a maximum, so -1 doesn't lower an earlier reading.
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

// The result of one spawned program. ok starts as false, so the early returns in runMeasured count
// as failures without further marking.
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
    // Owns the bytes behind argv, which has to stay valid until the spawn has returned.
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
    // The child opens the file as its descriptor 1. O_TRUNC empties it first, so one output file
    // can serve run after run; standard error still goes to this process's own.
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Started before the spawn, so the start of the process is part of the time for the fetcher as
    // much as for curl.
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // Released here, before the result is tested, so the failing path frees the actions too.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    const QString statusPath = QStringLiteral("/proc/%1/status").arg(pid);
    int status = 0;
    rusage usage {};
    // Reads the peak before asking for the end, as the /proc entry vanishes once wait4 has reaped
    // the child. wait4 also fills usage at that moment, with the CPU time of the child and of the
    // descendants it waited for.
    for (;;) {
        run.peakKiB = std::max(run.peakKiB, hwmKiB(statusPath));
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return run;
        QThread::usleep(2000);
    }
    // The end is noticed at the next poll, so the time can exceed the real one by about one sleep
    // of 2 ms.
    run.seconds = timer.nsecsElapsed() / 1e9;
    // Joins seconds and microseconds of both parts: user 1 s and 250000 µs plus system 0 s and
    // 400000 µs gives 1.65.
    run.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Read after the child has ended, so the output is complete, and kept in memory, so the next
    // run may overwrite the file.
    QFile file(outputPath);
    if (file.open(QIODevice::ReadOnly))
        run.output = file.readAll();
    return run;
}

// The fetcher side: one fetch in this process; prints "<VmHWM KiB> <protocol>".
int fetchChild(const QStringList &args)
{
    // The arguments are positional and must keep the order in which main passes them after
    // --fetch: source, destination, partial file, size, digest. value() gives an empty string for
    // a missing one instead of reading out of range.
    const QUrl source(args.value(0));
    const QString destination = args.value(1), partial = args.value(2);
    const qint64 size = args.value(3).toLongLong();
    const QString sha256 = args.value(4);
    FileFetcher fetcher(FileFetcher::makeSession());
    bool http2 = false;
    // Keeps the protocol of the latest report, to be printed once the fetch has ended.
    fetcher.setTransferObserver([&](const FileFetcher::TransferReport &report) { http2 = report.http2; });
    bool done = false;
    std::exception_ptr error;
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine's frame.
    // So body is a named local, and the loop below keeps it alive until done is true.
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
    // Turns the exception into a message and exit code 1, by which the parent recognises the
    // failure.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "FileFetcher failed: %s\n", e.what());
        }
        return 1;
    }
    // Read at the very end, so it covers what the parent's samples may have missed. main expects
    // exactly two words, such as "48200 2"; the protocol is written the way curl's http_version
    // writes it.
    std::printf("%ld %s\n", hwmKiB(QStringLiteral("/proc/self/status")), http2 ? "2" : "1.1");
    return 0;
}

// One server to download from, with the CA file and the digest that its copies are checked
// against. The values are filled in by position, so the order of the fields matters.
struct Case {
    QString name;
    QUrl url;
    QString ca;
    QString sha256;
};

// What one side gathered over the rounds of one case: a time per successful run, the sum of the
// CPU seconds and the largest peak. Being a plain value, it can be copied and put back when a
// round is repeated.
struct Side {
    QList<double> times;
    double cpu = 0;
    long peakKiB = 0;
    QString protocol;
};

// Works on a copy, so the order of the rounds is kept. An even count gives the upper middle value:
// 1.0 and 1.2 give 1.2.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// getloadavg returns how many values it filled in, so anything but 1 means there is no load to
// report, shown as -1.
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
    // This program starts itself again as the fetcher side. The test has to come before the
    // servers are started, or the child would set up its own and run the benchmark again.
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
    // The shop, like nginx below, is a local of main and so stays up until the last download is
    // done.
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
    // The returned text is used as the expected SHA-256 of both nginx cases; an empty one means
    // the file wasn't made.
    const QString zeros = nginx.makeSparseFile(QStringLiteral("large.bin"), size);
    if (zeros.isEmpty()) {
        std::fprintf(stderr, "FAILED: no sparse file for nginx\n");
        return 1;
    }
    // Both nginx cases share the file, the CA and the digest, so the listener is what differs
    // between their rows.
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
    // Three sides: the fetcher, curl then openssl one after the other, and the one
    // streaming pass a careful user would run (curl | tee | openssl), the time's limit.
    QList<Side> fetchers(cases.size()), curls(cases.size()), streams(cases.size());
    // A failed side is noted here and the other sides and cases still run; the list decides the
    // exit code at the end.
    QStringList failures;
    for (int round = 0; round < rounds; ++round) {
        // The cases are taken in turn within a round, so a slow change in the machine's speed
        // spreads over them instead of hitting one case.
        for (int c = 0; c < cases.size(); ++c) {
            const Case &item = cases[c];
            const auto runSide = [&](int which) {
                // Clears what earlier sides left, so none can pass with another's file and the
                // fetcher has no partial file to continue from. It happens before the timer in
                // runMeasured starts.
                QFile::remove(destination);
                QFile::remove(partial);
                QFile::remove(curled);
                if (which == 0) {
                    const Run run = runMeasured({self, QStringLiteral("--fetch"), item.url.toString(), destination, partial,
                                                 QString::number(size), item.sha256},
                                                output);
                    // Empty output splits into one empty word, so it fails the test for two words
                    // as well.
                    const QList<QByteArray> fields = run.output.trimmed().split(' ');
                    if (!run.ok || fields.size() != 2) {
                        failures.append(item.name + QStringLiteral(": FileFetcher"));
                        return false;
                    }
                    Side &side = fetchers[c];
                    side.times.append(run.seconds);
                    side.cpu += run.cpu;
                    // Joins the earlier rounds, the samples taken from outside and the child's own
                    // final reading.
                    side.peakKiB = std::max({side.peakKiB, run.peakKiB, fields[0].toLong()});
                    side.protocol = QString::fromLatin1(fields[1]);
                } else if (which == 1) {
                    // The body goes to the file named by -o, so standard output holds nothing but
                    // the HTTP version asked for with -w.
                    const Run download = runMeasured({QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--fail"),
                                                      QStringLiteral("--cacert"), item.ca, QStringLiteral("-w"),
                                                      QStringLiteral("%{http_version}"), QStringLiteral("-o"), curled,
                                                      item.url.toString()},
                                                     output);
                    const QByteArray protocol = download.output.trimmed();
                    // With -r openssl writes the digest first and the file name after it, which is
                    // why the output is compared from its start.
                    const Run digest = runMeasured({QStringLiteral("openssl"), QStringLiteral("dgst"), QStringLiteral("-sha256"),
                                                    QStringLiteral("-r"), curled},
                                                   output);
                    if (!download.ok || !digest.ok || !digest.output.startsWith(item.sha256.toLatin1())) {
                        failures.append(item.name + QStringLiteral(": curl + openssl"));
                        return false;
                    }
                    Side &side = curls[c];
                    // Adds the two process times, leaving out what happens between them: 1.20 s
                    // and 0.70 s count as 1.90 s.
                    side.times.append(download.seconds + digest.seconds);
                    side.cpu += download.cpu + digest.cpu;
                    // The larger of the two, not their sum, because curl has ended before openssl
                    // starts.
                    side.peakKiB = std::max({side.peakKiB, download.peakKiB, digest.peakKiB});
                    side.protocol = QString::fromLatin1(protocol);
                } else {
                    // bash's figures include the pipeline's: wait4 reports the children it reaped.
                    const Run stream = runMeasured(
                        {QStringLiteral("bash"), QStringLiteral("-c"),
                         QStringLiteral("set -o pipefail; curl -sS --fail --cacert \"$1\" \"$2\" | tee \"$3\" | "
                                        "openssl dgst -sha256 -r"),
                         QStringLiteral("stream"), item.ca, item.url.toString(), curled},
                        output);
                    // The digest belongs to the bytes in the pipe; the size check covers the copy
                    // that tee wrote.
                    if (!stream.ok || !stream.output.startsWith(item.sha256.toLatin1()) || QFileInfo(curled).size() != size) {
                        failures.append(item.name + QStringLiteral(": curl | tee | openssl"));
                        return false;
                    }
                    Side &side = streams[c];
                    side.times.append(stream.seconds);
                    side.cpu += stream.cpu;
                    side.peakKiB = std::max(side.peakKiB, stream.peakKiB);
                    // The stream's output holds the digest, so the protocol is taken from the curl
                    // side. Rounds 0 and 1 run curl before the stream, and round 2 finds the value
                    // from earlier rounds.
                    side.protocol = curls[c].protocol;
                }
                return true;
            };
            // Each round another side goes first; a round the load disturbed runs again, twice at most.
            for (int attempt = 1;; ++attempt) {
                // Copies to go back to, so the times, CPU sums and peaks of a disturbed attempt
                // don't enter the results. failures isn't among them: a side that failed in a
                // repeated attempt still leads to exit code 1.
                const Side keptFetcher = fetchers[c], keptCurl = curls[c], keptStream = streams[c];
                const Bench::Load before = Bench::load();
                // Round 1 runs the sides 1, 2, 0. A side that fails doesn't keep the next ones
                // from running.
                for (int turn = 0; turn < 3; ++turn)
                    runSide((turn + round) % 3);
                const Bench::Load after = Bench::load();
                // Attempts 1 and 2 can be repeated; the third is kept whatever the load was.
                if (!Bench::disturbed(before, after) || attempt > 2)
                    break;
                std::printf("  round %d, %s: disturbed by load (%.2f -> %.2f), repeated\n", round + 1,
                            qPrintable(item.name), before.one, after.one);
                fetchers[c] = keptFetcher;
                curls[c] = keptCurl;
                streams[c] = keptStream;
            }
            // For an empty list the index is -1 and value() gives 0, so a side without a single
            // success prints as 0.000 s.
            const auto last = [](const Side &side) { return side.times.value(side.times.size() - 1); };
            std::printf("  round %d, %s: FileFetcher %.3f s, curl + openssl %.3f s, curl | tee | openssl %.3f s "
                        "(%s first; load %.1f)\n",
                        round + 1, qPrintable(item.name), last(fetchers[c]), last(curls[c]), last(streams[c]),
                        round % 3 == 0 ? "FileFetcher" : round % 3 == 1 ? "curl + openssl" : "the stream", loadAverage());
            // Standard output is buffered in blocks when it goes to a file or pipe; the flush
            // makes the progress visible there too.
            std::fflush(stdout);
        }
    }

    std::printf("\n%-26s | %-22s | %-8s | %-8s | %-17s | %-14s | %-9s | %-13s | %-11s\n", "case", "side", "protocol",
                "median s", "min-max s", "time / stream", "CPU s/run", "CPU / curl+ossl", "VmHWM MiB");
    for (int c = 0; c < cases.size(); ++c) {
        // The stream's median is the divisor for the whole case, so its own row shows 1.00. It is
        // 0 when the stream had no success, and the ratio then prints as 0.
        const double reference = median(streams[c].times);
        // CPU seconds per run of curl and openssl together. A fetcher with 2.10 s against 2.00 s
        // here shows 1.05.
        const double referenceCpu = curls[c].times.isEmpty() ? 0 : curls[c].cpu / curls[c].times.size();
        for (int s = 0; s < 3; ++s) {
            const Side &side = s == 0 ? fetchers[c] : s == 1 ? curls[c] : streams[c];
            // Leaves out a side with no successful run. This also keeps the division by the number
            // of times and the minimum and maximum below from meeting an empty list.
            if (side.times.isEmpty())
                continue;
            const double m = median(side.times);
            const double cpu = side.cpu / side.times.size();
            std::printf("%-26s | %-22s | %-8s | %8.3f | %7.3f - %7.3f | %14.2f | %9.2f | %15.2f | %11.1f\n",
                        qPrintable(cases[c].name),
                        s == 0 ? "FileFetcher" : s == 1 ? "curl + openssl" : "curl | tee | openssl",
                        qPrintable(side.protocol), m, *std::min_element(side.times.begin(), side.times.end()),
                        *std::max_element(side.times.begin(), side.times.end()), reference > 0 ? m / reference : 0, cpu,
                        referenceCpu > 0 ? cpu / referenceCpu : 0, side.peakKiB / 1024.0);
        }
    }
    std::printf("goals: FileFetcher's time within 1.00 of the stream's, its CPU within 1.10 of curl + openssl's; the "
                "stream's VmHWM is bash's alone\n");
    Bench::printLoad("at the end");
    // Comes after the table, so the rows that were measured are printed even when something
    // failed.
    if (!failures.isEmpty()) {
        for (const QString &failure : failures)
            std::fprintf(stderr, "FAILED: %s\n", qPrintable(failure));
        return 1;
    }
    return 0;
}
