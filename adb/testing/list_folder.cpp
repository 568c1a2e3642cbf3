#include "adb/testing/list_folder.h"

#include <algorithm>
#include <system_error>

#include "platform/file.h"

namespace tarv_test {

std::vector<std::string> listFolder(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(tarvPathText(e.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarv_test
