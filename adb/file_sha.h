#pragma once
// SHA-256 digests as the pin writes them: 64 lower-case hexadecimal digits.

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace tarv_detail {
struct Sha256State;
}

// A running SHA-256 computation; owns its libgcrypt state. Movable, not copyable; one thread at
// a time; nothing blocks.
class tarvSha256 {
 public:
  // A fresh computation; fails only when libgcrypt cannot provide SHA-256.
  [[nodiscard]] static tarvResult<tarvSha256> start();
  tarvSha256(tarvSha256&&) noexcept;
  tarvSha256& operator=(tarvSha256&&) noexcept;
  ~tarvSha256();

  void update(std::span<const unsigned char> data);
  // The digest of everything so far, lower-case hexadecimal.
  [[nodiscard]] std::string hex() const;

 private:
  explicit tarvSha256(std::unique_ptr<tarv_detail::Sha256State> state);
  std::unique_ptr<tarv_detail::Sha256State> state_;
};

// Hashes the file's whole content by streaming; an open or read error is returned unchanged.
// The file is closed on every way out. Blocks on file I/O; any thread.
[[nodiscard]] tarvResult<std::string> tarvFileSHA(const std::filesystem::path& path);
