// The script Plasma's shell runs, run here against a small stand-in for the shell's
// scripting objects, and the matching of its desktops to our screens.

#include "Platform/desktop/PlasmaWorkspace.h"
#include "support/TestEnvironment.h"

#include <QJSEngine>
#include <QtTest>

using Platform::PlasmaWorkspace;
using Platform::Screen;

namespace {

// What one run of the script left behind. An empty error means the stubs and the script both
// evaluated and the script printed once; answer can still be unset then, if the printed text was
// not one parseAnswer accepts.
struct Run {
    QString error;
    std::optional<PlasmaWorkspace::Answer> answer;
    QVariantList writes;
    // Stays false unless the stubs' global of that name turns true, which is how a test learns
    // that text from a picture path was run as code.
    bool evilRan = false;
};

// Runs the script in an engine of its own, so nothing one run writes is seen by the next. The
// stubs go in first, then the script; the outcome is read back from the globals printed, writes
// and evilRan. Without a wallpaper the script just reads. Each early return leaves answer unset
// and says why in error.
Run run(const std::optional<PlasmaWorkspace::Wallpaper> &wallpaper)
{
    QJSEngine engine;
    Run result;
    QFile file(QStringLiteral(PELMORA_SOURCE_DIR "/tests/fixtures/plasma-shell.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    // Evaluated in the global scope, so what the fixture defines is there for the script;
    // evaluated the other way round, the script would find none of it.
    const QJSValue stubs = engine.evaluate(QString::fromUtf8(file.readAll()));
    // QJSEngine hands an exception thrown in the script back as an error value instead of throwing
    // in C++, so each evaluation has to be checked.
    if (stubs.isError()) {
        result.error = stubs.toString();
        return result;
    }
    const QJSValue value = engine.evaluate(PlasmaWorkspace::script(wallpaper));
    if (value.isError()) {
        result.error = value.toString();
        return result;
    }
    const QJSValue printed = engine.globalObject().property(QStringLiteral("printed"));
    // The answer is whatever was printed, so it has to be one piece. If printed were missing, its
    // length would be undefined, which converts to 0 and is reported as "printed 0 times".
    if (printed.property(QStringLiteral("length")).toInt() != 1) {
        result.error = QStringLiteral("printed %1 times").arg(printed.property(QStringLiteral("length")).toInt());
        return result;
    }
    result.answer = PlasmaWorkspace::parseAnswer(printed.property(0).toString());
    // Turned into plain variants here, because the engine that owns the JavaScript values is gone
    // when this function returns.
    result.writes = engine.globalObject().property(QStringLiteral("writes")).toVariant().toList();
    result.evilRan = engine.globalObject().property(QStringLiteral("evilRan")).toBool();
    return result;
}

// Every screen gets the same UUID, so a test that tells screens apart can do so by their frames
// alone.
Screen screen(const QRect &frame)
{
    Screen s;
    s.frame = frame;
    s.displayUUID = QStringLiteral("00000000-0000-0000-0000-000000000000");
    return s;
}

// A desktop using the image plugin, its picture left at the default.
PlasmaWorkspace::Desktop desktop(int id, const QRect &geometry)
{
    PlasmaWorkspace::Desktop d;
    d.screen = id;
    d.geometry = geometry;
    d.plugin = QStringLiteral("org.kde.image");
    return d;
}

} // namespace

// Each slot ending in _data feeds rows to the slot of the same name. The first three tests run the
// real script through run(); the last two call PlasmaWorkspace's parsing and matching directly,
// with no engine.
class PlasmaScript : public QObject
{
    Q_OBJECT

private slots:
    // Reading lists the current activity's desktops and sets nothing.
    void readsTheCurrentDesktops()
    {
        const Run r = run(std::nullopt);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QVERIFY(r.answer);
        QVERIFY(!r.answer->set);
        QCOMPARE(r.writes.size(), 0);
        QCOMPARE(r.answer->desktops.size(), 3);
        QCOMPARE(r.answer->desktops[0], desktop(0, QRect(0, 0, 1920, 1080)));
        QCOMPARE(r.answer->desktops[1].plugin, QStringLiteral("org.kde.color"));
        QCOMPARE(r.answer->desktops[1].geometry, QRect(1920, 0, 1280, 1024));
        // A desktop that is on no screen is still listed, with -1 for its screen.
        QCOMPARE(r.answer->desktops[2].screen, -1);
        // Another activity's picture is still in use.
        QVERIFY(r.answer->inUse.contains(QStringLiteral("file:///elsewhere.png")));
    }

    // Whatever the path holds reaches the shell as the string it is.
    void picturePathIsData_data()
    {
        QTest::addColumn<QString>("image");
        QTest::newRow("plain") << QStringLiteral("file:///home/a/Desktop Pictures/p.png");
        QTest::newRow("quotes") << QStringLiteral("file:///a\"b'c.png");
        // The path holds a backslash followed by a quote. Escaping quotes alone would give two
        // backslashes and a quote: an escaped backslash, then the end of the string, and evil()
        // would run.
        QTest::newRow("backslash") << QStringLiteral("file:///a\\\"; evil(); \"\\.png");
        QTest::newRow("line break") << QStringLiteral("file:///a\nevil();\r\n.png");
        // Closes the string and the object around it, then opens a new one, so that the rest would
        // still parse.
        QTest::newRow("breaking out") << QStringLiteral("\"}; evil(); var x = {\"a\": \"");
        // JSON allows these two characters unescaped in a string, but JavaScript counts them as
        // line ends, and before ES2019 they broke a string literal.
        QTest::newRow("line separators") << QStringLiteral("file:///a\u2028evil();\u2029.png");
        QTest::newRow("template and comment") << QStringLiteral("${evil()}`*/ evil(); /*");
        // The last character lies beyond 16 bits and is a surrogate pair in a QString; both halves
        // have to come through.
        QTest::newRow("not Latin") << QStringLiteral("file:///Обои/壁紙 🌄.png");
    }
    void picturePathIsData()
    {
        QFETCH(QString, image);
        // Screen and geometry are those of the second desktop in the stubs, so the script has no
        // reason to refuse.
        const Run r = run(PlasmaWorkspace::Wallpaper{1, QRect(1920, 0, 1280, 1024), image});
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QVERIFY(!r.evilRan);
        QVERIFY(r.answer && r.answer->set);
        const QVariantList writes = r.writes;
        QCOMPARE(writes.size(), 2);
        for (const QVariant &write : writes) {
            const QVariantMap w = write.toMap();
            // The id written to is 2 although the screen asked for is 1: the shell numbers the two
            // separately.
            QCOMPARE(w.value(QStringLiteral("id")).toInt(), 2);
            QCOMPARE(w.value(QStringLiteral("group")).toString(), QStringLiteral("Wallpaper/org.kde.image/General"));
        }
        // The order counts as well: the fill mode is written before the picture.
        QCOMPARE(writes[0].toMap().value(QStringLiteral("key")).toString(), QStringLiteral("FillMode"));
        QCOMPARE(writes[0].toMap().value(QStringLiteral("value")).toInt(), 2);
        QCOMPARE(writes[1].toMap().value(QStringLiteral("key")).toString(), QStringLiteral("Image"));
        QCOMPARE(writes[1].toMap().value(QStringLiteral("value")).toString(), image);
        // The desktop now shows it with the image plugin, and says so.
        QCOMPARE(r.answer->desktops[1].plugin, QStringLiteral("org.kde.image"));
        // This desktop started out with the colour plugin, as readsTheCurrentDesktops shows, so
        // the answer has to be put together after the writes.
        QCOMPARE(r.answer->desktops[1].image, image);
    }

    // A desktop whose screen moved since it was read, or is another activity's, is
    // left alone.
    void setsOnlyTheDesktopAskedFor_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QRect>("geometry");
        // The size is right for screen 1, but that screen's corner is at 1920,0.
        QTest::newRow("screen moved") << 1 << QRect(0, 0, 1280, 1024);
        // Here the corner is right and the size is not: screen 0 is 1920x1080.
        QTest::newRow("screen resized") << 0 << QRect(0, 0, 2560, 1440);
        // This is screen 0's geometry, so a match on geometry alone would set the wrong desktop.
        QTest::newRow("no such screen") << 5 << QRect(0, 0, 1920, 1080);
        // The stubs do list a desktop whose screen is -1; asking for -1 must not pick it.
        QTest::newRow("no screen") << -1 << QRect(0, 0, 1920, 1080);
    }
    void setsOnlyTheDesktopAskedFor()
    {
        QFETCH(int, screen);
        QFETCH(QRect, geometry);
        const Run r = run(PlasmaWorkspace::Wallpaper{screen, geometry, QStringLiteral("file:///p.png")});
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QVERIFY(r.answer);
        // Refusing is not an error: the script still prints a proper answer, with set false.
        QVERIFY(!r.answer->set);
        QCOMPARE(r.writes.size(), 0);
    }

    void answersThatAreNot_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("not JSON") << QStringLiteral("TypeError: desktops is not a function");
        QTest::newRow("an array") << QStringLiteral("[]");
        // The flag alone is not enough; an answer has to carry its list of desktops.
        QTest::newRow("no desktops") << QStringLiteral("{\"set\":true}");
        QTest::newRow("desktops not a list") << QStringLiteral("{\"desktops\":{}}");
    }
    void answersThatAreNot()
    {
        QFETCH(QString, text);
        QVERIFY(!PlasmaWorkspace::parseAnswer(text));
    }

