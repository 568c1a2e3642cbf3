#include "front/text.h"

#include "base/utf.h"

tarvWideText tarvUTF16(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return tarvWideText();
  return tarvWideText(tarvUtf8To16(utf8));
}

std::u16string tarvUTF16Bytes(std::string_view utf8) {
  std::u16string units = tarvUtf8To16(utf8);
  units.push_back(u'\0');
  return units;
}

std::string tarvCleanText(std::string_view text, bool multiline) {
  // Every character the table cares about is ASCII, so walking UTF-16 units is walking
  // characters; invalid UTF-8 has already become U+FFFD, which passes.
  const std::u16string in = tarvUtf8To16(text);
  std::u16string out;
  out.reserve(in.size() + in.size() / 8);
  for (std::size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    if (c == u'\r' && i + 1 < in.size() && in[i + 1] == u'\n') continue;  // CR LF -> LF
    if (c == u'\n') {
      if (multiline) {
        out += u"\r\n";
      } else {
        out += u' ';
      }
    } else if (c == u'\t') {
      out += multiline ? u'\t' : u' ';
    } else if (c < 32 || c == 127) {
      // CR left alone, NUL, BEL and the rest: dropped.
    } else {
      out += c;
    }
  }
  return tarvUtf16To8(out);
}
