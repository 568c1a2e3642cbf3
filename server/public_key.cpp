#include "server/public_key.h"

#include <cstdint>
#include <optional>
#include <string>

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict Base64 with padding; anything else (blanks, URL alphabet, loose bits) is refused.
std::optional<std::string> decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > 400) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;
      v[j] = sextet(c);
      if (v[j] < 0) return std::nullopt;
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) return std::nullopt;
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::optional<std::string_view> field(std::string_view& rest) {
  if (rest.size() < 4) return std::nullopt;
  const auto b = [&](int i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(rest[i]));
  };
  const std::uint32_t n = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  if (rest.size() - 4 < n) return std::nullopt;
  const std::string_view f = rest.substr(4, n);
  rest.remove_prefix(4 + n);
  return f;
}

}  // namespace

bool tarvIsEd25519Blob(std::string_view base64) {
  const auto blob = decode(base64);
  if (!blob) return false;
  std::string_view rest = *blob;
  const auto type = field(rest);
  const auto key = field(rest);
  return type && key && rest.empty() && *type == kTarvRelayKeyType && key->size() == 32;
}
