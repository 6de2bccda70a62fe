// The main window as a person uses it: its menus and keys, clicked and pressed on the real
// QML over the real model objects, against the local shop.
#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "Pelmora/AppTestSupport.h"
#include "Pelmora/desktop/LoginItem.h"
#include "Pelmora/views/packs/DeskView.h"
#include "Pelmora/views/signin/SignInView.h"
#include "Platform/session/LoginItems.h"
#include "Pelmora/shop/ShopLiveSupport.h"
#include "Pelmora/shop/Keychain.h"
#include "Platform/Paths.h"
#include "Platform/session/SecretService.h"
#include "Platform/session/StartupNotification.h"
#include "Platform/session/UrlOpener.h"
#include "support/PrivateDisplay.h"
#include "support/TestEnvironment.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QClipboard>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QQuickStyle>
#include <QTimer>

#include <xcb/xcb.h>

using namespace Qt::StringLiterals;
using namespace AppTest;
using Kind = Account::StateKind;

namespace {

// Opens nothing; answers as a desktop with or without a browser would.
class ScriptedUrlOpener final : public Platform::UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return answer;
    }
    QList<QUrl> opened;
    bool answer = true;
};

// Where the window stands among the root's children, bottom first; -1 when it isn't there.
int stackingIndex(QWindow *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return -1;
    xcb_connection_t *connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree)
        return -1;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    int found = -1;
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        if (children[i] == xcb_window_t(window->winId()))
            found = i;
    std::free(tree);
    return found;
}

// A login item that refuses to register while `failing`.
class ScriptedLoginItem final : public Platform::LoginItemService
{
public:
    Status status() const override { return current; }
    std::optional<QString> registerItem() override
    {
        if (failing)
            return QStringLiteral("refused");
        current = Status::Enabled;
        return std::nullopt;
    }
    std::optional<QString> unregisterItem() override
    {
        current = Status::NotRegistered;
        return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> unregisterItemAsync() override { co_return unregisterItem(); }

    Status current = Status::NotRegistered;
    bool failing = false;
};

// The window's _NET_STARTUP_ID as the X server holds it; null when it has none.
QByteArray startupIdOf(QWindow *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return {};
    xcb_connection_t *connection = x11->connection();
    const QByteArray name("_NET_STARTUP_ID");
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom)
        return {};
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, xcb_window_t(window->winId()), atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    std::free(atom);
    QByteArray value;
    if (reply && reply->type != XCB_ATOM_NONE)
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

// Types `text` key by key into what has the window's focus.
void typeInto(QQuickWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

QString textOf(QQuickWindow *window, const QString &objectName)
{
    QQuickItem *item = findItem(window->contentItem(), objectName);
    return item && isShown(item) ? item->property("text").toString() : QString();
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

    LiveShop shop;
    Platform::FakeWorkspace workspace;
    ScriptedUrlOpener opener;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<MainWindowScene> scene;

    // One primary display for the cases that preview or set on it, until the scope ends.
    [[nodiscard]] auto useOneScreen()
    {
        Platform::Screen screen;
        screen.displayUUID = u"AAAAAAAA-0000-0000-0000-00000000000A"_s;
        screen.name = u"A"_s;
        screen.frame = QRect(0, 0, 1920, 1080);
        screen.isPrimary = true;
        workspace.screenList = {screen};
        return qScopeGuard([this] { workspace.screenList.clear(); });
    }
    QQuickWindow *launch()
    {
        delegate = std::make_unique<AppDelegate>(builders(workspace), std::make_unique<QuietSteps>());
        scene = std::make_unique<MainWindowScene>(mainSource);
        delegate->setScene(scene.get());
        delegate->willFinishLaunching();
        delegate->didFinishLaunching();
        if (!QTest::qWaitFor([&] { return scene->window() && scene->window()->isExposed(); }, 40000))
            return nullptr;
        return scene->window();
    }

    // Opens a menu of the window's menu bar by a click on its title.
    bool openMenu(QQuickWindow *window, const QString &title)
    {
        QQuickItem *bar = findItem(window->contentItem(), [&](QQuickItem *item) {
            return item->inherits("QQuickMenuBarItem") && item->property("text").toString() == title;
        });
        if (!bar)
            return false;
        click(window, bar);
        return true;
    }


    // A menu of the window's menu bar, by its title.
    static QObject *barMenu(QQuickWindow *window, const QString &title)
    {
        QQuickItem *bar = findItem(window->contentItem(), [&](QQuickItem *item) {
            return item->inherits("QQuickMenuBarItem") && item->property("text").toString() == title;
        });
        return bar ? bar->property("menu").value<QObject *>() : nullptr;
    }

    // Opens the pack's page from its poster on the packs page.
    bool openPack(QQuickWindow *window, const QString &slug)
    {
        QQuickItem *poster = nullptr;
        if (!QTest::qWaitFor([&] {
                return (poster = findItem(window->contentItem(), [&](QQuickItem *item) {
                            return item->property("slug").toString() == slug
                                   && item->metaObject()->indexOfSignal("clicked()") >= 0 && isShown(item);
                        })) != nullptr;
            }, 40000))
            return false;
        click(window, poster);
        if (!QTest::qWaitFor([&] { return isShown(findItem(window->contentItem(), u"packSwitcher"_s)); }, 30000))
            return false;
        // The page shows the pack whose poster was clicked.
        const auto *desk = window->findChild<DeskViewModel *>();
        return desk && desk->slug() == slug;
    }

    // A menu's entry once its menu is fully open and the entry can be chosen: placed,
    // shown and enabled. Popups' items sit in the window's overlay.
    static QQuickItem *openEntry(QQuickWindow *window, const std::function<bool(const QString &)> &titled)
    {
        return findItem(window->contentItem(), [&](QQuickItem *item) {
            if (!item->inherits("QQuickMenuItem") || !titled(item->property("text").toString()))
                return false;
            const QObject *menu = item->property("menu").value<QObject *>();
            return menu && menu->property("opened").toBool() && isShown(item) && item->isEnabled() && item->width() > 0
                   && item->height() > 0;
        });
    }

    // The File menu's entry titled `title`, fully shown.
    static QQuickItem *shownFileEntry(QQuickWindow *window, const QString &title)
    {
        return findItem(window->contentItem(), [&](QQuickItem *item) {
            return item->inherits("QQuickMenuItem") && item->property("text").toString() == title && isShown(item)
                   && item->width() > 0 && item->height() > 0;
        });
    }

    // Closes the open File menu by a click beside it, as a person would.
    static bool closeFileMenu(QQuickWindow *window, const QString &title)
    {
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(window->width() - 10, window->height() - 10));
        return QTest::qWaitFor([&] { return !shownFileEntry(window, title); }, 30000);
    }

    // Opens the File menu `closings` + 1 times, closed between, and returns the entry
    // titled `title` of the last opening, still open; null when an opening lacks it.
    QQuickItem *lookAtFileMenu(QQuickWindow *window, const QString &title, int closings)
    {
        QQuickItem *item = nullptr;
        for (int look = 0; look <= closings; ++look) {
            if (!openMenu(window, u"File"_s))
                return nullptr;
            if (!QTest::qWaitFor([&] { return (item = shownFileEntry(window, title)) != nullptr; }, 30000))
                return nullptr;
            if (look < closings && !closeFileMenu(window, title))
                return nullptr;
        }
        return item;
    }

private slots:
    void initTestCase()
    {
        qputenv("QT_QUICK_BACKEND", "software");
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        QVERIFY(shop.start());
        Platform::UrlOpener::setShared(&opener);
    }
    void cleanupTestCase()
    {
        Platform::UrlOpener::setShared(nullptr);
        shop.stop();
    }
    void init()
    {
        QVERIFY(shop.reset());
        Platform::UserDefaults::standard().remove(Account::signedInKey);
        opener.opened.clear();
        opener.answer = true;
    }
    void cleanup()
    {
        if (delegate)
            delegate->account().cancelSignIn();
        if (delegate)
            delegate->setScene(nullptr);
        scene.reset();
        delegate.reset();
        drainEvents();
    }

    // Quit ends the event loop from the window's menu and from its key.
    void quitEndsTheApplication_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Ctrl+Q") << true;
        QTest::newRow("the menu's Quit") << false;
    }
    void quitEndsTheApplication()
    {
        QFETCH(bool, byKey);
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        bool acted = false;
        QTimer::singleShot(0, this, [&] {
            if (byKey) {
                QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
                acted = true;
                return;
            }
            if (!openMenu(window, u"Pelmora"_s))
                return;
            QQuickItem *quit = nullptr;
            if (!QTest::qWaitFor([&] { return (quit = findShownText(window, u"Quit Pelmora"_s)) != nullptr; }, 30000))
                return;
            click(window, quit);
            acted = true;
        });
        // Only a loop that never ends reaches this; the test then fails.
        QTimer stuck;
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
        stuck.start(60000);
        const int status = QCoreApplication::exec();
        QVERIFY(acted);
        QCOMPARE(status, 0);
    }

