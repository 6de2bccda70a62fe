// Starts Pelmora's whole application (every model object, the main window) against the
// local shop with a warm cache, and reports the time from starting the process to the
// first frame of the packs page, next to a minimal Qt Quick window's time to its first
// frame on the same X server in the same run, both on a private session bus. Then it
// closes the window and watches the idle process for a while: resident memory and
// wake-ups a second.
//
//   bench_startup [--rounds N] [--idle SECONDS]      (defaults: 5 rounds, 60 s)
//
// Build with -DCMAKE_BUILD_TYPE=Release -DPELMORA_BENCH=ON; needs Xorg's dummy driver,
// openbox and dbus-daemon (tools/install-deps.sh).

#include "Pelmora/AppDelegate.h"
#include "Pelmora/views/window/MainWindowScene.h"
#include "support/LocalShop.h"
#include "support/PrivateSecretService.h"
#include "support/XServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

int runMinimal()
{
    QQuickWindow window;
    window.resize(1000, 780);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [] {
        std::printf("frame\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    window.show();
    return QCoreApplication::exec();
}

// Starts this program in a child mode and answers the time to its "frame" line, in ms.
double timeToFrame(const QString &mode, const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode});
    while (!child.canReadLine() && child.waitForReadyRead(60000)) {
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    const bool ok = child.readLine().trimmed() == "frame";
    child.waitForFinished(20000);
    return ok ? ms : -1;
}

struct Sample {
    qint64 rssKiB = 0;
    qint64 switches = 0;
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
            s.switches += field(text, "voluntary_ctxt_switches:") + field(text, "nonvoluntary_ctxt_switches:");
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
        return mode == QLatin1String("minimal") ? runMinimal() : runApplication(mode == QLatin1String("idle"));
    }

    QCoreApplication app(argc, argv);
    int rounds = 5, idleSeconds = 60;
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--rounds"))
            rounds = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--idle"))
            idleSeconds = std::max(5, arguments[i + 1].toInt());
    }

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

    // The first start fills the cache; the rounds start warm.
    if (timeToFrame(QStringLiteral("app"), environment) < 0) {
        std::fprintf(stderr, "bench_startup: the application never showed its packs\n");
        return 1;
    }
    QList<double> application, minimal;
    for (int round = 0; round < rounds; ++round) {
        // Alternate which goes first, so neither always meets a warmer machine.
        const bool appFirst = round % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool app = (side == 0) == appFirst;
            const double ms = timeToFrame(app ? QStringLiteral("app") : QStringLiteral("minimal"), environment);
            if (ms < 0) {
                std::fprintf(stderr, "bench_startup: the %s case showed no frame\n", app ? "application" : "minimal window");
                return 1;
            }
            (app ? application : minimal).append(ms);
        }
    }
    const double a = median(application), m = median(minimal);
    std::printf("start to first frame (median of %d, warm):\n", rounds);
    std::printf("  Pelmora, packs page   %8.1f ms\n", a);
    std::printf("  minimal Qt Quick      %8.1f ms\n", m);
    std::printf("  ratio                 %8.2f   (goal: within 2.00)\n", m > 0 ? a / m : 0.0);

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
    std::printf("  wake-ups              %8.2f /s    (goal: under 1)\n",
                double(after.switches - before.switches) / idleSeconds);
    return 0;
}
