#pragma once
// Files opened by UTF-8 paths on every target.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

struct tarvFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
// Owner of an open C stream.
using tarvFilePtr = std::unique_ptr<std::FILE, tarvFileCloser>;

// A path from UTF-8 text, and back; paths are std::filesystem::path everywhere.
[[nodiscard]] std::filesystem::path tarvPath(std::string_view utf8);
[[nodiscard]] std::string tarvPathText(const std::filesystem::path& path);

// fopen with a UTF-8-safe path (wide on Windows); the error is the system's text.
[[nodiscard]] tarvResult<tarvFilePtr> tarvOpenFile(const std::filesystem::path& path,
                                                   const char* mode);
