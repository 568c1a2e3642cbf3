#include "relay/ssh_key.h"

#include <cstdlib>
#include <cstring>

#include "base/trim.h"

namespace {

std::string_view nextField(std::string_view& s) {
  const auto start = s.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    s = {};
    return {};
  }
  s.remove_prefix(start);
  const auto end = s.find_first_of(" \t");
  std::string_view field = s.substr(0, end);
  s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
  return field;
}
}  // namespace

tarvResult<tarvSshKey> tarvParseHostKey(std::string_view text) {
  const auto lineEnd = text.find('\n');
  std::string_view line = text.substr(0, lineEnd);
  if (lineEnd != std::string_view::npos && !tarvTrim(text.substr(lineEnd)).empty()) {
    return tarvFail("more than one key line");
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view rest = line;
  const std::string_view type = nextField(rest);
  const std::string base64(nextField(rest));
  if (type != "ssh-ed25519" || base64.empty()) return tarvFail("not an ssh-ed25519 key line");
  ssh_key key = nullptr;
  if (ssh_pki_import_pubkey_base64(base64.c_str(), SSH_KEYTYPE_ED25519, &key) != SSH_OK) {
    return tarvFail("invalid ssh-ed25519 key");
  }
  tarvSshKey owned(key);
  // The text's type word must agree with what the key itself encodes.
  if (ssh_key_type(key) != SSH_KEYTYPE_ED25519 || !ssh_key_is_public(key)) {
    return tarvFail("not an ssh-ed25519 key");
  }
  return owned;
}

tarvResult<tarvSshKey> tarvParseSigner(std::string_view text) {
  const std::string pem(text);
  ssh_key key = nullptr;
  // No passphrase and no prompt callback: an encrypted key fails instead of asking anyone.
  if (ssh_pki_import_privkey_base64(pem.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK ||
      key == nullptr) {
    return tarvFail("invalid private key");
  }
  tarvSshKey owned(key);
  if (ssh_key_type(key) != SSH_KEYTYPE_ED25519 || !ssh_key_is_private(key)) {
    return tarvFail("not an ssh-ed25519 private key");
  }
  return owned;
}

tarvResult<tarvSshKey> tarvGenerateSessionKey() {
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK || key == nullptr) {
    return tarvFail("key generation failed");
  }
  return tarvSshKey(key);
}

tarvResult<std::string> tarvAuthorizedKeyLine(const tarvSshKey& key) {
  if (!key) return tarvFail("no key");
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK || base64 == nullptr) {
    return tarvFail("key export failed");
  }
  std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key.get()))) + " " + base64;
  ssh_string_free_char(base64);
  return line;
}

bool tarvSameKey(const tarvSshKey& a, const tarvSshKey& b) {
  return a && b && ssh_key_cmp(a.get(), b.get(), SSH_KEY_CMP_PUBLIC) == 0;
}
