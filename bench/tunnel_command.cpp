#include "bench/tunnel_command.h"

#include <fstream>

std::string tarvBenchKnownHosts(const std::filesystem::path& dir, const tarvRelayConfig& config,
                                const std::string& hostLine) {
  const std::string path = (dir / "known_hosts").string();
  std::ofstream(path) << "[" << config.RelayHost << "]:" << config.RelayPort << " " << hostLine
                      << "\n";
  return path;
}

std::vector<std::string> tarvBenchTunnelArgv(const tarvBenchTunnelTarget& t,
                                             const std::string& tool, const std::string& cipher) {
  const tarvRelayConfig& c = t.config;
  if (tool == "kit" || tool == "kit-no-guard") {
    return {t.self,
            "--kit",
            c.RelayHost,
            std::to_string(c.RelayPort),
            c.RelayUser,
            t.hostLine,
            t.keyFile,
            std::to_string(t.forward),
            std::to_string(t.ownerPort),
            cipher,
            tool == "kit" ? "guard" : "no-guard"};
  }
  return {"/usr/bin/ssh", "-F", "/dev/null",
          // -N asks for no session at all.
          tool == "ssh-N" ? "-N" : "-Y", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
          "UserKnownHostsFile=" + t.knownHosts, "-o", "GlobalKnownHostsFile=/dev/null", "-o",
          "StrictHostKeyChecking=yes", "-o", "HostKeyAlgorithms=ssh-ed25519", "-o",
          "Ciphers=" + cipher, "-o", "ExitOnForwardFailure=yes", "-i", t.keyFile, "-p",
          std::to_string(c.RelayPort), "-R",
          "127.0.0.1:" + std::to_string(t.forward) + ":127.0.0.1:" + std::to_string(t.ownerPort),
          c.RelayUser + "@" + c.RelayHost};
}
