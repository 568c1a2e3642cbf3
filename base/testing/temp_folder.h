#pragma once
// A fresh folder for one test, removed with everything in it.

#include <filesystem>
#include <string_view>

namespace tarv_test {

// Owns a new folder under the system's temporary folder, named `prefix` plus a unique suffix,
// with its path canonical (no 8.3 names, no links). Removes it on destruction; a removal that
// fails is ignored. Constructs and destroys on any thread; blocks on the disk.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "tarv-test-");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarv_test
