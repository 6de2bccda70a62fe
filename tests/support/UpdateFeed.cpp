/*
 * Builds signed update feeds for tests. Construction makes a fresh Ed25519 key pair; archives and
 * the feed's files go into a temporary folder. writeArchive comes first, since it records the
 * totals that entry later declares beside the archive's length and hash. signedBytes turns an
 * entry into the exact text that gets signed. Versions gather in memory, and feed.json isn't
 * written until writeFeed is called.
 */
#include "support/UpdateFeed.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

// Defined here so that users of the header need no OpenSSL. It owns the key; EVP_PKEY_free accepts
// null, so a Key never filled can be destroyed too.
struct UpdateFeed::Key {
    EVP_PKEY *key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

UpdateFeed::UpdateFeed()
    : m_key(std::make_unique<Key>())
{
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    // The pointer is null going in, so OpenSSL allocates the key and stores it there for Key to
    // free.
    EVP_PKEY_keygen(context, &m_key->key);
    EVP_PKEY_CTX_free(context);
    size_t length = 32;
    m_publicKey.resize(32);
    EVP_PKEY_get_raw_public_key(m_key->key, reinterpret_cast<unsigned char *>(m_publicKey.data()), &length);
}

// Defaulted here, not in the header, because unique_ptr needs the full Key type to delete it.
UpdateFeed::~UpdateFeed() = default;

QByteArray UpdateFeed::sign(const QByteArray &data) const
{
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = 64;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // No digest is named: Ed25519 does its own hashing and takes the whole message in one call.
    // Its signatures are 64 bytes long.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key->key);
    EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                   reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()));
    EVP_MD_CTX_free(context);
    return signature;
}

QString UpdateFeed::writeArchive(const QString &name, const QList<Member> &members)
{
    archive *writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_open_filename(writer, QFile::encodeName(dir() + u'/' + name).constData());
    Totals totals;
    for (const Member &member : members) {
        // Folders, links and fifos count as members, but only plain files add bytes. The members
        // of programMembers("1.2") total 5, with 63 bytes: 53 for the script and 10 for the
        // helper.
        ++totals.members;
        if (member.type == Member::Type::file)
            totals.bytes += member.content.size();
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.toUtf8().constData());
        archive_entry_set_perm(entry, member.mode);
        switch (member.type) {
        case Member::Type::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // A tar header carries the size ahead of the data, so it must be set before
            // archive_write_header.
            archive_entry_set_size(entry, member.content.size());
            break;
        case Member::Type::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Member::Type::link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, member.content.constData());
            break;
        case Member::Type::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(writer, entry);
        if (member.type == Member::Type::file)
            archive_write_data(writer, member.content.constData(), size_t(member.content.size()));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    m_totals.insert(name, totals);
    return name;
}

QList<UpdateFeed::Member> UpdateFeed::programMembers(const QString &version)
{
    const QByteArray script = "#!/bin/sh\nprintf '%s' '" + version.toUtf8() + "' > \"$PELMORA_TEST_REPORT\"\n";
    return {{QStringLiteral("bin"), Member::Type::folder, {}, 0755},
            {QStringLiteral("bin/Pelmora"), Member::Type::file, script, 0755},
            {QStringLiteral("bin/PelmoraHelper"), Member::Type::file, "#!/bin/sh\n", 0755},
            {QStringLiteral("share"), Member::Type::folder, {}, 0755},
            {QStringLiteral("share/current-program"), Member::Type::link, "../bin/Pelmora", 0777}};
}

QJsonObject UpdateFeed::entry(const QString &version, const QString &archive, bool critical,
                              const QString &infoURL) const
{
    QFile file(dir() + u'/' + archive);
    // An archive that can't be opened is declared with length 0 and the hash of no bytes; one
    // without recorded totals declares zeros.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const Totals totals = m_totals.value(archive);
    QJsonObject entry{{"version", version},
                      {"archive", archive},
                      {"length", double(bytes.size())},
                      {"sha256", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
                      {"unpacked", double(totals.bytes)},
                      {"members", double(totals.members)},
                      {"critical", critical}};
    if (!infoURL.isEmpty())
        entry.insert("infoURL", infoURL);
    // Signed last, when the fields that signedBytes reads are all in place.
    entry.insert("signature", QString::fromLatin1(sign(signedBytes(entry)).toBase64()));
    return entry;
}

QByteArray UpdateFeed::signedBytes(const QJsonObject &entry)
{
    // JSON numbers are doubles. Going through qint64 prints plain digits, 1500000 rather than
    // 1.5e+06, and the signed text has to match to the byte.
    auto number = [&](const char *key) { return QByteArray::number(qint64(entry.value(key).toDouble())); };
    return "Pelmora update\nversion " + entry.value("version").toString().toUtf8() + "\ncritical "
        + (entry.value("critical").toBool() ? "true" : "false") + "\nlength " + number("length") + "\nsha256 "
        + entry.value("sha256").toString().toLatin1() + "\nunpacked " + number("unpacked") + "\nmembers "
        + number("members") + "\n";
}

void UpdateFeed::addVersion(const QString &version, const QString &archive, QByteArray signature, bool critical,
                            const QString &infoURL)
{
    QJsonObject made = entry(version, archive, critical, infoURL);
    // A signature passed in replaces the real one after signing, which lets a test publish an
    // entry whose signature doesn't match.
    if (!signature.isEmpty())
        made.insert("signature", QString::fromLatin1(signature.toBase64()));
    m_versions.append(made);
}

void UpdateFeed::addInformationOnly(const QString &version, const QString &infoURL)
{
    m_versions.append(QJsonObject{{"version", version}, {"infoURL", infoURL}});
}

bool UpdateFeed::writeFeed() const
{
    QFile file(dir() + QStringLiteral("/feed.json"));
    // The JSON text is never empty, so a count above 0 means it was written; an error gives -1.
    return file.open(QIODevice::WriteOnly)
        && file.write(QJsonDocument(QJsonObject{{"versions", m_versions}}).toJson()) > 0;
}

bool UpdateFeed::writeChangelog(const QByteArray &markdown) const
{
    QFile file(dir() + QStringLiteral("/CHANGELOG.md"));
    // Compared with the size, not with 0, so that an empty changelog counts as written.
    return file.open(QIODevice::WriteOnly) && file.write(markdown) == markdown.size();
}
