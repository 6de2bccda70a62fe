/*
 * Turns an update statement into the exact bytes that are signed, verifies Ed25519 signatures over
 * such bytes, and unpacks an archive within the limits the statement sets. Unpacking reads the
 * archive twice: the first pass judges names, types, sizes and links without writing, and the
 * second writes to disk while counting again. Link targets are resolved in memory against the
 * archive's whole set of links. extract() looks at neither signature nor digest, so its caller has
 * to settle those before passing the bounds in.
 */
#include "CorvelKitUpdates/UpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <memory>

namespace CorvelKitUpdates::UpdateArchive {

// The signature covers these bytes literally, so a changed label, order, space or newline makes
// existing signatures fail. The digest is held raw and written as lower-case hex; numbers are
// plain decimal. Version 1.2 that is not critical begins "Pelmora update", "version 1.2",
// "critical false", each on its own line.
QByteArray signedBytes(const Statement &statement)
{
    return "Pelmora update\nversion " + statement.version.toUtf8() + "\ncritical "
        + (statement.isCritical ? "true" : "false") + "\nlength " + QByteArray::number(statement.length)
        + "\nsha256 " + statement.sha256.toHex() + "\nunpacked " + QByteArray::number(statement.unpackedBytes)
        + "\nmembers " + QByteArray::number(statement.members) + "\n";
}

bool verifySignature(const QByteArray &publicKey, const QByteArray &signature, const QByteArray &message)
{
    // An Ed25519 public key is 32 raw bytes and a signature 64; other sizes, including empty ones,
    // count as not verified.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const uchar *>(publicKey.constData()),
                                    size_t(publicKey.size())),
        EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 hashes internally, so no digest is named here and the message has to go through the
    // one-shot EVP_DigestVerify rather than in pieces.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match. A mismatch gives 0 and an error may give a negative number, which
    // would pass as true if converted straight to bool.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const uchar *>(signature.constData()), size_t(signature.size()),
                            reinterpret_cast<const uchar *>(message.constData()), size_t(message.size()))
        == 1;
}

bool isSafeMemberName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(QChar(0)))
        return false;
    const QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString &part : parts) {
        // Only a whole part equal to ".." is refused: "a/../b" fails although it would end inside,
        // while "a..b" passes.
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

namespace {

// Brings spellings of one path together, so "./bin//app" becomes "bin/app". walk() looks links up
// by joined parts and would miss a key spelled otherwise.
QString normalName(const QString &name)
{
    QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts.join(u'/');
}

// Walks `path` from the folder `at` as the kernel would, following the links on the way;
// false when it climbs above the top or goes round too many links.
bool walk(QStringList &at, const QString &path, const QHash<QString, QString> &links, int &hops)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return false;
    for (const QString &part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (at.isEmpty())
                return false;
            // Steps up from the resolved place, not from the text. With "x" linking to "p/q", the
            // path "x/.." ends in "p", not at the top.
            at.removeLast();
            continue;
        }
        at.append(part);
        const auto link = links.constFind(at.join(u'/'));
        if (link == links.cend())
            continue;
        // `hops` is shared by the nested calls, so a link naming itself is followed 40 times and
        // refused on the next, which ends the recursion.
        if (++hops > 40)
            return false;
        // A target is relative to the folder holding the link, so the link's own name comes off
        // before its target is walked.
        at.removeLast();
        if (!walk(at, *link, links, hops))
            return false;
    }
    return true;
}

} // namespace

bool linksStayInside(const QHash<QString, QString> &links)
{
    QHash<QString, QString> normal;
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        normal.insert(normalName(it.key()), it.value());
    for (auto it = normal.cbegin(); it != normal.cend(); ++it) {
        QStringList folder = it.key().split(u'/', Qt::SkipEmptyParts);
        if (folder.isEmpty())
            return false;
        folder.removeLast();
        QStringList at;
        int hops = 0;
        // The link's folder is walked first because it may itself lie behind a link; the target
        // then starts from where that ended. A link at the top has no folder to walk, and walk()
        // would refuse the empty path. For example, "lib/a" to "../b" drops "lib" and reaches "b",
        // but "a" to "../b" climbs above the top and is refused.
        if ((!folder.isEmpty() && !walk(at, folder.join(u'/'), normal, hops)) || !walk(at, it.value(), normal, hops))
            return false;
    }
    return true;
}

