#include "Platform/IdleMemory.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <thread>

namespace {

// Resident kilobytes of one kind ("RssFile", "RssAnon") from /proc/self/status.
qint64 residentKiB(const char *kind)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB$").arg(QLatin1String(kind)),
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

QByteArray work()
{
    QByteArray data(1 << 20, 'x');
    for (int i = 0; i < data.size(); i += 4096)
        data[i] = char(i / 4096);
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex() + QByteArray::number(qHash(data));
}

} // namespace

class IdleMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    // Code pages leave the process and come back from the file as they are used again:
    // the same code gives the same answers afterwards, in this thread and in others.
    void codeLeavesAndComesBackUnchanged()
    {
        const QByteArray before = work();
        const qint64 fileBefore = residentKiB("RssFile");
        QVERIFY(fileBefore > 0);

        const qint64 released = Platform::IdleMemory::release();
        QVERIFY2(released > 0, qPrintable(QString::number(released)));
        const qint64 fileAfter = residentKiB("RssFile");
        QVERIFY2(fileAfter < fileBefore, qPrintable(QStringLiteral("%1 kB, then %2 kB").arg(fileBefore).arg(fileAfter)));

        QCOMPARE(work(), before);
        QByteArray fromThread;
        std::thread other([&] { fromThread = work(); });
        other.join();
        QCOMPARE(fromThread, before);
        // Twice in a row is as harmless.
        Platform::IdleMemory::release();
        QCOMPARE(work(), before);
    }
};

PELMORA_TEST_MAIN_CORE(IdleMemoryTest)
#include "tst_IdleMemory.moc"
