// The add-on's numbered strings from resources/language/resource.language.en_gb/strings.po,
// read as Kodi reads them: the header entry must come first, "msgctxt "#NNNNN"" numbers an
// entry, and for the source language the msgid is the text.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zelto::host
{

class LocalizedStrings
{
public:
  bool Load(const std::string& path, std::string& error);
  bool Parse(const std::string& text, std::string& error);

  // The text for `id`, or "" when there is none (the add-on then uses its own fallback). Kodi's
  // own strings that the add-on asks for (186 "OK", 19056 "New timer") are known as well.
  std::string Get(uint32_t id) const;
  bool Has(uint32_t id) const { return m_strings.count(id) != 0; }
  size_t Size() const { return m_strings.size(); }

  // Decodes the C escapes of a PO string body (without the quotes).
  static std::string Unescape(const std::string& text);

private:
  std::map<uint32_t, std::string> m_strings;
};

} // namespace zelto::host
