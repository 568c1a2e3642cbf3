// check-config FILE
// Checks a release configuration before it is built into the program: prints each problem on
// its own line, naming its field, and exits 1; exits 0 when the file is ready for a release.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/check-config/release_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: check-config FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "check-config: cannot read %s\n", argv[1]);
    return 2;
  }
  const auto problems = tarvCheckReleaseConfig(text.str());
  for (const auto& line : problems) std::printf("%s\n", line.c_str());
  if (!problems.empty()) return 1;
  std::printf("%s: ready for a release\n", argv[1]);
  return 0;
}
