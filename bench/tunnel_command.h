#pragma once
// The command lines of the tunnels the bench compares, to one relay session: the kit (this
// program's --kit mode, with or without its guard) and OpenSSH's ssh -R.

#include <filesystem>
#include <string>
#include <vector>

#include "relay/relay_config.h"

// One registered session as the tunnels dial it. Plain data; any thread.
struct tarvBenchTunnelTarget {
  std::string self;        // this program, for the kit's mode
  tarvRelayConfig config;  // the relay: host, port, service account, host key
  std::string hostLine;    // the relay's host key as an authorized-keys line
  std::string keyFile;     // the session key, OpenSSH format
  std::string knownHosts;  // a known_hosts file that names the relay with hostLine
  int forward = 0;         // the relay's forward port of the session
  int ownerPort = 0;       // where the tunnel leads on the owner's side
};

// Writes `dir`/known_hosts naming the relay with `hostLine`: its path. ssh needs the host key in
// a file; it lives only in this run.
[[nodiscard]] std::string tarvBenchKnownHosts(const std::filesystem::path& dir,
                                              const tarvRelayConfig& config,
                                              const std::string& hostLine);

// The argv of `tool` ("kit", "kit-no-guard", "ssh-N" or "ssh-tt") with `cipher`. "ssh-tt" asks
// for X11 forwarding in place of -tt: the caller sets DISPLAY (bench_main's kInteractive).
[[nodiscard]] std::vector<std::string> tarvBenchTunnelArgv(const tarvBenchTunnelTarget& target,
                                                           const std::string& tool,
                                                           const std::string& cipher);
