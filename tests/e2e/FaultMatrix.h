// The fault matrix's vocabulary: the faults a server exchange can meet, how each is put on the
// simulated server, and the tally of cells that is printed at the end of the run.
#pragma once

#include "LoadedAddon.h"

#include <SuiteHelpers.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <jellyfin_sim/FakeJellyfin.h>
#include <lib/Host.h>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelto::e2e::matrix
{

enum class FaultId
{
  Refused,    // nothing listens on the port
  Reset,      // the answer breaks off in the middle of its body
  Stall,      // the server takes the request and never answers
  Drip,       // the answer arrives one byte at a time, far too slowly
  Status401,  // 401 Unauthorized
  Status404,  // 404 Not Found
  Status500,  // 500 Internal Server Error
  Status502,  // 502 Bad Gateway
  Status503,  // 503 Service Unavailable
  Truncated,  // 200 with a JSON document cut short
  WrongTypes, // 200 with JSON whose members have the wrong types
  Html,       // 200 with an HTML page
  Empty200,   // 200 with no body at all
  Oversized,  // 200 with a body one byte over the add-on's answer limit
};

struct FaultInfo
{
  FaultId id;
  const char* name;
};

inline const std::vector<FaultInfo>& AllFaults()
{
  static const std::vector<FaultInfo> faults = {
      {FaultId::Refused, "refused"},
      {FaultId::Reset, "reset-mid-body"},
      {FaultId::Stall, "stall"},
      {FaultId::Drip, "slow-drip"},
      {FaultId::Status401, "401"},
      {FaultId::Status404, "404"},
      {FaultId::Status500, "500"},
      {FaultId::Status502, "502"},
      {FaultId::Status503, "503"},
      {FaultId::Truncated, "truncated-json"},
      {FaultId::WrongTypes, "wrong-types"},
      {FaultId::Html, "html-page"},
      {FaultId::Empty200, "empty-200"},
      {FaultId::Oversized, "oversized"},
  };
  return faults;
}

// One byte over the add-on's 32 MiB answer limit.
constexpr size_t kOversizedBytes = 33554433;

// Members of every answer the add-on reads, each with a type it does not expect.
constexpr const char* kWrongTypes =
    R"({"Items":[{"Id":{"x":1},"Name":7,"ChannelId":[1],"StartDate":5,"EndDate":true,)"
    R"("ChannelNumber":{"n":1},"ImageTags":"none","UserData":"none","RunTimeTicks":"long",)"
    R"("Status":9,"ProgramId":[],"StartTicks":"a","EndTicks":"b","Type":3}],)"
    R"("TotalRecordCount":"many","Id":5,"ServerName":[1],"Version":2,"Libraries":"none",)"
    R"("MediaSources":"none","PlaySessionId":[1],"AccessToken":4,"User":"x","Code":[],)"
    R"("Secret":{},"Authenticated":"yes","PrePaddingSeconds":"a","PostPaddingSeconds":[],)"
    R"("ChannelId":{},"StartDate":[],"EndDate":{}})";

constexpr const char* kHtmlPage =
    "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway"
    "</h1><p>The proxy could not reach the media server.</p></body></html>";

// One byte of a dripping answer every 250 ms: at the matrix's clock (kMatrixTimeScale) an
// answer of 25 bytes or more outlasts the request deadline, with seconds of sleep to spare
// rather than of work.
inline constexpr int kMatrixDripMs = 250;

// The fault as the simulated server applies it (Refused is the server stopped instead).
inline jellyfin_sim::Fault MakeFault(FaultId id)
{
  using jellyfin_sim::Fault;
  Fault fault;
  switch (id)
  {
  case FaultId::Refused:
    break;
  case FaultId::Reset:
    fault.kind = Fault::CutMidBody;
    break;
  case FaultId::Stall:
    fault.kind = Fault::Hold;
    break;
  case FaultId::Drip:
    fault = Fault::Dripping(kMatrixDripMs);
    break;
  case FaultId::Status401:
    fault = Fault::WithStatus(401);
    break;
  case FaultId::Status404:
    fault = Fault::WithStatus(404);
    break;
  case FaultId::Status500:
    fault = Fault::WithStatus(500, "Error processing request.");
    break;
  case FaultId::Status502:
    fault = Fault::WithStatus(502, kHtmlPage);
    break;
  case FaultId::Status503:
    fault = Fault::WithStatus(503);
    break;
  case FaultId::Truncated:
    fault.kind = Fault::InvalidJson;
    break;
  case FaultId::WrongTypes:
    fault = Fault::WithJson(kWrongTypes);
    break;
  case FaultId::Html:
    fault.kind = Fault::InvalidJson;
    fault.body = kHtmlPage;
    break;
  case FaultId::Empty200:
    fault = Fault::WithStatus(200, "");
    break;
  case FaultId::Oversized:
    fault.kind = Fault::OversizedBody;
    fault.bytes = kOversizedBytes;
    break;
  }
  return fault;
}

// Every cell of the run, for the figures printed at its end.
struct CellRecord
{
  std::string exchange;
  std::string fault;
  bool applicable = true;
  bool passed = false;
  std::string note; // why a cell does not apply, or what went wrong
};

class Tally
{
public:
  static Tally& Get()
  {
    static Tally tally;
    return tally;
  }

  void Add(CellRecord record)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(std::move(record));
  }

  void Print() const
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_records.empty())
      return;
    size_t cells = 0, passed = 0, notApplicable = 0;
    std::vector<const CellRecord*> failed;
    for (const auto& record : m_records)
    {
      if (!record.applicable)
      {
        ++notApplicable;
        continue;
      }
      ++cells;
      if (record.passed)
        ++passed;
      else
        failed.push_back(&record);
    }
    std::printf("fault matrix: %zu cells, %zu passed, %zu failed, %zu not applicable\n", cells,
                passed, cells - passed, notApplicable);
    for (const auto& record : m_records)
      if (!record.applicable)
        std::printf("fault matrix: n/a %s x %s: %s\n", record.exchange.c_str(),
                    record.fault.c_str(), record.note.c_str());
    for (const auto* record : failed)
      std::printf("fault matrix: FAILED %s x %s: %s\n", record->exchange.c_str(),
                  record->fault.c_str(), record->note.c_str());
    std::fflush(stdout);
  }

