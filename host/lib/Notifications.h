// Notifications (Kodi's toasts): recorded as the add-on raised them, plus the ones the host
// itself shows for connection-state changes, and handed to an optional listener (the CLI
// prints them on stderr).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zelto::host
{

struct Notification
{
  int type = 0; // QUEUE_INFO 0, QUEUE_WARNING 1, QUEUE_ERROR 2, QUEUE_OWN_STYLE 3
  std::string header;
  std::string message;
  std::string image;
  unsigned int displayTime = 0;
  bool withSound = false;
  bool fromHost = false; // raised by the host (connection state), not by the add-on
};

// "info", "warning", "error" or "own style".
const char* NotificationLevelName(int type);

class Notifications
{
public:
  using Listener = std::function<void(const Notification&)>;

  void Add(const Notification& notification);
  std::vector<Notification> All() const;
  size_t Count() const;
  void Clear();
  void SetListener(Listener listener);
  // Waits until at least `count` notifications were recorded.
  bool WaitForCount(size_t count, std::chrono::milliseconds timeout) const;

private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Notification> m_all;
  Listener m_listener;
};

} // namespace zelto::host
