// The application's windows as a screen reader sees them: over AT-SPI, on an accessibility
// bus of the test's own (its own X server and session bus too, so nothing it starts is
// seen by another test). A walker (accessible_walk.py, with pyatspi) goes through the
// main window (the packs, then a pack's page), the settings window, the tray panel, the
// what's-new window and the update window, and fails on a focusable control without a
// name, a text that is missing, or a button that offers no press; it presses "Sign In…",
// a pack's title and "Install Update" the way a screen reader's "activate" does, and the
// sign-in sheet, the pack menu and the download must follow.
#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "CorvelKit/onboarding/ReleaseNotes.h"
#include "CorvelKit/onboarding/UpdatePrompt.h"
#include "CorvelKit/onboarding/WhatsNew.h"
#include "CorvelKitUpdates/ScriptedUpdater.h"
#include "CorvelKitUpdates/Updater.h"
#include "Pelmora/AppDelegate.h"
#include "Pelmora/shop/ShopLiveSupport.h"
#include "Pelmora/shop/ShopTestSupport.h"
#include "Pelmora/views/tray/StatusItemController.h"
#include "Pelmora/views/window/MainWindowScene.h"
#include "Platform/UserDefaults.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonDocument>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

namespace {

// Two start-up steps are replaced here and the others keep what AppDelegate::Steps gives them. The
// answer to launchedAtLogin matters: a launch at login does not open the main window, and the
// first test below waits for that window to be exposed.
class QuietSteps final : public AppDelegate::Steps
{
public:
    void enforceSingleInstance() override {}
    bool launchedAtLogin() override { return false; }
};

// Xvfb, a session bus and the accessibility bus launcher, all the test's own. Started
// before the application object, which connects to the display and the bus as it is made.
class AccessibilitySession
{
public:
    // Each stage hands its result to the next through this process's environment: the display
    // first, then the session bus address, and the launcher inherits both. On failure whyNot holds
    // the reason, and whatever had already started is left for the destructor to stop.
    bool start(QString *whyNot)
    {
        m_x.setProgram(QStringLiteral("Xvfb"));
        // With -displayfd the server picks a free display number itself and writes it to standard
        // output, so tests running side by side do not fight over one. -noreset keeps the server
        // from resetting when its last client disconnects.
        m_x.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-noreset")});
        m_x.start();
        const QByteArray display = firstLine(m_x);
        if (display.isEmpty()) {
            *whyNot = QStringLiteral("Xvfb did not start");
            return false;
        }
        // The server prints the bare number, so "99" becomes ":99".
        qputenv("DISPLAY", ":" + display);

        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        // The address goes to standard output, where firstLine reads it. Without --nofork the
        // daemon could detach from this QProcess, and the destructor could no longer stop it.
        m_bus.setArguments({QStringLiteral("--config-file=" PELMORA_SOURCE_DIR "/tests/session-bus.conf"),
                            QStringLiteral("--print-address=1"), QStringLiteral("--nofork")});
        m_bus.start();
        const QByteArray address = firstLine(m_bus);
        if (address.isEmpty()) {
            *whyNot = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        // Set before the launcher starts, because a child process copies the environment as it is
        // at that moment.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        // The launcher owns org.a11y.Bus on the session bus above and starts the registry
        // on the accessibility bus it makes.
        m_launcher.setProgram(QStringLiteral("/usr/libexec/at-spi-bus-launcher"));
        m_launcher.setArguments({QStringLiteral("--launch-immediately")});
        // The launcher's error messages go straight to the test's own error output, so they show
        // up in its log.
        m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_launcher.start();
        // This shows only that the process runs. Its name on the session bus can come later, and
        // initTestCase waits for that.
        if (!m_launcher.waitForStarted(10000)) {
            *whyNot = QStringLiteral("at-spi-bus-launcher did not start (is at-spi2-core installed?)");
            return false;
        }
        // Qt's accessibility bridge otherwise stays off until the desktop reports an assistive
        // tool in use, which nothing on this private bus does. The platform is named as well, so
        // that a value inherited from outside, such as offscreen, cannot keep the windows off the
        // test's X server.
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        qputenv("QT_QPA_PLATFORM", "xcb");
        return true;
    }

    // Stops the processes in the reverse of their starting order, so that the launcher goes before
    // the bus it uses and the X server goes last. Each gets five seconds to end politely before it
    // is killed.
    ~AccessibilitySession()
    {
        for (QProcess *process : {&m_launcher, &m_bus, &m_x}) {
            // Covers a start that gave up half way: a process that was never started is in this
            // state too.
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

private:
    // Gives what the process has printed once a newline is in, or an empty array if it cannot
    // start or prints nothing. The text is trimmed at its ends but not cut at the newline, so this
    // suits programs that print a single line.
    static QByteArray firstLine(QProcess &process)
    {
        if (!process.waitForStarted(10000))
            return {};
        QByteArray line;
        QDeadlineTimer deadline(10000);
        // Each wait gets only what remains of the ten seconds, so output that arrives in small
        // pieces cannot stretch the limit. A process that ends early makes waitForReadyRead return
        // false, which also ends the loop.
        while (!line.contains('\n') && !deadline.hasExpired() && process.waitForReadyRead(int(deadline.remainingTime())))
            line += process.readAllStandardOutput();
        return line.trimmed();
    }

    QProcess m_x;
    QProcess m_bus;
    QProcess m_launcher;
};

// The first item in a window's tree that has that property.
QQuickItem *withProperty(QQuickItem *item, const char *name)
{
    // An invalid variant means the item has no such property. The search goes depth first and
    // tests an item before its children, so the outermost match on a branch wins. The item passed
    // in must not be null.
    if (item->property(name).isValid())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = withProperty(child, name))
            return found;
    return nullptr;
}

// Null means the session could not be set up, and sessionProblem then says why. Otherwise it
// points at an object on main's stack, which outlives the whole test run.
AccessibilitySession *session = nullptr;
QString sessionProblem;

} // namespace

// Both tests follow one pattern: bring a window into a known state, describe in JSON what should
// be found there, let walk run the walker on it, then check the exit code and the state of the
// models. They share one process and one QApplication, so each has to close its windows before the
// next begins.
class AccessibleTreeTest : public QObject
{
    Q_OBJECT

