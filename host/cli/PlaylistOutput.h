// What `pvrhost playlist` prints, written entry by entry to a sink: the JSON document and the
// text table are never built whole, so a playlist of a million entries costs little beyond
// parsing it.
#pragma once

#include "JsonStream.h"

#include <playlist/M3UParser.h>
#include <string>

namespace zelto::pvrhost
{

// `redactor` null: as they are (--reveal-secrets).
void WritePlaylistJson(const nuvrel::M3UParser& parser, const std::string& location,
                       const std::string& result, const Redactor* redactor,
                       const JsonStream::Sink& sink);
void WritePlaylistText(const nuvrel::M3UParser& parser, const Redactor* redactor,
                       const JsonStream::Sink& sink);

} // namespace zelto::pvrhost
