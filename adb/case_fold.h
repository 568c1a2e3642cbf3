#pragma once
// Unicode simple case folding (CaseFolding.txt statuses C and S). Pure; any thread.

#include <string_view>

// The simple case fold of one code point (itself when it has none).
[[nodiscard]] char32_t tarvFoldRune(char32_t c);

// Whether two UTF-8 texts are equal under simple case folding. A byte that is not valid UTF-8
// stands only for itself, so two different invalid texts never compare equal.
[[nodiscard]] bool tarvEqualFold(std::string_view a, std::string_view b);
