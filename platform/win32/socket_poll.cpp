#include "platform/socket_poll.h"

#include <vector>

#include "platform/win32/winsock.h"

// Winsock cannot poll a pipe, so the waker is a UDP socket on loopback that sends to itself.
struct tarvPollWaker::State {
  tarvSocket owned;
  [[nodiscard]] SOCKET sock() const { return static_cast<SOCKET>(owned.native()); }
  void wake() const {
    const char byte = 1;
    // A full queue already holds a wake-up, so a failed send loses nothing.
    send(sock(), &byte, 1, 0);
  }
  void drain() const {
    char buf[64];
    while (recv(sock(), buf, sizeof buf, 0) > 0) {
    }
  }
};

tarvResult<tarvPollWaker> tarvPollWaker::create() {
  auto state = std::make_shared<State>();
  state->owned =
      tarvSocket(static_cast<tarvNativeSocket>(tarvNewWinsock(AF_INET, SOCK_DGRAM, IPPROTO_UDP)));
  if (!state->owned.valid()) return tarvFail(tarvWinsockError("waker socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(state->sock(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(state->sock(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      connect(state->sock(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return tarvFail(tarvWinsockError("waker socket"));
  }
  u_long nonBlocking = 1;
  if (ioctlsocket(state->sock(), FIONBIO, &nonBlocking) != 0) {
    return tarvFail(tarvWinsockError("waker socket"));
  }
  return tarvPollWaker(std::move(state));
}

void tarvPollWaker::wake() const {
  state_->wake();
}

std::function<void()> tarvPollWaker::notifier() const {
  return [state = state_] { state->wake(); };
}

tarvNativeSocket tarvPollWaker::pollHandle() const {
  return state_->owned.native();
}

void tarvPollWaker::drain() const {
  state_->drain();
}

tarvResult<bool> tarvPoll(std::span<tarvPollItem> items, const tarvPollWaker& waker,
                          std::optional<std::chrono::milliseconds> timeout) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(items.size() + 1);
  for (auto& item : items) {
    item.readable = item.writable = false;
    SHORT events = 0;
    if (item.wantRead) events |= POLLRDNORM;
    if (item.wantWrite) events |= POLLWRNORM;
    fds.push_back({static_cast<SOCKET>(item.socket), events, 0});
  }
  fds.push_back({static_cast<SOCKET>(waker.pollHandle()), POLLRDNORM, 0});
  const INT wait = timeout ? static_cast<INT>(timeout->count()) : -1;
  const int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), wait);
  if (n == SOCKET_ERROR) return tarvFail(tarvWinsockError("poll"));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SHORT r = fds[i].revents;
    if (r & (POLLERR | POLLHUP | POLLNVAL)) {
      items[i].readable = true;
      items[i].writable = items[i].wantWrite;
    }
    if (r & (POLLRDNORM | POLLRDBAND)) items[i].readable = true;
    if (r & POLLWRNORM) items[i].writable = true;
  }
  const bool woken = (fds.back().revents & POLLRDNORM) != 0;
  if (woken) waker.drain();
  return woken;
}
