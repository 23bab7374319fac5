#include "JellyfinRecordingManager.h"

#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinClient.h"
#include "settings/InstanceSettings.h"

#include <utility>

namespace nuvrel
{
namespace jellyfin
{

JellyfinRecordingManager::JellyfinRecordingManager(
    std::shared_ptr<JellyfinClient> client, std::shared_ptr<JellyfinChannelLoader> channelLoader,
    std::shared_ptr<InstanceSettings> settings)
    : m_client(std::move(client)), m_channelLoader(std::move(channelLoader)),
      m_settings(std::move(settings))
{
}

JellyfinRecordingManager::~JellyfinRecordingManager()
{
  CloseRecordedStream();
}

void JellyfinRecordingManager::SetClient(std::shared_ptr<JellyfinClient> client)
{
  std::lock_guard<std::mutex> lock(m_clientMutex);
  m_client.swap(client);
  // The previous client goes here, after the lock, when this was its last owner.
}

void JellyfinRecordingManager::SetChannels(ChannelLookup lookup)
{
  std::lock_guard<std::mutex> lock(m_clientMutex);
  m_channels = std::move(lookup);
}

std::shared_ptr<JellyfinClient> JellyfinRecordingManager::GetClient() const
{
  std::lock_guard<std::mutex> lock(m_clientMutex);
  return m_client;
}

JellyfinRecordingManager::ChannelLookup JellyfinRecordingManager::GetChannelLookup() const
{
  std::lock_guard<std::mutex> lock(m_clientMutex);
  return m_channels;
}

} // namespace jellyfin
} // namespace nuvrel
