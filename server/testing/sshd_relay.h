#pragma once
// The relay (tarvel-relay on OpenSSH sshd) for tests, run from a folder on a free loopback
// port. Linux only; needs root, as sshd does to take the relay's accounts.

#include <optional>
#include <string>
#include <vector>

namespace tarv_test {

// Owns one relay instance: a root-owned folder under /run with the program's copy, the state
// (host key, enrollment key, relay.conf, registry) and sshd's files, and its sshd. Starts it on
// construction (check ok()); stops sshd, ends every login and removes the folder on
// destruction. sshd reads the package's own settings for the relay's accounts
// (packaging/sshd-drop-in.conf) with the paths moved into the folder. Blocks on ssh-keygen and
// sshd; one thread.
class SshdRelay {
 public:
  // `relayConf` becomes STATE/relay.conf ("name = value" lines). A `postgresql_migrations`
  // folder it names is copied beside the program and the setting moved to the copy, since the
  // relay's accounts may not read the source tree (a clone under /root, say). `sshdSettings`
  // ("Name value" lines) go first in sshd's configuration, ahead of the instance's own, since
  // sshd keeps the first value of each: the load benchmark runs with the package's limits.
  explicit SshdRelay(const std::string& relayConf = "", const std::string& sshdSettings = "");
  ~SshdRelay();
  SshdRelay(const SshdRelay&) = delete;
  SshdRelay& operator=(const SshdRelay&) = delete;

  [[nodiscard]] bool ok() const { return error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] int port() const { return port_; }
  // "ssh-ed25519 BASE64" of the host key.
  [[nodiscard]] const std::string& hostKeyLine() const { return hostKey_; }
  // The enrollment private key (OpenSSH format).
  [[nodiscard]] std::string enrollKeyFile() const { return state_ + "/enroll_ed25519"; }
  [[nodiscard]] const std::string& stateDir() const { return state_; }
  [[nodiscard]] std::string sshdLog() const;

  // Runs tarvel-relay --state STATE with `args` as root: its standard output, or nothing when
  // it failed.
  [[nodiscard]] std::optional<std::string> admin(const std::vector<std::string>& args) const;
  // Stops sshd and starts it again on the same port and state; logins in progress end.
  [[nodiscard]] bool restart();
  // A fresh ssh-ed25519 key pair in the folder: the private key's path (".pub" beside it).
  [[nodiscard]] std::string makeKey(const std::string& name) const;
  // The start of an OpenSSH client command line to `user` with `key`, pinned to the host key,
  // batch mode; add options and the remote command.
  [[nodiscard]] std::string ssh(const std::string& user, const std::string& key) const;
  // The ssh options that pin the host key, for clients that take -o options.
  [[nodiscard]] std::vector<std::string> pinOptions() const;

 private:
  bool start();
  void stop();

  std::string root_;
  std::string state_;
  std::string program_;
  std::string hostKey_;
  int port_ = 0;
  std::string sshdSettings_;
  std::string error_;
};

// Runs a command line through /bin/sh: its exit status and standard output.
struct CommandResult {
  int status = -1;
  std::string out;
};
[[nodiscard]] CommandResult runShell(const std::string& commandLine);
// Quotes one word for /bin/sh.
[[nodiscard]] std::string shellWord(const std::string& word);

}  // namespace tarv_test
