#pragma once

#include "Platform/desktop/DesktopPictures.h"
#include "Platform/desktop/FrameSource.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QRect>

#include <sys/types.h>

class QLocalSocket;

namespace Platform {

// sway (and its IPC, which other wlroots compositors share): outputs and their
// backgrounds. sway draws each output's background with one swaybg it starts for all
// outputs; its IPC doesn't say what that shows, so what each output shows is read back
// from that swaybg's command line. sway has no per-workspace backgrounds: one picture
// per output shows on every workspace.
class SwayWorkspace final : public Workspace
{
    Q_OBJECT
public:
    // An empty path: the compositor of $SWAYSOCK.
    explicit SwayWorkspace(const QString &socketPath = {}, QObject *parent = nullptr);
    ~SwayWorkspace() override;

    // Output name -> the image file swaybg shows there; "*" stands for every output
    // without an entry of its own, an empty path for an entry without an image.
    static QHash<QString, QString> backgroundsOf(const QList<QByteArray> &swaybgArguments);
    // Whether sway passes the path on verbatim when it is quoted for its command
    // ('…' inside "…", which its shell-like expansion leaves alone).
    static bool isQuotable(const QString &path);

    bool isConnected() const override;
    // The active outputs in sway's order; the first stands in for a primary, which sway
    // doesn't have.
    QList<Screen> screens() override;
    std::optional<QUrl> desktopImageURL(const Screen &screen) override;
    QList<std::optional<QUrl>> announcedImageURLs(const QList<Screen> &screens) override;
    QCoro::Task<> setDesktopImage(QUrl url, Screen screen) override;
    // A picture of ours that follows the appearance is set again from its other image,
    // on each output that shows it, when the appearance changes.
    void followAppearance(DesktopPortal *portal) override;
    void followHour(PhaseOfHour *phase) override;

private:
    struct Output {
        QString name;
        QRect rect;   // logical
        QSize pixels; // what a picture for it is prepared at
        Screen screen;
    };

    void readMessages();
    void requestOutputs();
    void takeOutputs(const QByteArray &json);
    void waitForOutputs();
    void lost();
    std::optional<Output> output(const QString &name) const;

    // The swaybg of this compositor, found anew (`rescan`) or only re-read when the one
    // found last still runs with the same arguments.
    void readBackgrounds(bool rescan);
    std::optional<QUrl> imageURL(const Screen &screen) const;
    static QCoro::Task<> setPicture(QPointer<SwayWorkspace> self, QUrl url, Screen screen);
    // The image the appearance and the hour ask for.
    PictureDecoder::Frame frame() const;
    void appearanceChanged();
    static QCoro::Task<> reframe(QPointer<SwayWorkspace> self);

    QString m_socketPath;
    QLocalSocket *m_socket = nullptr;
    QByteArray m_buffer;
    bool m_connected = false;
    int m_outputRequests = 0;
    bool m_outputsKnown = false;
    QList<Output> m_outputs;

    uid_t m_uid = uid_t(-1);          // the compositor's
    unsigned long long m_swayStart = 0; // its start, in clock ticks since boot; 0 unknown
    pid_t m_swaybg = 0;
    QByteArray m_swaybgCommand;
    QHash<QString, QString> m_backgrounds;

    FrameSource m_frames;
    bool m_reframing = false;
    bool m_reframeWanted = false;
};

} // namespace Platform
