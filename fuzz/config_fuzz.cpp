// Configuration decoding: the input as the embedded text itself (Base64 checks), and the input
// as the JSON inside a well-formed Base64 text (every field check after it).

#include "base/base64.h"
#include "fuzz/fuzz_input.h"
#include "session/config.h"

namespace {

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
  check(tarvDecodeConfig(tarvEncodeBase64(text)));
  return 0;
}
