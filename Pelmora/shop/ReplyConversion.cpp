// Reply records -> model values. Nothing here fails: whatever does not pass a check
// is left out at the smallest level that holds it.

#include "Pelmora/shop/Replies.h"

#include "Pelmora/shop/URLReference.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Tests ASCII ranges, so letters such as "é", which QChar::isLower would accept, are refused in
// slugs.
bool isLowerAlphanumeric(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
}

bool isLowerHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f');
}

// 64 hexadecimal digits are the 32 bytes of a SHA-256. Capitals pass here, unlike in file ids, and
// makeOwnedPack copies the text without changing its case.
bool isValidChecksum(QStringView text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!isLowerHex(c) && !(u >= 'A' && u <= 'F'))
            return false;
    }
    return true;
}

// A line feed is not in this category, so safeArchiveFilename doesn't trim it and its control
// character check refuses the name.
bool isTrimmedSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

qsizetype graphemeCount(QStringView text)
{
    // The finder starts at 0 and returns -1 past the end, so each boundary reached closes one
    // character: "e" with a combining accent is two code units, has its next boundary at 2 and
    // counts as 1.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

std::optional<URLReference::Base> makeBase(const std::optional<QUrl> &base)
{
    if (!base)
        return std::nullopt;
    return URLReference::Base(*base);
}

// Gives null for no base. The result points into the optional, which must outlive it; the
// conversions below keep theirs in a local for the whole call.
const URLReference::Base *pointer(const std::optional<URLReference::Base> &base)
{
    return base ? &*base : nullptr;
}

// An absent or unresolvable address adds no key, so a reader of the map must expect either
// appearance to be missing.
void insertResolved(QMap<Appearance, QString> &map, Appearance appearance, const std::optional<QString> &text,
                    const URLReference::Base *base)
{
    if (!text)
        return;
    if (auto resolved = URLReference::resolve(*text, base))
        map.insert(appearance, std::move(*resolved));
}

Colourway makeColourway(const CatalogueReply::ColourwayReply &reply, const URLReference::Base *base)
{
    Colourway colourway;
    colourway.slug = reply.slug;
    colourway.name = reply.name;
    insertResolved(colourway.thumbnails, Appearance::light, reply.art.light, base);
    insertResolved(colourway.thumbnails, Appearance::dark, reply.art.dark, base);
    if (reply.art.desktop) {
        insertResolved(colourway.desktop, Appearance::light, reply.art.desktop->light, base);
        insertResolved(colourway.desktop, Appearance::dark, reply.art.desktop->dark, base);
    }
    if (reply.art.phases) {
        for (auto it = reply.art.phases->cbegin(); it != reply.art.phases->cend(); ++it) {
            if (auto resolved = URLReference::resolve(it.value(), base))
                colourway.phases.insert(it.key(), std::move(*resolved));
        }
    }
    return colourway;
}

} // namespace

QList<Pack> CatalogueReply::makePacks(const QList<PackReply> &packs, const std::optional<QUrl> &base)
{
    const auto resolver = makeBase(base);
    QList<Pack> result;
    result.reserve(packs.size());
    for (const PackReply &reply : packs) {
        Pack &pack = result.emplaceBack();
        pack.slug = reply.slug;
        pack.name = reply.name;
        pack.line = reply.line;
        pack.price = reply.price;
        pack.url = reply.url;
        pack.onSale = reply.onSale;
        pack.isFree = reply.free.has_value();
        pack.colourways.reserve(reply.colourways.size());
        for (const ColourwayReply &colourway : reply.colourways)
            pack.colourways.append(makeColourway(colourway, pointer(resolver)));
    }
    return result;
}

QList<Phase> CatalogueReply::makePhases(const QList<PhaseReply> &phases)
{
    QList<Phase> result;
    result.reserve(phases.size());
    for (const PhaseReply &phase : phases)
        result.append(Phase{phase.id, phase.label});
    return result;
}

// A later pack with the same slug replaces the earlier one whole. A pack whose entries are all
// refused still gets its place in the map, with no files or archives.
QMap<QString, OwnedPack> CatalogueReply::makeFreePacks(const QList<PackReply> &packs, const std::optional<QUrl> &base,
                                                       const AcceptFreeURL &accept)
{
    const auto resolver = makeBase(base);
    // Free entries come only from their url, and only as the caller accepts it.
    const SourceRule rule = [&](const std::optional<QString> &, const std::optional<QString> &url)
        -> std::optional<FileSource> {
        // Calling an empty std::function would throw, so a missing accept refuses every entry
        // instead.
        if (!url || !accept)
            return std::nullopt;
        const auto resolved = URLReference::resolve(*url, pointer(resolver));
        if (!resolved)
            return std::nullopt;
        return accept(QUrl(*resolved));
    };
    QMap<QString, OwnedPack> result;
    for (const PackReply &pack : packs) {
        if (!isValidSlug(pack.slug) || !pack.free)
            continue;
        const FreeReply &free = *pack.free;
        result.insert(pack.slug, makeOwnedPack(pack.slug, std::nullopt, free.updatedAt, free.colourways,
                                               free.archives.value_or(QList<LibraryReply::ArchiveReply>()), rule));
    }
    return result;
}

