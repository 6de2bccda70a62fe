#pragma once

#include "Platform/Async.h"
#include "Platform/desktop/DesktopPictures.h"
#include "Platform/desktop/X11RootPixmap.h"

#include <QHash>
#include <QHashFunctions>
#include <QPointer>
#include <QSize>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace Platform {

// The X11 desktop: RandR monitors, EWMH desktops, and the pictures both programs keep
// per (desktop, display), painted onto the root window.
//
// Of all our processes on one X display, the owner of an X selection of our own is
// the painter: it alone repaints the root when the current desktop changes, so the
// application and the helper never fight over the root window. Any process paints
// when it sets a picture itself. Decoding and painting run in worker threads.
//
// A picture that follows the appearance shows its dark image while the desktop is dark,
// one that follows the sun its image for the phase of the hour, and the painter paints
// again when the appearance or the phase changes.
class X11Workspace final : public Workspace
{
    Q_OBJECT
public:
    // $DISPLAY and the default record of pictures.
    explicit X11Workspace(QObject *parent = nullptr);
    X11Workspace(const QByteArray &displayName, const QString &statePath, QObject *parent = nullptr);
    ~X11Workspace() override;

    bool isConnected() const override;
    // Whether this process repaints the root on desktop switches.
    bool isPainter() const { return m_isPainter; }
    // A repaint is under way or asked for.
    bool isRepainting() const { return m_repainting; }
    int currentDesktop() const;

    QList<Screen> screens() override;
    std::optional<QUrl> desktopImageURL(const Screen &screen) override;
    // One look at the root for all the screens.
    QList<std::optional<QUrl>> desktopImageURLs(const QList<Screen> &screens) override;
    // From the root's state as last read, until its properties announce a change.
    QList<std::optional<QUrl>> announcedImageURLs(const QList<Screen> &screens) override;
    QCoro::Task<> setDesktopImage(QUrl url, Screen screen) override;
    // All the screens in one paint: all of them set, or none.
    QCoro::Task<MultipleSet> setDesktopImages(QUrl url, QList<Screen> screens) override;

    // Whether pictures scaled for the monitors are kept for later sets and desktop
    // switches (the default), or let go once the X server holds what was painted.
    void setKeepsPictures(bool keeps) override;
    void followAppearance(DesktopPortal *portal) override;
    void followHour(PhaseOfHour *phase) override;

signals:
    // This object published a new root pixmap (after a set or a repaint).
    void rootPainted();

private:
    struct FileKey {
        QString path;
        qint64 modified = 0; // nanoseconds
        qint64 size = 0;
        bool operator==(const FileKey &) const = default;
    };
    struct ScaledKey {
        FileKey file;
        QSize size;
        PictureDecoder::Frame frame;
        bool operator==(const ScaledKey &) const = default;
    };
    // One run of the decoder: a file scaled to several sizes.
    struct DecodeKey {
        FileKey file;
        QList<QSize> sizes;
        PictureDecoder::Frame frame;
        bool operator==(const DecodeKey &) const = default;
    };
    using Picture = std::shared_ptr<const QImage>;
    struct Decoded {
        QList<Picture> pictures; // one a size
        QString error;
    };
    friend size_t qHash(const FileKey &key, size_t seed) noexcept
    {
        return qHashMulti(seed, key.path, key.modified, key.size);
    }
    friend size_t qHash(const DecodeKey &key, size_t seed) noexcept
    {
        size_t hash = qHashMulti(qHash(key.file, seed), key.frame.dark, key.frame.phase);
        for (const QSize &size : key.sizes)
            hash = qHashMulti(hash, size.width(), size.height());
        return hash;
    }

    static std::optional<FileKey> fileKey(const QString &path);
    static QCoro::Task<MultipleSet> setPictures(QPointer<X11Workspace> self, QUrl url, QList<Screen> screens);
    // The file scaled to each size, in their order; decoded once for all sizes not kept.
    // The file's image for the appearance and the hour (PictureDecoder::Frame).
    static QCoro::Task<QList<Picture>> scaledPictures(QPointer<X11Workspace> self, FileKey file, QList<QSize> sizes,
                                                      PictureDecoder::Frame frame);
    static QCoro::Task<> repaintLoop(QPointer<X11Workspace> self);
    static QCoro::Task<X11::PaintResult::Outcome> repaintOnce(QPointer<X11Workspace> self);

    // From the socket, or only what xcb has queued already.
    void processEvents(bool readSocket);
    void activeDesktopChanged();
    void screensChangedSoon();
    bool claimPainter();
    void requestRepaint();
    X11::RootState rootState();
    QList<std::optional<QUrl>> imageURLs(const X11::RootState &state, const QList<Screen> &screens) const;
    static std::optional<QUrl> imageURL(const X11::RootState &state, const QMap<QString, QString> &recorded,
                                        const Screen &screen);
    Picture cachedScaled(const ScaledKey &key);
    void keepScaled(const ScaledKey &key, const Picture &picture);

    QByteArray m_displayName;
    QString m_statePath;
    std::unique_ptr<X11::Connection> m_connection;
    X11::Atoms m_atoms;
    std::uint32_t m_window = 0;
    int m_randrEventBase = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_processing = false;
    bool m_screensChangePending = false;
    bool m_isPainter = false;
    bool m_repainting = false;
    bool m_repaintWanted = false;

    bool m_keepsPictures = true;
    QPointer<DesktopPortal> m_appearance;
    bool isDark() const;
    QPointer<PhaseOfHour> m_hour;
    PictureDecoder::Frame frame() const;
    void appearanceChanged();
    X11::Vouched m_vouched; // what our windows on the root were last seen to vouch for
    // The root's state until a property change of it arrives or we paint.
    std::optional<X11::RootState> m_announced;
    // What the monitors were last read as, until RandR or the root says they changed.
    std::optional<QList<Screen>> m_screens;

    // The pictures scaled for monitors, kept for re-sets and desktop switches.
    QList<std::pair<ScaledKey, Picture>> m_scaled; // most recent first
    QHash<DecodeKey, SharedResult<Decoded>> m_decoding;
};

} // namespace Platform
