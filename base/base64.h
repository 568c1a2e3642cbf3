#pragma once
// Base64 text, as embedded configurations and key lines carry it.

#include <optional>
#include <string>
#include <string_view>

// The bytes of standard, padded Base64 with nothing else: no line breaks, no stray bits in the
// last group; nullopt for anything else. Pure; any thread.
[[nodiscard]] std::optional<std::string> tarvDecodeBase64(std::string_view text);
