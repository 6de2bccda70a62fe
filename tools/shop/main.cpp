// pelmora-shop: the local HTTPS shop for tests and for trying the application.

#include "Content.h"
#include "Shop.h"
#include "Tls.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct Options
{
    // Stays 0 when no port is given; the port in use is read back from the server after it starts.
    int port = 0;
    // When empty, main makes a fresh folder under the system's temporary directory.
    std::string stateDir;
    std::string readyFile;
    // The process whose end stops the shop. parse sets it to the real parent before reading the
    // arguments, so --parent-pid replaces that default.
    pid_t parentPid = 0;
    // 0 stands for the small packs.
    int largeFiles = 0;
    bool verbose = false;
    std::string updatesDir;
};

const char kUsage[] =
    "usage: pelmora-shop [--port N] [--state-dir DIR] [--ready-file FILE] [--parent-pid PID]\n"
    "                    [--packs small|large:N] [--updates-dir DIR] [--verbose]\n"
    "Serves the shop's web service, its sign-in page and a file host over HTTPS on 127.0.0.1.\n"
    "Exits on SIGTERM or SIGINT, on POST /_test/quit, and when the parent process is gone.\n";

// Called with a problem, it prints to stderr and exits with 2; with null, as for --help, it prints
// to stdout and exits with 0. It never returns, so parse needs no error path after calling it.
[[noreturn]] void usage(const char *problem)
{
    if (problem)
        std::fprintf(stderr, "pelmora-shop: %s\n", problem);
    std::fputs(kUsage, problem ? stderr : stdout);
    std::exit(problem ? 2 : 0);
}

// Accepts a whole decimal number within min and max, so "80x" and an empty string both fail. errno
// is cleared first because strtol sets it on overflow but does not reset it on success. value is
// written even when the result is false.
bool toInt(const char *text, long min, long max, long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end && *end == '\0' && end != text && value >= min && value <= max;
}

Options parse(int argc, char **argv)
{
    Options o;
    o.parentPid = getppid();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the option's value, so the loop does not read that value as an option of
        // its own.
        auto next = [&]() -> const char * {
            if (i + 1 >= argc)
                usage((arg + " needs a value").c_str());
            return argv[++i];
        };
        long n = 0;
        if (arg == "--port") {
            if (!toInt(next(), 0, 65535, n))
                usage("--port takes 0 to 65535");
            o.port = int(n);
        } else if (arg == "--state-dir") {
            o.stateDir = next();
        } else if (arg == "--ready-file") {
            o.readyFile = next();
        } else if (arg == "--parent-pid") {
            // The lower bound matters, because kill() takes 0 and negative numbers as process
            // groups and not as a single process.
            if (!toInt(next(), 1, 1L << 30, n))
                usage("--parent-pid takes a process id");
            o.parentPid = pid_t(n);
        } else if (arg == "--packs") {
            const std::string value = next();
            if (value == "small") {
                o.largeFiles = 0;
            } else if (value.rfind("large:", 0) == 0 && toInt(value.c_str() + 6, 1, 2000, n)) {
                o.largeFiles = int(n);
            } else {
                usage("--packs takes small or large:N (N from 1 to 2000)");
            }
        } else if (arg == "--updates-dir") {
            o.updatesDir = next();
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(nullptr);
        } else {
            usage(("unknown option " + arg).c_str());
        }
    }
    return o;
}

// A parent that exited but was not reaped yet still answers kill(pid, 0).
bool processAlive(pid_t pid)
{
    // Signal 0 sends nothing and only tests whether the process exists. EPERM means that it exists
    // but belongs to another user, so it counts as alive.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name sits in parentheses and may itself contain some, so the last one is taken.
    // In "42 (a) b) Z 1" the state letter is two characters after it, and Z marks a zombie. Where
    // there is no /proc the text is empty, and the answer from kill stands.
    const size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

void writeReadyFile(const std::string &path, const QJsonObject &ready)
{
    // Written whole and renamed into place, so a reader never sees half of it.
    const std::string temporary = path + ".part";
    {
        // The stream lives in its own block so that it is closed, and its buffer written out,
        // before the rename.
        std::ofstream out(temporary, std::ios::trunc);
        out << QJsonDocument(ready).toJson(QJsonDocument::Compact).toStdString() << "\n";
        if (!out)
            throw std::runtime_error("could not write the ready file");
    }
    std::filesystem::rename(temporary, path);
}

} // namespace

