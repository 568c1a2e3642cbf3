// Configuration decoding: the input as the embedded text itself (Base64 checks), and the input
// as the JSON inside a well-formed Base64 text (every field check after it).

#include "fuzz/fuzz_input.h"
#include "session/config.h"

namespace {

std::string base64(std::string_view in) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      v = (v << 8) | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

void check(const tarvResult<tarvConfig>& config) {
  if (!config) {
    tarvFuzzCheck(!config.error().message().empty(), "a refused configuration says why");
    return;
  }
  tarvFuzzCheck(config->RelayPort >= 1 && config->RelayPort <= 65535, "relay port in range");
  tarvFuzzCheck(config->ADBPort >= 1 && config->ADBPort <= 65535, "adb port in range");
  tarvFuzzCheck(static_cast<bool>(config->hostKey) && static_cast<bool>(config->enrollSigner),
                "an accepted configuration holds both keys");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(tarvDecodeConfig(text));
  check(tarvDecodeConfig(base64(text)));
  return 0;
}
