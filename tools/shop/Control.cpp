/*
 * Carries out test commands against the running shop. The control method takes the command word
 * from the URL, parses a POST body as JSON, then walks a chain of if blocks that each reply and
 * return, so whatever falls through ends in a 404. The blocks report or change the state from
 * which the catalogue, library and file endpoints answer, and those that touch tokens, owned packs
 * or settings hold m_mutex meanwhile. New faults pass through parseFault before they join
 * m_faults. The content command hands over to manifest, which combines the catalogue with
 * ownership and settings.
 */
#include "ShopHelpers.h"

#include "Crypto.h"

#include <QJsonDocument>

#include <ctime>

namespace shop {

namespace {

// Kinds that parseFault accepts. A new kind has to be added here as well as where it is acted on,
// or it is refused as unknown.
const std::set<std::string> kFaultKinds = {
    "status", "break-after", "ignore-range", "status-200-for-range", "change-etag", "redirect",
    "slow", "truncate-body", "extra-bytes", "wrong-content-range", "trickle"};

// A fault, checked so that a mistyped test fails loudly instead of doing nothing.
std::shared_ptr<Fault> parseFault(const QJsonObject &o, std::string &error)
{
    // The fields are copied first and judged afterwards; on failure the half-filled fault is
    // dropped and only the error text reaches the caller.
    auto fault = std::make_shared<Fault>();
    fault->fields = o;
    fault->kind = str(o.value("kind").toString());
    fault->match = str(o.value("match").toString());
    fault->method = str(o.value("method").toString());
    // A missing "times" means once, and so does one that is not a whole number, because toInt
    // falls back to 1.
    fault->remaining = o.contains("times") ? o.value("times").toInt(1) : 1;
    if (!kFaultKinds.count(fault->kind)) {
        error = "unknown fault kind \"" + fault->kind + "\"";
        return nullptr;
    }
    // A "match" that is not text has already become an empty string above, so the original JSON
    // value is what must be tested here.
    if (!o.value("match").isString() && o.contains("match")) {
        error = "\"match\" must be text";
        return nullptr;
    }
    // The defaults in these checks are chosen to fail: a missing "code" reads as 0 and is refused,
    // just as a missing "bytes" or "delayMs" below reads as -1. Zero bytes and zero delay are
    // accepted.
    if (fault->kind == "status") {
        const int code = o.value("code").toInt(0);
        if (code < 100 || code > 599) {
            error = "a status fault needs a \"code\" from 100 to 599";
            return nullptr;
        }
    }
    if (fault->kind == "redirect" && !o.value("to").isString()) {
        error = "a redirect fault needs \"to\"";
        return nullptr;
    }
    if (fault->kind == "break-after" && o.value("bytes").toDouble(-1) < 0) {
        error = "a break-after fault needs \"bytes\"";
        return nullptr;
    }
    if (fault->kind == "slow" && o.value("delayMs").toDouble(-1) < 0) {
        error = "a slow fault needs \"delayMs\"";
        return nullptr;
    }
    // Unlike the other numbers, "pieces" may be left out and then counts as 1; an explicit 0 is
    // refused.
    if (fault->kind == "trickle" && o.value("pieces").toInt(1) < 1) {
        error = "a trickle fault needs \"pieces\" of at least 1";
        return nullptr;
    }
    return fault;
}

} // namespace

// The /_test/ calls through which tests script and inspect the shop.

QJsonObject Shop::settingsJson() const
{
    // Reads m_settings without locking, so the caller must hold m_mutex, as manifest and the
    // settings command do. The int64_t values become double because that is how QJsonValue stores
    // numbers here.
    return QJsonObject{{"deviceCodeLifetime", double(m_settings.deviceCodeLifetime)},
                       {"deviceInterval", double(m_settings.deviceInterval)},
                       {"linkLifetime", double(m_settings.linkLifetime)},
                       {"linkExpiresAt", m_settings.linkExpiresAt}};
}

// Describes every pack, owned or not, together with where its files lie on disk, so a test can
// compare what a client fetched with the source. The parameter is the scheme and host that
// absolute links start with.
QJsonObject Shop::manifest(const std::string &here)
{
    std::lock_guard lock(m_mutex);
    QJsonArray packs, owned;
    for (const PackEntry &p : m_catalogue.packs) {
        const bool isOwned = m_owned.count(p.slug) > 0;
        if (isOwned)
            owned.append(q(p.slug));
        // Adds the place of a file to its JSON. For id "x" in "files" with ".heic" the path is the
        // catalogue folder followed by /files/x.heic. Only free packs get a direct link, since the
        // others need a signed one.
        auto withPlace = [&](QJsonObject o, const std::string &id, const char *folder, const char *extension) {
            o.insert("path", q(m_catalogue.folder + "/" + folder + "/" + id + extension));
            if (p.isFree)
                o.insert("url", q(here + "/public/files/" + id));
            return o;
        };
        QJsonArray colourways, archives;
        for (const ColourwayEntry &c : p.colourways) {
            QJsonArray files;
            for (const FileEntry &f : c.files)
                files.append(withPlace(fileJson(f), f.id, "files", ".heic"));
            colourways.append(QJsonObject{{"slug", q(c.slug)}, {"name", q(c.name)}, {"files", files}});
        }
        for (const ArchiveEntry &a : p.archives)
            archives.append(withPlace(archiveJson(a), a.id, "archives", ".zip"));
        // A pack counts as unreleased when it is neither free nor on sale, so a free pack never
        // does, whatever its onSale flag says.
        packs.append(QJsonObject{{"slug", q(p.slug)}, {"name", q(p.name)}, {"price", q(p.price)},
                                 {"onSale", p.onSale}, {"free", p.isFree}, {"unreleased", !p.isFree && !p.onSale},
                                 {"owned", isOwned}, {"colourways", colourways}, {"archives", archives}});
    }
    // Called for the tag alone; the returned body is dropped. It reads shared state without
    // locking, which the guard at the top of this method covers.
    std::string etag;
    libraryBody(etag);
    QJsonObject out{{"base", q(here + kApi)}, {"fileHost", q(here)}, {"email", q(m_email)}, {"owned", owned},
                    {"libraryETag", q(etag)}, {"packs", packs}, {"settings", settingsJson()}};
    if (m_big)
        out.insert("big", QJsonObject{{"id", q(m_big->id)}, {"bytes", double(m_big->size)},
                                      {"sha256", q(m_big->sha256)}, {"url", q(here + "/public/files/" + m_big->id)}});
    return out;
}

void Shop::control(const Request &req, Response &res)
{
    const std::string command = req.matches[1];
    const bool post = req.method == "POST";
    const std::string here = origin(req, req.ssl != nullptr);
    // Holds the body when it is a single object, and stays empty when the body is an array. Only
    // the faults command reads the array form.
    QJsonObject body;
    QJsonArray array;
    if (post && !req.body.empty()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
        if (error.error != QJsonParseError::NoError)
            return replyError(res, 400, "the body is not JSON");
        body = doc.object();
        // A lone object is wrapped in an array of one, so a test may post one fault or a list of
        // them. An empty POST body leaves both values empty and is not an error.
        array = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
    }

    if (post && command == "reset") {
        // resetLocked relies on the caller for the lock, as its name says.
        std::lock_guard lock(m_mutex);
        resetLocked();
        return replyJson(res, 200, {});
    }
    if (post && command == "faults") {
        // Everything is parsed before anything is stored, so one bad fault in a list leaves
        // m_faults as it was. An entry that is not an object becomes an empty one and fails on its
        // missing kind.
        std::vector<std::shared_ptr<Fault>> added;
        for (const QJsonValue &v : array) {
            std::string error;
            auto fault = parseFault(v.toObject(), error);
            if (!fault)
                return replyError(res, 400, error);
            added.push_back(fault);
        }
        std::lock_guard lock(m_mutex);
        m_faults.insert(m_faults.end(), added.begin(), added.end());
        return replyJson(res, 200, QJsonObject{{"added", int(added.size())}});
    }
    if (!post && command == "faults") {
        QJsonArray out;
        std::lock_guard lock(m_mutex);
        for (const auto &f : m_faults) {
            // Starts from the fields as they were posted and adds the live counters, so a
            // "remaining" field sent by the test is overwritten by the real one.
            QJsonObject o = f->fields;
            o.insert("remaining", f->remaining);
            o.insert("fired", f->fired);
            out.append(o);
        }
        res.set_content(compact(out), "application/json");
        return;
    }
    if (!post && command == "requests") {
        // An absent parameter gives an empty prefix, which lists all records.
        const std::string prefix = req.get_param_value("prefix");
        QJsonArray out;
        std::lock_guard lock(m_mutex);
        for (const auto &r : m_records) {
            if (!prefix.empty() && !r->request.value("path").toString().startsWith(q(prefix)))
                continue;
            QJsonObject o = r->request;
            // These values are loaded one by one, so for an answer still being sent they may come
            // from slightly different moments.
            o.insert("status", r->status.load());
            o.insert("bytesSent", double(r->bytesSent.load()));
            o.insert("piecesSent", r->piecesSent.load());
            out.append(o);
        }
        res.set_content(compact(out), "application/json");
        return;
    }
    if (post && (command == "approve" || command == "deny")) {
        std::string error;
        const std::string userCode = str(body.value("user_code").toString());
        const int status = decide(userCode, command == "approve", error);
        return status == 200 ? replyJson(res, 200, {}) : replyError(res, status, error);
    }
    if (post && command == "expire") {
        const std::string userCode = str(body.value("user_code").toString());
        std::lock_guard lock(m_mutex);
        int count = 0;
        // No user_code means all codes expire. Otherwise both sides are normalised, so the code
        // matches in whatever spelling normaliseUserCode treats as equal.
        for (DeviceCode &c : m_codes)
            if (userCode.empty() || normaliseUserCode(c.userCode) == normaliseUserCode(userCode)) {
                c.forcedExpiry = true;
                ++count;
            }
        return replyJson(res, 200, QJsonObject{{"expired", count}});
    }
    if (!post && command == "codes") {
        QJsonArray out;
        const auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        for (const DeviceCode &c : m_codes) {
            // Indexed by the numeric value of CodeState, so the order here must follow that enum.
            static const char *names[] = {"pending", "approved", "denied", "used"};
            out.append(QJsonObject{
                {"user_code", q(c.userCode)}, {"device", q(c.device)}, {"interval", double(c.interval)},
                {"state", c.expired(now) && c.state != CodeState::used ? "expired" : names[int(c.state)]}});
        }
        res.set_content(compact(out), "application/json");
        return;
    }
    // GET and POST share this block and both answer with the settings now in force. A POST changes
    // only the keys it names.
    if (command == "settings") {
        std::lock_guard lock(m_mutex);
        if (post) {
            if (body.contains("deviceCodeLifetime"))
                m_settings.deviceCodeLifetime = int64_t(body.value("deviceCodeLifetime").toDouble());
            // A negative interval is raised to 0, so -5 is stored as 0. The lifetimes are not
            // limited this way, and a negative link lifetime yields links that have already run
            // out.
            if (body.contains("deviceInterval"))
                m_settings.deviceInterval = std::max<int64_t>(0, int64_t(body.value("deviceInterval").toDouble()));
            if (body.contains("linkLifetime"))
                m_settings.linkLifetime = int64_t(body.value("linkLifetime").toDouble());
            if (body.contains("linkExpiresAt"))
                m_settings.linkExpiresAt = body.value("linkExpiresAt").toBool(true);
        }
        return replyJson(res, 200, settingsJson());
    }
    if (post && command == "token") {
        // Puts a fresh 64-digit token straight into the accepted set, so a test can call the
        // library without going through the sign-in flow.
        const std::string token = randomHex(32);
        std::lock_guard lock(m_mutex);
        m_tokens.insert(token);
        return replyJson(res, 200, QJsonObject{{"access_token", q(token)}});
    }
    // No lock is taken here because manifest takes m_mutex itself.
    if (!post && command == "content")
        return replyJson(res, 200, manifest(here));
    if (post && command == "owner") {
        std::lock_guard lock(m_mutex);
        // Collects the slugs listed under a key and drops those the catalogue does not know. A
        // missing key gives an empty set, so "add" and "remove" may be left out.
        auto slugs = [&](const char *key) {
            std::set<std::string> out;
            for (const QJsonValue &v : body.value(key).toArray())
                if (m_catalogue.pack(str(v.toString())))
                    out.insert(str(v.toString()));
            return out;
        };
        // Replacement comes first, then additions, then removals: a slug named in both "add" and
        // "remove" ends up not owned. An empty "owns" array clears the set, while a missing one
        // keeps it.
        if (body.value("owns").isArray())
            m_owned = slugs("owns");
        for (const std::string &s : slugs("add"))
            m_owned.insert(s);
        for (const std::string &s : slugs("remove"))
            m_owned.erase(s);
        if (body.value("email").isString())
            m_email = str(body.value("email").toString());
        // Must come before libraryBody, which puts this number in the tag. The tag therefore
        // changes on each call, even when the library itself stays the same.
        ++m_libraryGeneration;
        std::string etag;
        libraryBody(etag);
        QJsonArray owned;
        for (const std::string &s : m_owned)
            owned.append(q(s));
        return replyJson(res, 200, QJsonObject{{"owned", owned}, {"libraryETag", q(etag)}});
    }
    if (post && command == "link") {
        const std::string id = str(body.value("id").toString());
        std::unique_lock lock(m_mutex);
        const bool known = m_catalogue.files.count(id) || (m_big && m_big->id == id);
        // The default lifetime is read under the lock; signing needs only the id and time, so the
        // lock is released first. A lifetime of -10 gives a correctly signed link that signedFile
        // answers with 410.
        const int64_t lifetime = body.contains("lifetime") ? int64_t(body.value("lifetime").toDouble())
                                                           : m_settings.linkLifetime;
        lock.unlock();
        if (!known)
            return replyError(res, 404, "no such file");
        const int64_t expires = int64_t(std::time(nullptr)) + lifetime;
        return replyJson(res, 200, QJsonObject{{"url", q(signedLink(here, id, expires))},
                                               {"expiresAt", q(isoDate(expires))}});
    }
    if (post && command == "big") {
        // Missing or non-numeric input reads as -1 and is refused by the range check, while 0 is a
        // valid size.
        const int64_t bytes = int64_t(body.value("bytes").toDouble(-1));
        if (bytes < 0 || bytes > (int64_t(16) << 30))
            return replyError(res, 400, "\"bytes\" must be from 0 to 16 GiB");
        // The id comes from the size alone, so asking for the same size again gives the same id
        // and earlier links to it keep their path. The blob is made before the lock is taken, so
        // other requests need not wait for it.
        auto big = makeGeneratedBlob("f_" + sha256Hex("big/" + std::to_string(bytes)).substr(0, 24), bytes);
        const int64_t expires = int64_t(std::time(nullptr)) + 24 * 3600;
        {
            std::lock_guard lock(m_mutex);
            m_big = big;
        }
        return replyJson(res, 200, QJsonObject{{"id", q(big->id)}, {"bytes", double(big->size)},
                                               {"sha256", q(big->sha256)},
                                               {"url", q(signedLink(here, big->id, expires))},
                                               {"publicUrl", q(here + "/public/files/" + big->id)}});
    }
    if (post && command == "quit") {
        // Only raises the flag and still answers; stopping is up to the code that watches m_quit.
        m_quit = true;
        return replyJson(res, 200, {});
    }
    replyError(res, 404, "unknown test command");
}

} // namespace shop
