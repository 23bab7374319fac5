#pragma once

// The add-on is written against PVR API 9.2.0. It also builds against an installed Kodi
// development kit of PVR API 8.x (Kodi 20, as Debian packages it) so that it can be run in a
// real Kodi; CMake defines ZELTO_PVR_API_MAJOR from that kit's versions.h. Every difference
// between the two interfaces is bridged here and in the one #if block of Nuvrel.h.

#if defined(ZELTO_PVR_API_MAJOR) && ZELTO_PVR_API_MAJOR < 9
#define ZELTO_KODI_PVR_API_8 1
#endif

#if defined(ZELTO_PVR_API_MAJOR)
// An installed kit keeps the PVR C header under addon-instance/.
#include <kodi/c-api/addon-instance/pvr.h>
#else
#include <kodi/c-api/pvr.h>
#endif
#include <kodi/AddonBase.h>

#if defined(ZELTO_KODI_PVR_API_8)
// The log-level type got its current name after API 8.
using AddonLog = ADDON_LOG;

// API 8 does not tell the add-on why a channel's stream is asked for; every request there is
// an ordinary one.
typedef enum PVR_SOURCE
{
  PVR_SOURCE_DEFAULT = 0,
  PVR_SOURCE_EPG_AS_LIVE = 1
} PVR_SOURCE;

// Callbacks that API 8 declares with other arguments are not overrides there: the instance
// implements the API 8 forms and forwards.
#define ZELTO_OVERRIDE_PVR9
#else
#define ZELTO_OVERRIDE_PVR9 override
#endif
