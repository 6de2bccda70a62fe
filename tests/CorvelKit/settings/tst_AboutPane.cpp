// The About pane: its texts from the build settings, the acknowledgements and their
// order, the links section's rule, and the version button's copy and "Copied".
#include "CorvelKit/ViewEnvironment.h"
#include "CorvelKit/settings/AboutPane.h"
#include "Pelmora/views/AppPalette.h"
#include "support/QuickItems.h"
#include "support/TestEnvironment.h"
#include "support/PrivateDisplay.h"

#include <QAccessible>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>

#include <dlfcn.h>

using namespace CorvelKit;
using namespace std::chrono_literals;

namespace {
// The map is captured by value, so the lookup outlives the temporary map a test builds it from. A
// key that is not in the map gives an invalid QVariant, which stands for a build setting that does
// not exist.
AboutPane::InfoLookup info(const QVariantMap &values)
{
    return [values](QStringView key) { return values.value(key.toString()); };
}

// Keeps the list's order, so one QCOMPARE on the result checks both which entries were found and
// how they were sorted.
QStringList names(const QList<Acknowledgement> &list)
{
    QStringList out;
    for (const auto &a : list)
        out << a.name;
    return out;
}

// Creates or overwrites the file. The QFile goes out of scope on return, which flushes and closes
// it, so the caller can read it straight away.
void touch(const QString &path, const QByteArray &bytes = "notice\n")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Filled by recordWarnings() and emptied by cleanup(), so each test function answers only for its
// own warnings.
QStringList warnings;
// Set once in initTestCase(). recordWarnings() calls it unconditionally, so the two must be
// installed together.
QtMessageHandler previousHandler = nullptr;
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Messages about PulseAudio, and those of other types, are still passed on below but do not
    // count against a test.
    if ((type == QtWarningMsg || type == QtCriticalMsg) && !message.contains(u"PulseAudio"))
        warnings << message;
    previousHandler(type, context, message);
}
// A key pressed and released on the window. (QTest's own key clicks expect a widgets
// application when the widgets are linked in.)
void press(QWindow *window, Qt::Key key)
{
    // Space carries its text as a typed key would, while Tab and Return are sent without one.
    // sendEvent() delivers at once, so the effect can be checked as soon as press() returns.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QGuiApplication::sendEvent(window, &down);
    QGuiApplication::sendEvent(window, &up);
}

// Stands in for the browser and the mail program.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Kept in the order of opening with repeats, so a test can tell one opening from two.
    QList<QUrl> opened;
public slots:
    // setUrlHandler() finds this by the name "open", so it must stay a slot that takes one QUrl.
    void open(const QUrl &url) { opened.append(url); }
};
} // namespace

// Checks the pane from the inside out: first the static functions of AboutPane on made-up values
// and files, then the build's real texts and notices, then AboutPaneModel on a hand-driven clock,
// and last the QML pane in an exposed window. The message handler installed at the start collects
// warnings during every test, and cleanup() fails the test that caused one, so a QML binding error
// counts even where each comparison passes.
class AboutPaneTest : public QObject
{
    Q_OBJECT

private slots:
    // Loads Mesa's software driver by name and by full path. Either call may find nothing, and the
    // results are not looked at. RTLD_NODELETE keeps a loaded driver mapped until the process
    // ends, even when its other users close it.
    void initTestCase()
    {
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        // The return value is the handler that was active until now, and recordWarnings() hands
        // every message on to it, so the usual log stays complete.
        previousHandler = qInstallMessageHandler(recordWarnings);
    }

    void cleanup()
    {
        // The list is emptied before the check. A failing QVERIFY2 returns at once, and warnings
        // left behind would fail the next test too.
        const QStringList seen = std::exchange(warnings, {});
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n')));
    }

    void texts_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");

