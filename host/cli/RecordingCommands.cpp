// pvrhost's recording and timer commands: what Kodi's recordings and timers windows, its timer
// dialog and its player ask of the add-on.
#include "RecordingCommands.h"

#include "Output.h"
#include "Session.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <lib/RecordedStream.h>
#include <lib/TimerBuilder.h>

namespace zelto::pvrhost
{
// --- the commands ------------------------------------------------------------------------------

class RecordingCommands
{
public:
  explicit RecordingCommands(Session& session)
      : s(session), line(session.m_line), pvr(session.m_host->Pvr())
  {
  }

  int Run()
  {
    s.WaitForLineup();
    const std::string& c = line.command;
    if (c == "recordings")
      return Recordings();
    if (c == "timers")
      return Timers();
    if (c == "timer-types")
      return TimerTypes();
    if (c == "add-timer")
      return AddTimer();
    if (c == "delete-timer")
      return DeleteTimer();
    if (c == "epg-stream")
      return EpgStream();
    if (c == "record")
      return Record();

    // The rest work on one recording, looked up as Kodi holds it.
    host::Recording recording;
    const std::string& id = line.arguments[0];
    std::vector<host::Recording> recordings;
    const PVR_ERROR listed = pvr.GetRecordings(false, &recordings);
    const auto found = std::find_if(recordings.begin(), recordings.end(),
                                    [&](const host::Recording& r) { return r.recordingId == id; });
    if (found == recordings.end())
    {
      s.Err("pvrhost: no recording with id '" + id + "'" +
            (listed == PVR_ERROR_NO_ERROR ? "" : std::string(" (") + ResultName(listed) + ")"));
      Json::Value document(Json::objectValue);
      document["recordingId"] = id;
      return s.Emit(document, listed == PVR_ERROR_NO_ERROR ? PVR_ERROR_INVALID_PARAMETERS : listed,
                    [] {});
    }
    recording = *found;
    if (c == "delete-recording")
      return DeleteRecording(recording);
    if (c == "play-count")
      return PlayCount(recording);
    if (c == "position")
      return Position(recording);
    if (c == "recording-stream")
      return RecordingStream(recording);
    if (c == "read-recording")
      return ReadRecording(recording);
    return Edl(recording);
  }

private:
  int Failed(const std::string& what, int result)
  {
    s.Out(what + ": " + ResultName(result) + "\n");
    return result;
  }

  int Recordings()
  {
    int result = PVR_ERROR_NO_ERROR;
    Json::Value document(Json::objectValue);
    document["recordings"] = s.RecordingsSection(result);
    return s.Emit(document, result,
                  [&]
                  {
                    if (result != PVR_ERROR_NO_ERROR)
                      Failed("recordings", result);
                    else
                      s.PrintRecordings(document["recordings"]);
                  });
  }

  int Timers()
  {
    int result = PVR_ERROR_NO_ERROR;
    Json::Value document(Json::objectValue);
    document["timers"] = s.TimersSection(result);
    return s.Emit(document, result,
                  [&]
                  {
                    if (result != PVR_ERROR_NO_ERROR)
                      Failed("timers", result);
                    else
                      s.PrintTimers(document["timers"]);
                  });
  }

  int TimerTypes()
  {
    std::vector<host::TimerType> types;
    const int result = pvr.GetTimerTypes(&types);
    Json::Value document(Json::objectValue);
    Json::Value list(Json::arrayValue);
    for (const auto& type : types)
      list.append(ToJson(type));
    document["timerTypes"] = list;
    return s.Emit(document, result,
                  [&]
                  {
                    if (result != PVR_ERROR_NO_ERROR)
                    {
                      Failed("timer-types", result);
                      return;
                    }
                    std::string text = types.empty() ? "no timer types\n" : "";
                    for (const auto& type : types)
                      text += Column(std::to_string(type.id), 4) + Column(type.description, 40) +
                              host::TimerTypeAttributeNames(type.attributes) + "\n";
                    s.Out(text);
                  });
  }

