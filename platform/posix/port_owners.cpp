#include "platform/port_owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/unique_handle.h"
#include "platform/posix/listening_sockets.h"
#include "platform/posix/unique_fd.h"
#include "platform/proc_net.h"

namespace {

struct DirTraits {
  using type = DIR*;
  static constexpr DIR* invalid = nullptr;
  static void close(DIR* dir) { ::closedir(dir); }
};
using Dir = tarvUniqueHandle<DirTraits>;

bool allDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// Adds the inodes among `inodes` that the process holds open to `found`; false when its
// descriptors cannot be read (ended meanwhile, or not ours to inspect).
bool scanProcess(const char* pid, const std::set<std::uint64_t>& inodes,
                 std::set<std::uint64_t>& found) {
  const std::string fdDir = std::string("/proc/") + pid + "/fd";
  const Dir fds(::opendir(fdDir.c_str()));
  if (!fds) return false;
  bool holds = false;
  while (dirent* f = ::readdir(fds.get())) {
    if (!allDigits(f->d_name)) continue;
    char target[64];
    const std::string link = fdDir + "/" + f->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || std::size_t(n) >= sizeof target) continue;
    auto inode = tarvSocketInode(std::string_view(target, std::size_t(n)));
    if (inode && inodes.contains(*inode)) {
      found.insert(*inode);
      holds = true;
    }
  }
  return holds;
}

// Adds the processes whose open descriptors are among the inodes; marks the inodes found.
void scanProcesses(const std::set<std::uint64_t>& inodes, std::set<std::uint64_t>& found,
                   std::set<int>& owners) {
  const Dir proc(::opendir("/proc"));
  if (!proc) return;
  while (dirent* p = ::readdir(proc.get())) {
    if (!allDigits(p->d_name)) continue;
    if (scanProcess(p->d_name, inodes, found)) owners.insert(std::atoi(p->d_name));
  }
}

// The last answer per port. A socket's inode is new with every socket, and a process can hold
// an existing listening socket only when one of its holders hands it over (fork or descriptor
// passing), so while the port's inodes are the same and the known owners still hold every one
// of them, the owners are the same: checking those few processes replaces reading every
// process's descriptors on each call.
struct KnownOwners {
  std::set<std::uint64_t> inodes;
  std::set<int> owners;
};

std::mutex knownMu;
std::map<int, KnownOwners> known;

bool stillHeld(const KnownOwners& k) {
  std::set<std::uint64_t> found;
  for (int pid : k.owners) {
    if (!scanProcess(std::to_string(pid).c_str(), k.inodes, found)) return false;
  }
  return found == k.inodes;
}

}  // namespace

tarvResult<std::vector<int>> tarvPortOwners(int port) {
  std::set<std::uint64_t> inodes;
  if (auto st = tarvListenerInodes(port, inodes); !st) return tarvFail(st.error());
  if (inodes.empty()) return std::vector<int>{};
  {
    const std::lock_guard lock(knownMu);
    auto it = known.find(port);
    if (it != known.end() && it->second.inodes == inodes && stillHeld(it->second)) {
      return std::vector<int>(it->second.owners.begin(), it->second.owners.end());
    }
  }
  std::set<std::uint64_t> found;
  std::set<int> owners;
  scanProcesses(inodes, found, owners);
  // A listener whose process we may not see is not "nothing listens".
  if (found.size() != inodes.size()) return tarvFail("TCP listener without a known owner");
  {
    const std::lock_guard lock(knownMu);
    known[port] = KnownOwners{inodes, owners};
  }
  return std::vector<int>(owners.begin(), owners.end());
}
