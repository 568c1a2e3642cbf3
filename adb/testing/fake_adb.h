#pragma once
// The fake adb program (fake-adb/main.cpp) installed in a test's work folder, with its settings
// and the log of how it was called.

#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/temp_folder.h"

namespace tarv_test {

// Owns a fresh work folder with the fake adb as platform-tools/adb(.exe) and its fake-adb.conf.
// Blocks on the disk; one thread at a time.
class FakeAdb {
 public:
  // `conf` holds the program's key=value lines (see fake-adb/main.cpp).
  explicit FakeAdb(const std::string& conf = "");

  // Replaces the settings; the next call of the program reads them.
  void configure(const std::string& conf) const;
  [[nodiscard]] const std::filesystem::path& adb() const { return adb_; }
  [[nodiscard]] const std::filesystem::path& work() const { return dir_.path(); }
  // One entry per finished call, in order: its "arg" or "env" lines (by `kind`).
  [[nodiscard]] std::vector<std::vector<std::string>> calls(const std::string& kind) const;

 private:
  TempFolder dir_{"tarv-adb-"};
  std::filesystem::path adb_;
};

}  // namespace tarv_test
