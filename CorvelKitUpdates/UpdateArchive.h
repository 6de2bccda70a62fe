#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace CorvelKitUpdates::UpdateArchive {

// Ed25519 over the whole file; false for a key or signature of the wrong size.
bool verifySignature(const QByteArray &publicKey, const QByteArray &signature, const QString &path);

// Unpacks a tar archive (gzip, xz or none) into `destination`, which must exist and be
// empty. Only plain files, folders and links that stay inside are taken; an absolute
// name, "..", a device, a FIFO or a link leaving the folder refuses the whole archive.
// Returns why it refused or failed, none when it worked. Progress runs from 0 to 1.
std::optional<QString> extract(const QString &archive, const QString &destination,
                               const std::function<void(double)> &progress = {});

// Whether a member name is one the archive may hold.
bool isSafeMemberName(const QString &name);
// Whether a link at `member` pointing at `target` stays inside the folder.
bool isSafeLink(const QString &member, const QString &target);

} // namespace CorvelKitUpdates::UpdateArchive
