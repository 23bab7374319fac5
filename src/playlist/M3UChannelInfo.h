#pragma once

#include "data/CatchupMode.h"

#include <map>
#include <string>
#include <vector>

namespace nuvrel
{

// What the reference playlist says about one channel name.
struct M3UChannelInfo
{
  CatchupMode catchupMode = CatchupMode::Disabled;
  int catchupDays = 0;
  std::string catchupSource;
  float catchupCorrection = 0.0f; // hours, may be fractional or negative
  bool hasCatchup = false;
  std::vector<std::string> groups;
  std::string logo;
  std::string url;
  std::map<std::string, std::string> kodiProps;
  std::map<std::string, std::string> zeltoProps;
};

} // namespace nuvrel
