// Kodi's general host functions (notifications, other add-ons) live with the add-on base.
#pragma once

#include "AddonBase.h"
