/*
 * Holds the state of one shop, together with the records its requests leave and the faults they
 * consume. Catalogue, id maps, credentials and signing key are const after construction, so worker
 * threads read them without a lock, while the members that change at run time are shared by both
 * servers under one mutex. Set the updates directory first, then call start(), read the ports and
 * finally call stop(), which the destructor also does.
 */
#pragma once

#include "Content.h"
#include "Tls.h"

#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
// Forward declarations keep the library's header out of this one. The unique_ptr members then need
// ~Shop() to be defined where the server types are complete, as it is in Shop.cpp.
class Server;
class SSLServer;
struct Request;
struct Response;
}

namespace shop {

struct RequestContext;

// One request as the shop received it, with what it answered.
struct Record
{
    QJsonObject request; // method, path, query, headers, body, time, scheme
    // The counters are atomic because the worker updates them without the mutex while the answer
    // goes out. `request` is plain, so postRouting() takes the mutex to add the body.
    std::atomic<int> status{0};
    std::atomic<int64_t> bytesSent{0};
    std::atomic<int> piecesSent{0}; // of a trickled head
};

// `remaining` and `fired` change under the shop's mutex. The other members are read without it
// once a request has picked the fault, so they must not change after the fault is added.
struct Fault
{
    // Holds the parameters of the kind, such as "delayMs", "bytes" or "code"; they are looked up
    // at use, with a default for some when absent.
    QJsonObject fields;
    std::string kind;
    std::string match;
    // Compared without regard to case; empty matches any method.
    std::string method;
    // Counts down with each request that takes the fault; at 0 it stays in the list but no longer
    // matches.
    int remaining = 1; // -1: always
    int fired = 0;
};

class Shop
{
public:
    Shop(Catalogue catalogue, Credentials credentials, bool verbose);
    ~Shop();

    // Binds 127.0.0.1 (HTTPS on port, 0 = any; plain HTTP on any port) and starts serving.
    bool start(int port);
    // Joins the server threads, so it must not be called from a request handler, which would wait
    // for itself. Repeated calls do nothing.
    void stop();
    // 0 until start() has bound the port.
    int port() const { return m_port; }
    int httpPort() const { return m_httpPort; }
    bool quitRequested() const { return m_quit; }
    // Serves the files of `dir` read-only under /updates/ (an update feed beside the shop).
    void setUpdatesDir(std::string dir) { m_updatesDir = std::move(dir); }

private:
    // The initialisers double as the reset values, because resetLocked() assigns a fresh Settings.
    struct Settings
    {
        int64_t deviceCodeLifetime = 900;
        int64_t deviceInterval = 5;
        int64_t linkLifetime = 600;
        bool linkExpiresAt = true;
    };
    enum class CodeState { pending, approved, denied, used };
    struct DeviceCode
    {
        std::string deviceCode;
        std::string userCode;
        std::string device;
        std::chrono::steady_clock::time_point expires;
        std::chrono::steady_clock::time_point lastPoll;
        int64_t interval = 5;
        CodeState state = CodeState::pending;
        bool forcedExpiry = false;
        // The exact moment of `expires` already counts as expired. The steady clock keeps changes
        // of the system time from altering a code's life.
        bool expired(std::chrono::steady_clock::time_point now) const { return forcedExpiry || now >= expires; }
    };

    std::string m_updatesDir;
    void installRoutes(httplib::Server &server, bool secure);
    // Returns 1 when the response is complete and routing must be skipped, 0 to go on.
    int preRouting(const httplib::Request &req, httplib::Response &res, bool secure);
    void postRouting(const httplib::Request &req, httplib::Response &res);
    std::shared_ptr<Fault> pickFaults(RequestContext &ctx, const std::string &path, const std::string &method,
                                      bool hasRange);
    void sleepInterruptibly(std::chrono::milliseconds delay);
    void answerFault(const httplib::Request &req, httplib::Response &res, const RequestContext &ctx, bool secure);
    void trickle(const httplib::Request &req, httplib::Response &res, const RequestContext &ctx);
    bool waitForPeer(int fd, std::chrono::milliseconds limit);

    // The web service.
    void deviceCode(const httplib::Request &req, httplib::Response &res);
    void deviceToken(const httplib::Request &req, httplib::Response &res);
    void signOut(const httplib::Request &req, httplib::Response &res);
    void catalogue(const httplib::Request &req, httplib::Response &res);
    void library(const httplib::Request &req, httplib::Response &res);
    void downloads(const httplib::Request &req, httplib::Response &res);
    std::optional<std::string> bearer(const httplib::Request &req, httplib::Response &res);

    // The sign-in page.
    void devicePage(const httplib::Request &req, httplib::Response &res);
    void deviceDecision(const httplib::Request &req, httplib::Response &res, bool approve);

    // Files.
    void signedFile(const httplib::Request &req, httplib::Response &res);
    void publicFile(const httplib::Request &req, httplib::Response &res);
    void art(const httplib::Request &req, httplib::Response &res);
    void packPage(const httplib::Request &req, httplib::Response &res);
    void serveBlob(const httplib::Request &req, httplib::Response &res, const BlobPtr &blob);
    BlobPtr findFile(const std::string &id, bool publicOnly);
    std::string etagFor(const Blob &blob);
    std::string signedLink(const std::string &origin, const std::string &id, int64_t expires) const;

    // Test control.
    void control(const httplib::Request &req, httplib::Response &res);
    QJsonObject manifest(const std::string &origin);
    QJsonObject settingsJson() const;
    // The caller must hold m_mutex; taking it inside would deadlock, as it is not recursive.
    void resetLocked();
    std::string libraryBody(std::string &etag);
    QJsonObject fileJson(const FileEntry &file) const;
    QJsonObject archiveJson(const ArchiveEntry &archive) const;
    std::string origin(const httplib::Request &req, bool secure) const;
    int decide(const std::string &userCode, bool approve, std::string &error);
    DeviceCode *findUserCode(const std::string &userCode);

    // Must stay ahead of the two id containers: members are initialised in declaration order, and
    // both are computed from it.
    const Catalogue m_catalogue;
    const std::map<std::string, std::string> m_packOfId; // file and archive ids
    const std::set<std::string> m_publicIds;             // files of free packs
    const Credentials m_credentials;
    const bool m_verbose;
    const std::string m_signingKey;
    const std::chrono::system_clock::time_point m_started;

    std::unique_ptr<httplib::SSLServer> m_https;
    std::unique_ptr<httplib::Server> m_http;
    std::thread m_httpsThread, m_httpThread;
    int m_port = 0, m_httpPort = 0;
    std::atomic<bool> m_quit{false};
    // Set under m_mutex for the sake of m_stopSignal, yet atomic because waitForPeer() and the
    // body writer read it without the lock.
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_mutex;
    std::condition_variable m_stopSignal;
    Settings m_settings;
    std::vector<DeviceCode> m_codes;
    std::set<std::string> m_tokens;
    std::set<std::string> m_owned;
    std::string m_email;
    // Grows with each reset and is not set back, so a tag a client kept from before a reset does
    // not become current again.
    int m_libraryGeneration = 0;
    std::map<std::string, int> m_etagGenerations;
    // Shared pointers let a request go on using its fault after the list has been cleared.
    std::vector<std::shared_ptr<Fault>> m_faults;
    std::vector<std::shared_ptr<Record>> m_records;
    BlobPtr m_big;
};

} // namespace shop
