#include "platform/port_owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "base/unique_handle.h"
#include "platform/posix/unique_fd.h"
#include "platform/proc_net.h"

namespace {

struct DirTraits {
  using type = DIR*;
  static constexpr DIR* invalid = nullptr;
  static void close(DIR* dir) { ::closedir(dir); }
};
using Dir = tarvUniqueHandle<DirTraits>;

// The whole file, or nothing when it does not exist (no IPv6 on this machine).
tarvResult<std::string> readTable(const char* path) {
  const tarvUniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::string();
    return tarvFail(std::string("open ") + path + ": " + std::strerror(errno));
  }
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tarvFail(std::string("read ") + path + ": " + std::strerror(errno));
    if (n == 0) break;
    text.append(buf, std::size_t(n));
  }
  return text;
}

bool allDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// Adds the processes whose open descriptors are among the inodes; marks the inodes found.
void scanProcesses(const std::set<std::uint64_t>& inodes, std::set<std::uint64_t>& found,
                   std::set<int>& owners) {
  const Dir proc(::opendir("/proc"));
  if (!proc) return;
  while (dirent* p = ::readdir(proc.get())) {
    if (!allDigits(p->d_name)) continue;
    const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
    const Dir fds(::opendir(fdDir.c_str()));
    if (!fds) continue;  // ended meanwhile, or not ours to inspect
    while (dirent* f = ::readdir(fds.get())) {
      if (!allDigits(f->d_name)) continue;
      char target[64];
      const std::string link = fdDir + "/" + f->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof target);
      if (n <= 0 || std::size_t(n) >= sizeof target) continue;
      auto inode = tarvSocketInode(std::string_view(target, std::size_t(n)));
      if (inode && inodes.contains(*inode)) {
        owners.insert(std::atoi(p->d_name));
        found.insert(*inode);
      }
    }
  }
}

}  // namespace

tarvResult<std::vector<int>> tarvPortOwners(int port) {
  std::set<std::uint64_t> inodes;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = readTable(path);
    if (!text) return tarvFail(text.error());
    auto read = tarvListeningInodes(*text, port, inodes);
    if (!read) return tarvFail(read.error());
  }
  if (inodes.empty()) return std::vector<int>{};
  std::set<std::uint64_t> found;
  std::set<int> owners;
  scanProcesses(inodes, found, owners);
  // A listener whose process we may not see is not "nothing listens".
  if (found.size() != inodes.size()) return tarvFail("TCP listener without a known owner");
  return std::vector<int>(owners.begin(), owners.end());
}
