#include "server/login_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

// A process may end between the open and the read of one of its files, and the read then fails
// (ESRCH): that reads as nothing, as for a process already gone. (A stream's read would throw,
// and the key lookup that scans /proc would refuse a kit's key.)
std::string readAll(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.clear();
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

struct ProcInfo {
  std::string comm;
  pid_t parent = 0;
  uid_t uid = static_cast<uid_t>(-1);
  double started = 0;  // seconds after boot
};

// A process under another root directory (a relay in a chroot beside this one, sharing the
// machine's process table and accounts) belongs to another relay, whose logins hold none of
// this one's ports. One whose root cannot be looked at counts as this relay's, as before.
bool underAnotherRoot(const std::string& procDir, const struct stat& ownRoot) {
  struct stat root {};
  if (::stat((procDir + "/root/").c_str(), &root) != 0) return false;
  return root.st_dev != ownRoot.st_dev || root.st_ino != ownRoot.st_ino;
}

// This relay's processes: every one in /proc but those under another root.
std::vector<pid_t> allProcesses() {
  std::vector<pid_t> out;
  struct stat ownRoot {};
  const bool rootKnown = ::stat("/", &ownRoot) == 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (rootKnown && underAnotherRoot(entry.path().string(), ownRoot)) continue;
    out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

std::string commandLineOf(pid_t pid) {
  std::string cmd = readAll("/proc/" + std::to_string(pid) + "/cmdline");
  if (!cmd.empty() && cmd.back() == '\0') cmd.pop_back();
  for (char& c : cmd) c = c == '\0' ? ' ' : c;
  return cmd;
}

bool info(pid_t pid, ProcInfo& out) {
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string stat = readAll(base + "/stat");
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) {
    return false;
  }
  out.comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  char state;
  rest >> state >> out.parent;
  // Fields 5 to 21 of stat lie between the parent and the start time.
  std::string skip;
  for (int i = 0; i < 17; ++i) rest >> skip;
  unsigned long long ticks = 0;
  rest >> ticks;
  out.started = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::istringstream status(readAll(base + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Uid:")) out.uid = static_cast<uid_t>(std::stoul(line.substr(4)));
  }
  return true;
}

}  // namespace

pid_t tarvLoginOf(pid_t pid, uid_t uid) {
  // sshd's user child, then sh -c, then the handler: a few steps at most.
  for (int depth = 0; depth < 5 && pid > 1; ++depth) {
    ProcInfo p;
    if (!info(pid, p)) return 0;
    if (p.comm == "sshd" && p.uid == uid) return pid;
    pid = p.parent;
  }
  return 0;
}

std::vector<pid_t> tarvProcessesRunning(std::string_view commandLine) {
  std::vector<pid_t> out;
  for (const pid_t pid : allProcesses()) {
    if (commandLineOf(pid) == commandLine) out.push_back(pid);
  }
  return out;
}

int tarvEndLoginsRunning(std::string_view commandLine, uid_t uid, pid_t self) {
  const pid_t own = tarvLoginOf(self, uid);
  int ended = 0;
  for (const pid_t pid : tarvProcessesRunning(commandLine)) {
    const pid_t login = tarvLoginOf(pid, uid);
    if (login > 0 && login != own && ::kill(login, SIGTERM) == 0) ++ended;
  }
  return ended;
}

int tarvEndLoginsWithout(std::string_view needle, uid_t uid, double graceSeconds) {
  std::istringstream uptime(readAll("/proc/uptime"));
  double now = 0;
  uptime >> now;
  std::vector<pid_t> keep;
  std::vector<pid_t> logins;
  for (const pid_t pid : allProcesses()) {
    ProcInfo p;
    if (!info(pid, p)) continue;
    if (p.comm == "sshd" && p.uid == uid && now - p.started >= graceSeconds) logins.push_back(pid);
    if (commandLineOf(pid).find(needle) != std::string::npos) keep.push_back(tarvLoginOf(pid, uid));
  }
  int ended = 0;
  for (const pid_t login : logins) {
    if (std::find(keep.begin(), keep.end(), login) != keep.end()) continue;
    if (::kill(login, SIGTERM) == 0) ++ended;
  }
  return ended;
}
