// Unpacking pinned files from a platform-tools archive into a fresh temporary folder, as the kit
// does: the first line is one more pinned name (next to the real ones), the rest the ZIP file.
// Whatever the archive holds, nothing lands anywhere but the pinned names in the staging folder.

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>

#include "adb/bare_name.h"
#include "adb/tools_archive.h"
#include "fuzz/fuzz_input.h"
#include "platform/new_file.h"
#include "platform/temp_file.h"

namespace {

// Copies one entry into a new file, as far as the archive lets it.
void unpack(const tarvToolsArchive& archive, std::uint64_t index,
            const std::filesystem::path& target) {
  auto entry = archive.openEntry(index);
  if (!entry) return;
  auto file = tarvCreateNewFile(target, tarvNewFileKind::program);
  tarvFuzzCheck(file.has_value(), "a pinned name is new in the staging folder");
  std::array<unsigned char, 16 * 1024> buffer{};
  for (;;) {
    auto n = entry->read(buffer);
    if (!n || *n == 0) break;
    tarvFuzzCheck(std::fwrite(buffer.data(), 1, *n, file->get()) == *n, "the copy is written");
  }
  (void)entry->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvFuzzInput in(data, size);
  std::vector<std::string> names{"adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll"};
  if (const auto extra = in.field('\n'); tarvIsBareName(extra) && extra != "archive.zip") {
    names.emplace_back(extra);
  }

  auto root = tarvCreateTempDir(std::filesystem::temp_directory_path(), "tarv-fuzz-archive-");
  tarvFuzzCheck(root.has_value(), "a temporary folder can be made");
  const auto zipPath = root->path() / "archive.zip";
  {
    auto file = tarvCreateNewFile(zipPath);
    tarvFuzzCheck(file.has_value(), "the archive file can be made");
    const auto bytes = in.rest();
    tarvFuzzCheck(std::fwrite(bytes.data(), 1, bytes.size(), file->get()) == bytes.size(),
                  "the archive is written");
  }
  auto stage = tarvCreateTempDir(root->path(), "stage-");
  tarvFuzzCheck(stage.has_value(), "a staging folder can be made");

  if (auto archive = tarvToolsArchive::open(zipPath)) {
    std::set<std::string> done;
    for (const auto& name : names) {
      if (!done.insert(name).second) continue;
      if (const auto index = archive->findRegular("platform-tools/" + name)) {
        unpack(*archive, *index, stage->path() / tarvPath(name));
      }
    }
  }

  for (const auto& e : std::filesystem::recursive_directory_iterator(root->path())) {
    const auto& p = e.path();
    if (p == zipPath || p == stage->path()) continue;
    tarvFuzzCheck(p.parent_path() == stage->path(), "nothing outside the staging folder");
    tarvFuzzCheck(e.is_regular_file() && !e.is_symlink(), "only regular files are unpacked");
    const auto name = p.filename().string();
    tarvFuzzCheck(std::find(names.begin(), names.end(), name) != names.end(),
                  "only pinned names are unpacked");
  }
  return 0;
}
