#pragma once
// What every fuzz target shares: the entry libFuzzer calls, a check that stops the run with a
// crash the fuzzer keeps, and a reader that cuts one input into the fields a target needs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Aborts (a crash to libFuzzer and to the corpus replay) when a property does not hold.
inline void tarvFuzzCheck(bool ok, const char* property) {
  if (ok) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

// Reads an input front to back: single bytes for choices, then texts split at a separator, so
// that a few bytes in front steer the target and the rest is the parser's text. A plain value.
class tarvFuzzInput {
 public:
  tarvFuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, or 0 past the end.
  [[nodiscard]] std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // The next two bytes, high byte first (0 for each one past the end).
  [[nodiscard]] int pair() {
    const int high = byte();
    return high << 8 | byte();
  }
  // The text up to the next `separator` (which is dropped), or everything left.
  [[nodiscard]] std::string_view field(char separator) {
    const auto at = rest_.find(separator);
    const auto out = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return out;
  }
  // Every field left.
  [[nodiscard]] std::vector<std::string> fields(char separator) {
    std::vector<std::string> out;
    while (!rest_.empty()) out.emplace_back(field(separator));
    return out;
  }
  [[nodiscard]] std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};
