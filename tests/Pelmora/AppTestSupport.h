#pragma once

// The whole application in the test's process, its views loaded from the real QML, for
// tests that drive the windows as a person does.
#include "Pelmora/AppDelegate.h"
#include "Pelmora/shop/ShopTestSupport.h"
#include "Pelmora/views/window/MainWindowScene.h"
#include "Platform/UserDefaults.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <functional>

namespace AppTest {

inline const QUrl mainSource{QStringLiteral("qrc:/qt-project.org/imports/Pelmora/views/window/Main.qml")};

// Repeaters' delegates and popups' items are items of their view, not QObject children of it.
inline QQuickItem *findItem(QQuickItem *root, const std::function<bool(QQuickItem *)> &matches)
{
    if (!root)
        return nullptr;
    if (matches(root))
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, matches))
            return found;
    return nullptr;
}

inline QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    return findItem(root, [&](QQuickItem *item) { return item->objectName() == objectName; });
}

// Whether the item and every item above it are visible.
inline bool isShown(QQuickItem *item)
{
    for (QQuickItem *at = item; at; at = at->parentItem())
        if (!at->isVisible() || at->opacity() <= 0)
            return false;
    return item != nullptr;
}

// A shown control whose text is `text` (menu items, buttons, labels).
inline QQuickItem *findShownText(QQuickWindow *window, const QString &text)
{
    return findItem(window->contentItem(), [&](QQuickItem *item) {
        return item->property("text").toString() == text && isShown(item) && item->width() > 0 && item->height() > 0;
    });
}

// A click in the item's middle, once the window has laid it out: an item made or changed
// since the last frame is placed by the window's next polish, and until then it may lie
// where another item is, which the click would reach instead.
inline void click(QQuickWindow *window, QQuickItem *item)
{
    QVERIFY2(QQuickTest::qWaitForPolish(window, kPatientWaitMs), "the window never laid out its items");
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

class QuietSteps : public AppDelegate::Steps
{
public:
    // The test is not the only copy of anything.
    void enforceSingleInstance() override {}
    bool launchedAtLogin() override { return false; }
};

// The standard model objects over a fake desktop and a helper that never runs.
inline AppDelegate::Builders builders(Platform::FakeWorkspace &workspace)
{
    AppDelegate::Builders b = AppDelegate::Builders::standard();
    b.displays = [&workspace] { return std::make_unique<Displays>(workspace, QStringLiteral("com.example.test")); };
    b.helper = [] {
        return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(), std::make_unique<NoHelperProcesses>(),
                                              Platform::UserDefaults::standard());
    };
    return b;
}

} // namespace AppTest
