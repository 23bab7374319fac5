#include "Output.h"

#include "Redactor.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace zelto::pvrhost
{

Json::Value ToJson(const host::Channel& c)
{
  Json::Value v(Json::objectValue);
  v["uniqueId"] = c.uniqueId;
  v["isRadio"] = c.isRadio;
  v["channelNumber"] = c.channelNumber;
  v["subChannelNumber"] = c.subChannelNumber;
  v["channelName"] = c.channelName;
  v["mimeType"] = c.mimeType;
  v["encryptionSystem"] = c.encryptionSystem;
  v["iconPath"] = c.iconPath;
  v["isHidden"] = c.isHidden;
  v["hasArchive"] = c.hasArchive;
  v["order"] = c.order;
  v["clientProviderUid"] = c.clientProviderUid;
  return v;
}

Json::Value ToJson(const host::ChannelGroup& g)
{
  Json::Value v(Json::objectValue);
  v["groupName"] = g.groupName;
  v["isRadio"] = g.isRadio;
  v["position"] = g.position;
  return v;
}

Json::Value ToJson(const host::ChannelGroupMember& m)
{
  Json::Value v(Json::objectValue);
  v["groupName"] = m.groupName;
  v["channelUniqueId"] = m.channelUniqueId;
  v["channelNumber"] = m.channelNumber;
  v["subChannelNumber"] = m.subChannelNumber;
  v["order"] = m.order;
  return v;
}

Json::Value ToJson(const host::EpgTag& t)
{
  Json::Value v(Json::objectValue);
  v["uniqueBroadcastId"] = t.uniqueBroadcastId;
  v["uniqueChannelId"] = t.uniqueChannelId;
  v["title"] = t.title;
  v["startTime"] = static_cast<Json::Int64>(t.startTime);
  v["endTime"] = static_cast<Json::Int64>(t.endTime);
  v["plotOutline"] = t.plotOutline;
  v["plot"] = t.plot;
  v["originalTitle"] = t.originalTitle;
  v["cast"] = t.cast;
  v["director"] = t.director;
  v["writer"] = t.writer;
  v["year"] = t.year;
  v["imdbNumber"] = t.imdbNumber;
  v["iconPath"] = t.iconPath;
  v["genreType"] = t.genreType;
  v["genreSubType"] = t.genreSubType;
  v["genreDescription"] = t.genreDescription;
  v["firstAired"] = t.firstAired;
  v["parentalRating"] = t.parentalRating;
  v["starRating"] = t.starRating;
  v["seriesNumber"] = t.seriesNumber;
  v["episodeNumber"] = t.episodeNumber;
  v["episodePartNumber"] = t.episodePartNumber;
  v["episodeName"] = t.episodeName;
  v["flags"] = t.flags;
  v["seriesLink"] = t.seriesLink;
  v["parentalRatingCode"] = t.parentalRatingCode;
  v["titleExtraInfo"] = t.titleExtraInfo;
  return v;
}

Json::Value ToJson(const host::Capabilities& capabilities)
{
  Json::Value v(Json::objectValue);
  for (const auto& [name, value] : capabilities.Flags())
    v[name] = value;
  v["recordingsLifetimesSize"] = capabilities.recordingsLifetimesSize;
  return v;
}

Json::Value ToJson(const std::vector<host::StreamProperty>& properties)
{
  return PairList(properties, "name", &host::StreamProperty::name, "value",
                  &host::StreamProperty::value);
}

std::string ResultName(int pvrError)
{
  return pvrError == PVR_ERROR_NO_ERROR ? "OK" : host::PvrErrorName(pvrError);
}

std::string WriteJson(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string Redact(const std::string& text, const std::vector<std::string>& secrets)
{
  return Redactor(secrets).Redact(text);
}

std::string ChannelNumber(unsigned int number, unsigned int subNumber)
{
  return subNumber > 0 ? std::to_string(number) + "." + std::to_string(subNumber)
                       : std::to_string(number);
}

std::string LocalTime(std::time_t time, const char* format)
{
  std::tm local{};
  ::localtime_r(&time, &local);
  char text[64];
  std::strftime(text, sizeof(text), format, &local);
  return text;
}

std::string Column(const std::string& text, size_t width)
{
  std::string out;
  size_t points = 0;
  for (size_t i = 0; i < text.size();)
  {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    if (points + 1 > width)
      break;
    out.append(text, i, length);
    i += length;
    ++points;
  }
  if (points == width && out.size() < text.size() && width > 1)
  {
    // Mark the cut with an ellipsis in the last column.
    size_t cut = out.size();
    do
      --cut;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80);
    out = out.substr(0, cut) + "\xE2\x80\xA6";
  }
  out.append(width - points, ' ');
  return out;
}

} // namespace zelto::pvrhost
