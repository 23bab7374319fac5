// Takes secrets out of text meant for the user, in one pass over the text: every URL through the
// add-on's own redaction (user information, secret query values, credential headers, IPTV
// credential paths), every known secret value, and the values of parameters whose names say
// they carry keys or tokens (api_key, ApiKey, token, X-Emby-Token, secret, password, ...; plain
// `name=value` or quoted `name="value"`, also with the quote escaped as in JSON text).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::pvrhost
{

class Redactor
{
public:
  // Secrets shorter than 4 characters are not searched for (they would match everywhere).
  explicit Redactor(const std::vector<std::string>& secrets);

  std::string Redact(std::string_view text) const;
  // False when AppendRedacted would copy `text` unchanged: no URL, no parameter, no known
  // secrets to look for.
  bool MayRedact(std::string_view text) const;
  // Appends `text` to `out` with its secrets replaced.
  void AppendRedacted(std::string& out, std::string_view text) const;

private:
  // Known secrets and secret parameters, without looking for URLs.
  void AppendPlain(std::string& out, std::string_view text) const;
  // Length of the secret that starts at `at`, 0 when none does.
  size_t SecretAt(std::string_view text, size_t at) const;

  std::vector<std::string> m_secrets; // longest first
  bool m_firstByte[256] = {};
};

} // namespace zelto::pvrhost
