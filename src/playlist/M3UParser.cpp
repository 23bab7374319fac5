#include "M3UParser.h"

#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"
#include "utilities/Logger.h"
#include "utilities/StopSignal.h"
#include "utilities/StringUtils.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <kodi/Filesystem.h>
#include <sstream>
#include <utility>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::LowerAscii;
using nuvrel::utilities::StartsWith;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace
{

// A playlist is a list of channels, not a media file: anything beyond this is not one, and
// reading on would only exhaust memory.
constexpr size_t MAX_PLAYLIST_BYTES = size_t{256} * 1024 * 1024;

// How long a playlist from the network may take to arrive, on the add-on's clock.
constexpr std::chrono::seconds PLAYLIST_READ_DEADLINE{120};

// Line-ups have at most 10,000 channels; playlists are rarely much longer.
constexpr size_t MAX_RESERVED_ENTRIES = 65536;

// Groups of one entry for which the lists grow as they go; beyond, room is made at once.
constexpr size_t MAX_UNRESERVED_GROUPS = 16;

// The largest correction in hours whose seconds still fit an int.
constexpr float MAX_CORRECTION_HOURS = 596523.0f;

constexpr std::string_view EXTINF = "#EXTINF";
constexpr std::string_view KODIPROP = "#KODIPROP:";
constexpr std::string_view EXTVLCOPT = "#EXTVLCOPT:";
constexpr std::string_view EXTVLCOPT_DASHES = "#EXTVLCOPT--";
constexpr std::string_view EXTGRP = "#EXTGRP:";

constexpr std::string_view TVG_NAME = "tvg-name=";
constexpr std::string_view TVG_LOGO = "tvg-logo=";
constexpr std::string_view GROUP_TITLE = "group-title=";
constexpr std::string_view CATCHUP = "catchup=";
constexpr std::string_view CATCHUP_TYPE = "catchup-type=";
constexpr std::string_view CATCHUP_DAYS = "catchup-days=";
constexpr std::string_view CATCHUP_SOURCE = "catchup-source=";
constexpr std::string_view TIMESHIFT = "timeshift=";
constexpr std::string_view CATCHUP_CORRECTION = "catchup-correction=";

std::string_view Trim(std::string_view text)
{
  size_t begin = 0;
  while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t'))
    ++begin;
  size_t end = text.size();
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                         text[end - 1] == '\n'))
    --end;
  return text.substr(begin, end - begin);
}

bool IsSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}

// Decimal integer from the start of the text: optional white space and sign, then digits; 0
// without digits. Values beyond int saturate.
int ReadInteger(std::string_view text)
{
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i]))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
  {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i)
  {
    value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL)
      value = 2147483648LL;
  }
  if (negative)
    value = -value;
  return static_cast<int>(std::clamp<long long>(value, -2147483647LL - 1, 2147483647LL));
}

// Decimal floating-point number from the start of the text (white space, sign, digits, point,
// digits, exponent); 0 when it does not start with one. No hexadecimal, infinity or NaN.
float ReadDecimal(std::string_view text)
{
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i]))
    ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i]))
    ++i, ++digits;
  if (i < text.size() && text[i] == '.')
  {
    ++i;
    while (i < text.size() && IsDigit(text[i]))
      ++i, ++digits;
  }
  if (digits == 0)
    return 0.0f;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
  {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-'))
      ++j;
    if (j < text.size() && IsDigit(text[j]))
    {
      while (j < text.size() && IsDigit(text[j]))
        ++j;
      i = j;
    }
  }
  std::istringstream stream{std::string(text.substr(start, i - start))};
  stream.imbue(std::locale::classic());
  double value = 0.0;
  stream >> value;
  if (!stream && !stream.eof())
    return 0.0f;
  return static_cast<float>(std::clamp<double>(value, -MAX_CORRECTION_HOURS, MAX_CORRECTION_HOURS));
}

// The value of an attribute marker: quoted up to the next quote (or the end), otherwise up to
// the next space (or, when runsToEnd, to the end of the line).
std::string_view AttributeValue(std::string_view line, std::string_view marker, bool runsToEnd)
{
  const size_t pos = line.find(marker);
  if (pos == std::string_view::npos)
    return {};
  const size_t begin = pos + marker.size();
  if (begin >= line.size())
    return {};
  if (line[begin] == '"')
  {
    const size_t close = line.find('"', begin + 1);
    return close == std::string_view::npos ? line.substr(begin + 1)
                                           : line.substr(begin + 1, close - begin - 1);
  }
  if (runsToEnd)
    return line.substr(begin);
  const size_t space = line.find(' ', begin);
  return space == std::string_view::npos ? line.substr(begin) : line.substr(begin, space - begin);
}

