/*
 * Holds what the desktop backends have in common: the errors, the shared Workspace, the record of
 * chosen pictures, the entry points for decoding, and a fake workspace that keeps its pictures in
 * memory. The record is a JSON file of picture paths by desktop and display. Reading it falls back
 * to an empty state, while writing first moves an unusable file out of the way. Programs that
 * change the record do so under DesktopPictureStateLock, which write() expects but doesn't take.
 */
#include "Platform/desktop/DesktopPictures.h"

#include "Platform/Files.h"
#include "Platform/Logging.h"
#include "Platform/Paths.h"
#include "Platform/desktop/DesktopChoice.h"
#include "Platform/pictures/PictureDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Platform {

// MARK: Errors

DesktopPictureError::DesktopPictureError(Kind kind, QString description)
    : m_kind(kind)
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{
}

DesktopPictureError DesktopPictureError::notSet()
{
    return DesktopPictureError(Kind::displayServer, QStringLiteral("The desktop picture couldn't be set."));
}

DesktopPictureError DesktopPictureError::unreadable(const QString &path)
{
    return DesktopPictureError(Kind::unreadable,
                               QStringLiteral("The picture “%1” couldn't be opened.").arg(QFileInfo(path).fileName()));
}

DesktopPictureError DesktopPictureError::noDisplay()
{
    return DesktopPictureError(Kind::noDisplay, QStringLiteral("The display is no longer connected."));
}

// MARK: Shared workspace

namespace {
Workspace *sharedOverride = nullptr;
} // namespace

Workspace &Workspace::shared()
{
    // The override is not owned here: whoever set it must keep it alive until setShared is called
    // again. A null override brings back the real desktop.
    if (sharedOverride)
        return *sharedOverride;
    // Owned by the application object, so that it ends before the event loop's objects do.
    static QPointer<Workspace> desktop;
    // The desktop is chosen at the first call and kept. The QPointer turns null if the object is
    // destroyed, and the next call then chooses again.
    if (!desktop)
        desktop = makeWorkspace(chooseDesktop(DesktopSession::current()), QCoreApplication::instance());
    return *desktop;
}

void Workspace::setShared(Workspace *workspace)
{
    sharedOverride = workspace;
}

QList<std::optional<QUrl>> Workspace::desktopImageURLs(const QList<Screen> &screens)
{
    QList<std::optional<QUrl>> urls;
    for (const Screen &screen : screens)
        urls.append(desktopImageURL(screen));
    return urls;
}

QList<std::optional<QUrl>> Workspace::announcedImageURLs(const QList<Screen> &screens)
{
    return desktopImageURLs(screens);
}

// Sets the screens one after another and stops at the first failure, which is returned and not
// thrown. If the second of three fails, set holds the first one's UUID, failure the second one's
// exception, and the third is untouched.
QCoro::Task<Workspace::MultipleSet> Workspace::setDesktopImages(QUrl url, QList<Screen> screens)
{
    const QPointer<Workspace> self(this);
    MultipleSet result;
    for (const Screen &screen : screens) {
        // The wait in the previous round may have outlived this object, so self is checked before
        // each use.
        if (!self) {
            result.failure = std::make_exception_ptr(DesktopPictureError::notSet());
            break;
        }
        try {
            auto setting = self->setDesktopImage(url, screen);
            co_await setting;
        } catch (...) {
            result.failure = std::current_exception();
            break;
        }
        // A screen without a UUID adds an empty string, so the list still has one entry for each
        // screen that was set.
        result.set.append(screen.displayUUID.value_or(QString()));
    }
    co_return result;
}

// MARK: State