// The rule here never refuses: a path that resolves against a base gives a local source, anything
// else the shop. Entries are therefore dropped only by the checks in makeOwnedPack.
QMap<QString, OwnedPack> LibraryReply::makeOwnedPacks(const QList<PackReply> &packs, const std::optional<QUrl> &base)
{
    const auto resolver = makeBase(base);
    // Bought entries come from their path only; without a usable one the shop hands out a link.
    const SourceRule rule = [&](const std::optional<QString> &path,
                                const std::optional<QString> &) -> std::optional<FileSource> {
        if (path && resolver) {
            if (const auto resolved = URLReference::resolve(*path, pointer(resolver)))
                return FileSource::local(QUrl(*resolved));
        }
        return FileSource::shop();
    };
    QMap<QString, OwnedPack> result;
    for (const PackReply &pack : packs) {
        if (!isValidSlug(pack.slug))
            continue;
        result.insert(pack.slug, makeOwnedPack(pack.slug, pack.since, pack.updatedAt, pack.colourways,
                                               pack.archives.value_or(QList<ArchiveReply>()), rule));
    }
    return result;
}

// Does not check slug itself; both callers above do so first. Each entry passes its own checks
// before the rule is asked, and a refused one is skipped without touching its neighbours.
OwnedPack makeOwnedPack(const QString &slug, const std::optional<QDateTime> &since,
                        const std::optional<QDateTime> &updatedAt,
                        const QList<LibraryReply::ColourwayReply> &colourways,
                        const QList<LibraryReply::ArchiveReply> &archives, const SourceRule &rule)
{
    OwnedPack owned;
    owned.slug = slug;
    owned.since = since;
    owned.updatedAt = updatedAt;

    for (const LibraryReply::ColourwayReply &colourway : colourways) {
        if (!isValidSlug(colourway.slug))
            continue;
        for (const LibraryReply::FileReply &reply : colourway.files) {
            const auto edition = editionFromRawValue(reply.edition);
            // A file must have a well-formed checksum. reply.sha256 is tested before it is
            // dereferenced, so the order counts.
            if (!edition || !isValidFileID(reply.id) || !reply.sha256 || !isValidChecksum(*reply.sha256))
                continue;
            auto source = rule(reply.path, reply.url);
            if (!source)
                continue;
            WallpaperFile file;
            file.id = reply.id;
            file.pack = slug;
            file.colourway = colourway.slug;
            file.edition = *edition;
            file.bytes = reply.bytes;
            file.sha256 = reply.sha256;
            file.source = std::move(*source);
            // A colourway gets its entry with its first file; a repeated slug merges
            // into it and a later file of one edition replaces the earlier.
            owned.files[colourway.slug].insert(*edition, std::move(file));
        }
    }

    owned.archives.reserve(archives.size());
    // Archives keep the reply's order and repeats are not merged, unlike files. A missing checksum
    // doesn't drop an archive; the field is passed on as it came.
    for (const LibraryReply::ArchiveReply &reply : archives) {
        if (!isValidFileID(reply.id) || !isValidSlug(reply.device))
            continue;
        auto filename = safeArchiveFilename(reply.filename);
        if (!filename)
            continue;
        auto source = rule(reply.path, reply.url);
        if (!source)
            continue;
        Archive archive;
        archive.id = reply.id;
        archive.pack = slug;
        archive.device = reply.device;
        archive.filename = std::move(*filename);
        archive.bytes = reply.bytes;
        archive.sha256 = reply.sha256;
        archive.source = std::move(*source);
        owned.archives.append(std::move(archive));
    }
    return owned;
}

// afterHyphen means that a letter or digit must come next. In "a--b" the first hyphen sets it and
// the second then fails; "a-" ends with it still set and fails at the return.
bool isValidSlug(QStringView text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    bool afterHyphen = true; // refuses a leading hyphen
    for (QChar c : text) {
        if (isLowerAlphanumeric(c)) {
            afterHyphen = false;
        } else if (c == u'-' && !afterHyphen) {
            afterHyphen = true;
        } else {
            return false;
        }
    }
    return !afterHyphen;
}

bool isValidFileID(QStringView text)
{
    // Allows 14 to 66 code units. This must come before the indexing below, which needs two
    // characters.
    if (text.size() < 2 + 12 || text.size() > 2 + 64)
        return false;
    if ((text[0] != u'f' && text[0] != u'a') || text[1] != u'_')
        return false;
    return std::all_of(text.begin() + 2, text.end(), isLowerHex);
}

// Order matters: trailing slashes go before the last component is cut, and trimming comes before
// the test for a leading dot. "packs/ Set.zip /" becomes "packs/ Set.zip ", then " Set.zip ", then
// "Set.zip"; "///" ends up empty and gives none.
std::optional<QString> safeArchiveFilename(const QString &text)
{
    QStringView name = text;
    while (name.endsWith(u'/'))
        name.chop(1);
    if (const qsizetype slash = name.lastIndexOf(u'/'); slash >= 0)
        name = name.sliced(slash + 1);
    while (!name.isEmpty() && isTrimmedSpace(name.front()))
        name = name.sliced(1);
    while (!name.isEmpty() && isTrimmedSpace(name.back()))
        name.chop(1);

    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u':'))
        return std::nullopt;
    // A NUL would cut the path at the system call; a line break would split logs and names.
    const bool hasControl = std::any_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7F;
    });
    if (hasControl)
        return std::nullopt;
    // A character takes at least one code unit, so names of up to 128 units pass without the
    // slower count.
    if (name.size() > 128 && graphemeCount(name) > 128)
        return std::nullopt;
    // The steps above only remove characters, so an equal size means an unchanged name and text
    // can be returned without building a new string.
    return name.size() == text.size() ? text : name.toString();
}
