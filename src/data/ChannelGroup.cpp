#include "ChannelGroup.h"

#include <kodi/addon-instance/PVR.h>

namespace nuvrel
{
namespace data
{

void ChannelGroup::UpdateTo(kodi::addon::PVRChannelGroup& target) const
{
  target.SetGroupName(groupName);
  target.SetIsRadio(radio);
  target.SetPosition(static_cast<unsigned int>(position));
}

} // namespace data
} // namespace nuvrel
