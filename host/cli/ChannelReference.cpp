#include "ChannelReference.h"

#include "Output.h"

#include <algorithm>
#include <cctype>

namespace zelto::pvrhost
{

namespace
{

bool IsDigits(const std::string& text)
{
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](unsigned char x, unsigned char y)
                                            { return std::tolower(x) == std::tolower(y); });
}

std::string Describe(const host::Channel& channel)
{
  return ChannelNumber(channel.channelNumber, channel.subChannelNumber) + " " +
         channel.channelName + " (unique id " + std::to_string(channel.uniqueId) + ")";
}

// One match: taken. Several: the error lists them.
bool Pick(const std::vector<const host::Channel*>& matches, const std::string& what,
          host::Channel& channel, std::string& error)
{
  if (matches.size() == 1)
  {
    channel = *matches.front();
    return true;
  }
  error = std::to_string(matches.size()) + " channels have " + what + ":";
  for (const auto* match : matches)
    error += "\n  " + Describe(*match);
  error += "\nname one of them by its unique id";
  return false;
}

} // namespace

bool ResolveChannel(const std::vector<host::Channel>& channels, const std::string& reference,
                    host::Channel& channel, std::string& error)
{
  if (reference.empty())
  {
    error = "no channel given";
    return false;
  }

  if (IsDigits(reference) && reference.size() <= 10)
  {
    const unsigned long long uid = std::stoull(reference);
    for (const auto& candidate : channels)
      if (candidate.uniqueId == uid)
      {
        channel = candidate;
        return true;
      }
  }

  std::vector<const host::Channel*> byNumber;
  for (const auto& candidate : channels)
    if (ChannelNumber(candidate.channelNumber, candidate.subChannelNumber) == reference)
      byNumber.push_back(&candidate);
  if (!byNumber.empty())
    return Pick(byNumber, "the number " + reference, channel, error);

  std::vector<const host::Channel*> byName;
  for (const auto& candidate : channels)
    if (SameIgnoringCase(candidate.channelName, reference))
      byName.push_back(&candidate);
  if (!byName.empty())
    return Pick(byName, "the name '" + reference + "'", channel, error);

  error = "no channel has the unique id, number or name '" + reference + "'";
  return false;
}

} // namespace zelto::pvrhost
