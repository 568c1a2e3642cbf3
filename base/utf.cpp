/*
 * Converts between UTF-8 and UTF-16 one code point at a time and looks for character borders in
 * UTF-8. Both UTF-8 readers go through decodeUtf8, which answers bad input with U+FFFD and
 * consumes at least one byte, so their loops end. They differ after an error: tarvUtf8To16 goes on
 * behind the bytes consumed, while tarvNextUtf8 goes back to the byte after the lead.
 */
#include "base/utf.h"

#include <cstdint>

namespace {
constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at text[i], advancing i; rejects overlong forms and surrogates.
char32_t decodeUtf8(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<std::uint8_t>(text[i++]);
  if (lead < 0x80) return lead;
  int extra;
  char32_t c;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return kReplacement;
    const auto next = static_cast<std::uint8_t>(text[i]);
    // The byte that breaks the sequence is left unread and decoded next on its own: E2 82 followed
    // by 'z' gives one U+FFFD, then z.
    if ((next & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (next & 0x3F);
    ++i;
  }
  // The minimum catches overlong forms: C0 AF yields 0x2F, below the 0x80 that two bytes must
  // reach.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  return c;
}
}  // namespace

std::u16string tarvUtf8To16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = decodeUtf8(text, i);
    if (c >= 0x10000) {
      // U+1F52D leaves 0xF52D: its upper bits, 0x3D, give D83D and its low ten, 0x12D, give DD2D.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string tarvUtf16To8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner is no character and has no valid UTF-8 form.
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

// Needs i < text.size(), as the first byte is read without a check.
std::optional<char32_t> tarvNextUtf8(std::string_view text, std::size_t& i) {
  const std::size_t start = i;
  const auto lead = static_cast<std::uint8_t>(text[start]);
  std::size_t next = start;
  const char32_t c = decodeUtf8(text, next);
  // decodeUtf8 yields U+FFFD for invalid input; a real U+FFFD is three bytes EF BF BD.
  if (c == kReplacement &&
      !(next - start == 3 && lead == 0xEF && static_cast<std::uint8_t>(text[start + 1]) == 0xBF &&
        static_cast<std::uint8_t>(text[start + 2]) == 0xBD)) {
    i = start + 1;
    return std::nullopt;
  }
  i = next;
  return c;
}

std::size_t tarvUtf8Cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  // Back over continuation bytes to the lead of the character the cut falls in; a sequence
  // longer than four bytes is no character, so the cut stays where it was.
  for (std::size_t back = 0; back < 4 && cut > 0; ++back) {
    // The first byte left out, in bounds because cut <= limit < text.size(). For 61 D0 B6 and
    // limit 2 it is B6, so the cut moves to 1, finds the lead D0 and stays there.
    const auto b = static_cast<std::uint8_t>(text[cut]);
    if ((b & 0xC0) != 0x80) return cut;
    --cut;
  }
  return limit;
}
