#include "bench/client_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

tarvBenchClient::tarvBenchClient(const std::vector<std::string>& argv, const std::string& log) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  int answers[2];
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[0], 0);
    ::dup2(answers[1], kTarvBenchUsageFd);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[0]);
  ::close(answers[1]);
  if (out >= 0) ::close(out);
  input_ = fds[1];
  answers_ = answers[0];
}

tarvBenchClient::~tarvBenchClient() {
  if (input_ >= 0) ::close(input_);
  if (answers_ >= 0) ::close(answers_);
  if (pid_ <= 0 || reaped_) return;
  // The kit ends at the end of its input; ssh is told.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    if (i == 20) ::kill(pid_, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool tarvBenchClient::running() const {
  if (pid_ <= 0 || reaped_) return false;
  if (::waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

double tarvBenchClient::cpuSeconds() const {
  return tarvBenchProcessCpu(pid_, false);
}

std::optional<tarvBenchUsage> tarvBenchClient::usage() const {
  if (input_ < 0 || answers_ < 0) return std::nullopt;
  if (::write(input_, &kTarvBenchUsageRequest, 1) != 1) return std::nullopt;
  std::string line;
  while (line.empty() || line.back() != '\n') {
    pollfd p{answers_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
    char buf[128];
    const ssize_t n = ::read(answers_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    line.append(buf, std::size_t(n));
  }
  tarvBenchUsage u;
  if (std::sscanf(line.c_str(), "%lf %lf", &u.self, &u.children) != 2) return std::nullopt;
  return u;
}

void tarvBenchWriteUsage(int fd) {
  const auto seconds = [](const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%.6f %.6f\n", seconds(self), seconds(children));
  if (n > 0) (void)::write(fd, line, std::size_t(n));
}

double tarvBenchProcessCpu(int pid, bool children) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: fields count from the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  const int last = children ? 17 : 15;
  for (int i = 3; fields >> field && i <= last; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
