#pragma once
// Error and result values shared by every subsystem: nothing is thrown across them.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

// What an error is, or wraps; callers decide quietness and retries from this, never from text.
enum class tarvErrorKind { other, cancelled, deadline, eof };

// An error: its text and the kind it is or wraps. A plain value, safe to copy between threads.
class tarvError {
 public:
  explicit tarvError(std::string message, tarvErrorKind kind = tarvErrorKind::other)
      : message_(std::move(message)), kind_(kind) {}

  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] tarvErrorKind kind() const { return kind_; }
  [[nodiscard]] bool isCancelled() const { return kind_ == tarvErrorKind::cancelled; }
  [[nodiscard]] bool isDeadline() const { return kind_ == tarvErrorKind::deadline; }
  [[nodiscard]] bool isEof() const { return kind_ == tarvErrorKind::eof; }

  friend bool operator==(const tarvError&, const tarvError&) = default;

 private:
  std::string message_;
  tarvErrorKind kind_;
};

// The errors a context ends with, and the end of a stream.
[[nodiscard]] tarvError tarvCancelledError();
[[nodiscard]] tarvError tarvDeadlineError();
[[nodiscard]] tarvError tarvEofError();

// "prefix: inner", keeping what the inner error is.
[[nodiscard]] tarvError tarvWrap(std::string_view prefix, const tarvError& inner);

template <class T>
using tarvResult = std::expected<T, tarvError>;

// No value: success, or the error that ended the operation.
using tarvStatus = std::expected<void, tarvError>;

// Shorthand for returning a failure from a function that returns tarvResult or tarvStatus.
[[nodiscard]] inline std::unexpected<tarvError> tarvFail(std::string message) {
  return std::unexpected(tarvError(std::move(message)));
}
[[nodiscard]] inline std::unexpected<tarvError> tarvFail(tarvError error) {
  return std::unexpected(std::move(error));
}