// x265 keeps a few allocations of every encoder it opens; that is the library's, not ours.
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by its exact C name when it is linked in, and reads one
    // suppression per line. Without the sanitizer nothing calls it.
    return "leak:libx265.so\nleak:libnuma.so\n";
}

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    // Remembered so that the loop can notice a change: when a parent dies, the system gives its
    // child a new one.
    const pid_t startParent = getppid();

    // Signals are taken by the main loop only; no worker thread ever sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // Has to happen before the server starts, because new threads inherit the mask. sigtimedwait
    // below also relies on these signals being blocked.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Without this, writing to a connection that the client has closed could end the whole
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    std::string stateDir = options.stateDir;
    try {
        if (stateDir.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-shop-XXXXXX").string();
            // mkdtemp replaces the X characters in place, so pattern holds the real folder name
            // afterwards.
            if (!::mkdtemp(pattern.data()))
                throw std::runtime_error("could not make a state folder");
            stateDir = pattern;
        }
        std::filesystem::create_directories(stateDir);
        ::chmod(stateDir.c_str(), 0700);
        // canonical needs a path that exists, so it comes after the folder is made. The paths
        // handed out later are therefore absolute.
        stateDir = std::filesystem::canonical(stateDir).string();

        const auto began = std::chrono::steady_clock::now();
        shop::Credentials credentials = shop::makeCredentials(stateDir);
        // Copied now because credentials is moved into the server below.
        const std::string caPath = credentials.caPath;
        shop::Catalogue catalogue = shop::makeCatalogue(stateDir, options.largeFiles);
        const auto made = std::chrono::steady_clock::now();

        auto server = std::make_unique<shop::Shop>(std::move(catalogue), std::move(credentials), options.verbose);
        if (!options.updatesDir.empty())
            server->setUpdatesDir(options.updatesDir);
        if (!server->start(options.port)) {
            std::fprintf(stderr, "pelmora-shop: could not listen on 127.0.0.1 port %d\n", options.port);
            return 1;
        }
        // Uses the port the server reports, since the option may be 0. The ready file comes after
        // a successful start, so whoever waits for it finds the server listening.
        const std::string origin = "https://127.0.0.1:" + std::to_string(server->port());
        if (!options.readyFile.empty())
            writeReadyFile(options.readyFile, QJsonObject{
                {"port", server->port()},
                {"ca", QString::fromStdString(caPath)},
                {"base", QString::fromStdString(origin + "/api/app/v1")},
                {"httpPort", server->httpPort()},
                {"verification", QString::fromStdString(origin + "/device")},
            });
        std::printf("pelmora-shop: serving %s/api/app/v1 (sample content made in %lld ms)\n"
                    "pelmora-shop: sign-in page %s/device\n"
                    "pelmora-shop: CA certificate %s\n",
                    origin.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(made - began).count()),
                    origin.c_str(), caPath.c_str());
        std::fflush(stdout);

        const timespec tick{0, 100 * 1000 * 1000};
        int ticks = 0;
        for (;;) {
            // Waits up to 100 ms for a stop signal and returns -1 on a timeout, so a quit request
            // is noticed within about a tenth of a second.
            const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
            if (signal > 0 || server->quitRequested())
                break;
            // Every fifth tick, about twice a second, the parent is checked. The orphan test
            // applies only when the watched process is the direct parent; processAlive covers any
            // other process, and a parent that has exited but was not reaped.
            if (++ticks % 5 == 0) {
                const bool orphaned = options.parentPid == startParent && getppid() != startParent;
                if (orphaned || !processAlive(options.parentPid))
                    break;
            }
        }

        // Workers idling on a client's keep-alive connection only notice the stop when that
        // connection times out; in-flight answers get a moment, idle ones are not waited for.
        auto stopped = std::async(std::launch::async, [&server] { server->stop(); });
        // The stop runs on another thread so that this wait can give up after half a second.
        const bool clean = stopped.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
        if (!options.readyFile.empty()) {
            // Uses the overload that reports through an error code, so a file that cannot be
            // removed does not turn the shutdown into a failure.
            std::error_code ignored;
            std::filesystem::remove(options.readyFile, ignored);
        }
        std::fflush(stdout);
        // Returning normally would block, because the future's destructor waits for the stop to
        // finish, and the server must not be destroyed while that thread uses it. _Exit skips
        // destructors, which is why stdout is flushed just before.
        if (!clean)
            std::_Exit(0);
        server.reset();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pelmora-shop: %s\n", e.what());
        return 1;
    }
    return 0;
}
