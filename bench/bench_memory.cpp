// Memory after a session: the application browses every pack's page, the packs page, the
// tray panel and each settings pane against the local shop, then closes every window;
// its resident memory ten seconds later is set against a fresh instance's, started and
// closed the same way without browsing. With the main window still open after the
// browsing (once the hidden windows' graphics have gone), it is set against a minimal Qt
// Quick window's on the same renderer, a program of its own that links Qt Quick alone.
// The sides alternate which goes first, and each child is counted.
//
//   bench_memory [--rounds N] [--idle SECONDS] [--breakdown]   (defaults: 2 rounds, 10 s)
//
// --breakdown also prints where the open window's memory is against the minimal window's,
// and where the memory with every window closed is after browsing against fresh, by what
// holds it (each library, the heap, anonymous mappings).
//
// Build with -DCMAKE_BUILD_TYPE=Release -DPELMORA_BENCH=ON; needs Xorg's dummy driver and
// openbox (tools/install-deps.sh). Goals: closed within 1.10× of fresh; open under 1.6× of
// the minimal window.

#include "bench/BenchSupport.h"

#include "CorvelKit/Feedback.h"
#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "Pelmora/AppDelegate.h"
#include "Pelmora/views/ArtCache.h"
#include "Pelmora/views/IdleRelease.h"
#include "Pelmora/views/tray/StatusItemController.h"
#include "Pelmora/views/window/ContentView.h"
#include "Pelmora/views/window/MainWindowScene.h"
#include "support/LocalShop.h"
#include "support/XServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <malloc.h>
#include <cmath>
#include <cstdio>

