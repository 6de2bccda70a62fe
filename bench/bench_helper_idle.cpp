// The helper program's cost while nothing happens: its resident memory and the CPU
// time it takes over an idle minute with two placements on record, on a private X
// server with two monitors of 1920×1080 and desktops. Two runs of the helper:
//
//   settled  it starts on the desktop that already shows both placements, so it
//            decodes nothing;
//   applied  it starts on another desktop, so it first decodes and sets both pictures
//            (5120×2880 HEIC, one per monitor), then idles.
//
//   bench_helper_idle [--seconds N] [--helper PATH]     (defaults: 60 s, the build's helper)
//
// Each run is shown next to an idle peer on the same server: `xprop -root -spy`
// watching the root's picture, the least an X client that watches it costs. A case that
// can't run fails the benchmark and says why.
//
// Build with -DCMAKE_BUILD_TYPE=Release -DPELMORA_BENCH=ON; needs Xorg's dummy driver
// and openbox (tools/install-deps.sh). Goals: under 20 MiB resident in both runs, peak
// under 40 MiB, under 0.5 % of one core, settled under 2 wake-ups a second; while
// applying, the helper and the decoding children it starts together under 64 MiB.

#include "bench/BenchSupport.h"
#include "bench/ProcessTree.h"

#include "Pelmora/desktop/Displays.h"
#include "PelmoraHelper/HelperDelegate.h"
#include "Platform/desktop/X11Workspace.h"
#include "Platform/pictures/HeifImage.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>
#include <optional>

#include <unistd.h>

namespace {

// Runs this process's event loop (it paints desktop switches) for a while.
void idle(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(std::max<qint64>(1, deadline.remainingTime())));
}

bool waitFor(const std::function<bool()> &ready, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        idle(50);
    }
    return true;
}

QImage artwork(QSize size, int seed, QColor from, QColor to)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int i = 0; i < 3000; ++i) {
        painter.setPen(QColor::fromHsv(random.bounded(360), 120 + random.bounded(120), 80 + random.bounded(170)));
        painter.drawLine(random.bounded(size.width()), random.bounded(size.height()), random.bounded(size.width()),
                         random.bounded(size.height()));
    }
    painter.end();
    return image;
}

struct Sample {
    double cpuSeconds = 0; // user + system
    qint64 rssKiB = 0;
    qint64 peakKiB = 0;
    QMap<QString, qint64> switches; // context switches of each of its threads
};

// Wake-ups between two samples: each thread's own, a thread that began meanwhile from 0.
// A thread id with fewer switches than before is a new thread given an ended one's id:
// all of its switches came meanwhile.
qint64 switchesBetween(const Sample &first, const Sample &last)
{
    qint64 total = 0;
    for (auto it = last.switches.cbegin(); it != last.switches.cend(); ++it) {
        const qint64 before = first.switches.value(it.key(), 0);
        total += it.value() >= before ? it.value() - before : it.value();
    }
    return total;
}

std::optional<Sample> sample(qint64 pid)
{
    Sample s;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    s.cpuSeconds = double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / sysconf(_SC_CLK_TCK);
    // Every thread's context switches: each time one of them woke up or gave way.
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &entry : status.readAll().split('\n')) {
            const QList<QByteArray> parts = entry.simplified().split(' ');
            if (parts.size() >= 2 && (parts[0] == "voluntary_ctxt_switches:" || parts[0] == "nonvoluntary_ctxt_switches:"))
                s.switches[task] += parts[1].toLongLong();
        }
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &entry : status.readAll().split('\n')) {
        const QList<QByteArray> parts = entry.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        if (parts[0] == "VmRSS:")
            s.rssKiB = parts[1].toLongLong();
        else if (parts[0] == "VmHWM:")
            s.peakKiB = parts[1].toLongLong();
    }
    return s;
}

struct Figures {
    double residentMiB = 0; // at the end of the idle window
    double peakMiB = 0;
    double cpuPercent = 0;
    double wakeUps = 0; // context switches a second
};

