/*
 * Opens a process by number, then reads its executable's path, kills it or waits for its end. The
 * pidfd fixes which process is meant, so signal and wait cannot hit a later one with the same
 * number; the path comes from /proc by number and therefore needs a check afterwards.
 */
#include "platform/process_image.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/pidfd.h"

namespace {
int pidfd(const tarvOwnedHandle& h) {
  return static_cast<int>(h.get());
}
}  // namespace

tarvResult<std::unique_ptr<tarvOpenedProcess>> tarvOpenForTermination(int pid) {
  tarvUniqueFd fd = tarvPidfdOpen(pid_t(pid));
  if (!fd) return tarvFail("pidfd_open " + std::to_string(pid) + ": " + std::strerror(errno));
  return std::make_unique<tarvOpenedProcess>(tarvOwnedHandle(fd.release()), pid);
}

tarvResult<std::filesystem::path> tarvOpenedProcess::imagePath() const {
  const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
  std::string target(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return tarvFail("readlink " + link + ": " + std::strerror(errno));
  // readlink cuts a long path without an error, so a result filling all 4096 bytes may be
  // incomplete; 4095 is accepted.
  if (std::size_t(n) >= target.size()) return tarvFail("readlink " + link + ": path too long");
  target.resize(std::size_t(n));
  // /proc names the process by its number; the pidfd tells whether that is still ours.
  if (tarvPidfdWait(pidfd(handle_), 0))
    return tarvFail("process " + std::to_string(pid_) + " ended");
  return std::filesystem::path(target);
}

tarvStatus tarvOpenedProcess::terminate() {
  // ESRCH means the process has already ended, which counts as success.
  if (tarvPidfdKill(pidfd(handle_)) != 0 && errno != ESRCH) {
    return tarvFail("pidfd_send_signal " + std::to_string(pid_) + ": " + std::strerror(errno));
  }
  return {};
}

bool tarvOpenedProcess::waitEnd(tarvDuration limit) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  return tarvPidfdWait(pidfd(handle_), ms < 0 ? 0 : ms);
}
