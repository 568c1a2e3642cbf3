#include "platform/socket.h"

#include <utility>

tarvSocket& tarvSocket::operator=(tarvSocket&& other) noexcept {
  if (this != &other) {
    reset();
    native_ = other.release();
  }
  return *this;
}

tarvNativeSocket tarvSocket::release() {
  return std::exchange(native_, kTarvInvalidSocket);
}

tarvStatus tarvSocket::writeAll(std::span<const char> data) const {
  while (!data.empty()) {
    auto n = write(data);
    if (!n) return tarvFail(n.error());
    data = data.subspan(*n);
  }
  return {};
}
