#pragma once
// One tunnel client under test (the kit or OpenSSH's ssh) as a child process of the benchmark.

#include <optional>
#include <string>
#include <vector>

// User plus system CPU seconds process `pid` has used so far, from /proc in 10 ms ticks, with
// those of the children it has waited for when `children`; 0 when it is gone.
[[nodiscard]] double tarvBenchProcessCpu(int pid, bool children);

// A byte that asks a kit child, on its standard input, for its own CPU use; it answers on this
// descriptor with one line (see tarvBenchWriteUsage).
constexpr char kTarvBenchUsageRequest = 'u';
constexpr int kTarvBenchUsageFd = 3;

// CPU seconds to the microsecond, from the kernel's exact run time rather than /proc's 10 ms
// ticks: the process's own (all its threads, ended ones too) and its waited-for children's.
struct tarvBenchUsage {
  double self = 0;
  double children = 0;
};
// Writes this process's usage to `fd` as one line.
void tarvBenchWriteUsage(int fd);

// Owns the child, the write end of its standard input and the read end of its answers; closing
// that input asks the kit to end, and destruction then ends either with SIGTERM and reaps it.
// Linux only; one thread.
class tarvBenchClient {
 public:
  // Starts `argv` (argv[0] a path) with a pipe as standard input and standard output and error
  // sent to `log`. Check running().
  tarvBenchClient(const std::vector<std::string>& argv, const std::string& log);
  ~tarvBenchClient();
  tarvBenchClient(const tarvBenchClient&) = delete;
  tarvBenchClient& operator=(const tarvBenchClient&) = delete;

  [[nodiscard]] bool running() const;
  [[nodiscard]] int pid() const { return pid_; }
  // User plus system CPU seconds the child has used so far (all its threads).
  [[nodiscard]] double cpuSeconds() const;
  // Asks a kit child for its exact usage; blocks up to 5 s for the answer, nothing without one.
  [[nodiscard]] std::optional<tarvBenchUsage> usage() const;

 private:
  int pid_ = -1;
  int input_ = -1;
  int answers_ = -1;  // read end of the child's kTarvBenchUsageFd
  mutable bool reaped_ = false;
};