QByteArray DesktopPictureState::encode() const
{
    // JSON keys are text, so desktop 0 is written as "0" and decodeState turns it back into a
    // number: {"desktops":{"0":{"some-uuid":"/pictures/lake.jpg"}}}.
    QJsonObject all;
    for (auto desktop = desktops.cbegin(); desktop != desktops.cend(); ++desktop) {
        QJsonObject pictures;
        for (auto it = desktop->cbegin(); it != desktop->cend(); ++it)
            pictures.insert(it.key(), it.value());
        all.insert(QString::number(desktop.key()), pictures);
    }
    QJsonObject object;
    object.insert(QLatin1String("desktops"), all);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

namespace {

// None for bytes that are no object with a "desktops" object; inside it, lenient.
std::optional<DesktopPictureState> decodeState(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    const QJsonValue desktops = document.object().value(QLatin1String("desktops"));
    // object() is empty for a document that is no object, so the lookup above does no harm before
    // this check.
    if (error.error != QJsonParseError::NoError || !document.isObject() || !desktops.isObject())
        return std::nullopt;
    DesktopPictureState state;
    const QJsonObject all = desktops.toObject();
    for (auto desktop = all.constBegin(); desktop != all.constEnd(); ++desktop) {
        bool ok = false;
        const int index = desktop.key().toInt(&ok);
        // One bad entry is dropped without losing the rest: keys such as "-1" or "x" are skipped.
        if (!ok || index < 0 || !desktop.value().isObject())
            continue;
        const QJsonObject pictures = desktop.value().toObject();
        for (auto it = pictures.constBegin(); it != pictures.constEnd(); ++it) {
            // A value that isn't a string becomes an empty path, which is not absolute and so is
            // left out. The desktop gets its entry only with its first usable picture.
            const QString path = it.value().toString();
            if (!it.key().isEmpty() && QDir::isAbsolutePath(path))
                state.desktops[index].insert(it.key(), path);
        }
    }
    return state;
}

// The state in the file: the empty one when there is none, none when it can't be used.
std::optional<DesktopPictureState> readState(const QString &path)
{
    const Files::RecordBytes record = Files::readRecord(path);
    if (record.state == Files::RecordBytes::State::missing)
        return DesktopPictureState{};
    if (record.state == Files::RecordBytes::State::unreadable)
        return std::nullopt;
    return decodeState(record.bytes);
}

void reportUnreadableState(const QString &path)
{
    if (Files::isFirstReport(path))
        qCWarning(lcPlatform, "The desktop picture record couldn't be read; starting anew");
}

} // namespace

DesktopPictureState DesktopPictureState::decode(const QByteArray &json)
{
    return decodeState(json).value_or(DesktopPictureState{});
}

// Unusable bytes give an empty state and the file stays as it is; only write() moves it.
DesktopPictureState DesktopPictureState::read(const QString &path)
{
    if (auto state = readState(path))
        return *state;
    reportUnreadableState(path);
    return {};
}

bool DesktopPictureState::write(const QString &path, QString *error) const
{
    // Under the lock, so only one process ever sets a file aside.
    if (!readState(path)) {
        reportUnreadableState(path);
        QString reason;
        // The old bytes are kept under another name, not overwritten. If that fails, nothing is
        // written and the file stays in place.
        if (!Files::setAside(path, QStringLiteral(".unreadable"), nullptr, &reason)) {
            if (error)
                *error = QStringLiteral("The unreadable desktop picture record couldn't be set aside: %1").arg(reason);
            return false;
        }
    }
    return Files::writeAtomically(path, encode(), error);
}

QString DesktopPictureState::defaultPath()
{
    return Paths::applicationSupport() + QStringLiteral("/desktop-pictures.json");
}

DesktopPictureStateLock::DesktopPictureStateLock(const QString &statePath)
{
    if (!Files::ensureDirectory(QFileInfo(statePath).absolutePath()))
        return;
    // The lock is a file of its own because the record can be set aside and replaced, and flock
    // follows the open file, not its name. O_CLOEXEC keeps programs started meanwhile from
    // inheriting the descriptor and holding the lock on.
    const QByteArray lockPath = QFile::encodeName(statePath + QStringLiteral(".lock"));
    m_fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    int result;
    do {
        // This blocks until the other holder lets go; a signal may interrupt the wait, which then
        // starts again.
        result = ::flock(m_fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

DesktopPictureStateLock::~DesktopPictureStateLock()
{
    // The lock file itself stays. Were it deleted, one process could hold the old file while
    // another locked a new one.
    if (m_fd >= 0)
        ::close(m_fd); // closing releases the lock
}

// MARK: Pictures

QImage decodePicture(const QString &path, QString *error)
{
    return PictureDecoder::decode(PictureDecoder::executable(), path, error);
}

QList<QImage> decodePictureScaled(const QString &path, const QList<QSize> &sizes, QString *error,
                                  const PictureDecoder::Frame &frame, bool *isDarkFrame, bool *isPhaseFrame)
{
    return PictureDecoder::decodeScaled(PictureDecoder::executable(), path, sizes, error, frame, isDarkFrame,
                                        isPhaseFrame);
}

// MARK: Fake

QList<Screen> FakeWorkspace::screens()
{
    ++screenQueries;
    return screenList;
}

std::optional<QUrl> FakeWorkspace::desktopImageURL(const Screen &screen)
{
    if (!screen.displayUUID)
        return std::nullopt;
    const auto it = pictures.constFind(*screen.displayUUID);
    if (it == pictures.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<> FakeWorkspace::setDesktopImage(QUrl url, Screen screen)
{
    // The delay comes before anything is recorded, so a test can look at the state while a set is
    // still pending.
    if (setDelay > Clock::Duration::zero())
        co_await sleep(setDelay);
    const QString id = screen.displayUUID.value_or(QString());
    if (id.isEmpty() || failing.contains(id))
        throw DesktopPictureError::notSet();
    sets.append({id, url});
    // With reportsSets off, the set is recorded but desktopImageURL goes on returning the earlier
    // picture.
    if (reportsSets)
        pictures.insert(id, url);
    co_return;
}

} // namespace Platform
