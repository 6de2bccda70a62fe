/*
 * Holds the shop's state and signals its changes, shows short-lived notices and ties wallpaper
 * files to their place on disk. The setters go through assign, which signals only real changes;
 * message and progress changes are passed on as noticeChanged. show() sets a message and starts
 * the coroutine that clears it, cancelling the one before. fileURL() builds a file's path from its
 * slugs, edition and id, InstalledFile::parse() reads such a path back, and isOnDisk() checks what
 * is there.
 */
#include "Pelmora/shop/Shop.h"

#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Replies.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"

#include <QFile>
#include <QStringBuilder>

#include <sys/stat.h>

namespace {

const QString heicSuffix = QStringLiteral(".heic");
constexpr std::chrono::seconds noticeLifetime{6};

// Pack slug -> list of colourway slugs; one value that is no list of texts discards it all.
Shop::SeenMap readSeen()
{
    const std::optional<QVariantMap> stored = Platform::UserDefaults::standard().dictionaryValue(Shop::seenColourwaysKey);
    if (!stored)
        return {};
    // Returned only when every value passed; an empty list is valid and keeps its pack with no
    // slugs.
    Shop::SeenMap seen;
    for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantList)
            return {};
        QSet<QString> slugs;
        for (const QVariant &slug : it.value().toList()) {
            if (slug.typeId() != QMetaType::QString)
                return {};
            slugs.insert(slug.toString());
        }
        seen.insert(it.key(), slugs);
    }
    return seen;
}

} // namespace

Shop::Shop(Account &account, Displays &displays, SpacesHelper &helper, QObject *parent)
    : QObject(parent)
    , m_seen(readSeen())
    , m_showsUnreleased(Platform::UserDefaults::standard().boolValue(Shop::showsUnreleasedKey).value_or(false))
    , m_account(account)
    , m_displays(displays)
    , m_helper(helper)
    , m_fetcher(FileFetcher::makeSession())
{
    connect(this, &Shop::messageChanged, this, &Shop::noticeChanged);
    connect(this, &Shop::progressChanged, this, &Shop::noticeChanged);
    installSignOutHook();
}

Shop::~Shop()
{
    if (m_clearing)
        m_clearing->cancel();
    if (m_updating)
        m_updating->cancel();
}

// The field is stored before the signal, so a directly called slot reads the new value. An equal
// value emits nothing.
template<typename T>
void Shop::assign(T &field, const T &value, void (Shop::*changed)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}

void Shop::setState(const State &state) { assign(m_state, state, &Shop::stateChanged); }
void Shop::setPacks(const QList<Pack> &packs) { assign(m_packs, packs, &Shop::packsChanged); }
void Shop::setPhases(const QList<Phase> &phases) { assign(m_phases, phases, &Shop::phasesChanged); }
void Shop::setOwned(const PackMap &owned) { assign(m_owned, owned, &Shop::ownedChanged); }
void Shop::setBought(const PackMap &bought) { assign(m_bought, bought, &Shop::boughtChanged); }
void Shop::setFree(const PackMap &free) { assign(m_free, free, &Shop::freeChanged); }
void Shop::setProgress(const ProgressMap &progress) { assign(m_progress, progress, &Shop::progressChanged); }
void Shop::setDownloaded(const QSet<QString> &downloaded) { assign(m_downloaded, downloaded, &Shop::downloadedChanged); }
void Shop::setLastChecked(const std::optional<QDateTime> &date) { assign(m_lastChecked, date, &Shop::lastCheckedChanged); }
void Shop::setMessage(const std::optional<Notice> &message) { assign(m_message, message, &Shop::messageChanged); }
void Shop::setHistory(const History &history) { assign(m_history, history, &Shop::historyChanged); }
void Shop::setIsGoingBack(bool goingBack) { assign(m_isGoingBack, goingBack, &Shop::isGoingBackChanged); }

void Shop::setShowsUnreleased(bool shows)
{
    assign(m_showsUnreleased, shows, &Shop::showsUnreleasedChanged);
    Platform::UserDefaults::standard().setValue(showsUnreleasedKey, m_showsUnreleased);
}