// A VLC option runs to the end of the line: user agents are written unquoted, spaces and all.
// An option quoted whole ends at its closing quote.
std::string_view VlcOptionText(std::string_view rest)
{
  if (!rest.empty() && rest.front() == '"')
  {
    const size_t close = rest.find('"', 1);
    return close == std::string_view::npos ? rest.substr(1) : rest.substr(1, close - 1);
  }
  return Trim(rest);
}

// A value in quotes of its own ("http-user-agent="Mozilla/5.0 ..."") without them.
std::string_view Unquoted(std::string_view value)
{
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return value.substr(1, value.size() - 2);
  return value;
}

std::string_view AttributeValue(std::string_view line, std::string_view marker)
{
  return AttributeValue(line, marker, false);
}

// The value that starts right after a marker found at `pos` (see AttributeValue).
std::string_view ValueAt(std::string_view line, size_t pos, size_t markerSize, bool runsToEnd)
{
  if (pos == std::string_view::npos)
    return {};
  return AttributeValue(line.substr(pos), line.substr(pos, markerSize), runsToEnd);
}

enum Attribute : size_t
{
  ATTR_TVG_NAME,
  ATTR_TVG_LOGO,
  ATTR_GROUP_TITLE,
  ATTR_CATCHUP,
  ATTR_CATCHUP_TYPE,
  ATTR_CATCHUP_DAYS,
  ATTR_CATCHUP_SOURCE,
  ATTR_TIMESHIFT,
  ATTR_CATCHUP_CORRECTION,
  ATTR_COUNT
};

constexpr std::string_view ATTRIBUTE_MARKERS[ATTR_COUNT] = {
    TVG_NAME,     TVG_LOGO,       GROUP_TITLE, CATCHUP,           CATCHUP_TYPE,
    CATCHUP_DAYS, CATCHUP_SOURCE, TIMESHIFT,   CATCHUP_CORRECTION};

// The first position of every attribute marker in one pass over the line: each marker ends in
// '=', so its first occurrence ends at the first '=' that it precedes.
void FindAttributes(std::string_view line, size_t (&positions)[ATTR_COUNT])
{
  for (size_t& position : positions)
    position = std::string_view::npos;
  size_t missing = ATTR_COUNT;
  for (size_t equals = line.find('='); equals != std::string_view::npos && missing > 0;
       equals = line.find('=', equals + 1))
  {
    if (equals == 0)
      continue;
    const char before = line[equals - 1];
    for (size_t i = 0; i < ATTR_COUNT; ++i)
    {
      const std::string_view marker = ATTRIBUTE_MARKERS[i];
      if (positions[i] != std::string_view::npos || equals + 1 < marker.size() ||
          marker[marker.size() - 2] != before)
        continue;
      const size_t start = equals + 1 - marker.size();
      if (line.compare(start, marker.size(), marker) == 0)
      {
        positions[i] = start;
        --missing;
      }
    }
  }
}

void AppendNumber(std::string& text, size_t value)
{
  char digits[24];
  size_t length = 0;
  do
  {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (length > 0)
    text += digits[--length];
}

struct CatchupName
{
  const char* text;
  CatchupMode mode;
};

constexpr CatchupName CATCHUP_NAMES[] = {
    {"default", CatchupMode::Default},
    {"append", CatchupMode::Append},
    {"shift", CatchupMode::Shift},
    {"flussonic", CatchupMode::Flussonic},
    {"flussonic-hls", CatchupMode::Flussonic},
    {"flussonic-ts", CatchupMode::Flussonic},
    {"fs", CatchupMode::Flussonic},
    {"xc", CatchupMode::XtreamCodes},
    {"timeshift", CatchupMode::Timeshift},
    {"vod", CatchupMode::Vod},
};

} // namespace

M3UParser::M3UParser(std::shared_ptr<InstanceSettings> settings) : m_settings(std::move(settings))
{
}

bool M3UParser::Parse()
{
  m_entries.clear();
  m_index.clear();
  m_groups.clear();
  m_knownGroups.clear();
  if (!m_settings)
    return false;
  const std::string location = m_settings->GetReferencePlaylistLocation();
  if (location.empty())
    return false;

  std::string content;
  if (!ReadPlaylist(location, content, m_stop.get()))
  {
    if (m_stop && m_stop->IsStopped())
    {
      Logger::Log(LogLevel::Debug, "%s - Reference playlist read ended by the stop", __func__);
      return false;
    }
    Logger::Log(LogLevel::Error, "%s - Failed to open reference playlist: %s", __func__,
                WebUtils::RedactUrl(location).c_str());
    return false;
  }

  ParseContent(content, m_settings->GetAllChannelsCatchupMode(), m_settings->GetCatchupDays());
  if (m_entries.empty())
    Logger::Log(LogLevel::Warning, "%s - Reference playlist %s holds no channel entries%s",
                __func__, WebUtils::RedactUrl(location).c_str(),
                LooksLikeHtml(content) ? " (it is a web page, not an M3U playlist)" : "");
  return !m_entries.empty();
}

