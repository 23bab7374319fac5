// The fault matrix's vocabulary: the faults a server exchange can meet, how each is put on the
// simulated server, and the tally of cells that is printed at the end of the run.
#pragma once

#include <cstdio>
#include <jellyfin_sim/FakeJellyfin.h>
#include <mutex>
#include <string>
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
    fault = Fault::Dripping(50);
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

} // namespace zelto::e2e::matrix
