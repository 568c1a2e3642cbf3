/*
 * Runs shell commands inside a chrooted host in its network namespace and controls the sshd there.
 * startSshd and stopSshd drive one Background, while kill and sockets find the host's processes by
 * their root link in /proc. Starting or stopping reports success only after polling for the
 * result.
 */
#include "server/testing/chroot_host.h"

#include <signal.h>

#include <filesystem>

#include "base/testing/read_file.h"
#include "base/testing/wait.h"

namespace tarv_test {

CommandResult buildRelayPackage(const std::string& folder) {
  auto built = runShell(shellWord(TARV_RELAY_PACKAGING "/build-deb.sh") + " " +
                        shellWord(TARV_RELAY_PROGRAM) + " 0.4.0 " + shellWord(folder) + " 2>&1");
  // Cuts the output to its first line. A failed build keeps its whole output for the message.
  if (built.status == 0) built.out = built.out.substr(0, built.out.find('\n'));
  return built;
}

ChrootHost::ChrootHost(std::string root, std::string ns, std::string ip)
    : root_(std::move(root)), ns_(std::move(ns)), ip_(std::move(ip)) {}

CommandResult ChrootHost::run(const std::string& commandLine) const {
  // The command is quoted as one word for the outer shell and parsed again by the host's own sh.
  return runShell("ip netns exec " + shellWord(ns_) + " chroot " + shellWord(root_) +
                  " /bin/sh -c " + shellWord(commandLine) + " </dev/null 2>&1");
}

std::string ChrootHost::sshdSettings(const std::string& user) const {
  return run("/usr/sbin/sshd -T -C user=" + user + ",host=h,addr=192.0.2.1").out;
}

bool ChrootHost::startSshd() {
  // A new log name for each start keeps the earlier runs' logs.
  sshdLog_ = root_ + "/var/log/sshd-" + std::to_string(++sshdRuns_) + ".log";
  // VERBOSE: every login's start and end, with its key and command, for a failure's message.
  sshd_ = std::make_unique<Background>(
      "exec ip netns exec " + shellWord(ns_) + " chroot " + shellWord(root_) +
      " /usr/sbin/sshd -D -e -o LogLevel=VERBOSE 2>" + shellWord(sshdLog_));
  // The connection is tried through bash because /dev/tcp is a feature of bash, not of plain sh.
  return waitUntil([&] {
    return runShell("ip netns exec " + shellWord(ns_) + " bash -c 'exec 3<>/dev/tcp/" + ip_ +
                    "/22' 2>/dev/null")
               .status == 0;
  });
}

bool ChrootHost::stopSshd() {
  if (!sshd_) return true;
  sshd_->signalLeader(SIGTERM);
  // The result is taken before reset, whose destructor signals the whole group.
  const bool ended = waitUntil([&] { return sshd_->ended(); });
  sshd_.reset();
  return ended;
}

bool ChrootHost::kill() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // The link is compared as text, so root_ must be the absolute, resolved path.
    if (std::filesystem::read_symlink(entry.path() / "root", ec) == root_ && !ec) {
      ::kill(std::stoi(pid), SIGKILL);
    }
  }
  if (!sshd_) return true;
  const bool ended = waitUntil([&] { return sshd_->ended(); });
  sshd_.reset();
  return ended;
}

std::string ChrootHost::sockets() const {
  std::string out = runShell("ip netns exec " + shellWord(ns_) + " ss -tanp 2>&1").out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "root", ec) != root_ || ec) continue;
    std::string cmd = readFile((entry.path() / "cmdline").string());
    for (char& c : cmd) c = c == '\0' ? ' ' : c;
    const std::string stat = readFile((entry.path() / "stat").string());
    const auto close = stat.rfind(')');
    // The parent is the second field after the last ')', since a command name may itself hold one:
    // in "42 (sshd) S 7 1" the ')' is at 8 and the parent starts at 12.
    const std::string parent = close == std::string::npos
                                   ? "?"
                                   : stat.substr(close + 4, stat.find(' ', close + 4) - close - 4);
    out += entry.path().filename().string() + " <- " + parent + " " + cmd + "\n";
  }
  return out;
}

std::string ChrootHost::sshdLog() const {
  return sshdLog_.empty() ? "" : readFile(sshdLog_);
}

}  // namespace tarv_test
