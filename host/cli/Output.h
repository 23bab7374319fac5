// JSON forms of the host's records (field names in lowerCamelCase, times as Unix seconds),
// secret redaction, and small text-formatting helpers of pvrhost.
#pragma once

#include <json/json.h>
#include <lib/PvrRecords.h>
#include <string>
#include <vector>

namespace zelto::pvrhost
{

Json::Value ToJson(const host::Channel& channel);
Json::Value ToJson(const host::ChannelGroup& group);
Json::Value ToJson(const host::ChannelGroupMember& member);
Json::Value ToJson(const host::EpgTag& tag);
Json::Value ToJson(const host::Capabilities& capabilities);
Json::Value ToJson(const std::vector<host::StreamProperty>& properties);

// A JSON list of one object of two members per entry (stream properties, timer-type values).
template <class Entry, class First, class Second>
Json::Value PairList(const std::vector<Entry>& entries, const char* firstKey, First Entry::*first,
                     const char* secondKey, Second Entry::*second)
{
  Json::Value list(Json::arrayValue);
  for (const auto& entry : entries)
  {
    Json::Value v(Json::objectValue);
    v[firstKey] = entry.*first;
    v[secondKey] = entry.*second;
    list.append(v);
  }
  return list;
}

// "OK" for NO_ERROR, else the PVR_ERROR name.
std::string ResultName(int pvrError);

std::string WriteJson(const Json::Value& value);

// Replaces secrets in text meant for the user: every known secret value, and the values of
// URL parameters and header options that carry keys or tokens (api_key, ApiKey, token, ...).
std::string Redact(const std::string& text, const std::vector<std::string>& secrets);

std::string ChannelNumber(unsigned int number, unsigned int subNumber);
std::string LocalTime(std::time_t time, const char* format = "%Y-%m-%d %H:%M");
// Pads or cuts `text` to `width` characters (counting UTF-8 code points).
std::string Column(const std::string& text, size_t width);

} // namespace zelto::pvrhost
