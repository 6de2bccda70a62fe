/*
 * Checks how the kit finds its resource bundle and how a development build is recognised and
 * marked. The bundle tests build folders in the order the lookup tries them, then hold the
 * remembered path against a fresh lookup. The build tests pass identifiers in as text, so the
 * development path can be exercised although this program is itself a release build. Icon tests
 * draw a one-colour icon, have it marked and read single pixels back, so they need no reference
 * pictures.
 */
#include "CorvelKit/DevelopmentBuild.h"
#include "CorvelKit/resource_bundle_accessor.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QSystemTrayIcon>

using namespace CorvelKit;

namespace {
// One flat colour throughout, so a pixel of another colour can only come from the marking.
QIcon plainIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(QColor(30, 60, 200));
    return QIcon(pixmap);
}

// Asks for the size the icon was made at, so that no scaling blurs the pixel; x and y count from
// the top left.
QColor pixel(const QIcon &icon, int size, int x, int y)
{
    return icon.pixmap(QSize(size, size)).toImage().pixelColor(x, y);
}
} // namespace

// Qt Test runs a slot once for each row its namesake ending in _data adds, and QFETCH reads that
// row's columns by name.
class KitResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void bundleIsFoundInCandidateOrder_data()
    {
        QTest::addColumn<QList<bool>>("holdsBundle"); // for candidates 1, 2, 3
        QTest::addColumn<int>("found");              // index, or -1
        QTest::newRow("the program's resources first") << QList<bool>{true, true, true} << 0;
        QTest::newRow("then the kit's own") << QList<bool>{false, true, true} << 1;
        QTest::newRow("then the program's folder") << QList<bool>{false, false, true} << 2;
        QTest::newRow("nowhere") << QList<bool>{false, false, false} << -1;
    }
    // Every candidate folder is created, with or without a bundle in it, so a folder that lacks
    // one must be passed over too.
    void bundleIsFoundInCandidateOrder()
    {
        QFETCH(QList<bool>, holdsBundle);
        QFETCH(int, found);
        QTemporaryDir root;
        QStringList candidates;
        for (qsizetype i = 0; i < holdsBundle.size(); ++i) {
            const QString folder = root.filePath(QString::number(i));
            QDir().mkpath(folder);
            if (holdsBundle[i])
                QDir().mkpath(folder + QStringLiteral("/CorvelKit_CorvelKit.bundle"));
            candidates << folder;
        }
        // A missing candidate folder is passed over.
        candidates.prepend(root.filePath(QStringLiteral("absent")));
        const std::optional<QString> bundle = ResourceBundle::find(candidates);
        if (found < 0) {
            QVERIFY(!bundle);
            return;
        }
        // The absent folder put in front moves each index up by one: found = 1 means
        // candidates[2], which is folder "1" under the root.
        QCOMPARE(bundle, candidates[found + 1] + QStringLiteral("/CorvelKit_CorvelKit.bundle"));
    }

    void kitResourcesComeFromTheKitAndStayPut()
    {
        const QStringList candidates = ResourceBundle::candidateFolders();
        QCOMPARE(candidates.size(), 3);
        QCOMPARE(candidates[1], QStringLiteral(":/CorvelKit"));
        QCOMPARE(candidates[2], QCoreApplication::applicationDirPath());
        QVERIFY(candidates[0].endsWith(QStringLiteral("/share/com.corvelquillmarsh.Pelmora")));
        // Asked for before the rival bundle below exists; this is the answer that has to last.
        const QString first = kitResources();
        QCOMPARE(first, QStringLiteral(":/CorvelKit/CorvelKit_CorvelKit.bundle"));
        QVERIFY(QFileInfo(first + QStringLiteral("/Sounds/success.wav")).isFile());

        // A bundle appearing later where a new lookup would look first changes nothing.
        const QString installed = candidates[0] + QStringLiteral("/CorvelKit_CorvelKit.bundle");
        QVERIFY(QDir().mkpath(installed));
        // Proves that the new bundle would win a fresh lookup; without this the next comparison
        // would say nothing about remembering.
        QCOMPARE(ResourceBundle::find(candidates), installed);
        QCOMPARE(kitResources(), first);
        // Clears the folder away so that later runs start without it; rmpath also removes parents
        // left empty.
        QDir(installed).removeRecursively();
        QDir().rmpath(candidates[0]);
    }

    void developmentIdentifiers_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("development");
        QTest::addColumn<QString>("release");
        QTest::newRow("development") << "com.corvelquillmarsh.Pelmora.dev" << true << "com.corvelquillmarsh.Pelmora";
        QTest::newRow("release") << "com.corvelquillmarsh.Pelmora" << false << QString();
        QTest::newRow(".dev elsewhere") << "com.corvelquillmarsh.dev.Pelmora" << false << QString();
        QTest::newRow("other letter case") << "com.corvelquillmarsh.Pelmora.DEV" << false << QString();
        QTest::newRow("no dot") << "com.corvelquillmarsh.Pelmoradev" << false << QString();
        // The suffix alone counts as a development identifier: its release identifier is an empty
        // string, not a missing one.
        QTest::newRow("only .dev") << ".dev" << true << "";
        QTest::newRow("none") << QString() << false << QString();
    }
    void developmentIdentifiers()
    {
        QFETCH(QString, identifier);
        QFETCH(bool, development);
        QFETCH(QString, release);
        QCOMPARE(DevelopmentBuild::isDevelopmentIdentifier(identifier), development);
        const std::optional<QString> releaseIdentifier = DevelopmentBuild::releaseIdentifier(identifier);
        // A release identifier is given exactly when the identifier is a development one, so the
        // two functions have to agree on every row.
        QCOMPARE(releaseIdentifier.has_value(), development);
        if (development)
            QCOMPARE(*releaseIdentifier, release);
    }

    void thisBuildIsNoDevelopmentBuild()
    {
        QVERIFY(!DevelopmentBuild::isDevelopmentBuild());
        QCOMPARE(DevelopmentBuild::releaseBundleIdentifier(), std::nullopt);
        QVERIFY(!DevelopmentBuild::isReleaseCopyRunning());
    }

    void markedLabel_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("marked");
        QTest::newRow("labelled") << "Pelmora" << "Pelmora, development build";
        // A null string means no label and gets no comma, unlike the empty but non-null string in
        // the next row.
        QTest::newRow("no label") << QString() << "development build";
        QTest::newRow("empty label counts") << QStringLiteral("") << ", development build";
    }
    void markedLabel()
    {
        QFETCH(QString, label);
        QFETCH(QString, marked);
        QCOMPARE(DevelopmentBuild::markedLabel(label), marked);
    }

    void markedIconHasAnOrangeDotInItsTopTrailingCorner_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("22 px") << 22 << false;
        QTest::newRow("44 px") << 44 << false;
        QTest::newRow("22 px, right to left") << 22 << true;
    }
    void markedIconHasAnOrangeDotInItsTopTrailingCorner()
    {
        QFETCH(int, size);
        QFETCH(bool, rightToLeft);
        // The direction is set back before any pixel is read, so the dot has to be placed while
        // markedIcon runs.
        QGuiApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        const QIcon marked = DevelopmentBuild::markedIcon(plainIcon(size));
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        // Measures are given for a 22-pixel icon and scaled. The dot's centre is at (18, 5) for 22
        // px, at (36, 10) for 44 px, and at (4, 5) for 22 px right to left.
        const double unit = size / 22.0;
        // The dot: 6 × 6 at 1 from the trailing edge and 2 from the top.
        const int centreX = int(rightToLeft ? (1 + 3) * unit : size - (1 + 3) * unit);
        const int centreY = int((2 + 3) * unit);
        const QColor dot = pixel(marked, size, centreX, centreY);
        QCOMPARE(dot, QColor(255, 149, 0));
        // The rest of the icon is untouched.
        QCOMPARE(pixel(marked, size, size / 2, size / 2), QColor(30, 60, 200));
        // The mirror image of the dot's centre, x = 4 for 22 px left to right, which catches a dot
        // drawn on the wrong side or on both.
        const int otherCorner = int(rightToLeft ? size - 4 * unit : 4 * unit);
        QCOMPARE(pixel(marked, size, otherCorner, centreY), QColor(30, 60, 200));
    }

    void markChangesATrayIconOnlyInADevelopmentBuild()
    {
        QSystemTrayIcon item;
        item.setIcon(plainIcon(22));
        item.setToolTip(QStringLiteral("Pelmora"));
        // Differs from the development suffix only in its capital letter, so neither tooltip nor
        // icon may change.
        DevelopmentBuild::mark(item, QStringLiteral("com.corvelquillmarsh.Pelmora.Dev"));
        QCOMPARE(item.toolTip(), QStringLiteral("Pelmora"));
        // (18, 5) is the centre of the dot on a 22-pixel icon read left to right.
        QCOMPARE(pixel(item.icon(), 22, 18, 5), QColor(30, 60, 200));
        // This build is a release build: the plain call leaves it alone too.
        DevelopmentBuild::mark(item);
        QCOMPARE(item.toolTip(), QStringLiteral("Pelmora"));

        // An identifier passed in takes the place of the program's own, which lets a release build
        // reach the marking.
        DevelopmentBuild::mark(item, QStringLiteral("com.corvelquillmarsh.Pelmora.dev"));
        QCOMPARE(item.toolTip(), QStringLiteral("Pelmora, development build"));
        QCOMPARE(pixel(item.icon(), 22, 18, 5), QColor(255, 149, 0));
        // Marked twice, it says so twice; the application marks once.
        DevelopmentBuild::mark(item, QStringLiteral("com.corvelquillmarsh.Pelmora.dev"));
        QCOMPARE(item.toolTip(), QStringLiteral("Pelmora, development build, development build"));
    }
};

PELMORA_TEST_MAIN_WIDGETS(KitResourcesTest)
#include "tst_KitResources.moc"
