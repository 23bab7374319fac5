#pragma once

#include "../../AddonBase.h"

namespace kodi
{
namespace gui
{
namespace dialogs
{

// The host's progress dialog. Destroying the object closes the dialog.
class CProgress
{
public:
  CProgress()
  {
    auto* host = kodi::addon::Host();
    if (host)
      m_handle = host->dialog_progress_new(host->kodiBase);
  }
  CProgress(const CProgress&) = delete;
  CProgress& operator=(const CProgress&) = delete;
  ~CProgress()
  {
    auto* host = kodi::addon::Host();
    if (host && m_handle)
      host->dialog_progress_delete(host->kodiBase, m_handle);
  }

  void Open()
  {
    if (auto* host = Usable())
      host->dialog_progress_open(host->kodiBase, m_handle);
  }
  void SetHeading(const std::string& heading)
  {
    if (auto* host = Usable())
      host->dialog_progress_set_heading(host->kodiBase, m_handle, heading.c_str());
  }
  void SetLine(unsigned int line, const std::string& text)
  {
    if (auto* host = Usable())
      host->dialog_progress_set_line(host->kodiBase, m_handle, line, text.c_str());
  }
  void SetCanCancel(bool canCancel)
  {
    if (auto* host = Usable())
      host->dialog_progress_set_can_cancel(host->kodiBase, m_handle, canCancel);
  }
  bool IsCanceled() const
  {
    auto* host = Usable();
    return host && host->dialog_progress_is_canceled(host->kodiBase, m_handle);
  }
  void SetPercentage(int percentage)
  {
    if (auto* host = Usable())
      host->dialog_progress_set_percentage(host->kodiBase, m_handle, percentage);
  }
  int GetPercentage() const
  {
    auto* host = Usable();
    return host ? host->dialog_progress_get_percentage(host->kodiBase, m_handle) : 0;
  }
  void ShowProgressBar(bool onOff)
  {
    if (auto* host = Usable())
      host->dialog_progress_show_progress_bar(host->kodiBase, m_handle, onOff);
  }

private:
  AddonToKodiFuncTable_Addon* Usable() const
  {
    auto* host = kodi::addon::Host();
    return host && m_handle ? host : nullptr;
  }
  KODI_PROGRESS_HDL m_handle = nullptr;
};

} // namespace dialogs
} // namespace gui
} // namespace kodi
