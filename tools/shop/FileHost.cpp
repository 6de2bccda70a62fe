/*
 * Answers requests for file content, pictures and pack pages. signedFile, publicFile and art each
 * find a blob by their own rule and pass it to serveBlob, which settles the status, range and
 * headers, bends them if a fault is attached to the request, and leaves the blob with its start
 * and length in the request context instead of setting a body. Signed links are checked against
 * the same message that signedLink signs.
 */
#include "ShopHelpers.h"

#include "Crypto.h"

#include <algorithm>
#include <ctime>

namespace shop {

namespace {

// "none" means the header is disregarded and the whole file is served, not that there is an error.
// resolveRange sets start and end only for "satisfiable".
enum class RangeKind { none, satisfiable, unsatisfiable };

// One byte range of a "Range" header against a size. Anything the shop does not
// understand (other units, several ranges, bad syntax) is ignored, as servers may.
RangeKind resolveRange(const std::string &header, int64_t size, int64_t &start, int64_t &end)
{
    if (lower(header.substr(0, 6)) != "bytes=")
        return RangeKind::none;
    std::string fields = header.substr(6);
    fields.erase(std::remove_if(fields.begin(), fields.end(), [](char c) { return c == ' ' || c == '\t'; }), fields.end());
    if (fields.find(',') != std::string::npos)
        return RangeKind::none;
    const size_t dash = fields.find('-');
    if (dash == std::string::npos)
        return RangeKind::none;
    const std::string first = fields.substr(0, dash), last = fields.substr(dash + 1);
    int64_t a = 0, b = 0;
    // A suffix range counts from the end. With 1000 bytes, "bytes=-200" gives 800 to 999, and
    // "bytes=-5000" is held at 0 and gives the whole file.
    if (first.empty()) {
        if (!parseNumber(last, b))
            return RangeKind::none;
        if (b == 0 || size == 0)
            return RangeKind::unsatisfiable;
        start = std::max<int64_t>(0, size - b);
        end = size - 1;
        return RangeKind::satisfiable;
    }
    if (!parseNumber(first, a))
        return RangeKind::none;
    if (last.empty()) {
        b = size - 1;
    } else if (!parseNumber(last, b) || b < a) {
        return RangeKind::none;
    }
    // Tested after the syntax, so a malformed header is ignored while a well-formed one past the
    // end gets a 416. With 1000 bytes, "bytes=1000-" fails here and "bytes=990-2000" is cut to 990
    // to 999. An empty file fails for any start.
    if (a >= size)
        return RangeKind::unsatisfiable;
    start = a;
    end = std::min(b, size - 1);
    return RangeKind::satisfiable;
}

} // namespace

// Builds the tag from the first 16 digits of the content hash plus a change counter: no suffix at
// first, then ".1", ".2" and so on. It locks m_mutex itself, so serveBlob closes its own guard
// before calling it.
std::string Shop::etagFor(const Blob &blob)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_etagGenerations.find(blob.id);
    const int generation = it == m_etagGenerations.end() ? 0 : it->second;
    return "\"" + blob.sha256.substr(0, 16) + (generation ? "." + std::to_string(generation) : std::string()) + "\"";
}

