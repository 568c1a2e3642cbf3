#pragma once
// UTF-8 inside the kit, UTF-16 at the Windows interface. Pure functions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Invalid input becomes U+FFFD; never fails.
[[nodiscard]] std::u16string tarvUtf8To16(std::string_view text);
[[nodiscard]] std::string tarvUtf16To8(std::u16string_view text);

// The code point at text[i], moving i past it; for a byte that does not start a valid UTF-8
// sequence (overlong forms and surrogates included), none, with i moved past that byte alone.
[[nodiscard]] std::optional<char32_t> tarvNextUtf8(std::string_view text, std::size_t& i);
// The longest prefix of the text of at most `limit` bytes that does not split a character.
[[nodiscard]] std::size_t tarvUtf8Cut(std::string_view text, std::size_t limit);
