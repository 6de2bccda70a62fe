#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QObject;
class QQuickWindow;

// Whether a window rests once nothing in it changes. Qt Quick renders every exposed
// window while any animation of the process runs, so one animation, timer or spinner
// left running anywhere shows as frames swapped by a window that should be still.
namespace StillWindow {

// What runs under `root` (its items, and the objects each of them holds): animations,
// animators, timers, spinning busy indicators and pictures still loading, each named with
// the QML file it is in.
QStringList running(QObject *root);
// The same over every window of the process.
QStringList runningEverywhere();

struct Watch {
    bool settled = false;   // a quiet interval came before the deadline
    int frames = 0;         // swapped over the interval counted after that
    QStringList running;    // what ran meanwhile, to name the culprit
    QStringList runningAtFirstFrame; // and what ran when the first of them came
    QList<qint64> at;       // when each counted frame came, in ms into the interval
    bool still() const { return settled && frames == 0; }
    QString describe() const;
};

// Call once the window's entrance has reached its end values. Waits (at most
// `timeoutMs`) until nothing runs in the window and it has swapped no frame for
// `quietMs` — the frame that draws the end values may still be on its way — then counts
// the frames it swaps over another `quietMs`. A window at rest swaps none however slow the machine is; a window
// with something running never settles or swaps frames in the counted interval.
Watch watch(QQuickWindow *window, int quietMs = 1200, int timeoutMs = 20000);

} // namespace StillWindow
