// Small helpers shared by the simulated server's parts: text, ids, dates.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace jellyfin_sim::detail
{

constexpr std::int64_t kTicksPerSecond = 10000000; // .NET ticks are 100 ns

std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
bool IEquals(std::string_view a, std::string_view b);
bool IStartsWith(std::string_view text, std::string_view prefix);
std::string Trim(std::string_view text);
std::vector<std::string> Split(std::string_view text, char separator, bool keepEmpty);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);
// Comma list membership as the server's ContainerHelper does it: case-insensitive, an empty list
// contains everything.
bool ListContains(std::string_view commaList, std::string_view value);

std::string UrlDecode(std::string_view text, bool plusAsSpace);
std::string EscapeDataString(std::string_view text); // RFC 3986 unreserved kept

bool IsHex32(std::string_view text);
// Accepts the Guid forms .NET parses (N, D, B, P); returns 32 lowercase hex or "" when invalid.
std::string NormalizeGuid(std::string_view text);
std::string DashedGuid(const std::string& hex32);
std::string RandomHex(size_t digits, bool upper = false);
std::string RandomDigits(size_t digits);
std::string Md5Hex(std::string_view data);

std::int64_t NowTicks(); // since the Unix epoch
// "yyyy-MM-ddTHH:mm:ss.fffffffZ"
std::string FormatDate(std::int64_t ticks);
std::string FormatDateSeconds(std::time_t seconds);
// The server's date for "never" (.NET's DateTime.MinValue).
inline constexpr const char* kUnsetDate = "0001-01-01T00:00:00.0000000Z";
// ISO 8601 with 0-7 fraction digits and an optional zone ("Z", "+02:00"); no zone means UTC.
bool ParseDate(std::string_view text, std::int64_t* ticks);

// Shortest round-trip form, as System.Text.Json writes doubles.
std::string FormatDouble(double value);
// Shortest round-trip form of a single-precision value (frame rates are floats on the server).
std::string FormatFloat(float value);
// Reads a decimal integer that fills the whole text (leading/trailing blanks allowed).
bool ParseInt64(std::string_view text, long long* value);
bool ParseBool(std::string_view text, bool* value);

} // namespace jellyfin_sim::detail
