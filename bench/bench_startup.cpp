// Starts the shipped Pelmora program against the local shop and reports the time from
// starting the process to the main window's first buffer swap, with a warm home (it ran
// there before) and with a fresh one (no QML or shader cache yet), next to a minimal Qt
// Quick window's time to its first swap (a program of its own that links Qt Quick alone)
// on the same X server in the same rounds, the sides alternating which goes first; both
// on a private session bus. A swap is read from Qt's own render loop log (the first frame
// once the swap chain exists), the same for both sides.
// Then the application, in this program, closes its window and idles for a while:
// resident memory and wake-ups a second.
//
//   bench_startup [--rounds N] [--idle SECONDS] [--peer PROGRAM]   (defaults: 5 rounds, 60 s; 0 s: no idle part)
//
// --peer measures PROGRAM in the minimal window's place, with the same arguments and
// environment: another build of Pelmora, to compare two builds in the same rounds.
//
// Build with -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=ON -DPELMORA_BENCH=ON; needs Xorg's
// dummy driver, openbox and dbus-daemon (tools/install-deps.sh).

#include "bench/BenchSupport.h"

#include "Pelmora/AppDelegate.h"
#include "Pelmora/views/window/MainWindowScene.h"
#include "support/LocalShop.h"
#include "support/PrivateSecretService.h"
#include "support/XServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QProcess>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr char mainQml[] = "qrc:/qt-project.org/imports/Pelmora/views/window/Main.qml";

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

class NoGuard final : public AppDelegate::Steps
{
public:
    // The rounds run one after another; the lock of an ended copy would only slow them.
    void enforceSingleInstance() override {}
};

// The application as it starts, until the packs page is on screen; then, with `idle`,
// the window closes and the process stays until it is ended.
int runApplication(bool idle)
{
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    AppDelegate delegate(AppDelegate::Builders::standard(), std::make_unique<NoGuard>());
    MainWindowScene scene{QUrl(QString::fromLatin1(mainQml))};
    delegate.setScene(&scene);
    delegate.willFinishLaunching();
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.didFinishLaunching(); });
    bool readyFrame = false;
    QObject::connect(&scene, &MainWindowScene::windowChanged, &scene, [&] {
        QQuickWindow *window = scene.window();
        if (!window)
            return;
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&, window] {
            if (delegate.shop().stateKind() != Shop::StateKind::ready)
                return;
            // The frame after the shop is ready is the first with the packs on it.
            if (!readyFrame) {
                readyFrame = true;
                window->update();
                return;
            }
            std::printf("frame\n");
            std::fflush(stdout);
            QObject::disconnect(window, &QQuickWindow::frameSwapped, window, nullptr);
            if (!idle) {
                QCoreApplication::exit(0);
                return;
            }
            window->close();
            QTimer::singleShot(500, [] {
                std::printf("closed\n");
                std::fflush(stdout);
            });
        });
    });
    return QCoreApplication::exec();
}

