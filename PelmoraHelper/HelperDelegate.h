#pragma once

#include "Pelmora/desktop/Placements.h"
#include "Platform/Async.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace Platform {
class Workspace;
} // namespace Platform

// The helper program's one object. It carries each display's recorded placement onto
// every desktop: whenever the current desktop or the screens change it applies the
// placements at once and again 0.6 s and 2.0 s later, and logs when the last of these
// has ended; only pictures that lie beneath the application's "Wallpapers" folder are
// set. Every 1.5 s it watches for the user replacing a placed picture and records such
// a release in "released.json".
//
// Everything runs on the main thread, and passes and ticks never overlap: they wait
// their turn in one queue, since a set may wait for a picture to be decoded.
class HelperDelegate : public QObject
{
    Q_OBJECT
public:
    HelperDelegate(Platform::Workspace &workspace, QString appID, QObject *parent = nullptr);
    ~HelperDelegate() override;

    // The application's identifier as the helper's build settings name it.
    static QString defaultAppID();

    // Observes desktop and screen changes, starts the watch and refreshes once.
    void start();
    // After a desktop or screen change: a pass now, and settle passes 0.6 s and 2.0 s later.
    void refresh();

    QString appID() const { return m_appID; }
    const QMap<QString, qint64> &seen() const { return m_seen; }
    const QMap<QString, QString> &candidates() const { return m_candidates; }
    const QMap<QString, qint64> &unsaved() const { return m_unsaved; }
    const QSet<QString> &settled() const { return m_settled; }

private:
    struct Loaded {
        PlacementFile file;
        QMap<QString, qint64> released; // with `unsaved` merged in
    };
    struct Job {
        enum class Kind { pass, tick };
        Kind kind = Kind::pass;
        bool marksSettled = false;
        bool isLast = false; // the last settle pass of its refresh
        quint64 generation = 0;
    };

    // Nothing when "Use on all Spaces" is off, or when "released.json" was unreadable:
    // just set aside and renewed, or left in place when it couldn't be set aside.
    std::optional<Loaded> load();
    void tick();
    void saveReleased();

    void enqueue(Job job);
    static QCoro::Task<> runJobs(QPointer<HelperDelegate> self);
    static QCoro::Task<> apply(QPointer<HelperDelegate> self, bool marksSettled, quint64 generation);
    static QCoro::Task<> settle(QPointer<HelperDelegate> self, Platform::Clock::Duration delay, bool isLast,
                                Platform::Cancellation cancellation, quint64 generation);
    static QCoro::Task<> watch(QPointer<HelperDelegate> self);

    Platform::Workspace &m_workspace;
    QString m_appID;
    bool m_started = false;
    QMap<QString, qint64> m_seen;        // display -> setAt of the placement last seen showing
    QMap<QString, QString> m_candidates; // display -> a foreign picture seen by one tick
    QMap<QString, qint64> m_unsaved;     // releases not yet written
    bool m_saveFailing = false;          // the last save of `unsaved` failed and was logged
    QSet<QString> m_settled;             // found right by a settle pass of this cycle
    Platform::Cancellation m_settling;   // the settle passes of the latest refresh
    Platform::Cancellation m_stopped;    // ends the watch with the object
    quint64 m_generation = 0;            // counts refreshes; an older cycle's passes stop
    QList<Job> m_jobs;
    bool m_running = false;
    bool m_setSinceRelease = false; // a picture was set since memory was last given back
};

// The application's downloaded pictures: the record folder's "Wallpapers".
QUrl wallpapersURL(const QString &appID);

// A desktop picture's path, compared as text with a placement's; the whole URL text
// for a picture that is no file (another program's).
std::optional<QString> picturePath(const std::optional<QUrl> &url);

// Writes a released record with `released` to the file atomically; false when it failed.
bool writeRecord(const QMap<QString, qint64> &released, const QUrl &url, QString *error = nullptr);
// Replaces the file through a temporary "<name>.new" renamed into place; false when it failed.
bool replaceRecord(const QUrl &url, const QMap<QString, qint64> &released);
