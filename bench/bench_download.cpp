// Downloads one large file from the local shop with FileFetcher (verification included),
// with curl followed by openssl dgst -sha256 and with curl | tee | openssl dgst in one
// streaming pass, in the same run, each round another side first, and reports the
// times, their ratio and the peak memory of each. Then it breaks a download halfway and
// checks that the resumed fetch makes the shop send only the missing bytes.
//
//   bench_download [--mib N] [--rounds N]      (defaults: 256 MiB, 3 rounds)
//
// Build with -DCMAKE_BUILD_TYPE=Release -DPELMORA_BENCH=ON; run from the build folder.

#include "bench/BenchSupport.h"

#include "Pelmora/shop/FileFetcher.h"
#include "Platform/network/NetworkSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the event loop until the task ends; rethrows its exception.
template<typename T>
T run(QCoro::Task<T> task)
{
    // std::optional can't hold void, so a void task stores an int 0 here and both kinds of task
    // share one body.
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
    std::exception_ptr error;
    bool done = false;
    // The task comes in as a parameter and so moves into the coroutine's own frame. The captured
    // locals stay valid because run doesn't return before done is true.
    auto body = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                value.emplace(0);
            } else {
                value.emplace(co_await t);
            }
        } catch (...) {
            // Kept until the loop below has ended, so that the caller of run gets the exception as
            // if it had called the task directly.
            error = std::current_exception();
        }
        // Set after success and after an exception alike; without it the loop below would wait for
        // ever.
        done = true;
    };
    Platform::spawn(body(std::move(task)));
    // done is tested before the wait, so a task that has already finished when spawn returns
    // doesn't block on an event that may not come.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// Owns the shop process and the folder with its state. The destructor's body runs before the
// members are destroyed, so the process is stopped before its folder is removed.
struct Shop {
    // Built beside the benchmarks: <build>/tools/shop/pelmora-shop.
    static QString program()
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/shop/pelmora-shop");
    }

    QProcess process;
    QTemporaryDir dir;
    QUrl host;
    QString ca;

    bool start()
    {
        // The shop's address isn't fixed here: the ready file in the temporary folder tells where
        // it listens and which CA file belongs to it.
        const QString ready = dir.filePath(QStringLiteral("ready.json"));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program(),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state-dir"),
                       dir.filePath(QStringLiteral("state")), QStringLiteral("--ready-file"), ready});
        if (!process.waitForStarted(5000))
            return false;
        // Polls every 20 ms for up to 30 s. A timeout isn't reported here; the open below then
        // fails and start returns false.
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(ready) && waited.elapsed() < 30000)
            QThread::msleep(20);
        // The loop ends as soon as the file exists, which can be before its content is written;
        // the pause leaves time for that.
        QThread::msleep(50);
        QFile file(ready);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
        host = QUrl(info.value(QStringLiteral("base")).toString());
        // Drops the path of the base URL, because control sets a full path of its own, such as
        // /_test/requests.
        host.setPath(QString());
        ca = info.value(QStringLiteral("ca")).toString();
        // Set before this process creates its first session, and inherited by programs spawned
        // with environ. curl gets the same file through --cacert.
        qputenv("PELMORA_TEST_CA", ca.toUtf8());
        // A ready file that isn't JSON, or has no base, gives an empty URL, which isn't valid, so
        // start fails here.
        return host.isValid();
    }
    // Asks the shop to end, waits up to 5 s, then kills it. The second wait collects the killed
    // process, and returns at once if it has already ended.
    ~Shop()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

    // Sends one request to the shop's control path and blocks until the answer is there. A
    // default-made document is null and sends no body, while an empty object isn't null and goes
    // out as {}.
    QByteArray control(const char *method, const QString &command, const QJsonDocument &body = {})
    {
        Platform::HTTPRequest request;
        request.method = method;
        request.url = host;
        request.url.setPath(QStringLiteral("/_test/") + command);
        if (!body.isNull()) {
            request.setHeader("Content-Type", "application/json");
            request.body = body.toJson(QJsonDocument::Compact);
        }
        auto session = Platform::NetworkSession::create(std::chrono::seconds(30));
        const Platform::HTTPReply reply = run(session->send(request));
        return reply.body;
    }
    // An answer that isn't a JSON object comes back as an empty one, so callers must check the
    // fields they need, as main does with sha256.
    QJsonObject post(const QString &command, const QJsonObject &body)
    {
        return QJsonDocument::fromJson(control("POST", command, QJsonDocument(body))).object();
    }
    QJsonArray requests() { return QJsonDocument::fromJson(control("GET", QStringLiteral("requests"))).array(); }
};

