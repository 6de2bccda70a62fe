// The tray panel's opening: the time from the click on the icon to the panel's first
// frame, warm (the view built at launch, its thumbnails cached), next to showing an empty
// frameless Qt Quick window of the same size on the same X server in the same run; and
// the main thread's work per frame while the panel animates in (from the frame's
// animation step to its frame being swapped).
//
//   bench_panel [--rounds N]      (default: 20 rounds)
//
// Build with -DCMAKE_BUILD_TYPE=Release -DPELMORA_BENCH=ON; needs Xorg's dummy driver and
// openbox (tools/install-deps.sh). Goals: within 1.5× of the empty window, and under
// 16 ms of main-thread work per frame while the panel animates.

#include "bench/BenchSupport.h"

#include "Pelmora/AppDelegate.h"
#include "Pelmora/views/tray/StatusItemController.h"
#include "support/LocalShop.h"
#include "support/XServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// Times each window in child processes of the same executable. The parent sets up an X server, a
// local shop and a temporary home, then starts itself again with `--child` for one side at a time;
// the child opens and closes its window round after round and prints its timings as text lines.
// The parent parses those lines into lists, pools two half-runs in which the sides swap order, and
// prints medians and their ratio. Server, shop and home are locals of `main` that must outlive the
// children, which reach them through environment variables.
double median(QList<double> values)
{
    // Sorts the by-value copy, so the caller's list keeps its order. An even count gives the upper
    // of the two middle values: for 1, 2, 3, 4 the index is 4 / 2 = 2 and the result 3.
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

double maximum(const QList<double> &values)
{
    // `max_element` returns the end iterator for an empty list, which must not be dereferenced,
    // hence the check first.
    return values.isEmpty() ? 0 : *std::max_element(values.cbegin(), values.cend());
}

class NoGuard final : public AppDelegate::Steps
{
public:
    void enforceSingleInstance() override {}
    bool launchedAtLogin() override { return true; } // no main window: the panel alone
};

// Tests the condition before handling events, so one that already holds returns at once. Without
// `WaitForMoreEvents` the loop polls instead of sleeping, which keeps the timed waits from
// overshooting. A timeout ends the wait just as success does, with no signal to the caller.
void waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Prints "open <ms>" per round and "frame <ms>" per animated frame.
int runPanel(int rounds)
{
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    AppDelegate delegate(AppDelegate::Builders::standard(), std::make_unique<NoGuard>());
    delegate.willFinishLaunching();
    delegate.didFinishLaunching();
    // Loading has to end before the first click, or its work would run on the main thread during
    // the timed openings.
    waitFor([&] { return delegate.shop().stateKind() != Shop::StateKind::loading; }, 20000);
    StatusItemController *controller = delegate.statusItem();
    // The parent doesn't look at the exit code; it notices this case by the missing "open" lines.
    if (!controller)
        return 1;
    QQuickWindow *panel = controller->panel();

    using Clock = std::chrono::steady_clock;
    Clock::time_point animated;
    // Lets only frames swapped during an opening into `frames`; those drawn while the panel closes
    // or rests are dropped.
    bool measuring = false;
    QList<double> frames;
    QObject::connect(panel, &QQuickWindow::afterAnimating, panel, [&] { animated = Clock::now(); }, Qt::DirectConnection);
    // The direct connections run both handlers at the moment of the signal; queued ones would add
    // event loop delay to the figure. A frame stamped at 100.0 ms and swapped at 106.5 ms is
    // recorded as 6.5.
    QObject::connect(panel, &QQuickWindow::frameSwapped, panel, [&] {
        if (measuring)
            frames.append(std::chrono::duration<double, std::milli>(Clock::now() - animated).count());
    }, Qt::DirectConnection);

    // The first opening decodes the thumbnails; the rounds find them cached.
    for (int round = -1; round < rounds; ++round) {
        bool presented = false;
        // The handler captures this iteration's `presented` by reference, so the connection is cut
        // below before the variable goes out of scope.
        const auto connection = QObject::connect(controller, &StatusItemController::panelPresented, controller,
                                                 [&] { presented = true; });
        frames.clear();
        // Switched on before the click, so that the very first frame of the opening counts too.
        measuring = true;
        QElapsedTimer timer;
        timer.start();
        controller->clicked(StatusItemController::Click::Left);
        waitFor([&] { return presented; }, 10000);
        const double open = double(timer.nsecsElapsed()) / 1e6;
        // The opening time is already taken; this wait only keeps collecting frames until the
        // animation is over.
        waitFor([&] { return !controller->isOpening(); }, 5000);
        measuring = false;
        QObject::disconnect(connection);
        // Round -1 runs like the others but isn't printed, so 10 rounds mean 11 openings. Printing
        // comes after measuring is off, and `runChild` relies on this exact shape: a word, one
        // space, a number.
        if (round >= 0) {
            std::printf("open %.3f\n", open);
            for (double frame : frames)
                std::printf("frame %.3f\n", frame);
        }
        // The same click now closes the panel. The next round must find it hidden, or its click
        // wouldn't be an opening.
        controller->clicked(StatusItemController::Click::Left);
        waitFor([&] { return !panel->isVisible(); }, 5000);
        // The decodes of a first opening settle before the next round.
        QElapsedTimer pause;
        pause.start();
        waitFor([&] { return pause.elapsed() > 300; }, 1000);
    }
    // A piped stdout is block buffered; flushing here hands over the results before the delegate
    // is torn down.
    std::fflush(stdout);
    return 0;
}

// Prints "open <ms>" per round for an empty frameless window of the panel's size.
int runMinimal(int rounds)
{
    QQuickWindow window;
    window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setGeometry(1000, 30, 360, 450);
    window.setColor(Qt::white);
    bool presented = false;
    // With the default connection type, a swap signalled from a render thread is queued to this
    // one, and the event processing in `waitFor` sets the flag.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { presented = true; });
    for (int round = -1; round < rounds; ++round) {
        // One window and one connection serve all rounds, so the flag must be reset; left true,
        // the next wait would return at once and time almost nothing.
        presented = false;
        QElapsedTimer timer;
        timer.start();
        window.show();
        window.requestActivate();
        waitFor([&] { return presented; }, 10000);
        const double open = double(timer.nsecsElapsed()) / 1e6;
        if (round >= 0)
            std::printf("open %.3f\n", open);
        window.hide();
        waitFor([&] { return !window.isVisible(); }, 5000);
        QElapsedTimer pause;
        pause.start();
        waitFor([&] { return pause.elapsed() > 300; }, 1000);
    }
    std::fflush(stdout);
    return 0;
}

// What one child printed, in milliseconds. `frames` stays empty for the minimal window, which
// prints none.
struct Figures {
    QList<double> opens;
    QList<double> frames;
};

Figures runChild(const QString &mode, int rounds, const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    // The child's messages go to the parent's stderr, so they can't mix with the figures read from
    // stdout.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, QString::number(rounds)});
    // After five minutes the parent takes whatever was printed so far; the `QProcess` destructor
    // then kills a child that is still running.
    child.waitForFinished(300000);
    Figures figures;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // "open 41.250" splits into two parts and is kept; the empty piece after the last newline
        // gives one part and is skipped.
        if (parts.size() != 2)
            continue;
        if (parts[0] == "open")
            figures.opens.append(parts[1].toDouble());
        else if (parts[0] == "frame")
            figures.frames.append(parts[1].toDouble());
    }
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    // Read from `argv` by hand because the mode decides which application object is created, and
    // `QCoreApplication::arguments()` needs one to exist.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.value(0) == QLatin1String("--child")) {
        QApplication app(argc, argv);
        // Each round hides the window; without this, that could ask the application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        const int rounds = arguments.value(2).toInt();
        return arguments.value(1) == QLatin1String("minimal") ? runMinimal(rounds) : runPanel(rounds);
    }

    QCoreApplication app(argc, argv);
    int rounds = 20;
    for (int i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("--rounds"))
            rounds = std::max(1, arguments[i + 1].toInt());

    QString whyNot;
    XServer::Options options;
    options.size = QSize(1920, 1080);
    options.monitors = 1;
    const auto server = XServer::start(options, &whyNot);
    if (!server) {
        std::fprintf(stderr, "bench_panel: no X server: %s\n", qPrintable(whyNot));
        return 1;
    }
    LocalShop shop;
    if (!shop.start()) {
        std::fprintf(stderr, "bench_panel: the local shop didn't start\n");
        return 1;
    }
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server->displayName()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PELMORA_API_BASE"), shop.baseURL().toString());
    environment.insert(QStringLiteral("PELMORA_TEST_CA"), shop.caPath());
    environment.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    QDir().mkpath(home.filePath(QStringLiteral("run")));
    // The XDG rules want the runtime folder accessible to its owner alone, and it has to exist
    // before its permissions can be set.
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    Bench::printLoad("before");
    // The sides take turns going first; a pair of runs the load disturbed runs again.
    Figures panel, minimal;
    Bench::steadyRound("panel and window", [&] {
        // `steadyRound` may call this again, so figures from a disturbed attempt are dropped
        // first.
        panel = {};
        minimal = {};
        for (int half = 0; half < 2; ++half) {
            // An odd round goes to the first half: 5 rounds become 3 and 2. With 1 round the
            // second half is raised from 0 to 1, so each side still runs in both orders.
            const int part = std::max(1, rounds / 2 + (half == 0 ? rounds % 2 : 0));
            const Figures a = runChild(half == 0 ? QStringLiteral("panel") : QStringLiteral("minimal"), part, environment);
            const Figures b = runChild(half == 0 ? QStringLiteral("minimal") : QStringLiteral("panel"), part, environment);
            // Maps run order back to sides: the panel is `a` in the first half and `b` in the
            // second.
            const Figures &p = half == 0 ? a : b, &m = half == 0 ? b : a;
            panel.opens += p.opens;
            panel.frames += p.frames;
            minimal.opens += m.opens;
        }
        return !panel.opens.isEmpty() && !minimal.opens.isEmpty();
    });
    if (panel.opens.isEmpty() || minimal.opens.isEmpty()) {
        std::fprintf(stderr, "bench_panel: a run showed nothing\n");
        return 1;
    }
    const double panelOpen = median(panel.opens), minimalOpen = median(minimal.opens);
    const double ratio = minimalOpen > 0 ? panelOpen / minimalOpen : 0;
    std::printf("click to first frame, median of %lld: panel %.2f ms, empty frameless window %.2f ms, ratio %.2f "
                "(goal ≤ 1.5)\n",
                qlonglong(panel.opens.size()), panelOpen, minimalOpen, ratio);
    std::printf("main-thread work per frame while opening: median %.2f ms, worst %.2f ms over %lld frames "
                "(goal < 16 ms)\n",
                median(panel.frames), maximum(panel.frames), qlonglong(panel.frames.size()));
    Bench::printLoad("after");
    return 0;
}