void M3UParser::SetStopSignal(std::shared_ptr<const utilities::StopSignal> stop)
{
  m_stop = std::move(stop);
}

bool M3UParser::ReadPlaylist(const std::string& location, std::string& content,
                             const utilities::StopSignal* stop)
{
  content.clear();
  if (location.find("://") != std::string::npos)
  {
    kodi::vfs::CFile file;
    // Short reads let the loop look at the deadline whenever data arrives, however slowly: a
    // server dripping the playlist would otherwise hold the channel load for as long as it likes.
    if (!file.OpenFile(location, ADDON_READ_TRUNCATED))
      return false;
    const auto deadline = utilities::Clock::SteadyNow() + PLAYLIST_READ_DEADLINE;
    char buffer[4096];
    ssize_t read = 0;
    while ((read = file.Read(buffer, sizeof(buffer))) > 0)
    {
      content.append(buffer, static_cast<size_t>(read));
      // Kodi finishes a read whatever happens to the instance: the loop ends on the stop.
      if (stop && stop->IsStopped())
      {
        file.Close();
        content.clear();
        return false;
      }
      if (content.size() > MAX_PLAYLIST_BYTES)
      {
        Logger::Log(LogLevel::Warning, "%s - Reference playlist cut after %zu bytes", __func__,
                    content.size());
        break;
      }
      if (utilities::Clock::SteadyNow() > deadline)
      {
        Logger::Log(LogLevel::Error, "%s - Reference playlist not read within %lld s, aborting",
                    __func__, static_cast<long long>(PLAYLIST_READ_DEADLINE.count()));
        file.Close();
        content.clear();
        return false;
      }
    }
    file.Close();
    return true;
  }

  std::ifstream stream(location, std::ios::binary);
  if (!stream)
    return false;
  stream.seekg(0, std::ios::end);
  const std::streamoff size = stream.tellg();
  stream.seekg(0, std::ios::beg);
  if (size > 0)
  {
    content.resize(static_cast<size_t>(
        std::min<std::streamoff>(size, static_cast<std::streamoff>(MAX_PLAYLIST_BYTES))));
    stream.read(&content[0], static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(stream.gcount()));
  }
  return true;
}

bool M3UParser::LooksLikeHtml(std::string_view content)
{
  size_t i = 0;
  if (StartsWith(content, "\xEF\xBB\xBF"))
    i = 3;
  while (i < content.size() && IsSpace(content[i]))
    ++i;
  return i < content.size() && content[i] == '<';
}

void M3UParser::ParseContent(std::string_view content, int allChannelsCatchupMode, int catchupDays)
{
  m_entries.clear();
  m_index.clear();
  m_groups.clear();
  m_knownGroups.clear();
  m_lastGroup = {};
  m_lastGroupSplit = nullptr;
  m_allChannelsCatchupMode = allChannelsCatchupMode;
  m_defaultCatchupDays = catchupDays;

  // A byte-order mark would hide the marker of the first line.
  if (StartsWith(content, "\xEF\xBB\xBF"))
    content.remove_prefix(3);

  // Room for every entry up front: entries are moved once, the index never rehashes.
  size_t expected = 0;
  for (size_t at = content.find(EXTINF); at != std::string_view::npos;
       at = content.find(EXTINF, at + EXTINF.size()))
    ++expected;
  // Bounded: a file of nothing but markers must not reserve more than real playlists need.
  expected = std::min<size_t>(expected, MAX_RESERVED_ENTRIES);
  m_entries.reserve(expected);
  m_index.reserve(expected);

  PendingEntry pending;
  std::vector<std::string> currentGroups;

  size_t lineStart = 0;
  while (lineStart < content.size())
  {
    size_t lineEnd = content.find('\n', lineStart);
    if (lineEnd == std::string_view::npos)
      lineEnd = content.size();
    std::string_view line = content.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty())
      continue;

    if (StartsWith(line, EXTINF))
    {
      CommitPending(pending);
      pending.active = true;
      ParseExtinf(line, currentGroups, pending);
    }
    else if (StartsWith(line, KODIPROP))
    {
      if (pending.active)
        ParsePropertyLine(line, KODIPROP, pending.info);
    }
    else if (StartsWith(line, EXTVLCOPT_DASHES))
    {
      if (pending.active)
        ParsePropertyLine(line, EXTVLCOPT_DASHES, pending.info);
    }
    else if (StartsWith(line, EXTVLCOPT))
    {
      if (pending.active)
        ParsePropertyLine(line, EXTVLCOPT, pending.info);
    }
    else if (StartsWith(line, EXTGRP))
    {
      currentGroups.clear();
      const std::string_view value = AttributeValue(line, EXTGRP);
      if (!value.empty())
        SplitGroups(value, currentGroups);
      if (pending.active && pending.info.groups.empty())
        pending.info.groups = currentGroups;
    }
    else if (line.front() == '#')
    {
      // "#EXTM3U" and every directive we do not use.
    }
    else if (pending.active)
    {
      pending.info.url = std::string(Trim(line));
      CommitPending(pending);
    }
  }
  CommitPending(pending);
  // The set holds views into the content, which the caller keeps only for this call.
  m_knownGroups.clear();
  m_lastGroup = {};
  m_lastGroupSplit = nullptr;

  Logger::Log(LogLevel::Info, "%s - Parsed %zu entries, %zu unique groups from reference playlist",
              __func__, m_entries.size(), m_groups.size());
}

