#pragma once
// One tunnel client under test (the kit or OpenSSH's ssh) as a child process of the benchmark.

#include <string>
#include <vector>

// Owns the child and the write end of its standard input; closing that input asks the kit to
// end, and destruction then ends either with SIGTERM and reaps it. Linux only; one thread.
// User plus system CPU seconds process `pid` has used so far, with those of the children it
// has waited for when `children`; 0 when it is gone.
[[nodiscard]] double tarvBenchProcessCpu(int pid, bool children);

class tarvBenchClient {
 public:
  // Starts `argv` (argv[0] a path) with a pipe as standard input and standard output and error
  // sent to `log`. Check running().
  tarvBenchClient(const std::vector<std::string>& argv, const std::string& log);
  ~tarvBenchClient();
  tarvBenchClient(const tarvBenchClient&) = delete;
  tarvBenchClient& operator=(const tarvBenchClient&) = delete;

  [[nodiscard]] bool running() const;
  // User plus system CPU seconds the child has used so far (all its threads).
  [[nodiscard]] double cpuSeconds() const;
  // The same, plus those of its children that it has waited for.
  [[nodiscard]] double cpuSecondsWithChildren() const;

 private:
  int pid_ = -1;
  int input_ = -1;
  mutable bool reaped_ = false;
};