void Shop::serveBlob(const Request &req, Response &res, const BlobPtr &blob)
{
    RequestContext *ctx = contextOf(req);
    // The fault chosen for this request, if any; without one the kind stays empty and none of the
    // special cases below apply.
    const Fault *fault = ctx ? ctx->answer.get() : nullptr;
    const std::string kind = fault ? fault->kind : std::string();
    if (kind == "change-etag") {
        std::lock_guard lock(m_mutex);
        ++m_etagGenerations[blob->id]; // as if the file had changed on the server
    }
    const std::string etag = etagFor(*blob);
    const int64_t size = blob->size;
    res.set_header("ETag", etag);
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Last-Modified", httpDate(m_started));

    // Both ends are inclusive. For an empty file the end is -1, which makes the length 0.
    int64_t start = 0, end = size - 1;
    int status = 200;
    std::string contentRange;
    if (req.has_header("Range") && kind != "ignore-range") {
        RangeKind range = resolveRange(req.get_header_value("Range"), size, start, end);
        // A range guarded by another entity tag (or a date) gets the whole current file.
        if (req.has_header("If-Range") && req.get_header_value("If-Range") != etag)
            range = RangeKind::none;
        if (range == RangeKind::unsatisfiable) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        if (range == RangeKind::satisfiable) {
            status = 206;
            contentRange = "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size);
        } else {
            // resolveRange may already have stored a range that If-Range then cancelled, so both
            // ends are put back to the whole file.
            start = 0;
            end = size - 1;
        }
    }
    const int64_t length = end - start + 1;
    if (kind == "status-200-for-range" && status == 206) {
        status = 200; // the ranged bytes, but a status that claims the whole file
    } else if (kind == "wrong-content-range") {
        status = 206;
        const QJsonValue value = fault->fields.value("value");
        if (value.isString())
            contentRange = str(value.toString());
        else if (value.isNull() && fault->fields.contains("value"))
            contentRange.clear();
        else {
            // Without a "start" the claim is picked to differ from the truth: bytes 200 to 299 of
            // 1000 are announced as "bytes 0-99/1000", and a range that starts at 0 is announced
            // from 1.
            const int64_t claimed = fault->fields.contains("start") ? int64_t(fault->fields.value("start").toDouble())
                                                                  : (start == 0 ? 1 : 0);
            contentRange = "bytes " + std::to_string(claimed) + "-" + std::to_string(claimed + length - 1) + "/"
                + std::to_string(size);
        }
    }
    res.status = status;
    if (!contentRange.empty())
        res.set_header("Content-Range", contentRange);
    if (ctx) {
        ctx->blob = blob;
        ctx->start = start;
        ctx->length = std::max<int64_t>(0, length);
    }
    res.set_header("Content-Type", blob->contentType);
}

// The generated blob is found first and ignores publicOnly, so it is reachable both through signed
// links and under the public path. The lock covers m_big because the big command can replace it at
// any time.
BlobPtr Shop::findFile(const std::string &id, bool publicOnly)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_big && m_big->id == id)
            return m_big;
    }
    if (publicOnly && !m_publicIds.count(id))
        return nullptr;
    const auto it = m_catalogue.files.find(id);
    return it == m_catalogue.files.end() ? nullptr : it->second;
}

void Shop::signedFile(const Request &req, Response &res)
{
    const std::string id = req.matches[1];
    const std::string expires = req.get_param_value("expires");
    const std::string signature = req.get_param_value("signature");
    int64_t when = 0;
    // The signature covers the expiry text exactly as received, so it is checked before the time
    // is believed. A link with an altered expiry gets 403, and only a correctly signed old one
    // gets 410.
    if (!parseNumber(expires, when)
        || !constantTimeEquals(signature, hmacHex(m_signingKey, id + "\n" + expires).substr(0, 32)))
        return replyText(res, 403, "Access denied: the link's signature is not valid.");
    // The expiry second itself already counts as expired.
    if (int64_t(std::time(nullptr)) >= when)
        return replyText(res, 410, "This download link has expired.");
    if (const BlobPtr blob = findFile(id, false))
        return serveBlob(req, res, blob);
    replyText(res, 404, "No such file.");
}

void Shop::publicFile(const Request &req, Response &res)
{
    if (const BlobPtr blob = findFile(req.matches[1], true))
        return serveBlob(req, res, blob);
    replyText(res, 404, "No such file.");
}

void Shop::art(const Request &req, Response &res)
{
    // Looked up by the full request path, the same form in which the catalogue hands out its
    // picture paths.
    const auto it = m_catalogue.art.find(req.path);
    if (it == m_catalogue.art.end())
        return replyText(res, 404, "No such picture.");
    serveBlob(req, res, it->second);
}

void Shop::packPage(const Request &req, Response &res)
{
    const PackEntry *pack = m_catalogue.pack(req.matches[1]);
    if (!pack) {
        res.status = 404;
        res.set_content(page("Not found", "<h1>No such pack</h1>"), "text/html; charset=utf-8");
        return;
    }
    res.set_content(page(pack->name, "<h1>" + htmlEscape(pack->name) + "</h1><p>" + htmlEscape(pack->line) + "</p><p>"
                                         + htmlEscape(pack->price) + "</p>"),
                    "text/html; charset=utf-8");
}

} // namespace shop
