/*
 * Signs in a device through a short code that a person approves in a browser, following the OAuth
 * device grant. deviceCode adds a pending entry to m_codes and hands out two codes, one for the
 * device to poll with and one for the person to read. devicePage shows the person's code, and its
 * form leads to deviceDecision, where decide moves the entry to approved or denied. deviceToken
 * answers the polls and turns an approved entry into one access token. The handlers share m_codes
 * and m_tokens and touch them only while holding m_mutex.
 */
#include "ShopHelpers.h"

#include "Crypto.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace shop {

namespace {

const std::string kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
const std::string kClientId = "mac-app";

// Returns -1 for a character that is no hex digit, which percentDecode uses to tell a real escape
// from a stray percent sign.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a form value: "+" becomes a space and "%41" becomes "A" (4 * 16 + 1 = 65). An incomplete
// or malformed escape such as "%4" or "%zz" is kept as it stands, so decoding cannot fail.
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

// Splits on "&" and "=" before decoding, so an escaped "%26" inside a value does not start a new
// field. "a=1&b" gives a = "1" and b = "". When a name is repeated, the last value wins.
std::map<std::string, std::string> formFields(const std::string &body)
{
    std::map<std::string, std::string> fields;
    size_t at = 0;
    // The last pair ends at body.size(), which puts at one past it and stops the loop. An empty
    // body makes one pass with an empty pair, which is skipped.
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
    // A prefix match, so a header with "; charset=utf-8" after the type still counts as a form.
    // This branch returns an object even for an empty body; only the JSON branch can report an
    // unreadable one.
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
        QJsonObject o;
        for (const auto &[k, v] : formFields(req.body))
            o.insert(q(k), q(v));
        return o;
    }
    return jsonObject(req.body);
}

// Eight random bytes give a code of the shape XXXX-XXXX, with the hyphen added before the fifth
// letter.
std::string makeUserCode()
{
    static const char letters[] = "BCDFGHJKLMNPQRSTVWXZ"; // no vowels: no words by chance
    const std::string raw = randomBytes(8);
    std::string code;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (i == 4)
            code.push_back('-');
        // The cast keeps the index from going negative where char is signed. 20 is the number of
        // letters without the closing zero, so the two must change together. A byte of 45 gives
        // index 5, the letter H.
        code.push_back(letters[uint8_t(raw[i]) % 20]);
    }
    return code;
}

} // namespace

// The device authorization grant and the page where a person approves a code.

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
    // The first poll is measured from the moment the code is issued, so a client that polls at
    // once is already too early.
    code.lastPoll = now;
    // The settings are read under the same lock that guards the list. The entry is stored as a
    // copy, so the reply below can use the local one after unlocking.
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
    // An unknown code and one already exchanged get the same answer. This comes before the expiry
    // check, so a used code reports invalid_grant even after its time has run out.
    if (it == m_codes.end() || it->state == CodeState::used)
        return replyError(res, 400, "invalid_grant");
    // Expiry goes before the decision: a code approved in time but collected too late yields no
    // token.
    if (it->expired(now))
        return replyError(res, 400, "expired_token");
    if (it->state == CodeState::denied)
        return replyError(res, 400, "access_denied");
    if (it->state == CodeState::approved) {
        // Marked as used under the same lock that found it approved, so two polls arriving
        // together cannot both receive a token.
        it->state = CodeState::used;
        const std::string token = randomHex(32);
        m_tokens.insert(token);
        return replyJson(res, 200, QJsonObject{{"access_token", q(token)}, {"token_type", "Bearer"}});
    }
    // Still pending. Polling sooner than the interval asks the client to slow down, and
    // the interval grows by 5 s for this code from then on.
    const auto since = now - it->lastPoll;
    // Updated on early polls too, so the wait restarts with each one.
    it->lastPoll = now;
    // Allows 100 ms of timing jitter. With an interval of 5 s, a poll after 4.95 s counts as 5.05
    // s and is on time, while one after 4.8 s counts as 4.9 s, gets slow_down and raises the
    // interval to 10 s.
    if (since + std::chrono::milliseconds(100) < std::chrono::seconds(it->interval)) {
        it->interval += 5;
        return replyError(res, 400, "slow_down");
    }
    replyError(res, 400, "authorization_pending");
}

// The caller must hold m_mutex and keep it while using the result, which points into m_codes. Both
// sides of the comparison are normalised. A named code is returned whatever its state or age, so
// callers check both themselves.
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
    // Searches from the newest entry, so if two entries ever share a user code, the later one is
    // found.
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
    // Only a pending code can be decided, so a second click or a second browser tab cannot reverse
    // the first answer.
    if (code->state != CodeState::pending) {
        error = "that code was already used";
        return 409;
    }
    code->state = approve ? CodeState::approved : CodeState::denied;
    std::printf("pelmora-shop: sign-in code %s %s\n", code->userCode.c_str(), approve ? "approved" : "denied");
    std::fflush(stdout);
    return 200;
}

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
    // Copies what the page needs while the lock is held, because code must not be followed after
    // unlocking. The user code is escaped here once, and the form helper and the page text below
    // both insert it as it is.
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
    // A missing or empty field becomes 404 here without reaching decide, because findUserCode
    // takes a blank code to mean the newest pending one.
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

} // namespace shop
