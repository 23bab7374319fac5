// Catchup configuration of a channel: templates generated per catchup mode and the verdicts
// derived from a template.
#include "Channel.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/StreamUtils.h"
#include "utilities/WebUtils.h"

#include <regex>
#include <string_view>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace data
{
namespace
{

// A URL this long is not a stream URL of any of these schemes; matching it would only cost time.
constexpr size_t MAX_PATTERN_URL_LENGTH = 4096;

// libstdc++'s default matcher recurses once per character; its breadth-first matcher runs in
// constant stack.
#ifdef __GLIBCXX__
constexpr auto PATTERN_OPTIONS = std::regex::ECMAScript | std::regex_constants::__polynomial;
#else
constexpr auto PATTERN_OPTIONS = std::regex::ECMAScript;
#endif

const std::regex& FlussonicFullPattern()
{
  static const std::regex pattern(R"(^(http[s]?://[^/]+)/(.*)/([^/]*)(mpegts|\.m3u8)(\?.+=.+)?$)",
                                  PATTERN_OPTIONS);
  return pattern;
}

const std::regex& FlussonicShortPattern()
{
  static const std::regex pattern(R"(^(http[s]?://[^/]+)/(.*)/([^\?]*)(\?.+=.+)?$)",
                                  PATTERN_OPTIONS);
  return pattern;
}

const std::regex& XtreamCodesPattern()
{
  static const std::regex pattern(
      R"(^(http[s]?://[^/]+)/(?:live/)?([^/]+)/([^/]+)/([^/\.]+)(\.m3u[8]?)?$)", PATTERN_OPTIONS);
  return pattern;
}

bool MatchScheme(const std::string& url, const std::regex& pattern, std::smatch& match)
{
  if (url.size() > MAX_PATTERN_URL_LENGTH)
    return false;
  return std::regex_match(url, match, pattern);
}

bool ContainsAny(const std::string& text, std::initializer_list<const char*> needles)
{
  for (const char* needle : needles)
  {
    if (text.find(needle) != std::string::npos)
      return true;
  }
  return false;
}

} // namespace

size_t Channel::CountTemplatePlaceholders(const std::string& urlTemplate)
{
  // Non-overlapping matches of "\{[^{]+\}": from a '{', the longest run without another '{'
  // that ends in '}' and holds at least one character between the braces.
  // The '}' is searched between the '{' and the next one only: a search that ran on past the
  // '{' would cross the whole template again for every brace of a run of them.
  const std::string_view text(urlTemplate);
  size_t count = 0;
  size_t pos = text.find('{');
  while (pos != std::string_view::npos)
  {
    const size_t nextOpen = text.find('{', pos + 1);
    const size_t limit = nextOpen == std::string_view::npos ? text.size() : nextOpen;
    const size_t close = text.substr(pos, limit - pos).rfind('}');
    if (close != std::string_view::npos && close >= 2)
      ++count;
    pos = nextOpen;
  }
  return count;
}

void Channel::AnalyseCatchupSource()
{
  const size_t placeholders = CountTemplatePlaceholders(catchupSource);
  if (placeholders == 0 ||
      (placeholders == 1 && catchupSource.find("{catchup-id}") != std::string::npos))
    validTimeshiftingSource = false;
  else
    validTimeshiftingSource = catchupMode != CatchupMode::Vod;

  terminatingSource =
      ContainsAny(catchupSource, {"{duration}", "{duration:", "{lutc}", "{lutc:", "${timestamp}",
                                  "${timestamp:", "{utcend}", "{utcend:", "${end}", "${end:"});

  catchupGranularitySecs =
      ContainsAny(catchupSource, {"{utc}", "{utc:", "${start}", "${start:", "{S}", "{offset:1}"})
          ? 1
          : 60;

  Logger::Log(LogLevel::Debug,
              "Channel Catchup Format string properties: %s, valid timeshifting source: %s, "
              "terminating source: %s, granularity secs: %d",
              channelName.c_str(), validTimeshiftingSource ? "true" : "false",
              terminatingSource ? "true" : "false", catchupGranularitySecs);
}

std::string Channel::PlaylistHeader(std::string_view propertyKey, std::string_view headerName) const
{
  const std::string property = GetProperty(std::string(propertyKey));
  if (!property.empty())
    return property;
  // Live playback moves the property into a header of the stream URL (SetStreamURL).
  const size_t bar = streamURL.find('|');
  if (bar == std::string::npos)
    return {};
  const std::string_view headers = std::string_view(streamURL).substr(bar + 1);
  size_t start = 0;
  while (start < headers.size())
  {
    size_t end = headers.find('&', start);
    if (end == std::string_view::npos)
      end = headers.size();
    const std::string_view header = headers.substr(start, end - start);
    if (header.size() > headerName.size() && header[headerName.size()] == '=' &&
        header.compare(0, headerName.size(), headerName) == 0)
      return std::string(header.substr(headerName.size() + 1));
    start = end + 1;
  }
  return {};
}

void Channel::AddPlaylistHeaders(std::string& url) const
{
  for (const auto& [propertyKey, headerName] : PLAYLIST_HEADERS)
  {
    const std::string value = PlaylistHeader(propertyKey, headerName);
    if (!value.empty())
      url = utilities::StreamUtils::AddHeaderToStreamUrl(url, std::string(headerName), value);
  }
}

bool Channel::GenerateAppendCatchupSource(const std::string& url)
{
  if (!catchupSource.empty())
  {
    // A second run (the playback path configures its copy again) finds its own template: the
    // base URL is already at its front.
    if (url.empty() || catchupSource.compare(0, url.size(), url) != 0)
      catchupSource = url + catchupSource;
    return true;
  }
  if (settings)
  {
    const std::string queryFormat = settings->GetCatchupQueryFormat();
    if (!queryFormat.empty())
    {
      catchupSource = url + queryFormat;
      return true;
    }
  }
  return false;
}

void Channel::GenerateShiftCatchupSource(const std::string& url)
{
  if (url.find('?') != std::string::npos)
    catchupSource = url + "&utc={utc}&lutc={lutc}";
  else
    catchupSource = url + "?utc={utc}&lutc={lutc}";
}

bool Channel::GenerateFlussonicCatchupSource(const std::string& url)
{
  std::smatch match;
  if (MatchScheme(url, FlussonicFullPattern(), match))
  {
    const std::string host = match[1].str();
    const std::string channelPath = match[2].str();
    const std::string listType = match[3].str();
    const std::string streamType = match[4].str();
    const std::string query = match[5].matched ? match[5].str() : std::string();
    if (streamType == "mpegts")
    {
      catchupTsStream = true;
      catchupSource = host + "/" + channelPath + "/timeshift_abs-${start}.ts" + query;
    }
    else
    {
      catchupTsStream = false;
      if (listType == "index")
        catchupSource = host + "/" + channelPath + "/timeshift_rel-{offset:1}.m3u8" + query;
      else
        catchupSource =
            host + "/" + channelPath + "/" + listType + "-timeshift_rel-{offset:1}.m3u8" + query;
    }
    return true;
  }
  if (MatchScheme(url, FlussonicShortPattern(), match))
  {
    const std::string host = match[1].str();
    const std::string channelPath = match[2].str();
    const std::string query = match[4].matched ? match[4].str() : std::string();
    if (catchupTsStream)
      catchupSource = host + "/" + channelPath + "/timeshift_abs-${start}.ts" + query;
    else
      catchupSource = host + "/" + channelPath + "/timeshift_rel-{offset:1}.m3u8" + query;
    return true;
  }
  return false;
}

bool Channel::GenerateXtreamCodesCatchupSource(const std::string& url)
{
  std::smatch match;
  if (!MatchScheme(url, XtreamCodesPattern(), match))
    return false;
  std::string extension = match[5].matched ? match[5].str() : std::string();
  if (extension.empty())
  {
    extension = ".ts";
    catchupTsStream = true;
  }
  catchupSource = match[1].str() + "/timeshift/" + match[2].str() + "/" + match[3].str() +
                  "/{duration:60}/{Y}-{m}-{d}:{H}-{M}/" + match[4].str() + extension;
  return true;
}

void Channel::ConfigureCatchupMode()
{
  // Protocol options ("|name=value" after the URL) belong to the stream, not to the template:
  // they are cut off the base URL and put back behind the generated template.
  const std::string& baseUrl = playlistURL.empty() ? streamURL : playlistURL;
  std::string url = baseUrl;
  std::string options;
  const size_t bar = baseUrl.find('|');
  if (bar != std::string::npos)
  {
    url = baseUrl.substr(0, bar);
    options = baseUrl.substr(bar);
  }

  auto appendOptions = [this, &options]() { catchupSource += options; };
  auto appendOptionsOnce = [this, &options]()
  {
    if (catchupSource.find('|') == std::string::npos)
      catchupSource += options;
  };

  bool enabled = true;
  switch (catchupMode)
  {
  case CatchupMode::Disabled:
    enabled = false;
    break;
  case CatchupMode::Default:
    if (!catchupSource.empty())
      appendOptionsOnce();
    else if (GenerateAppendCatchupSource(url))
      appendOptions();
    else
      enabled = false;
    break;
  case CatchupMode::Append:
    if (GenerateAppendCatchupSource(url))
      appendOptionsOnce();
    else
      enabled = false;
    break;
  case CatchupMode::Shift:
  case CatchupMode::Timeshift:
    GenerateShiftCatchupSource(url);
    appendOptions();
    break;
  case CatchupMode::Flussonic:
    if (GenerateFlussonicCatchupSource(url))
      appendOptions();
    else
      enabled = false;
    break;
  case CatchupMode::XtreamCodes:
    if (GenerateXtreamCodesCatchupSource(url))
      appendOptions();
    else
      enabled = false;
    break;
  case CatchupMode::Vod:
    if (catchupSource.empty())
      catchupSource = "{catchup-id}" + options;
    else
      appendOptionsOnce();
    break;
  default:
    // Unknown modes keep their source; a second run must not add the options twice.
    appendOptionsOnce();
    break;
  }

  if (!enabled)
  {
    hasCatchup = false;
    catchupMode = CatchupMode::Disabled;
    catchupSource.clear();
    return;
  }

  // A provider that checks the user agent or referrer of the live stream checks them on its
  // archive too.
  if (WebUtils::IsHttpUrl(catchupSource))
    AddPlaylistHeaders(catchupSource);

  AnalyseCatchupSource();

  if (catchupMode != CatchupMode::Disabled)
    Logger::Log(LogLevel::Debug, "%s - %s - %s: %s", __func__,
                GetCatchupModeText(catchupMode).c_str(), channelName.c_str(),
                WebUtils::RedactUrl(catchupSource).c_str());
}

} // namespace data
} // namespace nuvrel
