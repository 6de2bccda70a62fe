#include "ShopHelpers.h"

#include "Crypto.h"

#include <QJsonDocument>

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>

namespace shop {

namespace {

const std::string kDefaultEmail = "reader@example.com";
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kMaxRecords = 100000;

// Accepts "f_" or "a_" followed by at least 12 lowercase hex digits; the size test comes first so
// that the two index reads are in range.
bool isFileId(const std::string &s)
{
    if (s.size() < 14 || (s[0] != 'f' && s[0] != 'a') || s[1] != '_')
        return false;
    return std::all_of(s.begin() + 2, s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Compares whole segments, so an id does not match a longer one that merely begins with it. In
// "/files/f_0123456789ab" the segments tried are "", "files" and the id.
bool pathHasSegment(const std::string &path, const std::string &segment)
{
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(at, end - at, segment) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// The order of the tests decides what `match` means: empty or "*" takes any path, a leading slash
// makes it a path prefix, a file id may stand anywhere in the path, and the rest is a prefix below
// kApi. So "device" matches both /api/app/v1/device/code and /api/app/v1/device/token.
bool faultMatches(const Fault &fault, const std::string &path, const std::string &method)
{
    if (!fault.method.empty() && lower(fault.method) != lower(method))
        return false;
    if (fault.match.empty() || fault.match == "*")
        return true;
    if (fault.match[0] == '/')
        return path.rfind(fault.match, 0) == 0;
    if (isFileId(fault.match))
        return pathHasSegment(path, fault.match);
    return path.rfind(kApi + "/" + fault.match, 0) == 0; // an endpoint name such as "library"
}

// Maps file and archive ids to the slug of their pack. If an id occurs twice, the later pack wins,
// because the assignment overwrites.
std::map<std::string, std::string> packOfIds(const Catalogue &cat)
{
    std::map<std::string, std::string> out;
    for (const PackEntry &p : cat.packs) {
        for (const ColourwayEntry &c : p.colourways)
            for (const FileEntry &f : c.files)
                out[f.id] = p.slug;
        for (const ArchiveEntry &a : p.archives)
            out[a.id] = p.slug;
    }
    return out;
}

std::set<std::string> publicIds(const Catalogue &cat)
{
    std::set<std::string> out;
    for (const PackEntry &p : cat.packs) {
        if (!p.isFree)
            continue;
        for (const ColourwayEntry &c : p.colourways)
            for (const FileEntry &f : c.files)
                out.insert(f.id);
        for (const ArchiveEntry &a : p.archives)
            out.insert(a.id);
    }
    return out;
}

} // namespace

// The id maps are built from the member m_catalogue, not from the parameter, which has been moved
// from by then. This relies on m_catalogue being declared before them in the class.
Shop::Shop(Catalogue catalogue, Credentials credentials, bool verbose)
    : m_catalogue(std::move(catalogue)),
      m_packOfId(packOfIds(m_catalogue)),
      m_publicIds(publicIds(m_catalogue)),
      m_credentials(std::move(credentials)),
      m_verbose(verbose),
      m_signingKey(randomBytes(32)),
      m_started(std::chrono::system_clock::now())
{
    // resetLocked() expects its caller to hold the mutex, so the constructor takes it as well.
    std::lock_guard lock(m_mutex);
    resetLocked();
}

Shop::~Shop()
{
    stop();
}

bool Shop::start(int port)
{
    // Returns false if the certificate and key are not usable or a port cannot be bound. The
    // threads start last, so a failed start leaves none running.
    m_https = std::make_unique<httplib::SSLServer>(m_credentials.serverCert.get(), m_credentials.serverKey.get());
    m_http = std::make_unique<httplib::Server>();
    if (!m_https->is_valid())
        return false;
    // Routes go in before listening begins. installRoutes() reads m_updatesDir here, so a
    // directory set after start() is not mounted.
    installRoutes(*m_https, true);
    installRoutes(*m_http, false);
    if (port == 0) {
        m_port = m_https->bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            return false;
    } else if (m_https->bind_to_port("127.0.0.1", port)) {
        m_port = port;
    } else {
        return false;
    }
    // Both port numbers are final before either thread runs, which lets handlers read them without
    // the lock.
    m_httpPort = m_http->bind_to_any_port("127.0.0.1");
    if (m_httpPort <= 0)
        return false;
    m_httpsThread = std::thread([this] { m_https->listen_after_bind(); });
    m_httpThread = std::thread([this] { m_http->listen_after_bind(); });
    return true;
}

void Shop::stop()
{
    {
        // The flag changes under the mutex so that a thread in sleepInterruptibly() cannot test
        // it, miss the notification and then sleep its full time. The lock is released before the
        // joins, since requests still being served may need it. A second call returns here.
        std::lock_guard lock(m_mutex);
        if (m_stopping.exchange(true))
            return;
    }
    m_stopSignal.notify_all();
    if (m_https)
        m_https->stop();
    if (m_http)
        m_http->stop();
    if (m_httpsThread.joinable())
        m_httpsThread.join();
    if (m_httpThread.joinable())
        m_httpThread.join();
}

void Shop::resetLocked()
{
    // Brings the mutable state back to its starting point; the caller holds m_mutex. Requests in
    // flight keep their own shared pointers to records and faults, so clearing the lists does not
    // pull these away from them.
    m_settings = Settings{};
    m_codes.clear();
    m_tokens.clear();
    m_owned.clear();
    for (const PackEntry &p : m_catalogue.packs)
        if (p.ownedAtStart)
            m_owned.insert(p.slug);
    m_email = kDefaultEmail;
    ++m_libraryGeneration; // never back to an earlier tag
    m_etagGenerations.clear();
    m_faults.clear();
    m_records.clear();
}

void Shop::installRoutes(httplib::Server &server, bool secure)
{
    // Enough workers for several clients with keep-alive connections at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    // A kept-alive connection occupies a worker while it idles, so it is given up after two
    // seconds.
    server.set_keep_alive_timeout(2);
    // A client on a busy machine can leave a large body unread for longer than the
    // library's five seconds; a web server waits about a minute before it gives up.
    server.set_read_timeout(60);
    server.set_write_timeout(60);
    // Request bodies above 4 MiB are refused by the library.
    server.set_payload_max_length(4 * 1024 * 1024);
    // A nonzero result from preRouting() means the answer is settled, and the library then skips
    // the route handlers.
    server.set_pre_routing_handler([this, secure](const Request &req, Response &res) {
        return preRouting(req, res, secure) ? httplib::Server::HandlerResponse::Handled
                                            : httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_post_routing_handler([this](const Request &req, Response &res) { postRouting(req, res); });

    // Builds a 405 handler that names the permitted method. It keeps the bare pointer, so pass
    // string literals, which outlive the server.
    auto notAllowed = [](const char *allow) {
        return [allow](const Request &, Response &res) {
            res.set_header("Allow", allow);
            replyError(res, 405, "method not allowed");
        };
    };
    server.Post(kApi + "/device/code", [this](const Request &req, Response &res) { deviceCode(req, res); });
    server.Post(kApi + "/device/token", [this](const Request &req, Response &res) { deviceToken(req, res); });
    server.Post(kApi + "/sign-out", [this](const Request &req, Response &res) { signOut(req, res); });
    server.Get(kApi + "/catalogue", [this](const Request &req, Response &res) { catalogue(req, res); });
    server.Get(kApi + "/library", [this](const Request &req, Response &res) { library(req, res); });
    server.Post(kApi + "/downloads", [this](const Request &req, Response &res) { downloads(req, res); });
    for (const char *path : {"/device/code", "/device/token", "/sign-out", "/downloads"})
        server.Get(kApi + path, notAllowed("POST"));
    for (const char *path : {"/catalogue", "/library"})
        server.Post(kApi + path, notAllowed("GET"));

    server.Get("/device", [this](const Request &req, Response &res) { devicePage(req, res); });
    server.Post("/device/approve", [this](const Request &req, Response &res) { deviceDecision(req, res, true); });
    server.Post("/device/deny", [this](const Request &req, Response &res) { deviceDecision(req, res, false); });

    // "[^/]+" captures exactly one path segment, while the "(.+)" of the art and control routes
    // also takes in slashes.
    server.Get("/files/([^/]+)", [this](const Request &req, Response &res) { signedFile(req, res); });
    server.Get("/public/files/([^/]+)", [this](const Request &req, Response &res) { publicFile(req, res); });
    server.Get("/art/(.+)", [this](const Request &req, Response &res) { art(req, res); });
    server.Get("/packs/([^/]+)", [this](const Request &req, Response &res) { packPage(req, res); });

    if (!m_updatesDir.empty())
        server.set_mount_point("/updates", m_updatesDir);
    server.Get("/_test/(.+)", [this](const Request &req, Response &res) { control(req, res); });
    server.Post("/_test/(.+)", [this](const Request &req, Response &res) { control(req, res); });
}

std::string Shop::origin(const Request &req, bool secure) const
{
    // Links name the host the client used, but only the two names of this machine.
    const int port = secure ? m_port : m_httpPort;
    const std::string scheme = secure ? "https://" : "http://";
    const std::string host = lower(req.get_header_value("Host"));
    for (const char *name : {"127.0.0.1", "localhost"})
        if (host == std::string(name) + ":" + std::to_string(port))
            return scheme + host;
    return scheme + "127.0.0.1:" + std::to_string(port);
}

// ---- recording and faults ------------------------------------------------------------

int Shop::preRouting(const Request &req, Response &res, bool secure)
{
    // The shop answers every range itself; the library's own range handling stays out.
    const_cast<Request &>(req).ranges.clear();
    // Worker threads serve many requests, and a new Request can lie at the address of an earlier
    // one, so a leftover context could pass for this request's.
    setCurrentContext(nullptr);
    if (req.remote_addr != "127.0.0.1") {
        res.status = 403;
        return 1;
    }
    // Control requests go on without a context, so they are neither recorded nor hit by faults,
    // and postRouting() leaves them alone.
    if (req.path.rfind("/_test/", 0) == 0)
        return 0;

    // Thread-local storage keeps the context alive after this function returns, until
    // postRouting() on the same thread is done with it. Assigning a fresh value drops what the
    // previous request left.
    thread_local RequestContext context;
    context = RequestContext{};
    context.request = &req;
    setCurrentContext(&context);

    QJsonObject headers;
    // JSON keys are unique but headers may repeat, so repeated values are joined: two X-A headers
    // "1" and "2" become "x-a": "1, 2".
    for (const auto &[name, value] : req.headers) {
        const QString key = q(lower(name));
        headers.insert(key, headers.contains(key) ? headers.value(key).toString() + ", " + q(value) : q(value));
    }
    const size_t mark = req.target.find('?');
    // The path is recorded before any "/moved" prefix is stripped, and the query is kept as sent,
    // without decoding. Bodies are cut to 65536 bytes.
    QJsonObject record{
        {"method", q(req.method)},
        {"path", q(req.path)},
        {"query", q(mark == std::string::npos ? std::string() : req.target.substr(mark + 1))},
        {"headers", headers},
        {"body", QString::fromUtf8(req.body.data(), qsizetype(std::min<size_t>(req.body.size(), 65536)))},
        {"time", double(nowMs())},
        {"scheme", secure ? "https" : "http"},
    };
    // Bodies go out uncompressed whatever the client accepts, so sizes and byte counts are plain.
    const_cast<Request &>(req).headers.erase("Accept-Encoding");
    context.record = std::make_shared<Record>();
    context.record->request = record;
    {
        std::lock_guard lock(m_mutex);
        // At 100000 records the oldest 10000 go in one step, so the costly shift of the vector
        // does not happen for each request.
        if (m_records.size() >= kMaxRecords) // a runaway client must not fill the memory
            m_records.erase(m_records.begin(), m_records.begin() + kMaxRecords / 10);
        m_records.push_back(context.record);
    }
    if (m_verbose) {
        std::printf("%s %s\n", req.method.c_str(), req.path.c_str());
        std::fflush(stdout);
    }

    // Faults are matched against the path as requested, before "/moved" is removed. A fault for
    // the prefix "/files/" therefore leaves the redirected "/moved/files/..." alone, while one for
    // a file id or "*" can hit it again if it has times left.
    std::shared_ptr<Fault> delay = pickFaults(context, req.path, req.method, req.has_header("Range"));
    if (delay)
        sleepInterruptibly(std::chrono::milliseconds(int64_t(delay->fields.value("delayMs").toDouble())));

    // "/moved/..." serves what the rest of the path names: the target of same-host redirects.
    std::string &path = const_cast<Request &>(req).path;
    // Erasing six characters removes "/moved" and keeps the next slash: "/moved/files/x" becomes
    // "/files/x". The loop also strips repeated prefixes.
    while (path.rfind("/moved/", 0) == 0)
        path.erase(0, 6);

    if (context.answer && context.answer->kind == "trickle") {
        if (!secure || !req.ssl) {
            replyText(res, 501, "A trickle needs HTTPS.");
            return 1;
        }
        trickle(req, res, context);
        return 1;
    }
    // These two kinds replace the answer, so no handler runs. Other kinds stay in context.answer
    // for later stages of the request.
    if (context.answer && (context.answer->kind == "status" || context.answer->kind == "redirect")) {
        answerFault(req, res, context, secure);
        // Answered before the body was read: the unread bytes would spoil the next request
        // on a kept-alive connection, so this one ends with the answer.
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
            res.set_header("Connection", "close");
        return 1;
    }
    return 0;
}

// Takes at most one delay (`slow`) and one fault that shapes the answer, in the order
// the faults were added; each taken fault uses up one of its times.
std::shared_ptr<Fault> Shop::pickFaults(RequestContext &ctx, const std::string &path, const std::string &method,
                                        bool hasRange)
{
    std::shared_ptr<Fault> delay;
    std::lock_guard lock(m_mutex);
    for (const auto &f : m_faults) {
        // A count of 0 is a spent fault; a negative count is not decremented below and so does not
        // run out.
        if (f->remaining == 0 || !faultMatches(*f, path, method))
            continue;
        const bool isDelay = f->kind == "slow";
        // A fault whose slot is taken is passed over without using up a time. With two matching
        // "status" faults of one time each, the first request gets the first and the next request
        // gets the second.
        if (isDelay ? bool(delay) : bool(ctx.answer))
            continue;
        // Faults about ranges wait for a request that asks for one.
        if (!hasRange && (f->kind == "ignore-range" || f->kind == "status-200-for-range"))
            continue;
        if (f->remaining > 0)
            --f->remaining;
        ++f->fired;
        (isDelay ? delay : ctx.answer) = f;
    }
    return delay;
}

void Shop::sleepInterruptibly(std::chrono::milliseconds delay)
{
    // wait_for releases the mutex while it sleeps, so a slow request does not hold up the others.
    // The delay is capped at two minutes and ends early when the shop stops.
    std::unique_lock lock(m_mutex);
    m_stopSignal.wait_for(lock, std::min(delay, std::chrono::milliseconds(120000)), [this] { return m_stopping.load(); });
}

void Shop::answerFault(const Request &req, Response &res, const RequestContext &ctx, bool secure)
{
    // Expects ctx.answer to be set and of kind "status" or "redirect". For a status the JSON type
    // of "body" chooses the default content type, and "contentType" overrides it; without a body
    // of these types no content is set.
    const QJsonObject &fields = ctx.answer->fields;
    if (ctx.answer->kind == "status") {
        res.status = fields.value("code").toInt();
        const QJsonValue body = fields.value("body");
        const std::string type = str(fields.value("contentType").toString());
        if (body.isObject())
            res.set_content(compact(body.toObject()), type.empty() ? "application/json" : type);
        else if (body.isArray())
            res.set_content(compact(body.toArray()), type.empty() ? "application/json" : type);
        else if (body.isString())
            res.set_content(str(body.toString()), type.empty() ? "text/plain; charset=utf-8" : type);
        const QJsonObject headers = fields.value("headers").toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            res.set_header(str(it.key()), str(it.value().toString()));
        return;
    }
    // redirect
    const std::string to = str(fields.value("to").toString());
    const size_t mark = req.target.find('?');
    const std::string rest = req.path + (mark == std::string::npos ? std::string() : req.target.substr(mark));
    const std::string here = origin(req, secure);
    const std::string host = here.substr(here.find("://") + 3, here.rfind(':') - here.find("://") - 3);
    const std::string port = std::to_string(secure ? m_port : m_httpPort);
    std::string location;
    if (to == "same-host")
        location = here + "/moved" + rest;
    else if (to == "other-host")
        location = std::string(secure ? "https://" : "http://") + (host == "localhost" ? "127.0.0.1" : "localhost") + ":"
            + port + "/moved" + rest;
    else if (to == "plain-http")
        location = "http://" + host + ":" + std::to_string(m_httpPort) + "/moved" + rest;
    else
        location = to;
    res.status = fields.value("code").toInt(302);
    res.set_header("Location", location);
}

// Writes the whole answer itself, its head cut into `pieces` sent `intervalMs` apart; after
// `stallAfter` pieces (the head's count: the body is withheld) nothing more is sent until
// the client goes. The library's own answer afterwards meets a closed TLS session.
void Shop::trickle(const Request &req, Response &res, const RequestContext &ctx)
{
    SSL *ssl = const_cast<SSL *>(req.ssl);
    const int fd = SSL_get_fd(ssl);
    const QJsonObject &fields = ctx.answer->fields;
    const std::string body = fields.contains("body") ? str(fields.value("body").toString()) : std::string("trickled");
    const int pieces = std::max(1, fields.value("pieces").toInt(1));
    // The clamp keeps one pause between 0 and two minutes, whatever the fault asks for.
    const auto interval = std::chrono::milliseconds(std::clamp(fields.value("intervalMs").toInt(1000), 0, 120000));
    // -1 equals no piece index, so without "stallAfter" the loop does not stall.
    const int stallAfter = fields.contains("stallAfter") ? fields.value("stallAfter").toInt() : -1;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n";
    // SSL_write_ex reports failure for a zero length, so an empty piece, which arises when there
    // are more pieces than head bytes, counts as sent without a call.
    const auto send = [&](const char *data, size_t size) {
        size_t written = 0;
        return size == 0 || SSL_write_ex(ssl, data, size, &written) == 1;
    };
    // Set for the record: postRouting() copies the status from here.
    res.status = 200;
    // The loop ends before i reaches `pieces`, so a stall after the full head has to be detected
    // here.
    bool open = true, stalled = stallAfter == pieces;
    for (int i = 0; open && i < pieces; ++i) {
        if (i == stallAfter) {
            stalled = true;
            break;
        }
        if (i > 0 && waitForPeer(fd, interval)) {
            open = false; // the client went away
            break;
        }
        // Computing both ends from the total leaves no gap or overlap: 10 bytes in 3 pieces are
        // cut at 0, 3, 6 and 10.
        const size_t from = head.size() * size_t(i) / size_t(pieces), to = head.size() * size_t(i + 1) / size_t(pieces);
        open = send(head.data() + from, to - from);
        ctx.record->piecesSent = i + 1;
    }
    // A stalled answer holds the connection open for at most two minutes, without sending the
    // body.
    if (stalled)
        (void)waitForPeer(fd, std::chrono::milliseconds(120000));
    else if (open && send(body.data(), body.size()))
        ctx.record->bytesSent = int64_t(body.size());
    SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
}

// Waits up to `limit`; true when the client closed its side (or the shop stops) first.
bool Shop::waitForPeer(int fd, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!m_stopping) {
        // Polling in slices of at most 50 ms lets the loop notice m_stopping soon, even when the
        // limit is long.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&watched, 1, int(std::min<int64_t>(left.count(), 50))) > 0)
            return true;
    }
    return true;
}

void Shop::postRouting(const Request &req, Response &res)
{
    // The context is taken once and the thread's pointer cleared, so it cannot leak into the next
    // request.
    RequestContext *ctx = contextOf(req);
    setCurrentContext(nullptr);
    if (!ctx)
        return;
    ctx->record->status = res.status;
    if (!req.body.empty()) {
        // The body is read only after pre-routing, so it is recorded here.
        std::lock_guard lock(m_mutex);
        ctx->record->request.insert("body", QString::fromUtf8(req.body.data(), qsizetype(std::min<size_t>(req.body.size(), 65536))));
    }

    // Every body goes out through one writer, which counts bytes and applies body faults.
    std::shared_ptr<const std::string> text;
    // A blob set by a handler takes precedence over text in res.body. With neither there is
    // nothing to send, and body faults have no effect.
    BlobPtr blob = ctx->blob;
    int64_t start = ctx->start, length = ctx->length;
    std::string type;
    if (blob) {
        type = blob->contentType;
    } else if (!res.body.empty()) {
        // The text moves into shared storage because the writer runs after this function returns.
        // res.body is emptied so that the provider is the one source of the body.
        text = std::make_shared<const std::string>(std::move(res.body));
        res.body.clear();
        start = 0;
        length = int64_t(text->size());
        type = res.get_header_value("Content-Type");
    } else {
        return;
    }

    int64_t sendLength = length;
    std::optional<int64_t> breakAt;
    // For a body of 1000 bytes, "truncate-body" without "bytes" announces and sends 500, and
    // "extra-bytes" without it sends 2024. "break-after" still announces all 1000 but cuts the
    // connection at the given byte, or at 0 if none is given.
    if (const Fault *f = ctx->answer.get()) {
        const int64_t bytes = int64_t(f->fields.value("bytes").toDouble(-1));
        if (f->kind == "break-after")
            breakAt = std::max<int64_t>(0, bytes);
        else if (f->kind == "truncate-body")
            sendLength = std::clamp<int64_t>(bytes >= 0 ? bytes : length / 2, 0, length);
        else if (f->kind == "extra-bytes")
            sendLength = length + (bytes >= 0 ? bytes : 1024);
    }
    // This hook runs after the library has set Content-Length, so the writer sets its own.
    res.headers.erase("Content-Type");
    res.headers.erase("Content-Length");
    res.set_header("Content-Length", std::to_string(sendLength));
    // With nothing to write no provider is installed, so the content type it would have set is
    // added by hand.
    if (sendLength == 0) {
        res.set_header("Content-Type", type);
        return;
    }
    // The writer shares ownership of the record, since a reset may clear m_records while the body
    // is still going out.
    std::shared_ptr<Record> record = ctx->record;
    const std::atomic<bool> *stopping = &m_stopping;
    res.set_content_provider(size_t(sendLength), type,
        [text, blob, start, length, breakAt, record, stopping](size_t offset, size_t want, httplib::DataSink &sink) {
            // `offset` counts from the start of this answer, not of the blob; `start` is added
            // when the blob is read.
            const int64_t at = int64_t(offset);
            if (*stopping || (breakAt && at >= *breakAt))
                return false; // closes the connection mid-body
            size_t n = std::min(want, kChunk);
            // Shortens the last write to end exactly at the break: with breakAt 10 the first call
            // sends 10 bytes and the next one returns false.
            if (breakAt)
                n = size_t(std::min<int64_t>(int64_t(n), *breakAt - at));
            thread_local std::vector<char> buffer(kChunk);
            // Splits the chunk into real and padding bytes. With length 1000, at 900 and n 300,
            // 100 bytes are read and 200 are filled with 'x'.
            const int64_t real = std::clamp<int64_t>(length - at, 0, int64_t(n));
            if (real > 0) {
                if (blob)
                    blob->read(start + at, size_t(real), buffer.data());
                else
                    std::memcpy(buffer.data(), text->data() + at, size_t(real));
            }
            std::fill(buffer.begin() + real, buffer.begin() + int64_t(n), 'x'); // extra bytes past the real end
            if (!sink.write(buffer.data(), n))
                return false;
            // Counted after a successful write, so bytes of a failed one are left out.
            record->bytesSent += int64_t(n);
            return true;
        });
}

} // namespace shop
