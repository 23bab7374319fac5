// JSON and text forms of recordings, timers, timer types and EDL entries for pvrhost, and the
// sections the recording commands and the demo share.
#include "Output.h"
#include "RecordingCommands.h"
#include "Session.h"

#include <lib/TimerBuilder.h>

namespace zelto::pvrhost
{

namespace
{

Json::Value Values(const std::vector<host::TimerTypeValue>& values)
{
  return PairList(values, "value", &host::TimerTypeValue::value, "description",
                  &host::TimerTypeValue::description);
}

std::string Minutes(int seconds)
{
  return seconds < 0 ? "-" : std::to_string(seconds / 60) + " min";
}

} // namespace

Json::Value ToJson(const host::Recording& r)
{
  Json::Value v(Json::objectValue);
  v["recordingId"] = r.recordingId;
  v["title"] = r.title;
  v["episodeName"] = r.episodeName;
  v["seriesNumber"] = r.seriesNumber;
  v["episodeNumber"] = r.episodeNumber;
  v["year"] = r.year;
  v["directory"] = r.directory;
  v["plotOutline"] = r.plotOutline;
  v["plot"] = r.plot;
  v["genreDescription"] = r.genreDescription;
  v["channelName"] = r.channelName;
  v["iconPath"] = r.iconPath;
  v["thumbnailPath"] = r.thumbnailPath;
  v["fanartPath"] = r.fanartPath;
  v["recordingTime"] = static_cast<Json::Int64>(r.recordingTime);
  v["duration"] = r.duration;
  v["priority"] = r.priority;
  v["lifetime"] = r.lifetime;
  v["genreType"] = r.genreType;
  v["genreSubType"] = r.genreSubType;
  v["playCount"] = r.playCount;
  v["lastPlayedPosition"] = r.lastPlayedPosition;
  v["isDeleted"] = r.isDeleted;
  v["epgEventId"] = r.epgEventId;
  v["channelUid"] = r.channelUid;
  v["channelType"] = r.channelType;
  v["firstAired"] = r.firstAired;
  v["flags"] = r.flags;
  v["sizeInBytes"] = static_cast<Json::Int64>(r.sizeInBytes);
  v["clientProviderUid"] = r.clientProviderUid;
  v["providerName"] = r.providerName;
  v["parentalRatingCode"] = r.parentalRatingCode;
  v["titleExtraInfo"] = r.titleExtraInfo;
  return v;
}

Json::Value ToJson(const host::Timer& t)
{
  Json::Value v(Json::objectValue);
  v["clientIndex"] = t.clientIndex;
  v["parentClientIndex"] = t.parentClientIndex;
  v["clientChannelUid"] = t.clientChannelUid;
  v["startTime"] = static_cast<Json::Int64>(t.startTime);
  v["endTime"] = static_cast<Json::Int64>(t.endTime);
  v["startAnyTime"] = t.startAnyTime;
  v["endAnyTime"] = t.endAnyTime;
  v["state"] = t.state;
  v["timerType"] = t.timerType;
  v["title"] = t.title;
  v["epgSearchString"] = t.epgSearchString;
  v["fullTextEpgSearch"] = t.fullTextEpgSearch;
  v["directory"] = t.directory;
  v["summary"] = t.summary;
  v["priority"] = t.priority;
  v["lifetime"] = t.lifetime;
  v["maxRecordings"] = t.maxRecordings;
  v["recordingGroup"] = t.recordingGroup;
  v["firstDay"] = static_cast<Json::Int64>(t.firstDay);
  v["weekdays"] = t.weekdays;
  v["preventDuplicateEpisodes"] = t.preventDuplicateEpisodes;
  v["epgUid"] = t.epgUid;
  v["marginStart"] = t.marginStart;
  v["marginEnd"] = t.marginEnd;
  v["genreType"] = t.genreType;
  v["genreSubType"] = t.genreSubType;
  v["seriesLink"] = t.seriesLink;
  return v;
}

Json::Value ToJson(const host::TimerType& t)
{
  Json::Value v(Json::objectValue);
  v["id"] = t.id;
  v["attributes"] = static_cast<Json::UInt64>(t.attributes);
  v["description"] = t.description;
  v["priorities"] = Values(t.priorities);
  v["prioritiesDefault"] = t.prioritiesDefault;
  v["lifetimes"] = Values(t.lifetimes);
  v["lifetimesDefault"] = t.lifetimesDefault;
  v["preventDuplicateEpisodes"] = Values(t.preventDuplicateEpisodes);
  v["preventDuplicateEpisodesDefault"] = t.preventDuplicateEpisodesDefault;
  v["recordingGroups"] = Values(t.recordingGroups);
  v["recordingGroupsDefault"] = t.recordingGroupsDefault;
  v["maxRecordings"] = Values(t.maxRecordings);
  v["maxRecordingsDefault"] = t.maxRecordingsDefault;
  return v;
}

Json::Value ToJson(const host::EdlEntry& e)
{
  Json::Value v(Json::objectValue);
  v["start"] = static_cast<Json::Int64>(e.start);
  v["end"] = static_cast<Json::Int64>(e.end);
  v["type"] = e.type;
  return v;
}

Json::Value Session::RecordingsSection(int& result)
{
  std::vector<host::Recording> recordings;
  result = m_host->Pvr().GetRecordings(false, &recordings);
  Json::Value list(Json::arrayValue);
  for (const auto& recording : recordings)
    list.append(ToJson(recording));
  return list;
}

Json::Value Session::TimersSection(int& result)
{
  std::vector<host::Timer> timers;
  result = m_host->Pvr().GetTimers(&timers);
  Json::Value list(Json::arrayValue);
  for (const auto& timer : timers)
    list.append(ToJson(timer));
  return list;
}

void Session::PrintRecordings(const Json::Value& recordings)
{
  if (recordings.empty())
  {
    Out("no recordings\n");
    return;
  }
  std::string text = Column("Id", 34) + Column("Recorded", 18) + Column("Length", 9) +
                     Column("Channel", 18) + "Title\n";
  for (const auto& r : recordings)
  {
    std::string title = r["title"].asString();
    if (!r["episodeName"].asString().empty())
      title += " (" + r["episodeName"].asString() + ")";
    if (r["flags"].asUInt() & PVR_RECORDING_FLAG_IS_LIVE)
      title += " [recording]";
    if (r["playCount"].asInt() > 0)
      title += " [watched]";
    text += Column(r["recordingId"].asString(), 34) +
            Column(LocalTime(r["recordingTime"].asInt64()), 18) +
            Column(Minutes(r["duration"].asInt()), 9) + Column(r["channelName"].asString(), 18) +
            title + "\n";
  }
  text +=
      std::to_string(recordings.size()) + " recording" + (recordings.size() == 1 ? "" : "s") + "\n";
  Out(text);
}

void Session::PrintTimers(const Json::Value& timers)
{
  if (timers.empty())
  {
    Out("no timers\n");
    return;
  }
  std::string text = Column("Index", 12) + Column("Type", 6) + Column("State", 12) +
                     Column("When", 26) + "Title\n";
  for (const auto& t : timers)
  {
    std::string when;
    if (t["startTime"].asInt64() > 0)
      when =
          LocalTime(t["startTime"].asInt64()) + " - " + LocalTime(t["endTime"].asInt64(), "%H:%M");
    else
      when = t["weekdays"].asUInt() == PVR_WEEKDAY_ALLDAYS
                 ? std::string("every day")
                 : host::WeekdayNames(t["weekdays"].asUInt());
    text += Column(std::to_string(t["clientIndex"].asUInt()), 12) +
            Column(std::to_string(t["timerType"].asUInt()), 6) +
            Column(host::TimerStateName(t["state"].asInt()), 12) + Column(when, 26) +
            t["title"].asString() + "\n";
  }
  Out(text);
}

} // namespace zelto::pvrhost
