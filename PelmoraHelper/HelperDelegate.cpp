#include "PelmoraHelper/HelperDelegate.h"

#include "Platform/BuildSettings.h"
#include "Platform/Files.h"
#include "Platform/IdleMemory.h"
#include "Platform/Logging.h"
#include "Platform/desktop/DesktopPictures.h"
#include "Platform/pictures/PictureDecoder.h"

#include <exception>

using namespace std::chrono_literals;

namespace {

// The settle passes after each refresh, for a desktop that is still being drawn.
constexpr std::chrono::milliseconds settleDelays[] = {600ms, 2000ms};

} // namespace

HelperDelegate::HelperDelegate(Platform::Workspace &workspace, QString appID, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_appID(std::move(appID))
{
}

HelperDelegate::~HelperDelegate()
{
    m_settling.cancel();
    m_stopped.cancel();
}

QString HelperDelegate::defaultAppID()
{
    const QString id = Platform::BuildSettings::helperAppID();
    return id.isEmpty() ? QStringLiteral("com.corvelquillmarsh.Pelmora") : id;
}

void HelperDelegate::start()
{
    if (m_started)
        return;
    m_started = true;
    // The helper carries placements onto every desktop: a desktop that keeps pictures per
    // desktop gets them all at once.
    m_workspace.setSpansDesktops(true);
    connect(&m_workspace, &Platform::Workspace::activeSpaceChanged, this, &HelperDelegate::refresh);
    connect(&m_workspace, &Platform::Workspace::screensChanged, this, &HelperDelegate::refresh);
    Platform::spawn(watch(QPointer<HelperDelegate>(this)));
    refresh();
}

void HelperDelegate::refresh()
{
    m_settling.cancel();
    m_settling = Platform::Cancellation();
    m_candidates.clear();
    m_settled.clear();
    ++m_generation;
    Job pass;
    pass.generation = m_generation;
    enqueue(pass);
    for (std::size_t i = 0; i < std::size(settleDelays); ++i)
        Platform::spawn(settle(QPointer<HelperDelegate>(this), settleDelays[i], i + 1 == std::size(settleDelays),
                               m_settling, m_generation));
}

QCoro::Task<> HelperDelegate::settle(QPointer<HelperDelegate> self, Platform::Clock::Duration delay, bool isLast,
                                     Platform::Cancellation cancellation, quint64 generation)
{
    auto sleeping = Platform::sleep(delay, cancellation);
    co_await sleeping;
    if (!self || cancellation.isCancelled() || generation != self->m_generation)
        co_return;
    Job pass;
    pass.marksSettled = true;
    pass.isLast = isLast;
    pass.generation = generation;
    self->enqueue(pass);
}

QCoro::Task<> HelperDelegate::watch(QPointer<HelperDelegate> self)
{
    constexpr Platform::Clock::Duration interval = 1500ms;
    const Platform::Cancellation stopped = self->m_stopped;
    Platform::Clock::Duration next = Platform::Clock::shared().now() + interval;
    for (;;) {
        auto sleeping = Platform::sleep(next - Platform::Clock::shared().now(), stopped);
        const bool fired = co_await sleeping;
        if (!fired || !self)
            co_return;
        // Like a repeating timer: ticks stay on their beat and missed ones are dropped.
        const Platform::Clock::Duration now = Platform::Clock::shared().now();
        while (next <= now)
            next += interval;
        Job tick;
        tick.kind = Job::Kind::tick;
        self->enqueue(tick);
    }
}

// MARK: Queue

void HelperDelegate::enqueue(Job job)
{
    if (job.kind == Job::Kind::tick) {
        for (const Job &queued : std::as_const(m_jobs)) {
            if (queued.kind == Job::Kind::tick)
                return;
        }
    }
    m_jobs.append(job);
    if (m_running)
        return;
    m_running = true;
    Platform::spawn(runJobs(QPointer<HelperDelegate>(this)));
}

QCoro::Task<> HelperDelegate::runJobs(QPointer<HelperDelegate> self)
{
    while (self && !self->m_jobs.isEmpty()) {
        const Job job = self->m_jobs.takeFirst();
        if (job.kind == Job::Kind::tick) {
            self->tick();
            continue;
        }
        if (job.generation != self->m_generation)
            continue; // a newer change runs passes of its own
        if (job.marksSettled)
            self->m_candidates.clear();
        try {
            auto pass = apply(self, job.marksSettled, job.generation);
            co_await pass;
        } catch (const std::exception &e) {
            qCWarning(lcHelper, "An apply pass ended early: %s", e.what());
        }
        // Until here a change of desktop may still put pictures up; one that came
        // meanwhile has passes of its own.
        if (self && job.isLast && job.generation == self->m_generation)
            qCInfo(lcHelper, "Settled on this desktop: placed pictures show on %lld of %lld displays",
                   qlonglong(self->m_settled.size()), qlonglong(self->m_workspace.screens().size()));
    }
    if (!self)
        co_return;
    self->m_running = false;
    // Setting pictures ran the decoding, scaling and upload code and filled the heaps;
    // the helper then idles for long, so what only that needed goes back.
    if (self->m_setSinceRelease) {
        self->m_setSinceRelease = false;
        Platform::IdleMemory::release();
    }
}

// MARK: Apply pass

QCoro::Task<> HelperDelegate::apply(QPointer<HelperDelegate> self, bool marksSettled, quint64 generation)
{
    const std::optional<Loaded> loaded = self->load();
    if (!loaded)
        co_return;
    const QString folder = wallpapersURL(self->m_appID).toLocalFile();
    const QList<Platform::Screen> screens = self->m_workspace.screens();
    for (const Platform::Screen &screen : screens) {
        if (!screen.displayUUID)
            continue;
        const QString id = *screen.displayUUID;
        if (self->m_settled.contains(id))
            continue;
        const auto found = loaded->file.placements.constFind(id);
        if (found == loaded->file.placements.constEnd()) {
            self->m_seen.remove(id);
            continue;
        }
        const Placement placement = *found;
        const auto released = loaded->released.constFind(id);
        if (released != loaded->released.constEnd() && *released == placement.setAt) {
            self->m_seen.remove(id);
            continue;
        }
        // Opened once, and only beneath the folder: the decode reads this very file,
        // whatever the recorded path names by then.
        const int picture = Platform::Files::openBeneath(folder, placement.path);
        if (picture < 0) {
            self->m_seen.remove(id);
            continue;
        }
        const Platform::PictureDecoder::HeldPicture held(placement.path, picture);
        if (picturePath(self->m_workspace.desktopImageURL(screen)) == placement.path) {
            if (marksSettled)
                self->m_settled.insert(id);
            self->m_seen.insert(id, placement.setAt);
            continue;
        }

        QString error;
        bool isSet = false;
        try {
            auto setting = self->m_workspace.setDesktopImage(QUrl::fromLocalFile(placement.path), screen);
            co_await setting;
            isSet = true;
            self->m_setSinceRelease = true;
        } catch (const Platform::DesktopPictureError &e) {
            error = e.description();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        const bool current = generation == self->m_generation;
        if (isSet) {
            // The refresh that superseded this pass emptied `settled` for its own cycle.
            if (marksSettled && current)
                self->m_settled.insert(id);
            self->m_seen.insert(id, placement.setAt);
        } else {
            qCCritical(lcHelper, "Couldn't set the wallpaper on this Space: %s", qUtf8Printable(error));
            self->m_seen.remove(id);
        }
        if (!current)
            co_return;
    }
}

// MARK: Records

std::optional<HelperDelegate::Loaded> HelperDelegate::load()
{
    Loaded loaded;
    // The application writes this record; an unreadable one is its to set aside.
    loaded.file = PlacementFile::read(placementsURL(m_appID).toLocalFile(), lcHelper());
    if (!loaded.file.useOnAllSpaces)
        return std::nullopt;

    const QUrl url = releasedURL(m_appID);
    const QString path = url.toLocalFile();
    const Platform::Files::RecordBytes bytes = Platform::Files::readRecord(path);
    if (bytes.state != Platform::Files::RecordBytes::State::missing) {
        std::optional<ReleasedFile> record;
        if (bytes.state == Platform::Files::RecordBytes::State::read)
            record = ReleasedFile::decode(bytes.bytes);
        if (!record) {
            // Until it is renewed nothing is applied: any placement may be a released one.
            const bool firstReport = Platform::Files::isFirstReport(path);
            QString error;
            if (!Platform::Files::setAside(path, QStringLiteral(".unreadable"), nullptr, &error)) {
                if (firstReport)
                    qCCritical(lcHelper, "The record of released placements couldn't be read nor set aside; leaving it as it is: %s",
                               qUtf8Printable(error));
                return std::nullopt;
            }
            qCCritical(lcHelper, "The record of released placements couldn't be read; starting a new one");
            // Every placement on record counts as released until the application places anew.
            QMap<QString, qint64> renewed;
            for (auto it = loaded.file.placements.cbegin(); it != loaded.file.placements.cend(); ++it)
                renewed.insert(it.key(), it->setAt);
            if (!replaceRecord(url, renewed)) {
                qCCritical(lcHelper, "Couldn't write the new record of released placements");
                // Kept in memory so that a later tick writes them.
                for (auto it = renewed.cbegin(); it != renewed.cend(); ++it) {
                    if (!m_unsaved.contains(it.key()))
                        m_unsaved.insert(it.key(), it.value());
                }
            }
            return std::nullopt;
        }
        loaded.released = record->released;
    }
    for (auto it = m_unsaved.cbegin(); it != m_unsaved.cend(); ++it)
        loaded.released.insert(it.key(), it.value());
    return loaded;
}

std::optional<QString> picturePath(const std::optional<QUrl> &url)
{
    if (!url)
        return std::nullopt;
    return url->isLocalFile() ? url->toLocalFile() : url->toString();
}

QUrl wallpapersURL(const QString &appID)
{
    return recordURL(appID, QStringLiteral("Wallpapers"));
}
