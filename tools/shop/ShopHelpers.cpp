/*
 * Gives the request handlers their common tools: the link from a thread to the request it serves,
 * conversions between Qt and standard strings, JSON, text and error replies, and parsing and
 * formatting of input, dates and HTML. The thread's context is the one piece of state here; the
 * hooks set and clear it, and the other functions depend on their arguments or the clock.
 */
#include "ShopHelpers.h"

#include <QJsonDocument>

#include <algorithm>
#include <ctime>

namespace shop {

namespace {
thread_local RequestContext *t_context = nullptr;
}

RequestContext *contextOf(const Request &req)
{
    // The address check returns null when the thread's context belongs to another request or there
    // is none, so callers must test the result.
    return t_context && t_context->request == &req ? t_context : nullptr;
}

void setCurrentContext(RequestContext *context)
{
    t_context = context;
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

// Returns nothing for malformed JSON and also for valid JSON that is not an object, such as "[1]"
// or an empty body.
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
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes seconds since the epoch and formats them in UTC: 0 gives "1970-01-01T00:00:00Z".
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

// Drops everything but letters and digits and raises the case, so "ab-12 cd" and "AB12CD" compare
// equal.
std::string normaliseUserCode(const std::string &code)
{
    std::string out;
    for (char c : code)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

bool parseNumber(const std::string &s, int64_t &value)
{
    // Eighteen digits fit in int64_t, so stoll cannot overflow. Signs, spaces and empty input are
    // refused, and `value` is then left as it was.
    if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = std::stoll(s);
    return true;
}

// The title is escaped here but the body is inserted as HTML, so callers must pass any outside
// text in it through htmlEscape() first.
std::string page(const std::string &title, const std::string &body)
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title)
        + "</title><style>body{font-family:sans-serif;max-width:32em;margin:4em auto;text-align:center}"
          ".code{font-size:2.4em;letter-spacing:.15em;font-family:monospace;margin:.6em 0}"
          "button{font-size:1.1em;padding:.4em 1.4em;margin:0 .4em}</style></head><body>"
        + body + "</body></html>\n";
}

} // namespace shop
