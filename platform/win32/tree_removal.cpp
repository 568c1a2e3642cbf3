#include "platform/tree_removal.h"

#include <windows.h>

#include <string>

#include "base/unique_handle.h"
#include "platform/file.h"
#include "platform/win32/link_check.h"
#include "platform/win32/win_error.h"

namespace {

struct FindTraits {
  using type = HANDLE;
  static inline const HANDLE invalid = INVALID_HANDLE_VALUE;
  static void close(HANDLE h) { FindClose(h); }
};

void note(tarvStatus& first, const std::wstring& path, DWORD code) {
  if (first)
    first = tarvFail(tarvWinError("remove " + tarvPathText(std::filesystem::path(path)), code));
}

// Read-only entries cannot be deleted until the attribute is cleared.
bool removeEntry(const std::wstring& path, bool folder) {
  auto once = [&] { return folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()); };
  if (once()) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return once() != 0;
}

// A reparse point (junction, symbolic link, mount point) is removed itself, never entered.
void removeUnder(const std::wstring& path, DWORD attributes, const tarvIsLink& isLink,
                 tarvStatus& first) {
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder && !isLink(path, attributes)) {
    WIN32_FIND_DATAW data;
    const tarvUniqueHandle<FindTraits> find(FindFirstFileExW(
        (path + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (!find) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND) note(first, path, code);
    } else {
      do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        removeUnder(path + L"\\" + name, data.dwFileAttributes, isLink, first);
      } while (FindNextFileW(find.get(), &data));
    }
  }
  if (!removeEntry(path, folder)) note(first, path, GetLastError());
}

}  // namespace

bool tarvHasReparsePoint(const std::wstring&, DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

tarvStatus tarvRemoveTree(const std::filesystem::path& path) {
  return tarvRemoveTreeWith(path, tarvHasReparsePoint);
}

tarvStatus tarvRemoveTreeWith(const std::filesystem::path& path, const tarvIsLink& isLink) {
  const std::wstring wide = path.wstring();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return tarvFail(tarvWinError("remove " + tarvPathText(path), code));
  }
  tarvStatus first;
  removeUnder(wide, attributes, isLink, first);
  return first;
}