// The CPU time a process's main thread has had, in ms (from the scheduler's own count, in
// ns); negative when it can't be read.
double mainThreadCpuMs(qint64 pid)
{
    QFile schedstat(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (!schedstat.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 ns = schedstat.readAll().split(' ').value(0).toLongLong(&ok);
    return ok ? ns / 1e6 : -1;
}

// Starts `program` and answers the time to its first swapped frame, in ms, as its render
// loop logs it; then ends it. Negative when it showed none. `mainCpu` takes the CPU time
// its main thread had by then: a figure the machine's load disturbs far less.
double timeToFrame(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                   double *mainCpu = nullptr)
{
    QProcessEnvironment logged = environment;
    logged.insert(QStringLiteral("QT_LOGGING_RULES"),
                  QStringLiteral("qt.scenegraph.renderloop.debug=true;qt.scenegraph.time.renderloop.debug=true"));
    QProcess child;
    child.setProcessEnvironment(logged);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setReadChannel(QProcess::StandardError);
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    double ms = -1;
    QByteArray said;
    while (ms < 0 && child.waitForReadyRead(60000)) {
        said += child.readAllStandardError();
        // The render loop logs a frame before the window has a swap chain too: the first
        // swap is the first frame after the swap chain is made.
        const qsizetype chain = said.indexOf("rhi swapchain size");
        if (chain >= 0 && said.indexOf("frame rendered", chain) >= 0) {
            ms = timer.nsecsElapsed() / 1e6;
            if (mainCpu)
                *mainCpu = mainThreadCpuMs(child.processId());
        }
    }
    child.terminate();
    if (!child.waitForFinished(20000)) {
        child.kill();
        child.waitForFinished(5000);
    }
    return ms;
}

struct Sample {
    qint64 rssKiB = 0;
    QHash<QString, qint64> switches; // by thread
};

Sample sample(qint64 pid)
{
    Sample s;
    const auto field = [](const QByteArray &status, const QByteArray &name) {
        for (const QByteArray &line : status.split('\n')) {
            if (line.startsWith(name))
                return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
        }
        return qint64(0);
    };
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        s.rssKiB = field(status.readAll(), "VmRSS:");
    for (const QString &task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile taskStatus(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
        if (taskStatus.open(QIODevice::ReadOnly)) {
            const QByteArray text = taskStatus.readAll();
            s.switches.insert(task, field(text, "voluntary_ctxt_switches:") + field(text, "nonvoluntary_ctxt_switches:"));
        }
    }
    return s;
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (arguments.value(0) == QLatin1String("--child")) {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        const QString mode = arguments.value(1);
        return runApplication(mode == QLatin1String("idle"));
    }

    QCoreApplication app(argc, argv);
    int rounds = 5, idleSeconds = 60;
    QString peer;
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--rounds"))
            rounds = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--idle"))
            idleSeconds = arguments[i + 1].toInt() <= 0 ? 0 : std::max(5, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--peer"))
            peer = QFileInfo(arguments[i + 1]).absoluteFilePath();
    }

    Bench::printLoad("before");
    QString whyNot;
    XServer::Options options;
    options.size = QSize(1920, 1080);
    options.monitors = 1;
    const auto server = XServer::start(options, &whyNot);
    if (!server) {
        std::fprintf(stderr, "bench_startup: no X server: %s\n", qPrintable(whyNot));
        return 1;
    }
    LocalShop shop;
    if (!shop.start()) {
        std::fprintf(stderr, "bench_startup: the local shop didn't start\n");
        return 1;
    }
    // A desktop session has a session bus; without one libdbus would try to start a bus of
    // its own, which no desktop start pays for.
    PrivateSecretService session;
    if (!session.startBus(&whyNot)) {
        std::fprintf(stderr, "bench_startup: no private session bus: %s\n", qPrintable(whyNot));
        return 1;
    }
    QProcessEnvironment environment = session.environment;
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server->displayName()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PELMORA_API_BASE"), shop.baseURL().toString());
    environment.insert(QStringLiteral("PELMORA_TEST_CA"), shop.caPath());

    const QString shipped = QStringLiteral(PELMORA_BINARY_DIR "/Pelmora/Pelmora");
    if (!QFileInfo(shipped).isExecutable()) {
        std::fprintf(stderr, "bench_startup: no Pelmora program at %s\n", qPrintable(shipped));
        return 1;
    }
    // The minimal window is a program of its own, linking Qt Quick alone: this one links
    // the application's libraries, whose loading a bare Qt Quick program doesn't pay.
    const QString minimalProgram = peer.isEmpty() ? QStringLiteral(PELMORA_BINARY_DIR "/bench/minimal-window") : peer;
    const char *const peerName = peer.isEmpty() ? "minimal Qt Quick window" : "peer program";
    if (!QFileInfo(minimalProgram).isExecutable()) {
        std::fprintf(stderr, "bench_startup: no minimal window program at %s\n", qPrintable(minimalProgram));
        return 1;
    }
    // A home of its own: fresh, or kept from the run before.
    const auto inHome = [&](const QString &home) {
        QProcessEnvironment e = environment;
        e.insert(QStringLiteral("HOME"), home);
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            e.insert(QString::fromLatin1(name), home + QLatin1Char('/') + QString::fromLatin1(name));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return e;
    };
    QTemporaryDir warmApp, warmMinimal;
    // The first starts fill the warm homes' caches.
    if (timeToFrame(shipped, {}, inHome(warmApp.path())) < 0 || timeToFrame(minimalProgram, {}, inHome(warmMinimal.path())) < 0) {
        std::fprintf(stderr, "bench_startup: a first start showed no frame\n");
        return 1;
    }
    QList<double> application[2], minimal[2]; // [0] warm, [1] fresh
    QList<double> applicationCpu[2], minimalCpu[2]; // the main thread's, by then
    for (int round = 0; round < rounds; ++round) {
        for (int fresh = 0; fresh < 2; ++fresh) {
            const bool ok = Bench::steadyRound(fresh ? "fresh round" : "warm round", [&] {
                // Alternate which goes first, so neither always meets a warmer machine.
                const bool appFirst = round % 2 == 0;
                double times[2] = {-1, -1}, cpu[2] = {-1, -1};
                for (int side = 0; side < 2; ++side) {
                    const bool app = (side == 0) == appFirst;
                    QTemporaryDir freshHome;
                    const QString home = fresh ? freshHome.path() : app ? warmApp.path() : warmMinimal.path();
                    times[app ? 0 : 1] = timeToFrame(app ? shipped : minimalProgram, {}, inHome(home), &cpu[app ? 0 : 1]);
                }
                if (times[0] < 0 || times[1] < 0 || cpu[0] <= 0 || cpu[1] <= 0)
                    return false;
                // A repeated round replaces the one the load disturbed.
                if (application[fresh].size() > round) {
                    application[fresh].removeLast();
                    minimal[fresh].removeLast();
                    applicationCpu[fresh].removeLast();
                    minimalCpu[fresh].removeLast();
                }
                application[fresh].append(times[0]);
                minimal[fresh].append(times[1]);
                applicationCpu[fresh].append(cpu[0]);
                minimalCpu[fresh].append(cpu[1]);
                return true;
            });
            if (!ok) {
                std::fprintf(stderr, "bench_startup: a start showed no frame\n");
                return 1;
            }
        }
    }
    for (int fresh = 0; fresh < 2; ++fresh) {
        const double a = median(application[fresh]), m = median(minimal[fresh]);
        std::printf("start to first frame (median of %d, %s home):\n", rounds, fresh ? "fresh" : "warm");
        std::printf("  Pelmora (the shipped program)   %8.1f ms\n", a);
        std::printf("  %-31s %8.1f ms\n", peerName, m);
        std::printf("  ratio                           %8.2f%s\n", m > 0 ? a / m : 0.0, peer.isEmpty() ? "   (goal: within 2.00)" : "");
        // Each round's own ratio: both sides met the same load.
        QList<double> ratios;
        for (qsizetype i = 0; i < application[fresh].size(); ++i)
            ratios.append(application[fresh][i] / minimal[fresh][i]);
        std::sort(ratios.begin(), ratios.end());
        std::printf("  ratio in each round, median     %8.2f   (%.2f to %.2f)\n", median(ratios), ratios.first(), ratios.last());
        std::printf("  main thread's CPU by then       %8.1f ms against %.1f ms (%.2f)\n", median(applicationCpu[fresh]),
                    median(minimalCpu[fresh]), median(applicationCpu[fresh]) / median(minimalCpu[fresh]));
    }

    if (idleSeconds == 0) {
        Bench::printLoad("after");
        return 0;
    }
    // The idle application with its window closed.
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QStringLiteral("idle")});
    QByteArray said;
    while (!said.contains("closed") && child.waitForReadyRead(60000))
        said += child.readAll();
    if (!said.contains("closed")) {
        std::fprintf(stderr, "bench_startup: the idle case never closed its window\n");
        return 1;
    }
    const Sample before = sample(child.processId());
    QThread::sleep(idleSeconds);
    const Sample after = sample(child.processId());
    child.terminate();
    child.waitForFinished(10000);
    std::printf("idle with the window closed, over %d s:\n", idleSeconds);
    std::printf("  resident              %8.1f MiB   (goal: under 80)\n", after.rssKiB / 1024.0);
    // Thread by thread: a thread that ended meanwhile (a pool's idle thread expires after
    // 30 s) takes its count with it, which a sum over the threads would read as fewer
    // switches than none. One that came meanwhile made all of its own.
    qint64 switched = 0;
    for (auto it = after.switches.cbegin(); it != after.switches.cend(); ++it)
        switched += it.value() - before.switches.value(it.key(), 0);
    const double wakeUps = double(switched) / idleSeconds;
    if (wakeUps < 0 || after.rssKiB <= 0) {
        std::fprintf(stderr, "bench_startup: idle figures that cannot be right (%.2f wake-ups a second)\n", wakeUps);
        return 1;
    }
    std::printf("  wake-ups              %8.2f /s    (goal: under 1)\n", wakeUps);
    Bench::printLoad("after");
    return 0;
}
