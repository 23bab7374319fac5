#include "M3UParser.h"

#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"

#include <utility>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;

namespace nuvrel
{

M3UParser::M3UParser(std::shared_ptr<InstanceSettings> settings) : m_settings(std::move(settings))
{
}

bool M3UParser::Parse()
{
  m_entries.clear();
  m_groups.clear();
  if (!m_settings || m_settings->GetReferencePlaylistLocation().empty())
    return false;

  Logger::Log(LogLevel::Debug, "%s - Reference playlists are not supported yet, ignoring it",
              __func__);
  return false;
}

const M3UChannelInfo* M3UParser::GetChannelInfo(const std::string& channelName) const
{
  std::string key = channelName;
  for (char& c : key)
  {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  auto it = m_entries.find(key);
  return it != m_entries.end() ? &it->second : nullptr;
}

} // namespace nuvrel
