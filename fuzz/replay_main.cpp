// Runs a fuzz target once over each file of its committed corpus, without a fuzzer: the plain
// build of every target in the test presets. Arguments are files or folders (not recursive).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_input.h"

namespace {

bool replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
    return false;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  // A fresh copy of exactly the input's size, so a read past it is caught as in libFuzzer.
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  // Named first: a broken property aborts the program with no other word of which input it was.
  std::fprintf(stderr, "%s\n", file.string().c_str());
  (void)LLVMFuzzerTestOneInput(data.data(), data.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool any = false;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::directory_iterator(arg)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(arg);
    }
    for (const auto& f : files) {
      if (!replay(f)) return 1;
      any = true;
    }
  }
  if (!any) {
    std::fprintf(stderr, "no corpus input found\n");
    return 1;
  }
  return 0;
}
