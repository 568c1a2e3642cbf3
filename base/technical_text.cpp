/*
 * Turns foreign text into log lines that cannot pass for others. The text is split at line feeds,
 * each line is indented, and its characters are decoded one by one and either copied or replaced
 * by a visible escape. Both the length of a line and the number of lines are bounded.
 */
#include "base/technical_text.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/utf.h"

namespace {

// Characters that change how the text around them reads without showing themselves.
bool hidden(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

std::string hex(const char* format, unsigned value) {
  // Fits the longest result, six characters and the NUL: a \x escape gets a single byte, and
  // hidden() accepts nothing above 0xFEFF.
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

std::string tarvEscapeLine(std::string_view text) {
  std::string out;
  std::size_t shown = 0;  // characters in out
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const std::optional<char32_t> c = tarvNextUtf8(text, i);
    std::string piece;
    std::size_t width = 1;
    if (!c) {
      // Without the cast a signed char would widen with its sign, and byte 0x80 would print as
      // \xffffff80.
      piece = hex("\\x%02x", static_cast<unsigned char>(text[at]));
      width = piece.size();
    } else if (*c < 0x20 || *c == 0x7F) {
      piece = hex("\\x%02x", static_cast<unsigned>(*c));
      width = piece.size();
    } else if (hidden(*c)) {
      piece = hex("\\u%04x", static_cast<unsigned>(*c));
      width = piece.size();
    } else {
      piece = text.substr(at, i - at);
    }
    // An escape is added whole or not at all: with 298 characters shown, a \x01 needs 4 more, 302
    // in all, so the line ends at 298.
    if (shown + width > kTarvTechnicalLineLimit) {
      return out + "… (обрезано; всего байт: " + std::to_string(text.size()) + ")";
    }
    out += piece;
    shown += width;
  }
  return out;
}

std::string tarvTechnicalLine(std::string_view text) {
  return "   " + tarvEscapeLine(text);
}

std::string tarvTechnicalText(std::string_view text) {
  std::string out;
  std::size_t lines = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = text.find('\n', start);
    const bool last = lf == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The lines > 0 test lets an empty text still give one indented blank line.
    if (last && line.empty() && lines > 0) return out;  // the text's own final line feed
    if (lines == kTarvTechnicalTextLines) {
      std::size_t rest = 1;
      for (std::size_t i = start; i < text.size(); ++i) rest += text[i] == '\n';
      return out + "\n   … (строк не показано: " + std::to_string(rest) + ")";
    }
    if (lines > 0) out += '\n';
    out += tarvTechnicalLine(line);
    ++lines;
    if (last) return out;
    start = lf + 1;
  }
}
