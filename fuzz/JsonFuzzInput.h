// What the targets of the server-answer builders share: the fuzz input as a JSON answer, and an
// in-process host whose settings the builders read.
//
// An input that parses as JSON (as the add-on's client parses answers) is the answer itself, so
// the seeds and every mutation of them are fed as they are. Any other input is read as a recipe
// for an answer of the builder's shape: each byte picks what a field holds (absent, null, the
// wrong kind, an extreme number, a date, a text of raw bytes, nested lists), so that the fields'
// kinds are fuzzed as well as their text.
#pragma once

#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <json/json.h>
#include <kodi/AddonBase.h>
#include <lib/Host.h>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelto::fuzz
{

// Reads the recipe bytes; zeros once they run out.
class ByteReader
{
public:
  ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool Empty() const { return m_position >= m_size; }
  uint8_t Byte() { return Empty() ? 0 : m_data[m_position++]; }
  uint64_t Wide()
  {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
      value = value << 8 | Byte();
    return value;
  }
  std::string Text()
  {
    const size_t length = Byte() % 40;
    std::string text;
    for (size_t i = 0; i < length && !Empty(); ++i)
      text += static_cast<char>(Byte());
    return text;
  }

private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_position = 0;
};

// The server's dates and what a broken one may look like.
inline std::string DateText(ByteReader& in)
{
  static const char* const dates[] = {"2026-12-17T20:00:00.0000000Z",
                                      "2026-12-17T21:30:00Z",
                                      "1970-01-01T00:00:00Z",
                                      "1900-01-01T00:00:00Z",
                                      "9999-12-31T23:59:59Z",
                                      "10000-01-01T00:00:00Z",
                                      "2026-02-31T25:61:61Z",
                                      "2026-12-17",
                                      "",
                                      "-2026-12-17T20:00:00Z",
                                      "2026-12-17T20:00:00+14:00"};
  return dates[in.Byte() % (sizeof(dates) / sizeof(dates[0]))];
}

inline Json::Value FuzzValue(ByteReader& in, int depth);

// A list of `count` values.
inline Json::Value FuzzArray(ByteReader& in, int depth)
{
  Json::Value array(Json::arrayValue);
  const int count = in.Byte() % 4;
  for (int i = 0; i < count; ++i)
    array.append(FuzzValue(in, depth + 1));
  return array;
}

// Any value, nested at most a few levels.
inline Json::Value FuzzValue(ByteReader& in, int depth)
{
  switch (in.Byte() % 16)
  {
  case 0:
    return Json::Value();
  case 1:
    return Json::Value(static_cast<bool>(in.Byte() & 1));
  case 2:
    return Json::Value(static_cast<Json::Int>(static_cast<int8_t>(in.Byte())));
  case 3:
    return Json::Value(static_cast<Json::Int64>(in.Wide()));
  case 4:
    return Json::Value(static_cast<Json::UInt64>(in.Wide()));
  case 5:
  {
    static const Json::Int64 extremes[] = {std::numeric_limits<Json::Int64>::min(),
                                           std::numeric_limits<Json::Int64>::max(),
                                           -1,
                                           -10000000,
                                           2147483647,
                                           2147483648LL,
                                           -2147483649LL,
                                           864000000000000LL,
                                           -864000000000000LL};
    return Json::Value(extremes[in.Byte() % (sizeof(extremes) / sizeof(extremes[0]))]);
  }
  case 6:
  {
    static const double doubles[] = {0.5, -0.5, 1e300, -1e300, 3e9, -3e9, 1e19, 12.0};
    return Json::Value(doubles[in.Byte() % (sizeof(doubles) / sizeof(doubles[0]))]);
  }
  case 7:
  case 8:
    return Json::Value(in.Text());
  case 9:
    return Json::Value(DateText(in));
  case 10:
    return Json::Value(std::string());
  case 11:
    return depth < 3 ? FuzzArray(in, depth) : Json::Value(Json::arrayValue);
  case 12:
  {
    Json::Value object(Json::objectValue);
    if (depth < 3)
    {
      const int count = in.Byte() % 3;
      for (int i = 0; i < count; ++i)
        object[in.Text()] = FuzzValue(in, depth + 1);
    }
    return object;
  }
  default:
    return Json::Value(std::to_string(static_cast<int64_t>(in.Wide())));
  }
}

// An object with some of `keys`, each holding a fuzzed value; `nested` names the members that
// are objects of their own keys (ImageTags, UserData) when the recipe says so.
inline Json::Value FuzzObject(ByteReader& in, const std::vector<const char*>& keys,
                              const std::map<std::string, std::vector<const char*>>& nested = {})
{
  Json::Value object(Json::objectValue);
  for (const char* key : keys)
  {
    const uint8_t choice = in.Byte();
    if (choice % 4 == 0)
      continue; // absent
    const auto inner = nested.find(key);
    if (inner != nested.end() && choice % 4 == 1)
      object[key] = FuzzObject(in, inner->second);
    else
      object[key] = FuzzValue(in, 1);
  }
  return object;
}

// A list answer ({"Items": [...], "TotalRecordCount": n}) of fuzzed items.
inline Json::Value FuzzListAnswer(ByteReader& in, const std::vector<const char*>& keys,
                                  const std::map<std::string, std::vector<const char*>>& nested)
{
  Json::Value answer(Json::objectValue);
  Json::Value items(Json::arrayValue);
  const int count = 1 + in.Byte() % 4;
  for (int i = 0; i < count && !in.Empty(); ++i)
    items.append(FuzzObject(in, keys, nested));
  answer["Items"] = std::move(items);
  if (in.Byte() & 1)
    answer["TotalRecordCount"] = FuzzValue(in, 1);
  return answer;
}

// The input as JSON when it is JSON; null otherwise.
inline bool ParseJson(const uint8_t* data, size_t size, Json::Value& result)
{
  if (size == 0)
    return false;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const char* text = reinterpret_cast<const char*>(data);
  std::string errors;
  return reader->parse(text, text + size, &result, &errors);
}

// Whether a value reads as text without the JSON library throwing (what the add-on's text
// readers accept: absent, null, a string, a number or a boolean).
inline bool ReadsAsText(const Json::Value* value)
{
  return !value || !(value->isArray() || value->isObject());
}

// An in-process host with the add-on's settings definitions and the given stored values,
// installed for the add-on's code; the add-on's log goes nowhere. One per process, never torn
// down (the fuzzer ends the process); its profile folder is removed once the settings are read.
class FuzzHost
{
public:
  static FuzzHost& Get(std::initializer_list<std::pair<const std::string, std::string>> stored)
  {
    static FuzzHost* host = new FuzzHost(stored);
    return *host;
  }

  std::shared_ptr<nuvrel::InstanceSettings> settings;

private:
  explicit FuzzHost(const std::map<std::string, std::string>& stored)
  {
    nuvrel::utilities::Logger::GetInstance().SetImplementation(
        [](nuvrel::utilities::LogLevel, const std::string&) {});
    char pattern[] = "/tmp/zelto-fuzz-host-XXXXXX";
    const char* created = ::mkdtemp(pattern);
    if (!created)
      std::abort();
    const std::string profile = created;

    zelto::host::HostOptions options;
    options.addonDir = ZELTO_SOURCE_DIR "/pvr.zelto";
    options.profileDir = profile;
    options.writeLogFile = false;
    options.logLevel = zelto::host::LogLevel::Error;
    m_host = std::make_unique<zelto::host::Host>(options);
    std::string error;
    if (!m_host->OpenInProcess(
            options.addonDir + "/resources/settings.xml",
            options.addonDir + "/resources/language/resource.language.en_gb/strings.po", error))
      std::abort();
    for (const auto& [id, value] : stored)
      if (!m_host->GetSettings().SetFromText(id, value, error))
        std::abort();
    kodi::addon::CPrivateBase::m_interface = m_host->InProcessInterface();
    settings = std::make_shared<nuvrel::InstanceSettings>();
    // The settings are read once, here; nothing is written afterwards. The folder goes now, as
    // the fuzzer ends its process without running exit handlers.
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
  }

  std::unique_ptr<zelto::host::Host> m_host;
};

// The server's address in every target.
constexpr const char* BaseUrl = "http://127.0.0.1:8096";

} // namespace zelto::fuzz
