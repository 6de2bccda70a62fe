/*
 * Joins the driver, the backend and the update window. The driver is built first, with closures
 * for showing, closing and loading the changelog, because the factory needs it to make the
 * backend. The window's closures lead back to the driver's screenClosed, and a close action is
 * held just while a window is up. Whether a check is possible is cached and worked out again on
 * signals from both sides, so listeners hear only of real changes.
 */
#include "CorvelKitUpdates/Updater.h"

#include "CorvelKitUpdates/FeedUpdater.h"
#include "CorvelKitUpdates/UpdateScreen.h"
#include "CorvelKitUpdates/UpdateWindow.h"
#include "Platform/BuildSettings.h"
#include "Platform/Logging.h"
#include "Platform/network/NetworkSession.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QStringDecoder>

namespace CorvelKitUpdates {

namespace {
// Strict parsing refuses text that Qt would otherwise repair. The host is tested as well, since a
// URL can have the right scheme and still name no server.
std::optional<QUrl> httpsURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}
} // namespace

std::optional<QUrl> Updater::configuredFeedURL()
{
    // The environment wins only with a usable URL; a bad value is logged and the build's own
    // setting is used, which has to pass the same test.
    const QString override = qEnvironmentVariable("PELMORA_FEED_URL");
    if (!override.isEmpty()) {
        if (auto url = httpsURL(override))
            return url;
        qCWarning(lcUpdater, "Ignoring PELMORA_FEED_URL: not an https URL");
    }
    return httpsURL(Platform::BuildSettings::infoValue(u"SUFeedURL").toString());
}

