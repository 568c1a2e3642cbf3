/*
 * Starts child programs with posix_spawn and follows each through a pidfd until its exit status is
 * collected. tarvStartProcess checks the strings, prepares the capture file, the redirections and
 * the signal state, spawns, then opens the pidfd and hands everything to a tarvProcess. Both wait
 * methods first wait on the pidfd and then call Impl::reap, which stores the status under a mutex
 * for later calls. output() reads the capture file apart from that state, so it also works while
 * the child runs.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/background.h"
#include "platform/file.h"
#include "platform/posix/pidfd.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/unnamed_file.h"

struct tarvProcess::Impl {
  pid_t pid = -1;
  tarvUniqueFd pidfd;
  tarvUniqueFd captureFd;  // an unlinked temporary file holding the captured output
  std::mutex mu;           // guards the reaping
  // Once true, status is final: the kernel hands out a child's exit status once, so waitid must
  // not run again.
  bool reaped = false;
  int status = 0;

  ~Impl() {
    if (!pidfd) return;
    // A limit of 0 only asks whether the process has ended. If it has, reap() below returns
    // without blocking.
    if (!reaped && !tarvPidfdWait(pidfd.get(), 0)) {
      // Still running and meant to outlive us: reap it in the background once it ends.
      auto fd = std::make_shared<tarvUniqueFd>(std::move(pidfd));
      // Without a thread the child stays a zombie until this process ends; a destructor must
      // not throw for that.
      [[maybe_unused]] auto reaper = tarvStartDetached([fd] {
        tarvPidfdWait(fd->get(), -1);
        siginfo_t info{};
        ::waitid(idtype_t(P_PIDFD), id_t(fd->get()), &info, WEXITED);
      });
      return;
    }
    reap();
  }

  // Collects the exit status; the process must have ended.
  int reap() {
    // Two threads may both see the process end. The first collects the status, the second finds
    // reaped set and returns the stored number.
    std::lock_guard lock(mu);
    if (!reaped) {
      siginfo_t info{};
      int r;
      do {
        r = ::waitid(idtype_t(P_PIDFD), id_t(pidfd.get()), &info, WEXITED);
      } while (r < 0 && errno == EINTR);
      reaped = true;
      if (r < 0) {
        // The status could not be collected. Callers cannot tell this from a program that exited
        // with 255.
        status = 255;
      } else if (info.si_code == CLD_EXITED) {
        status = info.si_status;
      } else {
        // Ended by a signal, whose number is in si_status: SIGKILL, 9, gives 137, as a shell
        // reports it.
        status = 128 + info.si_status;
      }
    }
    return status;
  }
};

tarvProcess::tarvProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
tarvProcess::~tarvProcess() = default;

int tarvProcess::pid() const {
  return int(impl_->pid);
}

tarvKillResult tarvProcess::kill() {
  // A pidfd names this process even after it was reaped, so the signal never reaches another.
  if (tarvPidfdKill(impl_->pidfd.get()) == 0) return tarvKillResult::delivered;
  return errno == ESRCH ? tarvKillResult::finished : tarvKillResult::failed;
}

std::optional<int> tarvProcess::wait(tarvDuration limit) {
  // Rounded up, so 0.3 ms waits 1 ms instead of not at all. A negative limit becomes 0 below,
  // because -1 would mean no limit.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  if (!tarvPidfdWait(impl_->pidfd.get(), ms < 0 ? 0 : ms)) return std::nullopt;
  return impl_->reap();
}

int tarvProcess::wait() {
  tarvPidfdWait(impl_->pidfd.get(), -1);
  return impl_->reap();
}

std::string tarvProcess::output() const {
  std::string out;
  if (!impl_->captureFd) return out;
  char buf[8192];
  off_t at = 0;
  for (;;) {
    // The child writes through a duplicate that shares this file's offset. pread leaves that
    // offset alone, so reading cannot move the place of the child's next write.
    ssize_t n = ::pread(impl_->captureFd.get(), buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
    at += n;
  }
  return out;
}

namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

tarvError startError(const tarvProcessLaunch& launch, int err) {
  return tarvError("cannot start " + tarvPathText(launch.program) + ": " + std::strerror(err));
}

// The child receives C strings, which end at the first zero byte: "a\0b" would arrive as "a".
bool holdsNul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

}  // namespace

tarvResult<std::shared_ptr<tarvProcess>> tarvStartProcess(const tarvProcessLaunch& launch) {
  for (const auto& a : launch.args) {
    if (holdsNul(a)) return tarvFail(startError(launch, EINVAL));
  }
  for (const auto& e : launch.env) {
    if (holdsNul(e)) return tarvFail(startError(launch, EINVAL));
  }

  auto impl = std::make_unique<tarvProcess::Impl>();
  if (launch.captureStdout) {
    if (!launch.captureDir.empty()) {
      impl->captureFd = tarvOpenUnnamedFile(launch.captureDir);
      if (!impl->captureFd) return tarvFail(startError(launch, errno));
    } else {
      const tarvFilePtr tmp(std::tmpfile());
      if (!tmp) return tarvFail(startError(launch, errno));
      // The duplicate keeps the unlinked file alive after tmp is gone. Starting at 3 keeps it
      // clear of 0 to 2, which the file actions replace.
      impl->captureFd.reset(::fcntl(::fileno(tmp.get()), F_DUPFD_CLOEXEC, 3));
      if (!impl->captureFd) return tarvFail(startError(launch, errno));
    }
  }

  FileActions fa;
  // The child performs these actions in the order they are added, so closing from 3 up must stay
  // last: the dup2 sources are still needed before it.
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  // A given file wins over capturing, and with neither the output is dropped.
  auto route = [&](int target, std::FILE* file, bool capture) {
    if (file) {
      // Text still in our buffer must reach the file before the child's output does.
      std::fflush(file);
      posix_spawn_file_actions_adddup2(&fa.actions, ::fileno(file), target);
    } else if (capture) {
      posix_spawn_file_actions_adddup2(&fa.actions, impl->captureFd.get(), target);
    } else {
      posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null", O_WRONLY, 0);
    }
  };
  route(1, launch.stdoutFile, launch.captureStdout);
  route(2, launch.stderrFile, false);
  // Nothing else of ours leaks into the child.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);

  SpawnAttr sa;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // A child would otherwise inherit our blocked and ignored signals.
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = launch.program.string();
  // These pointers borrow from program and launch, which must stay unchanged until posix_spawn
  // returns. The program path becomes argv[0], so launch.args starts at argv[1].
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : launch.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int err = ::posix_spawn(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
  if (err != 0) return tarvFail(startError(launch, err));
  impl->pid = pid;
  // Our own unreaped child: its identifier cannot be reused before we open the pidfd.
  impl->pidfd = tarvPidfdOpen(pid);
  if (!impl->pidfd) {
    // Saved first, since kill and waitpid may overwrite errno.
    err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return tarvFail(startError(launch, err));
  }
  return std::make_shared<tarvProcess>(std::move(impl));
}
