/*
 * Keeps the last catalogue and library replies as one JSON record on disk. Nothing stays in memory
 * between calls: an update reads the whole record, replaces its own part and writes everything
 * back, so updates must run one after another. The library is stored with a hash of the token it
 * was fetched with, and is handed out again only for that same token.
 */
#include "Pelmora/shop/Shop.h"

#include "Platform/Files.h"
#include "Platform/Logging.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

using Saved = Shop::Cache::Saved;

// Absent optionals are left out instead of written as null; fromJson accepts both forms.
QByteArray Saved::toJson() const
{
    JSONEncoder encoder;
    encoder.beginObject();
    encoder.key("catalogue");
    catalogue.encode(encoder);
    if (library) {
        encoder.key("library");
        library->encode(encoder);
    }
    if (account) {
        encoder.key("account");
        encoder.writeString(*account);
    }
    if (base) {
        encoder.key("base");
        encoder.writeString(base->toString(QUrl::FullyEncoded));
    }
    encoder.endObject();
    return encoder.take();
}

Saved Saved::fromJson(QByteArrayView json)
{
    JSONDecoder decoder(json);
    std::optional<CatalogueReply> catalogue;
    Saved record;
    decoder.beginObject();
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "catalogue") {
            // Needs its own null check, since this branch is taken before the one that treats null
            // as absent.
            if (decoder.readNullIf())
                decoder.failNull("a catalogue");
            catalogue = CatalogueReply::decode(decoder);
        } else if (decoder.readNullIf()) {
            // An optional member that is null is absent.
        } else if (key == "library") {
            record.library = LibraryReply::decode(decoder);
        } else if (key == "account") {
            record.account = decoder.readString();
        } else if (key == "base") {
            record.base = decodeURL(decoder);
        } else {
            // The value has to be consumed even though it is unused, so that the decoder reaches
            // the next key.
            decoder.skipValue();
        }
    }
    // Checked after the loop because the members may come in any order.
    if (!catalogue)
        decoder.failMissingKey("catalogue");
    decoder.finish();
    record.catalogue = std::move(*catalogue);
    return record;
}

QUrl Shop::Cache::fileURL()
{
    return QUrl::fromLocalFile(supportDirectory().toLocalFile() + QStringLiteral("/shop-cache.json"));
}

std::optional<Saved> Shop::Cache::read()
{
    const QString path = fileURL().toLocalFile();
    const Platform::Files::RecordBytes bytes = Platform::Files::readRecord(path);
    // Having no file yet is normal, so this returns before the warning below.
    if (bytes.state == Platform::Files::RecordBytes::State::missing)
        return std::nullopt;
    // A decoding error is swallowed here and falls through to the same warning as an unreadable
    // file.
    if (bytes.state == Platform::Files::RecordBytes::State::read) {
        try {
            return Saved::fromJson(bytes.bytes);
        } catch (const DecodingError &) {
        }
    }
    // Only a copy of the shop's replies: the next reply rebuilds it.
    if (Platform::Files::isFirstReport(path))
        qCWarning(lcShop, "The shop cache couldn't be read; it is rebuilt from the next reply");
    return std::nullopt;
}

void Shop::Cache::save(const Saved &record)
{
    const QByteArray bytes = record.toJson();
    const QString path = fileURL().toLocalFile();
    QString error;
    // What can't be read there (a folder, a file we may not read) would fail every save.
    if (Platform::Files::readRecord(path).state == Platform::Files::RecordBytes::State::unreadable
        && !Platform::Files::setAside(path, QStringLiteral(".unreadable"), nullptr, &error)) {
        qCWarning(lcShop, "Couldn't save the shop cache: the unreadable one couldn't be set aside: %s",
                  qPrintable(error));
        return;
    }
    if (!Platform::Files::writeAtomically(path, bytes, &error))
        qCWarning(lcShop, "Couldn't save the shop cache: %s", qPrintable(error));
}

void Shop::Cache::saveCatalogue(const CatalogueReply &catalogue, const std::optional<QUrl> &base)
{
    // When nothing usable is stored this starts from an empty record; otherwise library and
    // account are carried over, even if the base differs.
    Saved record = read().value_or(Saved());
    record.catalogue = catalogue;
    record.base = base;
    save(record);
}

void Shop::Cache::saveLibrary(const LibraryReply &library, const QString &token)
{
    const QString identity = accountIdentity(token);
    std::optional<Saved> record = read();
    // Saving into a fresh record would store an empty catalogue as if it had been fetched.
    if (!record)
        return;
    // Library and account change together, since libraryFor trusts the account to describe the
    // library beside it.
    record->library = library;
    record->account = identity;
    save(*record);
}

void Shop::Cache::removeLibrary()
{
    std::optional<Saved> record = read();
    if (!record || !record->library)
        return;
    record->library.reset();
    record->account.reset();
    save(*record);
}

QString Shop::Cache::accountIdentity(const QString &token)
{
    // Bytes 0x0a 0xff, for example, become "0aff".
    return hexPairs(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256)).join(QString());
}

std::optional<LibraryReply> Shop::Cache::libraryFor(const Saved &record, const std::optional<QString> &token)
{
    // A library without an account is never given out. The presence checks come first because the
    // comparison dereferences both optionals.
    if (!record.library || !token || !record.account || *record.account != accountIdentity(*token))
        return std::nullopt;
    return record.library;
}
