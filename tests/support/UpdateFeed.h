#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// An update feed for tests: a signing key made for the run (its private half never leaves
// memory), archives made with libarchive, and the feed's files in a folder that the local
// shop serves under /updates/. Each entry is signed as tools/make-update.sh signs: its
// version, critical flag, the archive's length and SHA-256, and what the archive unpacks.
class UpdateFeed
{
public:
    struct Member {
        enum class Type { file, folder, link, fifo };
        QString name;
        Type type = Type::file;
        QByteArray content; // file: bytes; link: target
        int mode = 0644;
    };

    UpdateFeed();
    ~UpdateFeed();

    QString dir() const { return m_dir.path(); }
    QByteArray publicKey() const { return m_publicKey; } // raw 32 bytes
    QString publicKeyBase64() const { return QString::fromLatin1(m_publicKey.toBase64()); }

    // What an archive unpacks: the bytes of its plain files and its number of entries.
    struct Totals {
        qint64 bytes = 0;
        qint64 members = 0;
    };

    // A gzip tar archive of `members`, written under dir(); its file name. Its entries
    // declare its totals.
    QString writeArchive(const QString &name, const QList<Member> &members);
    // Makes the archive's entries declare other totals.
    void declare(const QString &archive, Totals totals) { m_totals.insert(archive, totals); }
    // A version's program: a script that writes "<version>" into $PELMORA_TEST_REPORT.
    static QList<Member> programMembers(const QString &version);
    QByteArray sign(const QByteArray &data) const;

    // The feed entry for an archive under dir(), signed.
    QJsonObject entry(const QString &version, const QString &archive, bool critical = false,
                      const QString &infoURL = {}) const;
    // The bytes an entry's signature covers.
    static QByteArray signedBytes(const QJsonObject &entry);
    void addEntry(const QJsonObject &entry) { m_versions.append(entry); }
    // Adds a feed entry for an archive under dir(); `signature` empty: its real one.
    void addVersion(const QString &version, const QString &archive, QByteArray signature = {},
                    bool critical = false, const QString &infoURL = {});
    void addInformationOnly(const QString &version, const QString &infoURL);
    bool writeFeed() const;
    bool writeChangelog(const QByteArray &markdown) const;

private:
    QTemporaryDir m_dir;
    struct Key;
    std::unique_ptr<Key> m_key;
    QByteArray m_publicKey;
    QJsonArray m_versions;
    QHash<QString, Totals> m_totals;
};
