// Configuration decoding: the input as the embedded text itself (Base64 checks), and the input
// as the JSON inside a well-formed Base64 text (every field check after it). A JSON object is
// also tried with real keys in place of its own, made at start, so that the checks after the
// keys and the accepted configuration are reached too.

#include <libssh/libssh.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "fuzz/fuzz_input.h"
#include "relay/ssh_key.h"
#include "session/config.h"

namespace {

struct Keys {
  tarvSshKey host;
  std::string hostLine;
  tarvSshKey enroll;
  std::string enrollText;
};

const Keys& keys() {
  static const Keys k = [] {
    Keys made;
    auto host = tarvGenerateSessionKey();
    auto enroll = tarvGenerateSessionKey();
    tarvFuzzCheck(host.has_value() && enroll.has_value(), "keys can be made");
    made.host = *host;
    made.enroll = *enroll;
    auto line = tarvAuthorizedKeyLine(made.host);
    tarvFuzzCheck(line.has_value(), "a public key line can be made");
    made.hostLine = *line;
    char* text = nullptr;
    tarvFuzzCheck(ssh_pki_export_privkey_base64(made.enroll.get(), nullptr, nullptr, nullptr,
                                                &text) == SSH_OK,
                  "a private key text can be made");
    made.enrollText = text;
    ssh_string_free_char(text);
    return made;
  }();
  return k;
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
  tarvFuzzCheck(
      !config->RelayHost.empty() && !config->RelayUser.empty() && !config->EnrollUser.empty(),
      "an accepted configuration names its relay");
  tarvFuzzCheck(!config->AllowedSerials.empty(), "an accepted configuration allows a scope");
  tarvFuzzCheck(config->PlatformTools.SHA256.size() == 64, "an accepted archive digest");
  for (const char* name : {"adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll"}) {
    const auto it = config->PlatformTools.Files.find(name);
    tarvFuzzCheck(it != config->PlatformTools.Files.end() && it->second.size() == 64,
                  "an accepted configuration has the digest of each tool");
  }
}

// The object with the keys made at start; the host key only, or both.
void checkWithKeys(nlohmann::json root, bool enrollToo) {
  root["host_key"] = keys().hostLine;
  if (enrollToo) root["enroll_key"] = keys().enrollText;
  const auto config = tarvDecodeConfig(tarvEncodeBase64(root.dump()));
  check(config);
  if (!config) return;
  tarvFuzzCheck(enrollToo, "an accepted configuration has a usable enroll key");
  tarvFuzzCheck(tarvSameKey(config->hostKey, keys().host), "the host key is the one given");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(tarvDecodeConfig(text));
  check(tarvDecodeConfig(tarvEncodeBase64(text)));
  const auto root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_discarded() && root.is_object()) {
    checkWithKeys(root, false);
    checkWithKeys(root, true);
  }
  return 0;
}
