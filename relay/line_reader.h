#pragma once
// Splits a byte stream into lines as the relay writes them.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// Fed with chunks as they arrive, hands out whole lines: a line feed ends a line and a carriage
// return before it is dropped; at the end of the stream a last line without line feed counts.
// A line longer than the limit (its bytes before the line feed) stops the reader with an error.
// A plain value for one thread.
class tarvLineReader {
 public:
  static constexpr std::size_t kMaxLine = 65536;

  explicit tarvLineReader(std::size_t maxLine = kMaxLine) : maxLine_(maxLine) {}

  // Takes the next chunk; the error once a line has grown past the limit (and ever after).
  [[nodiscard]] tarvStatus feed(std::string_view chunk);
  // The end of the stream: what is left becomes the last line.
  void finish();
  // The next whole line, oldest first.
  [[nodiscard]] std::optional<std::string> next();

 private:
  std::size_t maxLine_;
  std::string partial_;
  std::deque<std::string> lines_;
  bool failed_ = false;
  bool finished_ = false;
};

// The error of a line past the limit.
[[nodiscard]] tarvError tarvLineTooLongError();
