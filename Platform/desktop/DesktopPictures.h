#pragma once

#include "Platform/Async.h"
#include "Platform/desktop/Screens.h"
#include "Platform/pictures/PictureDecoder.h"
#include "Platform/pictures/PictureScaling.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <optional>
#include <utility>

namespace Platform {

class DesktopPortal;
class PhaseOfHour;

// Why a desktop picture couldn't be set. The description is the user's sentence.
class DesktopPictureError : public std::exception
{
public:
    enum class Kind {
        unreadable,    // the file is missing or no picture we can decode
        noDisplay,     // the screen is gone, or has no identity to keep its picture under
        displayServer, // the desktop refused or could not be reached
    };

    DesktopPictureError(Kind kind, QString description);

    // The errors every desktop gives, with their texts.
    static DesktopPictureError notSet();                       // displayServer
    static DesktopPictureError unreadable(const QString &path); // unreadable, naming the file
    static DesktopPictureError noDisplay();                     // noDisplay

    Kind kind() const { return m_kind; }
    QString description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_description;
    QByteArray m_what;
};

// The desktop as both programs see it: its screens, and the picture each screen shows
// on the current desktop (EWMH desktops stand in for Spaces).
class Workspace : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The connected screens in the system's order, the primary first.
    virtual QList<Screen> screens() = 0;
    // What the screen shows on the current desktop: the file URL of a picture one of
    // our programs set, another URL when another program painted the desktop, none when
    // nothing is known.
    virtual std::optional<QUrl> desktopImageURL(const Screen &screen) = 0;
    // The same for several screens at once, in their order.
    virtual QList<std::optional<QUrl>> desktopImageURLs(const QList<Screen> &screens);
    // The same as of the desktop's last announced change, for a watch that asks again
    // and again: a change shows once its announcement has arrived, and asking costs no
    // round trip to the display server meanwhile. By default desktopImageURLs.
    virtual QList<std::optional<QUrl>> announcedImageURLs(const QList<Screen> &screens);
    // Sets the picture of this screen on the current desktop only, scaled proportionally
    // to fill the screen and clipped. Throws DesktopPictureError.
    virtual QCoro::Task<> setDesktopImage(QUrl url, Screen screen) = 0;

    struct MultipleSet {
        QStringList set;            // the display UUIDs that show the picture now
        std::exception_ptr failure; // a DesktopPictureError when not all of them do
    };
    // Sets the picture on several screens as one change. By default one screen after
    // another, stopping at the first that fails; a workspace that paints them together
    // sets all of them or none.
    virtual QCoro::Task<MultipleSet> setDesktopImages(QUrl url, QList<Screen> screens);

    // Whether the desktop can still be reached; once it can't, the session is over.
    virtual bool isConnected() const { return true; }
    // Whether pictures prepared for the screens are kept for later sets and desktop
    // switches, or let go once the desktop holds what was set.
    virtual void setKeepsPictures(bool keeps) { Q_UNUSED(keeps); }
    // Whether what is set belongs on every desktop ("Use on all Spaces"). A desktop that
    // keeps a picture per desktop itself is then given it for all of them when it is set,
    // so that nothing needs writing when the user switches.
    virtual void setSpansDesktops(bool spans) { Q_UNUSED(spans); }
    // The light or dark appearance that a picture following it shows its image for;
    // none (light) until given. Where the desktop shows what we hand it, the picture
    // changes with the appearance.
    virtual void followAppearance(DesktopPortal *portal) { Q_UNUSED(portal); }
    // The phase of the hour that a picture following the sun shows its image for; none
    // (its appearance's image) until given.
    virtual void followHour(PhaseOfHour *phase) { Q_UNUSED(phase); }

    // The process's workspace: the backend chosen for this session (DesktopChoice.h)
    // unless a test put another in place.
    static Workspace &shared();
    // Replaces the shared workspace (nullptr puts back the chosen one); the caller keeps ownership.
    static void setShared(Workspace *workspace);

signals:
    void screensChanged();
    void activeSpaceChanged();
};

// Each (desktop, display) picture, kept in one small file that both programs read and
// write under a lock.
struct DesktopPictureState {
    QMap<int, QMap<QString, QString>> desktops; // desktop -> display UUID -> picture path

    bool operator==(const DesktopPictureState &) const = default;

    QByteArray encode() const;
    // Lenient: entries that are not a desktop number, a display and an absolute path
    // are left out; anything unreadable is the empty state.
    static DesktopPictureState decode(const QByteArray &json);
    // The empty state when the file is missing. One that can't be read or is no object
    // with a "desktops" object is the empty state too, logged once per file.
    static DesktopPictureState read(const QString &path);
    // Replaces the file atomically; call it under the lock. An unreadable file there is
    // set aside first, as "<name>.unreadable" or the next free name; when it can't be,
    // nothing is written.
    bool write(const QString &path, QString *error = nullptr) const;

    // $XDG_DATA_HOME/<bundle id>/desktop-pictures.json
    static QString defaultPath();
};

// Holds the cross-process lock of the state file at `statePath` while it lives
// (flock on a file beside it). Blocks until the lock is had.
class DesktopPictureStateLock
{
public:
    explicit DesktopPictureStateLock(const QString &statePath);
    ~DesktopPictureStateLock();
    DesktopPictureStateLock(const DesktopPictureStateLock &) = delete;
    DesktopPictureStateLock &operator=(const DesktopPictureStateLock &) = delete;

    bool isLocked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Any picture file: HEIF through libheif (its primary image), others through Qt's
// image readers, in a child process under limits (Platform/pictures/PictureDecoder.h). A null
// image and the reason in `error` when it can't be decoded or the decoder fails.
QImage decodePicture(const QString &path, QString *error = nullptr);
// The same, scaledToFill() to each of the sizes in the child, so that this process never
// holds the full decode: one picture a size, in their order, or none and the reason.
// In the dark, the image the file shows in the dark appearance, and `isDarkFrame` true,
// when the file names one; with a phase, the phase's image of a file that names the
// sun's places, and `isPhaseFrame` true; its primary image otherwise.
QList<QImage> decodePictureScaled(const QString &path, const QList<QSize> &sizes, QString *error = nullptr,
                                  const PictureDecoder::Frame &frame = {}, bool *isDarkFrame = nullptr,
                                  bool *isPhaseFrame = nullptr);

// A workspace that only remembers, for tests.
class FakeWorkspace final : public Workspace
{
    Q_OBJECT
public:
    using Workspace::Workspace;

    QList<Screen> screenList;
    QMap<QString, QUrl> pictures; // display UUID -> what the system reports
    QSet<QString> failing;        // display UUIDs whose set fails
    bool reportsSets = true;      // false: a set never shows in `pictures`
    Clock::Duration setDelay{0};  // each set first waits this long on the shared clock
    int screenQueries = 0;
    QList<std::pair<QString, QUrl>> sets; // every successful set, in order

    QList<Screen> screens() override;
    std::optional<QUrl> desktopImageURL(const Screen &screen) override;
    QCoro::Task<> setDesktopImage(QUrl url, Screen screen) override;
};

} // namespace Platform
