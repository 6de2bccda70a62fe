// Renders the kit's effects at chosen moments to PNG files in the folder given: a
// confetti and a sparkle burst mid-flight, a half-revealed line, a rolling number
// midway through a change, and the welcome checklist with one step done and once
// finished. Any QML warning makes it fail.
#include "CorvelKit/effects/CelebrationBurst.h"
#include "CorvelKit/onboarding/Welcome.h"
#include "SteppedAnimationDriver.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <chrono>
#include <cstdio>

#include <dlfcn.h>

using namespace std::chrono_literals;

namespace {
int warnings = 0;
QtMessageHandler previousHandler = nullptr;

// Counts warnings, criticals and fatal messages alike, then hands each message to the handler that
// was there before. qInstallMessageHandler returns Qt's default handler when none was set, so
// previousHandler can be called without a null check.
void countWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        ++warnings;
    previousHandler(type, context, message);
}

// The image format follows from the suffix of name. The path goes to stdout only after a
// successful write, so stdout lists the pictures really made.
bool save(const QImage &image, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    if (!image.save(path)) {
        std::fprintf(stderr, "kit-gallery: couldn't write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Paints straight into an image, with no window or animation driver involved: seconds picks the
// moment of the flight.
QImage burst(CorvelKit::CelebrationBurst::Style style, double seconds)
{
    QImage image(640, 800, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(28, 28, 30));
    QPainter painter(&image);
    CorvelKit::CelebrationBurst::paintBurst(painter, image.size(), style, 60, 1, QPointF(0.5, 0.25), seconds);
    return image;
}

CorvelKit::WelcomeStep sampleStep(const QString &id, const QString &title, const QString &detail,
                                  const QString &action, const QString &symbol, const QColor &tint, bool done)
{
    CorvelKit::WelcomeStep step;
    step.id = id;
    step.title = title;
    step.detail = detail;
    step.actionTitle = action;
    step.systemImage = symbol;
    step.tint = tint;
    step.isDone = done;
    // The coroutine finishes at once and its lambda captures nothing, so it refers to no local of
    // this function.
    step.action = []() -> QCoro::Task<> { co_return; };
    return step;
}

// done counts finished steps from the top: 1 marks only the account step, 3 marks all three and 0
// none.
QList<CorvelKit::WelcomeStep> sampleSteps(int done)
{
    return {sampleStep("account", "Sign in", "Connect this computer to your shop account.", "Sign In",
                       "megaphone.fill", QColor(255, 149, 0), done >= 1),
            sampleStep("pack", "Choose a pack", "Pick the wallpapers you like best.", "Browse Packs",
                       "wand.and.stars", QColor(175, 82, 222), done >= 2),
            sampleStep("shuffle", "Turn on shuffle", "Let a new picture greet you every day.", "Turn On",
                       "sparkles", QColor(52, 199, 89), done >= 3)};
}
} // namespace

int main(int argc, char *argv[])
{
    // Mesa's software GL driver is unloaded when the window goes; what it keeps for the
    // life of the process then looks leaked. Keeping it loaded keeps that reachable.
    ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    // Frames are drawn on this thread when asked for, in step with the stepped clock.
    qputenv("QSG_RENDER_LOOP", "basic");
    // Qt Quick reads QSG_RENDER_LOOP when it sets up its first window, so the variable has to be
    // in place before view exists.
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("kit-gallery");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "kit-gallery: couldn't make %s\n", qPrintable(folder));
        return 1;
    }
    previousHandler = qInstallMessageHandler(countWarnings);

    // The && stops at the first failure. Later saves are guarded by written in the same way: after
    // one failed write no more pictures are grabbed, though the stepping goes on.
    bool written = save(burst(CorvelKit::CelebrationBurst::Style::Confetti, 0.45), folder, "burst-confetti.png")
        && save(burst(CorvelKit::CelebrationBurst::Style::Sparkles, 0.35), folder, "burst-sparkles.png");

    // Shared before the QML loads, and declared before view so that it outlives the view on the
    // early returns too.
    Platform::ManualClock clock;
    Platform::Clock::setShared(&clock);

    QQuickView view;
    view.setSource(QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "kit-gallery: the gallery did not load\n");
        return 1;
    }
    view.show();
    SteppedAnimationDriver driver;
    driver.takeOver();
    driver.step(100);

    QQuickItem *root = view.rootObject();
    // Renders the whole window and cuts out one item, found by its objectName; frame must name an
    // item below root.
    auto grab = [&](const char *frame) {
        auto *item = root->findChild<QQuickItem *>(QString::fromLatin1(frame));
        const QImage whole = view.grabWindow();
        // Item geometry is in logical units but the grab is in device pixels. At ratio 2, an item
        // at (10, 20) sized 100×50 is cut out at (20, 40) sized 200×100.
        const qreal ratio = whole.devicePixelRatio();
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return whole.copy(QRectF(rect.topLeft() * ratio, rect.size() * ratio).toRect());
    };

    // A line 0.3 s into its 0.8 s reveal, and a number midway from 9 to 10.
    auto *reveal = root->property("reveal").value<QQuickItem *>();
    // Both changes are made before the next step, so the reveal and the number start from the same
    // moment.
    reveal->setProperty("shown", true);
    auto *number = root->property("number").value<QQuickItem *>();
    number->setProperty("value", 10);
    driver.step(96);
    written = written && save(grab("numberFrame"), folder, "rolling-number.png");
    // 96 + 204 = 300 ms since both changes, the 0.3 s wanted for the reveal.
    driver.step(204);
    written = written && save(grab("revealFrame"), folder, "text-reveal.png");

    // The checklist, settled, with its first step done; then finished mid-confetti.
    auto *host = root->property("welcomeHost").value<QQuickItem *>();
    auto *welcome = new CorvelKit::WelcomeModel(
        {QStringLiteral("Pelmora"), CorvelKit::HeroIcon::symbol(QStringLiteral("sparkles")), QColor(10, 132, 255),
         QStringLiteral("Three small steps and your desktop is ready."), QStringLiteral("Enjoy your new wallpapers."),
         QStringLiteral("Get Started")},
        sampleSteps(1), [] {}, [] {}, &app);
    welcome->setFeedback([](CorvelKit::FeedbackEvent) {});
    QQmlComponent component(view.engine());
    component.setData("import CorvelKit\nWelcomeView { anchors.fill: parent }", QUrl(QStringLiteral("qrc:/gallery/")));
    if (!component.isReady()) {
        std::fprintf(stderr, "kit-gallery: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    // Initial properties are set before creation completes, so the view's bindings don't first run
    // without a welcome model. The cast also gives null if the root object isn't an item.
    auto *checklist = qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{"welcome", QVariant::fromValue(welcome)}}));
    if (!checklist) {
        std::fprintf(stderr, "kit-gallery: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    // This sets the visual parent, which anchors.fill refers to. It doesn't transfer ownership,
    // hence the delete at the end.
    checklist->setParentItem(host);
    // 15 rounds of 100 ms make 1.5 s, with the clock and the animations moved by equal amounts.
    for (int i = 0; i < 15; ++i) {
        clock.advance(100ms);
        driver.step(100);
    }
    written = written && save(grab("welcomeHost"), folder, "welcome-one-done.png");
    // Goes from one step done to all three, then moves only the animations on by 400 ms; the clock
    // stays put.
    welcome->setSteps(sampleSteps(3));
    driver.step(400);
    written = written && save(grab("welcomeHost"), folder, "welcome-finished.png");

    // The checklist goes while its engine and the shared clock still exist. The shared pointer is
    // cleared next, because clock is a local and would leave it dangling.
    delete checklist;
    Platform::Clock::setShared(nullptr);
    // Pictures already written stay on disk even when warnings turn the exit code to 1.
    if (warnings) {
        std::fprintf(stderr, "kit-gallery: %d warnings\n", warnings);
        return 1;
    }
    return written ? 0 : 1;
}
