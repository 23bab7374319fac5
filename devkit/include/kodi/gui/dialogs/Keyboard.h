#pragma once

#include "../../AddonBase.h"

namespace kodi
{
namespace gui
{
namespace dialogs
{
namespace Keyboard
{

// Shows the keyboard dialog. True only when the user confirmed; `text` is then replaced.
inline bool ShowAndGetInput(std::string& text,
                            const std::string& heading,
                            bool allowEmptyResult,
                            bool hiddenInput = false,
                            unsigned int autoCloseMs = 0)
{
  auto* host = kodi::addon::Host();
  if (!host)
    return false;
  char* out = nullptr;
  bool confirmed = host->dialog_keyboard_show_and_get_input_with_head(
      host->kodiBase, text.c_str(), &out, heading.c_str(), allowEmptyResult, hiddenInput,
      autoCloseMs);
  if (out)
  {
    std::string value = kodi::addon::TakeHostString(out);
    if (confirmed)
      text = value;
  }
  return confirmed;
}

} // namespace Keyboard
} // namespace dialogs
} // namespace gui
} // namespace kodi
