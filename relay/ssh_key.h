#pragma once
// Owners of libssh keys, and the key texts the kit reads and writes.

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

// Shared owner of one libssh key (public, or private = a signer). Copies share the key; the key
// is never written anywhere. Thread-safe to copy; libssh calls on it follow libssh's rules.
class tarvSshKey {
 public:
  tarvSshKey() = default;
  explicit tarvSshKey(ssh_key key) : key_(key, ssh_key_free) {}
  [[nodiscard]] ssh_key get() const { return key_.get(); }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  std::shared_ptr<ssh_key_struct> key_;
};

// One authorized-keys line of type ssh-ed25519; only white space may follow the line.
[[nodiscard]] tarvResult<tarvSshKey> tarvParseHostKey(std::string_view text);
// An unencrypted ssh-ed25519 private key; a passphrase-protected key is refused, never prompted.
[[nodiscard]] tarvResult<tarvSshKey> tarvParseSigner(std::string_view text);
// A fresh Ed25519 key pair from the system's random source, in memory only.
[[nodiscard]] tarvResult<tarvSshKey> tarvGenerateSessionKey();
// "ssh-ed25519 BASE64" of the key's public half.
[[nodiscard]] tarvResult<std::string> tarvAuthorizedKeyLine(const tarvSshKey& key);
// The two keys are the same public key.
[[nodiscard]] bool tarvSameKey(const tarvSshKey& a, const tarvSshKey& b);