// Showing the same notice again emits no messageChanged but still restarts the six seconds. The
// old task has to be cancelled, or it would clear the new message after what was left of its own
// time.
void Shop::show(const Notice &notice)
{
    setMessage(notice);
    if (m_clearing)
        m_clearing->cancel();
    Platform::Cancellation cancellation;
    m_clearing = cancellation;
    Platform::spawn(clearMessage(QPointer<Shop>(this), cancellation));
}

// Works through a QPointer and not this, because the Shop can be destroyed during the sleep; self
// must be tested after the wait.
QCoro::Task<> Shop::clearMessage(QPointer<Shop> self, Platform::Cancellation cancellation)
{
    co_await Platform::sleep(noticeLifetime, cancellation);
    // A cancelled task leaves the message alone, whether or not its sleep completed.
    if (!self || cancellation.isCancelled())
        co_return;
    self->setMessage(std::nullopt);
}

QUrl Shop::supportDirectory()
{
    return QUrl::fromLocalFile(Platform::Paths::applicationSupport());
}

QString Shop::key(const WallpaperFile &file)
{
    return file.pack % u'/' % file.colourway % u'/' % rawValue(file.edition);
}

// Returns an empty URL when a part fails its check, since a slash in one would change the folder.
// The id is part of the name, so a file with a new id gets a new path.
QUrl Shop::fileURL(const WallpaperFile &file)
{
    if (!isValidSlug(file.pack) || !isValidSlug(file.colourway) || !isValidFileID(file.id))
        return {};
    return QUrl::fromLocalFile(Platform::Paths::applicationSupport() % u"/Wallpapers/" % file.pack % u'/'
                               % file.colourway % u'-' % rawValue(file.edition) % u'-' % file.id % heicSuffix);
}

// For an edition text "light", "/dunes/red-sand-light-f_0123456789ab.heic" splits at the last
// hyphen into "red-sand-light" and the id; removing "-light" leaves "red-sand", and the result
// holds "dunes/red-sand/light", the form key() gives.
std::optional<Shop::InstalledFile> Shop::InstalledFile::parse(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    const qsizetype nameStart = path.lastIndexOf(u'/') + 1;
    const QStringView name = QStringView(path).sliced(nameStart);
    // For a path without a slash nameStart is 0, and qMax keeps first() from getting -1; the
    // folder is then empty and fails the slug check.
    const QStringView parent = QStringView(path).first(qMax<qsizetype>(nameStart - 1, 0));
    const QStringView folder = parent.sliced(parent.lastIndexOf(u'/') + 1);
    if (!isValidSlug(folder))
        return std::nullopt;

    // "(.+)-(edition)-(f_[0-9a-f]+)\.heic": the id holds no "-", so it follows the last one.
    if (!name.endsWith(heicSuffix))
        return std::nullopt;
    const QStringView stem = name.chopped(heicSuffix.size());
    const qsizetype lastHyphen = stem.lastIndexOf(u'-');
    if (lastHyphen < 0)
        return std::nullopt;
    const QStringView id = stem.sliced(lastHyphen + 1);
    const QStringView rest = stem.first(lastHyphen);
    for (Edition edition : allEditions) {
        const QString raw = rawValue(edition);
        // The size test leaves room for the hyphen and at least one character of colourway, and
        // keeps the index in range.
        if (rest.size() <= raw.size() + 1 || !rest.endsWith(raw) || rest[rest.size() - raw.size() - 1] != u'-')
            continue;
        const QStringView colourway = rest.first(rest.size() - raw.size() - 1);
        if (!isValidSlug(colourway) || !isValidFileID(id) || !id.startsWith(u"f_"))
            return std::nullopt;
        return InstalledFile{url, folder % u'/' % colourway % u'/' % raw, id.toString()};
    }
    return std::nullopt;
}

bool Shop::isOnDisk(const QUrl &url, qint64 expectedBytes)
{
    if (!url.isLocalFile())
        return false;
    // Like the item's own attributes: a symbolic link is not followed.
    struct stat status{};
    // status is only filled when lstat succeeds, so that test comes first. Directories and links
    // fail the regular file test, and the size must then match to the byte; the content is not
    // read.
    if (::lstat(QFile::encodeName(url.toLocalFile()).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    return qint64(status.st_size) == expectedBytes;
}
