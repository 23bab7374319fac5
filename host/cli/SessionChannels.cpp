#include "ChannelReference.h"
#include "Output.h"
#include "Session.h"

#include <algorithm>
#include <map>

namespace zelto::pvrhost
{

namespace
{
std::string YesNo(bool value)
{
  return value ? "yes" : "no";
}

} // namespace

// --- channels, groups, guide, streams ------------------------------------------------------------

Json::Value Session::ChannelsSection(int& result)
{
  auto& pvr = m_host->Pvr();
  Json::Value section(Json::objectValue);
  Json::Value list(Json::arrayValue);
  std::vector<host::Channel> tv;
  std::vector<host::Channel> radio;
  result = pvr.GetChannels(false, &tv);
  const PVR_ERROR radioResult = pvr.GetChannels(true, &radio);
  if (result == PVR_ERROR_NO_ERROR && radioResult != PVR_ERROR_NOT_IMPLEMENTED)
    result = radioResult;
  for (const auto* channels : {&tv, &radio})
    for (const auto& channel : *channels)
      list.append(ToJson(channel));
  section["channels"] = list;

  Json::Value groupMembers(Json::objectValue);
  for (bool isRadio : {false, true})
  {
    std::vector<host::ChannelGroup> groups;
    if (pvr.GetChannelGroups(isRadio, &groups) != PVR_ERROR_NO_ERROR)
      continue;
    for (const auto& group : groups)
    {
      std::vector<host::ChannelGroupMember> members;
      // A radio group of the same name as a TV group adds its stations to the same entry.
      Json::Value& ids = groupMembers[group.groupName];
      if (ids.isNull())
        ids = Json::Value(Json::arrayValue);
      if (pvr.GetChannelGroupMembers(group, &members) == PVR_ERROR_NO_ERROR)
        for (const auto& member : members)
          ids.append(member.channelUniqueId);
    }
  }
  section["groupMembers"] = groupMembers;
  return section;
}

void Session::PrintChannels(const Json::Value& section)
{
  std::map<unsigned int, std::string> groupsOf;
  for (const auto& name : section["groupMembers"].getMemberNames())
    for (const auto& uid : section["groupMembers"][name])
    {
      std::string& groups = groupsOf[uid.asUInt()];
      groups += (groups.empty() ? "" : ", ") + name;
    }
  const auto& channels = section["channels"];
  if (channels.empty())
  {
    Out("no channels\n");
    return;
  }
  std::string text = Column("Number", 8) + Column("Unique id", 12) + Column("Name", 32) +
                     Column("Group", 24) + "Logo\n";
  for (const auto& channel : channels)
  {
    const unsigned int uid = channel["uniqueId"].asUInt();
    text += Column(ChannelNumber(channel["channelNumber"].asUInt(),
                                 channel["subChannelNumber"].asUInt()),
                   8) +
            Column(std::to_string(uid), 12) + Column(channel["channelName"].asString(), 32) +
            Column(groupsOf.count(uid) ? groupsOf[uid] : "-", 24) +
            YesNo(!channel["iconPath"].asString().empty()) + "\n";
  }
  text += std::to_string(channels.size()) + " channel" + (channels.size() == 1 ? "" : "s") + "\n";
  Out(text);
}

int Session::Channels()
{
  WaitForLineup();
  int result = PVR_ERROR_NO_ERROR;
  Json::Value document = ChannelsSection(result);
  auto printText = [&]()
  {
    if (result != PVR_ERROR_NO_ERROR)
      Out(std::string("channels: ") + host::PvrErrorName(result) + "\n");
    else
      PrintChannels(document);
  };
  return Emit(document, result, printText);
}

int Session::Groups()
{
  WaitForLineup();
  std::vector<host::ChannelGroup> tv;
  std::vector<host::ChannelGroup> radio;
  int result = m_host->Pvr().GetChannelGroups(false, &tv);
  const int radioResult = m_host->Pvr().GetChannelGroups(true, &radio);
  if (result == PVR_ERROR_NO_ERROR && radioResult != PVR_ERROR_NOT_IMPLEMENTED)
    result = radioResult;
  Json::Value document(Json::objectValue);
  Json::Value list(Json::arrayValue);
  for (const auto* groups : {&tv, &radio})
    for (const auto& group : *groups)
      list.append(ToJson(group));
  document["groups"] = list;
  auto printText = [&]()
  {
    if (result != PVR_ERROR_NO_ERROR)
    {
      Out(std::string("groups: ") + host::PvrErrorName(result) + "\n");
      return;
    }
    std::string text = list.empty() ? "no groups\n" : "";
    for (const auto& group : list)
      text += Column(std::to_string(group["position"].asUInt()), 6) +
              group["groupName"].asString() + (group["isRadio"].asBool() ? " (radio)" : "") + "\n";
    Out(text);
  };
  return Emit(document, result, printText);
}

int Session::Members()
{
  WaitForLineup();
  auto& pvr = m_host->Pvr();
  std::vector<host::Channel> channels;
  std::vector<host::Channel> radio;
  pvr.GetChannels(false, &channels); // members are only accepted for known channels
  pvr.GetChannels(true, &radio);
  channels.insert(channels.end(), radio.begin(), radio.end());
  host::ChannelGroup group;
  group.groupName = m_line.arguments[0];
  // The TV group and the radio group of that name, as Kodi's two sections show them.
  std::vector<host::ChannelGroup> matching;
  for (bool isRadio : {false, true})
  {
    std::vector<host::ChannelGroup> groups;
    if (pvr.GetChannelGroups(isRadio, &groups) == PVR_ERROR_NO_ERROR)
      for (const auto& known : groups)
        if (known.groupName == group.groupName)
          matching.push_back(known);
  }
  if (matching.empty())
    matching.push_back(group);
  std::vector<host::ChannelGroupMember> members;
  int result = PVR_ERROR_NO_ERROR;
  for (const auto& known : matching)
  {
    std::vector<host::ChannelGroupMember> part;
    const int partResult = pvr.GetChannelGroupMembers(known, &part);
    if (partResult != PVR_ERROR_NO_ERROR)
      result = partResult;
    members.insert(members.end(), part.begin(), part.end());
  }
  Json::Value document(Json::objectValue);
  document["group"] = group.groupName;
  Json::Value list(Json::arrayValue);
  for (const auto& member : members)
    list.append(ToJson(member));
  document["members"] = list;
  auto printText = [&]()
  {
    if (result != PVR_ERROR_NO_ERROR)
    {
      Out(std::string("members: ") + host::PvrErrorName(result) + "\n");
      return;
    }
    std::string text = members.empty() ? "no members\n" : "";
    for (const auto& member : members)
    {
      std::string name;
      unsigned int number = member.channelNumber;
      unsigned int subNumber = member.subChannelNumber;
      for (const auto& channel : channels)
        if (channel.uniqueId == member.channelUniqueId)
        {
          name = channel.channelName;
          if (number == 0)
          {
            // The member carries no number of its own: show the channel's.
            number = channel.channelNumber;
            subNumber = channel.subChannelNumber;
          }
        }
      text += Column(ChannelNumber(number, subNumber), 8) +
              Column(std::to_string(member.channelUniqueId), 12) + name + "\n";
    }
    Out(text);
  };
  return Emit(document, result, printText);
}

bool Session::FindChannel(const std::string& reference, host::Channel& channel)
{
  std::vector<host::Channel> all;
  for (bool radio : {false, true})
  {
    std::vector<host::Channel> channels;
    m_host->Pvr().GetChannels(radio, &channels);
    all.insert(all.end(), channels.begin(), channels.end());
  }
  std::string error;
  if (ResolveChannel(all, reference, channel, error))
    return true;
  Err("pvrhost: " + m_line.command + ": " + error);
  return false;
}

int Session::Epg()
{
  // Kodi asks from its "past days" setting; the guide is asked by start date, so a window that
  // began now would never show the programme on air.
  const std::time_t now = std::time(nullptr);
  const std::time_t start = m_line.start.value_or(now - kEpgDefaultPastSecs);
  const std::time_t end = m_line.end.value_or(std::max(start, now) + 24 * 3600);
  if (end <= start)
    return UsageError("epg: --end must be after --start");
  WaitForLineup();
  host::Channel channel;
  if (!FindChannel(m_line.arguments[0], channel))
  {
    Json::Value document(Json::objectValue);
    document["channel"] = m_line.arguments[0];
    document["entries"] = Json::Value(Json::arrayValue);
    return Emit(document, PVR_ERROR_INVALID_PARAMETERS, [] {});
  }
  const unsigned int uid = channel.uniqueId;
  std::vector<host::EpgTag> tags;
  const int result = m_host->Pvr().GetEPGForChannel(static_cast<int>(uid), start, end, &tags);
  Json::Value document(Json::objectValue);
  document["channelUid"] = uid;
  document["start"] = static_cast<Json::Int64>(start);
  document["end"] = static_cast<Json::Int64>(end);
  Json::Value list(Json::arrayValue);
  for (const auto& tag : tags)
    list.append(ToJson(tag));
  document["entries"] = list;
  auto printText = [&]()
  {
    if (result != PVR_ERROR_NO_ERROR)
    {
      Out(std::string("epg: ") + host::PvrErrorName(result) + "\n");
      return;
    }
    std::string text = tags.empty() ? "no guide entries\n" : "";
    for (const auto& tag : tags)
    {
      const bool onAir = tag.startTime <= now && now < tag.endTime;
      text += LocalTime(tag.startTime) + " - " + LocalTime(tag.endTime, "%H:%M") +
              (onAir ? " *" : "  ") + tag.title +
              (tag.episodeName.empty() ? "" : " (" + tag.episodeName + ")") +
              (onAir ? "  [on air]" : "") + "\n";
    }
    Out(text);
  };
  return Emit(document, result, printText);
}

Json::Value Session::StreamSection(const host::Channel& channel, int& result)
{
  std::vector<host::StreamProperty> properties;
  result = m_host->Pvr().GetChannelStreamProperties(channel, PVR_SOURCE_DEFAULT, properties);
  Json::Value section(Json::objectValue);
  section["channelUid"] = channel.uniqueId;
  section["channelName"] = channel.channelName;
  section["properties"] = ToJson(properties);
  return section;
}

void Session::PrintStream(const Json::Value& section)
{
  std::string text = "Stream of " + section["channelName"].asString() + ":\n";
  if (section["properties"].empty())
    text += "  no properties\n";
  for (const auto& property : section["properties"])
    text += "  " + property["name"].asString() + " = " + property["value"].asString() + "\n";
  Out(text);
}

int Session::Stream()
{
  WaitForLineup();
  host::Channel channel;
  if (!FindChannel(m_line.arguments[0], channel))
  {
    Json::Value document(Json::objectValue);
    document["channel"] = m_line.arguments[0];
    document["properties"] = Json::Value(Json::arrayValue);
    return Emit(document, PVR_ERROR_INVALID_PARAMETERS, [] {});
  }
  int result = PVR_ERROR_NO_ERROR;
  Json::Value document = StreamSection(channel, result);
  auto printText = [&]()
  {
    if (result != PVR_ERROR_NO_ERROR)
      Out(std::string("stream: ") + host::PvrErrorName(result) + "\n");
    else
      PrintStream(document);
  };
  return Emit(document, result, printText);
}

Json::Value Session::NowNextSection(const std::vector<host::Channel>& channels, size_t count)
{
  Json::Value list(Json::arrayValue);
  const std::time_t now = std::time(nullptr);
  for (size_t i = 0; i < channels.size() && i < count; ++i)
  {
    std::vector<host::EpgTag> tags;
    m_host->Pvr().GetEPGForChannel(static_cast<int>(channels[i].uniqueId), now - 6 * 3600,
                                   now + 12 * 3600, &tags);
    Json::Value row(Json::objectValue);
    row["channelUid"] = channels[i].uniqueId;
    row["channelName"] = channels[i].channelName;
    for (size_t t = 0; t < tags.size(); ++t)
    {
      if (tags[t].startTime <= now && now < tags[t].endTime)
      {
        row["now"] = ToJson(tags[t]);
        if (t + 1 < tags.size())
          row["next"] = ToJson(tags[t + 1]);
        break;
      }
      if (tags[t].startTime > now)
      {
        row["next"] = ToJson(tags[t]);
        break;
      }
    }
    list.append(row);
  }
  return list;
}

void Session::PrintNowNext(const Json::Value& list)
{
  std::string text;
  auto entry = [](const Json::Value& tag)
  {
    if (tag.isNull())
      return std::string("-");
    return LocalTime(tag["startTime"].asInt64(), "%H:%M") + " " + tag["title"].asString();
  };
  for (const auto& row : list)
    text += Column(row["channelName"].asString(), 24) + "now " + Column(entry(row["now"]), 34) +
            "next " + entry(row["next"]) + "\n";
  Out(text.empty() ? "no guide\n" : text);
}

} // namespace zelto::pvrhost
