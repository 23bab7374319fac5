// How a pvrhost user names a channel: its unique id, its number as the channel table shows it
// ("4", "4.1") or its exact name (case-insensitive). Every command that takes a channel resolves
// its argument here.
#pragma once

#include <lib/PvrRecords.h>
#include <string>
#include <vector>

namespace zelto::pvrhost
{

// Finds the one channel `reference` names among `channels`. A unique id wins over a number and
// a number over a name. False with a message for the user in `error` when it names no channel or
// several (the candidates are listed with their unique ids).
bool ResolveChannel(const std::vector<host::Channel>& channels, const std::string& reference,
                    host::Channel& channel, std::string& error);

} // namespace zelto::pvrhost
