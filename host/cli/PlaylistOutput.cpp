#include "PlaylistOutput.h"

#include "Output.h"

namespace zelto::pvrhost
{

namespace
{

constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kGroupsWidth = 24;

void WriteProperties(JsonStream& json, const std::map<std::string, std::string>& properties)
{
  json.BeginObject();
  for (const auto& [key, value] : properties)
  {
    json.Key(key);
    json.String(value);
  }
  json.EndObject();
}

// Members in the order of a JSON object's sorted names, as the document writer puts them.
void WriteEntry(JsonStream& json, const nuvrel::M3UParser::Entry& stored)
{
  const nuvrel::M3UChannelInfo& info = stored.info;
  json.BeginObject();
  json.LiteralKey("catchupCorrection");
  json.Double(info.catchupCorrection);
  json.LiteralKey("catchupDays");
  json.Int(info.catchupDays);
  json.LiteralKey("catchupMode");
  json.Int(static_cast<int>(info.catchupMode));
  json.LiteralKey("catchupSource");
  json.String(info.catchupSource);
  json.LiteralKey("groups");
  json.BeginArray();
  for (const auto& group : info.groups)
    json.String(group);
  json.EndArray();
  json.LiteralKey("hasCatchup");
  json.Bool(info.hasCatchup);
  json.LiteralKey("kodiProps");
  WriteProperties(json, info.kodiProps);
  json.LiteralKey("logo");
  json.String(info.logo);
  json.LiteralKey("name");
  json.String(stored.name);
  json.LiteralKey("url");
  json.String(info.url);
  json.LiteralKey("zeltoProps");
  WriteProperties(json, info.zeltoProps);
  json.EndObject();
}

// The groups as the table shows them; only as much as the column can show is joined (a cut
// column ends in an ellipsis, so a little more than that is kept).
std::string JoinGroups(const std::vector<std::string>& groups)
{
  constexpr size_t kEnough = kGroupsWidth * 4 + 8; // code points take at most 4 bytes
  std::string text;
  for (const auto& group : groups)
  {
    if (!text.empty())
      text += "; ";
    text += group;
    if (text.size() > kEnough)
      break;
  }
  return text.empty() ? "-" : text;
}

} // namespace

void WritePlaylistJson(const nuvrel::M3UParser& parser, const std::string& location,
                       const std::string& result, const Redactor* redactor,
                       const JsonStream::Sink& sink)
{
  JsonStream json(sink, redactor);
  json.BeginObject();
  json.LiteralKey("entries");
  json.BeginArray();
  for (const auto& stored : parser.GetEntries())
    WriteEntry(json, stored);
  json.EndArray();
  json.LiteralKey("groups");
  json.BeginArray();
  for (const auto& group : parser.GetGroups())
    json.String(group);
  json.EndArray();
  json.LiteralKey("location");
  json.String(location);
  json.LiteralKey("result");
  json.String(result);
  json.EndObject();
  json.Finish();
  sink("\n");
}

void WritePlaylistText(const nuvrel::M3UParser& parser, const Redactor* redactor,
                       const JsonStream::Sink& sink)
{
  std::string out;
  std::string row;
  auto add = [&](const std::string& text)
  {
    if (redactor)
      redactor->AppendRedacted(out, text);
    else
      out += text;
    if (out.size() >= kChunkBytes)
    {
      sink(out);
      out.clear();
    }
  };
  const auto& entries = parser.GetEntries();
  if (!entries.empty())
    add(Column("Name", 32) + Column("Groups", kGroupsWidth) + Column("Catchup", 16) + "URL\n");
  for (const auto& stored : entries)
  {
    const nuvrel::M3UChannelInfo& info = stored.info;
    std::string catchup = "-";
    if (info.hasCatchup)
      catchup = "mode " + std::to_string(static_cast<int>(info.catchupMode)) + ", " +
                std::to_string(info.catchupDays) + " d";
    row = Column(stored.name, 32);
    row += Column(JoinGroups(info.groups), kGroupsWidth);
    row += Column(catchup, 16);
    row += info.url.empty() ? std::string("-") : info.url;
    row += '\n';
    add(row);
  }
  const size_t groups = parser.GetGroups().size();
  add(std::to_string(entries.size()) + " entr" + (entries.size() == 1 ? "y" : "ies") + ", " +
      std::to_string(groups) + " group" + (groups == 1 ? "" : "s") + "\n");
  if (!out.empty())
    sink(out);
}

} // namespace zelto::pvrhost