  // Kodi's guide window: the entry is looked up in the guide of its channel (of every channel
  // when none is given).
  bool FindGuideEntry(std::optional<int> channelUid, unsigned int broadcastUid, host::EpgTag& tag)
  {
    const std::time_t now = std::time(nullptr);
    std::vector<int> channels;
    if (channelUid)
      channels.push_back(*channelUid);
    else
      for (bool radio : {false, true})
      {
        std::vector<host::Channel> list;
        pvr.GetChannels(radio, &list);
        for (const auto& channel : list)
          channels.push_back(static_cast<int>(channel.uniqueId));
      }
    for (int uid : channels)
    {
      std::vector<host::EpgTag> tags;
      pvr.GetEPGForChannel(uid, now - kGuideDays * 86400, now + kGuideDays * 86400, &tags);
      for (const auto& candidate : tags)
        if (candidate.uniqueBroadcastId == broadcastUid)
        {
          tag = candidate;
          return true;
        }
    }
    return false;
  }

  int NotFound(const std::string& message, Json::Value document)
  {
    s.Err("pvrhost: " + message);
    return s.Emit(document, PVR_ERROR_INVALID_PARAMETERS, [] {});
  }

  int AddTimer()
  {
    const auto typeId = static_cast<unsigned int>(std::stoul(line.options.at("--type")));
    std::vector<host::TimerType> types;
    const int typesResult = pvr.GetTimerTypes(&types);
    Json::Value document(Json::objectValue);
    if (typesResult != PVR_ERROR_NO_ERROR)
    {
      s.Err("pvrhost: the add-on gave no timer types");
      return s.Emit(document, typesResult, [&] { Failed("add-timer", typesResult); });
    }
    const auto type = std::find_if(types.begin(), types.end(),
                                   [&](const host::TimerType& t) { return t.id == typeId; });
    if (type == types.end())
      return s.UsageError("the add-on has no timer type " + std::to_string(typeId) +
                          " (see timer-types)");

    host::TimerRequest request;
    std::optional<int> channelUid;
    const std::string* reference = CommandOption(line, "--channel");
    // "any" is Kodi's any channel; a channel named so is reached by its number or unique id.
    request.anyChannel = reference && IsAnyChannel(*reference);
    if (request.anyChannel && !(type->attributes & PVR_TIMER_TYPE_SUPPORTS_ANY_CHANNEL))
      return s.UsageError("add-timer: timer type " + std::to_string(typeId) +
                          " does not support any channel");
    if (reference && !request.anyChannel)
    {
      host::Channel channel;
      if (!s.FindChannel(*reference, channel))
      {
        document["channel"] = *reference;
        return s.Emit(document, PVR_ERROR_INVALID_PARAMETERS, [] {});
      }
      channelUid = static_cast<int>(channel.uniqueId);
    }
    if (const std::string* epg = CommandOption(line, "--epg"))
    {
      const auto broadcastUid = static_cast<unsigned int>(std::stoul(*epg));
      host::EpgTag tag;
      if (!FindGuideEntry(channelUid, broadcastUid, tag))
      {
        document["epgUid"] = broadcastUid;
        return NotFound("no guide entry with broadcast UID " + *epg, document);
      }
      request.epgTag = tag;
    }
    else if (channelUid)
      request.channelUid = channelUid;
    std::time_t time = 0;
    if (const std::string* start = CommandOption(line, "--start"); start && ParseTime(*start, time))
      request.start = time;
    if (const std::string* end = CommandOption(line, "--end"); end && ParseTime(*end, time))
      request.end = time;
    if (const std::string* title = CommandOption(line, "--title"))
      request.title = *title;
    if (const std::string* before = CommandOption(line, "--before"))
      request.marginStart = static_cast<unsigned int>(std::stoul(*before));
    if (const std::string* after = CommandOption(line, "--after"))
      request.marginEnd = static_cast<unsigned int>(std::stoul(*after));
    unsigned int weekdays = 0;
    if (const std::string* days = CommandOption(line, "--weekdays");
        days && host::ParseWeekdays(*days, weekdays))
      request.weekdays = weekdays;
    request.newEpisodesOnly = CommandOption(line, "--new-only") != nullptr;

    host::TimerDefaults defaults;
    const std::string newTimer = s.m_host->Strings().Get(19056);
    if (!newTimer.empty())
      defaults.newTimerTitle = newTimer;
    host::Timer timer;
    std::string error;
    if (!host::BuildTimer(*type, request, std::time(nullptr), defaults, timer, error))
      return s.UsageError("add-timer: " + error);

    const int result = pvr.AddTimer(timer);
    document["timer"] = ToJson(timer);
    return s.Emit(document, result,
                  [&]
                  {
                    if (result != PVR_ERROR_NO_ERROR)
                      Failed("add-timer", result);
                    else
                      s.Out("Timer added: " + timer.title + " (type " +
                            std::to_string(timer.timerType) + ", " + LocalTime(timer.startTime) +
                            " - " + LocalTime(timer.endTime, "%H:%M") + ")\n");
                  });
  }

