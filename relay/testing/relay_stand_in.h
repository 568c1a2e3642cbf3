#pragma once
// The relay stand-in (tools/relay: tarvel-relay on OpenSSH sshd, with the tests' faults) for
// tests, on a free loopback port with its own state folder. Linux only; needs root, as the
// stand-in does.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/case_limit.h"
#include "base/testing/temp_folder.h"
#include "relay/relay_config.h"

namespace tarv_test {

// Owns one stand-in instance and its state folder: starts it on construction (check ok()),
// stops it and removes the folder on destruction, and on a case's time-out too. Blocks on the
// stand-in's scripts; one thread.
class RelayStandIn {
 public:
  // `options` are relay-start's (--claim-period 1, --wait-interval 0.2, ...). With a network
  // namespace sshd runs there (relay-start under `ip netns exec`).
  explicit RelayStandIn(std::vector<std::string> options = {}, const std::string& netns = "");
  ~RelayStandIn();
  RelayStandIn(const RelayStandIn&) = delete;
  RelayStandIn& operator=(const RelayStandIn&) = delete;

  [[nodiscard]] bool ok() const { return error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }
  // The relay part of a kit configuration for this stand-in.
  [[nodiscard]] const tarvRelayConfig& config() const { return config_; }
  // Where sshd and the relay keep their files (sshd.pid, sshd.log, the relay's state).
  [[nodiscard]] const std::string& runtimeDir() const { return runtime_; }

  // Runs the engineer command; its standard output, or nothing when it failed.
  [[nodiscard]] std::optional<std::string> engineer(const std::vector<std::string>& args) const;
  // Session shells started so far (one per claim-wait attempt or tunnel run).
  [[nodiscard]] int shells() const;
  // The process id of the latest session shell's handler; 0 before the first.
  [[nodiscard]] int lastShellPid() const;
  // Whether the shell handler with that process id has written `line` to sshd.
  [[nodiscard]] bool shellSaid(int pid, const std::string& line) const;
  // Registration requests the handler has received.
  [[nodiscard]] int registrationRequests() const;
  [[nodiscard]] std::string sshdLog() const;

 private:
  std::optional<TempFolder> state_;
  std::string runtime_;
  // sshd runs as a daemon: a case that runs over its bound stops it too.
  std::unique_ptr<AtTimeOut> stopOnTimeOut_;
  std::string error_;
  tarvRelayConfig config_;
};

// Runs a command line through /bin/sh; its standard output, or nothing on a non-zero exit.
// Blocks; any thread.
[[nodiscard]] std::optional<std::string> runCommand(const std::string& commandLine);
// Quotes one word for /bin/sh.
[[nodiscard]] std::string shellQuote(const std::string& word);

}  // namespace tarv_test
