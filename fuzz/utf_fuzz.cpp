// UTF-8 and UTF-16 conversion: the input as UTF-8, and the same bytes as UTF-16 code units.
// A text with nothing replaced comes back exactly; a converted text is stable.

#include "base/utf.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr std::string_view kReplacement8 = "\xEF\xBF\xBD";
constexpr char16_t kReplacement16 = u'\uFFFD';

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::u16string wide = tarvUtf8To16(text);
  const std::string back = tarvUtf16To8(wide);
  if (wide.find(kReplacement16) == std::u16string::npos) {
    tarvFuzzCheck(back == text, "UTF-8 with nothing replaced comes back exactly");
  }
  tarvFuzzCheck(tarvUtf8To16(back) == wide, "converted UTF-8 reads back to the same UTF-16");

  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  }
  const std::string narrow = tarvUtf16To8(units);
  if (narrow.find(kReplacement8) == std::string::npos) {
    tarvFuzzCheck(tarvUtf8To16(narrow) == units, "UTF-16 with nothing replaced comes back exactly");
  }
  tarvFuzzCheck(tarvUtf16To8(tarvUtf8To16(narrow)) == narrow, "converted UTF-16 is stable");
  return 0;
}
