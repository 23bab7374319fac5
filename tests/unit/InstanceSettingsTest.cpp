/*
 * Tests for InstanceSettings, in two groups. The static helpers turn a typed server address into a
 * base URL and host, judge whether a base URL is an insecure remote one, and make device ids. The
 * other tests seed a KodiTestEnvironment's settings store, build an InstanceSettings and read its
 * getters. Those cover defaults, clamping of out-of-range values, legacy key migration,
 * write-only-on-change setters and concurrent re-reads. The environment must exist before the
 * InstanceSettings, because getters return stored values straight after construction without any
 * ReadSettings call.
 */
#include "settings/InstanceSettings.h"

#include "AddonLogSink.h"
#include "KodiTestEnvironment.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using nuvrel::InstanceSettings;
using zelto::test::KodiTestEnvironment;

namespace
{

// Wraps a key-to-value map into environment Options so a test can seed the settings store in one
// expression; the map is moved in, not copied.
KodiTestEnvironment::Options Stored(std::map<std::string, std::string> values)
{
  KodiTestEnvironment::Options options;
  options.storedSettings = std::move(values);
  return options;
}

// Renders a boolean getter's result as the same "true"/"false" text the store holds, so boolean
// rows can be compared with the stored string like every other row.
std::string BoolText(bool value)
{
  return value ? "true" : "false";
}

TEST(InstanceSettingsAddress, BaseUrlAndHost)
{
  struct
  {
    const char* address;
    const char* baseUrl;
    const char* host;
  } cases[] = {
      {"", "", ""},
      {"192.168.1.5", "http://192.168.1.5:8096", "192.168.1.5"},
      // A server behind a reverse proxy keeps its base path.
      {"https://203.0.113.7/jellyfin/", "https://203.0.113.7:443/jellyfin", "203.0.113.7"},
      {"https://example.org/media/jellyfin", "https://example.org:443/media/jellyfin",
       "example.org"},
      // A pasted web-client address: cut at "/web", '#' and '?'.
      {"http://host:8096/web/#/home", "http://host:8096", "host"},
      {"https://example.org/jellyfin/web/index.html#!/home", "https://example.org:443/jellyfin",
       "example.org"},
      {"http://host:8096/?x=1", "http://host:8096", "host"},
      {"http://host:8096/webcam/", "http://host:8096/webcam", "host"},
      // Spaces around the address are not part of it.
      {"  http://nas:8096  ", "http://nas:8096", "nas"},
      {"\thttps://nas\n", "https://nas:443", "nas"},
      // Only http and https; a refused address gives no base URL at all.
      {"ftp://nas", "", ""},
      {"file:///etc/passwd", "", ""},
      {"http://nas\r\nforged line", "", ""},
      {"HTTPS://nas", "https://nas:443", "nas"},
      {"http://[::1]", "http://[::1]:8096", "[::1]"},
      {"nas:8920", "http://nas:8920", "nas"},
      {"http://nas:8920/", "http://nas:8920", "nas"},
      {"https://media.example.org", "https://media.example.org:443", "media.example.org"},
      {"https://media.example.org:8920///", "https://media.example.org:8920", "media.example.org"},
      {"http://user@nas/path", "http://user@nas:8096/path", "nas"},
      {"[fd00::5]:8096/web", "http://[fd00::5]:8096", "[fd00::5]"},
  };
  // Each address is streamed into the failure message so a failing row can be identified in the
  // table.
  for (const auto& c : cases)
  {
    const std::string baseUrl = InstanceSettings::MakeBaseUrl(c.address);
    EXPECT_EQ(baseUrl, c.baseUrl) << c.address;
    EXPECT_EQ(InstanceSettings::HostOfBaseUrl(baseUrl), c.host) << c.address;
  }
}

// Per the table, plain http to a public IPv4 address or a dotted public name counts as insecure.
// Private IPv4 ranges, link-local, loopback, single-label names, names under .local, and IPv6
// unique-local and fe80-febf addresses do not. Any https address is also not insecure. "172.x.0.1"
// is insecure because it is not a numeric private address, and fec0 falls outside the fe80-febf
// range.
TEST(InstanceSettingsAddress, InsecureRemoteVerdict)
{
  struct
  {
    const char* address;
    bool insecure;
  } cases[] = {
      {"203.0.113.7", true},
      {"nas", false},
      {"tv.local", false},
      {"TV.LOCAL", false},
      {".local", true}, // too short to count as a name under .local
      {"a.local", false},
      {"172.20.0.3", false},
      {"172.16.0.1", false},
      {"172.31.255.1", false},
      {"172.15.0.1", true},
      {"172.32.0.3", true},
      {"172.x.0.1", true},
      {"10.1.2.3", false},
      {"192.168.0.10", false},
      {"169.254.1.1", false},
      {"192.169.0.1", true},
      {"https://203.0.113.7", false},
      {"HTTPS://203.0.113.7", false}, // taken as the single-label host "HTTPS"
      {"HTTPS://media.example.org:80", false},
      {"", false},
      {"localhost", false},
      {"127.0.0.1:8096", false},
      {"http://[::1]", false},
      {"[fd12::1]", false},
      {"[FC00::1]", false},
      {"[fe80::1%eth0]", false},
      {"[feb0::1]", false},
      {"[fec0::1]", true},
      {"[2001:db8::1]", true},
      {"media.example.org", true},
  };
  // Each row is normalised by MakeBaseUrl first, so the verdict is about the base URL, not the raw
  // text; an empty address yields an empty base URL, which the table expects to be judged not
  // insecure.
  for (const auto& c : cases)
    EXPECT_EQ(InstanceSettings::IsInsecureRemoteBaseUrl(InstanceSettings::MakeBaseUrl(c.address)),
              c.insecure)
        << c.address;
}

TEST(InstanceSettingsDeviceId, VersionFourLayoutAndFresh)
{
  // The pattern requires lowercase hex, a '4' as the first digit of the third group, and one of 8,
  // 9, a or b starting the fourth group: the random UUID layout.
  const std::regex layout("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i)
  {
    const std::string id = InstanceSettings::GenerateDeviceId();
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_TRUE(std::regex_match(id, layout)) << id;
    seen.insert(id);
  }
  // The set collapses duplicates, so a size of 20 means no two of the 20 calls returned the same
  // id.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(InstanceSettingsKeys, DefinitionsAreUniqueAndTyped)
{
  std::set<std::string> keys;
  // Every definition must have a distinct key; boolean defaults must be the literal text "true" or
  // "false", and integer defaults an optional minus followed by digits.
  for (const auto& definition : InstanceSettings::KeyDefinitions())
  {
    EXPECT_TRUE(keys.insert(definition.key).second) << "duplicate " << definition.key;
    if (definition.type == InstanceSettings::KeyType::Boolean)
    {
      EXPECT_TRUE(definition.defaultValue == "true" || definition.defaultValue == "false")
          << definition.key;
    }
    if (definition.type == InstanceSettings::KeyType::Integer)
    {
      EXPECT_TRUE(std::regex_match(definition.defaultValue, std::regex("-?[0-9]+")))
          << definition.key;
    }
  }
  EXPECT_EQ(keys.count("referencePlaylistPathType"), 1u);
  EXPECT_EQ(keys.count("showNotifications"), 1u);
}

// Each field reads its own key: store a non-default value everywhere and read it back.
TEST(InstanceSettingsRead, EveryKeyReachesItsGetter)
{
  using Getter = std::function<std::string(const InstanceSettings&)>;
  // Each row pairs a key and a non-default stored text with a getter that turns its result back
  // into text, via BoolText or std::to_string, so one comparison per row checks that the getter
  // reads its own key.
  const struct
  {
    const char* key;
    const char* stored;
    Getter get;
  } cases[] = {
      {"jellyfinServerAddress", "nas:8920", [](auto& s) { return s.GetJellyfinServerAddress(); }},
      {"isLoggedIn", "true", [](auto& s) { return BoolText(s.IsLoggedIn()); }},
      {"jellyfinServerName", "Home", [](auto& s) { return s.GetJellyfinServerName(); }},
      {"jellyfinDisplayUsername", "ann", [](auto& s) { return s.GetJellyfinDisplayUsername(); }},
      {"deviceId", "my-device", [](auto& s) { return s.GetDeviceId(); }},
      {"jellyfinAccessToken", "tok", [](auto& s) { return s.GetJellyfinAccessToken(); }},
      {"jellyfinUserId", "uid", [](auto& s) { return s.GetJellyfinUserId(); }},
      {"forceTranscode", "true", [](auto& s) { return BoolText(s.IsForceTranscode()); }},
      {"forceTranscoding", "true", [](auto& s) { return BoolText(s.IsForceTranscoding()); }},
      {"directPlayVideoCodecs", "h264", [](auto& s) { return s.GetDirectPlayVideoCodecs(); }},
      {"directPlayAudioCodecs", "aac", [](auto& s) { return s.GetDirectPlayAudioCodecs(); }},
      {"allowedHdrTypes", "HDR10", [](auto& s) { return s.GetAllowedHdrTypes(); }},
      {"preferredVideoCodec", "2",
       [](auto& s) { return std::to_string(s.GetPreferredVideoCodec()); }},
      {"preferredAudioCodec", "3",
       [](auto& s) { return std::to_string(s.GetPreferredAudioCodec()); }},
      {"maxAudioChannels", "6", [](auto& s) { return std::to_string(s.GetMaxAudioChannels()); }},
      {"maxStreamingBitrate", "4",
       [](auto& s) { return std::to_string(s.GetMaxStreamingBitrate()); }},
      {"maxResolution", "2", [](auto& s) { return std::to_string(s.GetMaxResolution()); }},
      {"inputStream", "1", [](auto& s) { return std::to_string(s.GetInputStream()); }},
      {"timeshiftEnabled", "false", [](auto& s) { return BoolText(s.IsTimeshiftEnabled()); }},
      {"inProgressInputStream", "0",
       [](auto& s) { return std::to_string(s.GetInProgressInputStream()); }},
      {"mediaSegmentsEnabled", "true",
       [](auto& s) { return BoolText(s.IsMediaSegmentsEnabled()); }},
      {"skipCommercialMode", "1",
       [](auto& s) { return std::to_string(s.GetSkipCommercialMode()); }},
      {"referencePlaylistEnabled", "true",
       [](auto& s) { return BoolText(s.IsReferencePlaylistEnabled()); }},
      {"catchupEnabled", "true", [](auto& s) { return BoolText(s.IsCatchupEnabled()); }},
      {"catchupQueryFormat", "?utc={utc}", [](auto& s) { return s.GetCatchupQueryFormat(); }},
      {"catchupDays", "7", [](auto& s) { return std::to_string(s.GetCatchupDays()); }},
      {"allChannelsCatchupMode", "4",
       [](auto& s) { return std::to_string(s.GetAllChannelsCatchupMode()); }},
      {"catchupPlayEpgAsLive", "true",
       [](auto& s) { return BoolText(s.IsCatchupPlayEpgAsLive()); }},
      {"catchupWatchEpgBeginBufferMins", "2",
       [](auto& s) { return std::to_string(s.GetCatchupWatchEpgBeginBufferMins()); }},
      {"catchupWatchEpgEndBufferMins", "3",
       [](auto& s) { return std::to_string(s.GetCatchupWatchEpgEndBufferMins()); }},
      {"catchupOnlyOnFinishedProgrammes", "true",
       [](auto& s) { return BoolText(s.IsCatchupOnlyOnFinishedProgrammes()); }},
      {"jellyfinUpdateIntervalHours", "6",
       [](auto& s) { return std::to_string(s.GetJellyfinUpdateIntervalHours()); }},
      {"timerRecordingPollInterval", "120",
       [](auto& s) { return std::to_string(s.GetTimerRecordingPollInterval()); }},
      {"connectionchecktimeout", "20",
       [](auto& s) { return std::to_string(s.GetConnectionCheckTimeoutSecs()); }},
      {"connectioncheckinterval", "30",
       [](auto& s) { return std::to_string(s.GetConnectionCheckIntervalSecs()); }},
  };

  // All keys are stored together in one environment, so a getter wired to the wrong key would
  // return another row's value or a default and fail.
  std::map<std::string, std::string> stored;
  for (const auto& c : cases)
    stored[c.key] = c.stored;
  KodiTestEnvironment kodi(Stored(stored));
  InstanceSettings settings;
  for (const auto& c : cases)
    EXPECT_EQ(c.get(settings), c.stored) << c.key;
  // The derived values follow from the stored address "nas:8920": with no scheme given it becomes
  // http, and the explicit port is kept.
  EXPECT_EQ(settings.GetJellyfinBaseUrl(), "http://nas:8920");
  EXPECT_EQ(settings.GetJellyfinHost(), "nas");
}

// With nothing stored, every getter returns its definition's default; the empty address yields an
// empty base URL, which is not judged insecure.
TEST(InstanceSettingsRead, DefaultsWithNothingStored)
{
  KodiTestEnvironment kodi;
  InstanceSettings settings;
  EXPECT_EQ(settings.GetJellyfinServerAddress(), "");
  EXPECT_EQ(settings.GetJellyfinBaseUrl(), "");
  EXPECT_FALSE(settings.IsInsecureRemoteConnection());
  EXPECT_FALSE(settings.IsLoggedIn());
  EXPECT_EQ(settings.GetDirectPlayVideoCodecs(),
            "h264,h264_10bit,hevc,hevc_rext,av1,mpeg2video,vp9,vc1");
  EXPECT_EQ(settings.GetDirectPlayAudioCodecs(), "aac,mp2,mp3,ac3,eac3,opus,flac,dts");
  EXPECT_EQ(settings.GetMaxStreamingBitrate(), 15);
  EXPECT_EQ(settings.GetMaxResolution(), 5);
  EXPECT_EQ(settings.GetInputStream(), 2);
  EXPECT_TRUE(settings.IsTimeshiftEnabled());
  EXPECT_EQ(settings.GetInProgressInputStream(), 1);
  EXPECT_EQ(settings.GetSkipCommercialMode(), 2);
  EXPECT_EQ(settings.GetCatchupDays(), 5);
  EXPECT_EQ(settings.GetCatchupWatchEpgEndBufferMins(), 15);
  EXPECT_EQ(settings.GetJellyfinUpdateIntervalHours(), 24);
  EXPECT_EQ(settings.GetTimerRecordingPollInterval(), 60);
  EXPECT_EQ(settings.GetConnectionCheckTimeoutSecs(), 10);
  EXPECT_EQ(settings.GetConnectionCheckIntervalSecs(), 60);
  EXPECT_EQ(settings.GetReferencePlaylistLocation(), "");
}

TEST(InstanceSettingsRead, DeviceIdGeneratedOnceAndKept)
{
  KodiTestEnvironment kodi;
  InstanceSettings first;
  // On an empty store, the first GetDeviceId call generates a 36-character id and persists it
  // under "deviceId".
  const std::string id = first.GetDeviceId();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(kodi.PersistedSetting("deviceId"), id);

  // Re-reading and a second object both return the persisted id, so it is generated only once and
  // never replaced by a fresh one.
  first.ReadSettings();
  InstanceSettings second;
  EXPECT_EQ(first.GetDeviceId(), id);
  EXPECT_EQ(second.GetDeviceId(), id);
}

// The add-on's settings definition without its ranges and option lists, as a host that does not
// check stored values would read it.
std::string UncheckedDefinitionsFile()
{
  // Reads the add-on's settings.xml from the source tree named by the ZELTO_SOURCE_DIR build
  // macro.
  std::ifstream in(std::string(ZELTO_SOURCE_DIR) + "/pvr.zelto/resources/settings.xml");
  std::stringstream text;
  text << in.rdbuf();
  // The lazy match removes each constraints block separately rather than everything from the first
  // opening tag to the last closing tag; [\s\S] is used because '.' would not cross line breaks.
  const std::string unchecked =
      std::regex_replace(text.str(), std::regex("<constraints>[\\s\\S]*?</constraints>"), "");
  // One file per process: ctest runs tests of several builds and work trees side by side.
  const std::string path =
      testing::TempDir() + "zelto-unchecked-settings-" + std::to_string(getpid()) + ".xml";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // path is returned and read.
  std::ofstream(path) << unchecked;
  return path;
}

// A stored inputStream of 3 is read as 0, and the corrected value is written back to the store.
TEST(InstanceSettingsRead, InputStreamThreeBecomesZero)
{
  // Only a host that does not check stored values against the options lets the old 3 through.
  KodiTestEnvironment::Options options = Stored({{"inputStream", "3"}});
  // With the constraints in place the host would refuse 3 and fall back to the default (see the
  // next-but-one test), so the unchecked definitions are needed to reach the add-on's own mapping.
  options.definitionsFile = UncheckedDefinitionsFile();
  KodiTestEnvironment kodi(options);
  InstanceSettings settings;
  EXPECT_EQ(settings.GetInputStream(), 0);
  EXPECT_EQ(kodi.SettingValue("inputStream"), "0");
}

TEST(InstanceSettingsRead, ClampsOutOfRangeValues)
{
  const struct
  {
    const char* key;
    const char* stored;
    int expected;
    // Pointer to a const getter returning int, called on the settings object through .* below.
    int (InstanceSettings::*get)() const;
  } cases[] = {
      {"catchupWatchEpgBeginBufferMins", "-3", 0,
       &InstanceSettings::GetCatchupWatchEpgBeginBufferMins},
      {"catchupWatchEpgEndBufferMins", "-1", 0, &InstanceSettings::GetCatchupWatchEpgEndBufferMins},
      {"timerRecordingPollInterval", "5", 15, &InstanceSettings::GetTimerRecordingPollInterval},
      {"timerRecordingPollInterval", "4000", 3600,
       &InstanceSettings::GetTimerRecordingPollInterval},
      {"timerRecordingPollInterval", "15", 15, &InstanceSettings::GetTimerRecordingPollInterval},
      {"connectionchecktimeout", "0", 1, &InstanceSettings::GetConnectionCheckTimeoutSecs},
      {"connectioncheckinterval", "2", 5, &InstanceSettings::GetConnectionCheckIntervalSecs},
      {"connectioncheckinterval", "5", 5, &InstanceSettings::GetConnectionCheckIntervalSecs},
      // Values that overflowed once they became milliseconds.
      {"connectioncheckinterval", "2147483647", 600,
       &InstanceSettings::GetConnectionCheckIntervalSecs},
      {"connectionchecktimeout", "2147483647", 60,
       &InstanceSettings::GetConnectionCheckTimeoutSecs},
      {"jellyfinUpdateIntervalHours", "0", 1, &InstanceSettings::GetJellyfinUpdateIntervalHours},
      {"jellyfinUpdateIntervalHours", "2147483647", 168,
       &InstanceSettings::GetJellyfinUpdateIntervalHours},
      {"catchupDays", "-2147483648", 1, &InstanceSettings::GetCatchupDays},
      {"maxStreamingBitrate", "16", 15, &InstanceSettings::GetMaxStreamingBitrate},
      {"maxAudioChannels", "0", 1, &InstanceSettings::GetMaxAudioChannels},
      {"inputStream", "-1", 0, &InstanceSettings::GetInputStream},
      {"allChannelsCatchupMode", "8", 7, &InstanceSettings::GetAllChannelsCatchupMode},
  };
  KodiTestEnvironment::Options options;
  options.definitionsFile = UncheckedDefinitionsFile();
  // The options are reused, and storedSettings is replaced on each row, so each environment holds
  // only that row's key.
  for (const auto& c : cases)
  {
    options.storedSettings = {{c.key, c.stored}};
    KodiTestEnvironment kodi(options);
    zelto::test::AddonLogSink sink;
    InstanceSettings settings;
    // Each row builds its own environment and InstanceSettings, so clamping happens on the first
    // read of the single stored value.
    EXPECT_EQ((settings.*c.get)(), c.expected) << c.key << "=" << c.stored;
    // A clamped value that equals the stored text means it was in range. For example,
    // timerRecordingPollInterval "15" reads as 15 and must not log, while "5" reads as 15 and must
    // log the "outside" line.
    const bool outside = std::to_string(c.expected) != c.stored;
    EXPECT_EQ(kodi.LogContains("ReadSettings - Stored value " + std::string(c.stored) + " of '" +
                               c.key + "' is outside"),
              outside)
        << c.key << "=" << c.stored;
  }
}

TEST(InstanceSettingsRead, HostRefusesStoredValuesItsDefinitionForbids)
{
  // The host falls back to the default, as Kodi does; the add-on never sees the value.
  KodiTestEnvironment kodi;
  // Writes values outside the definition's limits directly into the profile's settings file; the
  // temporary stream is closed at the end of the statement, before OpenValues reads the file.
  std::ofstream(kodi.ProfilePath("settings.xml"))
      << "<settings version=\"2\"><setting id=\"connectioncheckinterval\">2147483647</setting>"
         "<setting id=\"inputStream\">9</setting></settings>";
  const auto report = kodi.Host().GetSettings().OpenValues(kodi.ProfilePath("settings.xml"));
  // Both values break their definitions, so the host reports two warnings and keeps the defaults,
  // 60 and 2, which the getters then return.
  EXPECT_EQ(report.warnings.size(), 2u);
  InstanceSettings settings;
  EXPECT_EQ(settings.GetConnectionCheckIntervalSecs(), 60);
  EXPECT_EQ(settings.GetInputStream(), 2);
}

// Per the rows, referencePlaylistPathType picks the location: 0 selects the path and 1 the URL.
// With no type stored, the path is used. When no type is stored but legacy catchupM3U keys are,
// their values are migrated. A legacy row with catchupEnabled "true" also enables the reference
// playlist.
TEST(InstanceSettingsRead, ReferencePlaylistLocationAndLegacyMigration)
{
  const struct
  {
    const char* name;
    std::map<std::string, std::string> stored;
    const char* location;
    bool enabled;
    bool migrated;
  } cases[] = {
      {"path type",
       {{"referencePlaylistPathType", "0"},
        {"referencePlaylistPath", "/p.m3u"},
        {"referencePlaylistUrl", "http://h/u.m3u"}},
       "/p.m3u",
       false,
       false},
      {"url type",
       {{"referencePlaylistPathType", "1"},
        {"referencePlaylistPath", "/p.m3u"},
        {"referencePlaylistUrl", "http://h/u.m3u"}},
       "http://h/u.m3u",
       false,
       false},
      {"unset, no legacy", {{"referencePlaylistPath", "/p.m3u"}}, "/p.m3u", false, false},
      {"legacy url with catchup",
       {{"catchupM3UPathType", "1"},
        {"catchupM3UUrl", "http://h/old.m3u"},
        {"catchupEnabled", "true"}},
       "http://h/old.m3u",
       true,
       true},
      {"legacy path without catchup", {{"catchupM3UPath", "/old.m3u"}}, "/old.m3u", false, true},
      {"new type wins over legacy",
       {{"referencePlaylistPathType", "0"},
        {"referencePlaylistPath", "/p.m3u"},
        {"catchupM3UPath", "/old.m3u"}},
       "/p.m3u",
       false,
       false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    KodiTestEnvironment kodi(Stored(c.stored));
    InstanceSettings settings;
    EXPECT_EQ(settings.GetReferencePlaylistLocation(), c.location);
    EXPECT_EQ(settings.IsReferencePlaylistEnabled(), c.enabled);
    // Migration copies each legacy key into its new key, with "0" and empty fallbacks for legacy
    // keys that were never stored. For "legacy path without catchup" the new type becomes "0", the
    // path becomes "/old.m3u" and the URL stays empty.
    if (c.migrated)
    {
      const auto legacy = [&](const char* key, const char* fallback)
      {
        auto it = c.stored.find(key);
        return it == c.stored.end() ? std::string(fallback) : it->second;
      };
      EXPECT_EQ(kodi.SettingValue("referencePlaylistPathType"), legacy("catchupM3UPathType", "0"));
      EXPECT_EQ(kodi.SettingValue("referencePlaylistPath"), legacy("catchupM3UPath", ""));
      EXPECT_EQ(kodi.SettingValue("referencePlaylistUrl"), legacy("catchupM3UUrl", ""));
      // A second read takes the new keys and moves nothing again.
      kodi.SetStoredSetting("catchupM3UPath", "/other.m3u");
      // After migration the type is stored, so changing the legacy key and re-reading must leave
      // the location unchanged.
      settings.ReadSettings();
      EXPECT_EQ(settings.GetReferencePlaylistLocation(), c.location);
    }
    else
    {
      // Without migration the type is left as stored, and reads back as "-1" when none was stored.
      const auto it = c.stored.find("referencePlaylistPathType");
      EXPECT_EQ(kodi.SettingValue("referencePlaylistPathType"),
                it == c.stored.end() ? "-1" : it->second);
    }
  }
}

TEST(InstanceSettingsRead, CodecListsKeepLastValueWhenUnreadable)
{
  KodiTestEnvironment kodi(Stored({{"directPlayVideoCodecs", "h264,hevc"}}));
  InstanceSettings settings;
  ASSERT_EQ(settings.GetDirectPlayVideoCodecs(), "h264,hevc");
  {
    // Without a host every read falls back to its default.
    auto* saved = kodi::addon::CPrivateBase::m_interface;
    // Clearing the shared host interface pointer makes every read fail; the saved pointer is
    // restored straight after, so the environment's teardown still reaches a host.
    kodi::addon::CPrivateBase::m_interface = nullptr;
    settings.ReadSettings();
    kodi::addon::CPrivateBase::m_interface = saved;
  }
  EXPECT_EQ(settings.GetDirectPlayVideoCodecs(), "h264,hevc");
  EXPECT_EQ(settings.GetJellyfinServerAddress(), "");
}

// Setters update the in-memory value and write through to the store, but only when the new value
// differs from the one the object holds.
TEST(InstanceSettingsWrite, SettersPersistOnlyChanges)
{
  KodiTestEnvironment kodi;
  InstanceSettings settings;

  settings.SetJellyfinAccessToken("tok");
  settings.SetJellyfinUserId("uid");
  settings.SetJellyfinServerName("Home");
  settings.SetJellyfinDisplayUsername("ann");
  settings.SetLoggedIn(true);
  EXPECT_EQ(settings.GetJellyfinAccessToken(), "tok");
  EXPECT_TRUE(settings.IsLoggedIn());
  EXPECT_EQ(kodi.SettingValue("jellyfinAccessToken"), "tok");
  EXPECT_EQ(kodi.SettingValue("jellyfinUserId"), "uid");
  EXPECT_EQ(kodi.SettingValue("jellyfinServerName"), "Home");
  EXPECT_EQ(kodi.SettingValue("jellyfinDisplayUsername"), "ann");
  EXPECT_EQ(kodi.SettingValue("isLoggedIn"), "true");

  // Change the store behind the object's back: setting the value the object already holds
  // must not write, so the store keeps the foreign value.
  kodi.SetStoredSetting("jellyfinAccessToken", "other");
  kodi.SetStoredSetting("isLoggedIn", "false");
  // The object already holds "tok" and true, so these calls write nothing, and the foreign values
  // survive in the store.
  settings.SetJellyfinAccessToken("tok");
  settings.SetLoggedIn(true);
  EXPECT_EQ(kodi.SettingValue("jellyfinAccessToken"), "other");
  EXPECT_EQ(kodi.SettingValue("isLoggedIn"), "false");

  // Empty and false differ from the held values, so both are written.
  settings.SetJellyfinAccessToken("");
  settings.SetLoggedIn(false);
  EXPECT_EQ(kodi.SettingValue("jellyfinAccessToken"), "");
  EXPECT_FALSE(settings.IsLoggedIn());
}

// Readers, re-reads and setters at the same time (meant for the thread sanitizer run).
TEST(InstanceSettingsConcurrency, ReadersSeeWholeSnapshots)
{
  // The reader checks each snapshot's base URL against MakeBaseUrl of that same snapshot's
  // address, so a snapshot mixing one read's address with another's URL counts as a bad read;
  // tokens must all start with "t".
  KodiTestEnvironment kodi(Stored({{"jellyfinServerAddress", "https://a.example"}}));
  InstanceSettings settings;
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::thread reader(
      [&]
      {
        while (!stop)
        {
          const auto values = settings.Snapshot();
          if (values->jellyfinBaseUrl !=
              InstanceSettings::MakeBaseUrl(values->jellyfinServerAddress))
            ++badReads;
          const std::string token = settings.GetJellyfinAccessToken();
          if (!token.empty() && token.rfind("t", 0) != 0)
            ++badReads;
        }
      });
  for (int i = 0; i < 40; ++i)
  {
    // The stored address alternates between two forms with different base URLs, so every re-read
    // changes both derived fields.
    kodi.SetStoredSetting("jellyfinServerAddress", i % 2 ? "http://b.example:1" : "nas");
    settings.ReadSettings();
    settings.SetJellyfinAccessToken("t" + std::to_string(i));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(badReads, 0);
  // The last setter call in the loop used i = 39.
  EXPECT_EQ(settings.GetJellyfinAccessToken(), "t39");
}

} // namespace
