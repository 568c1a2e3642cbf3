#pragma once
// A fresh Debian server for the relay's install tests: a copy of a debootstrap root (made by the
// test's wrapper script) run in a network namespace of its own, with its own sshd chrooted
// there. There is no systemd: the test starts and ends sshd as its units would.

#include <memory>
#include <string>

#include "server/testing/background.h"
#include "server/testing/sshd_relay.h"

namespace tarv_test {

// Builds this tree's relay package (packaging/build-deb.sh) into `folder`: status 0 and the
// .deb's path as the output, or the script's status and words. Blocks on the build.
[[nodiscard]] CommandResult buildRelayPackage(const std::string& folder);

// Owns the host's sshd while it runs (the root and the namespace are the wrapper's). Blocks on
// the commands it runs; one thread.
class ChrootHost {
 public:
  ChrootHost(std::string root, std::string ns, std::string ip);

  // A command as root on the host (chrooted, in its namespace): status and output, standard
  // error included.
  [[nodiscard]] CommandResult run(const std::string& commandLine) const;
  // What the host's sshd takes for a login of `user`, as `sshd -T` prints it.
  [[nodiscard]] std::string sshdSettings(const std::string& user) const;
  // The host's sshd as its unit starts it (ssh.service: sshd -D); true once port 22 answers.
  [[nodiscard]] bool startSshd();
  // ssh.service's stop (KillMode=process): the listener goes, the logins in progress stay.
  [[nodiscard]] bool stopSshd();
  // A reboot or a power cut as far as the relay sees it: every process in the root ends at
  // once. True once sshd's listener is gone.
  [[nodiscard]] bool kill();
  // What the last sshd wrote.
  [[nodiscard]] std::string sshdLog() const;
  // The host's TCP sockets with their processes (`ss -tanp` in its namespace) and the
  // processes whose root is the host's, for a failure to explain itself.
  [[nodiscard]] std::string sockets() const;

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] const std::string& ns() const { return ns_; }
  [[nodiscard]] const std::string& ip() const { return ip_; }

 private:
  std::string root_, ns_, ip_;
  std::unique_ptr<Background> sshd_;
  std::string sshdLog_;
  int sshdRuns_ = 0;
};

}  // namespace tarv_test
