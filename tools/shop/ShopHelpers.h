#pragma once

// What the shop's request handlers share: the per-request context and small helpers.

#include "Shop.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <optional>
#include <string>

namespace shop {

using httplib::Request;
using httplib::Response;
using Clock = std::chrono::steady_clock;

inline const std::string kApi = "/api/app/v1";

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

// The context of the request this thread serves, when it is that request's.
RequestContext *contextOf(const Request &req);
void setCurrentContext(RequestContext *context);

QString q(const std::string &s);
std::string str(const QString &s);
std::string compact(const QJsonObject &o);
std::string compact(const QJsonArray &a);
void replyJson(Response &res, int status, const QJsonObject &body);
void replyError(Response &res, int status, const std::string &text);
void replyText(Response &res, int status, const std::string &text);
std::optional<QJsonObject> jsonObject(const std::string &body);
std::string lower(std::string s);
int64_t nowMs();
std::string isoDate(int64_t seconds);
std::string httpDate(std::chrono::system_clock::time_point when);
std::string htmlEscape(const std::string &s);
std::string normaliseUserCode(const std::string &code);
bool parseNumber(const std::string &s, int64_t &value);
std::string page(const std::string &title, const std::string &body);

} // namespace shop
