#include "bench/wait_counter.h"

#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The system calls a client makes to wait for its sockets.
constexpr const char* kWaits[] = {"poll",       "ppoll",       "select",      "pselect6",
                                  "epoll_wait", "epoll_pwait", "epoll_pwait2"};

std::optional<std::uint64_t> tracepointId(const char* call) {
  for (const char* root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
    std::ifstream in(std::string(root) + "/events/syscalls/sys_enter_" + call + "/id");
    std::uint64_t id = 0;
    if (in >> id) return id;
  }
  return std::nullopt;
}

std::vector<int> threadsOf(int pid) {
  std::vector<int> tids;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!dir) return tids;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') tids.push_back(std::atoi(e->d_name));
  }
  ::closedir(dir);
  return tids;
}

}  // namespace

tarvBenchWaitCounter::tarvBenchWaitCounter(int pid) {
  const std::vector<int> tids = threadsOf(pid);
  for (const char* call : kWaits) {
    const auto id = tracepointId(call);
    if (!id) continue;  // a call this kernel lacks is never made
    for (const int tid : tids) {
      perf_event_attr attr{};
      attr.type = PERF_TYPE_TRACEPOINT;
      attr.size = sizeof attr;
      attr.config = *id;
      attr.inherit = 1;  // threads and children started from here on
      attr.sample_period = 0;
      tarvUniqueFd fd(
          int(::syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC)));
      if (!fd) {
        events_.clear();
        return;
      }
      events_.push_back(std::move(fd));
    }
  }
}

std::optional<double> tarvBenchWaitCounter::count() const {
  if (events_.empty()) return std::nullopt;
  double total = 0;
  for (const auto& fd : events_) {
    std::uint64_t n = 0;
    if (::read(fd.get(), &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return std::nullopt;
    total += double(n);
  }
  return total;
}
