/*
 * Creates the folder before registering its removal, so the time-out handler and the destructor
 * both work on a path already made.
 */
#include "base/testing/temp_folder.h"

#include <atomic>
#include <chrono>
#include <string>

namespace tarv_test {

TempFolder::TempFolder(std::string_view prefix) {
  static std::atomic<int> serial{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = std::filesystem::weakly_canonical(std::filesystem::temp_directory_path()) /
          (std::string(prefix) + std::to_string(stamp) + "-" + std::to_string(++serial));
  std::filesystem::create_directories(path_);
  // The handler keeps its own copy of the path, so it reads nothing from this object.
  removeOnTimeOut_.emplace([path = path_] {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  });
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarv_test