QString Updater::applicationName()
{
    const QVariant name = Platform::BuildSettings::infoValue(u"CFBundleName");
    // A missing name or one of another type is not turned into text; the executable's file name is
    // used instead.
    if (name.typeId() == QMetaType::QString)
        return name.toString();
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

Updater &Updater::shared()
{
    // Built on first use. The application object has to exist by then, since it becomes the parent
    // and its palette gives the tint.
    static Updater *updater = [] {
        const std::optional<QUrl> feed = configuredFeedURL();
        FeedUpdater::Configuration backend = FeedUpdater::Configuration::fromBuild();
        // The backend and the changelog loader get the same feed, so the notes come from beside
        // the feed that is checked.
        backend.feedURL = feed;
        return new Updater({FeedUpdater::factory(backend), feed, applicationName()}, QCoreApplication::instance());
    }();
    return *updater;
}

Updater::Updater(Configuration configuration, QObject *parent)
    : QObject(parent)
    , m_tint(QGuiApplication::palette().color(QPalette::Highlight))
    , m_appName(configuration.appName)
{
    const std::optional<QUrl> feedURL = configuration.feedURL;
    // These closures look up m_present and m_close when called, not now, as both are set further
    // down. A callback that arrives before then finds them empty and shows nothing.
    m_driver = std::make_unique<UpdateDriver>(
        [this](UpdateDriver &driver) {
            if (m_present)
                m_present(driver);
        },
        [this] {
            if (m_close)
                m_close();
        },
        [feedURL] { return fetchChangelog(feedURL); });
    m_updater = configuration.makeUpdater(*m_driver);

    QPointer<Updater> self(this);
    m_present = [self](UpdateDriver &driver) {
        if (self)
            self->showScreen(driver);
    };
    m_close = [self] {
        if (self && self->m_closeScreen)
            self->m_closeScreen();
    };

    // A failed start is logged and construction goes on, so the signals and first values below are
    // set up either way.
    if (std::optional<UpdateError> error = m_updater->start())
        qCCritical(lcUpdater, "The updater didn't start: %s", qUtf8Printable(error->localizedDescription));

    connect(m_driver.get(), &UpdateDriver::waitingVersionChanged, this, &Updater::waitingVersionChanged);
    connect(m_driver.get(), &UpdateDriver::waitingVersionChanged, this, &Updater::updateCanCheck);
    connect(m_driver.get(), &UpdateDriver::isShowingChanged, this, &Updater::updateCanCheck);
    connect(m_updater.get(), &UpdaterObject::canCheckForUpdatesChanged, this, &Updater::updateCanCheck);
    // The retry block comes and goes with these callbacks; any phase change may follow one.
    connect(m_driver.get(), &UpdateDriver::phaseChanged, this, &Updater::updateCanCheck);
    // Read once by hand because changes made during start came before the connections.
    m_canCheck = canCheck();

    connect(m_updater.get(), &UpdaterObject::lastUpdateCheckDateChanged, this, [self] {
        // Queued so the date is read from the event loop and not inside the backend's signal; by
        // then it is the latest one, and the updater may be gone, hence the second test.
        QMetaObject::invokeMethod(
            self, [self] {
                if (self)
                    self->setLastChecked(self->m_updater->lastUpdateCheckDate());
            },
            Qt::QueuedConnection);
    });
    setLastChecked(m_updater->lastUpdateCheckDate());
}

Updater::~Updater()
{
    // The backend calls the driver until it goes.
    m_updater.reset();
}

bool Updater::canCheck() const
{
    // One reason is enough. The last three keep the command available when the backend can't begin
    // a new check but there is still an update to return to.
    return m_updater->canCheckForUpdates() || m_driver->waitingVersion().has_value() || m_driver->isShowing()
        || m_driver->hasRetryTermination();
}

void Updater::updateCanCheck()
{
    const bool now = canCheck();
    if (now == m_canCheck)
        return;
    m_canCheck = now;
    emit canCheckChanged();
}

void Updater::setLastChecked(const std::optional<QDateTime> &date)
{
    if (m_lastChecked == date)
        return;
    m_lastChecked = date;
    emit lastCheckedChanged();
}

void Updater::checkForUpdates()
{
    // An open screen is raised and no new check begins, so what it shows isn't disturbed.
    if (m_driver->isShowing())
        UpdateWindow::host().bringToFront();
    else
        m_updater->checkForUpdates();
}

void Updater::showScreen(UpdateDriver &driver)
{
    // The window's closures may run after the updater or the driver is gone, so both are held
    // weakly and the name is copied.
    QPointer<Updater> self(this);
    QPointer<UpdateDriver> weakDriver(&driver);
    const QString name = m_appName;
    UpdateWindow::host().present(
        true, QUrl(QStringLiteral("qrc:/qt-project.org/imports/CorvelKitUpdates/UpdateScreen.qml")),
        [self, weakDriver] {
            // Dropped before the driver hears of the close: screenClosed runs blocks that may open
            // another window, and clearing afterwards would wipe that window's close action.
            if (self)
                self->m_closeScreen = nullptr;
            if (weakDriver)
                weakDriver->screenClosed();
        },
        [self, weakDriver, name](WindowHost::CloseWindow close) -> QObject * {
            // Stored while the window is being built, so a later close request from the driver
            // reaches this window.
            if (self)
                self->m_closeScreen = close;
            if (!weakDriver)
                return nullptr;
            const QColor tint = self ? self->m_tint : QGuiApplication::palette().color(QPalette::Highlight);
            return new UpdateScreen(weakDriver, name, tint);
        });
}

QUrl Updater::changelogURL(const QUrl &feedURL)
{
    // Resolving replaces the last part of the path: a feed at /updates/feed.xml gives
    // /updates/CHANGELOG.md.
    return feedURL.resolved(QUrl(QStringLiteral("CHANGELOG.md")));
}

QCoro::Task<std::optional<CorvelKit::Changelog>> Updater::fetchChangelog(std::optional<QUrl> feedURL)
{
    // No feed, a failed download, another status or bad text all give none, which the driver takes
    // as no notes; the offer itself stands.
    if (!feedURL)
        co_return std::nullopt;
    Platform::HTTPRequest request;
    request.url = changelogURL(*feedURL);
    auto session = Platform::NetworkSession::create(std::chrono::seconds(15));
    Platform::HTTPReply reply;
    try {
        reply = co_await session->send(request);
    } catch (const Platform::NetworkError &error) {
        qCCritical(lcUpdater, "The changelog didn't download: %s", qUtf8Printable(error.description()));
        co_return std::nullopt;
    }
    // The body of an error page would otherwise be parsed as a changelog.
    if (reply.response.status != 200)
        co_return std::nullopt;
    // Stateless treats the body as complete, so a character cut off at the end counts as an error
    // and isn't held back for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens when the QString is made, so hasError has an answer only after this line.
    const QString text = decoder.decode(reply.body);
    if (decoder.hasError())
        co_return std::nullopt;
    co_return CorvelKit::Changelog::fromMarkdown(text);
}

} // namespace CorvelKitUpdates