  int Record()
  {
    Json::Value document(Json::objectValue);
    host::Channel channel;
    if (!s.FindChannel(line.arguments[0], channel))
    {
      document["channel"] = line.arguments[0];
      return s.Emit(document, PVR_ERROR_INVALID_PARAMETERS, [] {});
    }
    const std::string* minutes = CommandOption(line, "--minutes");
    int result = PVR_ERROR_NO_ERROR;
    document = s.InstantRecordingSection(channel, minutes ? std::stoi(*minutes) : 0, result);
    return s.Emit(document, result, [&] { s.PrintInstantRecording(document); });
  }

  int DeleteTimer()
  {
    const auto index = static_cast<unsigned int>(std::stoul(line.arguments[0]));
    std::vector<host::Timer> timers;
    const int listed = pvr.GetTimers(&timers);
    Json::Value document(Json::objectValue);
    document["clientIndex"] = index;
    const auto found = std::find_if(timers.begin(), timers.end(),
                                    [&](const host::Timer& t) { return t.clientIndex == index; });
    if (found == timers.end())
    {
      if (listed != PVR_ERROR_NO_ERROR)
        return s.Emit(document, listed, [&] { Failed("delete-timer", listed); });
      return NotFound("no timer with client index " + line.arguments[0], document);
    }
    const int result = pvr.DeleteTimer(*found, false);
    document["timer"] = ToJson(*found);
    return s.Emit(document, result,
                  [&]
                  {
                    if (result != PVR_ERROR_NO_ERROR)
                      Failed("delete-timer", result);
                    else
                      s.Out("Timer deleted: " + found->title + "\n");
                  });
  }

  int DeleteRecording(const host::Recording& recording)
  {
    const int result = pvr.DeleteRecording(recording);
    Json::Value document(Json::objectValue);
    document["recordingId"] = recording.recordingId;
    return s.Emit(document, result,
                  [&]
                  {
                    if (result != PVR_ERROR_NO_ERROR)
                      Failed("delete-recording", result);
                    else
                      s.Out("Recording deleted: " + recording.title + "\n");
                  });
  }

  int PlayCount(const host::Recording& recording)
  {
    const int count = std::stoi(line.arguments[1]);
    const int result = pvr.SetRecordingPlayCount(recording, count);
    Json::Value document(Json::objectValue);
    document["recordingId"] = recording.recordingId;
    document["playCount"] = count;
    return s.Emit(document, result,
                  [&]
                  {
                    if (result != PVR_ERROR_NO_ERROR)
                      Failed("play-count", result);
                    else
                      s.Out(recording.title + (count > 0 ? ": watched\n" : ": unwatched\n"));
                  });
  }

