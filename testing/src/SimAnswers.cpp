// Answers and query-string readers shared by the endpoints.
#include "ServerImpl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace jellyfin_sim
{

using namespace detail;

namespace
{

std::string TraceId()
{
  return "00-" + RandomHex(32) + "-" + RandomHex(16) + "-00";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Answers

namespace detail
{

void SendJson(RequestContext& ctx, int status, std::string body)
{
  ctx.res.status = status;
  ctx.res.set_content(std::move(body), "application/json; charset=utf-8");
}

void SendJsonString(RequestContext& ctx, int status, const std::string& text)
{
  SendJson(ctx, status, JsonString(text));
}

void SendText(RequestContext& ctx, int status, const std::string& text)
{
  ctx.res.status = status;
  ctx.res.set_content(text, "text/plain");
}

void SendEmpty(RequestContext& ctx, int status)
{
  ctx.res.status = status;
  ctx.res.body.clear();
}

void SendException(RequestContext& ctx, int status)
{
  SendText(ctx, status, "Error processing request.");
}

void SendProblem(RequestContext& ctx, int status,
                 const std::vector<std::pair<std::string, std::string>>& errors)
{
  std::string type = "https://tools.ietf.org/html/rfc9110#section-15.5.1";
  std::string title = "Bad Request";
  switch (status)
  {
  case 401:
    type = "https://tools.ietf.org/html/rfc9110#section-15.5.2";
    title = "Unauthorized";
    break;
  case 403:
    type = "https://tools.ietf.org/html/rfc9110#section-15.5.4";
    title = "Forbidden";
    break;
  case 404:
    type = "https://tools.ietf.org/html/rfc9110#section-15.5.5";
    title = "Not Found";
    break;
  case 405:
    type = "https://tools.ietf.org/html/rfc9110#section-15.5.6";
    title = "Method Not Allowed";
    break;
  case 415:
    type = "https://tools.ietf.org/html/rfc9110#section-15.5.16";
    title = "Unsupported Media Type";
    break;
  case 500:
    type = "https://tools.ietf.org/html/rfc9110#section-15.6.1";
    title = "An error occurred while processing your request.";
    break;
  default:
    break;
  }
  if (!errors.empty())
    title = "One or more validation errors occurred.";
  JsonWriter w;
  w.BeginObject().Field("type", type).Field("title", title).Field("status", status);
  if (!errors.empty())
  {
    w.Key("errors").BeginObject();
    for (const auto& error : errors)
      w.Key(error.first).BeginArray().String(error.second).EndArray();
    w.EndObject();
  }
  w.Field("traceId", TraceId()).EndObject();
  ctx.res.status = status;
  ctx.res.set_content(w.out, "application/problem+json; charset=utf-8");
}

static void InvalidValue(RequestContext& ctx, const std::string& displayName,
                         const std::string& value)
{
  SendProblem(ctx, 400, {{displayName, "The value '" + value + "' is not valid."}});
}

bool QueryInt(RequestContext& ctx, const std::string& lowerName, const std::string& displayName,
              std::optional<long long>* value)
{
  if (!ctx.HasQuery(lowerName))
    return true;
  std::string text = ctx.Query(lowerName);
  long long v = 0;
  if (text.empty())
    return true;
  if (!ParseInt64(text, &v))
  {
    InvalidValue(ctx, displayName, text);
    return false;
  }
  *value = v;
  return true;
}

bool QueryBool(RequestContext& ctx, const std::string& lowerName, const std::string& displayName,
               std::optional<bool>* value)
{
  if (!ctx.HasQuery(lowerName))
    return true;
  std::string text = ctx.Query(lowerName);
  bool v = false;
  if (text.empty())
    return true;
  if (!ParseBool(text, &v))
  {
    InvalidValue(ctx, displayName, text);
    return false;
  }
  *value = v;
  return true;
}

bool QueryDate(RequestContext& ctx, const std::string& lowerName, const std::string& displayName,
               std::optional<std::int64_t>* ticks)
{
  if (!ctx.HasQuery(lowerName))
    return true;
  std::string text = ctx.Query(lowerName);
  std::int64_t v = 0;
  if (text.empty())
    return true;
  if (!ParseDate(text, &v))
  {
    InvalidValue(ctx, displayName, text);
    return false;
  }
  *ticks = v;
  return true;
}

bool QueryGuid(RequestContext& ctx, const std::string& lowerName, const std::string& displayName,
               std::string* id)
{
  if (!ctx.HasQuery(lowerName))
    return true;
  std::string text = ctx.Query(lowerName);
  if (text.empty())
    return true;
  std::string guid = NormalizeGuid(text);
  if (guid.empty())
  {
    InvalidValue(ctx, displayName, text);
    return false;
  }
  *id = guid;
  return true;
}

const Json::Value* FindMember(const Json::Value& object, const char* name)
{
  if (!object.isObject())
    return nullptr;
  if (const Json::Value* exact = object.find(name, name + std::strlen(name)))
    return exact;
  for (auto it = object.begin(); it != object.end(); ++it)
  {
    if (IEquals(it.name(), name))
      return &*it;
  }
  return nullptr;
}

} // namespace detail

} // namespace jellyfin_sim
