/*
 * Runs an update from feed to relaunch: fetches a JSON feed, picks the newest entry above the
 * running version, checks its signature, downloads and unpacks the archive into its own version
 * folder, then moves the "current" link there. The choices are put to a driver whose replies come
 * back as callbacks into the updater. Network and unpacking steps are coroutines that can outlive
 * a session, so each session has a generation number, and late callbacks compare it with
 * m_generation before acting. A finished folder is remembered in m_staged until it is switched to,
 * either at once or when the application quits. start() comes first: it tidies old folders and
 * starts the timer for automatic checks.
 */
#include "CorvelKitUpdates/FeedUpdater.h"

#include "CorvelKit/SingleInstance.h"
#include "CorvelKit/onboarding/WhatsNew.h"
#include "CorvelKitUpdates/UpdateArchive.h"
#include "Platform/BuildSettings.h"
#include "Platform/Files.h"
#include "Platform/Logging.h"
#include "Platform/Paths.h"
#include "Platform/network/NetworkSession.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace std::chrono_literals;

namespace CorvelKitUpdates {

namespace {

// 1 << 20 is 1048576 bytes. checkFlow treats a longer body as unreadable and doesn't parse it.
constexpr qint64 maximumFeedSize = 1 << 20;

// A version becomes a folder name, so only these characters are taken.
bool isSafeVersion(const QString &version)
{
    // One leading letter or digit plus up to 63 more characters, so 64 at most. "1.4.0-beta_2"
    // passes; ".staging" fails on its leading dot, which keeps the staging folder out of
    // removeOldVersions(), and "1..2" passes the pattern but fails the ".." test.
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z.+_-]{0,63}$"));
    return pattern.match(version).hasMatch() && !version.contains(QLatin1String(".."));
}

// Empty when the path doesn't exist or a link in it dangles. Callers rely on that to tell a broken
// layout from a good one.
QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

bool isSecure(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// A whole number the feed gives (JSON numbers are doubles); none for anything else.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    // A missing key or a quoted number such as "12" ends here, so parseFeed can treat absent and
    // mistyped fields alike.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. The first test is written as a negation so that NaN fails it too.
    // 9007199254740992 is 2^53, up to which doubles hold every whole number. 12.5 is refused
    // because the cast gives 12, which differs from 12.5.
    if (!(number >= 0) || number > 9007199254740992.0 || number != double(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

// Points `link` at `target` in one step.
bool replaceLink(const QString &target, const QString &link, QString *error)
{
    const QByteArray path = QFile::encodeName(link);
    // The process id keeps two running copies from using the same temporary name. The unlink after
    // it clears a leftover from an earlier process with the same id, which would make symlink()
    // fail.
    const QByteArray fresh = path + ".new-" + QByteArray::number(::getpid());
    ::unlink(fresh.constData());
    // rename() replaces an existing link atomically, so a reader sees either the old target or the
    // new one. Removing the link first and creating it again would leave a moment with no
    // "current" at all.
    if (::symlink(QFile::encodeName(target).constData(), fresh.constData()) != 0
        || ::rename(fresh.constData(), path.constData()) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(fresh.constData());
        return false;
    }
    return true;
}

UpdateError makeError(int code, const QString &description, QVariantMap userInfo = {})
{
    UpdateError error;
    error.code = code;
    error.localizedDescription = description;
    error.userInfo = std::move(userInfo);
    return error;
}

} // namespace

// MARK: Installation

std::optional<Installation> Installation::locate(const QString &programPath)
{
    // Links are resolved first, so a program started through "current" is traced to its real
    // version folder. For example, root/current/bin/app becomes root/1.5.0/bin/app, giving the
    // version "1.5.0".
    const QString program = canonical(programPath);
    if (program.isEmpty())
        return std::nullopt;
    const QDir bin = QFileInfo(program).dir();
    if (bin.dirName() != QLatin1String("bin"))
        return std::nullopt;
    QDir versionDir = bin;
    if (!versionDir.cdUp())
        return std::nullopt;
    QDir rootDir = versionDir;
    if (!rootDir.cdUp())
        return std::nullopt;
    // The folder name is taken as the version, with nothing read from the program itself. start()
    // compares it with the configured version before it removes any folders.
    Installation installation{rootDir.absolutePath(), versionDir.dirName()};
    if (!isSafeVersion(installation.version))
        return std::nullopt;
    // The link must lead to the very folder this program runs from. A copy started from another
    // version folder, or a plain bin directory without the link, gives no installation.
    const QFileInfo current(installation.currentLink());
    if (!current.isSymLink() || canonical(current.absoluteFilePath()) != versionDir.absolutePath())
        return std::nullopt;
    // New folders and links are created directly in the root, so without write permission there
    // the application can't update itself and offers become information only.
    if (::access(QFile::encodeName(installation.root).constData(), W_OK) != 0)
        return std::nullopt;
    return installation;
}

QString Installation::currentLink() const { return root + QStringLiteral("/current"); }

QString Installation::versionFolder(const QString &version) const { return root + u'/' + version; }

// Read from the link on each call, so it can differ from the version field, which was fixed when
// locate() ran. Empty when the link is missing or dangles.
QString Installation::currentVersion() const
{
    return QFileInfo(currentLink()).symLinkTarget().isEmpty() ? QString()
                                                              : QFileInfo(canonical(currentLink())).fileName();
}

// The folder must already be complete, because the next start through "current" uses it. A false
// result means the "current" link was left as it was.
bool Installation::switchTo(const QString &version, QString *error) const
{
    if (!isSafeVersion(version) || !QFileInfo(versionFolder(version)).isDir()) {
        if (error)
            *error = QStringLiteral("No such version folder.");
        return false;
    }
    // Has to be read before the link moves; afterwards it would name the new version and the old
    // one couldn't be recorded.
    const QString before = currentVersion();
    // The link's target is the bare folder name, relative to the root, so the whole tree can be
    // moved without breaking it.
    if (!replaceLink(version, currentLink(), error))
        return false;
    // Without it the old folders are only kept, never lost.
    QString problem;
    // Switching to the version already in use leaves the record alone. Otherwise "previous" would
    // name the current version and removeOldVersions() would find nothing to do.
    if (isSafeVersion(before) && before != version && !replaceLink(before, previousLink(), &problem))
        qCWarning(lcUpdater, "The previous version isn't recorded: %s", qUtf8Printable(problem));
    return true;
}

QString Installation::previousLink() const { return root + QStringLiteral("/previous"); }

QString Installation::previousVersion() const
{
    // The name comes from the link text, so it is given even when that folder has since been
    // deleted. Empty when there is no link.
    const QFileInfo link(previousLink());
    return link.isSymLink() ? QFileInfo(link.symLinkTarget()).fileName() : QString();
}

QStringList Installation::removeOldVersions() const
{
    // Only the version an update switched to, running: a copy started by hand from an
    // older folder, or a switch back, keeps every folder.
    const QString previous = previousVersion();
    // Three things must hold: a previous version is on record, "current" still points to the
    // version this object was located in, and that version is later than the previous one. After a
    // switch back from 1.6 to 1.5 the record says 1.6, the comparison fails and nothing is
    // removed.
    if (!isSafeVersion(previous) || currentVersion() != version
        || CorvelKit::Changelog::compare(version, previous) != std::weak_ordering::greater)
        return {};
    QStringList removed;
    // Leaving out symbolic links keeps "current" and "previous" from being listed as folders and
    // deleted.
    const QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &folder : folders) {
        const QString name = folder.fileName();
        // With 1.6 running and 1.5 recorded as previous, 1.3 and 1.4 go. So does a 1.7 that was
        // unpacked but not switched to, since whatever is neither of the two counts as old.
        if (!isSafeVersion(name) || name == version || name == previous)
            continue;
        if (QDir(folder.absoluteFilePath()).removeRecursively())
            removed << name;
        else
            qCWarning(lcUpdater, "An old version folder couldn't be removed: %s", qUtf8Printable(name));
    }
    return removed;
}

QString Installation::throughCurrent(const QString &program)
{
    // Gives a path that keeps working after an update: root/1.5.0/bin/tool becomes
    // root/current/bin/tool. When the layout doesn't match, or "current" leads to another version,
    // the program path is returned unchanged.
    const QString resolved = canonical(program);
    if (resolved.isEmpty())
        return program;
    QDir versionDir = QFileInfo(resolved).dir();
    if (versionDir.dirName() != QLatin1String("bin") || !versionDir.cdUp())
        return program;
    QDir rootDir = versionDir;
    if (!rootDir.cdUp())
        return program;
    const QString link = rootDir.absoluteFilePath(QStringLiteral("current"));
    if (!QFileInfo(link).isSymLink() || canonical(link) != versionDir.absolutePath())
        return program;
    return link + QStringLiteral("/bin/") + QFileInfo(resolved).fileName();
}

// MARK: Feed

UpdateArchive::Statement FeedEntry::statement() const
{
    // These are the fields the signature covers. The archive's address isn't among them; the
    // downloaded bytes are tied to the signature through sha256 and length instead. A field added
    // here changes the signed bytes, so existing signatures would stop matching.
    return {version, isCritical, length, sha256, unpackedBytes, members};
}

bool FeedEntry::isSignedBy(const QByteArray &publicKey) const
{
    // An entry without an archive counts as unsigned whatever its signature field holds.
    return !archive.isEmpty()
        && UpdateArchive::verifySignature(publicKey, signature, UpdateArchive::signedBytes(statement()));
}

std::optional<QList<FeedEntry>> parseFeed(const QByteArray &json, const QUrl &feedURL)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A document without a "versions" array is a failure, reported as an unreadable feed. An empty
    // array is valid and gives an empty list, which checkFlow reads as being on the latest
    // version.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || !document.object().value(QLatin1String("versions")).isArray())
        return std::nullopt;
    QList<FeedEntry> entries;
    for (const QJsonValue &value : document.object().value(QLatin1String("versions")).toArray()) {
        // A value that isn't an object becomes an empty one here, so its version is empty and the
        // entry is skipped without failing the rest of the feed.
        const QJsonObject object = value.toObject();
        FeedEntry entry;
        entry.version = object.value(QLatin1String("version")).toString().trimmed();
        if (!isSafeVersion(entry.version))
            continue;
        entry.isCritical = object.value(QLatin1String("critical")).toBool(false);
        const QUrl info(object.value(QLatin1String("infoURL")).toString(), QUrl::StrictMode);
        // Only a secure page is opened for the user.
        if (info.isValid() && info.scheme() == QLatin1String("https") && !info.host().isEmpty())
            entry.infoURL = info;
        // An entry with no archive is kept and later offered as information only. One that names
        // an archive but has a bad field is dropped whole, so a damaged download entry doesn't
        // turn into a mere notice.
        const QString archive = object.value(QLatin1String("archive")).toString();
        if (!archive.isEmpty()) {
            // The archive may be given relative to the feed, so a bare file name means a file
            // beside it. The https test runs on the resolved address.
            const QUrl url = feedURL.resolved(QUrl(archive, QUrl::StrictMode));
            const std::optional<qint64> length = wholeNumber(object.value(QLatin1String("length")));
            const std::optional<qint64> unpacked = wholeNumber(object.value(QLatin1String("unpacked")));
            const std::optional<qint64> members = wholeNumber(object.value(QLatin1String("members")));
            static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
            const QString sha256 = object.value(QLatin1String("sha256")).toString();
            entry.signature = QByteArray::fromBase64(object.value(QLatin1String("signature")).toString().toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
            // The digest must be 64 lowercase hex digits, which is 32 bytes, and the signature
            // must decode to exactly 64 bytes. Broken base64 decodes to an empty array and fails
            // the size test.
            if (!isSecure(url) || !length || !unpacked || !members || !hex.match(sha256).hasMatch()
                || entry.signature.size() != 64)
                continue;
            entry.archive = url;
            entry.length = *length;
            entry.unpackedBytes = *unpacked;
            entry.members = *members;
            entry.sha256 = QByteArray::fromHex(sha256.toLatin1());
        }
        entries.append(entry);
    }
    return entries;
}

std::optional<FeedEntry> newestEntry(const QList<FeedEntry> &entries, const QString &current,
                                     const std::optional<QString> &skipped)
{
    // A single pass, so the feed's order doesn't matter and the first of two equal versions is
    // kept. With 1.4 running, 1.6 skipped and 1.3, 1.6 and 1.5 listed, 1.3 is too old, 1.6 is
    // passed over and 1.5 is returned.
    std::optional<FeedEntry> best;
    for (const FeedEntry &entry : entries) {
        if (CorvelKit::Changelog::compare(entry.version, current) != std::weak_ordering::greater)
            continue;
        if (skipped && CorvelKit::Changelog::compare(entry.version, *skipped) == std::weak_ordering::equivalent)
            continue;
        if (!best || CorvelKit::Changelog::compare(entry.version, best->version) == std::weak_ordering::greater)
            best = entry;
    }
    return best;
}

// MARK: FeedUpdater

FeedUpdater::Configuration FeedUpdater::Configuration::fromBuild()
{
    Configuration configuration;
    configuration.feedURL = std::nullopt;
    QString key = qEnvironmentVariable("PELMORA_UPDATE_PUBLIC_KEY");
    if (key.isEmpty())
        key = Platform::BuildSettings::updatePublicKey();
    configuration.publicKey = publicKeyFromText(key);
    configuration.currentVersion = CorvelKit::WhatsNewLaunch::currentVersion();
    // None when the program doesn't run from a version folder that "current" points to. Updates
    // are then shown as information, with nothing downloaded.
    configuration.installation = Installation::locate(QCoreApplication::applicationFilePath());
    configuration.settingsPath = Platform::Paths::configuration() + QStringLiteral("/updater.json");
    configuration.relaunch = &FeedUpdater::relaunchAfterExit;
    return configuration;
}

QByteArray FeedUpdater::publicKeyFromText(const QString &base64)
{
    const QByteArray key = QByteArray::fromBase64(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A key of any other length becomes empty. An empty key also changes the code reported for a
    // failed signature check from signatureError to validationError.
    return key.size() == 32 ? key : QByteArray();
}

UpdaterFactory FeedUpdater::factory(Configuration configuration)
{
    return [configuration](UserDriver &driver) { return std::make_unique<FeedUpdater>(configuration, driver); };
}

void FeedUpdater::relaunchAfterExit(const QString &program)
{
    // The new copy would meet this one's single-instance lock: it starts once this process
    // has gone and the lock is free (its last threads may hold it a moment after the
    // process reads as ended), waiting at most half a minute for the lock.
    const QString lock = CorvelKit::SingleInstance::lockFilePath(Platform::Paths::runtime(),
                                                                 Platform::BuildSettings::bundleIdentifier());
    // $1 is this process's id, $2 the program and $3 the lock file; passing them as arguments
    // keeps spaces or quotes in paths from being read as shell code. The sed call strips
    // everything up to the closing bracket of the process name, which leaves the state letter
    // first. Z is a process that has ended but not been reaped, and it counts as gone. flock gives
    // the lock back as soon as "true" returns, and the semicolon lets the program start even if
    // the wait timed out.
    const QString script = QStringLiteral(
        "while [ -e \"/proc/$1\" ] && [ \"$(sed 's/.*) //' \"/proc/$1/stat\" 2>/dev/null | cut -c1)\" != Z ]; do sleep 0.2; done; "
        "flock -w 30 \"$3\" true; exec \"$2\"");
    QProcess::startDetached(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"), script, QStringLiteral("sh"),
                             QString::number(QCoreApplication::applicationPid()), program, lock});
    // The script waits for this process to end, so the quit belongs to the relaunch. It also leads
    // to aboutToQuit, which calls installStagedOnQuit().
    QCoreApplication::quit();
}

FeedUpdater::FeedUpdater(Configuration configuration, UserDriver &driver, QObject *parent)
    : UpdaterObject(parent)
    , m_configuration(std::move(configuration))
    , m_driver(driver)
    , m_settings(std::make_unique<Platform::UserDefaults>(m_configuration.settingsPath))
{
    // The address is dropped here but reported by start(), since a constructor has no way to
    // return an error. m_insecureFeed tells this case from a feed that was never set.
    if (m_configuration.feedURL && !isSecure(*m_configuration.feedURL)) {
        qCWarning(lcUpdater, "Refusing the update feed %s: not an https address",
                  qUtf8Printable(m_configuration.feedURL->toDisplayString()));
        m_configuration.feedURL.reset();
        m_insecureFeed = true;
    }
    // This connection is what makes "later" work: a version that was unpacked but not switched to
    // is installed as the application quits.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &FeedUpdater::installStagedOnQuit);
}

FeedUpdater::~FeedUpdater()
{
    // Stops a request still in flight. The coroutines hold a QPointer, which is null once this
    // object is gone, and they test it after each wait.
    m_cancel.cancel();
}

std::optional<UpdateError> FeedUpdater::start()
{
    // This is the version an update relaunched: the ones before the one it replaced go.
    if (m_configuration.installation && m_configuration.installation->version == m_configuration.currentVersion) {
        const QStringList removed = m_configuration.installation->removeOldVersions();
        if (!removed.isEmpty())
            qCInfo(lcUpdater, "Removed old versions: %s", qUtf8Printable(removed.join(QStringLiteral(", "))));
    }
    if (m_insecureFeed)
        return makeError(feedError, QStringLiteral("The update feed’s address isn’t https."));
    if (!m_configuration.feedURL)
        return makeError(feedError, QStringLiteral("No update feed is set."));
    // Written on the first start only. It stands in for the last check's date, so a new
    // installation waits a full interval before its first automatic check.
    if (!m_settings->contains(QString::fromLatin1(firstStartKey)))
        m_settings->setValue(QString::fromLatin1(firstStartKey), QDateTime::currentDateTimeUtc());
    if (!m_settings->boolValue(QString::fromLatin1(automaticKey))) {
        // The question is put only while no answer is stored; a stored "no" is an answer too. The
        // reply may come after this object is gone, hence the QPointer.
        if (!m_settings->contains(QString::fromLatin1(automaticKey))) {
            QPointer<FeedUpdater> self(this);
            m_driver.showUpdatePermissionRequest(PermissionReply([self](PermissionResponse response) {
                if (self)
                    self->setAutomaticallyChecksForUpdates(response.automaticUpdateChecks);
            }));
        }
    }
    m_timer.setSingleShot(true);
    // Each call of start() would add another connection, so it is meant to be called once.
    connect(&m_timer, &QTimer::timeout, this, &FeedUpdater::scheduleNextCheck);
    scheduleNextCheck();
    return std::nullopt;
}

bool FeedUpdater::automaticallyChecksForUpdates() const
{
    // No stored answer counts as no, so nothing is checked automatically before the user agrees.
    return m_settings->boolValue(QString::fromLatin1(automaticKey)).value_or(false);
}

void FeedUpdater::setAutomaticallyChecksForUpdates(bool checks)
{
    // The timer isn't restarted. scheduleNextCheck() reads the setting each time it runs, so
    // turning it on takes effect within the hour.
    m_settings->setValue(QString::fromLatin1(automaticKey), checks);
}

std::optional<QDateTime> FeedUpdater::lastUpdateCheckDate() const
{
    return m_settings->dateValue(QString::fromLatin1(lastCheckKey));
}

void FeedUpdater::setBusy(bool busy)
{
    // The answer is taken before and after the change, so the signal is sent only when it really
    // differs.
    const bool could = canCheckForUpdates();
    m_busy = busy;
    if (could != canCheckForUpdates())
        emit canCheckForUpdatesChanged();
}

void FeedUpdater::checkForUpdates()
{
    if (m_busy) {
        // An update already on offer or waiting: bring it up instead of checking again.
        m_driver.showUpdateInFocus();
        return;
    }
    begin(true);
}

void FeedUpdater::checkInBackground()
{
    if (!m_busy)
        begin(false);
}

void FeedUpdater::begin(bool userInitiated)
{
    if (!m_configuration.feedURL)
        return;
    // From here on, callbacks from earlier sessions carry an older number and are ignored.
    const quint64 generation = ++m_generation;
    // A new token is needed because end() cancelled the old one; reusing it would hand the new
    // request a cancellation that had already happened.
    m_cancel = Platform::Cancellation();
    m_userInitiated = userInitiated;
    setBusy(true);
    // The date is stored when a check begins, not when it succeeds. A failed check therefore waits
    // a full interval too, instead of being repeated at once.
    m_settings->setValue(QString::fromLatin1(lastCheckKey), QDateTime::currentDateTimeUtc());
    emit lastUpdateCheckDateChanged();
    if (userInitiated) {
        // The action holds this session's token rather than the member, which later sessions
        // replace. An old Cancel button can't stop a newer check.
        Platform::Cancellation cancel = m_cancel;
        m_driver.showUserInitiatedUpdateCheck(Action([cancel] { cancel.cancel(); }));
    }
    Platform::spawn(checkFlow(QPointer<FeedUpdater>(this), generation, m_cancel));
}

void FeedUpdater::end(quint64 generation)
{
    // Ending twice does nothing the second time, so a reply and a dropped acknowledgement may both
    // arrive. If session 7 ends, the counter moves to 8 and the next session is 9; a late call
    // with 7 matches neither.
    if (generation != m_generation || !m_busy)
        return;
    ++m_generation; // whatever the old session still holds now finds it over
    m_cancel.cancel();
    setBusy(false);
    m_driver.dismissUpdateInstallation();
}

Action FeedUpdater::acknowledgement(quint64 generation)
{
    QPointer<FeedUpdater> self(this);
    return Action(
        [self, generation] {
            if (self)
                self->end(generation);
        },
        // A dropped acknowledgement still ends the session, once the driver is done.
        endLater(generation));
}

std::function<void()> FeedUpdater::endLater(quint64 generation)
{
    QPointer<FeedUpdater> self(this);
    return [self, generation] {
        // Queued, so the session doesn't end inside the driver's own call when a reply is dropped
        // there. By the time it runs another session may have begun, which the generation test in
        // end() catches.
        QMetaObject::invokeMethod(
            self.data(), [self, generation] {
                if (self)
                    self->end(generation);
            },
            Qt::QueuedConnection);
    };
}

void FeedUpdater::fail(quint64 generation, int code, const QString &description)
{
    // The session isn't over yet: it stays busy until the driver acknowledges the error. Until
    // then a background check is skipped and a check by the user only brings the driver's window
    // forward.
    if (generation != m_generation)
        return;
    qCWarning(lcUpdater, "Update failed: %s", qUtf8Printable(description));
    m_driver.showUpdaterError(makeError(code, description), acknowledgement(generation));
}

QCoro::Task<> FeedUpdater::checkFlow(QPointer<FeedUpdater> self, quint64 generation, Platform::Cancellation cancel)
{
    Platform::HTTPRequest request;
    request.url = *self->m_configuration.feedURL;
    if (!isSecure(request.url)) {
        self->fail(generation, feedError, QStringLiteral("The update feed’s address isn’t https."));
        co_return;
    }
    auto session = Platform::NetworkSession::create(30s);
    Platform::HTTPReply reply;
    try {
        reply = co_await session->send(request, cancel);
    } catch (const Platform::NetworkError &error) {
        // After each wait the updater may be gone or the session over, so both are tested before
        // self is used. A new co_await needs the same test after it.
        if (!self || generation != self->m_generation)
            co_return;
        // Cancelling is the user's own choice and closes the session without an error message.
        if (error.kind() == Platform::NetworkError::Kind::cancelled)
            self->end(generation);
        else
            self->fail(generation, feedError, error.description());
        co_return;
    }
    if (!self || generation != self->m_generation)
        co_return;
    std::optional<QList<FeedEntry>> entries;
    if (reply.response.status == 200 && reply.body.size() <= maximumFeedSize)
        entries = parseFeed(reply.body, request.url);
    if (!entries) {
        self->fail(generation, feedError, QStringLiteral("The update feed couldn’t be read."));
        co_return;
    }
    const bool user = self->m_userInitiated;
    // A check the user asked for also offers a version they skipped before.
    const std::optional<QString> skipped =
        user ? std::nullopt : self->m_settings->stringValue(QString::fromLatin1(skippedKey));
    const std::optional<FeedEntry> entry = newestEntry(*entries, self->m_configuration.currentVersion, skipped);
    if (!entry) {
        if (!user) {
            // Nothing found in the background stays silent: no window pops up.
            self->end(generation);
            co_return;
        }
        // On the latest when the feed lists this very version (or nothing); else ahead of it.
        int reason = entries->isEmpty() ? int(onLatestVersion) : int(onNewerThanLatestVersion);
        // Running 1.6 with only 1.4 and 1.5 listed gives the "newer than latest" reason; with 1.6
        // listed as well, the reason is "on latest".
        for (const FeedEntry &listed : *entries) {
            if (CorvelKit::Changelog::compare(listed.version, self->m_configuration.currentVersion)
                != std::weak_ordering::less)
                reason = int(onLatestVersion);
        }
        self->m_driver.showUpdateNotFound(
            makeError(noUpdateError, QStringLiteral("You’re up to date!"),
                      {{QString::fromLatin1(noUpdateFoundReasonKey), reason}}),
            self->acknowledgement(generation));
        co_return;
    }
    // What the feed says of the version is believed only under its signature: an old
    // archive relabelled as newer or as critical is refused before it is offered.
    if (!entry->archive.isEmpty() && self->m_configuration.installation
        && !entry->isSignedBy(self->m_configuration.publicKey)) {
        self->fail(generation, self->m_configuration.publicKey.isEmpty() ? validationError : signatureError,
                   QStringLiteral("The update’s signature doesn’t match."));
        co_return;
    }
    self->offer(generation, *entry);
}

void FeedUpdater::offer(quint64 generation, const FeedEntry &entry)
{
    UpdateItem item;
    // Checked again because entries without an archive, or seen without an installation, reach
    // this point with no signature check. An unsigned entry can still be shown, but not as
    // critical.
    item.isCritical = entry.isCritical && entry.isSignedBy(m_configuration.publicKey);
    item.isInformationOnly = entry.archive.isEmpty() || !m_configuration.installation;
    item.infoURL = entry.infoURL;
    item.displayVersionString = entry.version;
    UpdateState state;
    state.userInitiated = m_userInitiated;
    // The stage is 2 when this version has already been unpacked and waits in its folder; choosing
    // install then goes straight to the switch with no second download.
    state.stage = (m_staged && *m_staged == entry.version) ? 2 : 0;
    QPointer<FeedUpdater> self(this);
    m_driver.showUpdateFound(item, state,
                             Reply(
                                 [self, generation, entry](Choice choice) {
                                     if (self)
                                         self->chose(generation, entry, choice);
                                 },
                                 // A reply the driver drops counts as "later".
                                 endLater(generation)));
}

void FeedUpdater::chose(quint64 generation, const FeedEntry &entry, Choice choice)
{
    if (generation != m_generation)
        return;
    switch (choice) {
    case Choice::skip:
        m_settings->setValue(QString::fromLatin1(skippedKey), entry.version);
        // Only the skipped version's own folder is discarded. If 1.6 is staged and the user skips
        // 1.7, then 1.6 stays and is installed on quit.
        if (m_staged == entry.version)
            discardStaged();
        end(generation);
        break;
    case Choice::dismiss:
        end(generation);
        break;
    case Choice::install:
        if (m_staged && *m_staged == entry.version) {
            installNow(generation, entry.version);
        } else if (entry.archive.isEmpty() || !m_configuration.installation) {
            end(generation);
        } else {
            // The check's Cancel action still holds the earlier token, so the download gets its
            // own. Storing it in m_cancel lets end() and the destructor stop the download.
            m_cancel = Platform::Cancellation();
            Platform::spawn(downloadFlow(QPointer<FeedUpdater>(this), generation, entry, m_cancel));
        }
        break;
    }
}

namespace {
// The temporary paths of one download. clear() may be called at any point, since missing files are
// no problem to it, and each early exit after the download file is opened calls it so that no
// partial data stays behind.
struct Staging {
    QString folder;
    QString archive;
    QString unpacked;
    void clear() const
    {
        QFile::remove(archive);
        QDir(unpacked).removeRecursively();
    }
};
} // namespace

QCoro::Task<> FeedUpdater::downloadFlow(QPointer<FeedUpdater> self, quint64 generation, FeedEntry entry,
                                        Platform::Cancellation cancel)
{
    // A copy, because the coroutine goes on using it after waits during which the updater may be
    // destroyed.
    const Installation installation = *self->m_configuration.installation;
    const QByteArray publicKey = self->m_configuration.publicKey;
    // Only a signed version later than the running one is taken.
    if (!isSecure(entry.archive) || !entry.isSignedBy(publicKey)) {
        self->fail(generation, publicKey.isEmpty() ? validationError : signatureError,
                   QStringLiteral("The update’s signature doesn’t match."));
        co_return;
    }
    if (CorvelKit::Changelog::compare(entry.version, self->m_configuration.currentVersion) != std::weak_ordering::greater) {
        self->fail(generation, installationError, QStringLiteral("That version isn’t newer than this one."));
        co_return;
    }
    Staging staging;
    // Inside the installation root, so that the finished folder can be renamed into place. A
    // rename can't cross file systems, as one from a general temporary directory might have to.
    staging.folder = installation.root + QStringLiteral("/.staging");
    staging.archive = staging.folder + u'/' + entry.version + QStringLiteral(".download");
    staging.unpacked = staging.folder + u'/' + entry.version + QStringLiteral(".unpack");
    {
        Platform::Cancellation forDriver = cancel;
        self->m_driver.showDownloadInitiated(Action([forDriver] { forDriver.cancel(); }));
    }
    // Leftovers of an interrupted attempt go first; the archive is opened with NewOnly, which
    // fails when the file exists.
    staging.clear();
    QString problem;
    if (!Platform::Files::ensureDirectory(staging.folder, &problem)) {
        self->fail(generation, installationError, QStringLiteral("The update couldn’t be saved."));
        co_return;
    }
    // The total comes from the feed's length, which the signature covers, and not from the
    // server's reply.
    self->m_driver.showDownloadDidReceiveExpectedContentLength(quint64(entry.length));

    // The download: never more bytes than the feed promised.
    {
        QFile file(staging.archive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            self->fail(generation, installationError, QStringLiteral("The update couldn’t be saved."));
            co_return;
        }
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        Platform::HTTPRequest request;
        request.url = entry.archive;
        request.download = true;
        auto session = Platform::NetworkSession::create(30s);
        qint64 received = 0;
        QCryptographicHash digest(QCryptographicHash::Sha256);
        try {
            std::unique_ptr<Platform::HTTPStream> stream = co_await session->open(request, cancel);
            if (!self || generation != self->m_generation) {
                staging.clear();
                co_return;
            }
            if (stream->response().status != 200) {
                file.close();
                staging.clear();
                self->fail(generation, downloadError, QStringLiteral("The update didn’t download."));
                co_return;
            }
            QByteArray buffer(256 * 1024, Qt::Uninitialized);
            for (;;) {
                const qint64 n = co_await stream->read(buffer.data(), buffer.size());
                if (!self || generation != self->m_generation) {
                    file.close();
                    staging.clear();
                    co_return;
                }
                if (n == 0)
                    break;
                received += n;
                // Tested before the block is hashed or written. With a promised length of 1000 and
                // 900 bytes received, a block of 200 makes 1100, and the download stops without
                // storing that block.
                if (received > entry.length) {
                    file.close();
                    staging.clear();
                    self->fail(generation, validationError, QStringLiteral("The update is larger than the feed says."));
                    co_return;
                }
                digest.addData(QByteArrayView(buffer.constData(), n));
                if (file.write(buffer.constData(), n) != n) {
                    file.close();
                    staging.clear();
                    self->fail(generation, installationError, QStringLiteral("The update couldn’t be saved."));
                    co_return;
                }
                self->m_driver.showDownloadDidReceiveData(quint64(n));
            }
        } catch (const Platform::NetworkError &error) {
            file.close();
            staging.clear();
            if (!self || generation != self->m_generation)
                co_return;
            if (error.kind() == Platform::NetworkError::Kind::cancelled)
                self->end(generation);
            else
                self->fail(generation, downloadError, error.description());
            co_return;
        }
        // QFile buffers its writes, so the flush brings out a late failure such as a full disk.
        // Too many bytes were refused in the loop; this catches a body that ended early.
        if (!file.flush() || received != entry.length) {
            file.close();
            staging.clear();
            self->fail(generation, validationError, QStringLiteral("The update isn’t the size the feed says."));
            co_return;
        }
        file.close();
        // Nothing is unpacked unless these are the very bytes the signature names.
        if (digest.result() != entry.sha256) {
            staging.clear();
            self->fail(generation, signatureError, QStringLiteral("The update’s signature doesn’t match."));
            co_return;
        }
    }

    const QString archivePath = staging.archive;
    self->m_driver.showDownloadDidStartExtractingUpdate();
    if (!QDir().mkpath(staging.unpacked)) {
        staging.clear();
        self->fail(generation, installationError, QStringLiteral("The update couldn’t be saved."));
        co_return;
    }
    QPointer<FeedUpdater> progressTarget = self;
    const QString unpacked = staging.unpacked;
    const UpdateArchive::Statement bounds = entry.statement();
    // Everything is captured by value because the work runs apart from this coroutine. Progress is
    // posted to the updater as a queued call, and reports from a session that has ended are
    // dropped.
    std::function<std::optional<QString>()> unpack = [archivePath, unpacked, bounds, progressTarget, generation] {
            return UpdateArchive::extract(archivePath, unpacked, bounds, [progressTarget, generation](double p) {
                QMetaObject::invokeMethod(
                    progressTarget.data(), [progressTarget, generation, p] {
                        if (progressTarget && progressTarget->m_generation == generation)
                            progressTarget->m_driver.showExtractionReceivedProgress(p);
                    },
                    Qt::QueuedConnection);
            });
        };
    Platform::SharedResult<std::optional<QString>> unpacking = Platform::inBackground<std::optional<QString>>(std::move(unpack));
    const std::optional<QString> refused = co_await unpacking;
    // The archive isn't needed after unpacking, whether that succeeded or not. The unpacking isn't
    // given the cancellation, so a session that ended meanwhile is noticed just below and its
    // files are removed.
    QFile::remove(staging.archive);
    if (!self || generation != self->m_generation) {
        staging.clear();
        co_return;
    }
    // Checked before the folder is moved, because installNow() starts this same path below
    // "current" and would otherwise switch to a version that can't run.
    if (!refused && !QFileInfo(staging.unpacked + u'/' + QLatin1String(programName)).isExecutable()) {
        staging.clear();
        self->fail(generation, unarchivingError, QStringLiteral("The update’s archive holds no program."));
        co_return;
    }
    if (refused) {
        staging.clear();
        self->fail(generation, unarchivingError, *refused);
        co_return;
    }
    // Into its own version folder, beside the running one.
    const QString target = installation.versionFolder(entry.version);
    // The link is read afresh, since another copy may have switched it after this one started.
    // Without this test the next step would delete the folder in use.
    if (entry.version == installation.currentVersion()) {
        staging.clear();
        self->fail(generation, installationError, QStringLiteral("That version is already installed."));
        co_return;
    }
    // A folder left from an earlier attempt would make the rename fail, as a directory can't be
    // renamed onto one with contents.
    QDir(target).removeRecursively();
    if (!QDir().rename(staging.unpacked, target)) {
        staging.clear();
        self->fail(generation, installationError, QStringLiteral("The update couldn’t be saved."));
        co_return;
    }
    // Set only once the complete folder is in place. From here on quitting installs it, even if
    // the user hasn't answered yet.
    self->m_staged = entry.version;
    const QString version = entry.version;
    self->m_driver.showReadyToInstallAndRelaunch(Reply(
        [self, generation, version](Choice choice) {
            if (self)
                self->readyChose(generation, version, choice);
        },
        self->endLater(generation)));
}

void FeedUpdater::readyChose(quint64 generation, const QString &version, Choice choice)
{
    if (generation != m_generation)
        return;
    switch (choice) {
    case Choice::install:
        installNow(generation, version);
        break;
    case Choice::skip:
        // Skipping at this point removes the unpacked folder but doesn't store the version as
        // skipped, so a later check may offer it again.
        discardStaged();
        end(generation);
        break;
    case Choice::dismiss:
        end(generation); // it installs when the application quits
        break;
    }
}

void FeedUpdater::installNow(quint64 generation, const QString &version)
{
    QString problem;
    // After a failure m_staged is left set, so the switch is tried once more when the application
    // quits.
    if (!m_configuration.installation || !m_configuration.installation->switchTo(version, &problem)) {
        fail(generation, installationError, QStringLiteral("The update couldn’t be installed."));
        return;
    }
    // Cleared before the relaunch, which quits the application: installStagedOnQuit() would
    // otherwise switch a second time. The session isn't ended here, so no new check can begin
    // while the application is closing.
    m_staged.reset();
    m_driver.showInstallingUpdate(true, Action());
    // The path goes through "current", which now leads to the new version. This process's own path
    // would start the old one again.
    const QString program = m_configuration.installation->currentLink() + u'/' + QLatin1String(programName);
    if (m_configuration.relaunch)
        m_configuration.relaunch(program);
}

void FeedUpdater::discardStaged()
{
    // The folder is named by m_staged, so it has to be removed before m_staged is reset.
    if (m_staged && m_configuration.installation)
        QDir(m_configuration.installation->versionFolder(*m_staged)).removeRecursively();
    m_staged.reset();
}

void FeedUpdater::installStagedOnQuit()
{
    // The usual case on quit: nothing is waiting, either because no update was unpacked or because
    // installNow() has already switched to it.
    if (!m_staged || !m_configuration.installation)
        return;
    QString problem;
    // The application is closing, so a failure is only logged and not shown through the driver.
    if (!m_configuration.installation->switchTo(*m_staged, &problem))
        qCWarning(lcUpdater, "The update didn't install: %s", qUtf8Printable(problem));
    m_staged.reset();
}

void FeedUpdater::scheduleNextCheck()
{
    // The date counted from is the last check, else the first start, else now. The last case puts
    // the check a full interval away.
    const QDateTime anchor = lastUpdateCheckDate().value_or(
        m_settings->dateValue(QString::fromLatin1(firstStartKey)).value_or(QDateTime::currentDateTimeUtc()));
    const qint64 untilDue =
        QDateTime::currentDateTimeUtc().msecsTo(anchor.addMSecs(m_configuration.checkInterval.count()));
    // An overdue check that can't run, because automatic checks are off or a session is open,
    // falls through to the timer and is looked at again in an hour.
    if (untilDue <= 0 && automaticallyChecksForUpdates() && !m_busy) {
        checkInBackground();
        // The check moved the last-check date: the next one is an interval away.
        QMetaObject::invokeMethod(this, &FeedUpdater::scheduleNextCheck, Qt::QueuedConnection);
        return;
    }
    // Looked at again at least hourly, so a changed clock or a long sleep is seen.
    const qint64 hour = 3600 * 1000;
    // With a 24-hour interval and a check 10 hours ago, 14 hours remain and the timer is set to
    // one hour; at 23.5 hours it is set to the remaining 1800000 milliseconds. The cap also keeps
    // the value within an int.
    m_timer.start(int(untilDue > 0 ? std::min(untilDue, hour) : hour));
}

} // namespace CorvelKitUpdates
