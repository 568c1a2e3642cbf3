#include "base/testing/case_tree.h"

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace tarv_test {
namespace {

// The entry each process of the tree carries in its environment, between NULs; a daemon keeps
// it, though it is no longer a child of anyone here. Set before any thread starts.
std::string& mark() {
  static std::string m;
  return m;
}

struct Seen {
  pid_t parent = 0;
  bool marked = false;
};

// The living processes of this machine; a zombie has already ended.
std::map<pid_t, Seen> processes() {
  std::map<pid_t, Seen> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    std::ifstream statFile(dir + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    if (!(rest >> state >> parent) || state == 'Z' || state == 'X') continue;
    Seen seen;
    seen.parent = static_cast<pid_t>(parent);
    if (!mark().empty()) {
      std::ifstream envFile(dir + "/environ");
      const std::string env =
          '\0' + std::string((std::istreambuf_iterator<char>(envFile)), {}) + '\0';
      seen.marked = env.find(mark()) != std::string::npos;
    }
    out.emplace(static_cast<pid_t>(pid), seen);
  }
  ::closedir(proc);
  return out;
}

std::set<pid_t> tree() {
  const auto all = processes();
  const pid_t self = ::getpid();
  std::set<pid_t> found;
  for (const auto& [pid, seen] : all) {
    if (seen.marked && pid != self) found.insert(pid);
  }
  // The children of what is found, and their children, whatever their environment.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, seen] : all) {
      if (pid == self || found.contains(pid)) continue;
      if (seen.parent == self || found.contains(seen.parent)) grew = found.insert(pid).second;
    }
  }
  return found;
}

}  // namespace

void markCaseTree() {
  // Named by this program, so that a test program's own test programs keep both marks.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string name = "TARV_CASE_TREE_" + std::to_string(::getpid());
  const std::string value = std::to_string(stamp);
  ::setenv(name.c_str(), value.c_str(), 1);
  mark() = '\0' + name + "=" + value + '\0';
}

void stopCaseTree() {
  for (int round = 0; round < 20; ++round) {
    const auto found = tree();
    if (found.empty()) return;
    for (pid_t pid : found) (void)::kill(pid, SIGKILL);
    // Reaps the program's own children; the others' parents or init reap theirs.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tarv_test