// Starts `program`, lets `ready` say when it has done its start-up work, then watches
// it idle for `seconds`. None, with the reason printed, when that can't be done.
// With `tree`, the program's start-up work is watched with the decoding children it starts.
std::optional<Figures> measure(const char *label, const QString &program, const QStringList &arguments, int seconds,
                               const std::function<bool()> &ready, Bench::ProcessTree::Figures *tree = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) {
        std::fprintf(stderr, "%s: %s didn't start: %s\n", label, qPrintable(program), qPrintable(process.errorString()));
        return std::nullopt;
    }
    QElapsedTimer startUp;
    startUp.start();
    const qint64 pid = process.processId();
    std::optional<Bench::ProcessTree> watching;
    if (tree)
        watching.emplace(pid, QByteArrayLiteral("pelmora-decode"));
    if (!waitFor(ready, 20000)) {
        std::fprintf(stderr, "%s: the program didn't finish its start-up work within 20 s\n", label);
        return std::nullopt;
    }
    const double readyAfter = startUp.nsecsElapsed() / 1e9;
    idle(3000); // past the settle passes of its start
    if (tree)
        *tree = watching->stop();
    const std::optional<Sample> first = sample(pid);
    QElapsedTimer window;
    window.start();
    idle(seconds * 1000);
    const double elapsed = window.nsecsElapsed() / 1e9;
    const std::optional<Sample> last = sample(pid);
    process.terminate();
    process.waitForFinished(10000);
    if (!first || !last) {
        std::fprintf(stderr, "%s: couldn't read the program's figures\n", label);
        return std::nullopt;
    }
    Figures figures;
    figures.residentMiB = last->rssKiB / 1024.0;
    figures.peakMiB = last->peakKiB / 1024.0;
    figures.cpuPercent = 100.0 * (last->cpuSeconds - first->cpuSeconds) / elapsed;
    figures.wakeUps = double(switchesBetween(*first, *last)) / elapsed;
    // A figure that cannot be right is no figure.
    if (figures.wakeUps < 0 || figures.cpuPercent < 0 || figures.residentMiB <= 0 || figures.peakMiB < figures.residentMiB
        || elapsed <= 0) {
        std::fprintf(stderr, "%s: impossible figures (%.2f wake-ups a second, %.3f %% CPU, %.1f MiB resident, peak %.1f MiB)\n",
                     label, figures.wakeUps, figures.cpuPercent, figures.residentMiB, figures.peakMiB);
        return std::nullopt;
    }
    std::printf("%-8s  start-up work done after %.2f s\n", label, readyAfter);
    std::printf("          resident %6.1f MiB at the start of the idle window, %6.1f MiB at its end, peak %6.1f MiB\n",
                first->rssKiB / 1024.0, figures.residentMiB, figures.peakMiB);
    std::printf("          CPU %.3f %% of one core over %.1f s idle, %.2f wake-ups (context switches) a second\n",
                figures.cpuPercent, elapsed, figures.wakeUps);
    return figures;
}