namespace {

// Owns the libarchive handle, so each early return in the passes below frees it.
struct ReadArchive {
    archive *a = archive_read_new();
    ~ReadArchive() { archive_read_free(a); }
};
struct WriteDisk {
    archive *a = archive_write_disk_new();
    ~WriteDisk() { archive_write_free(a); }
};

// Accepts only tar, either plain or compressed with gzip or xz, since no other format or filter is
// enabled on the handle.
bool openArchive(ReadArchive &reader, const QString &path)
{
    archive_read_support_format_tar(reader.a);
    archive_read_support_filter_gzip(reader.a);
    archive_read_support_filter_xz(reader.a);
    archive_read_support_filter_none(reader.a);
    return archive_read_open_filename(reader.a, QFile::encodeName(path).constData(), 64 * 1024) == ARCHIVE_OK;
}

const QString tooMuch = QStringLiteral("The update’s archive holds more than its signature allows.");

// One pass over the names, types and sizes only, so nothing is written from an archive
// that would be refused further on.
std::optional<QString> check(const QString &path, const Statement &bounds, qint64 *total)
{
    ReadArchive reader;
    if (!openArchive(reader, path))
        return QStringLiteral("The update’s archive couldn’t be opened.");
    archive_entry *entry = nullptr;
    qint64 count = 0;
    *total = 0;
    QHash<QString, QString> links;
    for (;;) {
        const int status = archive_read_next_header(reader.a, &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Even a libarchive warning counts as damage, because anything but ARCHIVE_OK is refused.
        if (status != ARCHIVE_OK)
            return QStringLiteral("The update’s archive is damaged.");
        if (++count > bounds.members)
            return tooMuch;
        const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                                 : archive_entry_pathname(entry));
        if (!isSafeMemberName(name))
            return QStringLiteral("The update’s archive holds a file outside its folder.");
        // Tested before the type, as a hard link can otherwise show up as a regular file.
        if (archive_entry_hardlink(entry))
            return QStringLiteral("The update’s archive holds a link it may not.");
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG: {
            const qint64 size = archive_entry_size(entry);
            // Comparing with what is left avoids overflowing a sum. With 100 bytes allowed and 70
            // counted, a size of 31 exceeds the remaining 30 and is refused.
            if (size < 0 || size > bounds.unpackedBytes - *total)
                return tooMuch;
            *total += size;
            break;
        }
        // Folders and links add no bytes but still count towards the member limit.
        case AE_IFDIR:
            break;
        case AE_IFLNK: {
            const char *target = archive_entry_symlink(entry);
            if (!target)
                return QStringLiteral("The update’s archive holds a link that leaves its folder.");
            links.insert(name, QString::fromUtf8(target));
            break;
        }
        default:
            return QStringLiteral("The update’s archive holds a device or other special file.");
        }
        archive_read_data_skip(reader.a);
    }
    if (count == 0)
        return QStringLiteral("The update’s archive is empty.");
    // Judged on the whole tree: a link may lead through links that come later.
    if (!linksStayInside(links))
        return QStringLiteral("The update’s archive holds a link that leaves its folder.");
    return std::nullopt;
}

} // namespace

// Returns nothing on success, else the message for the failure. `destination` must already exist
// and be empty. A failure during the second pass leaves whatever was written by then, so the
// caller has to deal with the folder.
std::optional<QString> extract(const QString &archivePath, const QString &destination, const Statement &bounds,
                               const std::function<void(double)> &progress)
{
    qint64 total = 0;
    if (auto refused = check(archivePath, bounds, &total))
        return refused;
    if (!QDir(destination).exists() || !QDir(destination).isEmpty())
        return QStringLiteral("The update’s folder isn’t empty.");

    ReadArchive reader;
    if (!openArchive(reader, archivePath))
        return QStringLiteral("The update’s archive couldn’t be opened.");
    WriteDisk writer;
    // The checks above already refused these; the writer refuses them again on its own.
    // (Absolute names are ours here: each member is written under the folder by its full path.)
    archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                 | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                 | ARCHIVE_EXTRACT_NO_OVERWRITE);
    const QByteArray root = QFile::encodeName(QDir(destination).absolutePath()) + '/';
    qint64 written = 0;
    qint64 count = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.a, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return QStringLiteral("The update’s archive is damaged.");
        // The archive is read a second time: it is held to the same bounds again.
        if (++count > bounds.members)
            return tooMuch;
        const QByteArray name = archive_entry_pathname(entry);
        archive_entry_set_pathname(entry, (root + name).constData());
        // Owners and odd modes from the archive never carry over.
        archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0111) ? 0755 : 0644);
        if (archive_write_header(writer.a, entry) != ARCHIVE_OK)
            return QStringLiteral("The update couldn’t be unpacked.");
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int r = archive_read_data_block(reader.a, &block, &size, &offset);
            if (r == ARCHIVE_EOF)
                break;
            if (r != ARCHIVE_OK)
                return QStringLiteral("The update’s archive is damaged.");
            // Counts the data actually read, not the sizes the headers state, and stops before the
            // block that passes the limit is written.
            written += qint64(size);
            if (written > bounds.unpackedBytes)
                return tooMuch;
            if (archive_write_data_block(writer.a, block, size, offset) != ARCHIVE_OK)
                return QStringLiteral("The update couldn’t be unpacked.");
            // `total` comes from the first pass. When it is 0 the division is skipped, and the
            // call after the loop still reports 1.0.
            if (progress && total > 0)
                progress(std::min(1.0, double(written) / double(total)));
        }
        if (archive_write_finish_entry(writer.a) != ARCHIVE_OK)
            return QStringLiteral("The update couldn’t be unpacked.");
    }
    // Closing applies work libarchive puts off, such as final folder permissions, so success is
    // known only after it.
    if (archive_write_close(writer.a) != ARCHIVE_OK)
        return QStringLiteral("The update couldn’t be unpacked.");
    if (progress)
        progress(1.0);
    return std::nullopt;
}

} // namespace CorvelKitUpdates::UpdateArchive
