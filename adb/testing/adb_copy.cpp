/*
 * Copies an adb program into dir/sub, as adb.exe when the source ends in .exe and as adb
 * otherwise; disk failures leave as std::filesystem exceptions.
 */
#include "adb/testing/adb_copy.h"

#include "platform/file.h"

namespace tarv_test {

std::filesystem::path copyAdb(const std::filesystem::path& from, const std::filesystem::path& dir,
                              std::string_view sub) {
  const auto target = dir / tarvPath(sub);
  std::filesystem::create_directories(target);
  const auto to = target / (from.extension() == ".exe" ? "adb.exe" : "adb");
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  return to;
}

}  // namespace tarv_test