private:
  mutable std::mutex m_mutex;
  std::vector<CellRecord> m_records;
};

// --- cells: the exchange's outcome, the row of an exchange, what the add-on had -----------------

// Waits for what a well server and the add-on do anyway: far longer than a slow, busy machine
// takes, and only a failing cell waits that long.
inline constexpr auto kWait = std::chrono::seconds(120);
inline const char* const kPassword = "matrix-password";
// The add-on's clock in the matrix. Its request deadline (60 s) then lasts 6 s of real time:
// a hundred times what a small answer of the simulated server takes on a busy machine, so only
// a dripping server meets it. (At 50 times, a busy machine met the 1.2 s that were left with
// answers that were well.)
inline constexpr const char* kMatrixTimeScale = "10";

using zelto::test::WaitUntil;

enum class Result
{
  Ok,         // the exchange did its work
  Failed,     // the exchange failed the way the add-on reports a failure
  Unexpected, // anything else (see detail)
};

struct Outcome
{
  Result result = Result::Unexpected;
  std::string detail;
};

inline Outcome Ok(std::string detail = "")
{
  return {Result::Ok, std::move(detail)};
}
inline Outcome Failed(std::string detail = "")
{
  return {Result::Failed, std::move(detail)};
}
inline Outcome Unexpected(std::string detail)
{
  return {Result::Unexpected, std::move(detail)};
}

inline const char* Name(Result result)
{
  switch (result)
  {
  case Result::Ok:
    return "ok";
  case Result::Failed:
    return "failed";
  default:
    return "unexpected";
  }
}

struct Context;

