// The kit's greeting views in a real window: they load without a QML warning, and the
// parts a view decides for itself (the hero's pointer, the notes list's sections and its
// blur-replace, the pill's arrival, the checklist's rows as a step is done) behave as
// their rules say. Where an animation's course is looked at, the clock is stepped.
#include "CorvelKit/motion/Motion.h"
#include "CorvelKit/onboarding/Hero.h"
#include "CorvelKit/onboarding/ReleaseNotes.h"
#include "CorvelKit/onboarding/Welcome.h"
#include "support/QuickItems.h"
#include "support/SteppedAnimationDriver.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <dlfcn.h>

using namespace CorvelKit;
using Kind = Changelog::Kind;
using Release = Changelog::Release;

namespace {
QStringList warnings;
QtMessageHandler previousHandler = nullptr;

// QML reports failed bindings and loads as warnings, so collecting them lets cleanup() fail a test
// whose comparisons all passed.
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        warnings << message;
    previousHandler(type, context, message);
}
} // namespace

// The tests share one engine and one window. Each puts its item into that window and owns it
// through a unique_ptr, so the view is gone from the scene when the next test draws.
class WhatsNewViewsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    SteppedAnimationDriver driver;

    // Makes `qml` (inside `import CorvelKit`) in the window and waits for a frame.
    QQuickItem *make(const QByteArray &qml, const QVariantMap &properties = {})
    {
        // The component is local, and the object it creates lives on after it. That object still
        // needs the engine, which is why the engine is kept until cleanupTestCase().
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport CorvelKit\n" + qml, QUrl("qrc:/test.qml"));
        // Sending the error through qWarning() puts it in the recorded list, so the QML error text
        // appears in the failure next to the caller's failed null check.
        if (component.isError()) {
            qWarning("%s", qPrintable(component.errorString()));
            return nullptr;
        }
        // Initial properties are set before creation completes, so bindings and completion
        // handlers already see them. Setting them afterwards would come too late for a view that
        // starts its entrance on completion.
        QObject *made = component.createWithInitialProperties(properties);
        if (!made)
            qWarning("%s", qPrintable(component.errorString()));
        auto *item = qobject_cast<QQuickItem *>(made);
        if (item) {
            // The visual parent puts the item in the scene but does not own it. CppOwnership then
            // keeps the JavaScript garbage collector from deleting an item that the caller's
            // unique_ptr will delete.
            item->setParentItem(window->contentItem());
            QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
        }
        return item;
    }

    // grabWindow() renders the scene on the spot, so warnings raised while drawing are recorded
    // before cleanup() looks at them. A failed QVERIFY in here returns from frame() alone, and the
    // calling test goes on.
    void frame()
    {
        window->update();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->grabWindow();
    }

