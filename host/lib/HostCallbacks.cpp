#include "Host.h"
#include "HostSupport.h"

#include <cstdlib>

namespace zelto::host
{

using namespace host_support;
// --- host callbacks ----------------------------------------------------------------------------

void Host::CbLog(KODI_HANDLE base, int level, const char* message)
{
  if (Host* self = Self(base))
    self->m_log.AddonMessage(self->m_addonId, level, Text(message));
}

char* Host::CbAddonPath(KODI_HANDLE base)
{
  Host* self = Self(base);
  return self ? Duplicate(self->m_options.addonDir) : nullptr;
}

char* Host::CbUserPath(KODI_HANDLE base)
{
  Host* self = Self(base);
  return self ? Duplicate(self->m_options.profileDir + "/") : nullptr;
}

char* Host::CbLocalizedString(KODI_HANDLE base, long id)
{
  Host* self = Self(base);
  if (!self || id < 0)
    return Duplicate("");
  return Duplicate(self->m_strings.Get(static_cast<uint32_t>(id)));
}

bool Host::CbQueueNotification(KODI_HANDLE base, int type, const char* header, const char* message,
                               const char* imageFile, unsigned int displayTime, bool withSound,
                               unsigned int)
{
  Host* self = Self(base);
  if (!self || !message)
    return false;
  Notification notification;
  notification.type = type;
  notification.header = Text(header).empty() ? self->m_addonName : Text(header);
  notification.message = message;
  notification.image = Text(imageFile);
  notification.displayTime = displayTime;
  notification.withSound = withSound;
  self->m_log.Write(LogLevel::Debug,
                    std::string("CGUIDialogKaiToast: ") + NotificationLevelName(type) +
                        " message: " + notification.header + " - " + notification.message);
  self->m_notifications.Add(notification);
  return true;
}

bool Host::CbIsAddonAvailable(KODI_HANDLE base, const char* id, char** version, bool* enabled)
{
  Host* self = Self(base);
  if (!self || !id)
    return false;
  for (const auto& addon : self->m_options.installedAddons)
  {
    if (addon.id != id)
      continue;
    if (version)
      *version = Duplicate(addon.version);
    if (enabled)
      *enabled = addon.enabled;
    return true;
  }
  if (enabled)
    *enabled = false;
  return false;
}

void Host::CbFreeString(KODI_HANDLE, char* text)
{
  std::free(text);
}

bool Host::CbKeyboard(KODI_HANDLE base, const char* textIn, char** textOut, const char* heading,
                      bool allowEmptyResult, bool hiddenInput, unsigned int)
{
  Host* self = Self(base);
  if (!self || !textIn || !textOut || !heading)
    return false;
  std::string text;
  if (!self->m_dialogs.Keyboard(textIn, heading, allowEmptyResult, hiddenInput, text))
    return false;
  *textOut = Duplicate(text);
  return true;
}

int Host::CbSelect(KODI_HANDLE base, const char* heading, const char* entries[], unsigned int size,
                   int selected, unsigned int)
{
  Host* self = Self(base);
  if (!self || !heading || (!entries && size > 0))
    return -1;
  std::vector<std::string> list;
  for (unsigned int i = 0; i < size; ++i)
    list.push_back(Text(entries[i]));
  return self->m_dialogs.Select(heading, list, selected);
}

KODI_PROGRESS_HDL Host::CbProgressNew(KODI_HANDLE base)
{
  Host* self = Self(base);
  return self ? self->m_dialogs.NewProgress() : nullptr;
}

void Host::CbProgressDelete(KODI_HANDLE base, KODI_PROGRESS_HDL handle)
{
  if (Host* self = Self(base))
    self->m_dialogs.DeleteProgress(handle);
}

void Host::CbProgressOpen(KODI_HANDLE base, KODI_PROGRESS_HDL handle)
{
  if (Host* self = Self(base))
    self->m_dialogs.OpenProgress(handle);
}

void Host::CbProgressHeading(KODI_HANDLE base, KODI_PROGRESS_HDL handle, const char* heading)
{
  Host* self = Self(base);
  if (self && heading)
    self->m_dialogs.SetProgressHeading(handle, heading);
}

void Host::CbProgressLine(KODI_HANDLE base, KODI_PROGRESS_HDL handle, unsigned int line,
                          const char* text)
{
  Host* self = Self(base);
  if (self && text)
    self->m_dialogs.SetProgressLine(handle, line, text);
}

void Host::CbProgressCanCancel(KODI_HANDLE base, KODI_PROGRESS_HDL handle, bool canCancel)
{
  if (Host* self = Self(base))
    self->m_dialogs.SetProgressCanCancel(handle, canCancel);
}

bool Host::CbProgressIsCanceled(KODI_HANDLE base, KODI_PROGRESS_HDL handle)
{
  Host* self = Self(base);
  return self && self->m_dialogs.IsProgressCanceled(handle);
}

void Host::CbProgressSetPercentage(KODI_HANDLE base, KODI_PROGRESS_HDL handle, int percentage)
{
  if (Host* self = Self(base))
    self->m_dialogs.SetProgressPercentage(handle, percentage);
}

int Host::CbProgressGetPercentage(KODI_HANDLE base, KODI_PROGRESS_HDL handle)
{
  Host* self = Self(base);
  return self ? self->m_dialogs.GetProgressPercentage(handle) : 0;
}

void Host::CbProgressShowBar(KODI_HANDLE base, KODI_PROGRESS_HDL handle, bool show)
{
  if (Host* self = Self(base))
    self->m_dialogs.ShowProgressBar(handle, show);
}

} // namespace zelto::host
