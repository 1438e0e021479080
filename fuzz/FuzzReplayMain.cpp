// A stand-in for libFuzzer's driver in builds without it: feeds every file
// named on the command line (or found directly inside a named folder) to the
// target once. CTest runs it over each target's corpus, so inputs that once
// crashed a target stay regression tests in the ordinary test build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Hand over an exact-size heap copy so that a read past the end is caught
  // by AddressSanitizer, as under libFuzzer.
  std::vector<uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (!entry.is_regular_file()) continue;
        failures += RunFile(entry.path());
        ++count;
      }
    } else if (std::filesystem::exists(arg)) {
      failures += RunFile(arg);
      ++count;
    } else {
      // A target without its seed folder would otherwise pass with nothing run.
      std::fprintf(stderr, "replay: no such file or folder %s\n", arg.c_str());
      ++failures;
    }
  }
  std::printf("replay: %zu inputs\n", count);
  return failures == 0 ? 0 : 1;
}