void M3UParser::ParseExtinf(std::string_view line, const std::vector<std::string>& currentGroups,
                            PendingEntry& pending)
{
  M3UChannelInfo& info = pending.info;
  size_t at[ATTR_COUNT];
  FindAttributes(line, at);
  auto value = [&line, &at](Attribute attribute)
  { return ValueAt(line, at[attribute], ATTRIBUTE_MARKERS[attribute].size(), false); };

  const size_t comma = line.rfind(',');
  std::string_view name =
      comma == std::string_view::npos ? std::string_view() : Trim(line.substr(comma + 1));
  if (name.empty())
    name = value(ATTR_TVG_NAME);
  pending.name = name;

  info.logo = std::string(value(ATTR_TVG_LOGO));

  const std::string_view groupTitle = ValueAt(line, at[ATTR_GROUP_TITLE], GROUP_TITLE.size(), true);
  if (groupTitle.empty() && !currentGroups.empty())
    info.groups = currentGroups;
  else
    SplitGroups(groupTitle, info.groups);

  std::string_view catchup = value(ATTR_CATCHUP);
  if (catchup.empty())
    catchup = value(ATTR_CATCHUP_TYPE);
  const std::string_view timeshift = value(ATTR_TIMESHIFT);
  if (!catchup.empty())
  {
    const std::string lowered = LowerAscii(catchup);
    for (const auto& known : CATCHUP_NAMES)
    {
      if (lowered == known.text)
      {
        info.catchupMode = known.mode;
        info.hasCatchup = true;
        break;
      }
    }
  }
  else if (!timeshift.empty() && ReadInteger(timeshift) >= 1)
  {
    info.catchupMode = CatchupMode::Shift;
    info.hasCatchup = true;
  }
  else if (m_allChannelsCatchupMode > 0)
  {
    info.catchupMode = static_cast<CatchupMode>(m_allChannelsCatchupMode);
    info.hasCatchup = true;
  }

  const std::string_view days = value(ATTR_CATCHUP_DAYS);
  if (!days.empty())
    info.catchupDays = ReadInteger(days);
  else if (!timeshift.empty())
    info.catchupDays = ReadInteger(timeshift);
  else
    info.catchupDays = m_defaultCatchupDays;

  info.catchupSource = std::string(value(ATTR_CATCHUP_SOURCE));

  const std::string_view correction = value(ATTR_CATCHUP_CORRECTION);
  if (!correction.empty())
    info.catchupCorrection = ReadDecimal(correction);
}

void M3UParser::ParsePropertyLine(std::string_view line, std::string_view marker,
                                  M3UChannelInfo& info)
{
  const std::string_view text =
      marker == KODIPROP ? line.substr(marker.size()) : VlcOptionText(line.substr(marker.size()));
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos)
    return;
  const std::string key = LowerAscii(Trim(text.substr(0, equals)));
  std::string_view value = Trim(text.substr(equals + 1));
  if (marker != KODIPROP)
    value = Unquoted(value);

  if (marker == KODIPROP)
  {
    if (key == "inputstreamaddon" || key == "inputstreamclass")
      info.kodiProps["inputstream"] = std::string(value);
    else if (key == "inputstream" || key == "mimetype" ||
             (key.size() >= 12 && StartsWith(key, "inputstream.")))
      info.kodiProps[key] = std::string(value);
    else if (StartsWith(key, "zelto-"))
      info.zeltoProps[key] = std::string(value);
  }
  else if (marker == EXTVLCOPT)
  {
    if (key == "http-user-agent" || key == "http-referrer" || key == "program")
      info.kodiProps[key] = std::string(value);
  }
  else if (key == "http-reconnect")
  {
    info.kodiProps[key] = std::string(value);
  }
}

