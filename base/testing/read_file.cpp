/*
 * Moves whole files between disk and string in binary mode, so bytes pass unchanged.
 */
#include "base/testing/read_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarv_test {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  // Not checked: if the folder is missing, opening the file fails and is reported below.
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closed before the check, so that a failed final flush counts too.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path.string();
}

}  // namespace tarv_test
