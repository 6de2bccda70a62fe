// Windows at rest: opens each of the application's windows in turn against the local
// shop — the main window on the packs and on a pack's page, the tray panel, the settings,
// what's new, the update prompt in each phase — waits for its entrance to end, and
// reports the process's CPU, wake-ups and the frames every window swapped over ten
// seconds; then what closing the last window and letting its memory go costs once, and
// the same figures with every window closed; next to a minimal Qt Quick window on the same X
// server in the same run, the two sides alternating which goes first.
//
//   bench_windows [--seconds N] [--rounds N]      (defaults: 10 s, 2 rounds)
//
// Build with -DCMAKE_BUILD_TYPE=Release -DPELMORA_BENCH=ON; needs Xorg's dummy driver and
// openbox (tools/install-deps.sh). Goal: under 1 % of a core and no frame per still window;
// spinner phases are shown for what they cost.

#include "bench/BenchSupport.h"

#include "CorvelKit/Feedback.h"
#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "CorvelKit/onboarding/UpdatePrompt.h"
#include "Pelmora/AppDelegate.h"
#include "Pelmora/views/IdleRelease.h"
#include "Pelmora/views/tray/StatusItemController.h"
#include "Pelmora/views/window/ContentView.h"
#include "Pelmora/views/window/MainWindowScene.h"
#include "support/LocalShop.h"
#include "support/XServer.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

