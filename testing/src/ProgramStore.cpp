// The guide store: programmes packed with interned strings.
#include "ServerImpl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace jellyfin_sim
{

using namespace detail;

namespace detail
{

// ---------------------------------------------------------------------------------------------
// Programme store

std::array<std::uint8_t, 16> BinaryId(const std::string& hex32)
{
  std::array<std::uint8_t, 16> id{};
  auto value = [](char c)
  {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return 0;
  };
  for (size_t i = 0; i < 16 && 2 * i + 1 < hex32.size(); ++i)
    id[i] = static_cast<std::uint8_t>(value(hex32[2 * i]) * 16 + value(hex32[2 * i + 1]));
  return id;
}

std::string HexId(const std::array<std::uint8_t, 16>& id)
{
  static const char* hex = "0123456789abcdef";
  std::string out(32, '0');
  for (size_t i = 0; i < 16; ++i)
  {
    out[2 * i] = hex[id[i] >> 4];
    out[2 * i + 1] = hex[id[i] & 15];
  }
  return out;
}

void ProgramStore::Clear()
{
  *this = ProgramStore();
}

std::uint32_t ProgramStore::Intern(const std::string& text)
{
  if (text.empty())
    return 0;
  auto it = stringIndex.find(text);
  if (it != stringIndex.end())
    return it->second;
  auto index = static_cast<std::uint32_t>(strings.size());
  strings.push_back(text);
  stringIndex.emplace(text, index);
  return index;
}

std::uint32_t ProgramStore::InternGenres(const std::vector<std::string>& genres)
{
  if (genres.empty())
    return 0;
  std::vector<std::uint32_t> genreIds;
  for (const auto& g : genres)
    genreIds.push_back(Intern(g));
  auto it = genreIndex.find(genreIds);
  if (it == genreIndex.end())
  {
    auto index = static_cast<std::uint32_t>(genreLists.size());
    genreLists.push_back(genreIds);
    it = genreIndex.emplace(genreIds, index).first;
  }
  return it->second;
}

std::string ProgramStore::IdOf(const StoredProgram& program) const
{
  if (!oddIds.empty())
  {
    auto it = oddIds.find(program.id);
    if (it != oddIds.end())
      return it->second;
  }
  return HexId(program.id);
}

void ProgramStore::Append(std::vector<Program>&& list)
{
  std::vector<std::vector<StoredProgram>*> touched;
  std::string lastChannel;
  std::vector<StoredProgram>* target = nullptr;
  std::string lastRaw;
  std::string channelId;
  for (auto& p : list)
  {
    if (!target || p.channelId != lastRaw)
    {
      lastRaw = p.channelId;
      channelId = NormalizeItemId(p.channelId, "channel");
    }
    if (!target || channelId != lastChannel)
    {
      target = &byChannel[channelId];
      lastChannel = channelId;
      if (std::find(touched.begin(), touched.end(), target) == touched.end())
        touched.push_back(target);
    }
    StoredProgram s;
    s.start = static_cast<std::int64_t>(p.start);
    s.end = static_cast<std::int64_t>(p.end);
    if (p.id.empty())
      s.id = BinaryId(MakeId(channelId + ":" + std::to_string(s.start)));
    else if (IsHex32(p.id))
      s.id = BinaryId(p.id);
    else
    {
      s.id = BinaryId(MakeId(p.id));
      oddIds[s.id] = p.id;
    }
    s.name = Intern(p.name);
    s.episodeTitle = Intern(p.episodeTitle);
    s.overview = Intern(p.overview);
    s.shortOverview = Intern(p.shortOverview);
    s.imageTag = Intern(p.imageTag);
    s.genres = InternGenres(p.genres);
    s.indexNumber = p.indexNumber;
    s.parentIndexNumber = p.parentIndexNumber;
    s.productionYear = p.productionYear;
    std::uint16_t flags = 0;
    flags |= p.isNew ? kIsNew : 0;
    flags |= p.isPremiere ? kIsPremiere : 0;
    flags |= p.isSeries ? kIsSeries : 0;
    flags |= p.isMovie ? kIsMovie : 0;
    flags |= p.isNews ? kIsNews : 0;
    flags |= p.isKids ? kIsKids : 0;
    flags |= p.isSports ? kIsSports : 0;
    flags |= p.isLive ? kIsLive : 0;
    flags |= p.isRepeat ? kIsRepeat : 0;
    s.flags = flags;
    target->push_back(s);
    ++count;
  }
  for (auto* programsOfChannel : touched)
  {
    std::stable_sort(programsOfChannel->begin(), programsOfChannel->end(),
                     [](const StoredProgram& a, const StoredProgram& b)
                     { return a.start < b.start; });
  }
}

} // namespace detail

} // namespace jellyfin_sim