namespace {

constexpr char mainQml[] = "qrc:/qt-project.org/imports/Pelmora/views/window/Main.qml";
int idleSeconds = 10;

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

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Each malloc arena's bytes from the system and the free bytes in it, by malloc_info.
QList<std::pair<int, std::pair<qint64, qint64>>> arenas()
{
    char *text = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    if (!stream)
        return {};
    malloc_info(0, stream);
    std::fclose(stream);
    const QByteArray xml(text, qsizetype(length));
    std::free(text);
    QList<std::pair<int, std::pair<qint64, qint64>>> found;
    const QRegularExpression heap(QStringLiteral("<heap nr=\"(\\d+)\">(.*?)</heap>"),
                                  QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression size(QStringLiteral("<system type=\"current\" size=\"(\\d+)\"/>"));
    const QRegularExpression free(QStringLiteral("<total type=\"(?:fast|rest)\" count=\"\\d+\" size=\"(\\d+)\"/>"));
    for (auto it = heap.globalMatch(QString::fromUtf8(xml)); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString body = match.captured(2);
        qint64 freeBytes = 0;
        for (auto f = free.globalMatch(body); f.hasNext();)
            freeBytes += f.next().captured(1).toLongLong();
        found.append({match.captured(1).toInt(), {size.match(body).captured(1).toLongLong(), freeBytes}});
    }
    return found;
}

int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

// Settles a page: until the thumbnail cache stops growing for half a second.
void settle()
{
    qint64 last = -1;
    QElapsedTimer still;
    still.start();
    waitFor([&] {
        const qint64 now = ArtCache::shared().totalBytes();
        if (now != last) {
            last = now;
            still.restart();
        }
        return still.elapsed() > 500;
    }, 15000);
}

int runApplication(bool browse)
{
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
        std::fprintf(stderr, "bench_memory: the main window never showed the packs\n");
        return 1;
    }
    // A fresh home greets with what's new: the session is about the main window.
    if (QQuickWindow *greeting = CorvelKit::OnboardingWindow::current())
        greeting->close();
    settle();
    if (browse) {
        if (auto *content = main->findChild<ContentViewModel *>()) {
            for (const Pack &pack : delegate.shop().packs()) {
                content->open(pack.slug);
                settle();
                content->goBack();
                settle();
            }
        }
        if (StatusItemController *controller = delegate.statusItem()) {
            controller->clicked(StatusItemController::Click::Left);
            waitFor([&] { return controller->panel()->isExposed() && !controller->isOpening(); }, 10000);
            if (!controller->panel()->isExposed() || !controller->panel()->rootObject()) {
                std::fprintf(stderr, "bench_memory: the panel never showed\n");
                return 1;
            }
            settle();
            controller->clicked(StatusItemController::Click::Left);
            waitFor([&] { return !controller->panel()->isVisible(); }, 5000);
        }
        delegate.openSettings();
        waitFor([&] { return delegate.settings().window() && delegate.settings().window()->isExposed(); }, 10000);
        if (!delegate.settings().window() || !delegate.settings().window()->isExposed()) {
            std::fprintf(stderr, "bench_memory: the settings never showed\n");
            return 1;
        }
        pause(1000);
        if (QQuickWindow *settings = delegate.settings().window())
            settings->close();
        waitFor([&] { return !delegate.settings().window(); }, 5000);
        main->requestActivate();
        // The window as it stays open: after the delay at which the hidden panel's
        // graphics go.
        pause(IdleRelease::delayMs + 1000);
        std::printf("open %lld\n", qlonglong(residentKiB()));
        for (const auto &[name, kib] : Bench::residentParts())
            std::printf("part %s %lld\n", name.constData(), qlonglong(kib));
        std::printf("thumbnails %lld\n", qlonglong(ArtCache::shared().totalBytes() / 1024));
    }
    // Every window closed, whatever opened it.
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && qobject_cast<QQuickWindow *>(window))
            window->close();
    waitFor([&] { return !scene.window(); }, 10000);
    pause(idleSeconds * 1000);
    std::printf("closed %lld\n", qlonglong(residentKiB()));
    for (const auto &[name, kib] : Bench::residentParts())
        std::printf("closedpart %s %lld\n", name.constData(), qlonglong(kib));
    // Where it is: what the allocator has handed out, and what it keeps free.
    const struct mallinfo2 heap = mallinfo2();
    std::printf("heap %lld %lld\n", qlonglong((heap.uordblks + heap.hblkhd) / 1024), qlonglong(heap.fordblks / 1024));
    // And per arena (the main one is 0): what each has from the system, and what of it is free.
    for (const auto &[number, sizes] : arenas())
        std::printf("arena %d %lld %lld\n", number, qlonglong(sizes.first / 1024), qlonglong(sizes.second / 1024));
    std::printf("threads %d\n", threadCount());
    std::fflush(stdout);
    delegate.setScene(nullptr);
    return 0;
}

struct Figures {
    qint64 open = -1, closed = -1;
    qint64 heapUsed = -1, heapFree = -1; // KiB, once closed
    qint64 thumbnails = -1;             // KiB the thumbnail cache holds with the window open
    QMap<QByteArray, qint64> parts;       // KiB resident by what holds it, with the window open
    QMap<QByteArray, qint64> closedParts; // and with every window closed
    QMap<int, std::pair<qint64, qint64>> arenas; // KiB from the system and free, per arena, once closed
    int threads = -1;                              // once closed
};