namespace {

constexpr char mainQml[] = "qrc:/qt-project.org/imports/Pelmora/views/window/Main.qml";
int seconds = 10;

class NoGuard final : public AppDelegate::Steps
{
public:
    void enforceSingleInstance() override {}
    bool launchedAtLogin() override { return false; }
    void startUpdater() override {}
};

// Looks every 20 ms, sleeping in the event loop in between: a loop that spun would be
// the CPU the benchmark measures.
void waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Runs the event loop for `ms`, waking for nothing but the application's own work.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Frames swapped by every Qt Quick window while counted. The render thread announces
// a swap through the event queue: the counter is the receiver, so what is still queued
// when it goes is dropped with it.
struct FrameCounter : QObject {
    std::map<QWindow *, int> frames;
    qint64 lastFrame = 0;
    QElapsedTimer clock;
    FrameCounter()
    {
        clock.start();
        for (QWindow *window : QGuiApplication::allWindows()) {
            if (auto *quick = qobject_cast<QQuickWindow *>(window))
                QObject::connect(quick, &QQuickWindow::frameSwapped, this, [this, quick] {
                    ++frames[quick];
                    lastFrame = clock.elapsed();
                });
        }
    }
    int total() const
    {
        int sum = 0;
        for (const auto &[window, count] : frames)
            sum += count;
        return sum;
    }
};

// Context switches of every thread of the process, those that ended included: each is a
// wake-up of something that ran.
long wakeUps()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void print(const char *name, double cpuShare, int own, int all, double wakesPerSecond, bool settled)
{
    std::printf("window %s cpu %.2f frames %d all %d wakes %.2f settled %d\n", name, cpuShare * 100, own, all,
                wakesPerSecond, settled ? 1 : 0);
    std::fflush(stdout);
}

// Waits for the entrance to end (one second without a frame, at most `settleMs`), then
// prints the CPU, frames and wake-ups of `seconds`.
void measure(const char *name, QQuickWindow *window, int settleMs = 15000)
{
    bool settled = false;
    {
        FrameCounter settle;
        waitFor([&] { return settle.clock.elapsed() - settle.lastFrame >= 1000; }, settleMs);
        settled = settle.clock.elapsed() - settle.lastFrame >= 1000;
    }
    FrameCounter counter;
    const double cpu = Bench::cpuSeconds();
    const long wakes = wakeUps();
    QElapsedTimer wall;
    wall.start();
    pause(seconds * 1000);
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const double used = (Bench::cpuSeconds() - cpu) / elapsed;
    print(name, used, window ? counter.frames[window] : 0, counter.total(), double(wakeUps() - wakes) / elapsed, settled);
}

QList<CorvelKit::Changelog::Release> releaseNotes()
{
    return CorvelKit::Changelog::fromMarkdown(u"## 1.2.0\n### New Features\n- Shuffle from favourites\n"
                                              u"### Improvements\n- Faster thumbnails\n### Fixes\n- The panel "
                                              u"keeps its place\n## 1.1.0\n### Fixes\n- Sign-in remembers the code\n")
        .releases;
}

// The pointer rests in a corner no window covers, as it would while nobody uses them: a
// window under it is hovered, and a hovered pack poster runs its slideshow.
void parkPointer()
{
    if (QScreen *screen = QGuiApplication::primaryScreen())
        QCursor::setPos(screen, screen->geometry().bottomRight());
}

int runApplication()
{
    parkPointer();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    CorvelKit::Feedback::setPlaysSounds(false);
    AppDelegate delegate(AppDelegate::Builders::standard(), std::make_unique<NoGuard>());
    MainWindowScene scene{QUrl(QString::fromLatin1(mainQml))};
    delegate.setScene(&scene);
    delegate.willFinishLaunching();
    delegate.didFinishLaunching();
    waitFor([&] { return scene.window() && scene.window()->isExposed() && delegate.shop().stateKind() == Shop::StateKind::ready; },
            30000);
    QPointer<QQuickWindow> main = scene.window();
    if (!main || delegate.shop().stateKind() != Shop::StateKind::ready) {
        std::fprintf(stderr, "bench_windows: the main window never showed the packs\n");
        return 1;
    }
    // A fresh home greets with what's new; it is measured on its own below.
    if (QQuickWindow *greeting = CorvelKit::OnboardingWindow::current())
        greeting->close();
    measure("main", main);

    ContentViewModel *content = main->findChild<ContentViewModel *>();
    if (content) {
        content->open(QStringLiteral("coast"));
        measure("pack-page", main);
        content->goBack();
        measure("main-back", main);
    }

    if (StatusItemController *controller = delegate.statusItem()) {
        controller->clicked(StatusItemController::Click::Left);
        waitFor([&] { return controller->panel()->isExposed() && !controller->isOpening(); }, 10000);
        if (!controller->panel()->isExposed() || !controller->panel()->rootObject()) {
            std::fprintf(stderr, "bench_windows: the panel never showed\n");
            return 1;
        }
        measure("panel", controller->panel());
        controller->clicked(StatusItemController::Click::Left);
        waitFor([&] { return !controller->panel()->isVisible(); }, 5000);
    }

    delegate.openSettings();
    CorvelKit::SettingsWindowController &settings = delegate.settings();
    waitFor([&] { return settings.window() && settings.window()->isExposed(); }, 10000);
    if (!settings.window() || !settings.window()->isExposed()) {
        std::fprintf(stderr, "bench_windows: the settings never showed\n");
        return 1;
    }
    measure("settings", settings.window());
    if (settings.window())
        settings.window()->close();
    waitFor([&] { return !settings.window(); }, 5000);

    using namespace CorvelKit;
    OnboardingWindow::show(true, {}, [&](QQmlEngine &engine, const OnboardingWindow::CloseAction &) {
        return OnboardingWindow::makeContent(
            engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/CorvelKit/onboarding/WhatsNewView.qml")),
            {{"appName", "Pelmora"}, {"from", "1.0.0"}, {"to", "1.2.0"}, {"releases", QVariant::fromValue(releaseNotes())}});
    });
    QPointer<QQuickWindow> whatsNew = OnboardingWindow::current();
    waitFor([&] { return whatsNew && whatsNew->isExposed(); }, 10000);
    measure("whats-new", whatsNew);
    if (whatsNew)
        whatsNew->close();
    waitFor([&] { return !whatsNew; }, 5000);
    measure("main-after-whats-new", main);

    const std::pair<const char *, UpdatePhase> phases[] = {
        {"update-checking", UpdatePhase::checking()},
        {"update-available", UpdatePhase::available()},
        {"update-downloading", UpdatePhase::downloading(0.45)},
        {"update-downloading-unsized", UpdatePhase::downloading()},
        {"update-ready", UpdatePhase::ready()},
        {"update-installing", UpdatePhase::installing()},
        {"update-up-to-date", UpdatePhase::upToDate()},
        {"update-failed", UpdatePhase::failed(QStringLiteral("The update couldn't be downloaded."))},
    };
    for (const auto &[name, phase] : phases) {
        UpdatePromptView prompt;
        prompt.setInputs({QStringLiteral("Pelmora"), QStringLiteral("1.0.0"), QStringLiteral("1.2.0"), releaseNotes(), {}, phase});
        OnboardingWindow::show(true, {}, [&](QQmlEngine &engine, const OnboardingWindow::CloseAction &) {
            return OnboardingWindow::makeContent(
                engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/CorvelKit/onboarding/UpdatePromptView.qml")),
                {{"prompt", QVariant::fromValue(&prompt)}});
        });
        QPointer<QQuickWindow> window = OnboardingWindow::current();
        waitFor([&] { return window && window->isExposed(); }, 10000);
        // A spinner never rests: its phase is measured after a short wait.
        const bool spins = prompt.showsChecking() || prompt.mainOverlay() == UpdatePromptView::Spinner;
        measure(name, window, spins ? 2000 : 15000);
        if (window)
            window->close();
        waitFor([&] { return !window; }, 5000);
        // The content goes by deferred deletion, before the prompt it shows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    measure("main-after-update-prompts", main);

    // The last window closing: what is let go a few seconds later is work done once, shown
    // on a row of its own; what runs after it is what runs with every window closed.
    {
        const int releases = delegate.idleRelease().releases();
        FrameCounter counter;
        const double cpu = Bench::cpuSeconds();
        const long wakes = wakeUps();
        QElapsedTimer wall;
        wall.start();
        main->close();
        waitFor([&] { return !scene.window() && delegate.idleRelease().releases() > releases; }, 30000);
        if (delegate.idleRelease().releases() == releases) {
            std::fprintf(stderr, "bench_windows: nothing was let go after the last window closed\n");
            return 1;
        }
        pause(1000);
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        print("closing-and-release", (Bench::cpuSeconds() - cpu) / elapsed, 0, counter.total(),
              double(wakeUps() - wakes) / elapsed, false);
    }
    measure("none-open", nullptr);
    delegate.setScene(nullptr);
    return 0;
}

int runMinimal()
{
    parkPointer();
    QQuickWindow window;
    window.resize(1000, 780);
    window.setColor(Qt::white);
    window.show();
    waitFor([&] { return window.isExposed(); }, 10000);
    measure("minimal", &window);
    return 0;
}

struct Figure {
    double cpu = -1;
    int frames = -1, all = -1;
    double wakes = -1; // a second
    bool settled = false;
};

// name → figure, in the order printed.
QList<std::pair<QString, Figure>> runChild(const QString &mode, const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, QString::number(seconds)});
    child.waitForFinished(900000);
    QList<std::pair<QString, Figure>> figures;
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "bench_windows: the %s run %s\n", qPrintable(mode),
                     child.exitStatus() == QProcess::NormalExit ? qPrintable(QStringLiteral("exited with %1").arg(child.exitCode()))
                                                                : "crashed");
        return figures;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 12 || parts[0] != "window")
            continue;
        Figure figure{parts[3].toDouble(), parts[5].toInt(), parts[7].toInt(), parts[9].toDouble(), parts[11] == "1"};
        figures.append({QString::fromLatin1(parts[1]), figure});
    }
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.value(0) == QLatin1String("--child")) {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        seconds = std::max(1, arguments.value(2).toInt());
        return arguments.value(1) == QLatin1String("minimal") ? runMinimal() : runApplication();
    }

    QCoreApplication app(argc, argv);
    int rounds = 2;
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--seconds"))
            seconds = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--rounds"))
            rounds = std::max(1, arguments[i + 1].toInt());
    }
    Bench::printLoad("before");

    QString whyNot;
    XServer::Options options;
    options.size = QSize(1920, 1080);
    options.monitors = 1;
    const auto server = XServer::start(options, &whyNot);
    if (!server) {
        std::fprintf(stderr, "bench_windows: no X server: %s\n", qPrintable(whyNot));
        return 1;
    }
    LocalShop shop;
    if (!shop.start()) {
        std::fprintf(stderr, "bench_windows: the local shop didn't start\n");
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
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QList<std::pair<QString, Figure>> application, minimal;
    for (int round = 0; round < rounds; ++round) {
        const bool appFirst = round % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool isApp = (side == 0) == appFirst;
            const QString mode = isApp ? QStringLiteral("app") : QStringLiteral("minimal");
            QList<std::pair<QString, Figure>> figures;
            const bool ok = Bench::steadyRound(isApp ? "application" : "minimal window", [&] {
                figures = runChild(mode, environment);
                return !figures.isEmpty();
            });
            if (!ok) {
                std::fprintf(stderr, "bench_windows: the %s run showed nothing\n", qPrintable(mode));
                return 1;
            }
            // Each round replaces the last: the figures printed are the last steady ones.
            (isApp ? application : minimal) = figures;
        }
    }
    for (const auto &[name, figure] : application + minimal) {
        if (figure.cpu < 0 || figure.frames < 0 || figure.all < figure.frames || figure.wakes < 0) {
            std::fprintf(stderr, "bench_windows: %s has figures that cannot be right\n", qPrintable(name));
            return 1;
        }
    }
    std::printf("over %d s per window, after its entrance (goal: under 1 %% CPU, 0 frames):\n", seconds);
    std::printf("  %-28s %8s %8s %8s %8s\n", "window", "CPU %", "frames", "all", "wakes/s");
    int missed = 0;
    for (const auto &[name, figure] : application + minimal) {
        const bool once = name == QLatin1String("closing-and-release");
        const bool spinner = !figure.settled && !once;
        const bool met = figure.cpu < 1 && figure.all == 0;
        if (!met && !spinner && !once)
            ++missed;
        std::printf("  %-28s %8.2f %8d %8d %8.2f  %s\n", qPrintable(name), figure.cpu, figure.frames, figure.all,
                    figure.wakes, once ? "(work done once: the close and what it lets go)"
                                  : spinner ? "(never still: shows a spinner or an animation)" : met ? "" : "goal missed");
    }
    std::printf("%d still windows missed the goal\n", missed);
    Bench::printLoad("after");
    return 0;
}
