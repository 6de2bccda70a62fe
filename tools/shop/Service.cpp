/*
 * Serves the JSON side of the shop. The catalogue is open to everyone, while library and downloads
 * first take a token through bearer and then look it up in m_tokens. Ownership in m_owned decides
 * which packs the library lists and, together with the public ids, which files get a link. Links
 * carry their own signature and expiry, so signedFile can check them later without a token. Shared
 * state is read under m_mutex, which libraryBody expects its caller to hold.
 */
#include "ShopHelpers.h"

#include "Crypto.h"

#include <ctime>

namespace shop {

namespace {

// The error text in downloads spells this number out, so change both together.
constexpr size_t kMaxLinksPerRequest = 50;

// If-None-Match compares weakly and may list several tags.
bool noneMatch(const std::string &header, const std::string &etag)
{
    // Trims blanks and removes the weak mark, so W/"a" and "a" compare equal. For a blank entry
    // find_last_not_of gives npos, and adding 1 wraps to 0, which leaves an empty string.
    auto weakless = [](std::string t) {
        t.erase(0, t.find_first_not_of(" \t"));
        t.erase(t.find_last_not_of(" \t") + 1);
        return t.rfind("W/", 0) == 0 ? t.substr(2) : t;
    };
    size_t at = 0;
    // Each pass handles one entry between commas. Moving past the comma, or past the end for the
    // last entry, is what ends the loop. For W/"a", "b" against "b" the second pass matches.
    while (at <= header.size()) {
        size_t end = header.find(',', at);
        if (end == std::string::npos)
            end = header.size();
        const std::string tag = weakless(header.substr(at, end - at));
        if (tag == "*" || tag == weakless(etag))
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

// The endpoints that need or give out nothing of the sign-in flow: catalogue, library, links.

std::optional<std::string> Shop::bearer(const Request &req, Response &res)
{
    const std::string header = req.get_header_value("Authorization");
    // The scheme and its space take 7 characters and match in any letter case. A header with
    // nothing after them is refused like a missing one.
    if (lower(header.substr(0, 7)) != "bearer " || header.size() <= 7) {
        res.set_header("WWW-Authenticate", "Bearer realm=\"pelmora\"");
        replyError(res, 401, "authentication required");
        return std::nullopt;
    }
    return header.substr(7);
}

void Shop::signOut(const Request &req, Response &res)
{
    const auto token = bearer(req, res);
    if (!token)
        return;
    // Revoking a token that is already gone succeeds too, so a queued revocation
    // for it is confirmed instead of being retried for ever.
    std::lock_guard lock(m_mutex);
    m_tokens.erase(*token);
    replyJson(res, 200, QJsonObject{});
}

// Shared by catalogue, library and the test manifest, so size and hash are reported alike in all
// three. Links are added by the callers that give them out.
QJsonObject Shop::fileJson(const FileEntry &file) const
{
    return QJsonObject{{"id", q(file.id)}, {"edition", q(file.edition)}, {"bytes", double(file.blob->size)},
                       {"sha256", q(file.blob->sha256)}};
}

QJsonObject Shop::archiveJson(const ArchiveEntry &archive) const
{
    return QJsonObject{{"id", q(archive.id)}, {"device", q(archive.device)}, {"filename", q(archive.filename)},
                       {"bytes", double(archive.blob->size)}, {"sha256", q(archive.blob->sha256)}};
}

void Shop::catalogue(const Request &req, Response &res)
{
    const std::string here = origin(req, req.ssl != nullptr);
    QJsonArray packs;
    for (const PackEntry &p : m_catalogue.packs) {
        QJsonArray colourways;
        for (const ColourwayEntry &c : p.colourways) {
            QJsonObject art, desktop, phases;
            // Sorts the flat art keys into groups by prefix: "dark" stays at the top,
            // "desktop-dark" becomes "dark" under "desktop", and "phase:x" becomes "x" under
            // "phases". Keys of another form are left out.
            for (const auto &[key, path] : c.art) {
                if (key == "light" || key == "dark")
                    art.insert(q(key), q(path));
                else if (key.rfind("desktop-", 0) == 0)
                    desktop.insert(q(key.substr(8)), q(path));
                else if (key.rfind("phase:", 0) == 0)
                    phases.insert(q(key.substr(6)), q(path));
            }
            // Empty groups are omitted, so a client sees the key only when there is something in
            // it.
            if (!desktop.isEmpty())
                art.insert("desktop", desktop);
            if (!phases.isEmpty())
                art.insert("phases", phases);
            colourways.append(QJsonObject{{"slug", q(c.slug)}, {"name", q(c.name)}, {"art", art}});
        }
        QJsonObject pack{{"slug", q(p.slug)}, {"name", q(p.name)}, {"line", q(p.line)}, {"price", q(p.price)},
                         {"url", q(here + "/packs/" + p.slug)}, {"onSale", p.onSale}, {"colourways", colourways}};
        // Free packs carry their file lists here because they can be fetched without an account.
        // These links are relative to the host, while the pack page link above is absolute.
        if (p.isFree) {
            QJsonArray freeColourways, archives;
            for (const ColourwayEntry &c : p.colourways) {
                QJsonArray files;
                for (const FileEntry &f : c.files) {
                    QJsonObject file = fileJson(f);
                    file.insert("url", q("/public/files/" + f.id));
                    files.append(file);
                }
                freeColourways.append(QJsonObject{{"slug", q(c.slug)}, {"files", files}});
            }
            for (const ArchiveEntry &a : p.archives) {
                QJsonObject archive = archiveJson(a);
                archive.insert("url", q("/public/files/" + a.id));
                archives.append(archive);
            }
            QJsonObject free{{"colourways", freeColourways}, {"archives", archives}};
            if (!p.updatedAt.empty())
                free.insert("updatedAt", q(p.updatedAt));
            pack.insert("free", free);
        }
        packs.append(pack);
    }
    QJsonArray phases;
    for (const Phase &ph : m_catalogue.phases)
        phases.append(QJsonObject{{"id", q(ph.id)}, {"label", q(ph.label)}});
    replyJson(res, 200, QJsonObject{{"packs", packs}, {"phases", phases}});
}

// Builds the owned packs as JSON and derives the tag from the finished text. It reads m_owned,
// m_email and m_libraryGeneration without locking, so the caller must hold m_mutex.
std::string Shop::libraryBody(std::string &etag)
{
    QJsonArray packs;
    for (const PackEntry &p : m_catalogue.packs) {
        if (!m_owned.count(p.slug))
            continue;
        QJsonArray colourways, archives;
        for (const ColourwayEntry &c : p.colourways) {
            QJsonArray files;
            for (const FileEntry &f : c.files)
                files.append(fileJson(f));
            colourways.append(QJsonObject{{"slug", q(c.slug)}, {"files", files}});
        }
        for (const ArchiveEntry &a : p.archives)
            archives.append(archiveJson(a));
        QJsonObject pack{{"slug", q(p.slug)}, {"colourways", colourways}, {"archives", archives}};
        if (!p.since.empty())
            pack.insert("since", q(p.since));
        if (!p.updatedAt.empty())
            pack.insert("updatedAt", q(p.updatedAt));
        packs.append(pack);
    }
    const std::string body = compact(QJsonObject{{"email", q(m_email)}, {"packs", packs}});
    // The hash part follows the content and the number follows the owner command, so a test can
    // force a new tag without changing the library.
    etag = "\"lib-" + sha256Hex(body).substr(0, 12) + "-" + std::to_string(m_libraryGeneration) + "\"";
    return body;
}

void Shop::library(const Request &req, Response &res)
{
    const auto token = bearer(req, res);
    if (!token)
        return;
    std::unique_lock lock(m_mutex);
    if (!m_tokens.count(*token)) {
        lock.unlock();
        res.set_header("WWW-Authenticate", "Bearer realm=\"pelmora\", error=\"invalid_token\"");
        return replyError(res, 401, "invalid_token");
    }
    std::string etag;
    // Body and tag come from the same locked moment, so they always belong together; the reply is
    // then written without holding up other requests.
    const std::string body = libraryBody(etag);
    lock.unlock();
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", "private, no-cache");
    // The tag and cache headers are set before this point, so a 304 carries them too. An invalid
    // token has been turned away earlier and never gets a 304.
    if (req.has_header("If-None-Match") && noneMatch(req.get_header_value("If-None-Match"), etag)) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.set_content(body, "application/json");
}

// Signs the id and the expiry, joined by a line break, and keeps 32 hex digits. signedFile
// rebuilds exactly this message, so a change to the format or the length must be made in both.
std::string Shop::signedLink(const std::string &here, const std::string &id, int64_t expires) const
{
    const std::string e = std::to_string(expires);
    return here + "/files/" + id + "?expires=" + e + "&signature=" + hmacHex(m_signingKey, id + "\n" + e).substr(0, 32);
}

void Shop::downloads(const Request &req, Response &res)
{
    const auto token = bearer(req, res);
    if (!token)
        return;
    {
        // The token is checked before the body is parsed, so a signed-out client gets a 401 even
        // if its request is malformed too. The lock is dropped again while the JSON is read.
        std::lock_guard lock(m_mutex);
        if (!m_tokens.count(*token)) {
            res.set_header("WWW-Authenticate", "Bearer realm=\"pelmora\", error=\"invalid_token\"");
            return replyError(res, 401, "invalid_token");
        }
    }
    const auto body = jsonObject(req.body);
    if (!body || !body->value("files").isArray())
        return replyError(res, 400, "invalid request");
    const QJsonArray files = body->value("files").toArray();
    if (size_t(files.size()) > kMaxLinksPerRequest)
        return replyError(res, 400, "at most 50 files per request");
    const std::string here = origin(req, req.ssl != nullptr);
    std::unique_lock lock(m_mutex);
    // One expiry is worked out for the whole request, so its links all run out at the same second.
    const int64_t expires = int64_t(std::time(nullptr)) + m_settings.linkLifetime;
    const bool sendExpiry = m_settings.linkExpiresAt;
    QJsonArray links;
    for (const QJsonValue &v : files) {
        const QJsonObject entry = v.toObject();
        // A malformed entry fails the whole request, including links already made, whereas a
        // well-formed entry that may not be downloaded is merely skipped below. The client has to
        // compare the ids it gets back.
        if (!entry.value("pack").isString() || !entry.value("id").isString()) {
            lock.unlock();
            return replyError(res, 400, "invalid request");
        }
        const std::string pack = str(entry.value("pack").toString()), id = str(entry.value("id").toString());
        const auto owner = m_packOfId.find(id);
        // Only files of a pack the account may download get a link; others are left out.
        if (owner == m_packOfId.end() || owner->second != pack || (!m_owned.count(pack) && !m_publicIds.count(id)))
            continue;
        QJsonObject link{{"pack", q(pack)}, {"id", q(id)}, {"url", q(signedLink(here, id, expires))}};
        if (sendExpiry)
            link.insert("expiresAt", q(isoDate(expires)));
        links.append(link);
    }
    lock.unlock();
    replyJson(res, 200, QJsonObject{{"links", links}});
}

} // namespace shop
