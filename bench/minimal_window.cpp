// The peer the start-up and memory benchmarks measure against: a minimal Qt Quick window,
// in a program of its own that links Qt Quick alone, as a bare Qt Quick application does.
//
//   minimal-window               shows the window and ends at its first swapped frame
//   minimal-window --resident    a second after the first frame, prints "open <VmRSS KiB>"
//                                and "part <name> <KiB>" for what holds it, and ends

#include "bench/BenchSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

namespace {

long long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const bool resident = QCoreApplication::arguments().contains(QStringLiteral("--resident"));
    QQuickWindow window;
    window.resize(1000, 780);
    window.setColor(Qt::white);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&window, resident] {
        QObject::disconnect(&window, &QQuickWindow::frameSwapped, &window, nullptr);
        if (!resident) {
            std::printf("frame\n");
            std::fflush(stdout);
            QCoreApplication::exit(0);
            return;
        }
        QTimer::singleShot(1000, [] {
            std::printf("open %lld\n", residentKiB());
            for (const auto &[name, kib] : Bench::residentParts())
                std::printf("part %s %lld\n", name.constData(), qlonglong(kib));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
    window.show();
    return QCoreApplication::exec();
}
