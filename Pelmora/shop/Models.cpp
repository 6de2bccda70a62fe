/*
 * Turns the model's enums into their raw texts and back, picks artwork, flattens file maps and
 * hashes the value types. The hashes pass one seed from field to field and take in the same fields
 * that equality compares. A field added to a struct with defaulted equality therefore belongs in
 * its qHash as well, and one that equality ignores must stay out of it.
 */
#include "Pelmora/shop/Models.h"

#include "Pelmora/shop/JSONCoding.h"

#include <QHashFunctions>

#include <algorithm>

namespace {

template<typename T>
size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    // The flag keeps an absent value apart from a present but empty one: no sha256 mixes in false,
    // an empty text mixes in true and then the text.
    return value ? qHashMulti(seed, true, *value) : qHashMulti(seed, false);
}

template<typename Key, typename Value>
size_t hashMap(const QMap<Key, Value> &map, size_t seed)
{
    // The size marks where one map ends and the next begins. Without it, a colourway with one
    // light thumbnail and no desktop art would hash like one with the same address as its desktop
    // art and no thumbnail. QMap iterates in key order, so equal maps feed the same sequence.
    seed = qHashMulti(seed, map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        seed = qHashMulti(seed, it.key(), it.value());
    return seed;
}

} // namespace

std::optional<Appearance> appearanceFromRawValue(QStringView text)
{
    if (text == u"light")
        return Appearance::light;
    if (text == u"dark")
        return Appearance::dark;
    return std::nullopt;
}

QString rawValue(Appearance appearance)
{
    switch (appearance) {
    case Appearance::light:
        return QStringLiteral("light");
    case Appearance::dark:
        return QStringLiteral("dark");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<Edition> editionFromRawValue(QStringView text)
{
    // Searches through rawValue(), so the texts stand in one place. An edition left out of
    // allEditions could be written but not read back.
    for (Edition edition : allEditions) {
        if (text == rawValue(edition))
            return edition;
    }
    return std::nullopt;
}

QString rawValue(Edition edition)
{
    switch (edition) {
    case Edition::automatic:
        return QStringLiteral("appearance");
    case Edition::timeOfDay:
        return QStringLiteral("time-of-day");
    case Edition::light:
        return QStringLiteral("light");
    case Edition::dark:
        return QStringLiteral("dark");
    }
    Q_UNREACHABLE();
    return {};
}

QJsonValue toJson(Edition edition)
{
    return rawValue(edition);
}

Edition editionFromJson(const QJsonValue &value)
{
    // Checked first because toString() gives an empty text for a value of another type, so a
    // number would be reported as dataCorrupted instead of typeMismatch. The coding path stays
    // empty, as a QJsonValue doesn't know its place in a document.
    if (!value.isString())
        throw DecodingError(DecodingError::Kind::typeMismatch, {}, QStringLiteral("Expected a string for an edition"));
    const QString text = value.toString();
    if (const auto edition = editionFromRawValue(text))
        return *edition;
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        QStringLiteral("Cannot initialize Edition from invalid String value ") + text);
}

size_t qHash(Appearance appearance, size_t seed) noexcept
{
    return qHash(rawValue(appearance), seed);
}

size_t qHash(Edition edition, size_t seed) noexcept
{
    return qHash(rawValue(edition), seed);
}

std::optional<QUrl> Colourway::art(Appearance appearance) const
{
    if (const auto it = desktop.constFind(appearance); it != desktop.cend())
        return QUrl(*it);
    // The right appearance outranks the larger kind of art: asked for dark, with desktop art for
    // light only and a dark thumbnail, this returns the thumbnail.
    if (const auto it = thumbnails.constFind(appearance); it != thumbnails.cend())
        return QUrl(*it);
    // Only the other appearance can be left in either map.
    if (!desktop.isEmpty())
        return QUrl(desktop.first());
    // first() needs a map that isn't empty, hence the check before each use.
    if (!thumbnails.isEmpty())
        return QUrl(thumbnails.first());
    return std::nullopt;
}

bool Pack::hasPhases() const
{
    return std::any_of(colourways.cbegin(), colourways.cend(),
                       [](const Colourway &colourway) { return !colourway.phases.isEmpty(); });
}

bool FileSource::operator==(const FileSource &other) const
{
    if (kind != other.kind)
        return false;
    // Two shop sources are equal even if their URLs differ, and qHash(FileSource) leaves the URL
    // out in the same case; the two must change together.
    return kind == Kind::shop || url == other.url;
}

QString Archive::deviceLabel() const
{
    if (device == u"mac")
        return QStringLiteral("Mac");
    if (device == u"ipad")
        return QStringLiteral("iPad");
    if (device == u"iphone")
        return QStringLiteral("iPhone");
    if (device == u"iphone-duo")
        return QStringLiteral("iPhone Duo");
    return device;
}

QList<WallpaperFile> OwnedPack::allFiles() const
{
    QList<WallpaperFile> result;
    // Iterating a QMap this way yields its values without the keys, first by colourway and then by
    // edition.
    for (const auto &editions : files) {
        for (const WallpaperFile &file : editions)
            result.append(file);
    }
    return result;
}

size_t qHash(const Phase &phase, size_t seed) noexcept
{
    return qHashMulti(seed, phase.id, phase.label);
}

size_t qHash(const Colourway &colourway, size_t seed) noexcept
{
    seed = qHashMulti(seed, colourway.slug, colourway.name);
    seed = hashMap(colourway.thumbnails, seed);
    seed = hashMap(colourway.desktop, seed);
    return hashMap(colourway.phases, seed);
}

size_t qHash(const Pack &pack, size_t seed) noexcept
{
    seed = qHashMulti(seed, pack.slug, pack.name, pack.line, pack.price, pack.url, pack.onSale, pack.isFree);
    // qHashRange depends on the order, which fits list equality: the same colourways in another
    // order make a different pack.
    return qHashRange(pack.colourways.cbegin(), pack.colourways.cend(), seed);
}

size_t qHash(const FileSource &source, size_t seed) noexcept
{
    seed = qHashMulti(seed, int(source.kind));
    return source.isShop() ? seed : qHash(source.url, seed);
}

size_t qHash(const WallpaperFile &file, size_t seed) noexcept
{
    seed = qHashMulti(seed, file.id, file.pack, file.colourway, file.edition, file.bytes);
    seed = hashOptional(file.sha256, seed);
    return qHash(file.source, seed);
}

size_t qHash(const Archive &archive, size_t seed) noexcept
{
    seed = qHashMulti(seed, archive.id, archive.pack, archive.device, archive.filename, archive.bytes);
    seed = hashOptional(archive.sha256, seed);
    return qHash(archive.source, seed);
}

size_t qHash(const OwnedPack &pack, size_t seed) noexcept
{
    seed = qHash(pack.slug, seed);
    seed = hashOptional(pack.since, seed);
    seed = hashOptional(pack.updatedAt, seed);
    // Counts are mixed in at both levels, here for the colourways and in hashMap() for the
    // editions of each. Every slug is hashed just before its own files, so moving a file to
    // another colourway changes the sequence that is hashed.
    seed = qHashMulti(seed, pack.files.size());
    for (auto it = pack.files.cbegin(); it != pack.files.cend(); ++it)
        seed = hashMap(it.value(), qHash(it.key(), seed));
    return qHashRange(pack.archives.cbegin(), pack.archives.cend(), seed);
}
