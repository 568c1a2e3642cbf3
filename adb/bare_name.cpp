#include "adb/bare_name.h"

bool tarvIsBareName(std::string_view name) {
  if (name.empty()) return false;
  if (name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos) return false;
  // A drive letter and colon make "C:adb.exe" a path relative to that drive's folder.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return false;
  }
  // These name a folder, never a file inside it.
  if (name == "." || name == "..") return false;
  return true;
}
