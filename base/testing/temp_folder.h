#pragma once
// A fresh folder for one test, removed with everything in it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/testing/case_limit.h"

namespace tarv_test {

// Owns a new folder under the system's temporary folder, named `prefix` plus a unique suffix,
// with its path canonical (no 8.3 names, no links). Removes it on destruction, and when the
// case runs over its bound; a removal that fails is ignored. Constructs and destroys on any thread;
// blocks on the disk.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "tarv-test-");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<AtTimeOut> removeOnTimeOut_;
};

}  // namespace tarv_test
