#include "server/testing/background.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarv_test {

Background::Background(const std::string& commandLine) {
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sh", "sh", "-c", commandLine.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

Background::~Background() {
  if (pid_ <= 0) return;
  // The rest of the group may outlive its first process (the far end of a pipe).
  ::kill(-pid_, SIGTERM);
  ::kill(-pid_, SIGCONT);  // a stopped group takes its signal only once it runs
  if (!done_) ::waitpid(pid_, nullptr, 0);
}

void Background::signalLeader(int sig) const {
  ::kill(pid_, sig);
}

void Background::signalGroup(int sig) const {
  ::kill(-pid_, sig);
}

bool Background::ended() {
  if (!done_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_) done_ = true;
  return done_;
}

}  // namespace tarv_test
