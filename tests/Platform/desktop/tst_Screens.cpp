/*
 * Checks how a monitor gets a lasting UUID and how its name is read from its EDID. The two helpers
 * build EDID blocks byte by byte, so each test can change one thing and see whether the result
 * follows. Fixed UUIDs pin the derivation for inputs without an EDID; the comparisons after them
 * show which inputs tell two monitors apart.
 */
#include "Platform/desktop/Screens.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QRegularExpression>

using Platform::displayUUID;
using Platform::edidMonitorName;

namespace {

// A 128-byte EDID base block whose four descriptors are as given (18 bytes each).
QByteArray edid(const QList<QByteArray> &descriptors)
{
    // The length is given because the header starts with a zero byte, where a C string would end.
    QByteArray block("\x00\xff\xff\xff\xff\xff\xff\x00", 8);
    // 8 header bytes and 46 of filler put the first descriptor at byte 54; four of 18 bytes then
    // reach byte 126.
    block += QByteArray(46, '\x11');
    // A descriptor not given becomes filler, a short one is padded with spaces and a long one is
    // cut to 18 bytes.
    for (int i = 0; i < 4; ++i)
        block += descriptors.value(i, QByteArray(18, '\x01')).leftJustified(18, '\x20', true);
    // The last byte of an EDID block is its checksum; it is left at zero here, not computed.
    block += QByteArray(2, '\0');
    return block;
}

// Five bytes mark the descriptor as a monitor name, and a line feed ends the text, leaving room
// for 12 characters before it.
QByteArray nameDescriptor(const QByteArray &name)
{
    return QByteArray("\x00\x00\x00\xfc\x00", 5) + name + "\n";
}

} // namespace

class ScreensTest : public QObject
{
    Q_OBJECT

private slots:
    void uuids_data()
    {
        QTest::addColumn<QByteArray>("edid");
        QTest::addColumn<QString>("connector");
        QTest::addColumn<QString>("monitor");
        QTest::addColumn<QString>("expected"); // empty: no UUID
        // Pinned: a change of the derivation would orphan every stored placement.
        QTest::newRow("connector without EDID") << QByteArray() << "DUMMY0" << "PELMORA-1"
                                                << "31C3556C-E89A-5239-A79E-4C0BC47D6C43";
        QTest::newRow("monitor name alone") << QByteArray() << "" << "PELMORA-2" << "38B7E491-BA05-5C1A-AE90-1D962EBE9978";
        QTest::newRow("nothing to go by") << QByteArray() << "" << "" << "";
    }
    void uuids()
    {
        QFETCH(QByteArray, edid);
        QFETCH(QString, connector);
        QFETCH(QString, monitor);
        QFETCH(QString, expected);
        const auto uuid = displayUUID(edid, connector, monitor);
        // No UUID and an empty expected string compare as equal.
        QCOMPARE(uuid.value_or(QString()), expected);
    }

    void uuidsTellMonitorsApart()
    {
        const QByteArray first = edid({nameDescriptor("DELL U2720Q")});
        QByteArray second = first;
        second[12] = '\x42'; // another serial number
        const QString a = *displayUUID(first, u"DP-1", u"DP-1");
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(a).hasMatch());
        QCOMPARE(*displayUUID(first, u"DP-1", u"another name"), a); // an output's monitor name plays no part
        QVERIFY(*displayUUID(second, u"DP-1", u"DP-1") != a);
        QVERIFY(*displayUUID(first, u"DP-2", u"DP-2") != a);
        QVERIFY(*displayUUID({}, u"DP-1", u"DP-1") != a);
        // The same text gives different UUIDs as a connector and as a monitor name.
        QVERIFY(*displayUUID({}, {}, u"DP-1") != *displayUUID({}, u"DP-1", {}));
    }

    void edidNames_data()
    {
        QTest::addColumn<QByteArray>("edid");
        QTest::addColumn<QString>("name");
        QTest::newRow("name in the second descriptor")
            << edid({QByteArray(18, '\x05'), nameDescriptor("LG ULTRAFINE")}) << "LG ULTRAFINE";
        // 5 + 6 + 1 bytes leave six spaces of padding, which must not end up in the name.
        QTest::newRow("padded name") << edid({nameDescriptor("Studio")}) << "Studio";
        QTest::newRow("no name descriptor") << edid({}) << "";
        // The right length, but without the header.
        QTest::newRow("not an EDID") << QByteArray(128, '\0') << "";
        // The name, in bytes 54 to 71, survives the cut to 100 bytes, so it is the length that
        // rules the block out.
        QTest::newRow("too short") << edid({nameDescriptor("Studio")}).left(100) << "";
    }
    void edidNames()
    {
        QFETCH(QByteArray, edid);
        QFETCH(QString, name);
        QCOMPARE(edidMonitorName(edid), name);
    }
};

PELMORA_TEST_MAIN_CORE(ScreensTest)
#include "tst_Screens.moc"
