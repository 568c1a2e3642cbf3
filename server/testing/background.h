#pragma once
// A command line run in the background for a test, in a process group of its own.

#include <sys/types.h>

#include <string>

namespace tarv_test {

// Owns the command's process group: ended (SIGTERM to the group) on destruction, and its first
// process reaped. One thread.
class Background {
 public:
  explicit Background(const std::string& commandLine);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Signals the command's first process alone (sshd's listener, not its logins).
  void signalLeader(int sig) const;
  void signalGroup(int sig) const;
  // True once the command has ended by itself. Does not block.
  [[nodiscard]] bool ended();

 private:
  pid_t pid_;
  bool done_ = false;
};

}  // namespace tarv_test
