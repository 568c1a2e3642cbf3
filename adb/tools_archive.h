#pragma once
// Reading pinned files out of a platform-tools ZIP archive.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"

struct zip;
struct zip_file;

// Whether a central-directory entry is a regular file, judged from the system that made it and
// its external attributes: Unix (and macOS) mode bits must say regular file, or give no type;
// DOS/Windows attributes must not say folder; a name ending in "/" is a folder. Pure; any thread.
[[nodiscard]] bool tarvZipEntryIsRegular(std::uint8_t madeBy, std::uint32_t externalAttributes,
                                         std::string_view name);

// One entry open for reading; owns libzip's handle on it. Movable; one thread at a time.
class tarvZipEntry {
 public:
  tarvZipEntry(tarvZipEntry&& other) noexcept;
  tarvZipEntry& operator=(tarvZipEntry&& other) noexcept;
  tarvZipEntry(const tarvZipEntry&) = delete;
  tarvZipEntry& operator=(const tarvZipEntry&) = delete;
  ~tarvZipEntry();

  // Up to buffer.size() bytes of the content; 0 at its end. libzip's error (a CRC mismatch
  // among them) names the entry. Blocks on file I/O.
  [[nodiscard]] tarvResult<std::size_t> read(std::span<unsigned char> buffer);
  // Closes the entry; the error libzip reports on closing.
  [[nodiscard]] tarvStatus close();

 private:
  friend class tarvToolsArchive;
  tarvZipEntry(zip_file* file, std::string name) : file_(file), name_(std::move(name)) {}
  zip_file* file_ = nullptr;
  std::string name_;
};

// An open archive, read only; owns the libzip handle and the open file under it. Movable, not
// copyable; one thread at a time.
class tarvToolsArchive {
 public:
  // Opens the file (UTF-8-safe paths on Windows) as a ZIP archive; the open or libzip error.
  // Blocks on file I/O.
  [[nodiscard]] static tarvResult<tarvToolsArchive> open(const std::filesystem::path& path);

  tarvToolsArchive(tarvToolsArchive&& other) noexcept;
  tarvToolsArchive& operator=(tarvToolsArchive&& other) noexcept;
  tarvToolsArchive(const tarvToolsArchive&) = delete;
  tarvToolsArchive& operator=(const tarvToolsArchive&) = delete;
  ~tarvToolsArchive();

  // The index of the first entry, in central-directory order, whose raw name is exactly `name`,
  // provided it is a regular file; nothing when there is none or that first one is irregular.
  [[nodiscard]] std::optional<std::uint64_t> findRegular(std::string_view name) const;
  // Opens the entry at `index` for reading; libzip's error names the entry.
  [[nodiscard]] tarvResult<tarvZipEntry> openEntry(std::uint64_t index) const;

 private:
  explicit tarvToolsArchive(zip* archive) : archive_(archive) {}
  zip* archive_ = nullptr;
};