  // The add-on's view of the recording once its poll has reported a resume point other than
  // `before`, or `wanted`: at most the poll interval plus a margin.
  bool WaitForPosition(const std::string& id, int before, int wanted, host::Recording& latest,
                       int& boundSeconds)
  {
    int interval = 60;
    std::string ignored;
    s.m_host->GetSettings().GetInt("timerRecordingPollInterval", interval, ignored);
    double scale = 1.0;
    if (const char* text = std::getenv("ZELTO_TIME_SCALE"); text && std::atof(text) > 0)
      scale = std::atof(text);
    boundSeconds = static_cast<int>(std::max(interval, 1) / scale) + kPollMarginSecs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    ProgressLine progress(s.m_stderrIsTerminal && !line.json, "Waiting for the add-on's poll");
    for (;;)
    {
      const size_t done = pvr.UpdatesDone(host::UpdateKind::Recordings);
      for (const auto& recording : pvr.Recordings())
        if (recording.recordingId == id)
        {
          latest = recording;
          if (recording.lastPlayedPosition == wanted || recording.lastPlayedPosition != before)
            return true;
        }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline)
        return false;
      pvr.WaitForUpdates(host::UpdateKind::Recordings, done + 1,
                         std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
  }

  // Kodi stores a resume point and keeps its own copy at once; it never waits for the add-on's
  // poll. --wait reads the add-on's value back after that poll.
  int Position(const host::Recording& recording)
  {
    Json::Value document(Json::objectValue);
    document["recordingId"] = recording.recordingId;
    if (line.arguments.size() == 2)
    {
      const int seconds = std::stoi(line.arguments[1]);
      const int stored = pvr.SetRecordingLastPlayedPosition(recording, seconds);
      document["position"] = seconds;
      if (stored != PVR_ERROR_NO_ERROR || !CommandOption(line, "--wait"))
        return s.Emit(document, stored,
                      [&]
                      {
                        if (stored != PVR_ERROR_NO_ERROR)
                          Failed("position", stored);
                        else
                          s.Out(recording.title + ": resume point " + std::to_string(seconds) +
                                " s stored\n");
                      });
      host::Recording latest = recording;
      int bound = 0;
      const bool reported = WaitForPosition(recording.recordingId, recording.lastPlayedPosition,
                                            seconds, latest, bound);
      if (!reported)
        s.Err("pvrhost: the add-on reported no new resume point within " + std::to_string(bound) +
              " s (its poll interval plus " + std::to_string(kPollMarginSecs) + " s)");
      document["reportedPosition"] = latest.lastPlayedPosition;
      return s.Emit(document, stored,
                    [&]
                    {
                      s.Out(recording.title + ": resume point " + std::to_string(seconds) +
                            " s stored; the add-on reports " +
                            std::to_string(latest.lastPlayedPosition) + " s\n");
                    });
    }
    // Kodi asks the add-on first and falls back to the position on the recording record.
    int position = -1;
    const int asked = pvr.GetRecordingLastPlayedPosition(recording, position);
    if (asked != PVR_ERROR_NO_ERROR || position < 0)
      position = recording.lastPlayedPosition;
    document["position"] = position;
    return s.Emit(document, PVR_ERROR_NO_ERROR,
                  [&]
                  {
                    s.Out(recording.title + ": resume at " +
                          (position > 0 ? std::to_string(position) + " s" : std::string("start")) +
                          "\n");
                  });
  }

  int RecordingStream(const host::Recording& recording)
  {
    std::vector<host::StreamProperty> properties;
    const int result = pvr.GetRecordingStreamProperties(recording, properties);
    Json::Value document(Json::objectValue);
    document["recordingId"] = recording.recordingId;
    document["title"] = recording.title;
    document["properties"] = ToJson(properties);
    return s.Emit(document, result,
                  [&]
                  {
                    if (result != PVR_ERROR_NO_ERROR)
                    {
                      Failed("recording-stream", result);
                      return;
                    }
                    std::string text = "Stream of " + recording.title + ":\n";
                    for (const auto& property : properties)
                      text += "  " + property.name + " = " + property.value + "\n";
                    s.Out(text);
                  });
  }

  int ReadRecording(const host::Recording& recording)
  {
    host::RecordedStreamOptions options;
    if (const std::string* seek = CommandOption(line, "--seek"))
      options.seek = static_cast<int64_t>(std::stoll(*seek));
    if (const std::string* bytes = CommandOption(line, "--bytes"))
      options.bytes = static_cast<uint64_t>(std::stoull(*bytes));
    host::RecordedStreamResult read;
    host::ReadRecordedStream(pvr, recording, options, read);
    int result = PVR_ERROR_NO_ERROR;
    if (!read.opened)
      s.Err("pvrhost: the recorded stream did not open");
    else if (read.seekFailed)
      s.Err("pvrhost: the seek to " + std::to_string(*options.seek) + " failed");
    else if (read.readFailed)
      s.Err("pvrhost: reading failed after " + std::to_string(read.bytesRead) + " bytes");
    if (!read.opened || read.seekFailed || read.readFailed)
      result = PVR_ERROR_FAILED;
    Json::Value document(Json::objectValue);
    document["recordingId"] = recording.recordingId;
    document["length"] = static_cast<Json::Int64>(read.length);
    document["position"] = static_cast<Json::Int64>(read.position);
    document["bytesRead"] = static_cast<Json::UInt64>(read.bytesRead);
    document["sha256"] = read.sha256;
    return s.Emit(document, result,
                  [&]
                  {
                    s.Out("Length:   " + std::to_string(read.length) +
                          "\nPosition: " + std::to_string(read.position) +
                          "\nRead:     " + std::to_string(read.bytesRead) +
                          " bytes\nSHA-256:  " + read.sha256 + "\n");
                  });
  }

  int Edl(const host::Recording& recording)
  {
    std::vector<host::EdlEntry> entries;
    const int result = pvr.GetRecordingEdl(recording, entries);
    Json::Value document(Json::objectValue);
    document["recordingId"] = recording.recordingId;
    Json::Value list(Json::arrayValue);
    for (const auto& entry : entries)
      list.append(ToJson(entry));
    document["edl"] = list;
    return s.Emit(document, result,
                  [&]
                  {
                    if (result != PVR_ERROR_NO_ERROR)
                    {
                      Failed("edl", result);
                      return;
                    }
                    std::string text = entries.empty() ? "no commercial breaks\n" : "";
                    for (const auto& entry : entries)
                      text += Clock(entry.start) + " - " + Clock(entry.end) +
                              (entry.type == PVR_EDL_TYPE_COMBREAK
                                   ? "  commercial break"
                                   : "  type " + std::to_string(entry.type)) +
                              "\n";
                    s.Out(text);
                  });
  }

  static std::string Clock(int64_t milliseconds)
  {
    const int64_t seconds = milliseconds / 1000;
    char text[32];
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60),
                  static_cast<long long>(milliseconds % 1000));
    return text;
  }

