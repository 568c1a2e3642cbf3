// Windows path cleaning: any text gives a path with back slashes only (but for the paths Windows
// takes verbatim), and cleaning it again changes nothing.

#include "fuzz/fuzz_input.h"
#include "platform/path_clean.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string once = tarvCleanWindowsPath(path);
  tarvFuzzCheck(!once.empty(), "a cleaned path is never empty");
  // Windows passes "\\?\" and "\??\" paths on as they stand, so they may keep their slashes.
  const bool verbatim = path.starts_with("\\\\?\\") || path.starts_with("\\??\\");
  tarvFuzzCheck(verbatim || once.find('/') == std::string::npos,
                "a cleaned path has back slashes only");
  tarvFuzzCheck(tarvCleanWindowsPath(once) == once, "cleaning a cleaned path changes nothing");
  return 0;
}
