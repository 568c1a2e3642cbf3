#pragma once
// Relay output kept for the owner's log: the first part only, so a relay that never stops
// writing cannot grow the kit's memory.

#include <cstddef>
#include <string>
#include <string_view>

// Keeps the first `limit` bytes appended (fewer when the cut would split a UTF-8 character),
// then the cut note once; the rest is dropped. One thread at a time.
class tarvCapture {
 public:
  static constexpr std::size_t kLimit = 64 * 1024;
  static constexpr std::string_view kCutNote = "\n… (дальше обрезано: больше 64 КБ)";

  explicit tarvCapture(std::size_t limit = kLimit) : limit_(limit) {}
  void append(std::string_view data);
  // What was kept, ending in the cut note if anything was dropped.
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::size_t limit_;
  std::size_t kept_ = 0;
  bool cut_ = false;
  std::string text_;
};
