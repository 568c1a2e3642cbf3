#pragma once
// Base64 text, as embedded configurations and key lines carry it.

#include <optional>
#include <string>
#include <string_view>

// `bytes` as standard, padded Base64 on one line. Pure; any thread.
[[nodiscard]] std::string tarvEncodeBase64(std::string_view bytes);

// The bytes of standard, padded Base64 with nothing else: no line breaks, no stray bits in the
// last group; nullopt for anything else. Pure; any thread.
[[nodiscard]] std::optional<std::string> tarvDecodeBase64(std::string_view text);
