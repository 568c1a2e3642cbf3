#pragma once
// Temporary files and folders that are removed on every way out of their scope.

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "platform/file.h"

// Owns a new file and its name: closes and deletes it when destroyed. Movable, not copyable;
// one thread at a time.
class tarvTempFile {
 public:
  tarvTempFile(tarvTempFile&& other) noexcept;
  tarvTempFile& operator=(tarvTempFile&& other) noexcept;
  tarvTempFile(const tarvTempFile&) = delete;
  tarvTempFile& operator=(const tarvTempFile&) = delete;
  ~tarvTempFile() { discard(); }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The open stream; null once closed.
  [[nodiscard]] std::FILE* file() const { return file_.get(); }
  // Closes the stream (the file stays until destruction); "close <path>: <system text>".
  [[nodiscard]] tarvStatus close();

 private:
  friend tarvResult<tarvTempFile> tarvCreateTempFile(const std::filesystem::path&, std::string_view,
                                                     std::string_view);
  tarvTempFile(std::filesystem::path path, tarvFilePtr file)
      : path_(std::move(path)), file_(std::move(file)) {}
  void discard();
  std::filesystem::path path_;
  tarvFilePtr file_;
};

// Creates dir/<prefix><random><suffix> with tarvCreateNewFile (owner-only, open for writing).
// Blocks on file I/O; any thread.
[[nodiscard]] tarvResult<tarvTempFile> tarvCreateTempFile(const std::filesystem::path& dir,
                                                          std::string_view prefix,
                                                          std::string_view suffix);

// Owns a new folder: removes it with everything in it when destroyed, unless release()d.
// Movable, not copyable; one thread at a time.
class tarvTempDir {
 public:
  tarvTempDir(tarvTempDir&& other) noexcept;
  tarvTempDir& operator=(tarvTempDir&& other) noexcept;
  tarvTempDir(const tarvTempDir&) = delete;
  tarvTempDir& operator=(const tarvTempDir&) = delete;
  ~tarvTempDir() { discard(); }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Gives up ownership (the folder was renamed or handed on); the path stays readable.
  void release() { owned_ = false; }

 private:
  friend tarvResult<tarvTempDir> tarvCreateTempDir(const std::filesystem::path&, std::string_view);
  explicit tarvTempDir(std::filesystem::path path) : path_(std::move(path)), owned_(true) {}
  void discard();
  std::filesystem::path path_;
  bool owned_ = false;
};

// Creates dir/<prefix><random> as a new folder that only its owner may enter; the error is
// "mkdir <path>: <system text>". Blocks on file I/O; any thread.
[[nodiscard]] tarvResult<tarvTempDir> tarvCreateTempDir(const std::filesystem::path& dir,
                                                        std::string_view prefix);
