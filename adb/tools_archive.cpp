#include "adb/tools_archive.h"

#include <zip.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/file.h"

namespace {

constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixRegular = 0100000;
constexpr std::uint32_t kDosDirectory = 0x10;

std::string zipErrorText(zip_error_t* error) {
  return zip_error_strerror(error);
}

}  // namespace

bool tarvZipEntryIsRegular(std::uint8_t madeBy, std::uint32_t externalAttributes,
                           std::string_view name) {
  if (!name.empty() && name.back() == '/') return false;
  switch (madeBy) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X: {
      // The high half holds st_mode. No type at all is what some tools write for a plain file.
      const std::uint32_t type = (externalAttributes >> 16) & kUnixTypeMask;
      return type == 0 || type == kUnixRegular;
    }
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
      return (externalAttributes & kDosDirectory) == 0;
    default:
      return true;
  }
}

tarvZipEntry::tarvZipEntry(tarvZipEntry&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), name_(std::move(other.name_)) {}

tarvZipEntry& tarvZipEntry::operator=(tarvZipEntry&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) zip_fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

tarvZipEntry::~tarvZipEntry() {
  if (file_ != nullptr) zip_fclose(file_);
}

tarvResult<std::size_t> tarvZipEntry::read(std::span<unsigned char> buffer) {
  if (file_ == nullptr) return tarvFail("read " + name_ + ": entry closed");
  const zip_int64_t n = zip_fread(file_, buffer.data(), buffer.size());
  if (n < 0) return tarvFail("read " + name_ + ": " + zipErrorText(zip_file_get_error(file_)));
  return static_cast<std::size_t>(n);
}

tarvStatus tarvZipEntry::close() {
  if (file_ == nullptr) return {};
  const int code = zip_fclose(std::exchange(file_, nullptr));
  if (code != 0) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = "close " + name_ + ": " + zipErrorText(&error);
    zip_error_fini(&error);
    return tarvFail(std::move(text));
  }
  return {};
}

tarvResult<tarvToolsArchive> tarvToolsArchive::open(const std::filesystem::path& path) {
  // Our own stream, so the path goes through the wide-character API on Windows.
  auto file = tarvOpenFile(path, "rb");
  if (!file) return tarvFail(file.error());
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file->get(), 0, -1, &error);
  if (source == nullptr) {
    std::string text = "open archive " + tarvPathText(path) + ": " + zipErrorText(&error);
    zip_error_fini(&error);
    return tarvFail(std::move(text));
  }
  file->release();  // the source owns the stream now
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    std::string text = "open archive " + tarvPathText(path) + ": " + zipErrorText(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return tarvFail(std::move(text));
  }
  zip_error_fini(&error);
  return tarvToolsArchive(archive);
}

tarvToolsArchive::tarvToolsArchive(tarvToolsArchive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)) {}

tarvToolsArchive& tarvToolsArchive::operator=(tarvToolsArchive&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
  }
  return *this;
}

tarvToolsArchive::~tarvToolsArchive() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::optional<std::uint64_t> tarvToolsArchive::findRegular(std::string_view name) const {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* entryName = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    if (entryName == nullptr || name != entryName) continue;
    // Only the first entry of that name counts, whatever it turns out to be.
    zip_uint8_t madeBy = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &madeBy, &attributes) != 0) {
      return std::nullopt;
    }
    if (!tarvZipEntryIsRegular(madeBy, attributes, entryName)) return std::nullopt;
    return index;
  }
  return std::nullopt;
}

tarvResult<tarvZipEntry> tarvToolsArchive::openEntry(std::uint64_t index) const {
  const char* rawName = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
  std::string name = rawName != nullptr ? rawName : "entry " + std::to_string(index);
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) {
    return tarvFail("open " + name + ": " + zipErrorText(zip_get_error(archive_)));
  }
  return tarvZipEntry(file, std::move(name));
}
