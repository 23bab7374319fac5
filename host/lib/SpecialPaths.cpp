#include "SpecialPaths.h"

#include <vector>

namespace zelto::host
{

namespace
{

std::string StripTrailingSlashes(std::string path)
{
  // The size check keeps a bare "/" instead of emptying it.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// Resolves "." and ".." inside `relative`; false when it climbs above its root.
bool Normalize(const std::string& relative, std::string& normalized)
{
  std::vector<std::string> parts;
  size_t start = 0;
  // Using <= processes the last segment after the final slash, and an empty input once; e.g.
  // "/a/../b/" yields parts {b} and "/b/".
  while (start <= relative.size())
  {
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos)
      slash = relative.size();
    const std::string part = relative.substr(start, slash - start);
    if (part == "..")
    {
      // A ".." with nothing left to pop would leave the root, e.g. "/../x", so the whole path is
      // refused.
      if (parts.empty())
        return false;
      parts.pop_back();
    }
    else if (!part.empty() && part != ".")
    {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  normalized.clear();
  for (const auto& part : parts)
    normalized += "/" + part;
  // A trailing slash is kept, except when the path resolves to the root itself.
  if (!relative.empty() && relative.back() == '/' && !normalized.empty())
    normalized += "/";
  return true;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

SpecialPaths::SpecialPaths(std::string profileDir, std::string addonDir, std::string addonId)
    : m_profileDir(StripTrailingSlashes(std::move(profileDir))),
      m_addonDir(StripTrailingSlashes(std::move(addonDir))), m_addonId(std::move(addonId))
{
}

bool SpecialPaths::Translate(const std::string& path, std::string& local) const
{
  static const std::string kScheme = "special://";
  if (!StartsWith(path, kScheme))
  {
    local = path;
    return !path.empty() && path.find('\0') == std::string::npos;
  }
  const std::string rest = path.substr(kScheme.size());
  // Longest prefixes first.
  const struct
  {
    std::string prefix;
    std::string root;
  } roots[] = {
      {"profile/addon_data/" + m_addonId, m_profileDir},
      {"userdata/addon_data/" + m_addonId, m_profileDir},
      {"home/userdata/addon_data/" + m_addonId, m_profileDir},
      {"home/addons/" + m_addonId, m_addonDir},
      {"xbmc/addons/" + m_addonId, m_addonDir},
      {"profile", m_profileDir},
      {"userdata", m_profileDir},
      {"temp", m_profileDir + "/temp"},
      {"xbmc", m_addonDir},
  };
  // The first matching entry wins; otherwise "profile" would also accept
  // "profile/addon_data/<id>/x" and map it to <profile>/addon_data/<id>/x.
  for (const auto& entry : roots)
  {
    // Roots left empty by the default constructor are skipped.
    if (entry.root.empty() || !StartsWith(rest, entry.prefix))
      continue;
    const std::string tail = rest.substr(entry.prefix.size());
    if (!tail.empty() && tail[0] != '/')
      continue; // "profilex/..." is not "profile/..."
    std::string normalized;
    if (!Normalize(tail, normalized))
      return false;
    local = entry.root + normalized;
    if (normalized.empty() && !tail.empty())
      local += "/";
    return true;
  }
  // Reached for an unknown root, or when every matching root is empty.
  return false;
}

} // namespace zelto::host
