// pvrhost commands around the reference playlist and catchup: `playlist FILE|URL` (what the
// add-on's parser reads, without a server) and `stream UID --after-epg BROADCAST_UID`.
//
// A playlist is read by the add-on only while it loads channels from a server, and its library
// exports nothing but the entry points. So `playlist` links the add-on's parser into pvrhost and
// runs it against this host in-process, with a temporary profile: the same code, the same
// settings and the same file layer as in the loaded add-on.
#include "Output.h"
#include "PlaylistOutput.h"
#include "Redactor.h"
#include "Session.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <kodi/AddonBase.h>
#include <memory>
#include <playlist/M3UParser.h>
#include <settings/InstanceSettings.h>
#include <utilities/Logger.h>

#ifndef ZELTO_ADDON_DIR
#define ZELTO_ADDON_DIR ""
#endif

namespace zelto::pvrhost
{

void ApplyAddonStates(const std::vector<std::pair<std::string, std::string>>& states,
                      std::vector<host::InstalledAddon>& installed)
{
  for (const auto& [id, state] : states)
  {
    auto found =
        std::find_if(installed.begin(), installed.end(),
                     [&id = id](const host::InstalledAddon& addon) { return addon.id == id; });
    if (state == "missing")
    {
      if (found != installed.end())
        installed.erase(found);
      continue;
    }
    if (found == installed.end())
    {
      installed.push_back({id, "1.0.0", true});
      found = installed.end() - 1;
    }
    found->enabled = state == "enabled";
  }
}

int Session::Playlist()
{
  const std::string& location = m_line.arguments[0];
  const bool isUrl = location.find("://") != std::string::npos;

  char pattern[] = "/tmp/pvrhost-playlist-XXXXXX";
  const char* created = ::mkdtemp(pattern);
  if (!created)
    return UsageError("playlist: cannot create a temporary profile");
  struct Cleanup
  {
    std::string folder;
    ~Cleanup()
    {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } cleanup{created};

  host::HostOptions options;
  options.addonDir = m_line.addonDir.empty() ? ZELTO_ADDON_DIR : m_line.addonDir;
  options.profileDir = created;
  options.logLevel = m_line.verbose ? host::LogLevel::Debug : host::LogLevel::Info;
  options.echoLog = m_line.verbose;
  ApplyAddonStates(m_line.addonStates, options.installedAddons);
  m_host = std::make_unique<host::Host>(options);
  std::string error;
  const std::string resources = options.addonDir + "/resources";
  if (!m_host->OpenInProcess(resources + "/settings.xml",
                             resources + "/language/resource.language.en_gb/strings.po", error))
    return UsageError(error);

  auto& settings = m_host->GetSettings();
  const std::vector<std::pair<std::string, std::string>> playlistSettings = {
      {"referencePlaylistEnabled", "true"},
      {"referencePlaylistPathType", isUrl ? "1" : "0"},
      {isUrl ? "referencePlaylistUrl" : "referencePlaylistPath", location}};
  for (const auto& list : {playlistSettings, m_line.sets})
    for (const auto& [key, value] : list)
      if (!settings.SetFromText(key, value, error))
        return UsageError("--set " + key + ": " + error);

  std::unique_ptr<nuvrel::M3UParser> parser;
  bool parsed = false;
  {
    // The parser talks to Kodi through the development kit's interface: this host, in-process.
    struct InterfaceScope
    {
      AddonGlobalInterface* previous = kodi::addon::CPrivateBase::m_interface;
      explicit InterfaceScope(AddonGlobalInterface* current)
      {
        kodi::addon::CPrivateBase::m_interface = current;
      }
      ~InterfaceScope() { kodi::addon::CPrivateBase::m_interface = previous; }
    } scope(m_host->InProcessInterface());
    // The add-on's log lines reach this host's log, as the add-on's entry point arranges.
    using nuvrel::utilities::Logger;
    Logger::GetInstance().SetImplementation(
        [](nuvrel::utilities::LogLevel level, const std::string& text)
        {
          const int value = static_cast<int>(level);
          kodi::Log(value >= 1 && value <= 4 ? static_cast<AddonLog>(value) : ADDON_LOG_DEBUG, "%s",
                    text.c_str());
        });
    Logger::GetInstance().SetPrefix(m_host->AddonId());

    parser = std::make_unique<nuvrel::M3UParser>(std::make_shared<nuvrel::InstanceSettings>());
    parsed = parser->Parse();
  }
  nuvrel::utilities::Logger::GetInstance().SetImplementation(
      [](nuvrel::utilities::LogLevel, const std::string&) {});

  // A playlist that could not be read is a failure; one that was read but holds no entry is
  // an empty answer. The add-on's own error lines say which.
  int result = PVR_ERROR_NO_ERROR;
  if (!parsed)
  {
    for (const auto& record : m_host->Log().AddonRecords())
      if (record.level >= host::LogLevel::Error)
      {
        Err("pvrhost: playlist: " + record.message);
        result = PVR_ERROR_FAILED;
      }
  }

  // The entries are written as they are read from the parser: a document of them all would
  // cost many times the parser's own memory.
  if (m_line.count)
    Out(std::to_string(parser->GetEntries().size()) + "\n");
  else if (!m_line.json && result != PVR_ERROR_NO_ERROR)
    Out("playlist: " + ResultName(result) + "\n");
  else
  {
    const Redactor redactor(Secrets());
    const Redactor* shown = m_line.revealSecrets ? nullptr : &redactor;
    const JsonStream::Sink sink = [this](std::string_view text) { OutRedacted(text); };
    if (m_line.json)
      WritePlaylistJson(*parser, location, ResultName(result), shown, sink);
    else
      WritePlaylistText(*parser, shown, sink);
  }
  parser.reset();
  m_host.reset();
  return result == PVR_ERROR_NO_ERROR ? kExitOk : kExitAddonError;
}

int Session::StreamAfterEpg()
{
  const unsigned int broadcastUid = *m_line.afterEpg;
  WaitForLineup();

  Json::Value document(Json::objectValue);
  document["properties"] = Json::Value(Json::arrayValue);
  host::Channel channel;
  if (!FindChannel(m_line.arguments[0], channel))
  {
    document["channel"] = m_line.arguments[0];
    return Emit(document, PVR_ERROR_INVALID_PARAMETERS, [] {});
  }
  const unsigned int uid = channel.uniqueId;
  document["channelUid"] = uid;

  // Kodi knows the entry from the guide it transferred; so does pvrhost: a window wide enough
  // for any catchup period a playlist declares, up to a day ahead.
  const std::time_t now = std::time(nullptr);
  std::vector<host::EpgTag> tags;
  m_host->Pvr().GetEPGForChannel(static_cast<int>(uid), now - 31 * 86400, now + 86400, &tags);
  const auto tag = std::find_if(tags.begin(), tags.end(),
                                [broadcastUid](const host::EpgTag& candidate)
                                { return candidate.uniqueBroadcastId == broadcastUid; });
  if (tag == tags.end())
  {
    Err("pvrhost: channel " + std::to_string(uid) + " has no guide entry " +
        std::to_string(broadcastUid));
    return Emit(document, PVR_ERROR_INVALID_PARAMETERS, [] {});
  }

  std::vector<host::StreamProperty> epgProperties;
  const int epgResult = m_host->Pvr().GetEPGTagStreamProperties(*tag, epgProperties);
  Json::Value epg(Json::objectValue);
  epg["broadcastUid"] = broadcastUid;
  epg["title"] = tag->title;
  epg["startTime"] = static_cast<Json::Int64>(tag->startTime);
  epg["endTime"] = static_cast<Json::Int64>(tag->endTime);
  epg["result"] = ResultName(epgResult);
  epg["properties"] = ToJson(epgProperties);

  int result = PVR_ERROR_NO_ERROR;
  document = StreamSection(channel, result);
  document["afterEpg"] = epg;
  auto printText = [&]()
  {
    std::string text = "Guide entry '" + tag->title + "' " + LocalTime(tag->startTime) +
                       " prepared: " + epg["result"].asString() + "\n";
    for (const auto& property : epg["properties"])
      text += "  " + property["name"].asString() + " = " + property["value"].asString() + "\n";
    Out(text);
    if (result != PVR_ERROR_NO_ERROR)
      Out(std::string("stream: ") + host::PvrErrorName(result) + "\n");
    else
      PrintStream(document);
  };
  return Emit(document, result, printText);
}

} // namespace zelto::pvrhost
