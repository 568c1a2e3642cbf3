#include "adb/device_track.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/socket.h"
#include "platform/tcp_connect.h"

namespace {

constexpr auto kConnectLimit = std::chrono::seconds(3);
constexpr std::string_view kRequest = "host:track-devices";

// Four hex digits of length, then the text: how adb frames requests and the lists it sends.
std::string framed(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(4, '0');
  for (std::size_t i = 0, n = text.size(); i < 4; ++i, n >>= 4) out[3 - i] = kHex[n & 0xf];
  out += text;
  return out;
}

std::optional<std::size_t> hexLength(std::string_view digits) {
  std::size_t n = 0;
  for (const char c : digits) {
    n <<= 4;
    if (c >= '0' && c <= '9') {
      n |= static_cast<std::size_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      n |= static_cast<std::size_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      n |= static_cast<std::size_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return n;
}

// Reads exactly n bytes (blocking).
tarvResult<std::string> readExactly(const tarvSocket& socket, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t got = 0; got < n;) {
    auto r = socket.read({out.data() + got, n - got});
    if (!r) return tarvFail(r.error());
    got += *r;
  }
  return out;
}

tarvStatus follow(const tarvSocket& socket, const std::function<void(std::string_view)>& onList) {
  if (auto sent = socket.writeAll(framed(kRequest)); !sent) return sent;
  auto status = readExactly(socket, 4);
  if (!status) return tarvFail(status.error());
  if (*status != "OKAY") return tarvFail(tarvError("track-devices: refused by the adb server"));
  for (;;) {
    auto head = readExactly(socket, 4);
    if (!head) return tarvFail(head.error());
    const auto length = hexLength(*head);
    if (!length) return tarvFail(tarvError("track-devices: invalid length"));
    auto list = readExactly(socket, *length);
    if (!list) return tarvFail(list.error());
    onList(*list);
  }
}

}  // namespace

tarvStatus tarvTrackDevices(const tarvContext& ctx, int port,
                            const std::function<void(std::string_view)>& onList) {
  auto socket = tarvTcpConnect(ctx, tarvJoinHostPort("127.0.0.1", port), kConnectLimit);
  if (!socket) return tarvFail(socket.error());
  // The context's end breaks the connection under the blocked read, through a handle of its own.
  auto breaker = socket->duplicate();
  if (!breaker) return tarvFail(breaker.error());
  const auto shared = std::make_shared<tarvSocket>(std::move(*breaker));
  const auto onDone = ctx.onDone([shared] { shared->interrupt(); });
  if (ctx.done()) return tarvFail(*ctx.err());
  auto ended = follow(*socket, onList);
  if (!ended && ctx.done()) return tarvFail(*ctx.err());
  return ended;
}
