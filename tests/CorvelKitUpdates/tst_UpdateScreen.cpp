// The update screen in a real window on the test's X server: every phase loads without a
// QML warning, the footer shows the phase's buttons, and closing the window tells the
// driver once.
#include "CorvelKit/Feedback.h"
#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "CorvelKit/onboarding/UpdatePrompt.h"
#include "CorvelKit/motion/Motion.h"
#include "CorvelKitUpdates/ScriptedUpdater.h"
#include "CorvelKitUpdates/UpdateScreen.h"
#include "CorvelKitUpdates/Updater.h"
#include "support/QuickItems.h"
#include "support/TestEnvironment.h"

#include <QAccessible>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QScopeGuard>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>

#include <dlfcn.h>

using namespace CorvelKitUpdates;
using Phase = CorvelKit::UpdatePhase;
using namespace Qt::StringLiterals;

namespace {
// Filled by recordWarnings() and emptied by init() before each test function and data row, so the
// emptiness check that ends a test covers that run alone, from opening the window to its going.
QStringList warnings;
// recordWarnings() calls this without a null check, so the handler is installed by the same
// statement that stores the one it replaces.
QtMessageHandler previousHandler = nullptr;
// Keeps the text of warnings and criticals and passes every message on, whatever its type, so the
// test log still shows what it would have shown without this handler.
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        warnings << message;
    previousHandler(type, context, message);
}
// Takes the first visible Qt Quick window of the process, or null when there is none. It can't
// tell two apart, which is why the tests that open an update window wait for it to be destroyed
// before they end.
QQuickWindow *updateWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
            return quick;
    return nullptr;
}
// A palette as a dark desktop gives one: the disabled texts greyed.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2a, 0x2a, 0x2c), text(0xee, 0xee, 0xee), greyed(0x80, 0x80, 0x84);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4e));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x44));
    p.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x4c));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x7e, 0xe0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // setColor() without a group sets the role in every group, so the greyed texts have to come
    // after the general colours or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, greyed);
    return p;
}

// The colour of a button's frame halfway down its left edge, and of the window just
// outside it, in a picture of the window.
struct FrameSample {
    QImage shot;
    QColor edge;
    QColor outside;
};
// The grabbed picture is in device pixels while item geometry is in scene units, so each position
// is multiplied by the window's pixel ratio. At ratio 2, a button at x 20.5, y 100 and 30 high is
// sampled at y 230, with its edge at x 41 and the outside at x 33. The button needs at least four
// units of window to its left.
FrameSample frameOf(QQuickWindow *window, QQuickItem *button)
{
    FrameSample sample;
    sample.shot = window->grabWindow();
    const qreal ratio = window->effectiveDevicePixelRatio();
    const QRectF box = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
    const int y = int((box.top() + box.height() / 2) * ratio);
    // Rounding down picks the pixel the edge falls in: at ratio 1 an edge at 20.5 is read from
    // pixel 20.
    const int left = int(std::floor(box.left() * ratio));
    sample.edge = sample.shot.pixelColor(left, y);
    sample.outside = sample.shot.pixelColor(left - int(4 * ratio), y);
    return sample;
}
// Sums the differences of the three channels, from 0 for equal colours to 765 for black against
// white. The dark palette's greyed text against its window gives 86 + 86 + 88 = 260.
int distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}
QString describe(const FrameSample &sample)
{
    return sample.edge.name() + QStringLiteral(" on ") + sample.outside.name();
}
} // namespace

class UpdateScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. The render loop and the style have to be chosen before the first
    // window and the first controls are loaded, as later changes would not reach them.
    void initTestCase()
    {
        // Mesa's software driver, unloaded when the window goes, would look leaked.
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        // The basic loop draws on the GUI thread, so a slot on frameSwapped runs between frames
        // and reads item state as it was for the frame just shown.
        qputenv("QSG_RENDER_LOOP", "basic");
        // The style the application draws with.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        previousHandler = qInstallMessageHandler(recordWarnings);
        CorvelKit::Feedback::setPlaysSounds(false);
    }
    void init() { warnings.clear(); }

    // Plays one whole session through the driver in the order an update takes: check, found,
    // download, extraction, ready, installing, error. A last ready phase then leaves a question
    // open for the window's close to answer. The window stays the same one throughout.
    void everyPhaseInTheWindow()
    {
        ScriptedUpdater *backend = nullptr;
        Updater updater({ScriptedUpdater::factory(&backend), std::nullopt, QStringLiteral("Pelmora")});
        UpdateDriver &d = updater.driver();
        // Shared by the cancel blocks of the check and of the download, so a single zero at the
        // end speaks for both.
        int cancelled = 0;
        QList<Choice> replies;
        d.showUserInitiatedUpdateCheck(Action([&] { ++cancelled; }));
        QTRY_VERIFY(updateWindow());
        QQuickWindow *window = updateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem *root = window->contentItem();
        QTRY_VERIFY(findItem(root, "updateTitle"));
        QCOMPARE(findItem(root, "updateTitle")->property("text").toString(), QStringLiteral("Checking for Updates…"));

        d.showUpdateFound([] {
            UpdateItem item;
            item.displayVersionString = QStringLiteral("1.2.0");
            return item;
        }(), {0, true}, Reply([&](Choice c) { replies << c; }));
        QCOMPARE(findItem(root, "mainButton")->property("text").toString(), QStringLiteral("Install Update"));
        // The skip button is judged by its opacity because the item can be found in both phases: 1
        // here, 0 once the update is ready.
        QCOMPARE(findItem(root, "skipButton")->property("opacity").toReal(), 1.0);
        // Answers the reply given to showUpdateFound(), which puts Choice::install first in
        // `replies`.
        d.install();
        d.showDownloadInitiated(Action([&] { ++cancelled; }));
        // The expected length comes before the data, as a percentage needs the total to measure
        // against.
        d.showDownloadDidReceiveExpectedContentLength(100);
        d.showDownloadDidReceiveData(50);
        QTRY_VERIFY(findItem(root, "progressBar")->isVisible());
        // A screen reader hears the download's percentage with the main button.
        QAccessibleInterface *main = QAccessible::queryAccessibleInterface(findItem(root, "mainButton"));
        QVERIFY(main);
        // 50 of 100 bytes is half the download, yet 45% is read out: the figure is not the plain
        // ratio of bytes.
        QCOMPARE(main->text(QAccessible::Description), QStringLiteral("45%"));
        QCOMPARE(findItem(root, "secondaryButton")->property("text").toString(), QStringLiteral("Cancel"));
        d.showDownloadDidStartExtractingUpdate();
        d.showExtractionReceivedProgress(1.0);
        d.showReadyToInstallAndRelaunch(Reply([&](Choice c) { replies << c; }));
        QTRY_COMPARE(findItem(root, "updateTitle")->property("text").toString(), QStringLiteral("Pelmora 1.2.0 is ready"));
        QCOMPARE(findItem(root, "mainButton")->property("text").toString(), QStringLiteral("Restart Pelmora"));
        QCOMPARE(findItem(root, "skipButton")->property("opacity").toReal(), 0.0);
        d.showInstallingUpdate(true, Action());
        QTRY_COMPARE(findItem(root, "updateTitle")->property("text").toString(), QStringLiteral("Installing Pelmora 1.2.0…"));
        UpdateError error;
        // Only the code is set, so the subtitle compared below has to be worded from it and not
        // from a description the error carries.
        error.code = 2001;
        d.showUpdaterError(error, Action());
        QTRY_COMPARE(findItem(root, "updateTitle")->property("text").toString(), QStringLiteral("Couldn’t update Pelmora"));
        QCOMPARE(findItem(root, "updateSubtitle")->property("text").toString(),
                 QStringLiteral("The update server can’t be reached. Check your connection and try again."));

        // The window's own close: the driver hears of it once and answers what is pending.
        d.showReadyToInstallAndRelaunch(Reply([&](Choice c) { replies << c; }));
        // Becomes null when the window is destroyed, which the raw `window` can't tell; after
        // close() only this pointer is looked at.
        QPointer<QQuickWindow> closing(window);
        window->close();
        QTRY_VERIFY(!d.isShowing());
        QTRY_VERIFY(!closing); // the window goes, and its screen's staged tasks end
        // Lets anything the close left in the event queue run, so that a second answer or a late
        // warning would be caught by the checks below.
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
        // Three reply blocks were handed over and two ran: the found update's with install, and
        // just one of the two ready blocks with dismiss.
        QCOMPARE(replies, (QList<Choice>{Choice::install, Choice::dismiss}));
        QCOMPARE(cancelled, 0); // the check's and the download's blocks were dropped, never run
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // The window opens on its content: its first frame already shows the hero in full,
    // not an empty header that fills in afterwards.
    void theFirstFrameShowsTheHero()
    {
        ScriptedUpdater *backend = nullptr;
        Updater updater({ScriptedUpdater::factory(&backend), std::nullopt, QStringLiteral("Pelmora")});
        UpdateDriver &d = updater.driver();
        d.showUserInitiatedUpdateCheck(Action([] {}));
        // Taken without waiting, unlike in the test above: a wait would run the event loop and
        // could let the first frame pass before frameSwapped is connected.
        QPointer<QQuickWindow> window = updateWindow();
        QVERIFY(window);
        QQuickItem *hero = findItem(window->contentItem(), QStringLiteral("heroSlot"));
        QVERIFY(hero);
        auto *effect = hero->findChild<CorvelKit::TransitionEffect *>();
        QVERIFY(effect);
        // Below any real opacity, so it marks that no frame has come yet; the slot writes only
        // while it is negative and later frames leave the first value alone.
        double atFirstFrame = -1;
        // The connection's context. Declared after the variables the slot captures, it is
        // destroyed before them and ends the connection, also when a failed check returns early.
        QObject receiver;
        connect(window, &QQuickWindow::frameSwapped, &receiver, [&] {
            if (atFirstFrame < 0)
                atFirstFrame = effect->opacity();
        });
        QTRY_VERIFY(atFirstFrame >= 0);
        QVERIFY(hero->isVisible());
        // A hero still fading in at its first frame would have given something below 1.
        QCOMPARE(atFirstFrame, 1.0);
        window->close();
        QTRY_VERIFY(!window);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // The installing phase's "Remind Me Later" can't be pressed and looks it, light and
    // dark, whether the window opens on the phase or comes to it: its label is drawn in
    // the disabled colour and its frame is there, no stronger than the label.
    void theDisabledButtonLooksDisabled_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // Sets the phases on a prompt directly, with no updater behind it, and goes installing, ready,
    // installing, so the disabled look is checked both on opening and after a change from an
    // enabled button.
    void theDisabledButtonLooksDisabled()
    {
        QFETCH(bool, dark);
        // The palette belongs to the whole application; the guard below puts it back however the
        // function is left, so neither the next row nor the next test inherits it.
        const QPalette before = QGuiApplication::palette();
        QGuiApplication::setPalette(dark ? darkPalette() : QPalette(QColor(0xef, 0xef, 0xef), QColor(0xf6, 0xf6, 0xf6)));
        const auto restore = qScopeGuard([&] { QGuiApplication::setPalette(before); });
        // The prompt as the update window shows it, opened on the installing phase.
        CorvelKit::UpdatePromptView prompt;
        // Everything but the phase stays the same from call to call, so any change seen in the
        // button comes from the phase.
        const auto inputs = [](const Phase &phase) {
            return CorvelKit::UpdatePromptView::Inputs{
                QStringLiteral("Pelmora"), QStringLiteral("1.0.0"), QStringLiteral("1.2.0"), {}, {}, phase};
        };
        prompt.setInputs(inputs(Phase::installing()));
        CorvelKit::OnboardingWindow::show(true, {}, [&](QQmlEngine &engine, const CorvelKit::OnboardingWindow::CloseAction &) {
            return CorvelKit::OnboardingWindow::makeContent(
                engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/CorvelKit/onboarding/UpdatePromptView.qml")),
                {{QStringLiteral("prompt"), QVariant::fromValue(&prompt)}});
        });
        QPointer<QQuickWindow> window = CorvelKit::OnboardingWindow::current();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Set by each call of shows() and then used by labelColour() and frameOf(), so shows() has
        // to have succeeded before either of them runs.
        QQuickItem *button = nullptr;
        // The width is checked too, since a button not laid out yet has no frame to sample.
        const auto shows = [&](const QString &text, bool enabled) {
            return (button = findItem(window->contentItem(), "secondaryButton")) && button->isVisible()
                   && button->isEnabled() == enabled && button->property("text").toString() == text
                   && button->width() > 0;
        };
        // Without a label this gives an invalid colour, which equals no palette colour, so the
        // comparison fails instead of the test crashing.
        const auto labelColour = [&] {
            QObject *label = button->property("contentItem").value<QObject *>();
            return label ? label->property("color").value<QColor>() : QColor();
        };
        // Read after setPalette(), so the expected colours are those of the row being run.
        const QPalette palette = QGuiApplication::palette();
        // The pictures are for a person to look at, named by row and moment, such as
        // installing-dark-opened.png.
        const QString shots = QStringLiteral(PELMORA_BINARY_DIR "/tests/update-shots");
        QDir().mkpath(shots);

        // The checks inside return from the lambda alone, so each caller asks currentTestFailed()
        // before going on. The label's colour is waited for before the picture is taken, so the
        // frame is not sampled halfway through a change.
        const auto looksDisabled = [&](const char *when) {
            QVERIFY2(QTest::qWaitFor([&] { return shows(u"Remind Me Later"_s, false); }, 30000), when);
            QTRY_COMPARE(labelColour(), palette.color(QPalette::Disabled, QPalette::ButtonText));
            const FrameSample frame = frameOf(window, button);
            frame.shot.save(shots + u"/installing-%1-%2.png"_s.arg(dark ? u"dark"_s : u"light"_s, QString::fromLatin1(when)));
            // The lower limit of 40 is about 13 a channel: around a frame on f6f6f6, grey e8e8e8
            // passes with 3 × 14 = 42 and e9e9e9 fails with 39. The upper limit is the label's own
            // distance from the same surround.
            const QString seen = describe(frame) + u" "_s + QString::fromLatin1(when);
            // Seen against the window around it, the frame is there…
            QVERIFY2(distance(frame.edge, frame.outside) >= 40, qPrintable(seen));
            // …and no stronger than the label.
            QVERIFY2(distance(frame.edge, frame.outside) <= distance(labelColour(), frame.outside), qPrintable(seen));
        };
        looksDisabled("opened");
        if (QTest::currentTestFailed())
            return;
        // The ready phase's "Later" can be pressed, and is drawn so.
        prompt.setInputs(inputs(Phase::ready()));
        // Seeing the enabled button first makes sure that the second look follows a real change
        // and not a leftover of the first.
        QTRY_VERIFY(shows(u"Later"_s, true));
        QTRY_COMPARE(labelColour(), palette.color(QPalette::Active, QPalette::ButtonText));
        prompt.setInputs(inputs(Phase::installing()));
        looksDisabled("arrived");
        if (QTest::currentTestFailed())
            return;
        window->close();
        // The window's QML was given a pointer to the local `prompt`, so the window has to be gone
        // before the function returns.
        QTRY_VERIFY(!window);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // Loads the section by itself, with no Updater made here, and expects it to come up with its
    // plain button and no warning.
    void updatesSectionInTheWindow()
    {
        QQuickView view;
        // The window takes its size from the section, so the section shows at its own size.
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(QUrl(QStringLiteral("qrc:/qt-project.org/imports/CorvelKitUpdates/UpdatesSection.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QQuickItem *button = findItem(view.rootObject(), "updatesButton");
        QVERIFY(button);
        QCOMPARE(button->property("text").toString(), QStringLiteral("Check Now"));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }
};

PELMORA_TEST_MAIN_GUI(UpdateScreenTest)
#include "tst_UpdateScreen.moc"
