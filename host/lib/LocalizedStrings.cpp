#include "LocalizedStrings.h"

#include "TextFile.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace zelto::host
{

namespace
{

struct Entry
{
  bool hasContext = false;
  bool hasId = false;
  bool hasStr = false;
  std::string context;
  std::string id;
  std::string str;
  std::string* last = nullptr; // the field a continuation line extends
  int line = 0;
};

std::string Trim(const std::string& text)
{
  size_t start = 0;
  size_t end = text.size();
  while (start < end && std::isspace(static_cast<unsigned char>(text[start])))
    ++start;
  while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  return text.substr(start, end - start);
}

// `"..."` -> the decoded body; false when the line is not a single quoted string.
bool Quoted(const std::string& text, std::string& value)
{
  const std::string trimmed = Trim(text);
  if (trimmed.size() < 2 || trimmed.front() != '"' || trimmed.back() != '"')
    return false;
  value = LocalizedStrings::Unescape(trimmed.substr(1, trimmed.size() - 2));
  return true;
}

} // namespace

std::string LocalizedStrings::Unescape(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
  {
    if (text[i] != '\\' || i + 1 == text.size())
    {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    switch (c)
    {
    case 'n':
      out += '\n';
      break;
    case 't':
      out += '\t';
      break;
    case 'r':
      out += '\r';
      break;
    case 'a':
      out += '\a';
      break;
    case 'b':
      out += '\b';
      break;
    case 'f':
      out += '\f';
      break;
    case 'v':
      out += '\v';
      break;
    case 'x':
    {
      size_t j = i + 1;
      int value = 0;
      int digits = 0;
      while (j < text.size() && digits < 2 && std::isxdigit(static_cast<unsigned char>(text[j])))
      {
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(text[j]))
                                  ? text[j] - '0'
                                  : std::tolower(static_cast<unsigned char>(text[j])) - 'a' + 10);
        ++j;
        ++digits;
      }
      if (digits == 0)
        out += "\\x";
      else
        out += static_cast<char>(value);
      i = j - 1;
      break;
    }
    default:
      if (c >= '0' && c <= '7')
      {
        int value = 0;
        size_t j = i;
        while (j < text.size() && j < i + 3 && text[j] >= '0' && text[j] <= '7')
          value = value * 8 + (text[j++] - '0');
        out += static_cast<char>(value);
        i = j - 1;
      }
      else
      {
        out += c; // \" \\ \' \? and anything unknown
      }
    }
  }
  return out;
}

bool LocalizedStrings::Load(const std::string& path, std::string& error)
{
  std::string text;
  if (!ReadTextFile(path, text, error))
    return false;
  if (!Parse(text, error))
  {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool LocalizedStrings::Parse(const std::string& text, std::string& error)
{
  if (text.size() < 18)
  {
    error = "too short to be a PO file";
    return false;
  }
  std::vector<Entry> entries;
  Entry current;
  auto flush = [&]()
  {
    if (current.hasContext || current.hasId || current.hasStr)
      entries.push_back(current);
    current = Entry();
  };

  std::istringstream in(text);
  std::string raw;
  int lineNumber = 0;
  while (std::getline(in, raw))
  {
    ++lineNumber;
    if (!raw.empty() && raw.back() == '\r')
      raw.pop_back();
    if (lineNumber == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0)
      raw.erase(0, 3);
    const std::string line = Trim(raw);
    if (line.empty())
    {
      flush();
      continue;
    }
    if (line[0] == '#')
      continue;
    std::string value;
    auto keyword = [&](const char* name, bool& has, std::string& field) -> bool
    {
      const size_t length = std::char_traits<char>::length(name);
      if (line.compare(0, length, name) != 0 ||
          (line.size() > length && !std::isspace(static_cast<unsigned char>(line[length]))))
        return false;
      if (!Quoted(line.substr(length), value))
        return false;
      has = true;
      field = value;
      current.last = &field;
      if (current.line == 0)
        current.line = lineNumber;
      return true;
    };
    if (line.compare(0, 7, "msgctxt") == 0 && (current.hasId || current.hasStr))
      flush(); // a new entry without a separating blank line
    if (line.compare(0, 5, "msgid") == 0 && line.compare(0, 12, "msgid_plural") != 0 &&
        current.hasId)
      flush();
    if (keyword("msgctxt", current.hasContext, current.context) ||
        keyword("msgid", current.hasId, current.id) ||
        keyword("msgstr", current.hasStr, current.str))
      continue;
    if (line.compare(0, 12, "msgid_plural") == 0 || line.compare(0, 7, "msgstr[") == 0)
    {
      current.last = nullptr; // plural forms are not used for numbered strings
      continue;
    }
    if (line[0] == '"' && current.last && Quoted(line, value))
    {
      *current.last += value;
      continue;
    }
    error = "line " + std::to_string(lineNumber) + ": cannot parse '" + line + "'";
    return false;
  }
  flush();

  if (entries.empty() || entries.front().hasContext || !entries.front().hasId ||
      !entries.front().id.empty())
  {
    error = "unable to read PO file header: the first entry must be the header (msgid \"\")";
    return false;
  }
  std::map<uint32_t, std::string> strings;
  for (size_t i = 1; i < entries.size(); ++i)
  {
    const Entry& entry = entries[i];
    if (!entry.hasContext || entry.context.size() < 2 || entry.context[0] != '#')
      continue; // metadata entries such as "Addon Summary"
    const std::string digits = entry.context.substr(1);
    bool numeric = !digits.empty();
    for (char c : digits)
      numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
    if (!numeric || !entry.hasId)
      continue;
    strings[static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10))] = entry.id;
  }
  m_strings = std::move(strings);
  return true;
}

std::string LocalizedStrings::Get(uint32_t id) const
{
  auto found = m_strings.find(id);
  if (found != m_strings.end())
    return found->second;
  // Numbers below the add-on range are Kodi's own strings; the host knows those the add-on uses.
  switch (id)
  {
  case 186:
    return "OK";
  case 19056:
    return "New timer";
  default:
    return std::string();
  }
}

} // namespace zelto::host
