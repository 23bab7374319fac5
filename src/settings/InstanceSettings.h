#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nuvrel
{

// The add-on's settings as read from Kodi, with a default for every key, plus the values
// derived from them (server base URL, host, insecure-connection verdict).
//
// Thread safety: all values live in an immutable snapshot. ReadSettings and the setters build
// a new snapshot and swap it in, so a reader sees either the old or the new values, never a
// mix. Getters return copies; Snapshot() gives one consistent view for several reads.
class InstanceSettings
{
public:
  static constexpr const char* DEFAULT_DIRECT_PLAY_VIDEO_CODECS =
      "h264,h264_10bit,hevc,hevc_rext,av1,mpeg2video,vp9,vc1";
  static constexpr const char* DEFAULT_DIRECT_PLAY_AUDIO_CODECS =
      "aac,mp2,mp3,ac3,eac3,opus,flac,dts";
  static constexpr const char* DEFAULT_ALLOWED_HDR_TYPES =
      "HDR10,HLG,HDR10Plus,DOVI,DOVIWithHDR10,DOVIWithHLG,DOVIWithSDR,DOVIWithEL,"
      "DOVIWithHDR10Plus,DOVIWithELHDR10Plus";

  struct Values
  {
    std::string jellyfinServerAddress;
    bool isLoggedIn = false;
    std::string jellyfinServerName;
    std::string jellyfinDisplayUsername;
    std::string deviceId;
    std::string jellyfinAccessToken;
    std::string jellyfinUserId;
    bool forceTranscode = false;
    bool forceTranscoding = false;
    std::string directPlayVideoCodecs = DEFAULT_DIRECT_PLAY_VIDEO_CODECS;
    std::string directPlayAudioCodecs = DEFAULT_DIRECT_PLAY_AUDIO_CODECS;
    std::string allowedHdrTypes = DEFAULT_ALLOWED_HDR_TYPES;
    int preferredVideoCodec = 0;
    int preferredAudioCodec = 0;
    int maxAudioChannels = 8;
    int maxStreamingBitrate = 15;
    int maxResolution = 5;
    int inputStream = 2;
    bool timeshiftEnabled = true;
    int inProgressInputStream = 1;
    bool mediaSegmentsEnabled = false;
    int skipCommercialMode = 2;
    bool referencePlaylistEnabled = false;
    std::string referencePlaylistLocation;
    bool catchupEnabled = false;
    std::string catchupQueryFormat;
    int catchupDays = 5;
    int allChannelsCatchupMode = 0;
    bool catchupPlayEpgAsLive = false;
    int catchupWatchEpgBeginBufferMins = 5;
    int catchupWatchEpgEndBufferMins = 15;
    bool catchupOnlyOnFinishedProgrammes = false;
    int jellyfinUpdateIntervalHours = 24;
    int timerRecordingPollIntervalSecs = 60;
    int connectionCheckTimeoutSecs = 10;
    int connectionCheckIntervalSecs = 60;

    // Derived from the address when the snapshot is built.
    std::string jellyfinBaseUrl;
    std::string jellyfinHost;
    bool insecureRemoteConnection = false;
  };

  enum class KeyType
  {
    String,
    Boolean,
    Integer,
  };

  // Every key the add-on keeps in Kodi's settings store, with its type and default as text
  // ("true"/"false" for booleans, decimal for integers). Most are read by ReadSettings;
  // "showNotifications" is read by the notifications, the action buttons by the setting-change
  // handler, and the session keys are reserved for the companion service.
  struct KeyDefinition
  {
    std::string key;
    KeyType type;
    std::string defaultValue;
  };
  static const std::vector<KeyDefinition>& KeyDefinitions();

  // Sets the defaults, then reads the settings.
  InstanceSettings();
  InstanceSettings(const InstanceSettings&) = delete;
  InstanceSettings& operator=(const InstanceSettings&) = delete;

  // Re-reads every key from Kodi; generates and stores the device id on first use and
  // migrates old values.
  void ReadSettings();

  // One consistent view of all values.
  std::shared_ptr<const Values> Snapshot() const;

  std::string GetJellyfinServerAddress() const { return Snapshot()->jellyfinServerAddress; }
  bool IsLoggedIn() const { return Snapshot()->isLoggedIn; }
  std::string GetJellyfinServerName() const { return Snapshot()->jellyfinServerName; }
  std::string GetJellyfinDisplayUsername() const { return Snapshot()->jellyfinDisplayUsername; }
  std::string GetDeviceId() const { return Snapshot()->deviceId; }
  std::string GetJellyfinAccessToken() const { return Snapshot()->jellyfinAccessToken; }
  std::string GetJellyfinUserId() const { return Snapshot()->jellyfinUserId; }
  bool IsForceTranscode() const { return Snapshot()->forceTranscode; }
  bool IsForceTranscoding() const { return Snapshot()->forceTranscoding; }
  std::string GetDirectPlayVideoCodecs() const { return Snapshot()->directPlayVideoCodecs; }
  std::string GetDirectPlayAudioCodecs() const { return Snapshot()->directPlayAudioCodecs; }
  std::string GetAllowedHdrTypes() const { return Snapshot()->allowedHdrTypes; }
  int GetPreferredVideoCodec() const { return Snapshot()->preferredVideoCodec; }
  int GetPreferredAudioCodec() const { return Snapshot()->preferredAudioCodec; }
  int GetMaxAudioChannels() const { return Snapshot()->maxAudioChannels; }
  int GetMaxStreamingBitrate() const { return Snapshot()->maxStreamingBitrate; }
  int GetMaxResolution() const { return Snapshot()->maxResolution; }
  int GetInputStream() const { return Snapshot()->inputStream; }
  bool IsTimeshiftEnabled() const { return Snapshot()->timeshiftEnabled; }
  int GetInProgressInputStream() const { return Snapshot()->inProgressInputStream; }
  bool IsMediaSegmentsEnabled() const { return Snapshot()->mediaSegmentsEnabled; }
  int GetSkipCommercialMode() const { return Snapshot()->skipCommercialMode; }
  bool IsReferencePlaylistEnabled() const { return Snapshot()->referencePlaylistEnabled; }
  std::string GetReferencePlaylistLocation() const { return Snapshot()->referencePlaylistLocation; }
  bool IsCatchupEnabled() const { return Snapshot()->catchupEnabled; }
  std::string GetCatchupQueryFormat() const { return Snapshot()->catchupQueryFormat; }
  int GetCatchupDays() const { return Snapshot()->catchupDays; }
  int GetAllChannelsCatchupMode() const { return Snapshot()->allChannelsCatchupMode; }
  bool IsCatchupPlayEpgAsLive() const { return Snapshot()->catchupPlayEpgAsLive; }
  int GetCatchupWatchEpgBeginBufferMins() const
  {
    return Snapshot()->catchupWatchEpgBeginBufferMins;
  }
  int GetCatchupWatchEpgEndBufferMins() const { return Snapshot()->catchupWatchEpgEndBufferMins; }
  bool IsCatchupOnlyOnFinishedProgrammes() const
  {
    return Snapshot()->catchupOnlyOnFinishedProgrammes;
  }
  int GetJellyfinUpdateIntervalHours() const { return Snapshot()->jellyfinUpdateIntervalHours; }
  int GetTimerRecordingPollInterval() const { return Snapshot()->timerRecordingPollIntervalSecs; }
  int GetConnectionCheckTimeoutSecs() const { return Snapshot()->connectionCheckTimeoutSecs; }
  int GetConnectionCheckIntervalSecs() const { return Snapshot()->connectionCheckIntervalSecs; }

  // "http(s)://host:port" and the server's base path ("/jellyfin" behind a reverse proxy);
  // empty when no address is set or it is refused.
  std::string GetJellyfinBaseUrl() const { return Snapshot()->jellyfinBaseUrl; }
  // The base URL's host; an IPv6 literal keeps its brackets.
  std::string GetJellyfinHost() const { return Snapshot()->jellyfinHost; }
  // Plain HTTP to a host that is neither loopback nor on a private network.
  bool IsInsecureRemoteConnection() const { return Snapshot()->insecureRemoteConnection; }

  // Each setter stores the value and writes it to Kodi only when it differs from the current one.
  void SetJellyfinDisplayUsername(const std::string& name);
  void SetJellyfinAccessToken(const std::string& token);
  void SetJellyfinUserId(const std::string& userId);
  void SetJellyfinServerName(const std::string& name);
  void SetLoggedIn(bool loggedIn);
  // A log-in's account as one change: readers see the old account or the new one, never the
  // new token with the old user id. `displayName` null leaves the display name as it is.
  void SetJellyfinLogin(const std::string* displayName, const std::string& token,
                        const std::string& userId);
  // From now on the setters change nothing: the instance is going away, and a flow still
  // running on its behalf must not store an account for it.
  void StopWriting();
  // Store the value only while the stored access token is still `accessToken`, so that a
  // fetch made for one account cannot write into another (or into a logged-out state).
  // False when the account changed, and always for an empty token: no account, no names.
  bool SetJellyfinServerNameForAccount(const std::string& accessToken, const std::string& name);
  bool SetJellyfinDisplayUsernameForAccount(const std::string& accessToken,
                                            const std::string& name);

  // The derivations behind the getters above, for any address.
  // "scheme://host:port" plus the server's base path, if any; empty when no address is set or
  // the address is refused.
  static std::string MakeBaseUrl(const std::string& address);
  // Why an address is refused (a scheme other than http or https, control characters); empty
  // when it is usable or empty.
  static std::string AddressProblem(const std::string& address);
  static std::string HostOfBaseUrl(const std::string& baseUrl);
  static bool IsInsecureRemoteBaseUrl(const std::string& baseUrl);

  // A new version-4 style identifier: 36 lower-case hex characters and dashes.
  static std::string GenerateDeviceId();

private:
  template <class T, class Persist> void Update(T Values::*field, const T& value, Persist persist);

  void Publish(std::shared_ptr<const Values> values);

  mutable std::mutex m_snapshotMutex; // guards only the m_values pointer
  std::shared_ptr<const Values> m_values;

  // Serialises re-reads and setters, so that a setter's write to Kodi and its new snapshot
  // cannot be overtaken by a re-read in between. Recursive in case a host reports a change
  // synchronously on the same thread.
  std::recursive_mutex m_writerMutex;
  bool m_writesStopped = false; // guarded by m_writerMutex
};

} // namespace nuvrel
