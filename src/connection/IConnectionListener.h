#pragma once

#include <kodi/addon-instance/PVR.h>

namespace nuvrel
{

// What the connection monitor tells the PVR instance. The instance is the listener, and it is
// through its Kodi side that the monitor reports the connection state to Kodi.
class IConnectionListener : public kodi::addon::CInstancePVRClient
{
public:
  explicit IConnectionListener(const kodi::addon::IInstanceInfo& instance)
      : kodi::addon::CInstancePVRClient(instance)
  {
  }

  // The server stopped answering (also called once when the monitor stops).
  virtual void ConnectionLost() = 0;
  // The server answers again. False asks to be called again after the next good check.
  virtual bool ConnectionEstablished() = 0;
};

} // namespace nuvrel
