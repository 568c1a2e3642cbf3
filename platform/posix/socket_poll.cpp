/*
 * Waits on several sockets at once with poll and lets a waker cut the wait short through a pipe.
 * tarvPoll watches the pipe's read end beside the sockets, writes the readiness into the items and
 * returns whether the waker fired. A wake before the poll is not lost, as its byte stays in the
 * pipe until drained.
 */
#include "platform/socket_poll.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/sys_error.h"
#include "platform/posix/unique_fd.h"

struct tarvPollWaker::State {
  tarvUniqueFd readEnd;
  tarvUniqueFd writeEnd;
  void wake() const {
    const char byte = 1;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(writeEnd.get(), &byte, 1);
  }
  void drain() const {
    char buf[64];
    // The pipe is non-blocking, so the read fails once it is empty and ends the loop. 100 pending
    // wakes go in reads of 64 and 36 bytes and count as one.
    while (::read(readEnd.get(), buf, sizeof buf) > 0) {
    }
  }
};

tarvResult<tarvPollWaker> tarvPollWaker::create() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return tarvFail(tarvSysError("pipe"));
  auto state = std::make_shared<State>();
  state->readEnd.reset(fds[0]);
  state->writeEnd.reset(fds[1]);
  return tarvPollWaker(std::move(state));
}

void tarvPollWaker::wake() const {
  state_->wake();
}

std::function<void()> tarvPollWaker::notifier() const {
  // The copied pointer keeps the pipe open even when the waker itself is gone.
  return [state = state_] { state->wake(); };
}

tarvNativeSocket tarvPollWaker::pollHandle() const {
  return static_cast<tarvNativeSocket>(state_->readEnd.get());
}

void tarvPollWaker::drain() const {
  state_->drain();
}

tarvResult<bool> tarvPoll(std::span<tarvPollItem> items, const tarvPollWaker& waker,
                          std::optional<std::chrono::milliseconds> timeout) {
  std::vector<pollfd> fds;
  fds.reserve(items.size() + 1);
  for (auto& item : items) {
    item.readable = item.writable = false;
    short events = 0;
    if (item.wantRead) events |= POLLIN;
    if (item.wantWrite) events |= POLLOUT;
    fds.push_back({static_cast<int>(item.socket), events, 0});
  }
  // Added last, so that fds[i] still belongs to items[i].
  fds.push_back({static_cast<int>(waker.pollHandle()), POLLIN, 0});
  const int wait = timeout ? static_cast<int>(timeout->count()) : -1;
  int n;
  do {
    n = ::poll(fds.data(), fds.size(), wait);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return tarvFail(tarvSysError("poll"));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const short r = fds[i].revents;
    // poll reports these unasked. Marking the item readable sends the caller to a read, which
    // meets the error or the end.
    if (r & (POLLERR | POLLHUP | POLLNVAL)) {
      items[i].readable = true;
      items[i].writable = items[i].wantWrite;
    }
    if (r & POLLIN) items[i].readable = true;
    if (r & POLLOUT) items[i].writable = true;
  }
  const bool woken = (fds.back().revents & POLLIN) != 0;
  if (woken) waker.drain();
  return woken;
}
