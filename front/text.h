#pragma once
// Text for Windows: UTF-8 inside the kit, zero-terminated UTF-16 at every Windows call, and
// the cleaning that keeps control characters out of the controls. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

// Zero-terminated UTF-16 for one Windows call, or none; ptr() is null for none, which Windows
// reads as no text.
class tarvWideText {
 public:
  tarvWideText() = default;
  explicit tarvWideText(std::u16string text) : text_(std::move(text)) {}

  [[nodiscard]] const char16_t* ptr() const { return text_ ? text_->c_str() : nullptr; }
  [[nodiscard]] bool none() const { return !text_; }
  [[nodiscard]] const std::u16string& units() const { return *text_; }

 private:
  std::optional<std::u16string> text_;
};

// None when the text holds a NUL (it could not be passed whole); callers clean first.
[[nodiscard]] tarvWideText tarvUTF16(std::string_view utf8);

// The text as UTF-16 units followed by its terminating zero unit (for lists of zero-terminated
// strings such as the save dialog's filter).
[[nodiscard]] std::u16string tarvUTF16Bytes(std::string_view utf8);

// Text fit for a control: CR LF becomes LF; then LF becomes CR LF (multiline) or a blank, TAB
// stays (multiline) or becomes a blank, and CR, DEL and the other control characters go.
[[nodiscard]] std::string tarvCleanText(std::string_view text, bool multiline);
