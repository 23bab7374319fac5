#include "GuideEntries.h"

#include "jellyfin/ChannelLoaderSupport.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinClient.h"
#include "utilities/WebUtils.h"

namespace nuvrel
{
namespace jellyfin
{
using namespace loader_support;

std::string GuideQueryPath(const std::string& channelIds, const std::string& userId, time_t start,
                           time_t end, int limit)
{
  // Programmes that end at or after the window's start and start at or before its end: the one
  // on air at the start belongs to the guide too.
  return "/LiveTv/Programs?ChannelIds=" + channelIds +
         "&UserId=" + utilities::WebUtils::UrlEncode(userId) + "&MinEndDate=" +
         utilities::WebUtils::UrlEncode(JellyfinChannelLoader::FormatIso8601(start)) +
         "&MaxStartDate=" +
         utilities::WebUtils::UrlEncode(JellyfinChannelLoader::FormatIso8601(end)) +
         "&Fields=Overview,ChannelInfo,Genres&EnableImages=true&SortBy=StartDate&Limit=" +
         std::to_string(limit);
}

bool BuildGuideEntry(const Json::Value& item, int channelUid, const std::string& baseUrl,
                     kodi::addon::PVREPGTag& tag)
{
  // A programme without readable times cannot be placed in the guide.
  time_t startTime = 0;
  time_t endTime = 0;
  if (!ReadServerTime(item, "StartDate", startTime) || !ReadServerTime(item, "EndDate", endTime))
    return false;

  tag.SetSeriesNumber(EPG_TAG_INVALID_SERIES_EPISODE);
  tag.SetEpisodeNumber(EPG_TAG_INVALID_SERIES_EPISODE);
  tag.SetEpisodePartNumber(EPG_TAG_INVALID_SERIES_EPISODE);

  const std::string programId = json::Text(item, "Id");
  tag.SetUniqueBroadcastId(
      static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid(programId)));
  tag.SetUniqueChannelId(static_cast<unsigned int>(channelUid));
  tag.SetTitle(json::Text(item, "Name"));

  if (const Json::Value* value = json::Member(item, "EpisodeTitle"))
    tag.SetEpisodeName(value->asString());
  if (const Json::Value* value = json::Member(item, "Overview"))
    tag.SetPlot(value->asString());
  if (const Json::Value* value = json::Member(item, "ShortOverview"))
    tag.SetPlotOutline(value->asString());
  tag.SetStartTime(startTime);
  tag.SetEndTime(endTime);
  if (const Json::Value* imageTags = json::Member(item, "ImageTags"))
  {
    if (const Json::Value* primary = json::Member(*imageTags, "Primary"))
      tag.SetIconPath(JellyfinClient::ImageUrl(baseUrl, programId, primary->asString()));
  }

  if (const Json::Value* value = json::Member(item, "IndexNumber"))
    tag.SetEpisodeNumber(json::IntOrZero(*value));
  if (const Json::Value* value = json::Member(item, "ParentIndexNumber"))
    tag.SetSeriesNumber(json::IntOrZero(*value));
  if (const Json::Value* value = json::Member(item, "ProductionYear"))
    tag.SetYear(json::IntOrZero(*value));

  std::string genreText;
  if (const Json::Value* genres = json::Member(item, "Genres"))
  {
    if (genres->isArray() && !genres->empty())
      genreText = (*genres)[0].asString();
  }
  tag.SetGenreDescription(genreText);
  // Kodi colours the guide by the genre type and shows the server's genre text when the sub
  // type says so; without a type it shows the text only when the type says so.
  const int genreType = GuideGenreType(item);
  if (genreType != 0)
  {
    tag.SetGenreType(genreType);
    if (!genreText.empty())
      tag.SetGenreSubType(EPG_GENRE_USE_STRING);
  }
  else if (!genreText.empty())
    tag.SetGenreType(EPG_GENRE_USE_STRING);

  static const struct
  {
    const char* member;
    unsigned int flag;
  } flagMembers[] = {
      {"IsSeries", EPG_TAG_FLAG_IS_SERIES},
      {"IsNew", EPG_TAG_FLAG_IS_NEW},
      {"IsPremiere", EPG_TAG_FLAG_IS_PREMIERE},
      {"IsLive", EPG_TAG_FLAG_IS_LIVE},
  };
  unsigned int flags = EPG_TAG_FLAG_UNDEFINED;
  for (const auto& entry : flagMembers)
  {
    // The server writes these flags only when they are true.
    if (json::IsTrue(json::Member(item, entry.member)))
      flags |= entry.flag;
  }
  tag.SetFlags(flags);
  return true;
}

int GuideGenreType(const Json::Value& item)
{
  // One type per programme: the more particular audience first (a children's film is for
  // children, a sports news show is sport).
  static const struct
  {
    const char* member;
    int genreType;
  } genreMembers[] = {
      {"IsKids", EPG_EVENT_CONTENTMASK_CHILDRENYOUTH},
      {"IsSports", EPG_EVENT_CONTENTMASK_SPORTS},
      {"IsNews", EPG_EVENT_CONTENTMASK_NEWSCURRENTAFFAIRS},
      {"IsMovie", EPG_EVENT_CONTENTMASK_MOVIEDRAMA},
  };
  for (const auto& entry : genreMembers)
  {
    if (json::IsTrue(json::Member(item, entry.member)))
      return entry.genreType;
  }
  return 0;
}

int TotalRecordCount(const Json::Value& response)
{
  const Json::Value* total = json::Member(response, "TotalRecordCount");
  return total ? json::IntOrZero(*total) : 0;
}

} // namespace jellyfin
} // namespace nuvrel
