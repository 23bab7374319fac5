#include "Notifications.h"

#include "SecretsAudit.h"

namespace zelto::host
{

const char* NotificationLevelName(int type)
{
  switch (type)
  {
  case 0:
    return "info";
  case 1:
    return "warning";
  case 2:
    return "error";
  case 3:
    return "own style";
  default:
    return "unknown";
  }
}

void Notifications::Add(const Notification& notification)
{
  AuditSeen("notification", notification.header + "\n" + notification.message);
  Listener listener;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_all.push_back(notification);
    listener = m_listener;
  }
  m_changed.notify_all();
  if (listener)
    listener(notification);
}

std::vector<Notification> Notifications::All() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_all;
}

size_t Notifications::Count() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_all.size();
}

void Notifications::Clear()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_all.clear();
}

void Notifications::SetListener(Listener listener)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_listener = std::move(listener);
}

bool Notifications::WaitForCount(size_t count, std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_all.size() >= count; });
}

} // namespace zelto::host
