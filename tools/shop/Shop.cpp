#include "Shop.h"

#include "Crypto.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace shop {

// What one request carries from the routing hooks to its handler and its body writer.
// Handlers, hooks and the body writer of a request all run on the worker thread serving it.
struct RequestContext
{
    const httplib::Request *request = nullptr;
    std::shared_ptr<Record> record;
    std::shared_ptr<Fault> answer; // at most one fault that shapes the answer
    BlobPtr blob;                  // body of a file answer: blob bytes [start, start + length)
    int64_t start = 0;
    int64_t length = 0;
};

namespace {

using httplib::Request;
using httplib::Response;
using Clock = std::chrono::steady_clock;

const std::string kApi = "/api/app/v1";
const std::string kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
const std::string kClientId = "mac-app";
const std::string kDefaultEmail = "reader@example.com";
constexpr size_t kMaxLinksPerRequest = 50;
constexpr size_t kChunk = 256 * 1024;

thread_local RequestContext *t_context = nullptr;

RequestContext *contextOf(const Request &req)
{
    return t_context && t_context->request == &req ? t_context : nullptr;
}

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

std::string str(const QString &s)
{
    return s.toStdString();
}

std::string compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string compact(const QJsonArray &a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
}

void replyJson(Response &res, int status, const QJsonObject &body)
{
    res.status = status;
    res.set_content(compact(body), "application/json");
}

void replyError(Response &res, int status, const std::string &text)
{
    replyJson(res, status, QJsonObject{{"error", q(text)}});
}

// The file host answers in plain text, as file hosts do.
void replyText(Response &res, int status, const std::string &text)
{
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

std::optional<QJsonObject> jsonObject(const std::string &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string isoDate(int64_t seconds)
{
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string httpDate(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

std::string htmlEscape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out.push_back(char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::map<std::string, std::string> formFields(const std::string &body)
{
    std::map<std::string, std::string> fields;
    size_t at = 0;
    while (at <= body.size()) {
        size_t end = body.find('&', at);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (!pair.empty())
            fields[percentDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1));
        at = end + 1;
    }
    return fields;
}

// Request fields of a JSON body, or of a form body as OAuth clients often send.
std::optional<QJsonObject> requestFields(const Request &req)
{
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
        QJsonObject o;
        for (const auto &[k, v] : formFields(req.body))
            o.insert(q(k), q(v));
        return o;
    }
    return jsonObject(req.body);
}

std::string normaliseUserCode(const std::string &code)
{
    std::string out;
    for (char c : code)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

std::string makeUserCode()
{
    static const char letters[] = "BCDFGHJKLMNPQRSTVWXZ"; // no vowels: no words by chance
    const std::string raw = randomBytes(8);
    std::string code;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (i == 4)
            code.push_back('-');
        code.push_back(letters[uint8_t(raw[i]) % 20]);
    }
    return code;
}

enum class RangeKind { none, satisfiable, unsatisfiable };

bool parseNumber(const std::string &s, int64_t &value)
{
    if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = std::stoll(s);
    return true;
}

// One byte range of a "Range" header against a size. Anything the shop does not
// understand (other units, several ranges, bad syntax) is ignored, as servers may.
RangeKind resolveRange(const std::string &header, int64_t size, int64_t &start, int64_t &end)
{
    if (lower(header.substr(0, 6)) != "bytes=")
        return RangeKind::none;
    std::string spec = header.substr(6);
    spec.erase(std::remove_if(spec.begin(), spec.end(), [](char c) { return c == ' ' || c == '\t'; }), spec.end());
    if (spec.find(',') != std::string::npos)
        return RangeKind::none;
    const size_t dash = spec.find('-');
    if (dash == std::string::npos)
        return RangeKind::none;
    const std::string first = spec.substr(0, dash), last = spec.substr(dash + 1);
    int64_t a = 0, b = 0;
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
    if (a >= size)
        return RangeKind::unsatisfiable;
    start = a;
    end = std::min(b, size - 1);
    return RangeKind::satisfiable;
}

bool isFileId(const std::string &s)
{
    if (s.size() < 14 || (s[0] != 'f' && s[0] != 'a') || s[1] != '_')
        return false;
    return std::all_of(s.begin() + 2, s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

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

const std::set<std::string> kFaultKinds = {
    "status", "break-after", "ignore-range", "status-200-for-range", "change-etag", "redirect",
    "slow", "truncate-body", "extra-bytes", "wrong-content-range"};

// A fault spec, checked so that a mistyped test fails loudly instead of doing nothing.
std::shared_ptr<Fault> parseFault(const QJsonObject &o, std::string &error)
{
    auto fault = std::make_shared<Fault>();
    fault->spec = o;
    fault->kind = str(o.value("kind").toString());
    fault->match = str(o.value("match").toString());
    fault->method = str(o.value("method").toString());
    fault->remaining = o.contains("times") ? o.value("times").toInt(1) : 1;
    if (!kFaultKinds.count(fault->kind)) {
        error = "unknown fault kind \"" + fault->kind + "\"";
        return nullptr;
    }
    if (!o.value("match").isString() && o.contains("match")) {
        error = "\"match\" must be text";
        return nullptr;
    }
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
    return fault;
}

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

} // namespace

// ---- set-up --------------------------------------------------------------------------

namespace {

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

Shop::Shop(Catalogue catalogue, Credentials credentials, bool verbose)
    : m_catalogue(std::move(catalogue)),
      m_packOfId(packOfIds(m_catalogue)),
      m_publicIds(publicIds(m_catalogue)),
      m_credentials(std::move(credentials)),
      m_verbose(verbose),
      m_signingKey(randomBytes(32)),
      m_started(std::chrono::system_clock::now())
{
    std::lock_guard lock(m_mutex);
    resetLocked();
}

Shop::~Shop()
{
    stop();
}

bool Shop::start(int port)
{
    m_https = std::make_unique<httplib::SSLServer>(m_credentials.serverCert.get(), m_credentials.serverKey.get());
    m_http = std::make_unique<httplib::Server>();
    if (!m_https->is_valid())
        return false;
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
    server.set_keep_alive_timeout(2);
    server.set_payload_max_length(4 * 1024 * 1024);
    server.set_pre_routing_handler([this, secure](const Request &req, Response &res) {
        return preRouting(req, res, secure) ? httplib::Server::HandlerResponse::Handled
                                            : httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_post_routing_handler([this](const Request &req, Response &res) { postRouting(req, res); });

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

    server.Get("/files/([^/]+)", [this](const Request &req, Response &res) { signedFile(req, res); });
    server.Get("/public/files/([^/]+)", [this](const Request &req, Response &res) { publicFile(req, res); });
    server.Get("/art/(.+)", [this](const Request &req, Response &res) { art(req, res); });
    server.Get("/packs/([^/]+)", [this](const Request &req, Response &res) { packPage(req, res); });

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
    t_context = nullptr;
    if (req.remote_addr != "127.0.0.1") {
        res.status = 403;
        return 1;
    }
    if (req.path.rfind("/_test/", 0) == 0)
        return 0;

    thread_local RequestContext context;
    context = RequestContext{};
    context.request = &req;
    t_context = &context;

    QJsonObject headers;
    for (const auto &[name, value] : req.headers) {
        const QString key = q(lower(name));
        headers.insert(key, headers.contains(key) ? headers.value(key).toString() + ", " + q(value) : q(value));
    }
    const size_t mark = req.target.find('?');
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
        m_records.push_back(context.record);
    }
    if (m_verbose) {
        std::printf("%s %s\n", req.method.c_str(), req.path.c_str());
        std::fflush(stdout);
    }

    std::shared_ptr<Fault> delay = pickFaults(context, req.path, req.method, req.has_header("Range"));
    if (delay)
        sleepInterruptibly(std::chrono::milliseconds(int64_t(delay->spec.value("delayMs").toDouble())));

    // "/moved/..." serves what the rest of the path names: the target of same-host redirects.
    std::string &path = const_cast<Request &>(req).path;
    while (path.rfind("/moved/", 0) == 0)
        path.erase(0, 6);

    if (context.answer && (context.answer->kind == "status" || context.answer->kind == "redirect")) {
        answerFault(req, res, context, secure);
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
        if (f->remaining == 0 || !faultMatches(*f, path, method))
            continue;
        const bool isDelay = f->kind == "slow";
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
    std::unique_lock lock(m_mutex);
    m_stopSignal.wait_for(lock, std::min(delay, std::chrono::milliseconds(120000)), [this] { return m_stopping.load(); });
}

void Shop::answerFault(const Request &req, Response &res, const RequestContext &ctx, bool secure)
{
    const QJsonObject &spec = ctx.answer->spec;
    if (ctx.answer->kind == "status") {
        res.status = spec.value("code").toInt();
        const QJsonValue body = spec.value("body");
        const std::string type = str(spec.value("contentType").toString());
        if (body.isObject())
            res.set_content(compact(body.toObject()), type.empty() ? "application/json" : type);
        else if (body.isArray())
            res.set_content(compact(body.toArray()), type.empty() ? "application/json" : type);
        else if (body.isString())
            res.set_content(str(body.toString()), type.empty() ? "text/plain; charset=utf-8" : type);
        const QJsonObject headers = spec.value("headers").toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            res.set_header(str(it.key()), str(it.value().toString()));
        return;
    }
    // redirect
    const std::string to = str(spec.value("to").toString());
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
    res.status = spec.value("code").toInt(302);
    res.set_header("Location", location);
}

void Shop::postRouting(const Request &req, Response &res)
{
    RequestContext *ctx = contextOf(req);
    t_context = nullptr;
    if (!ctx)
        return;
    ctx->record->status = res.status;

    // Every body goes out through one writer, which counts bytes and applies body faults.
    std::shared_ptr<const std::string> text;
    BlobPtr blob = ctx->blob;
    int64_t start = ctx->start, length = ctx->length;
    std::string type;
    if (blob) {
        type = blob->contentType;
    } else if (!res.body.empty()) {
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
    if (const Fault *f = ctx->answer.get()) {
        const int64_t bytes = int64_t(f->spec.value("bytes").toDouble(-1));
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
    if (sendLength == 0) {
        res.set_header("Content-Type", type);
        return;
    }
    std::shared_ptr<Record> record = ctx->record;
    const std::atomic<bool> *stopping = &m_stopping;
    res.set_content_provider(size_t(sendLength), type,
        [text, blob, start, length, breakAt, record, stopping](size_t offset, size_t want, httplib::DataSink &sink) {
            const int64_t at = int64_t(offset);
            if (*stopping || (breakAt && at >= *breakAt))
                return false; // closes the connection mid-body
            size_t n = std::min(want, kChunk);
            if (breakAt)
                n = size_t(std::min<int64_t>(int64_t(n), *breakAt - at));
            thread_local std::vector<char> buffer(kChunk);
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
            record->bytesSent += int64_t(n);
            return true;
        });
}

// ---- device sign-in ------------------------------------------------------------------

void Shop::deviceCode(const Request &req, Response &res)
{
    const auto fields = requestFields(req);
    if (!fields)
        return replyError(res, 400, "invalid_request");
    if (fields->value("client_id").toString() != q(kClientId))
        return replyError(res, 400, "invalid_client");
    DeviceCode code;
    code.deviceCode = randomHex(20);
    code.userCode = makeUserCode();
    code.device = str(fields->value("device").toString());
    const auto now = Clock::now();
    code.lastPoll = now;
    std::unique_lock lock(m_mutex);
    code.interval = m_settings.deviceInterval;
    code.expires = now + std::chrono::seconds(m_settings.deviceCodeLifetime);
    const int64_t lifetime = m_settings.deviceCodeLifetime;
    m_codes.push_back(code);
    lock.unlock();
    const std::string page = origin(req, req.ssl != nullptr) + "/device";
    replyJson(res, 200, QJsonObject{
        {"device_code", q(code.deviceCode)},
        {"user_code", q(code.userCode)},
        {"verification_uri", q(page)},
        {"verification_uri_complete", q(page + "?user_code=" + code.userCode)},
        {"expires_in", double(lifetime)},
        {"interval", double(code.interval)},
    });
    std::printf("pelmora-shop: sign-in code %s for \"%s\": approve at %s?user_code=%s\n", code.userCode.c_str(),
                code.device.c_str(), page.c_str(), code.userCode.c_str());
    std::fflush(stdout);
}

void Shop::deviceToken(const Request &req, Response &res)
{
    const auto fields = requestFields(req);
    if (!fields)
        return replyError(res, 400, "invalid_request");
    if (fields->value("grant_type").toString() != q(kDeviceGrant))
        return replyError(res, 400, "unsupported_grant_type");
    if (fields->value("client_id").toString() != q(kClientId))
        return replyError(res, 400, "invalid_client");
    const std::string given = str(fields->value("device_code").toString());
    if (given.empty())
        return replyError(res, 400, "invalid_request");

    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_codes.begin(), m_codes.end(),
                           [&](const DeviceCode &c) { return constantTimeEquals(c.deviceCode, given); });
    if (it == m_codes.end() || it->state == CodeState::used)
        return replyError(res, 400, "invalid_grant");
    if (it->expired(now))
        return replyError(res, 400, "expired_token");
    if (it->state == CodeState::denied)
        return replyError(res, 400, "access_denied");
    if (it->state == CodeState::approved) {
        it->state = CodeState::used;
        const std::string token = randomHex(32);
        m_tokens.insert(token);
        return replyJson(res, 200, QJsonObject{{"access_token", q(token)}, {"token_type", "Bearer"}});
    }
    // Still pending. Polling sooner than the interval asks the client to slow down, and
    // the interval grows by 5 s for this code from then on.
    const auto since = now - it->lastPoll;
    it->lastPoll = now;
    if (since + std::chrono::milliseconds(100) < std::chrono::seconds(it->interval)) {
        it->interval += 5;
        return replyError(res, 400, "slow_down");
    }
    replyError(res, 400, "authorization_pending");
}

Shop::DeviceCode *Shop::findUserCode(const std::string &userCode)
{
    const std::string wanted = normaliseUserCode(userCode);
    if (wanted.empty()) {
        // No code named: the newest pending one.
        for (auto it = m_codes.rbegin(); it != m_codes.rend(); ++it)
            if (it->state == CodeState::pending && !it->expired(Clock::now()))
                return &*it;
        return nullptr;
    }
    for (auto it = m_codes.rbegin(); it != m_codes.rend(); ++it)
        if (normaliseUserCode(it->userCode) == wanted)
            return &*it;
    return nullptr;
}

// 200 when decided; otherwise an HTTP status with the reason.
int Shop::decide(const std::string &userCode, bool approve, std::string &error)
{
    std::lock_guard lock(m_mutex);
    DeviceCode *code = findUserCode(userCode);
    if (!code) {
        error = "unknown user code";
        return 404;
    }
    if (code->expired(Clock::now())) {
        error = "that code expired";
        return 410;
    }
    if (code->state != CodeState::pending) {
        error = "that code was already used";
        return 409;
    }
    code->state = approve ? CodeState::approved : CodeState::denied;
    std::printf("pelmora-shop: sign-in code %s %s\n", code->userCode.c_str(), approve ? "approved" : "denied");
    std::fflush(stdout);
    return 200;
}

namespace {

std::string page(const std::string &title, const std::string &body)
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title)
        + "</title><style>body{font-family:sans-serif;max-width:32em;margin:4em auto;text-align:center}"
          ".code{font-size:2.4em;letter-spacing:.15em;font-family:monospace;margin:.6em 0}"
          "button{font-size:1.1em;padding:.4em 1.4em;margin:0 .4em}</style></head><body>"
        + body + "</body></html>\n";
}

} // namespace

void Shop::devicePage(const Request &req, Response &res)
{
    const std::string given = req.get_param_value("user_code");
    res.set_header("Cache-Control", "no-store");
    if (given.empty()) {
        res.set_content(page("Sign in a device",
                             "<h1>Sign in a device</h1><p>Enter the code your device shows.</p>"
                             "<form method=\"get\" action=\"/device\"><input name=\"user_code\" autofocus>"
                             " <button type=\"submit\">Continue</button></form>"),
                        "text/html; charset=utf-8");
        return;
    }
    std::unique_lock lock(m_mutex);
    DeviceCode *code = findUserCode(given);
    if (!code || code->state != CodeState::pending || code->expired(Clock::now())) {
        lock.unlock();
        res.status = 404;
        res.set_content(page("Code not valid", "<h1>That code isn't valid</h1><p>It may have expired or been used. "
                                               "Start the sign-in again on your device.</p>"),
                        "text/html; charset=utf-8");
        return;
    }
    const std::string userCode = htmlEscape(code->userCode);
    const std::string deviceName = code->device.empty() ? "a device" : code->device;
    const std::string email = m_email;
    lock.unlock();
    auto form = [&](const char *action, const char *label) {
        return std::string("<form method=\"post\" action=\"/device/") + action + "\" style=\"display:inline\">"
            + "<input type=\"hidden\" name=\"user_code\" value=\"" + userCode + "\"><button type=\"submit\">" + label
            + "</button></form>";
    };
    res.set_content(page("Sign in " + deviceName,
                         "<h1>Sign in " + htmlEscape(deviceName) + "?</h1><p>Check that your device shows this code:</p>"
                             "<div class=\"code\">" + userCode + "</div><p>Signing in as "
                             + htmlEscape(email) + "</p>" + form("approve", "Approve") + form("deny", "Deny")),
                    "text/html; charset=utf-8");
}

void Shop::deviceDecision(const Request &req, Response &res, bool approve)
{
    const auto fields = formFields(req.body);
    const auto it = fields.find("user_code");
    std::string error;
    const int status = it == fields.end() || it->second.empty() ? 404 : decide(it->second, approve, error);
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    if (status == 200)
        res.set_content(page(approve ? "Signed in" : "Sign-in refused",
                             approve ? "<h1>You're signed in</h1><p>You can go back to your device.</p>"
                                     : "<h1>Sign-in refused</h1><p>Your device won't be signed in.</p>"),
                        "text/html; charset=utf-8");
    else
        res.set_content(page("Code not valid", "<h1>That code isn't valid</h1><p>It may have expired or been "
                                               "used. Start the sign-in again on your device.</p>"),
                        "text/html; charset=utf-8");
}

// ---- authorised endpoints ------------------------------------------------------------

std::optional<std::string> Shop::bearer(const Request &req, Response &res)
{
    const std::string header = req.get_header_value("Authorization");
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
            for (const auto &[key, path] : c.art) {
                if (key == "light" || key == "dark")
                    art.insert(q(key), q(path));
                else if (key.rfind("desktop-", 0) == 0)
                    desktop.insert(q(key.substr(8)), q(path));
                else if (key.rfind("phase:", 0) == 0)
                    phases.insert(q(key.substr(6)), q(path));
            }
            if (!desktop.isEmpty())
                art.insert("desktop", desktop);
            if (!phases.isEmpty())
                art.insert("phases", phases);
            colourways.append(QJsonObject{{"slug", q(c.slug)}, {"name", q(c.name)}, {"art", art}});
        }
        QJsonObject pack{{"slug", q(p.slug)}, {"name", q(p.name)}, {"line", q(p.line)}, {"price", q(p.price)},
                         {"url", q(here + "/packs/" + p.slug)}, {"onSale", p.onSale}, {"colourways", colourways}};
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
    etag = "\"lib-" + sha256Hex(body).substr(0, 12) + "-" + std::to_string(m_libraryGeneration) + "\"";
    return body;
}

namespace {

// If-None-Match compares weakly and may list several tags.
bool noneMatch(const std::string &header, const std::string &etag)
{
    auto weakless = [](std::string t) {
        t.erase(0, t.find_first_not_of(" \t"));
        t.erase(t.find_last_not_of(" \t") + 1);
        return t.rfind("W/", 0) == 0 ? t.substr(2) : t;
    };
    size_t at = 0;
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
    const std::string body = libraryBody(etag);
    lock.unlock();
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", "private, no-cache");
    if (req.has_header("If-None-Match") && noneMatch(req.get_header_value("If-None-Match"), etag)) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.set_content(body, "application/json");
}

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
    const int64_t expires = int64_t(std::time(nullptr)) + m_settings.linkLifetime;
    const bool sendExpiry = m_settings.linkExpiresAt;
    QJsonArray links;
    for (const QJsonValue &v : files) {
        const QJsonObject entry = v.toObject();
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

// ---- files ---------------------------------------------------------------------------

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
            start = 0;
            end = size - 1;
        }
    }
    const int64_t length = end - start + 1;
    if (kind == "status-200-for-range" && status == 206) {
        status = 200; // the ranged bytes, but a status that claims the whole file
    } else if (kind == "wrong-content-range") {
        status = 206;
        const QJsonValue value = fault->spec.value("value");
        if (value.isString())
            contentRange = str(value.toString());
        else if (value.isNull() && fault->spec.contains("value"))
            contentRange.clear();
        else {
            const int64_t claimed = fault->spec.contains("start") ? int64_t(fault->spec.value("start").toDouble())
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
    if (!parseNumber(expires, when)
        || !constantTimeEquals(signature, hmacHex(m_signingKey, id + "\n" + expires).substr(0, 32)))
        return replyText(res, 403, "Access denied: the link's signature is not valid.");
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

// ---- test control --------------------------------------------------------------------

QJsonObject Shop::settingsJson() const
{
    return QJsonObject{{"deviceCodeLifetime", double(m_settings.deviceCodeLifetime)},
                       {"deviceInterval", double(m_settings.deviceInterval)},
                       {"linkLifetime", double(m_settings.linkLifetime)},
                       {"linkExpiresAt", m_settings.linkExpiresAt}};
}

QJsonObject Shop::manifest(const std::string &here)
{
    std::lock_guard lock(m_mutex);
    QJsonArray packs, owned;
    for (const PackEntry &p : m_catalogue.packs) {
        const bool isOwned = m_owned.count(p.slug) > 0;
        if (isOwned)
            owned.append(q(p.slug));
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
        packs.append(QJsonObject{{"slug", q(p.slug)}, {"name", q(p.name)}, {"price", q(p.price)},
                                 {"onSale", p.onSale}, {"free", p.isFree}, {"unreleased", !p.isFree && !p.onSale},
                                 {"owned", isOwned}, {"colourways", colourways}, {"archives", archives}});
    }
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
    QJsonObject body;
    QJsonArray array;
    if (post && !req.body.empty()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
        if (error.error != QJsonParseError::NoError)
            return replyError(res, 400, "the body is not JSON");
        body = doc.object();
        array = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
    }

    if (post && command == "reset") {
        std::lock_guard lock(m_mutex);
        resetLocked();
        return replyJson(res, 200, {});
    }
    if (post && command == "faults") {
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
            QJsonObject o = f->spec;
            o.insert("remaining", f->remaining);
            o.insert("fired", f->fired);
            out.append(o);
        }
        res.set_content(compact(out), "application/json");
        return;
    }
    if (!post && command == "requests") {
        const std::string prefix = req.get_param_value("prefix");
        QJsonArray out;
        std::lock_guard lock(m_mutex);
        for (const auto &r : m_records) {
            if (!prefix.empty() && !r->request.value("path").toString().startsWith(q(prefix)))
                continue;
            QJsonObject o = r->request;
            o.insert("status", r->status.load());
            o.insert("bytesSent", double(r->bytesSent.load()));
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
            static const char *names[] = {"pending", "approved", "denied", "used"};
            out.append(QJsonObject{
                {"user_code", q(c.userCode)}, {"device", q(c.device)}, {"interval", double(c.interval)},
                {"state", c.expired(now) && c.state != CodeState::used ? "expired" : names[int(c.state)]}});
        }
        res.set_content(compact(out), "application/json");
        return;
    }
    if (command == "settings") {
        std::lock_guard lock(m_mutex);
        if (post) {
            if (body.contains("deviceCodeLifetime"))
                m_settings.deviceCodeLifetime = int64_t(body.value("deviceCodeLifetime").toDouble());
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
        const std::string token = randomHex(32);
        std::lock_guard lock(m_mutex);
        m_tokens.insert(token);
        return replyJson(res, 200, QJsonObject{{"access_token", q(token)}});
    }
    if (!post && command == "content")
        return replyJson(res, 200, manifest(here));
    if (post && command == "owner") {
        std::lock_guard lock(m_mutex);
        auto slugs = [&](const char *key) {
            std::set<std::string> out;
            for (const QJsonValue &v : body.value(key).toArray())
                if (m_catalogue.pack(str(v.toString())))
                    out.insert(str(v.toString()));
            return out;
        };
        if (body.value("owns").isArray())
            m_owned = slugs("owns");
        for (const std::string &s : slugs("add"))
            m_owned.insert(s);
        for (const std::string &s : slugs("remove"))
            m_owned.erase(s);
        if (body.value("email").isString())
            m_email = str(body.value("email").toString());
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
        const int64_t bytes = int64_t(body.value("bytes").toDouble(-1));
        if (bytes < 0 || bytes > (int64_t(16) << 30))
            return replyError(res, 400, "\"bytes\" must be from 0 to 16 GiB");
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
        m_quit = true;
        return replyJson(res, 200, {});
    }
    replyError(res, 404, "unknown test command");
}

} // namespace shop
