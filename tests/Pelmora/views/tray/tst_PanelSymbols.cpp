// The panel's symbols as they change: a new symbol replaces the old one, the old one
// shrinking away as the new one grows in; the clock is stepped.
#include "support/SteppedAnimationDriver.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

class PanelSymbolsTest : public QObject
{
    Q_OBJECT

    SteppedAnimationDriver driver;

private slots:
    void initTestCase()
    {
        qputenv("QT_QUICK_BACKEND", "software");
        qputenv("QSG_RENDER_LOOP", "basic");
    }

    void aNewSymbolReplacesTheOld()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Pelmora\nSymbolReplace { width: 14; height: 14; name: \"shuffle\" }",
                          QUrl(QStringLiteral("qrc:/symbol-replace.qml")));
        QVERIFY2(!component.isError(), qPrintable(component.errorString()));
        std::unique_ptr<QQuickItem> symbol(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY(symbol);
        QQuickWindow window;
        window.resize(40, 40);
        symbol->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        driver.takeOver();
        driver.step(32);
        const QList<QQuickItem *> shapes = symbol->childItems();
        QCOMPARE(shapes.size(), 2);
        QCOMPARE(shapes[0]->objectName(), QStringLiteral("currentSymbol"));
        QCOMPARE(shapes[0]->property("name").toString(), QStringLiteral("shuffle"));
        QVERIFY(!shapes[1]->isVisible());

        symbol->setProperty("name", QStringLiteral("pause.fill"));
        driver.step(48);
        QCOMPARE(shapes[1]->objectName(), QStringLiteral("currentSymbol"));
        QCOMPARE(shapes[1]->property("name").toString(), QStringLiteral("pause.fill"));
        // Both part of the way: the old one going smaller, the new one growing.
        QVERIFY(shapes[0]->isVisible() && shapes[0]->scale() < 1 && shapes[0]->opacity() < 1);
        QVERIFY(shapes[1]->scale() < 1 && shapes[1]->opacity() > 0);
        driver.step(800);
        QVERIFY(!shapes[0]->isVisible());
        QCOMPARE(shapes[1]->opacity(), 1.0);
        QCOMPARE(shapes[1]->scale(), 1.0);

        // And back: the first takes the new name.
        symbol->setProperty("name", QStringLiteral("shuffle"));
        driver.step(800);
        QCOMPARE(shapes[0]->objectName(), QStringLiteral("currentSymbol"));
        QCOMPARE(shapes[0]->property("name").toString(), QStringLiteral("shuffle"));
        QVERIFY(!shapes[1]->isVisible());
        driver.handBack();
    }
};

PELMORA_TEST_MAIN_GUI(PanelSymbolsTest)
#include "tst_PanelSymbols.moc"
