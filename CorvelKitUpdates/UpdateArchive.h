#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace CorvelKitUpdates::UpdateArchive {

// What an update's signature vouches for. The feed carries these beside the archive, and
// none of them is believed unless the signature over all of them together holds.
struct Statement {
    QString version;   // also the name of the version folder
    bool isCritical = false;
    qint64 length = 0; // of the archive
    QByteArray sha256; // of the archive, raw 32 bytes
    qint64 unpackedBytes = 0; // the most its plain files may hold together
    qint64 members = 0;       // the most entries it may hold

    bool operator==(const Statement &) const = default;
};

// The bytes that are signed: a short text no archive can also be.
QByteArray signedBytes(const Statement &statement);
// Ed25519 over `message`; false for a key or signature of the wrong size.
bool verifySignature(const QByteArray &publicKey, const QByteArray &signature, const QByteArray &message);

// Unpacks a tar archive (gzip, xz or none) into `destination`, which must exist and be
// empty. Only plain files, folders and links that stay inside are taken; an absolute
// name, "..", a device, a FIFO, a link leaving the folder (also through other links), or
// more entries or bytes than `bounds` allows refuses the whole archive before anything
// is written. Returns why it refused or failed, none when it worked. Progress runs from
// 0 to 1.
std::optional<QString> extract(const QString &archive, const QString &destination, const Statement &bounds,
                               const std::function<void(double)> &progress = {});

// Whether a member name is one the archive may hold.
bool isSafeMemberName(const QString &name);
// Whether every link (member name → target) still ends inside the folder when each is
// resolved the way the file system will, through the other links.
bool linksStayInside(const QHash<QString, QString> &links);

} // namespace CorvelKitUpdates::UpdateArchive
