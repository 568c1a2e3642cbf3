// The removal's own Windows links: a junction (a mount-point reparse point), made the way
// mklink /J makes one, which needs no privilege; and, where the system makes no reparse points
// at all (Wine), the removal's link check replaced, so that what it calls a link is shown to
// be removed and never entered there too.

#include <windows.h>

#include <gtest/gtest.h>
#include <winioctl.h>

#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/temp_file.h"
#include "platform/tree_removal.h"
#include "platform/win32/link_check.h"

namespace {

namespace fs = std::filesystem;

// The mount-point form of REPARSE_DATA_BUFFER (ntifs.h, which user mode does not get).
struct MountPointHeader {
  DWORD ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
};

// Makes `link` a new folder that is a junction to `target`; the system's error otherwise.
DWORD makeJunction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return GetLastError();
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  // Both names end in a NUL that the lengths leave out.
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<char> buf(sizeof(MountPointHeader) + names);
  auto* header = reinterpret_cast<MountPointHeader*>(buf.data());
  header->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  header->ReparseDataLength = static_cast<WORD>(buf.size() - 8);
  header->SubstituteNameOffset = 0;
  header->SubstituteNameLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  header->PrintNameOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  header->PrintNameLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
  auto* text = reinterpret_cast<wchar_t*>(buf.data() + sizeof(MountPointHeader));
  substitute.copy(text, substitute.size());
  print.copy(text + substitute.size() + 1, print.size());
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(),
                                  static_cast<DWORD>(buf.size()), nullptr, 0, &returned, nullptr);
  const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  return err;
}

bool isReparsePoint(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction, at the top or inside, goes away as a link; what it points at stays whole.
TEST(TreeRemovalWin32Test, JunctionsAreRemovedNeverFollowed) {
  auto made = tarvCreateTempDir(fs::temp_directory_path(), "tarv-tree-test-");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const fs::path dir = made->path();
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "deep");
  std::ofstream(outside / "deep" / "keep.txt") << "x";
  const fs::path top = dir / "session-2";
  fs::create_directories(top / "a");
  std::ofstream(top / "a" / "own.txt") << "x";
  const DWORD junction = makeJunction(top / "inner-junction", outside);
  if (junction == ERROR_NOT_SUPPORTED || junction == ERROR_INVALID_FUNCTION) {
    GTEST_SKIP() << "this system makes no reparse points (error " << junction
                 << "); WhatTheCheckCallsALinkIsNeverEntered covers the removal here";
  }
  ASSERT_EQ(junction, DWORD{ERROR_SUCCESS});
  ASSERT_EQ(makeJunction(dir / "session-junction", outside), DWORD{ERROR_SUCCESS});
  // The links are real: through them the outside files show.
  ASSERT_TRUE(isReparsePoint(top / "inner-junction"));
  ASSERT_TRUE(fs::exists(top / "inner-junction" / "deep" / "keep.txt"));

  EXPECT_TRUE(tarvRemoveTree(top));
  EXPECT_TRUE(tarvRemoveTree(dir / "session-junction"));
  EXPECT_FALSE(fs::exists(top));
  EXPECT_EQ(GetFileAttributesW((dir / "session-junction").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(fs::exists(outside / "deep" / "keep.txt"));
}

// The check itself: the reparse-point flag, whatever else the entry is.
TEST(TreeRemovalWin32Test, TheLinkCheckIsTheReparsePointFlag) {
  EXPECT_TRUE(tarvHasReparsePoint(L"j", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  EXPECT_TRUE(tarvHasReparsePoint(L"s", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(tarvHasReparsePoint(L"d", FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(tarvHasReparsePoint(L"f", FILE_ATTRIBUTE_NORMAL));
}

// An entry the check calls a link is removed as one, never emptied first: here a real folder
// stands for the link, so the removal fails on it and what lies under it stays, at the top and
// inside, while the rest goes.
TEST(TreeRemovalWin32Test, WhatTheCheckCallsALinkIsNeverEntered) {
  auto made = tarvCreateTempDir(fs::temp_directory_path(), "tarv-tree-test-");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const fs::path dir = made->path();
  const fs::path top = dir / "session-3";
  fs::create_directories(top / "a");
  std::ofstream(top / "a" / "own.txt") << "x";
  fs::create_directories(top / "inner-link" / "deep");
  std::ofstream(top / "inner-link" / "deep" / "keep.txt") << "x";
  fs::create_directories(dir / "session-link");
  std::ofstream(dir / "session-link" / "keep.txt") << "x";
  const auto isLink = [](const std::wstring& path, DWORD attributes) {
    return path.ends_with(L"-link") || tarvHasReparsePoint(path, attributes);
  };

  const tarvStatus inner = tarvRemoveTreeWith(top, isLink);
  ASSERT_FALSE(inner);
  EXPECT_NE(inner.error().message().find("inner-link"), std::string::npos)
      << inner.error().message();
  EXPECT_TRUE(fs::exists(top / "inner-link" / "deep" / "keep.txt"));
  EXPECT_FALSE(fs::exists(top / "a"));

  const tarvStatus atTop = tarvRemoveTreeWith(dir / "session-link", isLink);
  EXPECT_FALSE(atTop);
  EXPECT_TRUE(fs::exists(dir / "session-link" / "keep.txt"));
}

}  // namespace