struct Exchange
{
  std::string name;
  std::string route;     // where the fault is put on the simulated server
  std::string alsoRoute; // a second route of the same exchange (a fallback request), if any
  Stored settings;       // further stored settings of this row's add-on
  // Faults under which the exchange still does its work (the part of the answer that broke is
  // one the add-on does not read), with the reason.
  std::map<FaultId, std::string> unaffected;
  std::map<FaultId, std::string> notApplicable;
  std::function<void(Context&)> prepare; // before each trigger
  std::function<Outcome(Context&)> trigger;
  // Adjusts the fault for this exchange (e.g. where to cut a large body).
  std::function<void(Context&, FaultId, jellyfin_sim::Fault&)> adjust;
  // Also compared before and after a failed exchange.
  std::function<std::string(Context&)> keptExtra;
  // The stored account changes on a successful log-in; rows that log in compare the rest.
  bool compareAccount = true;
  // A stall is left to the host's transfer time-out (Kodi's 20 s) rather than ended by
  // the server going away, for exchanges where the server's going away would read as an answer.
  bool stallEndsByTimeout = false;
};

// What the add-on had, as the host sees it: each list as the add-on answers it now, or
// "kept by the host" when the add-on refuses the query (the host then keeps its own copy).
struct Snapshot
{
  std::optional<std::string> channels, recordings, timers;
  std::string account, sessionFiles, extra;
};

inline std::string Describe(const Snapshot& s)
{
  std::ostringstream out;
  out << "channels=" << s.channels.value_or("(kept by host)")
      << " recordings=" << s.recordings.value_or("(kept by host)")
      << " timers=" << s.timers.value_or("(kept by host)") << " account=" << s.account
      << " sessionFiles=" << s.sessionFiles << " extra=" << s.extra;
  return out.str();
}

