// pin-platform-tools ARCHIVE URL
// Prints the "platform_tools" object of the kit's configuration for a downloaded platform-tools
// archive: the URL as given, the archive's SHA-256, the SHA-256 of each pinned file, read from its
// entry "platform-tools/<name>" the same way the kit unpacks it, and the lengths of both, which
// bound what the kit downloads and unpacks.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adb/file_sha.h"
#include "adb/tools_archive.h"
#include "platform/file.h"

namespace {

constexpr const char* kPinned[] = {"adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll"};

struct EntryPin {
  std::string digest;
  std::uint64_t size = 0;
};

tarvResult<EntryPin> entryPin(const tarvToolsArchive& archive, const std::string& name) {
  const std::string entryName = "platform-tools/" + name;
  const auto index = archive.findRegular(entryName);
  if (!index) return tarvFail(entryName + ": no such regular file in the archive");
  auto entry = archive.openEntry(*index);
  if (!entry) return tarvFail(entry.error());
  auto sha = tarvSha256::start();
  if (!sha) return tarvFail(sha.error());
  std::vector<unsigned char> buffer(64 * 1024);
  std::uint64_t size = 0;
  for (;;) {
    auto n = entry->read(buffer);
    if (!n) return tarvFail(n.error());
    if (*n == 0) break;
    sha->update(std::span(buffer.data(), *n));
    size += *n;
  }
  if (auto closed = entry->close(); !closed) return tarvFail(closed.error());
  return EntryPin{sha->hex(), size};
}

int fail(const std::string& text) {
  std::fprintf(stderr, "pin-platform-tools: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pin-platform-tools ARCHIVE URL\n");
    return 2;
  }
  const auto path = tarvPath(argv[1]);
  const std::string url = argv[2];

  const auto digest = tarvFileSHA(path);
  if (!digest) return fail(digest.error().message());
  auto archive = tarvToolsArchive::open(path);
  if (!archive) return fail(archive.error().message());

  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(tarvPathText(path) + ": " + ec.message());

  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  nlohmann::ordered_json sizes = nlohmann::ordered_json::object();
  for (const char* name : kPinned) {
    const auto file = entryPin(*archive, name);
    if (!file) return fail(file.error().message());
    files[name] = file->digest;
    sizes[name] = file->size;
  }
  nlohmann::ordered_json pin;
  pin["url"] = url;
  pin["sha256"] = *digest;
  pin["files"] = files;
  pin["size"] = size;
  pin["sizes"] = sizes;
  std::printf("%s\n", pin.dump().c_str());
  return 0;
}
