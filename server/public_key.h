#pragma once
// The one key type the relay takes: ssh-ed25519, as the Base64 text of its SSH wire form.

#include <string_view>

inline constexpr std::string_view kTarvRelayKeyType = "ssh-ed25519";

// True when `base64` is canonical Base64 of exactly string("ssh-ed25519") + string(32 bytes).
// Pure; any thread.
[[nodiscard]] bool tarvIsEd25519Blob(std::string_view base64);
