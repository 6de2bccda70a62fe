#pragma once

#include "Platform/Async.h"
#include "Platform/DesktopPictures.h"
#include "Platform/X11RootPixmap.h"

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
class X11Workspace final : public Workspace
{
    Q_OBJECT
public:
    // $DISPLAY and the default record of pictures.
    explicit X11Workspace(QObject *parent = nullptr);
    X11Workspace(const QByteArray &displayName, const QString &statePath, QObject *parent = nullptr);
    ~X11Workspace() override;

    bool isConnected() const;
    // Whether this process repaints the root on desktop switches.
    bool isPainter() const { return m_isPainter; }
    // A repaint is under way or asked for.
    bool isRepainting() const { return m_repainting; }
    int currentDesktop() const;

    QList<Screen> screens() override;
    std::optional<QUrl> desktopImageURL(const Screen &screen) override;
    QCoro::Task<> setDesktopImage(QUrl url, Screen screen) override;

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
        bool operator==(const ScaledKey &) const = default;
    };
    struct Decoded {
        std::shared_ptr<const QImage> image;
        QString error;
    };
    using Picture = std::shared_ptr<const QImage>;
    friend size_t qHash(const FileKey &key, size_t seed) noexcept
    {
        return qHashMulti(seed, key.path, key.modified, key.size);
    }
    friend size_t qHash(const ScaledKey &key, size_t seed) noexcept
    {
        return qHashMulti(seed, qHash(key.file, 0), key.size.width(), key.size.height());
    }

    static std::optional<FileKey> fileKey(const QString &path);
    static QCoro::Task<> setPicture(QPointer<X11Workspace> self, QUrl url, Screen screen);
    static QCoro::Task<Picture> decodedPicture(QPointer<X11Workspace> self, FileKey file);
    static QCoro::Task<Picture> scaledPicture(QPointer<X11Workspace> self, FileKey file, QSize size);
    static QCoro::Task<> repaintLoop(QPointer<X11Workspace> self);
    static QCoro::Task<X11::PaintResult::Outcome> repaintOnce(QPointer<X11Workspace> self);
    static QCoro::Task<> forgetOriginalLater(QPointer<X11Workspace> self, Cancellation cancellation);

    // From the socket, or only what xcb has queued already.
    void processEvents(bool readSocket);
    void activeDesktopChanged();
    void screensChangedSoon();
    bool claimPainter();
    void requestRepaint();
    Picture cachedScaled(const ScaledKey &key);
    void keepScaled(const ScaledKey &key, const Picture &picture);
    void keepOriginal(const FileKey &file, const Picture &picture);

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

    // The last decoded picture, kept a little while for the next monitor of another
    // size, and the pictures scaled for monitors, kept for re-sets and desktop switches.
    std::optional<std::pair<FileKey, Picture>> m_original;
    Cancellation m_forgetOriginal;
    QList<std::pair<ScaledKey, Picture>> m_scaled; // most recent first
    QHash<FileKey, SharedResult<Decoded>> m_decoding;
    QHash<ScaledKey, SharedResult<Picture>> m_scaling;
};

} // namespace Platform
