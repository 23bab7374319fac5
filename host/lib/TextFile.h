// Small file helpers shared by the host: whole-file reads and atomic replacement.
#pragma once

#include <string>

namespace zelto::host
{

// Reads a whole file. False with "<path>: <reason>" in `error`.
bool ReadTextFile(const std::string& path, std::string& text, std::string& error);

// Replaces `path` atomically: a temporary file beside it is written, flushed to disk and
// renamed over the target, so a reader sees either the old or the new content.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error);

// Creates a folder and its parents; true when it exists afterwards.
bool CreateDirectories(const std::string& path, std::string& error);

// Local time as "YYYYmmdd-HHMMSS", for names of files kept aside.
std::string FileTimestamp();

} // namespace zelto::host