    // The expected list has one entry for each screen, in the screens' order: the desktop that
    // belongs to it, or -1 for none.
    void matchesDesktopsToScreens_data()
    {
        QTest::addColumn<QList<QRect>>("desktops");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QList<int>>("expected");
        const QRect left(0, 0, 1920, 1080), right(1920, 0, 1920, 1080);
        QTest::newRow("same places") << QList<QRect>{right, left} << QList<QRect>{left, right} << QList<int>{1, 0};
        // The shell counts in scaled pixels: the same order of corners.
        QTest::newRow("scaled") << QList<QRect>{QRect(960, 0, 960, 540), QRect(0, 0, 960, 540)}
                                << QList<QRect>{left, right} << QList<int>{1, 0};
        QTest::newRow("one of two known") << QList<QRect>{left} << QList<QRect>{left, right} << QList<int>{0, -1};
        // No rectangle is equal and the numbers differ, so the desktop stays unmatched even though
        // its corner, 0,0, is also the left screen's.
        QTest::newRow("one scaled of two") << QList<QRect>{QRect(0, 0, 960, 540)} << QList<QRect>{left, right}
                                           << QList<int>{-1, -1};
        // The first desktop starts at y 540 and is the lower one, so the upper screen gets desktop
        // 1 and the lower gets desktop 0.
        QTest::newRow("stacked") << QList<QRect>{QRect(0, 540, 960, 540), QRect(0, 0, 960, 540)}
                                 << QList<QRect>{QRect(0, 0, 1920, 1080), QRect(0, 1080, 1920, 1080)}
                                 << QList<int>{1, 0};
        QTest::newRow("no desktops") << QList<QRect>{} << QList<QRect>{left} << QList<int>{-1};
        QTest::newRow("on no screen") << QList<QRect>{QRect()} << QList<QRect>{left} << QList<int>{-1};
    }
    void matchesDesktopsToScreens()
    {
        QFETCH(QList<QRect>, desktops);
        QFETCH(QList<QRect>, screens);
        QFETCH(QList<int>, expected);
        QList<PlasmaWorkspace::Desktop> listed;
        // An empty rectangle stands for a desktop on no screen and gets -1. The others are
        // numbered by their place in the list, so an expected number reads the same as a place or
        // as a screen number.
        for (qsizetype i = 0; i < desktops.size(); ++i)
            listed.append(desktop(desktops[i].isEmpty() ? -1 : int(i), desktops[i]));
        QList<Screen> ours;
        for (const QRect &frame : screens)
            ours.append(screen(frame));
        QCOMPARE(PlasmaWorkspace::desktopsOfScreens(listed, ours), expected);
    }
};

PELMORA_TEST_MAIN_CORE(PlasmaScript)
#include "tst_PlasmaScript.moc"
