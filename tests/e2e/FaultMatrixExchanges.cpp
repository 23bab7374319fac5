// The rows of the fault matrix: each server exchange of the add-on, how the test makes the
// add-on perform it, and what counts as the exchange doing its work or failing.
#include "FaultMatrix.h"

#include <initializer_list>
#include <lib/RecordedStream.h>
#include <lib/TimerBuilder.h>

namespace zelto::e2e::matrix
{
namespace
{

// After a log-in the connection is set up again with the new account (in the background); its
// end is waited for, so that it does not overlap the next cell: a set-up still running would
// store what the next cell's own exchange is meant to store. Every set-up that starts ends in
// one of the lines below, whatever the faults, so the wait is bounded only against a hang, not
// against a slow machine.
void WaitForSetUp(Context& c, size_t mark)
{
  const auto settled = [&]
  {
    int started = 0;
    int ended = 0;
    for (const auto& record : c.LogSince(mark))
    {
      const std::string& line = record.message;
      if (line.find("Connecting to Jellyfin at") != std::string::npos)
        ++started;
      else if (line.find("Starting separate client update thread") != std::string::npos ||
               line.find("Could not check the stored log-in") != std::string::npos ||
               line.find("Authentication failed. Token may have expired") != std::string::npos)
        ++ended;
    }
    return started > 0 && ended >= started;
  };
  // A server stopped meanwhile (the end of a stall) lets no set-up run until it is back.
  WaitUntil([&] { return settled() || !c.server.IsRunning(); }, kWait);
  c.Pvr().WaitForIdle(kWait);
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

// Faults that spoil only the body of an answer: an exchange that never reads the body still
// does its work under them, for `reason`.
void UnaffectedByBodyFaults(Exchange& row, const std::string& reason)
{
  for (FaultId id : {FaultId::Reset, FaultId::Drip, FaultId::Truncated, FaultId::WrongTypes,
                     FaultId::Html, FaultId::Empty200, FaultId::Oversized})
    row.unaffected[id] = reason;
}

// An operation that answers Kodi only with its result: NO_ERROR did the work, a server error or
// a failure is the failure answer.
Outcome ErrorOutcome(PVR_ERROR result)
{
  if (result == PVR_ERROR_NO_ERROR)
    return Ok();
  if (result == PVR_ERROR_SERVER_ERROR || result == PVR_ERROR_FAILED)
    return Failed("answered " + std::to_string(result));
  return Unexpected("answered " + std::to_string(result));
}

// What a button's press came to, read from the notification it showed: one of `ok`, one of
// `failed` (string ids), or something unexpected.
Outcome NotificationOutcome(Context& c, size_t notesBefore, std::initializer_list<int> ok,
                            std::initializer_list<int> failed)
{
  if (c.NotificationCount() == notesBefore)
    return Unexpected("no notification");
  const std::string last = c.LastNotification();
  for (int id : ok)
    if (last == c.addon.Text(id))
      return Ok();
  for (int id : failed)
    if (last == c.addon.Text(id))
      return Failed(last);
  return Unexpected("notification '" + last + "'");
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

} // namespace

std::vector<Exchange> Exchanges()
{
  std::vector<Exchange> rows;
  const std::string bodyUnread = "the answer's body is never read (the status is the answer)";

  {
    Exchange row;
    row.name = "ping";
    row.route = "/System/Ping";
    UnaffectedByBodyFaults(row, "the check needs an answering server, not its body");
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
      return NotificationOutcome(c, notes, {30711}, {30713});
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
      return NotificationOutcome(c, notes, {30711}, {30838, 30713});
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
      return NotificationOutcome(c, notes, {30837}, {30836});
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
    // Kodi's first ask of a channel is answered from the guide fetched ahead after the line-up
    // load; the ask under the fault is a later one, which goes to the server.
    row.prepare = [](Context& c)
    { c.Pvr().GetEPGForChannel(static_cast<int>(c.NewsUid()), c.now - 3600, c.now + 86400); };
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
    UnaffectedByBodyFaults(row, bodyUnread);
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
    UnaffectedByBodyFaults(row, bodyUnread);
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
      return ErrorOutcome(result);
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
      return ErrorOutcome(result);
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

} // namespace zelto::e2e::matrix