        // With no usable name in the settings, the expected name is the executable's own file
        // name, which is worked out here so that renaming the test binary breaks nothing.
        const QString process = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        // Both names are present, and the display name wins over "Pel".
        QTest::newRow("everything") << QVariantMap{{"CFBundleDisplayName", "Pelmora"}, {"CFBundleName", "Pel"},
                                                   {"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "57"}}
                                    << "Pelmora" << "Version 2.1 (57)";
        // An empty text counts as missing: the name falls back to CFBundleName, and the short
        // version becomes a dash while the build number 57 stays.
        QTest::newRow("empty display name") << QVariantMap{{"CFBundleDisplayName", ""}, {"CFBundleName", "Pel"},
                                                           {"CFBundleShortVersionString", ""}, {"CFBundleVersion", "57"}}
                                            << "Pel" << u"Version \u2014 (57)"_qs;
        QTest::newRow("nothing") << QVariantMap{} << process << u"Version \u2014 (\u2014)"_qs;
        // QVariant would turn 5 into "5" and true into "true". The expected fallbacks show that a
        // value must already be a text to be used.
        QTest::newRow("values that are not texts")
            << QVariantMap{{"CFBundleDisplayName", 5}, {"CFBundleShortVersionString", true}} << process
            << u"Version \u2014 (\u2014)"_qs;
    }

    void texts()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QString, name);
        QFETCH(QString, version);
        QCOMPARE(AboutPane::displayName(info(values)), name);
        QCOMPARE(AboutPane::versionText(info(values)), version);
    }

    void theBuildsTexts()
    {
        // Only presence is checked here, so a new version number needs no change to the test.
        QVERIFY(AboutPane::infoString(u"CFBundleShortVersionString"));
        QVERIFY(AboutPane::versionText().startsWith(u"Version "));
        QVERIFY(AboutPane::infoString(u"NSHumanReadableCopyright"));
        // A key that does not exist must be distinguishable from one that does, not come back as
        // some default text.
        QVERIFY(!AboutPane::infoString(u"NoSuchKey"));
    }

    void acknowledgementsInFileManagerOrder()
    {
        QTemporaryDir dir;
        for (const char *name : {"lib10.txt", "lib2.txt", "Alpha.txt", "README.md", "Some.Library.txt", "beta.TXT"})
            touch(dir.filePath(QString::fromLatin1(name)));
        // A folder whose name ends in .txt must not be taken for a notice.
        QVERIFY(QDir(dir.path()).mkdir("folder.txt"));
        // Digits sort as numbers, so lib2 comes before lib10. README.md is left out for its suffix
        // and beta.TXT because the suffix match is case-sensitive. Only the last suffix is cut,
        // which leaves "Some.Library" whole.
        QCOMPARE(names(AboutPane::loadAcknowledgements(dir.path())),
                 (QStringList{"Alpha", "lib2", "lib10", "Some.Library"}));
        // A folder that does not exist gives an empty list, and cleanup() also requires that it
        // gives no warning.
        QVERIFY(AboutPane::loadAcknowledgements(dir.filePath("missing")).isEmpty());
    }

    void theApplicationsAcknowledgements()
    {
        const QStringList listed = names(AboutPane::loadAcknowledgements());
        // The exact list that ships, so adding or removing a notice means changing it here too.
        // Sorting ignores case: dav1d, GLib, libaom.
        QCOMPARE(listed, (QStringList{"dav1d", "GLib", "libaom", "libarchive", "libcurl", "libde265", "libglvnd", "libheif",
                                      "libplist", "libsecret", "libxcb", "OpenSSL", "QCoro", "Qt", "x265", "zlib"}));
        // noticeText() returns an empty text for a file it can't read or decode, so this loop also
        // catches a notice saved in the wrong encoding.
        for (const Acknowledgement &a : AboutPane::loadAcknowledgements())
            QVERIFY2(!AboutPane::noticeText(a.path).isEmpty(), qPrintable(a.name));
    }

    void noticeText()
    {
        QTemporaryDir dir;
        // C3 A9 is the UTF-8 form of é.
        touch(dir.filePath("good.txt"), "caf\xC3\xA9\n");
        // C3 opens a two-byte sequence, but 28 can't continue one, so the bytes are not valid
        // UTF-8.
        touch(dir.filePath("bad.txt"), "\xC3\x28");
        QCOMPARE(AboutPane::noticeText(dir.filePath("good.txt")), u"café\n"_qs);
        // One bad sequence discards the whole text; no replacement characters are shown. The
        // comparison treats null and empty strings as equal.
        QCOMPARE(AboutPane::noticeText(dir.filePath("bad.txt")), QString());
        QCOMPARE(AboutPane::noticeText(dir.filePath("missing.txt")), QString());
    }

    void linksSection_data()
    {
        QTest::addColumn<bool>("links");
        QTest::addColumn<bool>("acknowledgements");
        QTest::addColumn<bool>("copyright");
        QTest::addColumn<bool>("shown");
        // The rule is a plain "or": with all three absent the section is hidden, and each one
        // alone is enough to show it.
        QTest::newRow("nothing") << false << false << false << false;
        QTest::newRow("copyright alone") << false << false << true << true;
        QTest::newRow("acknowledgements alone") << false << true << false << true;
        QTest::newRow("links alone") << true << false << false << true;
    }

    void linksSection()
    {
        QFETCH(bool, links);
        QFETCH(bool, acknowledgements);
        QFETCH(bool, copyright);
        QFETCH(bool, shown);
        QCOMPARE(AboutPane::showsLinksSection(links, acknowledgements, copyright), shown);
    }

    void copiesTheVersion()
    {
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        // The shared clock is a pointer to a local object. The guard takes it back even when a
        // failed check returns early. Locals are destroyed in reverse order, so the model goes
        // first, then the guard runs, then the clock goes.
        const auto restore = qScopeGuard([] { Platform::Clock::setShared(nullptr); });
        // An empty folder, so the model has no acknowledgements to load.
        QTemporaryDir none;
        AboutPaneModel model(info({{"CFBundleVersion", "57"}, {"CFBundleShortVersionString", ""}}), none.path());
        QCOMPARE(model.versionLabel(), u"Version \u2014 (57)"_qs);

        model.copyVersion();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Version \u2014 (57)"_qs);
        QVERIFY(model.copied());
        // The label itself changes to "Copied", yet the clipboard above holds the version text.
        QCOMPARE(model.versionLabel(), u"Copied"_qs);
        QCOMPARE(model.copyTrigger(), 1);

        // A second click at 1.0 s keeps "Copied" until 2.4 s.
        clock.advance(1000ms);
        model.copyVersion();
        // This makes 2399 ms in total. The first click's 1400 ms ran out on the way, so the second
        // click must have replaced that wait, not merely added its own.
        clock.advance(1399ms);
        QVERIFY(model.copied());
        clock.advance(1ms);
        QVERIFY(!model.copied());
        // Counts the copies and does not go back when "Copied" disappears.
        QCOMPARE(model.copyTrigger(), 2);

        // A single click: 1.4 s.
        model.copyVersion();
        // The third click starts from a model at rest, so its wait is measured on its own: still
        // there at 1399 ms, gone at 1400 ms.
        clock.advance(1399ms);
        QVERIFY(model.copied());
        clock.advance(1ms);
        QVERIFY(!model.copied());
    }

    void leavingTheScreenKeepsCopied()
    {
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        const auto restore = qScopeGuard([] { Platform::Clock::setShared(nullptr); });
        QTemporaryDir none;
        AboutPaneModel model(info({}), none.path());
        model.setShown(true);
        model.setShown(false);
        model.setShown(true); // never clicked: nothing scheduled
        // Coming back to the screen restarts a wait only when "Copied" is showing.
        QCOMPARE(clock.sleeperCount(), 0);

        model.copyVersion();
        clock.advance(500ms);
        // The pane leaves 500 ms into the wait. Five seconds hidden is well over 1.4 s, yet
        // "Copied" stays because the wait does not run while the pane is away.
        model.setShown(false);
        clock.advance(5s);
        QVERIFY(model.copied());
        model.setShown(true);
        // The return starts a full 1400 ms again, not the 900 ms that were left.
        clock.advance(1399ms);
        QVERIFY(model.copied());
        clock.advance(1ms);
        QVERIFY(!model.copied());
    }

    // Also leaves pictures of the pane and its sheet in the build folder for a reviewer
    // (AboutPane-light.png, or -dark with PELMORA_COLOR_SCHEME=dark).
    void paneLoads()
    {
        const bool dark = ViewEnvironment::shared().dark();
        // Must come before the window's colour is read from the palette below.
        QGuiApplication::setPalette(AppPalette::palette(dark));
        QQmlEngine engine;
        QQuickWindow window;
        window.resize(760, 620);
        window.setColor(QGuiApplication::palette().color(QPalette::Window));
        QGuiApplication::setWindowIcon(QIcon(QStringLiteral(PELMORA_SOURCE_DIR "/Pelmora/data/app-icon.svg")));
        QQmlComponent component(&engine);
        // The QML is given inline. The URL only serves as its base address and its name in error
        // messages, so no such resource has to exist.
        component.setData("import QtQuick\nimport CorvelKit\nAboutPane { width: 760; height: 620; "
                          "links: [{title: \"Pelmora by Corvel Quillmarsh\", url: \"https://example.com\"}, "
                          "{title: \"Support\", url: \"mailto:help@example.com\"}] }",
                          QUrl("qrc:/about-test.qml"));
        QVERIFY2(!component.isError(), qPrintable(component.errorString()));
        // The caller owns what create() returns, and setParentItem() below only sets the visual
        // parent. Declared after the engine and the window, the pane is destroyed before both.
        std::unique_ptr<QQuickItem> pane(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY(pane);
        pane->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *model = pane->property("model").value<AboutPaneModel *>();
        QVERIFY(model);
        QCOMPARE(model->links().size(), 2);
        // No folder is given to the pane, so it must list the same notices as the default call.
        QCOMPARE(model->acknowledgements().size(), AboutPane::loadAcknowledgements().size());
        auto *button = pane->findChild<QObject *>("acknowledgementsButton");
        QVERIFY(button && button->property("visible").toBool());
        const QString suffix = dark ? u"dark"_qs : u"light"_qs;
        // The first grabs may come back empty, so it is repeated until there is a picture to save.
        QTRY_VERIFY(!window.grabWindow().isNull());
        window.grabWindow().save(QStringLiteral(PELMORA_BINARY_DIR "/AboutPane-%1.png").arg(suffix));
        // Emits the button's signal directly, so the sheet opens without a pointer position.
        QMetaObject::invokeMethod(button, "clicked");
        QTest::qWait(400); // the sheet's own entrance, for the picture only
        window.grabWindow().save(QStringLiteral(PELMORA_BINARY_DIR "/AboutPane-sheet-%1.png").arg(suffix));
    }

    // The link rows take focus with Tab, show it, open with Space and Return, and open
    // through the accessible press a screen reader sends.
    void linkRowsOpenFromTheKeyboardAndTheAccessiblePress()
    {
        // Declared before the guard, so the handlers are unset before the object they point to is
        // destroyed.
        UrlCatcher catcher;
        // URL handlers apply to the whole process. With both schemes caught, no browser or mail
        // program starts during the test.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
        const auto unset = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
            QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        });
        QQmlEngine engine;
        QQuickWindow window;
        window.resize(760, 620);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport CorvelKit\nAboutPane { width: 760; height: 620; "
                          "links: [{title: \"Product page\", url: \"https://example.com/pelmora\"}, "
                          "{title: \"Support\", url: \"mailto:help@example.com\"}] }",
                          QUrl("qrc:/about-keys.qml"));
        QVERIFY2(!component.isError(), qPrintable(component.errorString()));
        std::unique_ptr<QQuickItem> pane(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY(pane);
        pane->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // An item has active focus only while its window is active, so the focus checks below
        // depend on this wait.
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // The number is the link's place in the list above, counted from 0.
        QQuickItem *product = findItem(pane.get(), QStringLiteral("aboutLink-0"));
        QQuickItem *support = findItem(pane.get(), QStringLiteral("aboutLink-1"));
        QVERIFY(product && support);
        // Tab walks to the product page's row, past the version button.
        for (int i = 0; i < 6 && !product->hasActiveFocus(); ++i)
            press(&window, Qt::Key_Tab);
        // The walk gives up after six Tabs, so this is what fails when the row can't be reached.
        QVERIFY(product->hasActiveFocus());
        // Looked up inside the product row, so the later check that it is hidden concerns this
        // row's ring and not the support row's.
        QQuickItem *ring = findItem(product, QStringLiteral("focusRing"));
        QVERIFY(ring && ring->isVisible());
        press(&window, Qt::Key_Space);
        // Comparing the whole list also proves that one press and release opens the link once, not
        // twice.
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/pelmora"))});
        press(&window, Qt::Key_Tab);
        QVERIFY(support->hasActiveFocus());
        QVERIFY(!ring->isVisible());
        press(&window, Qt::Key_Return);
        QCOMPARE(catcher.opened.size(), 2);
        QCOMPARE(catcher.opened.last(), QUrl(QStringLiteral("mailto:help@example.com")));

        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(product);
        QVERIFY(accessible && accessible->actionInterface());
        QCOMPARE(accessible->role(), QAccessible::Link);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Product page"));
        QVERIFY(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // Focus is on the support row by now, so the product link opens because its own interface
        // was pressed, not because it had focus.
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(catcher.opened.size(), 3);
        QCOMPARE(catcher.opened.last(), QUrl(QStringLiteral("https://example.com/pelmora")));
    }
};

// The moc include that follows is needed because classes with Q_OBJECT are defined in this source
// file.
PELMORA_TEST_MAIN_OWN_DISPLAY(QGuiApplication, AboutPaneTest)
#include "tst_AboutPane.moc"
