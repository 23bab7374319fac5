// The host's reader of a profile's stored settings file, against the add-on's own setting
// definitions: whatever the file holds, reading it must neither crash nor lose the file.
#include <lib/Settings.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

std::string ReadAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string& Definitions()
{
  static const std::string xml = ReadAll(ZELTO_SOURCE_DIR "/pvr.zelto/resources/settings.xml");
  return xml;
}

// One folder per process, removed when the process ends.
struct WorkFolder
{
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("zelto-fuzz-settings-" + std::to_string(getpid()));
  WorkFolder() { std::filesystem::create_directories(path); }
  ~WorkFolder()
  {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const WorkFolder work;
  const auto& folder = work.path;
  const auto file = folder / "settings.xml";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  zelto::host::Settings settings;
  std::string error;
  if (!settings.ParseDefinitions(Definitions(), error))
    __builtin_trap(); // the add-on's own definitions must always parse
  settings.OpenValues(file.string());
  for (const auto& definition : settings.Definitions())
    settings.IsSecret(definition.id);

  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    std::filesystem::remove(entry.path(), ignored);
  return 0;
}
