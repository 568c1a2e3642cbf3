#include "platform/temp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "platform/new_file.h"

namespace {

// Name clashes are retried; a few rounds only guard against a broken random source.
constexpr int kAttempts = 100;

std::string randomPart() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string text;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t bits = device();
    for (int j = 0; j < 4; ++j) {
      text += kHex[bits & 0xF];
      bits >>= 4;
    }
  }
  return text;
}

}  // namespace

tarvTempFile::tarvTempFile(tarvTempFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)) {
  other.path_.clear();
}

tarvTempFile& tarvTempFile::operator=(tarvTempFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
    other.path_.clear();
  }
  return *this;
}

tarvStatus tarvTempFile::close() {
  if (!file_) return {};
  std::FILE* file = file_.release();
  if (std::fclose(file) != 0) {
    return tarvFail("close " + tarvPathText(path_) + ": " + std::strerror(errno));
  }
  return {};
}

void tarvTempFile::discard() {
  file_.reset();
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
  }
}

tarvResult<tarvTempFile> tarvCreateTempFile(const std::filesystem::path& dir,
                                            std::string_view prefix, std::string_view suffix) {
  tarvError last("create temporary file: no attempt made");
  for (int i = 0; i < kAttempts; ++i) {
    const std::filesystem::path candidate =
        dir / tarvPath(std::string(prefix) + randomPart() + std::string(suffix));
    auto file = tarvCreateNewFile(candidate);
    if (file) return tarvTempFile(candidate, std::move(*file));
    last = file.error();
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) break;
  }
  return tarvFail(last);
}

tarvTempDir::tarvTempDir(tarvTempDir&& other) noexcept
    : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}

tarvTempDir& tarvTempDir::operator=(tarvTempDir&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

void tarvTempDir::discard() {
  if (owned_) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    owned_ = false;
  }
}

tarvResult<tarvTempDir> tarvCreateTempDir(const std::filesystem::path& dir,
                                          std::string_view prefix) {
  for (int i = 0; i < kAttempts; ++i) {
    const std::filesystem::path candidate = dir / tarvPath(std::string(prefix) + randomPart());
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      tarvTempDir owned(candidate);
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      if (ec) return tarvFail("mkdir " + tarvPathText(candidate) + ": " + ec.message());
      return owned;
    }
    if (ec) return tarvFail("mkdir " + tarvPathText(candidate) + ": " + ec.message());
  }
  return tarvFail("mkdir " + tarvPathText(dir / tarvPath(std::string(prefix))) +
                  "*: every name taken");
}
