// Header-only C++ wrapper of the PVR instance interface: records, result sets and the
// CInstancePVRClient base class whose virtual callbacks keep the host's default answers.
#pragma once

#include "../AddonBase.h"
#include "../c-api/pvr.h"
#include "pvr_records.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kodi
{
namespace addon
{

class PVRCapabilities
{
public:
  PVRCapabilities() = default;
  explicit PVRCapabilities(PVR_ADDON_CAPABILITIES* c) : m_c(c) {}
  PVRCapabilities(const PVRCapabilities&) = delete;
  PVRCapabilities& operator=(const PVRCapabilities&) = delete;

  void SetSupportsEPG(bool v) { m_c->bSupportsEPG = v; }
  bool GetSupportsEPG() const { return m_c->bSupportsEPG; }
  void SetSupportsEPGEdl(bool v) { m_c->bSupportsEPGEdl = v; }
  bool GetSupportsEPGEdl() const { return m_c->bSupportsEPGEdl; }
  void SetSupportsTV(bool v) { m_c->bSupportsTV = v; }
  bool GetSupportsTV() const { return m_c->bSupportsTV; }
  void SetSupportsRadio(bool v) { m_c->bSupportsRadio = v; }
  bool GetSupportsRadio() const { return m_c->bSupportsRadio; }
  void SetSupportsRecordings(bool v) { m_c->bSupportsRecordings = v; }
  bool GetSupportsRecordings() const { return m_c->bSupportsRecordings; }
  void SetSupportsRecordingsUndelete(bool v) { m_c->bSupportsRecordingsUndelete = v; }
  bool GetSupportsRecordingsUndelete() const { return m_c->bSupportsRecordingsUndelete; }
  void SetSupportsTimers(bool v) { m_c->bSupportsTimers = v; }
  bool GetSupportsTimers() const { return m_c->bSupportsTimers; }
  void SetSupportsProviders(bool v) { m_c->bSupportsProviders = v; }
  bool GetSupportsProviders() const { return m_c->bSupportsProviders; }
  void SetSupportsChannelGroups(bool v) { m_c->bSupportsChannelGroups = v; }
  bool GetSupportsChannelGroups() const { return m_c->bSupportsChannelGroups; }
  void SetSupportsChannelScan(bool v) { m_c->bSupportsChannelScan = v; }
  bool GetSupportsChannelScan() const { return m_c->bSupportsChannelScan; }
  void SetSupportsChannelSettings(bool v) { m_c->bSupportsChannelSettings = v; }
  bool GetSupportsChannelSettings() const { return m_c->bSupportsChannelSettings; }
  void SetHandlesInputStream(bool v) { m_c->bHandlesInputStream = v; }
  bool GetHandlesInputStream() const { return m_c->bHandlesInputStream; }
  void SetHandlesDemuxing(bool v) { m_c->bHandlesDemuxing = v; }
  bool GetHandlesDemuxing() const { return m_c->bHandlesDemuxing; }
  void SetSupportsRecordingPlayCount(bool v) { m_c->bSupportsRecordingPlayCount = v; }
  bool GetSupportsRecordingPlayCount() const { return m_c->bSupportsRecordingPlayCount; }
  void SetSupportsLastPlayedPosition(bool v) { m_c->bSupportsLastPlayedPosition = v; }
  bool GetSupportsLastPlayedPosition() const { return m_c->bSupportsLastPlayedPosition; }
  void SetSupportsRecordingEdl(bool v) { m_c->bSupportsRecordingEdl = v; }
  bool GetSupportsRecordingEdl() const { return m_c->bSupportsRecordingEdl; }
  void SetSupportsRecordingsRename(bool v) { m_c->bSupportsRecordingsRename = v; }
  bool GetSupportsRecordingsRename() const { return m_c->bSupportsRecordingsRename; }
  void SetSupportsRecordingsLifetimeChange(bool v) { m_c->bSupportsRecordingsLifetimeChange = v; }
  bool GetSupportsRecordingsLifetimeChange() const { return m_c->bSupportsRecordingsLifetimeChange; }
  void SetSupportsDescrambleInfo(bool v) { m_c->bSupportsDescrambleInfo = v; }
  bool GetSupportsDescrambleInfo() const { return m_c->bSupportsDescrambleInfo; }
  void SetSupportsAsyncEPGTransfer(bool v) { m_c->bSupportsAsyncEPGTransfer = v; }
  bool GetSupportsAsyncEPGTransfer() const { return m_c->bSupportsAsyncEPGTransfer; }
  void SetSupportsRecordingSize(bool v) { m_c->bSupportsRecordingSize = v; }
  bool GetSupportsRecordingSize() const { return m_c->bSupportsRecordingSize; }
  void SetSupportsRecordingsDelete(bool v) { m_c->bSupportsRecordingsDelete = v; }
  bool GetSupportsRecordingsDelete() const { return m_c->bSupportsRecordingsDelete; }
  void SetSupportsMultipleRecordedStreams(bool v) { m_c->bSupportsMultipleRecordedStreams = v; }
  bool GetSupportsMultipleRecordedStreams() const { return m_c->bSupportsMultipleRecordedStreams; }

private:
  PVR_ADDON_CAPABILITIES m_own{};
  PVR_ADDON_CAPABILITIES* m_c = &m_own;
};

class PVRTypeIntValue
{
public:
  PVRTypeIntValue() = default;
  PVRTypeIntValue(int value, const std::string& description)
    : m_value(value), m_description(description)
  {
  }
  void SetValue(int value) { m_value = value; }
  int GetValue() const { return m_value; }
  void SetDescription(const std::string& description) { m_description = description; }
  std::string GetDescription() const { return m_description; }

private:
  int m_value = 0;
  std::string m_description;
};

class PVRTimerType
{
public:
  PVRTimerType() = default;

  void SetId(unsigned int id) { m_id = id; }
  unsigned int GetId() const { return m_id; }
  void SetAttributes(uint64_t attributes) { m_attributes = attributes; }
  uint64_t GetAttributes() const { return m_attributes; }
  void SetDescription(const std::string& description) { m_description = description; }
  std::string GetDescription() const { return m_description; }

  void SetPriorities(const std::vector<PVRTypeIntValue>& values, int defaultValue)
  {
    m_priorities = values;
    m_prioritiesDefault = defaultValue;
  }
  const std::vector<PVRTypeIntValue>& GetPriorities() const { return m_priorities; }
  int GetPrioritiesDefault() const { return m_prioritiesDefault; }
  void SetLifetimes(const std::vector<PVRTypeIntValue>& values, int defaultValue)
  {
    m_lifetimes = values;
    m_lifetimesDefault = defaultValue;
  }
  const std::vector<PVRTypeIntValue>& GetLifetimes() const { return m_lifetimes; }
  int GetLifetimesDefault() const { return m_lifetimesDefault; }
  void SetPreventDuplicateEpisodes(const std::vector<PVRTypeIntValue>& values, int defaultValue)
  {
    m_preventDuplicates = values;
    m_preventDuplicatesDefault = defaultValue;
  }
  const std::vector<PVRTypeIntValue>& GetPreventDuplicateEpisodes() const
  {
    return m_preventDuplicates;
  }
  int GetPreventDuplicateEpisodesDefault() const { return m_preventDuplicatesDefault; }
  void SetRecordingGroups(const std::vector<PVRTypeIntValue>& values, int defaultValue)
  {
    m_recordingGroups = values;
    m_recordingGroupsDefault = defaultValue;
  }
  const std::vector<PVRTypeIntValue>& GetRecordingGroups() const { return m_recordingGroups; }
  int GetRecordingGroupsDefault() const { return m_recordingGroupsDefault; }
  void SetMaxRecordings(const std::vector<PVRTypeIntValue>& values, int defaultValue)
  {
    m_maxRecordings = values;
    m_maxRecordingsDefault = defaultValue;
  }
  const std::vector<PVRTypeIntValue>& GetMaxRecordings() const { return m_maxRecordings; }
  int GetMaxRecordingsDefault() const { return m_maxRecordingsDefault; }

private:
  unsigned int m_id = PVR_TIMER_TYPE_NONE;
  uint64_t m_attributes = PVR_TIMER_TYPE_ATTRIBUTE_NONE;
  std::string m_description;
  std::vector<PVRTypeIntValue> m_priorities;
  int m_prioritiesDefault = 0;
  std::vector<PVRTypeIntValue> m_lifetimes;
  int m_lifetimesDefault = 0;
  std::vector<PVRTypeIntValue> m_preventDuplicates;
  int m_preventDuplicatesDefault = 0;
  std::vector<PVRTypeIntValue> m_recordingGroups;
  int m_recordingGroupsDefault = 0;
  std::vector<PVRTypeIntValue> m_maxRecordings;
  int m_maxRecordingsDefault = 0;
};

class PVRStreamProperty
{
public:
  PVRStreamProperty() = default;
  PVRStreamProperty(const std::string& name, const std::string& value) : m_name(name), m_value(value)
  {
  }
  void SetName(const std::string& name) { m_name = name; }
  std::string GetName() const { return m_name; }
  void SetValue(const std::string& value) { m_value = value; }
  std::string GetValue() const { return m_value; }

private:
  std::string m_name;
  std::string m_value;
};

// Result sets: each Add hands one record to the host synchronously; the host copies it.
#define ZELTO_DEVKIT_RESULT_SET(SetClass, Record, Transfer) \
  class SetClass \
  { \
  public: \
    SetClass(const AddonInstance_PVR* instance, PVR_HANDLE handle) \
      : m_instance(instance), m_handle(handle) \
    { \
    } \
    void Add(const Record& record) \
    { \
      auto c = record.ToC(); \
      m_instance->toKodi->Transfer(m_instance->toKodi->kodiInstance, m_handle, &c); \
    } \
\
  private: \
    const AddonInstance_PVR* m_instance; \
    PVR_HANDLE m_handle; \
  };

ZELTO_DEVKIT_RESULT_SET(PVRChannelsResultSet, PVRChannel, TransferChannelEntry)
ZELTO_DEVKIT_RESULT_SET(PVRChannelGroupsResultSet, PVRChannelGroup, TransferChannelGroup)
ZELTO_DEVKIT_RESULT_SET(PVRChannelGroupMembersResultSet,
                        PVRChannelGroupMember,
                        TransferChannelGroupMember)
ZELTO_DEVKIT_RESULT_SET(PVREPGTagsResultSet, PVREPGTag, TransferEpgEntry)
ZELTO_DEVKIT_RESULT_SET(PVRRecordingsResultSet, PVRRecording, TransferRecordingEntry)
ZELTO_DEVKIT_RESULT_SET(PVRTimersResultSet, PVRTimer, TransferTimerEntry)
#undef ZELTO_DEVKIT_RESULT_SET

// Providers are not offered by this kit's add-ons; the set exists for the default callback.
class PVRProvidersResultSet
{
public:
  PVRProvidersResultSet(const AddonInstance_PVR*, PVR_HANDLE) {}
};

class CInstancePVRClient : public IAddonInstance
{
public:
  explicit CInstancePVRClient(const IInstanceInfo& instance) : IAddonInstance(instance)
  {
    if (!instance.IsType(ADDON_INSTANCE_PVR) || !m_instance->pvr)
      throw std::logic_error("CInstancePVRClient: instance is not a PVR instance");
    SetAddonStruct(m_instance->pvr);
  }
  ~CInstancePVRClient() override = default;

  // --- capabilities and backend identity ---
  virtual PVR_ERROR GetCapabilities(PVRCapabilities& capabilities) = 0;
  virtual PVR_ERROR GetBackendName(std::string& name) = 0;
  virtual PVR_ERROR GetBackendVersion(std::string& version) = 0;
  virtual PVR_ERROR GetBackendHostname(std::string& hostname) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR GetConnectionString(std::string& connection)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetDriveSpace(uint64_t& total, uint64_t& used)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR CallSettingsMenuHook(const PVRMenuhook& menuhook)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }

  // --- channels and groups ---
  virtual PVR_ERROR GetChannelsAmount(int& amount) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR GetChannels(bool radio, PVRChannelsResultSet& results)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetChannelStreamProperties(const PVRChannel& channel,
                                               PVR_SOURCE source,
                                               std::vector<PVRStreamProperty>& properties)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetSignalStatus(int channelUid, PVRSignalStatus& signalStatus)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetDescrambleInfo(int channelUid, PVRDescrambleInfo& descrambleInfo)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetProvidersAmount(int& amount) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR GetProviders(PVRProvidersResultSet& results)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetChannelGroupsAmount(int& amount) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR GetChannelGroups(bool radio, PVRChannelGroupsResultSet& results)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetChannelGroupMembers(const PVRChannelGroup& group,
                                           PVRChannelGroupMembersResultSet& results)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR DeleteChannel(const PVRChannel& channel) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR RenameChannel(const PVRChannel& channel) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR OpenDialogChannelSettings(const PVRChannel& channel)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR OpenDialogChannelAdd(const PVRChannel& channel)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR OpenDialogChannelScan() { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR CallChannelMenuHook(const PVRMenuhook& menuhook, const PVRChannel& item)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }

  // --- programme guide ---
  virtual PVR_ERROR GetEPGForChannel(int channelUid,
                                     time_t start,
                                     time_t end,
                                     PVREPGTagsResultSet& results)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR IsEPGTagRecordable(const PVREPGTag& tag, bool& isRecordable)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR IsEPGTagPlayable(const PVREPGTag& tag, bool& isPlayable)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetEPGTagEdl(const PVREPGTag& tag, std::vector<PVREDLEntry>& edl)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetEPGTagStreamProperties(const PVREPGTag& tag,
                                              std::vector<PVRStreamProperty>& properties)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR SetEPGMaxPastDays(int pastDays) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR SetEPGMaxFutureDays(int futureDays) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR CallEPGMenuHook(const PVRMenuhook& menuhook, const PVREPGTag& tag)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }

  // --- recordings ---
  virtual PVR_ERROR GetRecordingsAmount(bool deleted, int& amount)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetRecordings(bool deleted, PVRRecordingsResultSet& results)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR DeleteRecording(const PVRRecording& recording)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR UndeleteRecording(const PVRRecording& recording)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR DeleteAllRecordingsFromTrash() { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR RenameRecording(const PVRRecording& recording)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR SetRecordingLifetime(const PVRRecording& recording)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR SetRecordingPlayCount(const PVRRecording& recording, int count)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR SetRecordingLastPlayedPosition(const PVRRecording& recording,
                                                   int lastplayedposition)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetRecordingLastPlayedPosition(const PVRRecording& recording, int& position)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetRecordingEdl(const PVRRecording& recording, std::vector<PVREDLEntry>& edl)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetRecordingSize(const PVRRecording& recording, int64_t& size)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetRecordingStreamProperties(const PVRRecording& recording,
                                                 std::vector<PVRStreamProperty>& properties)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR CallRecordingMenuHook(const PVRMenuhook& menuhook, const PVRRecording& item)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }

  // --- timers ---
  virtual PVR_ERROR GetTimerTypes(std::vector<PVRTimerType>& types)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR GetTimersAmount(int& amount) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR GetTimers(PVRTimersResultSet& results) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR AddTimer(const PVRTimer& timer) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR DeleteTimer(const PVRTimer& timer, bool forceDelete)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  virtual PVR_ERROR UpdateTimer(const PVRTimer& timer) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR CallTimerMenuHook(const PVRMenuhook& menuhook, const PVRTimer& item)
  {
    return PVR_ERROR_NOT_IMPLEMENTED;
  }

  // --- power management ---
  virtual PVR_ERROR OnSystemSleep() { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR OnSystemWake() { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR OnPowerSavingActivated() { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual PVR_ERROR OnPowerSavingDeactivated() { return PVR_ERROR_NOT_IMPLEMENTED; }

  // --- live and recorded streams ---
  virtual bool OpenLiveStream(const PVRChannel& channel) { return false; }
  virtual void CloseLiveStream() {}
  virtual int ReadLiveStream(unsigned char* buffer, unsigned int size) { return -1; }
  virtual int64_t SeekLiveStream(int64_t position, int whence) { return -1; }
  virtual int64_t LengthLiveStream() { return -1; }
  virtual PVR_ERROR GetStreamReadChunkSize(int& chunksize) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual bool CanPauseStream() { return false; }
  virtual void PauseStream(bool paused) {}
  virtual bool CanSeekStream() { return false; }
  virtual bool SeekTime(double time, bool backwards, double& startpts) { return false; }
  virtual void SetSpeed(int speed) {}
  virtual void FillBuffer(bool mode) {}
  virtual bool IsRealTimeStream() { return false; }
  virtual PVR_ERROR GetStreamTimes(PVRStreamTimes& times) { return PVR_ERROR_NOT_IMPLEMENTED; }
  virtual void DemuxReset() {}
  virtual void DemuxAbort() {}
  virtual void DemuxFlush() {}
  virtual void* DemuxRead() { return nullptr; }

  virtual bool OpenRecordedStream(const PVRRecording& recording, int64_t& streamId)
  {
    return false;
  }
  virtual void CloseRecordedStream(int64_t streamId) {}
  virtual int ReadRecordedStream(int64_t streamId, unsigned char* buffer, unsigned int size)
  {
    return -1;
  }
  virtual int64_t SeekRecordedStream(int64_t streamId, int64_t position, int whence) { return -1; }
  virtual int64_t LengthRecordedStream(int64_t streamId) { return -1; }

  // --- calls into the host ---
  std::string UserPath() const { return SafeText(m_pvr->props->strUserPath); }
  std::string ClientPath() const { return SafeText(m_pvr->props->strClientPath); }
  int EpgMaxPastDays() const { return m_pvr->props->iEpgMaxPastDays; }
  int EpgMaxFutureDays() const { return m_pvr->props->iEpgMaxFutureDays; }

  void TriggerChannelUpdate() { m_pvr->toKodi->TriggerChannelUpdate(m_pvr->toKodi->kodiInstance); }
  void TriggerChannelGroupsUpdate()
  {
    m_pvr->toKodi->TriggerChannelGroupsUpdate(m_pvr->toKodi->kodiInstance);
  }
  void TriggerEpgUpdate(unsigned int channelUid)
  {
    m_pvr->toKodi->TriggerEpgUpdate(m_pvr->toKodi->kodiInstance, channelUid);
  }
  void TriggerRecordingUpdate()
  {
    m_pvr->toKodi->TriggerRecordingUpdate(m_pvr->toKodi->kodiInstance);
  }
  void TriggerTimerUpdate() { m_pvr->toKodi->TriggerTimerUpdate(m_pvr->toKodi->kodiInstance); }
  void ConnectionStateChange(const std::string& connectionString,
                             PVR_CONNECTION_STATE newState,
                             const std::string& message)
  {
    m_pvr->toKodi->ConnectionStateChange(m_pvr->toKodi->kodiInstance, connectionString.c_str(),
                                         newState, message.c_str());
  }
  void RecordingNotification(const std::string& recordingName,
                             const std::string& fileName,
                             bool on)
  {
    m_pvr->toKodi->RecordingNotification(m_pvr->toKodi->kodiInstance, recordingName.c_str(),
                                         fileName.c_str(), on);
  }

private:
  static std::string SafeText(const char* text) { return text ? text : ""; }
  static CInstancePVRClient* Self(PVR_INST inst)
  {
    return static_cast<CInstancePVRClient*>(inst->toAddon->addonInstance);
  }
  static PVR_ERROR CopyText(PVR_ERROR result, const std::string& text, char* out, int size)
  {
    if (result == PVR_ERROR_NO_ERROR && out && size > 0)
    {
      std::strncpy(out, text.c_str(), static_cast<size_t>(size) - 1);
      out[size - 1] = '\0';
    }
    return result;
  }
  static void TransferProperties(PVR_INST inst,
                                 PVR_HANDLE handle,
                                 const std::vector<PVRStreamProperty>& properties)
  {
    for (const auto& property : properties)
    {
      const std::string name = property.GetName();
      const std::string value = property.GetValue();
      PVR_NAMED_VALUE c{name.c_str(), value.c_str()};
      inst->toKodi->TransferStreamProperty(inst->toKodi->kodiInstance, handle, &c);
    }
  }
  static void TransferEdl(PVR_INST inst, PVR_HANDLE handle, const std::vector<PVREDLEntry>& edl)
  {
    for (const auto& entry : edl)
    {
      auto c = entry.ToC();
      inst->toKodi->TransferEdlEntry(inst->toKodi->kodiInstance, handle, &c);
    }
  }
  static char* Duplicate(const std::string& text)
  {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
      std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
  }

  void SetAddonStruct(AddonInstance_PVR* pvr)
  {
    m_pvr = pvr;
    KodiToAddonFuncTable_PVR* t = pvr->toAddon;
    t->addonInstance = this;

    t->GetCapabilities = [](PVR_INST inst, PVR_ADDON_CAPABILITIES* c) {
      PVRCapabilities caps(c);
      return Self(inst)->GetCapabilities(caps);
    };
    t->GetBackendName = [](PVR_INST inst, char* str, int size) {
      std::string text;
      return CopyText(Self(inst)->GetBackendName(text), text, str, size);
    };
    t->GetBackendVersion = [](PVR_INST inst, char* str, int size) {
      std::string text;
      return CopyText(Self(inst)->GetBackendVersion(text), text, str, size);
    };
    t->GetBackendHostname = [](PVR_INST inst, char* str, int size) {
      std::string text;
      return CopyText(Self(inst)->GetBackendHostname(text), text, str, size);
    };
    t->GetConnectionString = [](PVR_INST inst, char* str, int size) {
      std::string text;
      return CopyText(Self(inst)->GetConnectionString(text), text, str, size);
    };
    t->GetDriveSpace = [](PVR_INST inst, uint64_t* total, uint64_t* used) {
      return Self(inst)->GetDriveSpace(*total, *used);
    };
    t->CallSettingsMenuHook = [](PVR_INST inst, const PVR_MENUHOOK* hook) {
      return Self(inst)->CallSettingsMenuHook(PVRMenuhook(*hook));
    };

    t->GetChannelsAmount = [](PVR_INST inst, int* amount) {
      return Self(inst)->GetChannelsAmount(*amount);
    };
    t->GetChannels = [](PVR_INST inst, PVR_HANDLE handle, bool radio) {
      PVRChannelsResultSet results(inst, handle);
      return Self(inst)->GetChannels(radio, results);
    };
    t->GetChannelStreamProperties = [](PVR_INST inst, const PVR_CHANNEL* channel, int source,
                                       PVR_HANDLE handle) {
      std::vector<PVRStreamProperty> properties;
      PVR_ERROR result = Self(inst)->GetChannelStreamProperties(
          PVRChannel(*channel), static_cast<PVR_SOURCE>(source), properties);
      if (result == PVR_ERROR_NO_ERROR)
        TransferProperties(inst, handle, properties);
      return result;
    };
    t->GetSignalStatus = [](PVR_INST inst, int channelUid, PVR_SIGNAL_STATUS* signal) {
      PVRSignalStatus status;
      PVR_ERROR result = Self(inst)->GetSignalStatus(channelUid, status);
      if (result == PVR_ERROR_NO_ERROR)
      {
        *signal = status.ToC();
        signal->strAdapterName = Duplicate(status.GetAdapterName());
        signal->strAdapterStatus = Duplicate(status.GetAdapterStatus());
        signal->strServiceName = Duplicate(status.GetServiceName());
        signal->strProviderName = Duplicate(status.GetProviderName());
        signal->strMuxName = Duplicate(status.GetMuxName());
      }
      return result;
    };
    t->FreeSignalStatus = [](PVR_INST, PVR_SIGNAL_STATUS* signal) {
      std::free(const_cast<char*>(signal->strAdapterName));
      std::free(const_cast<char*>(signal->strAdapterStatus));
      std::free(const_cast<char*>(signal->strServiceName));
      std::free(const_cast<char*>(signal->strProviderName));
      std::free(const_cast<char*>(signal->strMuxName));
      *signal = PVR_SIGNAL_STATUS{};
    };
    t->GetDescrambleInfo = [](PVR_INST inst, int channelUid, PVR_DESCRAMBLE_INFO*) {
      PVRDescrambleInfo info;
      return Self(inst)->GetDescrambleInfo(channelUid, info);
    };
    t->GetProvidersAmount = [](PVR_INST inst, int* amount) {
      return Self(inst)->GetProvidersAmount(*amount);
    };
    t->GetProviders = [](PVR_INST inst, PVR_HANDLE handle) {
      PVRProvidersResultSet results(inst, handle);
      return Self(inst)->GetProviders(results);
    };
    t->GetChannelGroupsAmount = [](PVR_INST inst, int* amount) {
      return Self(inst)->GetChannelGroupsAmount(*amount);
    };
    t->GetChannelGroups = [](PVR_INST inst, PVR_HANDLE handle, bool radio) {
      PVRChannelGroupsResultSet results(inst, handle);
      return Self(inst)->GetChannelGroups(radio, results);
    };
    t->GetChannelGroupMembers = [](PVR_INST inst, PVR_HANDLE handle,
                                   const PVR_CHANNEL_GROUP* group) {
      PVRChannelGroupMembersResultSet results(inst, handle);
      return Self(inst)->GetChannelGroupMembers(PVRChannelGroup(*group), results);
    };
    t->DeleteChannel = [](PVR_INST inst, const PVR_CHANNEL* channel) {
      return Self(inst)->DeleteChannel(PVRChannel(*channel));
    };
    t->RenameChannel = [](PVR_INST inst, const PVR_CHANNEL* channel) {
      return Self(inst)->RenameChannel(PVRChannel(*channel));
    };
    t->OpenDialogChannelSettings = [](PVR_INST inst, const PVR_CHANNEL* channel) {
      return Self(inst)->OpenDialogChannelSettings(PVRChannel(*channel));
    };
    t->OpenDialogChannelAdd = [](PVR_INST inst, const PVR_CHANNEL* channel) {
      return Self(inst)->OpenDialogChannelAdd(PVRChannel(*channel));
    };
    t->OpenDialogChannelScan = [](PVR_INST inst) { return Self(inst)->OpenDialogChannelScan(); };
    t->CallChannelMenuHook = [](PVR_INST inst, const PVR_MENUHOOK* hook,
                                const PVR_CHANNEL* channel) {
      return Self(inst)->CallChannelMenuHook(PVRMenuhook(*hook), PVRChannel(*channel));
    };

    t->GetEPGForChannel = [](PVR_INST inst, PVR_HANDLE handle, int channelUid, time_t start,
                             time_t end) {
      PVREPGTagsResultSet results(inst, handle);
      return Self(inst)->GetEPGForChannel(channelUid, start, end, results);
    };
    t->IsEPGTagRecordable = [](PVR_INST inst, const EPG_TAG* tag, bool* recordable) {
      return Self(inst)->IsEPGTagRecordable(PVREPGTag(*tag), *recordable);
    };
    t->IsEPGTagPlayable = [](PVR_INST inst, const EPG_TAG* tag, bool* playable) {
      return Self(inst)->IsEPGTagPlayable(PVREPGTag(*tag), *playable);
    };
    t->GetEPGTagEdl = [](PVR_INST inst, const EPG_TAG* tag, PVR_HANDLE handle) {
      std::vector<PVREDLEntry> edl;
      PVR_ERROR result = Self(inst)->GetEPGTagEdl(PVREPGTag(*tag), edl);
      if (result == PVR_ERROR_NO_ERROR)
        TransferEdl(inst, handle, edl);
      return result;
    };
    t->GetEPGTagStreamProperties = [](PVR_INST inst, const EPG_TAG* tag, PVR_HANDLE handle) {
      std::vector<PVRStreamProperty> properties;
      PVR_ERROR result = Self(inst)->GetEPGTagStreamProperties(PVREPGTag(*tag), properties);
      if (result == PVR_ERROR_NO_ERROR)
        TransferProperties(inst, handle, properties);
      return result;
    };
    t->SetEPGMaxPastDays = [](PVR_INST inst, int days) {
      return Self(inst)->SetEPGMaxPastDays(days);
    };
    t->SetEPGMaxFutureDays = [](PVR_INST inst, int days) {
      return Self(inst)->SetEPGMaxFutureDays(days);
    };
    t->CallEPGMenuHook = [](PVR_INST inst, const PVR_MENUHOOK* hook, const EPG_TAG* tag) {
      return Self(inst)->CallEPGMenuHook(PVRMenuhook(*hook), PVREPGTag(*tag));
    };

    t->GetRecordingsAmount = [](PVR_INST inst, bool deleted, int* amount) {
      return Self(inst)->GetRecordingsAmount(deleted, *amount);
    };
    t->GetRecordings = [](PVR_INST inst, PVR_HANDLE handle, bool deleted) {
      PVRRecordingsResultSet results(inst, handle);
      return Self(inst)->GetRecordings(deleted, results);
    };
    t->DeleteRecording = [](PVR_INST inst, const PVR_RECORDING* recording) {
      return Self(inst)->DeleteRecording(PVRRecording(*recording));
    };
    t->UndeleteRecording = [](PVR_INST inst, const PVR_RECORDING* recording) {
      return Self(inst)->UndeleteRecording(PVRRecording(*recording));
    };
    t->DeleteAllRecordingsFromTrash = [](PVR_INST inst) {
      return Self(inst)->DeleteAllRecordingsFromTrash();
    };
    t->RenameRecording = [](PVR_INST inst, const PVR_RECORDING* recording) {
      return Self(inst)->RenameRecording(PVRRecording(*recording));
    };
    t->SetRecordingLifetime = [](PVR_INST inst, const PVR_RECORDING* recording) {
      return Self(inst)->SetRecordingLifetime(PVRRecording(*recording));
    };
    t->SetRecordingPlayCount = [](PVR_INST inst, const PVR_RECORDING* recording, int count) {
      return Self(inst)->SetRecordingPlayCount(PVRRecording(*recording), count);
    };
    t->SetRecordingLastPlayedPosition = [](PVR_INST inst, const PVR_RECORDING* recording,
                                           int position) {
      return Self(inst)->SetRecordingLastPlayedPosition(PVRRecording(*recording), position);
    };
    t->GetRecordingLastPlayedPosition = [](PVR_INST inst, const PVR_RECORDING* recording,
                                           int* position) {
      return Self(inst)->GetRecordingLastPlayedPosition(PVRRecording(*recording), *position);
    };
    t->GetRecordingEdl = [](PVR_INST inst, const PVR_RECORDING* recording, PVR_HANDLE handle) {
      std::vector<PVREDLEntry> edl;
      PVR_ERROR result = Self(inst)->GetRecordingEdl(PVRRecording(*recording), edl);
      if (result == PVR_ERROR_NO_ERROR)
        TransferEdl(inst, handle, edl);
      return result;
    };
    t->GetRecordingSize = [](PVR_INST inst, const PVR_RECORDING* recording, int64_t* size) {
      return Self(inst)->GetRecordingSize(PVRRecording(*recording), *size);
    };
    t->GetRecordingStreamProperties = [](PVR_INST inst, const PVR_RECORDING* recording,
                                         PVR_HANDLE handle) {
      std::vector<PVRStreamProperty> properties;
      PVR_ERROR result =
          Self(inst)->GetRecordingStreamProperties(PVRRecording(*recording), properties);
      if (result == PVR_ERROR_NO_ERROR)
        TransferProperties(inst, handle, properties);
      return result;
    };
    t->CallRecordingMenuHook = [](PVR_INST inst, const PVR_MENUHOOK* hook,
                                  const PVR_RECORDING* recording) {
      return Self(inst)->CallRecordingMenuHook(PVRMenuhook(*hook), PVRRecording(*recording));
    };

    t->GetTimerTypes = [](PVR_INST inst, PVR_HANDLE handle) {
      std::vector<PVRTimerType> types;
      PVR_ERROR result = Self(inst)->GetTimerTypes(types);
      if (result == PVR_ERROR_NO_ERROR)
      {
        for (const auto& type : types)
          TransferTimerType(inst, handle, type);
      }
      return result;
    };
    t->GetTimersAmount = [](PVR_INST inst, int* amount) {
      return Self(inst)->GetTimersAmount(*amount);
    };
    t->GetTimers = [](PVR_INST inst, PVR_HANDLE handle) {
      PVRTimersResultSet results(inst, handle);
      return Self(inst)->GetTimers(results);
    };
    t->AddTimer = [](PVR_INST inst, const PVR_TIMER* timer) {
      return Self(inst)->AddTimer(PVRTimer(*timer));
    };
    t->DeleteTimer = [](PVR_INST inst, const PVR_TIMER* timer, bool force) {
      return Self(inst)->DeleteTimer(PVRTimer(*timer), force);
    };
    t->UpdateTimer = [](PVR_INST inst, const PVR_TIMER* timer) {
      return Self(inst)->UpdateTimer(PVRTimer(*timer));
    };
    t->CallTimerMenuHook = [](PVR_INST inst, const PVR_MENUHOOK* hook, const PVR_TIMER* timer) {
      return Self(inst)->CallTimerMenuHook(PVRMenuhook(*hook), PVRTimer(*timer));
    };

    t->OnSystemSleep = [](PVR_INST inst) { return Self(inst)->OnSystemSleep(); };
    t->OnSystemWake = [](PVR_INST inst) { return Self(inst)->OnSystemWake(); };
    t->OnPowerSavingActivated = [](PVR_INST inst) { return Self(inst)->OnPowerSavingActivated(); };
    t->OnPowerSavingDeactivated = [](PVR_INST inst) {
      return Self(inst)->OnPowerSavingDeactivated();
    };

    t->OpenLiveStream = [](PVR_INST inst, const PVR_CHANNEL* channel) {
      return Self(inst)->OpenLiveStream(PVRChannel(*channel));
    };
    t->CloseLiveStream = [](PVR_INST inst) { Self(inst)->CloseLiveStream(); };
    t->ReadLiveStream = [](PVR_INST inst, unsigned char* buffer, unsigned int size) {
      return Self(inst)->ReadLiveStream(buffer, size);
    };
    t->SeekLiveStream = [](PVR_INST inst, int64_t position, int whence) {
      return Self(inst)->SeekLiveStream(position, whence);
    };
    t->LengthLiveStream = [](PVR_INST inst) { return Self(inst)->LengthLiveStream(); };
    t->GetStreamReadChunkSize = [](PVR_INST inst, int* chunksize) {
      return Self(inst)->GetStreamReadChunkSize(*chunksize);
    };
    t->CanPauseStream = [](PVR_INST inst) { return Self(inst)->CanPauseStream(); };
    t->PauseStream = [](PVR_INST inst, bool paused) { Self(inst)->PauseStream(paused); };
    t->CanSeekStream = [](PVR_INST inst) { return Self(inst)->CanSeekStream(); };
    t->SeekTime = [](PVR_INST inst, double time, bool backwards, double* startpts) {
      return Self(inst)->SeekTime(time, backwards, *startpts);
    };
    t->SetSpeed = [](PVR_INST inst, int speed) { Self(inst)->SetSpeed(speed); };
    t->FillBuffer = [](PVR_INST inst, bool mode) { Self(inst)->FillBuffer(mode); };
    t->IsRealTimeStream = [](PVR_INST inst) { return Self(inst)->IsRealTimeStream(); };
    t->GetStreamTimes = [](PVR_INST inst, PVR_STREAM_TIMES* times) {
      PVRStreamTimes value;
      PVR_ERROR result = Self(inst)->GetStreamTimes(value);
      if (result == PVR_ERROR_NO_ERROR)
        *times = value.ToC();
      return result;
    };
    t->DemuxReset = [](PVR_INST inst) { Self(inst)->DemuxReset(); };
    t->DemuxAbort = [](PVR_INST inst) { Self(inst)->DemuxAbort(); };
    t->DemuxFlush = [](PVR_INST inst) { Self(inst)->DemuxFlush(); };
    t->DemuxRead = [](PVR_INST inst) { return Self(inst)->DemuxRead(); };

    t->OpenRecordedStream = [](PVR_INST inst, const PVR_RECORDING* recording, int64_t* streamId) {
      return Self(inst)->OpenRecordedStream(PVRRecording(*recording), *streamId);
    };
    t->CloseRecordedStream = [](PVR_INST inst, int64_t streamId) {
      Self(inst)->CloseRecordedStream(streamId);
    };
    t->ReadRecordedStream = [](PVR_INST inst, int64_t streamId, unsigned char* buffer,
                               unsigned int size) {
      return Self(inst)->ReadRecordedStream(streamId, buffer, size);
    };
    t->SeekRecordedStream = [](PVR_INST inst, int64_t streamId, int64_t position, int whence) {
      return Self(inst)->SeekRecordedStream(streamId, position, whence);
    };
    t->LengthRecordedStream = [](PVR_INST inst, int64_t streamId) {
      return Self(inst)->LengthRecordedStream(streamId);
    };
  }

  static void TransferTimerType(PVR_INST inst, PVR_HANDLE handle, const PVRTimerType& type)
  {
    auto toC = [](const std::vector<PVRTypeIntValue>& values) {
      std::vector<PVR_ATTRIBUTE_INT_VALUE> c;
      for (const auto& value : values)
        c.push_back({value.GetValue(), nullptr});
      return c;
    };
    // Descriptions must stay alive until the transfer returns.
    std::vector<std::vector<std::string>> texts;
    auto fill = [&texts](const std::vector<PVRTypeIntValue>& values,
                         std::vector<PVR_ATTRIBUTE_INT_VALUE>& c) {
      texts.emplace_back();
      auto& own = texts.back();
      for (const auto& value : values)
        own.push_back(value.GetDescription());
      for (size_t i = 0; i < c.size(); ++i)
        c[i].strDescription = own[i].c_str();
    };
    texts.reserve(5);
    auto priorities = toC(type.GetPriorities());
    auto lifetimes = toC(type.GetLifetimes());
    auto duplicates = toC(type.GetPreventDuplicateEpisodes());
    auto groups = toC(type.GetRecordingGroups());
    auto maxRecordings = toC(type.GetMaxRecordings());
    fill(type.GetPriorities(), priorities);
    fill(type.GetLifetimes(), lifetimes);
    fill(type.GetPreventDuplicateEpisodes(), duplicates);
    fill(type.GetRecordingGroups(), groups);
    fill(type.GetMaxRecordings(), maxRecordings);
    const std::string description = type.GetDescription();
    PVR_TIMER_TYPE c{};
    c.iId = type.GetId();
    c.iAttributes = type.GetAttributes();
    c.strDescription = description.c_str();
    c.priorities = priorities.data();
    c.iPrioritiesSize = static_cast<unsigned int>(priorities.size());
    c.iPrioritiesDefault = type.GetPrioritiesDefault();
    c.lifetimes = lifetimes.data();
    c.iLifetimesSize = static_cast<unsigned int>(lifetimes.size());
    c.iLifetimesDefault = type.GetLifetimesDefault();
    c.preventDuplicateEpisodes = duplicates.data();
    c.iPreventDuplicateEpisodesSize = static_cast<unsigned int>(duplicates.size());
    c.iPreventDuplicateEpisodesDefault = type.GetPreventDuplicateEpisodesDefault();
    c.recordingGroup = groups.data();
    c.iRecordingGroupSize = static_cast<unsigned int>(groups.size());
    c.iRecordingGroupDefault = type.GetRecordingGroupsDefault();
    c.maxRecordings = maxRecordings.data();
    c.iMaxRecordingsSize = static_cast<unsigned int>(maxRecordings.size());
    c.iMaxRecordingsDefault = type.GetMaxRecordingsDefault();
    inst->toKodi->TransferTimerType(inst->toKodi->kodiInstance, handle, &c);
  }

  AddonInstance_PVR* m_pvr = nullptr;
};

} // namespace addon
} // namespace kodi