void compare(const char *label, const Figures &helper, const Figures &peer, bool wakeUpGoal)
{
    const QString wakeRatio = peer.wakeUps > 0.01 ? QStringLiteral("%1x").arg(helper.wakeUps / peer.wakeUps, 0, 'f', 2)
                                                  : QStringLiteral("the peer sleeps throughout");
    std::printf("%-8s  against xprop: resident %.1f vs %.1f MiB (%.2fx), wake-ups %.2f vs %.2f a second (%s)\n", label,
                helper.residentMiB, peer.residentMiB, helper.residentMiB / peer.residentMiB, helper.wakeUps, peer.wakeUps,
                qPrintable(wakeRatio));
    std::printf("          goals: resident under 20 MiB %s, peak under 40 MiB %s, CPU under 0.5 %% %s",
                helper.residentMiB < 20 ? "(met)" : "(missed)", helper.peakMiB < 40 ? "(met)" : "(missed)",
                helper.cpuPercent < 0.5 ? "(met)" : "(missed)");
    if (wakeUpGoal)
        std::printf(", under 2 wake-ups a second %s", helper.wakeUps < 2 ? "(met)" : "(missed)");
    std::printf("\n\n");
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    int seconds = 60;
    QString helper = QStringLiteral(PELMORA_BINARY_DIR "/PelmoraHelper/PelmoraHelper");
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--seconds"))
            seconds = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--helper"))
            helper = arguments[i + 1];
    }
    if (!QFileInfo(helper).isExecutable()) {
        std::fprintf(stderr, "No helper program at %s\n", qPrintable(helper));
        return 2;
    }
    if (!Platform::HeifImage::canEncode()) {
        std::fprintf(stderr, "Needs a libheif that encodes HEVC (tools/install-deps.sh)\n");
        return 2;
    }
    QString whyNot;
    const auto server = XServer::start({}, &whyNot);
    if (!server) {
        std::fprintf(stderr, "No private X server: %s\n", qPrintable(whyNot));
        return 2;
    }
    qputenv("DISPLAY", server->displayName());

    // Two pictures in the application's folder, one placed on each monitor.
    const QString appID = HelperDelegate::defaultAppID();
    const QString folder = wallpapersURL(appID).toLocalFile();
    QDir().mkpath(folder);
    const QSize size(5120, 2880);
    const QList<std::pair<QColor, QColor>> gradients = {{QColor(18, 40, 90), QColor(240, 220, 180)},
                                                        {QColor(90, 20, 40), QColor(180, 240, 220)}};
    QStringList paths;
    for (int i = 0; i < 2; ++i) {
        const QString path = folder + QStringLiteral("/bench-%1.heic").arg(i + 1);
        if (!Platform::HeifImage::encode(artwork(size, i + 1, gradients[i].first, gradients[i].second), path, 80, &whyNot)) {
            std::fprintf(stderr, "Couldn't make the pictures: %s\n", qPrintable(whyNot));
            return 2;
        }
        paths << path;
    }

    Platform::X11Workspace workspace(server->displayName(), Platform::DesktopPictureState::defaultPath());
    Displays displays(workspace, appID);
    if (displays.all().size() != 2) {
        std::fprintf(stderr, "Expected two displays, found %lld\n", qlonglong(displays.all().size()));
        return 1;
    }
    for (int i = 0; i < 2; ++i) {
        Placement placement;
        placement.pack = QStringLiteral("bench");
        placement.colourway = QStringLiteral("artwork-%1").arg(i + 1);
        placement.edition = QStringLiteral("light");
        placement.path = paths[i];
        placement.setAt = 1000 + i;
        const auto outcome = awaitTask(displays.setWallpaper(QUrl::fromLocalFile(paths[i]), {displays.all().at(i).id}, placement));
        if (!outcome.finished || outcome.error) {
            std::fprintf(stderr, "Couldn't place the pictures: %s\n", qPrintable(outcome.errorText()));
            return 1;
        }
    }
    Bench::printLoad("before");
    std::printf("two placements of %dx%d HEIC pictures on two monitors of %dx%d; %d idle seconds a run\n\n",
                size.width(), size.height(), server->monitors().at(0).width(), server->monitors().at(0).height(),
                seconds);

    const QList<Platform::Screen> screens = workspace.screens();
    auto bothShown = [&] {
        for (int i = 0; i < 2; ++i) {
            if (workspace.desktopImageURL(screens.at(i)) != QUrl::fromLocalFile(paths[i]))
                return false;
        }
        return true;
    };
    // The peer first, on the same server: xprop watching the root's picture.
    std::optional<Figures> peer;
    Bench::steadyRound("xprop", [&] {
        QElapsedTimer peerStart;
        peer = measure("xprop", QStringLiteral("xprop"),
                       {QStringLiteral("-root"), QStringLiteral("-spy"), QStringLiteral("_XROOTPMAP_ID")}, seconds, [&] {
            if (!peerStart.isValid())
                peerStart.start();
            return peerStart.elapsed() > 500;
        });
        return peer.has_value();
    });
    if (!peer)
        return 1;

    // Settled: nothing to do but watch. The helper gives no sign of being up; give it a moment.
    std::optional<Figures> settled;
    Bench::steadyRound("settled", [&] {
        QElapsedTimer startUp;
        settled = measure("settled", helper, {}, seconds, [&] {
            if (!startUp.isValid())
                startUp.start();
            return startUp.elapsed() > 2000 && bothShown();
        });
        return settled.has_value();
    });
    if (!settled)
        return 1;
    compare("settled", *settled, *peer, true);

    // Applied: desktop 1 has no pictures yet, so the helper sets both there first.
    if (!server->switchDesktop(1)) {
        std::fprintf(stderr, "applied: the window manager didn't switch to desktop 1, so the case can't run\n");
        return 1;
    }
    idle(500);
    // Applying happens once per desktop: this round is not repeated when load disturbs it.
    Bench::ProcessTree::Figures tree;
    const std::optional<Figures> applied = measure("applied", helper, {}, seconds, bothShown, &tree);
    if (!applied)
        return 1;
    compare("applied", *applied, *peer, false);
    // Each picture is decoded by a child of its own: applying two pictures starts some,
    // and a child seen has a size.
    if (tree.children < 1 || tree.samples < 1 || tree.largestChildPeakMiB <= 0 || tree.togetherPeakMiB <= 0
        || tree.togetherPeakPssMiB > tree.togetherPeakMiB) {
        std::fprintf(stderr, "applied: impossible figures of the helper and its children (%d children, %lld samples, "
                             "largest child %.1f MiB, together %.1f MiB, %.1f MiB proportional)\n",
                     tree.children, qlonglong(tree.samples), tree.largestChildPeakMiB, tree.togetherPeakMiB,
                     tree.togetherPeakPssMiB);
        return 1;
    }
    std::printf("applied   while applying (sampled every millisecond): %d decoding children, the largest peaking at "
                "%.1f MiB;\n          helper and children together peak at %.1f MiB resident (the helper %.1f, its "
                "children %.1f), %.1f MiB counting shared pages once (goal under 64 MiB) %s\n\n",
                tree.children, tree.largestChildPeakMiB, tree.togetherPeakMiB, tree.ownAtPeakMiB, tree.childrenAtPeakMiB,
                tree.togetherPeakPssMiB, tree.togetherPeakMiB < 64 ? "(met)" : "(missed)");
    Bench::printLoad("after");
    return 0;
}
