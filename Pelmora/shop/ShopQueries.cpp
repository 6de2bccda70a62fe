/*
 * Answers questions about packs, colourways and editions from the store's current state, without
 * changing it. Most answers about files start from filesOf(), which finds a colourway's files in
 * the owned packs. The download progress and the notice line are worked out from the running
 * fractions and the batch.
 */
#include "Pelmora/shop/Shop.h"

#include <numeric>

QStringList Shop::hexPairs(QByteArrayView digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    QStringList pairs;
    pairs.reserve(digest.size());
    for (const char byte : digest) {
        // char may be signed, and a negative value would give a negative index below. The byte
        // 0xaf becomes 175: shifted right by four it is 10, "a", and its low half is 15, "f".
        const auto value = static_cast<unsigned char>(byte);
        const char pair[2] = {digits[value >> 4], digits[value & 0xf]};
        pairs.append(QString::fromLatin1(pair, 2));
    }
    return pairs;
}

std::optional<Pack> Shop::pack(const QString &slug) const
{
    for (const Pack &pack : m_packs) {
        if (pack.slug == slug)
            return pack;
    }
    return std::nullopt;
}

bool Shop::isOwned(const Pack &pack) const
{
    return m_owned.contains(pack.slug);
}

// Null when the pack isn't owned or has no entry for the colourway. The pointer leads into
// m_owned, so it must not be kept across a change of that map or a wait.
const QMap<Edition, WallpaperFile> *Shop::filesOf(const Colourway &colourway, const Pack &pack) const
{
    const auto owned = m_owned.constFind(pack.slug);
    if (owned == m_owned.cend())
        return nullptr;
    const auto files = owned->files.constFind(colourway.slug);
    return files == owned->files.cend() ? nullptr : &*files;
}

// An entry with an empty map counts as not owned.
bool Shop::ownsColourway(const Colourway &colourway, const Pack &pack) const
{
    const auto *files = filesOf(colourway, pack);
    return files && !files->isEmpty();
}

// False for a pack that isn't owned, so it singles out packs that are owned but came without
// files.
bool Shop::hasNoFiles(const Pack &pack) const
{
    const auto owned = m_owned.constFind(pack.slug);
    return owned != m_owned.cend() && owned->files.isEmpty();
}

std::optional<WallpaperFile> Shop::file(const Colourway &colourway, const Pack &pack, Edition edition) const
{
    const auto *files = filesOf(colourway, pack);
    if (!files)
        return std::nullopt;
    const auto found = files->constFind(edition);
    if (found == files->cend())
        return std::nullopt;
    return *found;
}

// With an entry for the colourway, lists the editions that have a file. Without one, lists what
// the catalogue suggests: every edition, but timeOfDay only if the colourway has phases.
QList<Edition> Shop::files(const Colourway &colourway, const Pack &pack) const
{
    QList<Edition> editions;
    const auto *files = filesOf(colourway, pack);
    for (Edition edition : allEditions) {
        if (files ? files->contains(edition) : (edition != Edition::timeOfDay || !colourway.phases.isEmpty()))
            editions.append(edition);
    }
    return editions;
}

// Gives the edition to use, not a yes or no: the preferred one, else automatic, else the first
// available in the order of allEditions.
std::optional<Edition> Shop::isReady(Edition preferred, const Colourway &colourway, const Pack &pack) const
{
    QList<Edition> available;
    for (Edition edition : allEditions) {
        if (file(colourway, pack, edition))
            available.append(edition);
    }
    if (available.isEmpty())
        return std::nullopt;
    if (available.contains(preferred))
        return preferred;
    if (available.contains(Edition::automatic))
        return Edition::automatic;
    return available.first();
}

// One edition on disk is enough.
bool Shop::isDownloaded(const Colourway &colourway, const Pack &pack) const
{
    const auto *files = filesOf(colourway, pack);
    if (!files)
        return false;
    return std::any_of(files->cbegin(), files->cend(),
                       [this](const WallpaperFile &file) { return m_downloaded.contains(file.id); });
}

// Averages the running files only: 0.2 and 0.6 give 0.4, and an edition that is waiting or done
// doesn't count. Without a running file there is no value, which differs from zero.
std::optional<double> Shop::downloadProgress(const Colourway &colourway, const Pack &pack) const
{
    const auto *files = filesOf(colourway, pack);
    if (!files)
        return std::nullopt;
    double sum = 0;
    int count = 0;
    for (const WallpaperFile &file : *files) {
        const auto fraction = m_progress.constFind(file.id);
        if (fraction == m_progress.cend())
            continue;
        sum += *fraction;
        ++count;
    }
    if (count == 0)
        return std::nullopt;
    return sum / count;
}

// The stored message shows only while nothing runs or waits.
std::optional<Notice> Shop::notice() const
{
    if (m_progress.isEmpty() && m_batch.waiting.isEmpty())
        return m_message;
    const double sum = std::accumulate(m_progress.cbegin(), m_progress.cend(), 0.0);
    const qsizetype count = m_progress.size() + m_batch.waiting.size();
    // Ended files count as 1 and waiting ones as 0. With one done, one at 0.5 and two waiting,
    // count is 3 and the fraction (1 + 0.5) / (1 + 3) = 0.375. The divisor is at least 1, because
    // count can't be zero here.
    return Notice::downloading(count, (m_batch.done + sum) / double(m_batch.done + count));
}
