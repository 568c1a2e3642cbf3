#include "adb/file_sha.h"

#include <gcrypt.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/file.h"

namespace tarv_detail {
struct Sha256State {
  gcry_md_hd_t md = nullptr;
  ~Sha256State() {
    if (md != nullptr) gcry_md_close(md);
  }
};
}  // namespace tarv_detail

namespace {

// libgcrypt wants one initialisation per process; whoever comes first (libssh or us) does it.
void gcryptReady() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_control(GCRYCTL_ANY_INITIALIZATION_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

}  // namespace

tarvSha256::tarvSha256(std::unique_ptr<tarv_detail::Sha256State> state)
    : state_(std::move(state)) {}
tarvSha256::tarvSha256(tarvSha256&&) noexcept = default;
tarvSha256& tarvSha256::operator=(tarvSha256&&) noexcept = default;
tarvSha256::~tarvSha256() = default;

tarvResult<tarvSha256> tarvSha256::start() {
  gcryptReady();
  auto state = std::make_unique<tarv_detail::Sha256State>();
  if (const gcry_error_t err = gcry_md_open(&state->md, GCRY_MD_SHA256, 0); err != 0) {
    return tarvFail(std::string("sha256: ") + gcry_strerror(err));
  }
  return tarvSha256(std::move(state));
}

void tarvSha256::update(std::span<const unsigned char> data) {
  if (!data.empty()) gcry_md_write(state_->md, data.data(), data.size());
}

std::string tarvSha256::hex() const {
  static constexpr char kHex[] = "0123456789abcdef";
  // gcry_md_read finalises a computation; read from a copy so this one may go on.
  gcry_md_hd_t copy = nullptr;
  std::string text;
  if (gcry_md_copy(&copy, state_->md) != 0) return text;
  const unsigned char* digest = gcry_md_read(copy, GCRY_MD_SHA256);
  const unsigned int length = gcry_md_get_algo_dlen(GCRY_MD_SHA256);
  for (unsigned int i = 0; digest != nullptr && i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  gcry_md_close(copy);
  return text;
}

tarvResult<std::string> tarvFileSHA(const std::filesystem::path& path) {
  auto sha = tarvSha256::start();
  if (!sha) return tarvFail(sha.error());
  auto file = tarvOpenFile(path, "rb");
  if (!file) return tarvFail(file.error());
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), file->get());
    if (n > 0) sha->update(std::span<const unsigned char>(buffer.data(), n));
    if (n < buffer.size()) {
      if (std::ferror(file->get())) {
        return tarvFail("read " + tarvPathText(path) + ": " + std::strerror(errno));
      }
      break;
    }
  }
  return sha->hex();
}
