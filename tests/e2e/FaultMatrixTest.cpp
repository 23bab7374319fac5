// The fault matrix: every server exchange of the add-on against every way a server can fail,
// through the built add-on loaded by the host, against the simulated server. One row per cell
// (exchange x fault). Each cell checks that the add-on neither crashes nor hangs, gives the host
// the answer it gives for a failed exchange, logs a warning or error, keeps what it had
// (line-up, recordings, timers, stored account, session files) and works again once the server
// is well. One add-on serves all cells of an exchange: fault, trigger, check, clear, recover.
#include "FaultMatrix.h"

#include "LoadedAddon.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <lib/RecordedStream.h>
#include <lib/TimerBuilder.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

using zelto::e2e::LoadedAddon;
using zelto::e2e::Stored;
using zelto::host::UpdateKind;

namespace zelto::e2e::matrix
{
namespace
{

constexpr auto kWait = std::chrono::seconds(30);
const char* const kPassword = "matrix-password";
constexpr const char* kMatrixTimeScale = "50";

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition())
  {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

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

Outcome Ok(std::string detail = "")
{
  return {Result::Ok, std::move(detail)};
}
Outcome Failed(std::string detail = "")
{
  return {Result::Failed, std::move(detail)};
}
Outcome Unexpected(std::string detail)
{
  return {Result::Unexpected, std::move(detail)};
}

const char* Name(Result result)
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
  // A stall is left to the host's transfer time-out (20 s) rather than ended by the server
  // going away, for exchanges where the server's going away would read as an answer.
  bool stallEndsByTimeout = false;
};

// What the add-on had, as the host sees it: each list as the add-on answers it now, or
// "kept by the host" when the add-on refuses the query (the host then keeps its own copy).
struct Snapshot
{
  std::optional<std::string> channels, recordings, timers;
  std::string account, sessionFiles, extra;
};

std::string Describe(const Snapshot& s)
{
  std::ostringstream out;
  out << "channels=" << s.channels.value_or("(kept by host)")
      << " recordings=" << s.recordings.value_or("(kept by host)")
      << " timers=" << s.timers.value_or("(kept by host)") << " account=" << s.account
      << " sessionFiles=" << s.sessionFiles << " extra=" << s.extra;
  return out.str();
}

std::string ReadFile(const std::string& path)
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
std::string CompareKept(const Snapshot& before, const Snapshot& after)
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

// --- the exchanges ------------------------------------------------------------------------------

// After a log-in the connection is set up again with the new account (in the background); its
// end is waited for, so that it does not overlap the next cell.
void WaitForSetUp(Context& c, size_t mark)
{
  // Best effort: a set-up that a reconnection already ran leaves nothing to wait for.
  WaitUntil([&]
            { return !c.LastLineWith(mark, {"Starting separate client update thread"}).empty(); },
            std::chrono::seconds(5));
  c.Pvr().WaitForIdle(std::chrono::seconds(5));
}

// Presses the log-in button with scripted answers; true when the log-in succeeded.
bool PressLogin(Context& c, const std::vector<std::string>& answers)
{
  c.addon.Host().GetDialogs().SetAnswers(answers);
  const size_t notes = c.NotificationCount();
  const size_t mark = c.LogMark();
  std::string error;
  c.addon.Host().PressButton("loginButton", error);
  const bool succeeded =
      c.NotificationCount() > notes && c.LastNotification() == c.addon.Text(30711);
  if (succeeded && c.server.IsRunning())
    WaitForSetUp(c, mark);
  return succeeded;
}

// Waits for the next poll's load of `path` (made with the fault in place) and returns what that
// load logged.
Outcome PollOutcome(Context& c, const std::string& path, const std::vector<std::string>& okTexts,
                    const std::vector<std::string>& failTexts, const std::string& notText = "")
{
  std::vector<std::string> all = okTexts;
  all.insert(all.end(), failTexts.begin(), failTexts.end());
  auto lineAfter = [&](size_t from)
  {
    for (const auto& record : c.LogSince(from))
      for (const auto& text : all)
        if (record.message.find(text) != std::string::npos &&
            (notText.empty() || record.message.find(notText) == std::string::npos))
          return record.message;
    return std::string();
  };
  size_t mark = c.LogMark();
  const size_t requests = c.server.CountRequests("GET", path);
  // With the server away nothing is counted: the next load line after now is a faulted one.
  bool counted = false;
  std::string line;
  const bool done = WaitUntil(
      [&]
      {
        if (!counted && c.server.IsRunning() && c.server.CountRequests("GET", path) > requests)
        {
          // The request came with the fault in place; its load logs after this point.
          counted = true;
          mark = c.LogMark();
        }
        if (!counted && c.server.IsRunning())
          return false;
        line = lineAfter(mark);
        return !line.empty();
      },
      kWait);
  if (!done)
    return Unexpected("no load line for " + path + " within the wait");
  for (const auto& text : failTexts)
    if (line.find(text) != std::string::npos)
      return Failed(line);
  for (const auto& text : okTexts)
    if (line.find(text) != std::string::npos)
      return Ok(line);
  return Unexpected("no load line for " + path);
}

// A channel reload, asked for as a changed setting asks for one; returns its log line.
std::string ReloadChannels(Context& c, const std::vector<std::string>& texts)
{
  const size_t mark = c.LogMark();
  std::string error;
  c.settingToggle = c.settingToggle == 2 ? 3 : 2;
  c.addon.Host().ChangeSetting("jellyfinUpdateIntervalHours", std::to_string(c.settingToggle),
                               error);
  std::string line;
  WaitUntil(
      [&]
      {
        line = c.LastLineWith(mark, texts);
        return !line.empty();
      },
      kWait);
  return line;
}

// Runs a timer operation whose answer to Kodi may come before the server's (after 3 s of the
// add-on's clock); then the server's state or the add-on's notification tells how it ended.
Outcome TimerOperation(Context& c, const std::function<PVR_ERROR()>& operation,
                       const std::function<bool()>& doneOnServer, int failureText)
{
  const size_t notes = c.NotificationCount();
  const std::string failure = c.addon.Text(failureText);
  const PVR_ERROR result = operation();
  if (result == PVR_ERROR_SERVER_ERROR || result == PVR_ERROR_FAILED)
    return Failed("answered " + std::to_string(result));
  if (result != PVR_ERROR_NO_ERROR)
    return Unexpected("answered " + std::to_string(result));
  auto failedLater = [&]
  {
    const auto texts = c.addon.NotificationTexts();
    for (size_t i = notes; i < texts.size(); ++i)
      if (texts[i] == failure)
        return true;
    return false;
  };
  Outcome outcome = Unexpected("neither done on the server nor reported as failed");
  WaitUntil(
      [&]
      {
        if (failedLater())
        {
          outcome = Failed("reported later by a notification");
          return true;
        }
        if (c.server.IsRunning() && doneOnServer())
        {
          outcome = Ok();
          return true;
        }
        return false;
      },
      kWait);
  return outcome;
}

std::vector<Exchange> Exchanges()
{
  std::vector<Exchange> rows;
  const std::string bodyUnread = "the answer's body is never read (the status is the answer)";

  {
    Exchange row;
    row.name = "ping";
    row.route = "/System/Ping";
    for (FaultId id : {FaultId::Reset, FaultId::Drip, FaultId::Truncated, FaultId::WrongTypes,
                       FaultId::Html, FaultId::Empty200, FaultId::Oversized})
      row.unaffected[id] = "the check needs an answering server, not its body";
    row.trigger = [](Context& c)
    {
      const size_t pings = c.server.CountRequests("GET", "/System/Ping");
      WaitUntil(
          [&]
          {
            return c.Pvr().ConnectionState() == PVR_CONNECTION_STATE_SERVER_UNREACHABLE ||
                   c.server.CountRequests("GET", "/System/Ping") >= pings + 2;
          },
          kWait);
      const int state = c.Pvr().ConnectionState();
      if (state == PVR_CONNECTION_STATE_SERVER_UNREACHABLE)
        return Failed("unreachable");
      if (state == PVR_CONNECTION_STATE_CONNECTED)
        return Ok();
      return Unexpected("connection state " + std::to_string(state));
    };
    rows.push_back(row);
  }

  {
    // The server's name is read after each log-in; the stored name stays when it cannot be.
    Exchange row;
    row.name = "public-info";
    row.route = "/System/Info/Public";
    row.compareAccount = false;
    row.prepare = [](Context& c)
    {
      std::string error;
      c.addon.Host().GetSettings().SetFromText("jellyfinServerName", "Kept Name", error);
    };
    row.trigger = [](Context& c)
    {
      PressLogin(c, {"2", "alice", kPassword});
      const std::string name = c.addon.Stored("jellyfinServerName");
      if (name == "Zelto Test Server")
        return Ok();
      if (name == "Kept Name")
        return Failed();
      return Unexpected("server name '" + name + "'");
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "login";
    row.route = "/Users/AuthenticateByName";
    row.trigger = [](Context& c)
    {
      const size_t notes = c.NotificationCount();
      PressLogin(c, {"2", "alice", kPassword});
      if (c.NotificationCount() == notes)
        return Unexpected("no notification");
      const std::string last = c.LastNotification();
      if (last == c.addon.Text(30711))
        return Ok();
      if (last == c.addon.Text(30713))
        return Failed();
      return Unexpected("notification '" + last + "'");
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "quick-connect";
    row.route = "/QuickConnect/*";
    row.compareAccount = true;
    row.trigger = [](Context& c)
    {
      const size_t notes = c.NotificationCount();
      PressLogin(c, {"1"});
      if (c.NotificationCount() == notes)
        return Unexpected("no notification");
      const std::string last = c.LastNotification();
      if (last == c.addon.Text(30711))
        return Ok();
      if (last == c.addon.Text(30838) || last == c.addon.Text(30713))
        return Failed(last);
      return Unexpected("notification '" + last + "'");
    };
    rows.push_back(row);
  }

  {
    // The stored account is checked against the server ("test connection" and each set-up).
    Exchange row;
    row.name = "user";
    row.route = "/Users/{user}";
    row.trigger = [](Context& c)
    {
      const size_t notes = c.NotificationCount();
      std::string error;
      c.addon.Host().PressButton("testConnection", error);
      if (c.NotificationCount() == notes)
        return Unexpected("no notification");
      const std::string last = c.LastNotification();
      if (last == c.addon.Text(30837))
        return Ok();
      if (last == c.addon.Text(30836))
        return Failed();
      return Unexpected("notification '" + last + "'");
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "storage";
    row.route = "/System/Info/Storage";
    row.trigger = [](Context& c)
    {
      uint64_t total = 0, used = 0;
      const PVR_ERROR result = c.Pvr().GetDriveSpace(total, used);
      if (result == PVR_ERROR_NO_ERROR && total > 0)
        return Ok();
      if (result == PVR_ERROR_NOT_IMPLEMENTED)
        return Failed();
      return Unexpected("answered " + std::to_string(result) + " total " + std::to_string(total));
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "channels";
    row.route = "/LiveTv/Channels";
    row.trigger = [](Context& c)
    {
      const std::string line =
          ReloadChannels(c, {"Loaded 2 channels from Jellyfin", "Failed to load channels",
                             "Exception parsing channel data", "No channels returned"});
      if (line.empty())
        return Unexpected("no reload line");
      if (line.find("Loaded 2 channels") == std::string::npos)
        return Failed(line);
      std::vector<host::Channel> channels;
      if (c.Pvr().GetChannels(false, &channels) != PVR_ERROR_NO_ERROR || channels.size() != 2)
        return Unexpected("loaded, but the line-up is not answered");
      return Ok();
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "programmes";
    row.route = "/LiveTv/Programs";
    row.trigger = [](Context& c)
    {
      std::vector<host::EpgTag> guide;
      const PVR_ERROR result = c.Pvr().GetEPGForChannel(static_cast<int>(c.NewsUid()), c.now - 3600,
                                                        c.now + 86400, &guide);
      if (result == PVR_ERROR_NO_ERROR && !guide.empty())
        return Ok();
      if (result == PVR_ERROR_SERVER_ERROR)
        return Failed("refused, the host keeps its guide");
      if (result == PVR_ERROR_NO_ERROR)
        return Failed("an empty guide window");
      return Unexpected("answered " + std::to_string(result));
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "playback-info";
    row.route = "/Items/*";
    row.trigger = [](Context& c)
    {
      host::Channel news;
      for (const auto& channel : c.Pvr().Channels())
        if (channel.channelName == "News One")
          news = channel;
      std::vector<host::StreamProperty> properties;
      const PVR_ERROR result = c.Pvr().GetChannelStreamProperties(news, 0, properties);
      std::string url;
      for (const auto& property : properties)
        if (property.name == "streamurl")
          url = property.value;
      if (result == PVR_ERROR_NO_ERROR && !url.empty())
      {
        c.Pvr().CloseLiveStream();
        return Ok();
      }
      if (result != PVR_ERROR_NO_ERROR && properties.empty())
        return Failed("answered " + std::to_string(result));
      return Unexpected("answered " + std::to_string(result) + " with " +
                        std::to_string(properties.size()) + " properties");
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "recordings";
    row.route = "/LiveTv/Recordings";
    row.trigger = [](Context& c)
    {
      return PollOutcome(
          c, "/LiveTv/Recordings", {"Loaded 2 recordings"},
          {"Failed to load recordings", "Exception parsing recording data", "Loaded 0 recordings"});
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "timers";
    row.route = "/LiveTv/Timers";
    row.trigger = [](Context& c)
    {
      return PollOutcome(
          c, "/LiveTv/Timers", {"Loaded 1 timers"},
          {"Failed to load timers", "Exception parsing timer data", "Loaded 0 timers"}, "series");
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "series-rules";
    row.route = "/LiveTv/SeriesTimers";
    row.trigger = [](Context& c)
    {
      return PollOutcome(c, "/LiveTv/SeriesTimers", {"Loaded 1 series timers"},
                         {"Failed to load series timers", "Exception parsing series timer data",
                          "Loaded 0 series timers"});
    };
    rows.push_back(row);
  }

  {
    // A timer from the guide: the add-on reads the server's defaults for the programme first.
    Exchange row;
    row.name = "timer-defaults";
    row.route = "/LiveTv/Timers/Defaults";
    // The guide entry is read while the server is well; the last timer made is listed first.
    row.prepare = [](Context& c)
    {
      if (!c.lastCreated.empty())
        WaitUntil([&] { return c.FindTimer(c.lastCreated).has_value(); }, kWait);
      const auto guide = c.Guide(c.NewsUid());
      const std::string title = "Show " + std::to_string(10 + c.nextProgramme++);
      c.nextTag.reset();
      for (const auto& tag : guide)
        if (tag.title == title)
          c.nextTag = tag;
    };
    row.trigger = [](Context& c)
    {
      if (!c.nextTag)
        return Unexpected("no guide entry");
      const auto tag = &*c.nextTag;
      const std::string title = tag->title;
      const auto types = c.Pvr().TimerTypes();
      const auto fromGuide = std::find_if(types.begin(), types.end(),
                                          [](const host::TimerType& t) { return t.id == 1; });
      if (fromGuide == types.end())
        return Unexpected("no timer type 1");
      host::TimerRequest request;
      request.epgTag = *tag;
      request.marginStart = 0;
      request.marginEnd = 0;
      host::Timer timer;
      std::string error;
      if (!host::BuildTimer(*fromGuide, request, c.now, host::TimerDefaults(), timer, error))
        return Unexpected(error);
      const Outcome outcome = TimerOperation(
          c, [&] { return c.Pvr().AddTimer(timer); }, [&] { return c.ServerHasTimer(title); },
          30834);
      if (outcome.result == Result::Ok)
        c.lastCreated = title;
      return outcome;
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "timer-delete";
    row.route = "/LiveTv/Timers/*";
    for (FaultId id : {FaultId::Reset, FaultId::Drip, FaultId::Truncated, FaultId::WrongTypes,
                       FaultId::Html, FaultId::Empty200, FaultId::Oversized})
      row.unaffected[id] = bodyUnread;
    // The add-on's answer to Kodi comes after 3 s of its clock at the latest; a stalled delete
    // goes on in the background until the host's transfer gives up, and is then reported.
    row.stallEndsByTimeout = true;
    // A timer of its own for each cell, listed in the host before the delete is asked for.
    row.prepare = [](Context& c)
    {
      const int n = ++c.deleteCount;
      c.deleteTitle = "Delete Me " + std::to_string(n);
      jellyfin_sim::Timer timer;
      timer.channelId = jellyfin_sim::MakeId("news");
      timer.name = c.deleteTitle;
      timer.start = c.now + (20 + n) * 3600;
      timer.end = timer.start + 1800;
      c.server.AddTimer(timer);
      WaitUntil([&] { return c.FindTimer(c.deleteTitle).has_value(); }, kWait);
    };
    row.trigger = [](Context& c)
    {
      const auto timer = c.FindTimer(c.deleteTitle);
      if (!timer)
        return Unexpected("the timer to delete is not listed");
      const size_t journal = c.server.Journal().size();
      // Done when the server answered the delete with a good status (a fault may answer it
      // without deleting: the add-on then takes the server at its word).
      auto accepted = [&]
      {
        const auto entries = c.server.Journal();
        for (size_t i = journal; i < entries.size(); ++i)
          if (entries[i].method == "DELETE" && entries[i].status >= 200 && entries[i].status < 300)
            return true;
        return false;
      };
      return TimerOperation(
          c, [&] { return c.Pvr().DeleteTimer(*timer, false); }, accepted, 30835);
    };
    rows.push_back(row);
  }

  {
    // A recording is deleted as an item, or else through Live TV: both requests fail here.
    Exchange row;
    row.name = "recording-delete";
    row.route = "/Items/*";
    row.alsoRoute = "/LiveTv/Recordings/*";
    for (FaultId id : {FaultId::Reset, FaultId::Drip, FaultId::Truncated, FaultId::WrongTypes,
                       FaultId::Html, FaultId::Empty200, FaultId::Oversized})
      row.unaffected[id] = bodyUnread;
    row.stallEndsByTimeout = true;
    row.prepare = [](Context& c)
    {
      const int n = ++c.deleteCount;
      c.deleteTitle = "Old Recording " + std::to_string(n);
      jellyfin_sim::Recording recording;
      recording.channelId = jellyfin_sim::MakeId("news");
      recording.name = c.deleteTitle;
      recording.start = c.now - (3 + n) * 86400;
      recording.end = recording.start + 1800;
      c.server.AddRecording(recording);
      WaitUntil([&] { return c.FindRecording(c.deleteTitle).has_value(); }, kWait);
    };
    row.trigger = [](Context& c)
    {
      const auto recording = c.FindRecording(c.deleteTitle);
      if (!recording)
        return Unexpected("the recording to delete is not listed");
      const PVR_ERROR result = c.Pvr().DeleteRecording(*recording);
      if (result == PVR_ERROR_NO_ERROR)
        return Ok();
      if (result == PVR_ERROR_SERVER_ERROR || result == PVR_ERROR_FAILED)
        return Failed("answered " + std::to_string(result));
      return Unexpected("answered " + std::to_string(result));
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "user-data";
    row.route = "/UserPlayedItems/*";
    for (FaultId id : {FaultId::Truncated, FaultId::WrongTypes, FaultId::Html, FaultId::Empty200})
      row.unaffected[id] = "a complete answer with a good status is the acknowledgement; its "
                           "body is not used";
    row.trigger = [](Context& c)
    {
      const auto film = c.FindRecording("Old Film");
      if (!film)
        return Unexpected("no recording to mark");
      const PVR_ERROR result = c.Pvr().SetRecordingPlayCount(*film, 1);
      if (result == PVR_ERROR_NO_ERROR)
        return Ok();
      if (result == PVR_ERROR_SERVER_ERROR || result == PVR_ERROR_FAILED)
        return Failed("answered " + std::to_string(result));
      return Unexpected("answered " + std::to_string(result));
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "media-segments";
    row.route = "/MediaSegments/*";
    row.settings = {{"mediaSegmentsEnabled", "true"}, {"skipCommercialMode", "1"}};
    row.trigger = [](Context& c)
    {
      const auto match = c.FindRecording("Cup Final");
      if (!match)
        return Unexpected("no recording");
      std::vector<host::EdlEntry> edl;
      const PVR_ERROR result = c.Pvr().GetRecordingEdl(*match, edl);
      if (result == PVR_ERROR_NO_ERROR && edl.size() == 1)
        return Ok();
      if (result == PVR_ERROR_SERVER_ERROR && edl.empty())
        return Failed("refused");
      if (result == PVR_ERROR_NO_ERROR && edl.empty())
        return Failed("no breaks");
      return Unexpected("answered " + std::to_string(result) + " with " +
                        std::to_string(edl.size()) + " entries");
    };
    rows.push_back(row);
  }

  {
    Exchange row;
    row.name = "recorded-stream";
    row.route = "/Videos/*";
    row.unaffected[FaultId::Drip] =
        "a slow stream is still a stream: its bytes reach the player as they come";
    const std::string raw = "a recording is raw bytes handed to the player; the add-on parses "
                            "none of it";
    row.notApplicable[FaultId::Truncated] = raw;
    row.notApplicable[FaultId::WrongTypes] = raw;
    row.notApplicable[FaultId::Html] = raw;
    row.notApplicable[FaultId::Oversized] =
        "a recording is large by nature: no answer limit applies to a stream";
    row.adjust = [](Context& c, FaultId id, jellyfin_sim::Fault& fault)
    {
      if (id == FaultId::Reset)
        fault.bytes = 100;
      // The stream's first bytes, slowly.
      if (id == FaultId::Drip)
      {
        fault.delayMs = 2;
        fault.body = c.server.RecordingContent(c.filmId).substr(0, 256);
      }
    };
    row.trigger = [](Context& c)
    {
      const auto film = c.FindRecording("Old Film");
      if (!film)
        return Unexpected("no recording");
      const std::string content = c.server.RecordingContent(c.filmId);
      int64_t streamId = 0;
      if (!c.Pvr().OpenRecordedStream(*film, streamId))
        return Failed("not opened");
      std::vector<unsigned char> buffer(256);
      const int read = c.Pvr().ReadRecordedStream(streamId, buffer.data(), 256);
      c.Pvr().CloseRecordedStream(streamId);
      if (read == 256 && std::string(buffer.begin(), buffer.end()) == content.substr(0, 256))
        return Ok();
      if (read < 256)
        return Failed("read " + std::to_string(read));
      return Unexpected("other bytes than the recording's");
    };
    rows.push_back(row);
  }

  {
    // The reference playlist is read with each channel load.
    Exchange row;
    row.name = "playlist";
    row.route = "/playlists/*";
    row.settings = {{"referencePlaylistEnabled", "true"},
                    {"referencePlaylistPathType", "1"},
                    {"referencePlaylistUrl", "{playlist}"}};
    row.adjust = [](Context&, FaultId id, jellyfin_sim::Fault& fault)
    {
      if (id == FaultId::Drip)
        fault.delayMs = 200;
    };
    row.trigger = [](Context& c)
    {
      const std::string line =
          ReloadChannels(c, {"Loaded 2 channels from Jellyfin", "Failed to load channels",
                             "Exception parsing channel data"});
      if (line.find("(1 matched in reference playlist)") != std::string::npos)
        return Ok();
      if (line.find("Loaded 2 channels from Jellyfin (0 matched") != std::string::npos ||
          line.find("Failed to load channels") != std::string::npos)
        return Failed(line);
      return Unexpected(line.empty() ? "no reload line" : line);
    };
    rows.push_back(row);
  }

  return rows;
}

// --- the fixture --------------------------------------------------------------------------------

class FaultMatrixTest : public ::testing::TestWithParam<std::string>
{
protected:
  void SetUp() override
  {
    now = std::time(nullptr);
    server.SetClock(now);
    ASSERT_TRUE(server.Start());
    // An administrator: the drive-space question needs one.
    userId = server.AddUser("alice", kPassword, true).id;
    token = server.IssueToken(userId, "matrix-device");
    server.SetQuickConnectAutoApprove(userId, 50);
    server.SetUserCanDelete(userId, true);

    jellyfin_sim::Channel news;
    news.id = jellyfin_sim::MakeId("news");
    news.name = "News One";
    news.number = "4";
    jellyfin_sim::Channel film;
    film.id = jellyfin_sim::MakeId("film");
    film.name = "Film Four";
    film.number = "5";
    server.SetChannels({news, film});

    std::vector<jellyfin_sim::Program> programs;
    for (int i = 0; i < 48; ++i)
    {
      jellyfin_sim::Program program;
      program.channelId = news.id;
      program.name = "Show " + std::to_string(i);
      program.start = now - 1800 + i * 1800;
      program.end = program.start + 1800;
      programs.push_back(program);
    }
    server.SetPrograms(programs);

    jellyfin_sim::Recording old;
    old.channelId = news.id;
    old.name = "Old Film";
    old.start = now - 2 * 86400;
    old.end = old.start + 5400;
    filmId = server.AddRecording(old);
    jellyfin_sim::Recording match;
    match.channelId = news.id;
    match.name = "Cup Final";
    match.start = now - 86400;
    match.end = match.start + 7200;
    matchId = server.AddRecording(match);
    jellyfin_sim::MediaSegment advert;
    advert.startTicks = 6000000000LL;
    advert.endTicks = 9000000000LL;
    server.SetMediaSegments(matchId, {advert});

    jellyfin_sim::Timer timer;
    timer.channelId = news.id;
    timer.name = "Evening Timer";
    timer.start = now + 30 * 3600;
    timer.end = timer.start + 1800;
    server.AddTimer(timer);
    jellyfin_sim::SeriesTimer rule;
    rule.channelId = news.id;
    rule.name = "Weekly Rule";
    rule.start = now + 40 * 3600;
    rule.end = rule.start + 1800;
    server.AddSeriesTimer(rule);

    server.SetLibraries({{"", "Recordings", {{"/srv/recordings", 500000000000LL, 20000000000LL}}}});
    playlistPath = server.ServePlaylist(
        "matrix.m3u", "#EXTM3U\n#EXTINF:-1 tvg-id=\"news\" group-title=\"Matrix\",News One\n"
                      "http://127.0.0.1:9/news.ts\n");
  }

  Stored Settings(const Exchange& exchange) const
  {
    Stored stored{{"jellyfinServerAddress", server.BaseUrl()},
                  {"deviceId", "matrix-device"},
                  {"isLoggedIn", "true"},
                  {"jellyfinAccessToken", token},
                  {"jellyfinUserId", userId},
                  {"jellyfinServerName", "Zelto Test Server"},
                  {"jellyfinDisplayUsername", "alice"},
                  {"connectioncheckinterval", "5"},
                  {"timerRecordingPollInterval", "15"}};
    for (const auto& [id, value] : exchange.settings)
      stored[id] = value == "{playlist}" ? server.BaseUrl() + playlistPath : value;
    return stored;
  }

  // Waits for the add-on to be connected and settled after a start or a server restart.
  bool Settle(LoadedAddon& addon)
  {
    auto& pvr = addon.Pvr();
    if (!pvr.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kWait))
      return false;
    return pvr.WaitForIdle(kWait);
  }

  void RunCell(Context& c, const Exchange& exchange, const FaultInfo& fault);

  jellyfin_sim::FakeJellyfin server;
  std::time_t now = 0;
  std::string userId, token, filmId, matchId, playlistPath;
};

std::string Dump(LoadedAddon& addon, size_t mark)
{
  std::string text;
  const auto records = addon.Host().Log().AddonRecords();
  size_t from = std::max(mark, records.size() > 40 ? records.size() - 40 : size_t{0});
  for (size_t i = from; i < records.size(); ++i)
    text += "  " + records[i].message + "\n";
  return text;
}

void FaultMatrixTest::RunCell(Context& c, const Exchange& exchange, const FaultInfo& fault)
{
  CellRecord record;
  record.exchange = exchange.name;
  record.fault = fault.name;
  const auto na = exchange.notApplicable.find(fault.id);
  if (na != exchange.notApplicable.end())
  {
    record.applicable = false;
    record.note = na->second;
    Tally::Get().Add(record);
    return;
  }
  const std::string cell = exchange.name + " x " + fault.name;
  const auto started = std::chrono::steady_clock::now();
  std::string problems;

  if (exchange.prepare)
    exchange.prepare(c);
  ASSERT_TRUE(c.Pvr().WaitForIdle(kWait)) << cell;
  const Snapshot before = c.Take(exchange);
  const size_t mark = c.LogMark();

  // The fault.
  std::string route = exchange.route;
  if (route.find("{user}") != std::string::npos)
    route.replace(route.find("{user}"), 6, c.userId);
  jellyfin_sim::Fault injected = MakeFault(fault.id);
  if (exchange.adjust)
    exchange.adjust(c, fault.id, injected);
  Outcome outcome;
  if (fault.id == FaultId::Refused)
  {
    server.Stop();
    outcome = exchange.trigger(c);
  }
  else if (fault.id == FaultId::Stall)
  {
    server.SetFault(route, injected);
    if (!exchange.alsoRoute.empty())
      server.SetFault(exchange.alsoRoute, injected);
    auto running = std::async(std::launch::async, [&] { return exchange.trigger(c); });
    if (!WaitUntil([&] { return server.HeldCount() > 0; }, kWait))
      problems += "the request never reached the stalling server; ";
    // The host's other calls are answered while the exchange waits.
    int amount = 0;
    if (c.Pvr().GetChannelsAmount(amount) != PVR_ERROR_NO_ERROR)
      problems += "the channel count is not answered during the stall; ";
    // The stall ends as a time-out ends it: the connection goes away without an answer.
    if (!exchange.stallEndsByTimeout)
      server.Stop();
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    {
      problems += "the exchange still hangs after the connection went away; ";
      server.ClearFaults();
      server.Start();
    }
    outcome = running.get();
  }
  else
  {
    server.SetFault(route, injected);
    if (!exchange.alsoRoute.empty())
      server.SetFault(exchange.alsoRoute, injected);
    outcome = exchange.trigger(c);
  }

  const auto unaffected = exchange.unaffected.find(fault.id);
  const Result expected = unaffected != exchange.unaffected.end() ? Result::Ok : Result::Failed;
  if (outcome.result != expected)
    problems += std::string("expected ") + Name(expected) + ", got " + Name(outcome.result) + " (" +
                outcome.detail + "); ";

  if (expected == Result::Failed)
  {
    // A clear line: a warning or an error from the add-on.
    bool logged = false;
    for (const auto& line : c.LogSince(mark))
      if (line.level >= host::LogLevel::Warning)
        logged = true;
    if (!logged)
      problems += "no warning or error was logged; ";
    const Snapshot after = c.Take(exchange);
    const std::string lost = CompareKept(before, after);
    if (!lost.empty())
      problems += "not kept: " + lost + " (before: " + Describe(before) + ")";
  }

  // Recovery: the server is well again.
  server.ClearFaults();
  server.ReleaseHeld();
  if (!server.IsRunning() && !server.Start())
    problems += "the server did not restart; ";
  if (!Settle(c.addon))
    problems += "not connected again after the fault; ";
  if (exchange.prepare)
    exchange.prepare(c);
  const Outcome recovered = exchange.trigger(c);
  if (recovered.result != Result::Ok)
    problems +=
        std::string("no recovery: ") + Name(recovered.result) + " (" + recovered.detail + "); ";

  record.passed = problems.empty();
  record.note = problems;
  Tally::Get().Add(record);
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  std::printf("[ matrix   ] %-16s x %-15s %6lld ms %s\n", exchange.name.c_str(), fault.name, ms,
              problems.empty() ? "passed" : ("FAILED: " + problems).c_str());
  std::fflush(stdout);
  EXPECT_TRUE(problems.empty()) << cell << ": " << problems << "\n" << Dump(c.addon, mark);
}

TEST_P(FaultMatrixTest, EveryFault)
{
  const auto rows = Exchanges();
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const Exchange& e) { return e.name == GetParam(); });
  ASSERT_NE(row, rows.end());
  // The add-on's clock runs faster still here: polls, pauses and deadlines of tens of seconds
  // pass in a second or so. The library reads the scale once loaded; the usual one is back
  // for later tests once this add-on is gone.
  struct RestoreScale
  {
    ~RestoreScale() { setenv("ZELTO_TIME_SCALE", kTimeScale, 1); }
  } restoreScale;
  LoadedAddon addon(Settings(*row), {}, true,
                    [](host::HostOptions&) { setenv("ZELTO_TIME_SCALE", kMatrixTimeScale, 1); });
  ASSERT_TRUE(Settle(addon));
  ASSERT_TRUE(addon.Pvr().WaitForUpdates(UpdateKind::Channels, 1, kWait));
  ASSERT_TRUE(addon.Pvr().WaitForUpdates(UpdateKind::Timers, 1, kWait));

  Context c(server, addon, userId, filmId, matchId, now);
  for (const auto& fault : AllFaults())
    RunCell(c, *row, fault);
}

std::vector<std::string> RowNames()
{
  std::vector<std::string> names;
  for (const auto& row : Exchanges())
    names.push_back(row.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Exchanges, FaultMatrixTest, ::testing::ValuesIn(RowNames()),
                         [](const ::testing::TestParamInfo<std::string>& info)
                         {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The figures of the run, printed once all cells have run.
class MatrixFigures : public ::testing::Environment
{
public:
  void TearDown() override { Tally::Get().Print(); }
};

const auto* const kFigures = ::testing::AddGlobalTestEnvironment(new MatrixFigures);

} // namespace
} // namespace zelto::e2e::matrix