private slots:
    void initTestCase()
    {
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        // Qt Quick reads this variable when it sets up its render loop, so it has to be set before
        // the first QQuickWindow is made. The basic loop renders on the main thread, in one order
        // with the test's own steps.
        qputenv("QSG_RENDER_LOOP", "basic");
        // Installed before the engine exists, so that warnings from its creation are caught as
        // well.
        previousHandler = qInstallMessageHandler(recordWarnings);
        engine = std::make_unique<QQmlEngine>();
        window = std::make_unique<QQuickWindow>();
        window->resize(600, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        // Taking the list out clears it for the next test, whatever the check below decides.
        const QStringList seen = std::exchange(warnings, {});
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n')));
    }

    void cleanupTestCase()
    {
        // The views' entrances end once their cancelled waits come back.
        QTRY_COMPARE(WhatsNewEntrance::runningFlows(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The window goes before the engine, so anything made from QML that is still in it is
        // deleted while its engine exists.
        window.reset();
        engine.reset();
        qInstallMessageHandler(previousHandler);
    }

    // The numbers are the raw values handed to the view's iconKind property.
    void heroLoadsInEveryKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("image") << 0;
        QTest::newRow("symbol") << 1;
        QTest::newRow("application icon") << 2;
    }

    void heroLoadsInEveryKind()
    {
        QFETCH(int, kind);
        std::unique_ptr<QQuickItem> hero(make("AppIconHero { symbolName: \"sparkles\" }", {{"iconKind", kind}}));
        QVERIFY(hero);
        // The size is the same for each kind, so a layout around the hero does not shift with the
        // icon.
        QCOMPARE(hero->implicitWidth(), 176.0);
        QCOMPARE(hero->implicitHeight(), 136.0);
        frame();
    }

    void heroCelebrates()
    {
        std::unique_ptr<QQuickItem> hero(make("AppIconHero { iconKind: 1; symbolName: \"sparkles\" }"));
        QVERIFY(hero);
        // The change from 0 to 1 starts the bounce, just as the counter of WelcomeModel goes up by
        // one when the last steps are done. The animation runs in real time here, hence the
        // polling for its end value of 0.88.
        hero->setProperty("celebration", 1);
        // The bounce runs to its end and the icon returns to its size.
        QTRY_COMPARE_WITH_TIMEOUT(hero->property("bounceTime").toDouble(), 0.88, 5000);
        frame();
    }

    void glowLoads()
    {
        // There are no values to compare: the test is that loading and drawing the glow gives no
        // warning.
        std::unique_ptr<QQuickItem> glow(make("IconGlow { width: 460; height: 640; tint: \"purple\" }"));
        QVERIFY(glow);
        frame();
    }

    void notesListShowsRevealedSections()
    {
        // The notes try two kinds of markup: Markdown bold, and an image tag that would start a
        // failing load, and with it a warning, if it were taken as HTML.
        const QList<Release> releases{{"2.0", {{Kind::Fixed, "A **bold** fix"}, {Kind::New, "<img src=x>"}}}};
        std::unique_ptr<QQuickItem> list(
            make("ReleaseNotesList { width: 460; height: 400 }", {{"releases", QVariant::fromValue(releases)}}));
        QVERIFY(list);
        auto *model = list->property("model").value<ReleaseNotesModel *>();
        QVERIFY(model);
        QCOMPARE(model->sectionCount(), 2);
        // The suffix is the number of the kind, 1 for New and 3 for Fixed. The list puts New first
        // although the release names the fix first, so a "revealed" of 1 shows New alone.
        auto *newSection = findItem(list.get(), "notesSection1");
        auto *fixSection = findItem(list.get(), "notesSection3");
        QVERIFY(newSection && fixSection);
        QVERIFY(!newSection->isVisible());
        list->setProperty("revealed", 1);
        QTRY_VERIFY(newSection->isVisible());
        QVERIFY(!fixSection->isVisible());
        list->setProperty("revealed", 2);
        QTRY_VERIFY(fixSection->isVisible());
        frame();

        // A click on the header collapses the section, and it stays collapsed.
        auto *header = findItem(list.get(), "notesHeader3");
        QVERIFY(header);
        QMetaObject::invokeMethod(header, "clicked");
        QVERIFY(model->isCollapsed(Kind::Fixed));
        // Hiding the sections and revealing them again must not open what was collapsed: that
        // state is asked of the model, not of the section's item.
        list->setProperty("revealed", 0);
        QTRY_VERIFY(!fixSection->isVisible());
        list->setProperty("revealed", 2);
        QVERIFY(model->isCollapsed(Kind::Fixed));
        frame();
    }

    void pillBringsTheNewVersionLater()
    {
        std::unique_ptr<QQuickItem> pill(make("VersionPill { from: \"1.4\"; to: \"2.0\" }"));
        QVERIFY(pill);
        // Read straight after creation, before the event loop has run, so the delayed arrival
        // cannot have happened yet.
        QCOMPARE(pill->property("showsNew").toBool(), false);
        QTRY_COMPARE(pill->property("showsNew").toBool(), true);
        // With equal versions there is no step from old to new to play, and the pill says so
        // through "changes".
        std::unique_ptr<QQuickItem> same(make("VersionPill { from: \"2.0\"; to: \"2.0\" }"));
        QCOMPARE(same->property("changes").toBool(), false);
        frame();
    }

    void whatsNewViewContinuesAtOnce()
    {
        const QList<Release> releases{{"2.0", {{Kind::Fixed, "f"}, {Kind::New, "n"}, {Kind::Improved, "i"}}}};
        std::unique_ptr<QQuickItem> view(make("WhatsNewView { appName: \"Pelmora\"; from: \"1.0\"; to: \"2.0\" }",
                                              {{"releases", QVariant::fromValue(releases)}}));
        QVERIFY(view);
        QCOMPARE(view->implicitWidth(), 460.0);
        QCOMPARE(view->implicitHeight(), 640.0);
        // The signal is looked up by name at run time, because the test knows the view as a plain
        // QQuickItem, which has no such member to point to.
        QSignalSpy continued(view.get(), SIGNAL(continueClicked()));
        auto *button = view->findChild<QObject *>("continueButton");
        QVERIFY(button);
        // Checked without any waiting, so the button has to work while the entrance is still under
        // way.
        QVERIFY(button->property("enabled").toBool());
        QMetaObject::invokeMethod(button, "clicked");
        QCOMPARE(continued.size(), 1);
        // The stage still reaches 5 after the click. The view stays open because nothing but the
        // spy is connected to its signal.
        QTRY_COMPARE(view->property("stage").toInt(), 5);
        auto *title = view->findChild<QObject *>("whatsNewTitle");
        QCOMPARE(title->property("text").toString(), u"What’s New in Pelmora"_qs);
        frame();
    }

    // The tests that step the animation clock come last: once handed back, the clock
    // stays still for animations of the real one.
    // The list grows in out of a blur when it is shown and shrinks away into one when it
    // is not, with the caller's animation.
    void notesListComesAndGoesByBlurReplace()
    {
        const QList<Release> releases{{"2.0", {{Kind::New, "A new thing"}}}};
        // Starts hidden with its one section already revealed, so "shown" is the one property that
        // changes in the loop.
        std::unique_ptr<QQuickItem> list(make("ReleaseNotesList { width: 160; height: 60; shown: false; revealed: 1 }",
                                              {{"releases", QVariant::fromValue(releases)}}));
        QVERIFY(list);
        auto *transition = findItem(list.get(), "notesTransition");
        QVERIFY(transition);
        auto *effect = transition->findChild<TransitionEffect *>();
        // value(0) gives null when there are no children, which the check below turns into a plain
        // failure.
        QQuickItem *holder = transition->childItems().value(0);
        QVERIFY(effect && holder);
        QVERIFY(!transition->isVisible());
        // From here on animation time moves by step() alone. The first 32 ms pass while nothing
        // changes, so the loop starts from a state at rest.
        driver.takeOver();
        driver.step(32);

        // The order matters: hiding is tested from the fully shown state that the first round
        // leaves behind.
        for (const bool shown : {true, false}) {
            list->setProperty("shown", shown);
            // After 64 ms both directions are under way: opacity and scale lie between their ends
            // and some blur is left. The item also has to stay visible while it fades out, or its
            // exit could not be seen.
            driver.step(64);
            QVERIFY(transition->isVisible());
            QVERIFY2(holder->opacity() > 0 && holder->opacity() < 1, qPrintable(QString::number(holder->opacity())));
            QVERIFY(holder->scale() > 0.9 && holder->scale() < 1);
            QVERIFY(effect->blur() > 0);
            // A further second takes the animation to its end. Hidden, the list rests at opacity 0
            // and blur 12, and shown at opacity 1 and blur 0.
            driver.step(1000);
            QCOMPARE(transition->isVisible(), shown);
            QCOMPARE(holder->opacity(), shown ? 1.0 : 0.0);
            QCOMPARE(effect->blur(), shown ? 0.0 : 12.0);
        }
        driver.handBack();
    }

    // A step done: its badge turns into the check mark, the next row comes up from its
    // dimming and the done row's button goes, all with the standard spring. Progress
    // reported on a row is no change of the done steps: its bar is there at once.
    void welcomeRowsPlayWhatADoneStepBrings()
    {
        // Gives a new list of two steps in which firstDone affects "a" alone and progress affects
        // "b" alone, so each setSteps() below changes one thing.
        auto steps = [](bool firstDone, std::optional<double> progress) {
            QList<WelcomeStep> list;
            for (const char *id : {"a", "b"}) {
                WelcomeStep step;
                step.id = QString::fromLatin1(id);
                step.title = step.id + " title";
                step.actionTitle = QStringLiteral("Do it");
                step.isDone = firstDone && step.id == "a";
                step.progress = step.id == "b" ? progress : std::nullopt;
                list.append(step);
            }
            return list;
        };
        WelcomeModel model({QStringLiteral("Pelmora"), HeroIcon::appIcon(), QColor(Qt::blue), QStringLiteral("Hello"),
                            QStringLiteral("All done"), QStringLiteral("Start")},
                           steps(false, std::nullopt), {}, std::nullopt);
        // A handler that does nothing, so that marking a step done plays no sound during the test.
        model.setFeedback([](FeedbackEvent) {});
        // Starting and cancelling at once takes the model to stage 3 without sitting through the
        // entrance, so the rows are looked at with the entrance over.
        model.startEntrance();
        model.cancelEntrance();
        QTRY_COMPARE(model.stage(), 3);
        // The list holds a bare pointer to the model on this stack. It has to be gone before the
        // model, which is why it is declared after it and reset at the end.
        std::unique_ptr<QQuickItem> list(
            make("WelcomeStepList { width: 420 }", {{"welcome", QVariant::fromValue(&model)}}));
        QVERIFY(list);
        QQuickItem *first = nullptr;
        QQuickItem *second = nullptr;
        // The assignments sit inside the polled condition, so both lookups are repeated until the
        // rows have been created.
        QTRY_VERIFY((first = findItem(list.get(), "stepRow-a")) && (second = findItem(list.get(), "stepRow-b")));
        driver.takeOver();
        // Lets anything played on creation run out, so that the values read next are the ones at
        // rest: "b" is still waiting and dimmed to 0.6.
        driver.step(1000);
        QCOMPARE(second->opacity(), 0.6);
        QQuickItem *action = findItem(first, "stepAction");
        QVERIFY(action && action->isVisible());
        // Looks the face up anew on each call instead of keeping a pointer, so it finds the face
        // that the row has at that moment, before or after the badge changes.
        auto face = [](QQuickItem *row) {
            return findItem(row, "badgeFace");
        };

        model.setSteps(steps(true, std::nullopt));
        // At 48 ms the changes are all half done: "b" has left 0.6 without reaching 1, the button
        // of "a" is partly faded, and the new face is still growing towards full size.
        driver.step(48);
        QVERIFY2(second->opacity() > 0.6 && second->opacity() < 1, qPrintable(QString::number(second->opacity())));
        QVERIFY(action->opacity() > 0 && action->opacity() < 1);
        QQuickItem *check = face(first);
        QVERIFY(check);
        QVERIFY(check->scale() > 0.5 && check->scale() < 1);
        driver.step(1000);
        QCOMPARE(second->opacity(), 1.0);
        QVERIFY(!action->isVisible());
        QCOMPARE(face(first)->scale(), 1.0);
        QCOMPARE(face(first)->property("symbol").toString(), QStringLiteral("checkmark.circle.fill"));
        // "b" is now the current step, so its badge is the filled 2.circle.fill and not the
        // outlined 2.circle of a step still to come.
        QCOMPARE(face(second)->property("symbol").toString(), QStringLiteral("2.circle.fill"));

        model.setSteps(steps(true, 0.5));
        // A step of 0 ms lets no animation time pass, so an opacity of 1 right after it means that
        // the bar was not faded in.
        driver.step(0);
        QQuickItem *bar = findItem(second, "stepProgress");
        QVERIFY(bar);
        QCOMPARE(bar->opacity(), 1.0);
        QVERIFY(!findItem(second, "stepAction")->isVisible());
        driver.handBack();
        list.reset();
    }
};

PELMORA_TEST_MAIN_GUI(WhatsNewViewsTest)
#include "tst_WhatsNewViews.moc"
