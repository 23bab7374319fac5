#include "Redactor.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utilities/WebUtils.h>

namespace zelto::pvrhost
{

namespace
{

constexpr std::string_view kReplacement = "REDACTED";

// Parameter names whose values are secret, lower case. Longer names that end in one of them
// (access_token, X-Emby-Token, X-MediaBrowser-Token) are covered by their ending.
constexpr std::string_view kSecretNames[] = {"api_key", "apikey", "token", "secret", "password"};

bool EndsWithName(std::string_view text, size_t end)
{
  for (std::string_view name : kSecretNames)
  {
    if (end < name.size())
      continue;
    const size_t start = end - name.size();
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(text[start + i])) == name[i];
    if (same)
      return true;
  }
  return false;
}

// Where a plain value ends: at a separator of URL parameters, header options or quoting.
bool EndsPlainValue(char c)
{
  return c == '&' || c == '|' || c == '"' || c == '\'' ||
         std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsSchemeLetter(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSchemeCharacter(char c)
{
  return IsSchemeLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where a URL that starts in `text` ends: at white space, a quote or an angle bracket, except in
// its headers after a '|', whose values (user agents) hold spaces and run to the end of the line.
size_t UrlEnd(std::string_view text, size_t from)
{
  bool headers = false;
  size_t i = from;
  for (; i < text.size(); ++i)
  {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f)
      break;
    if (c == '|')
      headers = true;
    else if (!headers && (c == ' ' || c == '"' || c == '\'' || c == '<' || c == '>'))
      break;
  }
  return i;
}

} // namespace

Redactor::Redactor(const std::vector<std::string>& secrets)
{
  for (const auto& secret : secrets)
  {
    if (secret.size() < 4)
      continue;
    m_secrets.push_back(secret);
    m_firstByte[static_cast<unsigned char>(secret[0])] = true;
  }
  // The longest first, so that a secret containing another is replaced whole.
  std::sort(m_secrets.begin(), m_secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

size_t Redactor::SecretAt(std::string_view text, size_t at) const
{
  if (!m_firstByte[static_cast<unsigned char>(text[at])])
    return 0;
  for (const auto& secret : m_secrets)
    if (text.compare(at, secret.size(), secret) == 0)
      return secret.size();
  return 0;
}

bool Redactor::MayRedact(std::string_view text) const
{
  if (!m_secrets.empty())
    return true;
  // One pass for both marks: a parameter's '=' and a URL's ':' (a plain loop: find_first_of
  // looks each character up in the set through a call).
  for (size_t i = 0; i < text.size(); ++i)
  {
    if (text[i] == '=' || (text[i] == ':' && text.compare(i, 3, "://") == 0))
      return true;
  }
  return false;
}

std::string Redactor::Redact(std::string_view text) const
{
  std::string out;
  out.reserve(text.size());
  AppendRedacted(out, text);
  return out;
}

void Redactor::AppendRedacted(std::string& out, std::string_view text) const
{
  size_t plain = 0; // start of the text not yet appended
  size_t separator = text.find("://");
  while (separator != std::string_view::npos)
  {
    // The scheme before the separator begins with a letter; the search back stops at the end
    // of the last URL.
    size_t start = separator;
    while (start > plain && IsSchemeCharacter(text[start - 1]))
      --start;
    while (start < separator && !IsSchemeLetter(text[start]))
      ++start;
    if (start == separator)
    {
      separator = text.find("://", separator + 1);
      continue;
    }
    const size_t end = UrlEnd(text, separator + 3);
    AppendPlain(out, text.substr(plain, start - plain));
    AppendPlain(out, nuvrel::utilities::WebUtils::RedactUrl(text.substr(start, end - start)));
    plain = end;
    separator = text.find("://", end);
  }
  AppendPlain(out, text.substr(plain));
}

void Redactor::AppendPlain(std::string& out, std::string_view text) const
{
  const size_t size = text.size();
  size_t copied = 0; // text before this offset is in `out`
  size_t at = 0;
  auto replace = [&](size_t from, size_t to)
  {
    out.append(text.data() + copied, from - copied);
    out.append(kReplacement);
    copied = to;
  };
  while (at < size)
  {
    if (m_secrets.empty())
    {
      // Without known secrets only parameters matter: straight to the next '='.
      at = text.find('=', at);
      if (at == std::string_view::npos)
        break;
    }
    else if (const size_t length = SecretAt(text, at))
    {
      replace(at, at + length);
      at += length;
      continue;
    }
    if (text[at] != '=' || !EndsWithName(text, at))
    {
      ++at;
      continue;
    }
    size_t value = at + 1;
    const bool escapedQuote = value + 1 < size && text[value] == '\\' && text[value + 1] == '"';
    if (escapedQuote || (value < size && text[value] == '"'))
    {
      // name="value" (name=\"value\" in JSON text): up to the closing quote.
      value += escapedQuote ? 2 : 1;
      size_t end = value;
      while (end < size && text[end] != '"' && text[end] != '\\')
        ++end;
      if (end > value)
        replace(value, end);
      at = std::max(end, at + 1);
      continue;
    }
    size_t end = value;
    while (end < size && !EndsPlainValue(text[end]))
      ++end;
    if (end > value)
      replace(value, end);
    at = std::max(end, at + 1);
  }
  out.append(text.data() + copied, size - copied);
}

} // namespace zelto::pvrhost