// The key includes its colon. For "VmRSS:" the line "VmRSS:   61440 kB" is cut to "61440 kB", and
// the first word gives 61440. Returns -1 when the file or the key is missing.
long statusValueKiB(const char *key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Lets the peak resident size start again from the current one.
void resetPeak()
{
    // Writing 5 sets VmHWM back to the present resident size. If the file can't be opened, nothing
    // changes and the next reading still contains the earlier peak.
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// Sorts a copy, so the caller's list keeps its round order, which last() relies on. An even count
// gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Runs a program to its end; its peak resident size in KiB, or -1 when it failed. The
// peak is sampled from /proc while it runs: a spawned child's own rusage also counts the
// memory of the parent it was cloned from.
long runMeasured(const QStringList &command)
{
    // Owns the bytes that argv points at, so it has to stay alive and unchanged until the spawn
    // has returned.
    QList<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &part : command)
        storage.append(part.toLocal8Bit());
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    // The spawned program finds the end of its arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Looks the program up in PATH and returns an error number instead of setting errno, hence the
    // test against 0.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    const QString statusPath = QStringLiteral("/proc/%1/status").arg(pid);
    long peak = 0;
    int status = 0;
    // VmHWM is itself a maximum, so one reading covers the whole time before it. Reading before
    // waitpid matters: once the child has been reaped, its /proc entry is gone. An ended child
    // that isn't yet reaped has no VmHWM line, and peak keeps its last value.
    for (;;) {
        QFile file(statusPath);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    peak = std::max(peak, line.mid(6).trimmed().split(' ').value(0).toLong());
            }
        }
        // With WNOHANG the result is 0 while the child still runs, which leads to a 2 ms sleep and
        // another reading.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            return -1;
        QThread::usleep(2000);
    }
    // A child ended by a signal counts as failed too, as does a non-zero exit code, such as curl's
    // with --fail on an HTTP error.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        return -1;
    }
    return peak;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 mib = 256;
    int rounds = 3;
    const QStringList args = app.arguments();
    // Stops one short of the end, so an option without a value is ignored. A round count that
    // isn't a number parses as 0 and is raised to 1.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--mib"))
            mib = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
    }
    const qint64 size = mib * 1024 * 1024;

    Shop shop;
    if (!shop.start()) {
        std::fprintf(stderr, "The local shop didn't start (%s)\n", qPrintable(Shop::program()));
        return 1;
    }
    const QJsonObject big = shop.post(QStringLiteral("big"), {{"bytes", double(size)}});
    const QUrl source(big.value(QStringLiteral("publicUrl")).toString());
    const QString sha256 = big.value(QStringLiteral("sha256")).toString();
    const QString id = big.value(QStringLiteral("id")).toString();
    if (!source.isValid() || sha256.isEmpty()) {
        std::fprintf(stderr, "The shop made no large file\n");
        return 1;
    }

    // Lies under the current folder instead of the system's temporary one, so the copies of all
    // three sides are written to the same filesystem, the one the benchmark is run from.
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-download-XXXXXX"));
    const QString destination = work.filePath(QStringLiteral("fetched.heic"));
    const QString partial = work.filePath(QStringLiteral("Partial/fetched.partial"));
    const QString curled = work.filePath(QStringLiteral("curled.heic"));
    const QString digestFile = work.filePath(QStringLiteral("curled.sha256"));

    std::printf("Downloading %lld MiB from the local shop, %d rounds; %s\n", mib, rounds,
                qPrintable(Bench::describe(Bench::load())));
    QList<double> fetcherTimes, curlTimes, streamTimes;
    long fetcherPeakKiB = 0, fetcherTotalKiB = 0, curlPeakKiB = 0, opensslPeakKiB = 0;
    // Taken once, after the shop is set up and before the first fetch. With 60000 KiB here and a
    // later peak of 95000 KiB, the fetcher is charged 35000 KiB.
    const long baselineKiB = statusValueKiB("VmRSS:");
    // openssl writes a label first and the hex digest last, so the end of the trimmed line is
    // compared.
    const auto digestMatches = [&] {
        QFile digest(digestFile);
        return digest.open(QIODevice::ReadOnly) && digest.readAll().trimmed().endsWith(sha256.toLatin1());
    };
    // The three sides: false when one failed.
    const auto fetcherSide = [&] {
        QFile::remove(destination);
        // A fresh fetcher and session for the round, made before the timer starts, so their set-up
        // isn't part of the time.
        FileFetcher fetcher(FileFetcher::makeSession());
        resetPeak();
        QElapsedTimer timer;
        timer.start();
        try {
            run(fetcher.fetch(source, QUrl::fromLocalFile(destination), QUrl::fromLocalFile(partial), size, sha256, {}));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "FileFetcher failed: %s\n", e.what());
            return false;
        }
        fetcherTimes.append(timer.nsecsElapsed() / 1e9);
        // Both peaks are maxima over the rounds. The baseline is constant, so subtracting it from
        // the running maximum gives the largest difference.
        fetcherTotalKiB = std::max(fetcherTotalKiB, statusValueKiB("VmHWM:"));
        fetcherPeakKiB = std::max(fetcherPeakKiB, fetcherTotalKiB - baselineKiB);
        return true;
    };
    const auto curlSide = [&] {
        QFile::remove(curled);
        QFile::remove(digestFile);
        QElapsedTimer timer;
        timer.start();
        // The two programs run one after the other within one timer, so both process starts count.
        // The digest is compared after the time is taken.
        const long curlKiB = runMeasured({QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--fail"),
                                          QStringLiteral("--cacert"), shop.ca, QStringLiteral("-o"), curled,
                                          source.toString()});
        const long opensslKiB = runMeasured({QStringLiteral("openssl"), QStringLiteral("dgst"), QStringLiteral("-sha256"),
                                             QStringLiteral("-out"), digestFile, curled});
        curlTimes.append(timer.nsecsElapsed() / 1e9);
        if (curlKiB < 0 || opensslKiB < 0)
            return false;
        curlPeakKiB = std::max(curlPeakKiB, curlKiB);
        opensslPeakKiB = std::max(opensslPeakKiB, opensslKiB);
        if (!digestMatches()) {
            std::fprintf(stderr, "curl's copy has another digest\n");
            return false;
        }
        return true;
    };
    // One streaming pass, as a careful user would run it: the limit the fetcher is held to.
    const auto streamSide = [&] {
        QFile::remove(curled);
        QFile::remove(digestFile);
        QElapsedTimer timer;
        timer.start();
        // pipefail lets a failure of curl or tee show in the exit code although openssl ends well.
        // "stream" becomes $0, and the CA, URL, copy and digest file become $1 to $4, so they need
        // no quoting of their own. The returned peak is bash's and serves just as a sign of
        // success.
        const long kiB = runMeasured({QStringLiteral("bash"), QStringLiteral("-c"),
                                      QStringLiteral("set -o pipefail; curl -sS --fail --cacert \"$1\" \"$2\" | tee \"$3\" | "
                                                     "openssl dgst -sha256 -out \"$4\""),
                                      QStringLiteral("stream"), shop.ca, source.toString(), curled, digestFile});
        streamTimes.append(timer.nsecsElapsed() / 1e9);
        // openssl hashed the pipe, not the file tee wrote, so the size of that copy is checked as
        // well.
        if (kiB < 0 || !digestMatches() || QFileInfo(curled).size() != size) {
            std::fprintf(stderr, "curl | tee | openssl made another file\n");
            return false;
        }
        return true;
    };
    const std::function<bool()> sides[] = {fetcherSide, curlSide, streamSide};
    for (int round = 0; round < rounds; ++round) {
        // The index (turn + round) % 3 gives the order 0, 1, 2 in round 0, then 1, 2, 0, then 2,
        // 0, 1. The first side that fails ends the benchmark.
        bool ok = true;
        // Each round another side goes first.
        for (int turn = 0; turn < 3 && ok; ++turn)
            ok = sides[(turn + round) % 3]();
        if (!ok)
            return 1;
        std::printf("  round %d: FileFetcher %.3f s, curl + openssl %.3f s, curl | tee | openssl %.3f s (load %.2f)\n",
                    round + 1, fetcherTimes.last(), curlTimes.last(), streamTimes.last(), Bench::load().one);
    }
    const double fetcherTime = median(fetcherTimes), reference = median(curlTimes), stream = median(streamTimes);
    std::printf("FileFetcher (download + SHA-256): median %.3f s (%.0f MiB/s)\n", fetcherTime, mib / fetcherTime);
    std::printf("curl + openssl dgst -sha256:      median %.3f s (%.0f MiB/s)\n", reference, mib / reference);
    std::printf("curl | tee | openssl dgst:        median %.3f s (%.0f MiB/s)\n", stream, mib / stream);
    // Below 1 means the fetcher was faster: 0.45 s against 0.50 s prints 0.90.
    std::printf("ratio FileFetcher / curl+openssl: %.2f\n", fetcherTime / reference);
    std::printf("ratio FileFetcher / stream:       %.2f   (goal: within 1.00)\n", fetcherTime / stream);
    {
        // Hashes the file from the last round's fetch, which the curl sides leave alone because
        // they write to another name. The digest is compared after the time is printed.
        QElapsedTimer timer;
        timer.start();
        const QByteArray digest = FileFetcher::sha256OfFile(destination);
        std::printf("of which the SHA-256 pass over the file alone takes %.3f s\n", timer.nsecsElapsed() / 1e9);
        if (FileFetcher::hexDigest(digest) != sha256)
            return 1;
    }
    std::printf("peak memory: FileFetcher %.1f MiB above the idle process (whole process %.1f MiB); "
                "curl %.1f MiB; openssl %.1f MiB\n",
                fetcherPeakKiB / 1024.0, fetcherTotalKiB / 1024.0, curlPeakKiB / 1024.0, opensslPeakKiB / 1024.0);

    // Resumption: break halfway, then fetch again; the shop counts what it sent.
    QFile::remove(destination);
    QFile::remove(partial);
    shop.post(QStringLiteral("reset"), {});
    // For 256 MiB this is 134217728 + 12345 = 134230073, so the break doesn't fall on a round
    // block boundary.
    const qint64 half = size / 2 + 12345;
    shop.control("POST", QStringLiteral("faults"),
                 QJsonDocument(QJsonArray{QJsonObject{{"match", id}, {"kind", "break-after"}, {"bytes", double(half)}}}));
    FileFetcher fetcher(FileFetcher::makeSession());
    // Here the exception is the expected outcome, hence the empty handler; a fetch that succeeds
    // ends the benchmark with 1.
    try {
        run(fetcher.fetch(source, QUrl::fromLocalFile(destination), QUrl::fromLocalFile(partial), size, sha256, {}));
        std::fprintf(stderr, "The broken download didn't break\n");
        return 1;
    } catch (const std::exception &) {
    }
    // Read between the two fetches, because the second one works on the same partial file. A
    // missing file counts as 0 bytes.
    const qint64 kept = QFileInfo(partial).size();
    try {
        run(fetcher.fetch(source, QUrl::fromLocalFile(destination), QUrl::fromLocalFile(partial), size, sha256, {}));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "The resumed download failed: %s\n", e.what());
        return 1;
    }
    const QJsonArray requests = shop.requests();
    // Stays -1 when the shop logged no partial answer for this file, which then fails the
    // comparison at the end.
    qint64 resumedBytes = -1;
    QString range;
    for (const QJsonValue request : requests) {
        // 206 is the status of an answer to a range request, so a full answer with 200 isn't
        // counted. If several match, the last one stands.
        if (request[QStringLiteral("path")].toString().contains(id) && request[QStringLiteral("status")].toInt() == 206) {
            resumedBytes = qint64(request[QStringLiteral("bytesSent")].toDouble());
            range = request[QStringLiteral("headers")][QStringLiteral("range")].toString();
        }
    }
    std::printf("resume: the break left %lld bytes; the second request asked for \"%s\"; the shop sent %lld bytes "
                "(missing: %lld) -> %s\n",
                kept, qPrintable(range), resumedBytes, size - kept, resumedBytes == size - kept ? "only the missing bytes" : "MORE");
    // The exit code carries the verdict: of 268435456 bytes with 134217728 kept, the shop must
    // have sent exactly 134217728.
    return resumedBytes == size - kept ? 0 : 1;
}
