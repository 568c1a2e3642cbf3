// check-config [--test-release] FILE
// Checks a release configuration before it is built into the program: prints each problem on
// its own line, naming its field, and exits 1; exits 0 when the file is ready for a release.
// --test-release: a release for the stand-ins on this machine, which may name loopback and
// private addresses and carry digests of zeros; never one for owners.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/check-config/release_check.h"

int main(int argc, char** argv) {
  auto kind = tarvReleaseKind::Owner;
  if (argc == 3 && std::string_view(argv[1]) == "--test-release") {
    kind = tarvReleaseKind::Test;
    ++argv;
    --argc;
  }
  if (argc != 2 || std::string_view(argv[1]).starts_with("-")) {
    std::fprintf(stderr, "usage: check-config [--test-release] FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "check-config: cannot read %s\n", argv[1]);
    return 2;
  }
  const auto problems = tarvCheckReleaseConfig(text.str(), kind);
  for (const auto& line : problems) std::printf("%s\n", line.c_str());
  if (!problems.empty()) return 1;
  std::printf("%s: ready for a %s\n", argv[1],
              kind == tarvReleaseKind::Test ? "test release (not for owners)" : "release");
  return 0;
}