  int EpgStream()
  {
    const auto broadcastUid = static_cast<unsigned int>(std::stoul(line.arguments[1]));
    Json::Value document(Json::objectValue);
    host::Channel channel;
    if (!s.FindChannel(line.arguments[0], channel))
    {
      document["channel"] = line.arguments[0];
      return s.Emit(document, PVR_ERROR_INVALID_PARAMETERS, [] {});
    }
    const int channelUid = static_cast<int>(channel.uniqueId);
    document["channelUid"] = channelUid;
    document["broadcastUid"] = broadcastUid;
    host::EpgTag tag;
    if (!FindGuideEntry(channelUid, broadcastUid, tag))
      return NotFound("no guide entry " + line.arguments[1] + " on channel " + line.arguments[0],
                      document);
    bool playable = false;
    bool recordable = false;
    int result = pvr.IsEPGTagPlayable(tag, playable);
    const int recordableResult = pvr.IsEPGTagRecordable(tag, recordable);
    if (result == PVR_ERROR_NO_ERROR)
      result = recordableResult;
    // Kodi asks for the stream only of an entry it may play.
    std::vector<host::StreamProperty> properties;
    if (result == PVR_ERROR_NO_ERROR && playable)
      result = pvr.GetEPGTagStreamProperties(tag, properties);
    document["title"] = tag.title;
    document["playable"] = playable;
    document["recordable"] = recordable;
    document["properties"] = ToJson(properties);
    return s.Emit(document, result,
                  [&]
                  {
                    if (result != PVR_ERROR_NO_ERROR)
                    {
                      Failed("epg-stream", result);
                      return;
                    }
                    std::string text = tag.title + ": playable " +
                                       std::string(playable ? "yes" : "no") + ", recordable " +
                                       (recordable ? "yes" : "no") + "\n";
                    for (const auto& property : properties)
                      text += "  " + property.name + " = " + property.value + "\n";
                    s.Out(text);
                  });
  }

  static constexpr std::time_t kGuideDays = 7;
  // What `position --wait` allows beyond the add-on's poll interval.
  static constexpr int kPollMarginSecs = 10;

  Session& s;
  const CommandLine& line;
  host::PvrInstance& pvr;
};

int Session::RunRecordingCommand()
{
  RecordingCommands commands(*this);
  return commands.Run();
}

} // namespace zelto::pvrhost
