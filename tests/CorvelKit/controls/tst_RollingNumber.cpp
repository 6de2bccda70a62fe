// The rolling number's text in the user's locale and the places that roll, and which
// changes animate.
#include "CorvelKit/controls/RollingNumber.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>
#include <QTest>

using CorvelKit::RollingNumberModel;
using Cell = RollingNumberModel::Cell;
// Checks RollingNumberModel in three layers: the static formatting of a value, the static pairing
// of two texts into cells, and a live model that joins both and reports through signals. The pure
// functions run as data tables. The stateful tests set locale and value in order and count signal
// emissions with spies, so their order of calls matters. Cell is registered as a metatype here
// because the cell table carries lists of it through QTest's QVariant-based columns.
Q_DECLARE_METATYPE(Cell)

class RollingNumberTest : public QObject
{
    Q_OBJECT

private slots:
    void formats_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("fractionDigits");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer grouped") << 12345.0 << "en_US" << 0 << "12,345";
        QTest::newRow("integer grouped, German") << 12345.0 << "de_DE" << 0 << "12.345";
        // A half rounds away from zero here, not to the even neighbour: 2.5 gives 3, where
        // half-to-even would give 2.
        QTest::newRow("integer rounds") << 2.5 << "en_US" << 0 << "3";
        QTest::newRow("decimal") << 2.5 << "en_US" << -1 << "2.5";
        QTest::newRow("decimal, German") << 2.5 << "de_DE" << -1 << "2,5";
        QTest::newRow("whole as decimal") << 10.0 << "en_US" << -1 << "10";
        QTest::newRow("three digits at most") << 1.23456 << "en_US" << -1 << "1.235";
        QTest::newRow("negative") << -1234.5 << "en_US" << -1 << "-1,234.5";
    }
    void formats()
    {
        QFETCH(double, value);
        QFETCH(QString, locale);
        QFETCH(int, fractionDigits);
        QFETCH(QString, text);
        // The table writes "no fixed digit count" as -1, since an int column can't hold an empty
        // optional. With nullopt the value shows up to three fraction digits and no padding, so
        // 10.0 gives "10" and 1.23456 gives "1.235".
        const auto digits = fractionDigits < 0 ? std::nullopt : std::optional<int>(fractionDigits);
        QCOMPARE(RollingNumberModel::format(value, QLocale(locale), digits), text);
    }

    // Each cell holds the old character, the new one, and a flag that is true for digit places.
    // The shorter text is padded with empty strings on the left, so from 9 to 10 the ones place
    // pairs "9" with "0" and the tens place pairs "" with "1".
    void placesAlignFromTheRight_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QList<Cell>>("cells");
        QTest::newRow("9 to 10") << "9" << "10" << QList<Cell>{{"", "1", true}, {"9", "0", true}};
        QTest::newRow("10 to 9") << "10" << "9" << QList<Cell>{{"1", "", true}, {"0", "9", true}};
        // The flag doesn't mean "changed": the equal pairs 1, 2 and 3 carry true as well, and just
        // the comma is false.
        QTest::newRow("only the last digit") << "1,234" << "1,235"
                                             << QList<Cell>{{"1", "1", true}, {",", ",", false}, {"2", "2", true},
                                                            {"3", "3", true}, {"4", "5", true}};
        QTest::newRow("unchanged") << "7" << "7" << QList<Cell>{{"7", "7", true}};
    }
    void placesAlignFromTheRight()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QList<Cell>, cells);
        QCOMPARE(RollingNumberModel::cells(from, to), cells);
    }

    void onlyRealChangesAnimate()
    {
        RollingNumberModel model;
        model.setLocale(QLocale(QStringLiteral("en_US")));
        model.setFractionDigits(0);
        QSignalSpy changes(&model, &RollingNumberModel::changesChanged);
        model.setValue(9);
        QCOMPARE(changes.size(), 1);
        model.setValue(10);
        QCOMPARE(changes.size(), 2);
        QVERIFY(model.increasing());
        QCOMPARE(model.text(), QStringLiteral("10"));
        QCOMPARE(model.currentCells().first(), (Cell{"", "1", true}));
        model.setValue(9);
        QVERIFY(!model.increasing());
        // The same value again starts nothing.
        model.setValue(9);
        QCOMPARE(changes.size(), 3);
        // Once played, the place that left goes.
        model.settle();
        // settle() drops the old text, so the cell pairing "1" with "" from the step 10 to 9 is
        // gone and one cell remains.
        QCOMPARE(model.currentCells(), (QList<Cell>{{"9", "9", true}}));
    }

    // Without a locale of its own the number follows the user's when it changes, at once
    // and without rolling; one given its own keeps it.
    void followsALocaleChange()
    {
        // The default locale is shared by the whole process, so it is kept here and put back on
        // the last line.
        const QLocale before;
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        RollingNumberModel model;
        RollingNumberModel fixed;
        fixed.setLocale(QLocale(QStringLiteral("en_US")));
        model.setValue(1234.5);
        fixed.setValue(1234.5);
        model.settle();
        QCOMPARE(model.text(), QStringLiteral("1,234.5"));
        // The spies are attached after the value is set and settled, so they count what the locale
        // change alone causes.
        QSignalSpy text(&model, &RollingNumberModel::textChanged);
        QSignalSpy changes(&model, &RollingNumberModel::changesChanged);

        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        QEvent change(QEvent::LocaleChange);
        // sendEvent delivers before it returns, so the text can be checked straight away. The new
        // default must already be set by then.
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
        QCOMPARE(model.text(), QStringLiteral("1.234,5"));
        QCOMPARE(text.size(), 1);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(fixed.text(), QStringLiteral("1,234.5"));
        // Hearing it again changes nothing.
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
        QCOMPARE(text.size(), 1);
        QLocale::setDefault(before);
    }

    void animations()
    {
        QCOMPARE(RollingNumberModel::animation(false), CorvelKit::Motion::standard());
        QCOMPARE(RollingNumberModel::animation(true), CorvelKit::MotionAnimation::easeInOut(0.15));
    }
};

PELMORA_TEST_MAIN_CORE(RollingNumberTest)
#include "tst_RollingNumber.moc"