    // The sign-in is for a computer without a working browser as much as with one: the
    // address is always beside the code, both can be copied, and a browser that didn't
    // open is said.
    void theSheetShowsTheAddressBesideTheCode_data()
    {
        QTest::addColumn<bool>("browserOpens");
        QTest::addColumn<QString>("note");
        QTest::newRow("a browser opened") << true << u"Or go to this address on any device and enter the code:"_s;
        QTest::newRow("no browser") << false
                                    << u"Your browser didn't open. Go to this address on any device and enter the code:"_s;
    }
    void theSheetShowsTheAddressBesideTheCode()
    {
        QFETCH(bool, browserOpens);
        QFETCH(QString, note);
        opener.answer = browserOpens;
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QQuickItem *signIn = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((signIn = findShownText(window, u"Sign In…"_s)) != nullptr, 40000);
        click(window, signIn);

        QTRY_VERIFY_WITH_TIMEOUT(!textOf(window, u"signInCode"_s).isEmpty(), 40000);
        const QString code = delegate->account().userCode();
        QCOMPARE(textOf(window, u"signInCode"_s), code);
        QCOMPARE(textOf(window, u"signInAddress"_s), shop.server.verificationURL().toString());
        QTRY_COMPARE(textOf(window, u"signInAddressNote"_s), note);
        QCOMPARE(opener.opened.size(), 1);

        // Each can be selected and copied with the keyboard.
        for (const QString &name : {u"signInCode"_s, u"signInAddress"_s}) {
            QQuickItem *field = findItem(window->contentItem(), name);
            click(window, field);
            QTRY_VERIFY(field->hasActiveFocus());
            QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), field->property("text").toString());
        }

        // Opening the page again says again whether it opened.
        QQuickItem *again = findShownText(window, u"Open Browser Again"_s);
        QVERIFY(again);
        opener.answer = false;
        click(window, again);
        QCOMPARE(opener.opened.size(), 2);
        QTRY_COMPARE(textOf(window, u"signInAddressNote"_s),
                     u"Your browser didn't open. Go to this address on any device and enter the code:"_s);
    }

    // While the code is being asked for, Cancel ends the attempt and closes the sheet.
    void cancelWhileTheCodeIsRequested()
    {
        QVERIFY(shop.server.addFault(
            QJsonObject{{u"kind"_s, u"slow"_s}, {u"match"_s, u"/api/app/v1/device/code"_s}, {u"delayMs"_s, 60000}}));
        QQuickWindow *window = launch();
        QVERIFY(window);
        QQuickItem *signIn = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((signIn = findShownText(window, u"Sign In…"_s)) != nullptr, 40000);
        click(window, signIn);
        QQuickItem *cancel = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((cancel = findItem(window->contentItem(), u"signInCancel"_s)) && isShown(cancel), 30000);
        QCOMPARE(delegate->account().stateKind(), Kind::requesting);
        click(window, cancel);
        QCOMPARE(delegate->account().stateKind(), Kind::signedOut);
        QTRY_VERIFY(!isShown(cancel));
    }

    // Return in the failed sheet starts again: a new code is shown.
    void returnStartsAgain()
    {
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QQuickItem *signIn = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((signIn = findShownText(window, u"Sign In…"_s)) != nullptr, 40000);
        click(window, signIn);
        QTRY_VERIFY_WITH_TIMEOUT(!textOf(window, u"signInCode"_s).isEmpty(), 40000);
        const QString first = textOf(window, u"signInCode"_s);
        QVERIFY(shop.server.deny(first));
        QTRY_VERIFY_WITH_TIMEOUT(findShownText(window, u"Not signed in"_s), 30000);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!textOf(window, u"signInCode"_s).isEmpty(), 40000);
        QVERIFY(textOf(window, u"signInCode"_s) != first);
    }
    // Without a keyring that answers, the sheet says so instead of "Try again", and the
    // window stays usable: Cancel closes the sheet and the banner offers the sign-in again.
    void aMissingOrLockedKeyringIsExplained_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("no Secret Service") << false;
        QTest::newRow("locked") << true;
    }
    void aMissingOrLockedKeyringIsExplained()
    {
        QFETCH(bool, locked);
        Platform::FakeSecretStore first, second;
        if (locked) {
            first.addAnswer = second.addAnswer = Platform::SecretStatus::locked();
        } else {
            first.makeUnavailable();
            second.makeUnavailable();
        }
        Keychain::setStores(&first, &second);
        const auto restore = qScopeGuard([this] { Keychain::setStores(&shop.first, &shop.second); });
        QVERIFY(shop.server.setSettings(QJsonObject{{u"deviceInterval"_s, 1}}).size() > 0);

        QQuickWindow *window = launch();
        QVERIFY(window);
        QQuickItem *signIn = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((signIn = findShownText(window, u"Sign In…"_s)) != nullptr, 40000);
        click(window, signIn);
        QTRY_VERIFY_WITH_TIMEOUT(!textOf(window, u"signInCode"_s).isEmpty(), 40000);
        QVERIFY(shop.server.approve(textOf(window, u"signInCode"_s)));
        const QString sentence = u"No keyring answered, so this computer can't keep your sign-in. Start or unlock a "
                                 "keyring (GNOME Keyring, KeePassXC or another Secret Service), then start again."_s;
        QTRY_VERIFY_WITH_TIMEOUT(findShownText(window, sentence), 30000);
        QCOMPARE(delegate->account().stateKind(), Kind::failed);

        click(window, findItem(window->contentItem(), u"signInCancel"_s));
        QCOMPARE(delegate->account().stateKind(), Kind::signedOut);
        QTRY_VERIFY(!findShownText(window, sentence));
        QTRY_VERIFY(findShownText(window, u"Sign In…"_s));
    }
    // A sign-in this computer had and lost by the launch is explained where the sign-in is
    // offered, with what to do; a computer that never signed in is only invited.
    void aSignInLostAtLaunchIsExplained_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("wasSignedIn");
        QTest::addColumn<QString>("keyring");
        QTest::addColumn<QString>("detail");
        QTest::newRow("token refused") << u"no-longer-valid"_s << true << u"answers"_s << Account::rejectedNote();
        QTest::newRow("gone from the keyring") << QString() << true << u"answers"_s << Account::missingNote();
        QTest::newRow("no keyring answers") << QString() << true << u"none"_s << Account::unreadableNote();
        QTest::newRow("keyring locked") << QString() << true << u"locked"_s << Account::unreadableNote();
        QTest::newRow("never signed in") << QString() << false << u"answers"_s << SignInBannerModel::invitation();
    }
    void aSignInLostAtLaunchIsExplained()
    {
        QFETCH(QString, stored);
        QFETCH(bool, wasSignedIn);
        QFETCH(QString, keyring);
        QFETCH(QString, detail);
        Platform::FakeSecretStore first, second;
        if (keyring == u"none"_s) {
            first.makeUnavailable();
            second.makeUnavailable();
        } else if (keyring == u"locked"_s) {
            first.readAnswer = second.readAnswer = Platform::SecretStatus::locked();
        }
        if (keyring != u"answers"_s)
            Keychain::setStores(&first, &second);
        const auto restore = qScopeGuard([this] { Keychain::setStores(&shop.first, &shop.second); });
        if (!stored.isEmpty())
            QVERIFY(Keychain::save(stored, Keychain::Item::sessionToken));
        Platform::UserDefaults::standard().setValue(Account::signedInKey, wasSignedIn);

        QQuickWindow *window = launch();
        QVERIFY(window);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(window, u"signInBannerDetail"_s), detail, 40000);
        QCOMPARE(delegate->account().stateKind(), Kind::signedOut);
        QVERIFY(findShownText(window, u"Sign In…"_s));
        // The advice is what to do, not a try that can't succeed.
        QVERIFY(!findItem(window->contentItem(), [](QQuickItem *item) {
            return item->property("text").toString().contains(u"Try again"_s, Qt::CaseInsensitive) && isShown(item);
        }));
    }
    // The File menu's one item stays after signing in and out, named for the state.
    void theFileMenuKeepsItsItem()
    {
        QVERIFY(shop.server.setSettings(QJsonObject{{u"deviceInterval"_s, 1}}).size() > 0);
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Each time the menu opens it shows the item: looked at and closed twice, then chosen.
        const auto choose = [&](const QString &title) {
            QQuickItem *item = lookAtFileMenu(window, title, 2);
            if (item)
                click(window, item);
            return item != nullptr;
        };

        // Sign in from the menu, then cancel; again, then approve; then sign out.
        QVERIFY(choose(u"Sign In…"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!textOf(window, u"signInCode"_s).isEmpty(), 40000);
        click(window, findItem(window->contentItem(), u"signInCancel"_s));
        QTRY_VERIFY(textOf(window, u"signInCode"_s).isEmpty());
        QVERIFY2(choose(u"Sign In…"_s), "the item is gone after a cancelled sign-in");
        QTRY_VERIFY_WITH_TIMEOUT(!textOf(window, u"signInCode"_s).isEmpty(), 40000);
        QVERIFY(shop.server.approve(textOf(window, u"signInCode"_s)));
        QTRY_COMPARE_WITH_TIMEOUT(delegate->account().stateKind(), Kind::signedIn, 30000);
        QVERIFY2(choose(u"Sign Out"_s), "the item is gone after signing in");
        QTRY_COMPARE(delegate->account().stateKind(), Kind::signedOut);
        QVERIFY2(choose(u"Sign In…"_s), "the item is gone after signing out");
        QTRY_VERIFY_WITH_TIMEOUT(!textOf(window, u"signInCode"_s).isEmpty(), 40000);
    }

    // Signed in and out from the settings' Account pane, the File menu follows each time
    // it opens.
    void theFileMenuFollowsASignInFromTheSettings()
    {
        QVERIFY(shop.server.setSettings(QJsonObject{{u"deviceInterval"_s, 1}}).size() > 0);
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY2(lookAtFileMenu(window, u"Sign In…"_s, 2), "signed out at launch");
        QVERIFY(closeFileMenu(window, u"Sign In…"_s));

        delegate->openSettings();
        QQuickWindow *settings = delegate->settings().window();
        QVERIFY(settings);
        QVERIFY(QTest::qWaitForWindowActive(settings));
        QQuickItem *split = qobject_cast<QQuickItem *>(
            settings->contentItem()->childItems().value(0)->property("splitView").value<QObject *>());
        QVERIFY(split);
        QMetaObject::invokeMethod(findItem(split, u"sidebar-Account"_s), "clicked");
        QQuickItem *signIn = nullptr;
        QTRY_VERIFY((signIn = findItem(settings->contentItem(), u"signIn"_s)) && isShown(signIn));
        click(settings, signIn);
        QTRY_VERIFY_WITH_TIMEOUT(!textOf(window, u"signInCode"_s).isEmpty(), 40000);
        QVERIFY(shop.server.approve(textOf(window, u"signInCode"_s)));
        QTRY_COMPARE_WITH_TIMEOUT(delegate->account().stateKind(), Kind::signedIn, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(textOf(window, u"signInCode"_s).isEmpty(), 30000);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY2(lookAtFileMenu(window, u"Sign Out"_s, 2), "the item is gone after signing in");
        QVERIFY(closeFileMenu(window, u"Sign Out"_s));

        settings->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(settings));
        QQuickItem *signOut = nullptr;
        QTRY_VERIFY((signOut = findItem(settings->contentItem(), u"signOut"_s)) && isShown(signOut));
        click(settings, signOut);
        QTRY_COMPARE(delegate->account().stateKind(), Kind::signedOut);
        settings->close();
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY2(lookAtFileMenu(window, u"Sign In…"_s, 2), "the item is gone after signing out");
    }

    // A window or sheet asked for comes to the front with the focus.
    void signInFromTheSettingsBringsTheSheetForward()
    {
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        delegate->openSettings();
        QQuickWindow *settings = delegate->settings().window();
        QVERIFY(settings);
        QVERIFY(QTest::qWaitForWindowActive(settings));
        QQuickItem *split = qobject_cast<QQuickItem *>(
            settings->contentItem()->childItems().value(0)->property("splitView").value<QObject *>());
        QVERIFY(split);
        QMetaObject::invokeMethod(findItem(split, u"sidebar-Account"_s), "clicked");
        QQuickItem *signIn = nullptr;
        QTRY_VERIFY((signIn = findItem(settings->contentItem(), u"signIn"_s)) && isShown(signIn));
        click(settings, signIn);
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == window, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(isShown(findItem(window->contentItem(), u"signInCancel"_s)), 30000);
        settings->close();
    }

    // A later copy's hand-over reopens the window with the launcher's id on it, whether the
    // window was closed (a new one) or still open.
    void aHandOverGivesTheWindowTheLaunchersId_data()
    {
        QTest::addColumn<bool>("closedFirst");
        QTest::newRow("closed") << true;
        QTest::newRow("open") << false;
    }
    void aHandOverGivesTheWindowTheLaunchersId()
    {
        QFETCH(bool, closedFirst);
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("Runs on X11 (the tests' Xvfb)");
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(startupIdOf(window).isNull());
        if (closedFirst) {
            window->close();
            QTRY_VERIFY(!scene->window());
        }
        const QByteArray id = "launcher-77-studio-Pelmora-1_TIME" + QByteArray(closedFirst ? "5" : "6");
        {
            const Platform::StartupNotification::Scope launch(
                {{Platform::StartupNotification::startupIdKey.toString(), QString::fromLatin1(id)}});
            delegate->reopen();
        }
        QVERIFY(scene->window());
        if (!closedFirst)
            QCOMPARE(scene->window(), window);
        QTRY_VERIFY_WITH_TIMEOUT(scene->window()->isExposed(), 40000);
        QCOMPARE(startupIdOf(scene->window()), id);
    }

    // What's new, shown as the launch begins, is not covered by the main window opened after it.
    void whatsNewStaysInFrontOfTheMainWindow()
    {
        class WhatsNewSteps final : public QuietSteps
        {
        public:
            void presentWhatsNew(const QString &) override
            {
                CorvelKit::OnboardingWindow::show(false, {}, {});
            }
        };
        delegate = std::make_unique<AppDelegate>(builders(workspace), std::make_unique<WhatsNewSteps>());
        scene = std::make_unique<MainWindowScene>(mainSource);
        delegate->setScene(scene.get());
        delegate->willFinishLaunching();
        delegate->didFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(scene->window() && scene->window()->isExposed(), 40000);
        QQuickWindow *whatsNew = CorvelKit::OnboardingWindow::current();
        QVERIFY(whatsNew);
        QQuickWindow *window = scene->window();
        QTRY_VERIFY_WITH_TIMEOUT(stackingIndex(whatsNew) > stackingIndex(window) && stackingIndex(window) >= 0, 30000);
        whatsNew->close();
        QTRY_VERIFY(!CorvelKit::OnboardingWindow::current());
    }
    // "Open at login" shows what was done: a switch-on that failed springs back to off.
    void theLoginSwitchShowsWhatHappened()
    {
        ScriptedLoginItem item;
        LoginItems::setService(&item);
        const auto restore = qScopeGuard([] { LoginItems::setService(nullptr); });
        QVERIFY(launch());
        delegate->openSettings();
        QQuickWindow *settings = delegate->settings().window();
        QVERIFY(settings);
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        QQuickItem *split = qobject_cast<QQuickItem *>(
            settings->contentItem()->childItems().value(0)->property("splitView").value<QObject *>());
        QMetaObject::invokeMethod(findItem(split, u"sidebar-General"_s), "clicked");
        QQuickItem *toggle = nullptr;
        QTRY_VERIFY((toggle = findItem(settings->contentItem(), u"openAtLogin"_s)) && isShown(toggle));
        QVERIFY(!toggle->property("checked").toBool());

        item.failing = true;
        click(settings, toggle);
        QCOMPARE(item.current, Platform::LoginItemService::Status::NotRegistered);
        QTRY_VERIFY(!toggle->property("checked").toBool());

        item.failing = false;
        click(settings, toggle);
        QCOMPARE(item.current, Platform::LoginItemService::Status::Enabled);
        QTRY_VERIFY(toggle->property("checked").toBool());
        click(settings, toggle);
        QCOMPARE(item.current, Platform::LoginItemService::Status::NotRegistered);
        QTRY_VERIFY(!toggle->property("checked").toBool());
        settings->close();
    }
    // On a pack's page: switching packs from the title's menu makes the new page appear
    // (its colourways are marked seen), and a click on the chosen edition keeps it chosen.
    void thePackPageAppearsAndKeepsItsEdition()
    {
        QVERIFY(!shop.signIn().isEmpty());
        QQuickWindow *window = launch();
        QVERIFY(window);
        QTRY_COMPARE_WITH_TIMEOUT(delegate->shop().stateKind(), Shop::StateKind::ready, kPatientWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->shop().pack(u"coast"_s) && delegate->shop().pack(u"meadow"_s), 40000);
        const QString meadow = delegate->shop().pack(u"meadow"_s)->name;

        QQuickItem *poster = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((poster = findItem(window->contentItem(), [](QQuickItem *item) {
                                      return item->property("slug").toString() == u"coast"_s
                                             && item->metaObject()->indexOfSignal("clicked()") >= 0 && isShown(item);
                                  })),
                                 40000);
        click(window, poster);
        QQuickItem *switcher = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((switcher = findItem(window->contentItem(), u"packSwitcher"_s)) && isShown(switcher), 30000);
        auto *desk = window->findChild<DeskViewModel *>();
        QVERIFY(desk);
        // Which pack the page stood on each time it marked colourways seen.
        QStringList marked;
        const QMetaObject::Connection marking =
            connect(&delegate->shop(), &Shop::seenChanged, desk, [&] { marked.append(desk->slug()); });
        const auto unmark = qScopeGuard([&] { disconnect(marking); });
        click(window, switcher);
        QQuickItem *entry = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((entry = findItem(window->contentItem(), [&](QQuickItem *item) {
                                      return item->inherits("QQuickMenuItem") && item->property("text").toString() == meadow
                                             && isShown(item) && item->width() > 0;
                                  })),
                                 30000);
        marked.clear();
        click(window, entry);
        QTRY_COMPARE(switcher->property("text").toString().startsWith(meadow), true);
        // The new page appears: it marks its own colourways seen, not the old page's.
        QTRY_COMPARE(marked, QStringList{u"meadow"_s});

        // The chosen segment, clicked again, stays chosen.
        QQuickItem *chosen = nullptr;
        QTRY_VERIFY((chosen = findItem(window->contentItem(), [](QQuickItem *item) {
                         return item->objectName() == u"editionSegment"_s && item->property("checked").toBool() && isShown(item);
                     })));
        click(window, chosen);
        QVERIFY(chosen->property("checked").toBool());
    }
    // A pack's page exists only while one is open: the packs page builds none, the page
    // opened titles the window, and the way back lets the page and its model go.
    void aPackPageExistsOnlyWhileOpen()
    {
        QQuickWindow *window = launch();
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->shop().pack(u"coast"_s), 40000);
        const QString coast = delegate->shop().pack(u"coast"_s)->name;
        QQuickItem *poster = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((poster = findItem(window->contentItem(), [](QQuickItem *item) {
                                      return item->property("slug").toString() == u"coast"_s
                                             && item->metaObject()->indexOfSignal("clicked()") >= 0 && isShown(item);
                                  })),
                                 40000);
        QVERIFY(!window->findChild<DeskViewModel *>());
        QVERIFY(!findItem(window->contentItem(), u"packSwitcher"_s));

        for (int visit = 0; visit < 2; ++visit) {
            click(window, poster);
            QQuickItem *switcher = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((switcher = findItem(window->contentItem(), u"packSwitcher"_s)) && isShown(switcher),
                                     30000);
            QCOMPARE(window->findChildren<DeskViewModel *>().size(), 1);
            QTRY_COMPARE(window->title(), coast);
            QQuickItem *back = findItem(window->contentItem(), [](QQuickItem *item) {
                return item->inherits("QQuickButton") && item->property("text").toString() == u"Packs"_s && isShown(item);
            });
            QVERIFY(back);
            click(window, back);
            QTRY_VERIFY(!window->findChild<DeskViewModel *>());
            QTRY_COMPARE(window->title(), AppDelegate::displayName());
            QVERIFY(isShown(poster));
        }
    }
    // The search field in the window's toolbar filters the packs page as it is typed: no
    // match says so, a pack's name leaves that pack alone, an emptied field shows them all.
    void theSearchFieldFiltersThePacks()
    {
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QQuickItem *search = findItem(window->contentItem(), u"search"_s);
        QVERIFY(search);
        const auto posterShown = [&](const QString &slug) {
            return findItem(window->contentItem(), [&](QQuickItem *item) {
                       return item->property("slug").toString() == slug
                              && item->metaObject()->indexOfSignal("clicked()") >= 0 && isShown(item);
                   }) != nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(delegate->shop().pack(u"coast"_s) && delegate->shop().pack(u"meadow"_s), 40000);
        QTRY_VERIFY_WITH_TIMEOUT(isShown(search), 40000);
        QTRY_VERIFY_WITH_TIMEOUT(posterShown(u"coast"_s), 40000);
        click(window, search);
        QTRY_VERIFY(search->hasActiveFocus());
        typeInto(window, u"zzz"_s);
        QTRY_VERIFY_WITH_TIMEOUT(findShownText(window, u"No Results for “zzz”"_s), 40000);
        QVERIFY(!posterShown(u"coast"_s));

        const QString meadow = delegate->shop().pack(u"meadow"_s)->name;
        click(window, search);
        QTRY_VERIFY(search->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        typeInto(window, meadow);
        QTRY_COMPARE(search->property("text").toString(), meadow);
        QTRY_VERIFY(posterShown(u"meadow"_s));
        QVERIFY(!posterShown(u"coast"_s));
        QVERIFY(!findShownText(window, u"No Results for “zzz”"_s));

        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Backspace);
        QTRY_VERIFY(posterShown(u"coast"_s));
        QVERIFY(posterShown(u"meadow"_s));
    }
    // A refresh of the shop keeps the pack's page the user is on: the same page, with the
    // colourway chosen on it and its "…" menu still open, also when the store passes
    // through its loading state on the way.
    void aRefreshKeepsThePackPage_data()
    {
        QTest::addColumn<bool>("throughLoading");
        QTest::newRow("a refresh") << false;
        QTest::newRow("a refresh through the loading state") << true;
    }
    void aRefreshKeepsThePackPage()
    {
        QFETCH(bool, throughLoading);
        const auto restore = useOneScreen();
        QVERIFY(!shop.signIn().isEmpty());
        QQuickWindow *window = launch();
        QVERIFY(window);
        QTRY_COMPARE_WITH_TIMEOUT(delegate->shop().stateKind(), Shop::StateKind::ready, kPatientWaitMs);
        QVERIFY(openPack(window, u"meadow"_s));
        const QPointer<QQuickItem> page = findItem(window->contentItem(), u"packPage"_s);
        QVERIFY(page);

        QQuickItem *cell = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((cell = findItem(window->contentItem(), u"colourway-clover"_s)) && isShown(cell), 30000);
        click(window, cell);
        QTRY_VERIFY(findShownText(window, u"Previewing Clover"_s));
        QQuickItem *options = findItem(window->contentItem(), u"packOptions"_s);
        QVERIFY(options);
        QObject *menu = nullptr;
        for (QObject *child : options->findChildren<QObject *>())
            if (child->inherits("QQuickMenu"))
                menu = child;
        QVERIFY(menu);
        click(window, options);
        QTRY_VERIFY(menu->property("opened").toBool());

        const qsizetype asked = shop.server.requests(u"/api/app/v1/catalogue"_s).size();
        QSignalSpy checked(&delegate->shop(), &Shop::lastCheckedChanged);
        // No flow of the store goes back to loading today; the page must not hang on it.
        if (throughLoading)
            delegate->shop().setState(Shop::State::loading());
        delegate->checkForNewFiles();
        QVERIFY(checked.wait(kPatientWaitMs));
        QVERIFY(shop.server.requests(u"/api/app/v1/catalogue"_s).size() > asked);
        QCOMPARE(delegate->shop().stateKind(), Shop::StateKind::ready);
        drainEvents();

        QVERIFY2(page, "the page was made anew");
        QCOMPARE(findItem(window->contentItem(), u"packPage"_s), page.data());
        QVERIFY(isShown(page));
        QVERIFY(findShownText(window, u"Previewing Clover"_s));
        QVERIFY(menu->property("opened").toBool());
    }
    // A shop page no browser opened is said, with its address, where it was asked for.
    void aPageNoBrowserOpenedIsNamed()
    {
        opener.answer = false;
        {
            // "Buy" on the page of a pack not bought: the page's notice line.
            QQuickWindow *window = launch();
            QVERIFY(window);
            QTRY_VERIFY_WITH_TIMEOUT(delegate->shop().pack(u"coast"_s), 40000);
            QQuickItem *poster = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((poster = findItem(window->contentItem(), [](QQuickItem *item) {
                                          return item->property("slug").toString() == u"coast"_s
                                                 && item->metaObject()->indexOfSignal("clicked()") >= 0 && isShown(item);
                                      })),
                                     40000);
            click(window, poster);
            QQuickItem *buy = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((buy = findItem(window->contentItem(), u"buy"_s)) && isShown(buy), 30000);
            click(window, buy);
            QCOMPARE(opener.opened.size(), 1);
            QTRY_VERIFY(findShownText(window, Notice::noBrowserText(opener.opened.first())));
            cleanup();
        }
        {
            // "Open Library" in the Account settings: said under it.
            QVERIFY(!shop.signIn().isEmpty());
            QVERIFY(launch());
            delegate->openSettings();
            QQuickWindow *settings = delegate->settings().window();
            QVERIFY(settings);
            QVERIFY(QTest::qWaitForWindowExposed(settings));
            QQuickItem *split = qobject_cast<QQuickItem *>(
                settings->contentItem()->childItems().value(0)->property("splitView").value<QObject *>());
            QMetaObject::invokeMethod(findItem(split, u"sidebar-Account"_s), "clicked");
            QQuickItem *library = nullptr;
            QTRY_VERIFY((library = findItem(settings->contentItem(), u"openLibrary"_s)) && isShown(library));
            click(settings, library);
            QCOMPARE(opener.opened.size(), 2);
            QTRY_VERIFY(findShownText(settings, Notice::noBrowserText(opener.opened.last())));
            settings->close();
        }
    }
    // The pack's "…" menu closes after a save of its archive, which saves it.
    void theOptionsMenuClosesAfterASave()
    {
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(openPack(window, u"meadow"_s));
        auto *desk = window->findChild<DeskViewModel *>();
        QVERIFY(desk);
        const auto isSave = [](const QString &text) {
            return text.startsWith(u"Save "_s) && text.endsWith(u" Files to Downloads"_s);
        };
        // The page offers the save once the shop knows the pack's archives.
        const auto offersSave = [&] {
            const QVariantList options = desk->options();
            return std::any_of(options.cbegin(), options.cend(), [&](const QVariant &entry) {
                const QVariantMap map = entry.toMap();
                return isSave(map.value(u"text"_s).toString()) && map.value(u"enabled"_s).toBool();
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(offersSave(), 40000);
        click(window, findItem(window->contentItem(), u"packOptions"_s));
        QQuickItem *save = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((save = openEntry(window, isSave)) != nullptr, 30000);
        const QString downloads = Platform::Paths::downloads();
        const QStringList before = QDir(downloads).entryList(QDir::Files);
        click(window, save);
        QTRY_VERIFY(!findItem(window->contentItem(), [&](QQuickItem *item) {
            return item->inherits("QQuickMenuItem") && isSave(item->property("text").toString()) && isShown(item);
        }));
        // The archive arrives in the Downloads folder.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(downloads).entryList(QDir::Files).size() > before.size(), 60000);
    }

    // The "▾" set menu opens above its button, never over it, and inside the window.
    void theSetMenuLeavesItsButtonUncovered()
    {
        Platform::Screen a, b;
        a.displayUUID = u"AAAAAAAA-0000-0000-0000-00000000000A"_s;
        a.name = u"A"_s;
        a.frame = QRect(0, 0, 1920, 1080);
        a.isPrimary = true;
        b = a;
        b.displayUUID = u"AAAAAAAA-0000-0000-0000-00000000000B"_s;
        b.name = u"B"_s;
        b.frame = QRect(1920, 0, 1920, 1080);
        b.isPrimary = false;
        workspace.screenList = {a, b};
        const auto restore = qScopeGuard([this] { workspace.screenList.clear(); });

        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(openPack(window, u"meadow"_s));
        QQuickItem *cell = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((cell = findItem(window->contentItem(), [](QQuickItem *item) {
                                      return item->objectName().startsWith(u"colourway-"_s) && isShown(item);
                                  })),
                                 30000);
        click(window, cell);
        QQuickItem *button = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((button = findItem(window->contentItem(), u"setMenuButton"_s)) && isShown(button)
                                     && button->isEnabled(),
                                 30000);
        click(window, button);
        QQuickItem *entry = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (entry = openEntry(window, [](const QString &text) { return text == u"Set on All Displays"_s; })), 30000);
        const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        QVERIFY(!sceneRect(entry).intersects(sceneRect(button)));
        QVERIFY(QRectF(0, 0, window->width(), window->height()).contains(sceneRect(entry)));
        QVERIFY2(sceneRect(entry).bottom() <= sceneRect(button).top(), "the menu opens above the button");
    }
    // Before a colourway is chosen there is nothing to set: the set button is disabled and
    // drawn so, and a click on it sets nothing; choosing a colourway makes it usable.
    void theSetButtonWaitsForAColourway()
    {
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(openPack(window, u"meadow"_s));
        QQuickItem *set = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((set = findItem(window->contentItem(), u"setButton"_s)) && isShown(set), 30000);
        QVERIFY(set->property("text").toString().startsWith(u"Set on "_s));
        QVERIFY(!set->isEnabled());
        const auto drawnColour = [&] {
            QQuickItem *label = set->property("contentItem").value<QQuickItem *>();
            return label ? label->property("color").value<QColor>() : QColor();
        };
        const QColor disabled = drawnColour();
        QCOMPARE(disabled, QGuiApplication::palette().color(QPalette::Disabled, QPalette::ButtonText));
        const qsizetype setsBefore = workspace.sets.size();
        click(window, set);
        drainEvents();
        QVERIFY(!set->isEnabled());
        QCOMPARE(workspace.sets.size(), setsBefore);

        QQuickItem *cell = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((cell = findItem(window->contentItem(), [](QQuickItem *item) {
                                      return item->objectName().startsWith(u"colourway-"_s) && isShown(item);
                                  })),
                                 30000);
        click(window, cell);
        QTRY_VERIFY(set->isEnabled());
        QTRY_COMPARE(drawnColour(), QGuiApplication::palette().color(QPalette::Active, QPalette::ButtonText));
        QVERIFY(drawnColour() != disabled);
    }
    // The ↓ on a colourway not yet downloaded marks its state: a screen reader hears "Not
    // downloaded", not an arrow or a button, and a click on it chooses the colourway for a
    // preview, as the rest of the cell does, without downloading anything.
    void theDownloadBadgeMarksAStateAndChooses()
    {
        const auto restore = useOneScreen();
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(openPack(window, u"meadow"_s));
        QQuickItem *badge = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((badge = findItem(findItem(window->contentItem(), u"colourway-clover"_s),
                                                   u"downloadBadge"_s))
                                     && isShown(badge),
                                 30000);
        QAccessibleInterface *mark = QAccessible::queryAccessibleInterface(badge);
        QVERIFY(mark);
        QCOMPARE(mark->role(), QAccessible::StaticText);
        QCOMPARE(mark->text(QAccessible::Name), u"Not downloaded"_s);
        QVERIFY(!mark->actionInterface()
                || !mark->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // Nothing under it speaks on its own.
        for (int i = 0; i < mark->childCount(); ++i)
            QVERIFY(!mark->child(i) || mark->child(i)->text(QAccessible::Name).isEmpty());

        const int fileRequests = int(shop.server.requests(u"/public/files/"_s).size() + shop.server.requests(u"/files/"_s).size());
        click(window, badge);
        QTRY_VERIFY(findShownText(window, u"Previewing Clover"_s));
        QVERIFY(findShownText(window, u"Cancel"_s));
        QVERIFY(QAccessible::queryAccessibleInterface(findItem(window->contentItem(), u"colourway-clover"_s))->state().selected);
        QVERIFY(delegate->shop().progress().isEmpty());
        QCOMPARE(int(shop.server.requests(u"/public/files/"_s).size() + shop.server.requests(u"/files/"_s).size()),
                 fileRequests);
    }
    // A preview's Cancel takes its own place in the button row, beside the set button,
    // not the place of an edition segment.
    void thePreviewsCancelStandsBesideTheSetButton()
    {
        const auto restore = useOneScreen();
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(openPack(window, u"meadow"_s));
        QQuickItem *cell = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((cell = findItem(window->contentItem(), u"colourway-clover"_s)) && isShown(cell), 30000);
        click(window, cell);
        QTRY_VERIFY(findShownText(window, u"Previewing Clover"_s));
        QQuickItem *cancel = nullptr;
        QTRY_VERIFY((cancel = findShownText(window, u"Cancel"_s)) != nullptr);
        QQuickItem *set = findItem(window->contentItem(), u"setButton"_s);
        QVERIFY(set && isShown(set));
        const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        const auto segments = [&] {
            QList<QQuickItem *> found;
            std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (item->objectName() == u"editionSegment"_s && isShown(item))
                    found.append(item);
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(window->contentItem());
            return found;
        };
        // Once the row has placed it: clear of every segment, left of the set button.
        const auto placed = [&] {
            const QList<QQuickItem *> shown = segments();
            return !shown.isEmpty() && sceneRect(cancel).right() <= sceneRect(set).left()
                   && std::none_of(shown.cbegin(), shown.cend(),
                                   [&](QQuickItem *segment) { return sceneRect(segment).intersects(sceneRect(cancel)); });
        };
        QTRY_VERIFY2(placed(), qPrintable(u"Cancel at %1, set button at %2"_s.arg(sceneRect(cancel).left()).arg(sceneRect(set).left())));
    }

    // The About pane, opened at the settings window's first size, shows its copyright line
    // whole, not cut by the window's edge.
    void theAboutPaneShowsItsCopyrightWhole()
    {
        QVERIFY(launch());
        delegate->openSettings();
        QQuickWindow *settings = delegate->settings().window();
        QVERIFY(settings);
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        QQuickItem *split = qobject_cast<QQuickItem *>(
            settings->contentItem()->childItems().value(0)->property("splitView").value<QObject *>());
        QMetaObject::invokeMethod(findItem(split, u"sidebar-About"_s), "clicked");
        QQuickItem *line = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((line = findItem(settings->contentItem(), u"aboutCopyright"_s)) && isShown(line)
                                     && !line->property("text").toString().isEmpty(),
                                 30000);
        // The scrolling form that holds it, at the top as it opens.
        QQuickItem *form = line->parentItem();
        while (form && !form->inherits("QQuickScrollView"))
            form = form->parentItem();
        QVERIFY(form);
        QTRY_VERIFY(line->height() > 0 && form->height() > 0);
        const QRectF shown = line->mapRectToItem(form, QRectF(0, 0, line->width(), line->height()));
        QVERIFY2(shown.bottom() <= form->height() && shown.right() <= form->width(),
                 qPrintable(u"line %1 of %2 high, form %3"_s.arg(shown.bottom()).arg(line->height()).arg(form->height())));
        QCOMPARE(line->property("truncated").toBool(), false);
        settings->close();
    }
    // However a menu of the menu bar was closed, one click on its title opens it again:
    // Escape with the pointer resting on the title, an entry chosen with the keys, a click
    // on the title or beside the menu.
    void aClosedMenuOpensAtTheNextClick_data()
    {
        QTest::addColumn<QString>("closing");
        QTest::newRow("Escape") << u"escape"_s;
        QTest::newRow("Escape, the pointer moved off the title") << u"escape away"_s;
        QTest::newRow("an entry chosen by its keys") << u"keys"_s;
        QTest::newRow("a click on its title") << u"title"_s;
        QTest::newRow("a click beside it") << u"beside"_s;
    }
    void aClosedMenuOpensAtTheNextClick()
    {
        QFETCH(QString, closing);
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_COMPARE_WITH_TIMEOUT(delegate->shop().stateKind(), Shop::StateKind::ready, kPatientWaitMs);
        // "About Pelmora" opens a window of its own when chosen: the menu is the one that
        // holds it, and the entry chosen by keys is the harmless "Check for New Files".
        const QString title = closing == u"keys"_s ? u"View"_s : u"File"_s;
        QObject *menu = barMenu(window, title);
        QVERIFY(menu);
        const auto opened = [&] { return menu->property("opened").toBool(); };
        const auto closed = [&] { return !menu->property("visible").toBool(); };
        for (int round = 0; round < 2; ++round) {
            QVERIFY(openMenu(window, title));
            QVERIFY2(QTest::qWaitFor(opened, 30000),
                     qPrintable(u"round %1: one click on the title after the menu closed did not open it"_s.arg(round)));
            if (closing == u"escape"_s) {
                QTest::keyClick(window, Qt::Key_Escape);
            } else if (closing == u"escape away"_s) {
                QTest::mouseMove(window, QPoint(window->width() / 2, window->height() / 2));
                QTest::keyClick(window, Qt::Key_Escape);
            } else if (closing == u"keys"_s) {
                const int checks = int(shop.server.requests(u"/api/app/v1/catalogue"_s).size());
                QTest::keyClick(window, Qt::Key_Down);
                QTest::keyClick(window, Qt::Key_Return);
                QTRY_VERIFY_WITH_TIMEOUT(shop.server.requests(u"/api/app/v1/catalogue"_s).size() > checks, 30000);
            } else if (closing == u"title"_s) {
                QVERIFY(openMenu(window, title));
            } else {
                QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(window->width() - 10, window->height() - 10));
            }
            QTRY_VERIFY(closed());
            // It stays closed once everything the close set off has run.
            drainEvents();
            QVERIFY(closed());
        }
        QVERIFY(openMenu(window, title));
        QTRY_VERIFY_WITH_TIMEOUT(opened(), 30000);
    }

    // The window's menus show each command's key beside it.
    void theMenusShowTheirKeys_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("keys");
        QTest::newRow("Settings") << u"Pelmora"_s << u"Settings…"_s << u"Ctrl+,"_s;
        QTest::newRow("Quit") << u"Pelmora"_s << u"Quit Pelmora"_s << u"Ctrl+Q"_s;
        QTest::newRow("Check for New Files") << u"View"_s << u"Check for New Files"_s << u"Ctrl+R"_s;
    }
    void theMenusShowTheirKeys()
    {
        QFETCH(QString, menu);
        QFETCH(QString, command);
        QFETCH(QString, keys);
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(openMenu(window, menu));
        QQuickItem *item = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((item = findItem(window->contentItem(), [&](QQuickItem *candidate) {
                                      return candidate->inherits("QQuickMenuItem") && candidate->property("text") == command
                                             && isShown(candidate) && candidate->width() > 0;
                                  })),
                                 30000);
        QQuickItem *shown = findItem(item, u"shortcut"_s);
        QVERIFY(shown && isShown(shown));
        QCOMPARE(shown->property("text").toString(), keys);
        // The key stays inside the item.
        const QRectF box = shown->mapRectToItem(item, QRectF(0, 0, shown->width(), shown->height()));
        QVERIFY2(box.right() <= item->width() && box.left() > 0, qPrintable(QString::number(box.right())));
    }
};

// Windows are activated and keys sent to them: a display of the test's own, where no
// other test's window takes the focus.
PELMORA_TEST_MAIN_OWN_DISPLAY(QApplication, MainWindowTest)
#include "tst_MainWindow.moc"
