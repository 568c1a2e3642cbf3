#pragma once
// Child processes: a chosen environment, redirected output, no console window, forced
// termination.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

// What to start. Standard input is always the null device.
struct tarvProcessLaunch {
  std::filesystem::path program;  // full path; never searched for
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // the child's whole environment, NAME=VALUE entries, in order
  // Standard output and error go to these open files when given (borrowed: the caller keeps
  // and closes them), else to the null device, or into memory when captureStdout is set.
  std::FILE* stdoutFile = nullptr;
  std::FILE* stderrFile = nullptr;
  bool captureStdout = false;
  // The folder for captured output's temporary file (it never has a name another program can
  // open); the system's temporary folder when empty.
  std::filesystem::path captureDir;
};

// How a termination request went.
enum class tarvKillResult { delivered, finished, failed };

// Owns one started child process. Every method may be called from any thread, concurrently.
// Destroying it never terminates the child and leaves no zombie or handle behind: a child still
// running is reaped in the background once it ends.
class tarvProcess {
 public:
  struct Impl;
  explicit tarvProcess(std::unique_ptr<Impl> impl);
  ~tarvProcess();
  tarvProcess(const tarvProcess&) = delete;
  tarvProcess& operator=(const tarvProcess&) = delete;

  [[nodiscard]] int pid() const;
  // Requests forced termination; `finished` when the process had already ended. Never waits.
  tarvKillResult kill();
  // Blocks until the process ends, or at most `limit`; its exit status once it has ended.
  // A process ended by a signal reports 128 + the signal number.
  std::optional<int> wait(tarvDuration limit);
  // Blocks until the process ends; its exit status.
  int wait();
  // The standard output captured so far (all of it once the process has ended). Never blocks.
  [[nodiscard]] std::string output() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts the program hidden, with no console at all. Blocks only for the start itself; the
// error is the system's, naming the program.
[[nodiscard]] tarvResult<std::shared_ptr<tarvProcess>> tarvStartProcess(
    const tarvProcessLaunch& launch);
