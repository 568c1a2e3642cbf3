#pragma once
// The relay stand-in (tools/relay: OpenSSH sshd with the relay's handlers) for tests, on a free
// loopback port with its own state folder. Linux only; needs root, as the stand-in does.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/case_limit.h"

#include "relay/relay_config.h"

// Starts on construction (check ok()), stops and removes its folder on destruction. One thread.
class tarvRelayStandIn {
 public:
  // `options` are relay-start's (--claim-period 1, --wait-interval 0.2, ...).
  explicit tarvRelayStandIn(std::vector<std::string> options = {});
  ~tarvRelayStandIn();
  tarvRelayStandIn(const tarvRelayStandIn&) = delete;
  tarvRelayStandIn& operator=(const tarvRelayStandIn&) = delete;

  [[nodiscard]] bool ok() const { return error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }
  // The relay part of a kit configuration for this stand-in.
  [[nodiscard]] const tarvRelayConfig& config() const { return config_; }
  [[nodiscard]] const std::string& stateDir() const { return state_; }
  // Where sshd and the handlers keep their files (sshd.pid, sshd.log, records).
  [[nodiscard]] const std::string& runtimeDir() const { return runtime_; }

  // Runs the engineer command; its standard output, or nothing when it failed.
  std::optional<std::string> engineer(const std::vector<std::string>& args) const;
  // Session shells started so far (one per claim-wait attempt or tunnel run).
  [[nodiscard]] int shells() const;
  // Registration requests the handler has received.
  [[nodiscard]] int registrationRequests() const;
  [[nodiscard]] std::string sshdLog() const;
  // Polls until fn() holds, at most `seconds`.
  template <class F>
  bool waitFor(F fn, double seconds = 20) const {
    for (int i = 0; i < seconds * 50; ++i) {
      if (fn()) return true;
      pause();
    }
    return fn();
  }

 private:
  static void pause();
  std::string state_;
  std::string runtime_;
  // sshd runs as a daemon: a case that runs over its bound stops it too.
  std::unique_ptr<tarv_test::AtTimeOut> stopOnTimeOut_;
  std::string error_;
  tarvRelayConfig config_;
};

// Runs a command line through /bin/sh; its standard output, or nothing on a non-zero exit.
std::optional<std::string> tarvRunCommand(const std::string& commandLine);
// Quotes one word for /bin/sh.
std::string tarvShellQuote(const std::string& word);
