#include "platform/tcp_connect.h"

#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/background.h"
#include "platform/socket_poll.h"
#include "platform/tcp_connect_backend.h"

std::string tarvJoinHostPort(std::string_view host, int port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out + ":" + std::to_string(port);
}

tarvResult<tarvHostPort> tarvSplitHostPort(std::string_view address) {
  const std::string quoted = "address \"" + std::string(address) + "\"";
  std::string_view host;
  std::string_view port;
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    if (close == std::string_view::npos) return tarvFail(quoted + ": missing ']'");
    host = address.substr(1, close - 1);
    const auto rest = address.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return tarvFail(quoted + ": missing port");
    port = rest.substr(1);
  } else {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return tarvFail(quoted + ": missing port");
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      return tarvFail(quoted + ": too many colons");
    }
  }
  if (host.empty()) return tarvFail(quoted + ": missing host");
  int value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  const bool digitsOnly = !port.empty() && port.size() <= 5 &&
                          port.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digitsOnly || ec != std::errc() || end != port.data() + port.size() || value < 1 ||
      value > 65535) {
    return tarvFail(quoted + ": invalid port");
  }
  return tarvHostPort{std::string(host), value};
}

namespace {

std::string durationText(tarvDuration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// The result of a name lookup running on its own thread; the thread owns it with the caller,
// so a caller that gives up early leaves the lookup to finish alone.
struct Lookup {
  std::mutex mu;
  std::optional<tarvResult<std::vector<tarvResolvedAddress>>> result;
};

}  // namespace

tarvResult<tarvSocket> tarvTcpConnect(const tarvContext& ctx, std::string_view address,
                                      tarvDuration timeout) {
  const std::string prefix = "dial tcp " + std::string(address);
  auto target = tarvSplitHostPort(address);
  if (!target) return tarvFail(tarvWrap("dial tcp", target.error()));

  auto waker = tarvPollWaker::create();
  if (!waker) return tarvFail(tarvWrap(prefix, waker.error()));
  auto expired = std::make_shared<std::atomic<bool>>(false);
  const auto onDone = ctx.onDone(waker->notifier());
  const auto timer = ctx.clock().after(timeout, [expired, wake = waker->notifier()] {
    expired->store(true);
    wake();
  });
  const auto ended = [&]() -> std::optional<tarvError> {
    if (ctx.done()) return tarvWrap(prefix, ctx.errOrCancelled());
    if (expired->load()) return tarvError(prefix + ": timed out after " + durationText(timeout));
    return std::nullopt;
  };

  std::vector<tarvResolvedAddress> addresses;
  if (tarvIsNumericHost(target->host)) {
    auto resolved = tarvResolveTcp(target->host, target->port);
    if (!resolved) return tarvFail(tarvWrap(prefix, resolved.error()));
    addresses = std::move(*resolved);
  } else {
    auto lookup = std::make_shared<Lookup>();
    auto started = tarvStartDetached(
        [lookup, host = target->host, port = target->port, wake = waker->notifier()] {
          auto resolved = tarvResolveTcp(host, port);
          {
            std::lock_guard lock(lookup->mu);
            lookup->result = std::move(resolved);
          }
          wake();
        });
    if (!started) return tarvFail(tarvWrap(prefix, started.error()));
    for (;;) {
      {
        std::lock_guard lock(lookup->mu);
        if (lookup->result) {
          if (!*lookup->result) return tarvFail(tarvWrap(prefix, lookup->result->error()));
          addresses = std::move(**lookup->result);
          break;
        }
      }
      if (auto e = ended()) return tarvFail(*e);
      if (auto polled = tarvPoll({}, *waker); !polled) {
        return tarvFail(tarvWrap(prefix, polled.error()));
      }
    }
  }
  if (addresses.empty()) return tarvFail(prefix + ": no address for the host");

  std::optional<tarvError> firstError;
  for (const auto& candidate : addresses) {
    if (auto e = ended()) return tarvFail(*e);
    auto socket = tarvBeginConnect(candidate);
    if (!socket) {
      if (!firstError) firstError = socket.error();
      continue;
    }
    for (;;) {
      auto done = tarvAwaitConnect(*socket, *waker);
      if (!done) {
        if (!firstError) firstError = done.error();
        break;
      }
      if (*done) {
        if (auto st = tarvFinishConnect(*socket); !st)
          return tarvFail(tarvWrap(prefix, st.error()));
        return std::move(*socket);
      }
      if (auto e = ended()) return tarvFail(*e);
    }
  }
  return tarvFail(tarvWrap(prefix, *firstError));
}

tarvResult<tarvTcpConnecting> tarvTcpConnecting::start(std::string_view address) {
  std::string prefix = "dial tcp " + std::string(address);
  auto target = tarvSplitHostPort(address);
  if (!target) return tarvFail(tarvWrap("dial tcp", target.error()));
  if (!tarvIsNumericHost(target->host)) return tarvFail(prefix + ": not a numeric address");
  auto resolved = tarvResolveTcp(target->host, target->port);
  if (!resolved) return tarvFail(tarvWrap(prefix, resolved.error()));
  if (resolved->empty()) return tarvFail(prefix + ": no address for the host");
  auto socket = tarvBeginConnect(resolved->front());
  if (!socket) return tarvFail(tarvWrap(prefix, socket.error()));
  return tarvTcpConnecting(std::move(prefix), std::move(*socket));
}

tarvPollItem tarvTcpConnecting::pollItem() const {
  return {socket_.native(), false, socket_.valid()};
}

tarvResult<std::optional<tarvSocket>> tarvTcpConnecting::check() {
  if (!socket_.valid()) return tarvFail(prefix_ + ": already settled");
  auto settled = tarvConnectSettled(socket_);
  if (!settled) {
    socket_.reset();
    return tarvFail(tarvWrap(prefix_, settled.error()));
  }
  if (!*settled) return std::optional<tarvSocket>{};
  tarvSocket connected = std::move(socket_);
  if (auto st = tarvSetNoDelay(connected); !st) return tarvFail(tarvWrap(prefix_, st.error()));
  return std::optional<tarvSocket>(std::move(connected));
}