Figures runChild(const QString &mode, const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The minimal window is a program of its own that links Qt Quick alone: this one
    // maps the application's libraries, which a bare Qt Quick program doesn't.
    if (mode == QLatin1String("minimal"))
        child.start(QStringLiteral(PELMORA_BINARY_DIR "/bench/minimal-window"), {QStringLiteral("--resident")});
    else
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, QString::number(idleSeconds)});
    child.waitForFinished(600000);
    Figures figures;
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "bench_memory: the %s run failed\n", qPrintable(mode));
        return figures;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && (parts[0] == "part" || parts[0] == "closedpart")) {
            (parts[0] == "part" ? figures.parts : figures.closedParts)[parts[1]] = parts[2].toLongLong();
            continue;
        }
        if (parts.size() == 4 && parts[0] == "arena") {
            figures.arenas[parts[1].toInt()] = {parts[2].toLongLong(), parts[3].toLongLong()};
            continue;
        }
        if (parts.size() == 2 && parts[0] == "threads") {
            figures.threads = parts[1].toInt();
            continue;
        }
        if (parts.size() == 3 && parts[0] == "heap") {
            figures.heapUsed = parts[1].toLongLong();
            figures.heapFree = parts[2].toLongLong();
            continue;
        }
        if (parts.size() != 2)
            continue;
        if (parts[0] == "open")
            figures.open = parts[1].toLongLong();
        else if (parts[0] == "thumbnails")
            figures.thumbnails = parts[1].toLongLong();
        else if (parts[0] == "closed")
            figures.closed = parts[1].toLongLong();
    }
    return figures;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Two sides' resident memory by what holds it, the largest difference first; what differs