void M3UParser::SplitGroups(std::string_view value, std::vector<std::string>& target)
{
  // Each group is looked up once, in the index of every group of the playlist, which also
  // records the last split that took it: a repeat within this entry is found there, without
  // searching the entry's list (an entry may name thousands).
  const size_t split = ++m_splitSerial;
  const size_t parts = static_cast<size_t>(std::count(value.begin(), value.end(), ';')) + 1;
  if (parts > MAX_UNRESERVED_GROUPS)
  {
    target.reserve(target.size() + parts);
    m_knownGroups.reserve(m_knownGroups.size() + parts);
  }
  size_t begin = 0;
  while (begin <= value.size())
  {
    size_t end = value.find(';', begin);
    if (end == std::string_view::npos)
      end = value.size();
    const std::string_view part = Trim(value.substr(begin, end - begin));
    begin = end + 1;
    if (part.empty())
      continue;
    // Neighbouring entries mostly share their group: no lookup for the group met last.
    if (!m_lastGroupSplit || part != m_lastGroup)
    {
      const auto [found, added] = m_knownGroups.try_emplace(part, 0);
      if (added)
        m_groups.emplace_back(part);
      m_lastGroup = part;
      m_lastGroupSplit = &found->second;
    }
    if (*m_lastGroupSplit == split)
      continue;
    *m_lastGroupSplit = split;
    target.emplace_back(part);
  }
}

void M3UParser::CommitPending(PendingEntry& pending)
{
  if (pending.active && !pending.name.empty())
  {
    const M3UChannelInfo& info = pending.info;
    std::string name(pending.name);
    // One line per entry, written here in one go so that a large playlist does not pay for
    // formatting each field of it.
    m_logLine.assign("Parsed '");
    m_logLine += name;
    m_logLine += "': groups=";
    AppendNumber(m_logLine, info.groups.size());
    m_logLine += " kodiProps=";
    AppendNumber(m_logLine, info.kodiProps.size());
    m_logLine += " zeltoProps=";
    AppendNumber(m_logLine, info.zeltoProps.size());
    m_logLine += info.hasCatchup ? " catchup=yes" : " catchup=no";
    m_logLine += info.url.empty() ? " url=no" : " url=yes";
    Logger::LogText(LogLevel::Debug, __func__, m_logLine);
    StoreEntry(std::move(name), std::move(pending.info));
  }
  pending = PendingEntry();
}

const M3UChannelInfo* M3UParser::GetChannelInfo(const std::string& channelName) const
{
  auto it = m_index.find(channelName);
  return it != m_index.end() ? &m_entries[it->second].info : nullptr;
}

void M3UParser::StoreEntry(std::string name, M3UChannelInfo&& info)
{
  if (m_entries.size() == m_entries.capacity())
  {
    // Growing moves the names (short ones live inside the string): index them anew.
    m_entries.reserve(m_entries.capacity() * 2 + 16);
    m_index.clear();
    for (size_t i = 0; i < m_entries.size(); ++i)
      m_index.emplace(m_entries[i].name, i);
  }
  // Stored first, so that the index key can be a view of the stored name: one index operation
  // for a new name.
  m_entries.push_back(Entry{std::move(name), std::move(info)});
  const size_t last = m_entries.size() - 1;
  const auto [found, added] = m_index.emplace(m_entries[last].name, last);
  if (added)
    return;
  // A later entry of the same name replaces the earlier one in its place; the key, a view of
  // the earlier name, is renewed with it.
  const size_t position = found->second;
  m_index.erase(found);
  m_entries[position] = std::move(m_entries[last]);
  m_entries.pop_back();
  m_index.emplace(m_entries[position].name, position);
}

size_t M3UParser::NameHash::operator()(std::string_view name) const
{
  // FNV-1a over the bytes with ASCII letters lower-cased.
  uint64_t hash = 14695981039346656037ULL;
  for (char c : name)
  {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z')
      byte = static_cast<unsigned char>(byte - 'A' + 'a');
    hash = (hash ^ byte) * 1099511628211ULL;
  }
  return static_cast<size_t>(hash);
}

bool M3UParser::NameEqual::operator()(std::string_view a, std::string_view b) const
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
  {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

} // namespace nuvrel