inline std::string ReadFile(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return "(none)";
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct Context
{
  Context(jellyfin_sim::FakeJellyfin& s, LoadedAddon& a, std::string user, std::string film,
          std::string matchRecording, std::time_t start)
      : server(s), addon(a), userId(std::move(user)), filmId(std::move(film)),
        matchId(std::move(matchRecording)), now(start)
  {
  }

  jellyfin_sim::FakeJellyfin& server;
  LoadedAddon& addon;
  std::string userId;
  std::string filmId;
  std::string matchId;
  std::time_t now = 0;
  int nextProgramme = 0; // the next guide entry a timer is made for
  std::optional<host::EpgTag> nextTag;
  std::string lastCreated; // the title of the last timer made from the guide
  int deleteCount = 0;
  std::string deleteTitle; // the timer the next delete is for
  int settingToggle = 0;

  host::PvrInstance& Pvr() { return addon.Pvr(); }

  size_t LogMark() const { return addon.Host().Log().AddonRecords().size(); }

  std::vector<host::LogRecord> LogSince(size_t mark) const
  {
    auto records = addon.Host().Log().AddonRecords();
    if (mark >= records.size())
      return {};
    return std::vector<host::LogRecord>(records.begin() + static_cast<long>(mark), records.end());
  }

  // The last line since `mark` that contains one of `texts`, or "".
  std::string LastLineWith(size_t mark, const std::vector<std::string>& texts) const
  {
    std::string found;
    for (const auto& record : LogSince(mark))
      for (const auto& text : texts)
        if (record.message.find(text) != std::string::npos)
          found = record.message;
    return found;
  }

  std::string LastNotification() const
  {
    const auto texts = addon.NotificationTexts();
    return texts.empty() ? "" : texts.back();
  }

  size_t NotificationCount() const { return addon.NotificationTexts().size(); }

  std::optional<host::Recording> FindRecording(const std::string& title)
  {
    std::vector<host::Recording> recordings;
    if (Pvr().GetRecordings(false, &recordings) != PVR_ERROR_NO_ERROR)
      return std::nullopt;
    for (const auto& recording : recordings)
      if (recording.title == title)
        return recording;
    return std::nullopt;
  }

  std::optional<host::Timer> FindTimer(const std::string& title)
  {
    std::vector<host::Timer> timers;
    if (Pvr().GetTimers(&timers) != PVR_ERROR_NO_ERROR)
      return std::nullopt;
    for (const auto& timer : timers)
      if (timer.title == title)
        return timer;
    return std::nullopt;
  }

  bool ServerHasTimer(const std::string& title) const
  {
    for (const auto& timer : server.Timers())
      if (timer.name == title && timer.status != "Cancelled")
        return true;
    return false;
  }

  std::vector<host::EpgTag> Guide(unsigned int channelUid)
  {
    std::vector<host::EpgTag> guide;
    Pvr().GetEPGForChannel(static_cast<int>(channelUid), now - 3600, now + 2 * 86400, &guide);
    return guide;
  }

  unsigned int NewsUid()
  {
    for (const auto& channel : Pvr().Channels())
      if (channel.channelName == "News One")
        return channel.uniqueId;
    std::vector<host::Channel> channels;
    Pvr().GetChannels(false, &channels);
    for (const auto& channel : channels)
      if (channel.channelName == "News One")
        return channel.uniqueId;
    return 0;
  }

  Snapshot Take(const Exchange& exchange)
  {
    Snapshot s;
    std::vector<host::Channel> channels;
    if (Pvr().GetChannels(false, &channels) == PVR_ERROR_NO_ERROR)
    {
      std::vector<std::string> names;
      for (const auto& channel : channels)
        names.push_back(std::to_string(channel.uniqueId) + ":" + channel.channelName);
      std::sort(names.begin(), names.end());
      std::string text;
      for (const auto& name : names)
        text += name + ";";
      s.channels = text;
    }
    std::vector<host::Recording> recordings;
    if (Pvr().GetRecordings(false, &recordings) == PVR_ERROR_NO_ERROR)
    {
      std::vector<std::string> names;
      for (const auto& recording : recordings)
        names.push_back(recording.recordingId + ":" + recording.title);
      std::sort(names.begin(), names.end());
      std::string text;
      for (const auto& name : names)
        text += name + ";";
      s.recordings = text;
    }
    std::vector<host::Timer> timers;
    if (Pvr().GetTimers(&timers) == PVR_ERROR_NO_ERROR)
    {
      std::vector<std::string> names;
      for (const auto& timer : timers)
        names.push_back(std::to_string(timer.clientIndex) + ":" + timer.title);
      std::sort(names.begin(), names.end());
      std::string text;
      for (const auto& name : names)
        text += name + ";";
      s.timers = text;
    }
    if (exchange.compareAccount)
      for (const char* id : {"isLoggedIn", "jellyfinAccessToken", "jellyfinUserId",
                             "jellyfinServerAddress", "jellyfinServerName"})
        s.account += std::string(id) + "=" + addon.Stored(id) + ";";
    s.sessionFiles = ReadFile(addon.Profile() + "/session.json");
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(addon.Profile() + "/pending", ignored))
      s.sessionFiles += "|" + entry.path().filename().string() + "=" + ReadFile(entry.path());
    if (exchange.keptExtra)
      s.extra = exchange.keptExtra(*this);
    return s;
  }
};

// What must hold of the lists after a failed exchange: each is what it was, or refused (so that
// the host keeps its own copy).
inline std::string CompareKept(const Snapshot& before, const Snapshot& after)
{
  std::string problems;
  auto list = [&](const char* what, const std::optional<std::string>& b,
                  const std::optional<std::string>& a)
  {
    if (a && b && *a != *b)
      problems += std::string(what) + " changed from [" + *b + "] to [" + *a + "]; ";
    if (a && !b)
      problems += std::string(what) + " answered again without a reload; ";
  };
  list("channels", before.channels, after.channels);
  list("recordings", before.recordings, after.recordings);
  list("timers", before.timers, after.timers);
  if (before.account != after.account)
    problems += "stored account changed from [" + before.account + "] to [" + after.account + "]; ";
  if (before.sessionFiles != after.sessionFiles)
    problems += "session files changed; ";
  if (before.extra != after.extra)
    problems += "changed from [" + before.extra + "] to [" + after.extra + "]; ";
  return problems;
}

// The rows of the matrix, one per exchange (FaultMatrixExchanges.cpp).
std::vector<Exchange> Exchanges();

} // namespace zelto::e2e::matrix