// by less than a MiB is summed.
void printParts(const char *title, const char *left, const char *right, const QMap<QByteArray, qint64> &first,
                const QMap<QByteArray, qint64> &second)
{
    QMap<QByteArray, std::pair<qint64, qint64>> both;
    for (auto it = first.cbegin(); it != first.cend(); ++it)
        both[it.key()].first = it.value();
    for (auto it = second.cbegin(); it != second.cend(); ++it)
        both[it.key()].second = it.value();
    QList<std::pair<QByteArray, std::pair<qint64, qint64>>> rows;
    std::pair<qint64, qint64> rest{0, 0};
    for (auto it = both.cbegin(); it != both.cend(); ++it) {
        if (std::abs(it.value().first - it.value().second) >= 1024)
            rows.append({it.key(), it.value()});
        else
            rest = {rest.first + it.value().first, rest.second + it.value().second};
    }
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        return a.second.first - a.second.second > b.second.first - b.second.second;
    });
    rows.append({QByteArray("(the rest)"), rest});
    std::printf("  %-50s %8s %8s\n", title, left, right);
    for (const auto &[name, figures] : rows)
        std::printf("    %-48s %8.1f %8.1f\n", name.constData(), figures.first / 1024.0, figures.second / 1024.0);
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
        idleSeconds = std::max(1, arguments.value(2).toInt());
        const QString mode = arguments.value(1);
        return runApplication(mode == QLatin1String("browse"));
    }

    QCoreApplication app(argc, argv);
    int rounds = 2;
    const bool breakdown = arguments.contains(QStringLiteral("--breakdown"));
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--rounds"))
            rounds = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--idle"))
            idleSeconds = std::max(1, arguments[i + 1].toInt());
    }
    Bench::printLoad("before");
    QString whyNot;
    XServer::Options options;
    options.size = QSize(1920, 1080);
    options.monitors = 1;
    const auto server = XServer::start(options, &whyNot);
    if (!server) {
        std::fprintf(stderr, "bench_memory: no X server: %s\n", qPrintable(whyNot));
        return 1;
    }
    LocalShop shop;
    if (!shop.start()) {
        std::fprintf(stderr, "bench_memory: the local shop didn't start\n");
        return 1;
    }
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server->displayName()));
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    base.insert(QStringLiteral("PELMORA_API_BASE"), shop.baseURL().toString());
    base.insert(QStringLiteral("PELMORA_TEST_CA"), shop.caPath());
    // Each run a home of its own: a fresh instance finds nothing cached.
    const auto environmentIn = [&](const QTemporaryDir &home) {
        QProcessEnvironment environment = base;
        environment.insert(QStringLiteral("HOME"), home.path());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            environment.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        QDir().mkpath(home.filePath(QStringLiteral("run")));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return environment;
    };

    QList<double> fresh, closed, open, minimal;
    Figures freshHeap, browsedHeap, minimalFigures;
    int children = 0;
    for (int round = 0; round < rounds; ++round) {
        const QStringList order = round % 2 == 0 ? QStringList{"fresh", "browse", "minimal"}
                                                 : QStringList{"minimal", "browse", "fresh"};
        for (const QString &mode : order) {
            Figures figures;
            const bool ok = Bench::steadyRound(qPrintable(mode), [&] {
                QTemporaryDir home;
                figures = runChild(mode, environmentIn(home));
                ++children;
                return mode == QLatin1String("minimal") ? figures.open > 0 : figures.closed > 0;
            });
            if (!ok)
                return 1;
            if (mode == QLatin1String("fresh")) {
                fresh.append(figures.closed / 1024.0);
                freshHeap = figures;
            } else if (mode == QLatin1String("browse")) {
                if (figures.open <= 0)
                    return 1;
                open.append(figures.open / 1024.0);
                closed.append(figures.closed / 1024.0);
                browsedHeap = figures;
            } else {
                minimal.append(figures.open / 1024.0);
                minimalFigures = figures;
            }
        }
    }
    const double f = median(fresh), c = median(closed), o = median(open), m = median(minimal);
    if (f <= 0 || c <= 0 || o <= 0 || m <= 0) {
        std::fprintf(stderr, "bench_memory: a resident size of nothing cannot be right\n");
        return 1;
    }
    std::printf("resident memory, median of %d rounds (%d child processes):\n", rounds, children);
    std::printf("  every window closed %d s after browsing  %8.1f MiB\n", idleSeconds, c);
    std::printf("  fresh instance, window closed %d s       %8.1f MiB\n", idleSeconds, f);
    std::printf("  ratio                                  %8.2f   (goal: within 1.10)\n", c / f);
    std::printf("  of which malloc in use / kept free: after browsing %.1f / %.1f MiB, fresh %.1f / %.1f MiB\n",
                browsedHeap.heapUsed / 1024.0, browsedHeap.heapFree / 1024.0, freshHeap.heapUsed / 1024.0,
                freshHeap.heapFree / 1024.0);
    std::printf("  main window open after browsing        %8.1f MiB\n", o);
    std::printf("  of which the thumbnail cache holds     %8.1f MiB\n", browsedHeap.thumbnails / 1024.0);
    std::printf("  minimal Qt Quick window                %8.1f MiB\n", m);
    std::printf("  ratio                                  %8.2f   (goal: under 1.60)\n", o / m);
    // A shader compiler holds megabytes from its load on; nothing of ours needs one.
    QStringList compilers;
    for (const QMap<QByteArray, qint64> *parts : {&browsedHeap.parts, &browsedHeap.closedParts})
        for (auto it = parts->cbegin(); it != parts->cend(); ++it)
            if ((it.key().contains("ShaderTools") || it.key().contains("graphicaleffects"))
                && !compilers.contains(QString::fromUtf8(it.key())))
                compilers.append(QString::fromUtf8(it.key()));
    std::printf("  shader compiler mapped after browsing  %s\n",
                compilers.isEmpty() ? "none" : qPrintable(compilers.join(QStringLiteral(", "))));
    if (breakdown) {
        printParts("where the open window's memory is, MiB:", "app", "minimal", browsedHeap.parts, minimalFigures.parts);
        printParts("where the memory is with every window closed, MiB:", "browsed", "fresh", browsedHeap.closedParts,
                   freshHeap.closedParts);
        std::printf("  threads with every window closed: after browsing %d, fresh %d\n", browsedHeap.threads,
                    freshHeap.threads);
        std::printf("  malloc arenas with every window closed, MiB from the system / free:\n");
        for (const Figures *side : {&browsedHeap, &freshHeap}) {
            std::printf("    %-8s", side == &browsedHeap ? "browsed" : "fresh");
            for (auto it = side->arenas.cbegin(); it != side->arenas.cend(); ++it)
                std::printf(" %d:%.1f/%.1f", it.key(), it.value().first / 1024.0, it.value().second / 1024.0);
            std::printf("\n");
        }
    }
    Bench::printLoad("after");
    return 0;
}
