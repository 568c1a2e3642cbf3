#include "adb/case_fold.h"

#include <algorithm>
#include <cstdint>

namespace {

struct tarvFoldPair {
  char32_t from;
  char32_t to;
};

#include "case_fold_table.inc"

// Values past the Unicode range stand for single invalid bytes.
constexpr char32_t kInvalidByteBase = 0x110000;

// Decodes one code point at `at` and advances; strict UTF-8 (no overlong forms, no surrogates).
char32_t next(std::string_view s, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return std::uint8_t(s[i]); };
  const std::uint8_t b0 = byte(at);
  std::size_t len = b0 < 0x80           ? 1
                    : (b0 >> 5) == 0x6  ? 2
                    : (b0 >> 4) == 0xE  ? 3
                    : (b0 >> 3) == 0x1E ? 4
                                        : 0;
  if (len == 1) {
    ++at;
    return b0;
  }
  if (len == 0 || at + len > s.size()) return kInvalidByteBase + byte(at++);
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const std::uint8_t b = byte(at + i);
    if ((b & 0xC0) != 0x80) return kInvalidByteBase + byte(at++);
    c = (c << 6) | (b & 0x3F);
  }
  const char32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return kInvalidByteBase + byte(at++);
  }
  at += len;
  return c;
}

}  // namespace

char32_t tarvFoldRune(char32_t c) {
  const auto* end = std::end(kTarvFoldTable);
  const auto* it = std::lower_bound(std::begin(kTarvFoldTable), end, c,
                                    [](const tarvFoldPair& p, char32_t v) { return p.from < v; });
  return it != end && it->from == c ? it->to : c;
}

bool tarvEqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (tarvFoldRune(next(a, i)) != tarvFoldRune(next(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}
