/*
 * Maps a wallpaper file's pack, colourway, edition and id to a path below the support folder, and
 * reads the same parts back out of such a path. fileURL and InstalledFile::parse mirror each
 * other, so a change to the separators or the suffix in one must be made in the other. The key
 * that parse builds has the same form as key(), which leaves the id out.
 */
#include "Pelmora/Shop.h"

#include "Pelmora/Replies.h"
#include "Platform/Paths.h"

#include <QFile>
#include <QStringBuilder>

#include <sys/stat.h>

namespace {

const QString heicSuffix = QStringLiteral(".heic");

} // namespace

QUrl Shop::supportDirectory()
{
    return QUrl::fromLocalFile(Platform::Paths::applicationSupport());
}

QString Shop::key(const WallpaperFile &file)
{
    return file.pack % u'/' % file.colourway % u'/' % rawValue(file.edition);
}

QUrl Shop::fileURL(const WallpaperFile &file)
{
    if (!isValidSlug(file.pack) || !isValidSlug(file.colourway) || !isValidFileID(file.id))
        return {};
    return QUrl::fromLocalFile(Platform::Paths::applicationSupport() % u"/Wallpapers/" % file.pack % u'/'
                               % file.colourway % u'-' % rawValue(file.edition) % u'-' % file.id % heicSuffix);
}

std::optional<Shop::InstalledFile> Shop::InstalledFile::parse(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    const qsizetype nameStart = path.lastIndexOf(u'/') + 1;
    const QStringView name = QStringView(path).sliced(nameStart);
    // Without a slash nameStart is 0; the clamp then gives an empty folder instead of asking for
    // -1 characters.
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
        // Matching the edition from the end leaves hyphens inside the colourway alone. The size
        // test demands at least one character before the separating hyphen and keeps the index in
        // range.
        if (rest.size() <= raw.size() + 1 || !rest.endsWith(raw) || rest[rest.size() - raw.size() - 1] != u'-')
            continue;
        const QStringView colourway = rest.first(rest.size() - raw.size() - 1);
        // Once an edition has matched, a bad colourway or id ends the parse; no other edition is
        // tried.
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
    if (::lstat(QFile::encodeName(url.toLocalFile()).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    return qint64(status.st_size) == expectedBytes;
}
