// Runs a fuzz target's entry point over files, so that the inputs that once failed (and the
// seeds) are checked in every build, sanitizers included, without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
  namespace fs = std::filesystem;
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i)
  {
    std::error_code error;
    if (!fs::exists(argv[i], error))
      continue;
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i], error))
    {
      for (const auto& entry : fs::recursive_directory_iterator(argv[i], error))
        if (entry.is_regular_file())
          files.push_back(entry.path());
    }
    else
      files.emplace_back(argv[i]);
    for (const auto& file : files)
    {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  // Also the empty input, which every parser must take.
  LLVMFuzzerTestOneInput(nullptr, 0);
  std::printf("replayed %zu inputs\n", replayed + 1);
  return 0;
}