    LiveShop shop;
    Platform::FakeWorkspace workspace;

    std::unique_ptr<AppDelegate> makeDelegate()
    {
        // Begins with the standard builders and replaces two of them, so the account, the shop and
        // the rest are built as standard() has it. The displays builder captures this test object
        // and its workspace, so the delegate must not outlive either.
        AppDelegate::Builders builders = AppDelegate::Builders::standard();
        builders.displays = [this] { return std::make_unique<Displays>(workspace, QStringLiteral("com.example.test")); };
        builders.helper = [] {
            return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(),
                                                  std::make_unique<NoHelperProcesses>(), Platform::UserDefaults::standard());
        };
        return std::make_unique<AppDelegate>(builders, std::make_unique<QuietSteps>());
    }

    // Runs the walker while this thread keeps answering its calls.
    void walk(const QJsonObject &spec, int *exitCode, QString *report)
    {
        // The QVERIFY macros return only from this function, not from the test that called it.
        // When one fails here, exitCode and report keep their old values, so callers have to look
        // at currentTestFailed() before they use them. A walker that crashes gives -1.
        QProcess walker;
        // A Python traceback goes to the error channel. Merged, it lands in the report beside the
        // walker's own lines.
        walker.setProcessChannelMode(QProcess::MergedChannels);
        // The system's own interpreter, by full path, since initTestCase looks for pyatspi among
        // that interpreter's packages. The spec travels as a single argument with no shell
        // between, so its quotes and spaces need no escaping.
        walker.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(PELMORA_SOURCE_DIR "/tests/Pelmora/accessible_walk.py"),
                      QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact))});
        QVERIFY2(walker.waitForStarted(10000), "the walker did not start");
        // The macro keeps the event loop turning while it waits. With waitForFinished this thread
        // would block, the walker's calls would go unanswered, and both sides would sit there
        // until the time ran out.
        QTRY_VERIFY_WITH_TIMEOUT(walker.state() == QProcess::NotRunning, 240000);
        *exitCode = walker.exitStatus() == QProcess::NormalExit ? walker.exitCode() : -1;
        *report = QString::fromUtf8(walker.readAll());
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class, so a machine without these tools
        // reports a skip and not a failure.
        if (!session)
            QSKIP(qPrintable(sessionProblem));
        if (!QFile::exists(QStringLiteral("/usr/lib/python3/dist-packages/pyatspi/__init__.py")))
            QSKIP("python3-pyatspi is not installed");
        // Both settings have to come before the first Qt Quick window: the backend is chosen when
        // the scene graph is first set up, and the style cannot change once the controls have been
        // loaded. The software backend draws without OpenGL.
        qputenv("QT_QUICK_BACKEND", "software");
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        QVERIFY(shop.start());
        // The launcher was started without waiting for its service, so the name may still be on
        // its way here.
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")),
                                 20000);
    }
    void cleanupTestCase() { shop.stop(); }

    void everyWindowReadsAndActsForAScreenReader()
    {
        std::unique_ptr<AppDelegate> delegate = makeDelegate();
        auto scene = std::make_unique<MainWindowScene>(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Pelmora/views/window/Main.qml")));
        // The scene is in place before the launch, which opens the main window. The delegate gets
        // a plain pointer and the test keeps ownership.
        delegate->setScene(scene.get());
        delegate->willFinishLaunching();
        delegate->didFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(scene->window() && scene->window()->isExposed(), kPatientWaitMs);
        // The packs are read from the shop further down, so the walk has to wait until they are
        // loaded.
        QTRY_COMPARE_WITH_TIMEOUT(delegate->shop().stateKind(), Shop::StateKind::ready, kPatientWaitMs);
        delegate->openSettings();
        QTRY_VERIFY_WITH_TIMEOUT(delegate->settings().window() && delegate->settings().window()->isExposed(), kPatientWaitMs);
        QVERIFY(delegate->statusItem());
        delegate->statusItem()->show();
        QTRY_VERIFY_WITH_TIMEOUT(delegate->statusItem()->isShown(), kPatientWaitMs);
        using Kind = CorvelKit::Changelog::Kind;
        // A made-up release with one entry. The walker later looks for this same sentence in the
        // what's-new window, so the two strings must stay alike.
        const QList<CorvelKit::Changelog::Release> releases{
            {QStringLiteral("2.0"), {{Kind::New, QStringLiteral("Shuffle from your favourites")}}}};
        CorvelKit::OnboardingWindow::show(false, {}, [&](QQmlEngine &engine, const CorvelKit::OnboardingWindow::CloseAction &) {
            return CorvelKit::OnboardingWindow::makeContent(
                engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/CorvelKit/onboarding/WhatsNewView.qml")),
                {{QStringLiteral("appName"), QStringLiteral("Pelmora")},
                 {QStringLiteral("from"), QStringLiteral("1.0")},
                 {QStringLiteral("to"), QStringLiteral("2.0")},
                 {QStringLiteral("releases"), QVariant::fromValue(releases)}});
        });
        QTRY_VERIFY_WITH_TIMEOUT(CorvelKit::OnboardingWindow::current() && CorvelKit::OnboardingWindow::current()->isExposed(),
                                 kPatientWaitMs);
        // Its stages have all come in.
        QQuickItem *whatsNewView = withProperty(CorvelKit::OnboardingWindow::current()->contentItem(), "stage");
        QVERIFY(whatsNewView);
        auto *entrance = whatsNewView->findChild<CorvelKit::WhatsNewEntrance *>();
        QVERIFY(entrance);
        // A walk begun before the entrance has finished could report a text as missing that was
        // only late.
        QTRY_VERIFY_WITH_TIMEOUT(entrance->finished(), kPatientWaitMs);
        const QString whatsNewTitle = CorvelKit::OnboardingWindow::current()->title();
        const QString panelTitle = delegate->statusItem()->panel()->title();

        const auto window = [](const QString &title, const QStringList &texts) {
            return QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("texts"), QJsonArray::fromStringList(texts)}};
        };
        // One press: the window it happens in, the name of the control, and the name that has to
        // turn up afterwards. For "Sign In…" that is "Cancel", which belongs to the sign-in sheet.
        const auto pressing = [](const QString &title, const QString &name, const QString &expect) {
            return QJsonObject{{QStringLiteral("window"), title}, {QStringLiteral("name"), name}, {QStringLiteral("expect"), expect}};
        };
        // The four windows are open together, so one walk reads them all and then makes the press.
        // The strings use the interface's own characters: a curly apostrophe in "What’s New", a
        // straight one in "you've", and a single ellipsis character in "Sign In…".
        const QJsonObject spec{
            {QStringLiteral("application"), QGuiApplication::applicationDisplayName()},
            {QStringLiteral("windows"),
             QJsonArray{
                 window(QStringLiteral("Pelmora"), {QStringLiteral("Packs"), QStringLiteral("Sign in to use the packs you've bought"),
                                                    QStringLiteral("Sign In…")}),
                 window(QStringLiteral("Settings"),
                        {QStringLiteral("General"), QStringLiteral("Account"), QStringLiteral("Storage"), QStringLiteral("About")}),
                 window(panelTitle, {QStringLiteral("Settings…")}),
                 window(whatsNewTitle, {QStringLiteral("What’s New in Pelmora"), QStringLiteral("Continue"),
                                        QStringLiteral("Shuffle from your favourites")}),
             }},
            {QStringLiteral("press"), QJsonArray{pressing(QStringLiteral("Pelmora"), QStringLiteral("Sign In…"), QStringLiteral("Cancel"))}},
        };
        // Starts at a failing value, so that only a walker that really ended with 0 can pass.
        int exitCode = -1;
        QString report;
        walk(spec, &exitCode, &report);
        if (QTest::currentTestFailed())
            return;
        qInfo().noquote() << report;
        QVERIFY2(exitCode == 0, qPrintable(report));
        // The press went where a click goes: a sign-in is under way. Its sheet, showing the
        // code, reads as every other view does.
        QVERIFY(delegate->account().stateKind() != Account::StateKind::signedOut);
        // The check above wants the sign-in begun by the time the walker has ended. This one
        // allows it time to reach waiting, the state in which the sheet is read.
        QTRY_COMPARE_WITH_TIMEOUT(delegate->account().stateKind(), Account::StateKind::waiting, kPatientWaitMs);
        // The sheet is looked for under the main window's title, as it is part of that window and
        // has none of its own.
        const QJsonObject sheet{
            {QStringLiteral("application"), QGuiApplication::applicationDisplayName()},
            {QStringLiteral("windows"), QJsonArray{window(QStringLiteral("Pelmora"), {QStringLiteral("Cancel")})}},
        };
        walk(sheet, &exitCode, &report);
        // By now exitCode holds the 0 of the walk before. Without this check, a walk that failed
        // to start would pass for a success.
        if (QTest::currentTestFailed())
            return;
        qInfo().noquote() << report;
        QVERIFY2(exitCode == 0, qPrintable(report));
        delegate->account().cancelSignIn();
        // The Account pane below is expected to say "Not signed in", so the cancelling must have
        // taken effect before the panes are walked.
        QTRY_COMPARE(delegate->account().stateKind(), Account::StateKind::signedOut);

        // Each settings pane, chosen through its sidebar entry as a screen reader would.
        struct Pane {
            QString entry;
            // What the pane must show. The first text is also the sign that the press worked, so
            // the list cannot be empty, and its first text should be one the previous pane does
            // not show.
            QStringList texts;
        };
        const QList<Pane> panes{
            {QStringLiteral("Account"), {QStringLiteral("Not signed in"), QStringLiteral("Sign In…")}},
            {QStringLiteral("Storage"), {QStringLiteral("Downloaded wallpapers"), QStringLiteral("Show in Files")}},
            {QStringLiteral("About"), {QStringLiteral("Acknowledgements")}},
        };
        for (const Pane &pane : panes) {
            // Each pane takes two walks. This one reads no window and only presses the sidebar
            // entry; the next reads the pane that came up. In one spec the texts would describe
            // the window before the press, as they do in the first walk above.
            const QJsonObject choose{
                {QStringLiteral("application"), QGuiApplication::applicationDisplayName()},
                {QStringLiteral("windows"), QJsonArray{}},
                {QStringLiteral("press"), QJsonArray{pressing(QStringLiteral("Settings"), pane.entry, pane.texts.first())}},
            };
            walk(choose, &exitCode, &report);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(exitCode == 0, qPrintable(report));
            const QJsonObject shown{
                {QStringLiteral("application"), QGuiApplication::applicationDisplayName()},
                {QStringLiteral("windows"), QJsonArray{window(QStringLiteral("Settings"), pane.texts)}},
            };
            walk(shown, &exitCode, &report);
            if (QTest::currentTestFailed())
                return;
            qInfo().noquote() << report;
            QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("%1 pane: %2").arg(pane.entry, report)));
        }

        // A pack's page: its title opens the menu of the other packs.
        const QList<Pack> packs = delegate->shop().packs();
        // The first pack is opened and the second has to appear in its title menu, so one pack
        // would not be enough.
        QVERIFY(packs.size() >= 2);
        QQuickItem *content = withProperty(scene->window()->contentItem(), "pageTitle");
        QVERIFY(content);
        QObject *model = content->property("model").value<QObject *>();
        QVERIFY(model);
        // The model is known here only as a QObject, so the method is called by name. If the call
        // did not get through, the wait for the window title on the next line would fail.
        QMetaObject::invokeMethod(model, "open", Q_ARG(QString, packs[0].slug));
        QTRY_COMPARE(scene->window()->title(), packs[0].name);
        // The pack's name plays three parts here: the window's title, a text on the page, and the
        // name of the button that opens the menu. The second pack's name proves that the menu
        // opened.
        const QJsonObject page{
            {QStringLiteral("application"), QGuiApplication::applicationDisplayName()},
            {QStringLiteral("windows"), QJsonArray{window(packs[0].name, {packs[0].name, QStringLiteral("Packs")})}},
            {QStringLiteral("press"), QJsonArray{pressing(packs[0].name, packs[0].name, packs[1].name),
                                                 // A menu bar entry opens its menu.
                                                 pressing(packs[0].name, QStringLiteral("View"), QStringLiteral("Check for New Files"))}},
        };
        walk(page, &exitCode, &report);
        if (QTest::currentTestFailed())
            return;
        qInfo().noquote() << report;
        QVERIFY2(exitCode == 0, qPrintable(report));

        // The next test takes whatever OnboardingWindow::current() returns for its update window,
        // so this one must not be left behind.
        if (QQuickWindow *whatsNew = CorvelKit::OnboardingWindow::current())
            whatsNew->close();
        delegate->statusItem()->hide();
        delegate->settings().window()->close();
        // The delegate lets go of the scene before the scene is destroyed, so it never holds a
        // pointer to a dead object.
        delegate->setScene(nullptr);
        scene.reset();
        drainEvents();
    }

    // The update window: its buttons named and pressable, the download's percentage
    // with the main button while it shows the bar.
    void theUpdateWindowReadsAndActsForAScreenReader()
    {
        using namespace CorvelKitUpdates;
        ScriptedUpdater *backend = nullptr;
        // The updater runs on a scripted backend, and the test plays the framework's part by
        // calling the driver itself.
        Updater updater({ScriptedUpdater::factory(&backend), std::nullopt, QStringLiteral("Pelmora")});
        UpdateDriver &driver = updater.driver();
        QList<Choice> replies;
        UpdateItem item;
        item.displayVersionString = QStringLiteral("9.0");
        // The callback runs while walk keeps the event loop turning, when the walker presses the
        // button. It captures locals of this test by reference, so the window has to be gone
        // before they are.
        driver.showUpdateFound(item, {0, true}, Reply([&](Choice choice) {
            replies << choice;
            // The framework answers an install by downloading.
            if (choice == Choice::install) {
                driver.showDownloadInitiated(Action());
                driver.showDownloadDidReceiveExpectedContentLength(100);
                // 45 of the 100 bytes announced, and no more follow. The download stays
                // unfinished, so the progress bar is still there for the second walk.
                driver.showDownloadDidReceiveData(45);
            }
        }));
        QTRY_VERIFY_WITH_TIMEOUT(CorvelKit::OnboardingWindow::current() && CorvelKit::OnboardingWindow::current()->isExposed(),
                                 10000);
        // A QPointer turns null when the window is destroyed, which the end of this test waits
        // for.
        QPointer<QQuickWindow> window = CorvelKit::OnboardingWindow::current();
        const QString title = window->title();
        const QString offer = QStringLiteral("A new version of Pelmora is available");
        const auto pressing = [&](const QString &name, const QString &expect) {
            return QJsonObject{{QStringLiteral("window"), title}, {QStringLiteral("name"), name}, {QStringLiteral("expect"), expect}};
        };
        // The title block comes in a moment after the window.
        QTRY_VERIFY(withProperty(window->contentItem(), "prompt"));
        auto *prompt = withProperty(window->contentItem(), "prompt")->property("prompt").value<CorvelKit::UpdatePromptView *>();
        QVERIFY(prompt);
        // Waits for the prompt's later parts, so that the walk does not miss a text that is still
        // coming in.
        QTRY_COMPARE(prompt->stage(), 2);
        const QJsonObject offered{
            {QStringLiteral("application"), QGuiApplication::applicationDisplayName()},
            {QStringLiteral("windows"),
             QJsonArray{QJsonObject{{QStringLiteral("title"), title},
                                    {QStringLiteral("texts"), QJsonArray{offer, QStringLiteral("Skip This Version"),
                                                                         QStringLiteral("Remind Me Later"),
                                                                         QStringLiteral("Install Update")}}}}},
            {QStringLiteral("press"), QJsonArray{pressing(QStringLiteral("Install Update"), QStringLiteral("Installing Update"))}},
        };
        int exitCode = -1;
        QString report;
        walk(offered, &exitCode, &report);
        if (QTest::currentTestFailed())
            return;
        qInfo().noquote() << report;
        QVERIFY2(exitCode == 0, qPrintable(report));
        // Exactly one reply: a press that was delivered twice would show up here as a second
        // install.
        QCOMPARE(replies, QList<Choice>{Choice::install});
        // The percentage the view gives its main button (the driver's share of the download).
        const QString percentage = prompt->mainAccessibleValue();
        // Only the sign is checked, because the figure is the driver's share and need not be 45%.
        // The exact string then goes into the next spec, so the walker must read out just what the
        // view gives.
        QVERIFY(percentage.endsWith(u'%'));

        // The offer's title stays, "Cancel" is now among the buttons, and the percentage is
        // expected as the description of the main button.
        const QJsonObject downloading{
            {QStringLiteral("application"), QGuiApplication::applicationDisplayName()},
            {QStringLiteral("windows"),
             QJsonArray{QJsonObject{{QStringLiteral("title"), title},
                                    {QStringLiteral("texts"), QJsonArray{offer, QStringLiteral("Cancel"),
                                                                         QStringLiteral("Installing Update")}}}}},
            {QStringLiteral("describe"),
             QJsonArray{QJsonObject{{QStringLiteral("window"), title},
                                    {QStringLiteral("name"), QStringLiteral("Installing Update")},
                                    {QStringLiteral("description"), percentage}}}},
        };
        walk(downloading, &exitCode, &report);
        if (QTest::currentTestFailed())
            return;
        qInfo().noquote() << report;
        QVERIFY2(exitCode == 0, qPrintable(report));

        if (window)
            window->close();
        // Waits for the window to be destroyed, not only hidden, while the updater and the
        // captured locals still exist.
        QTRY_VERIFY(!window);
        drainEvents();
    }
};

// Written out because the usual test macro would make the application first, before there is a
// display or a bus to connect to. The order of the locals counts at the end too: the application
// is destroyed before the session, so it lets go of the display and the bus while they still run.
int main(int argc, char *argv[])
{
    TestEnvironment environment;
    AccessibilitySession started;
    if (started.start(&sessionProblem))
        session = &started;
    QApplication app(argc, argv);
    // Fixes the font scale, so text sizes do not depend on the resolution the X server reports.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    AccessibleTreeTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_AccessibleTree.moc"
