#include "platform/socket.h"

// Out of line: inlined into a tarvResult<tarvSocket>, a moved-from value's -1 looks to GCC 12 like
// its error's text being freed (-Wfree-nonheap-object).
tarvSocket::tarvSocket(tarvSocket&& other) noexcept = default;
tarvSocket& tarvSocket::operator=(tarvSocket&& other) noexcept = default;
tarvSocket::~tarvSocket() = default;

tarvStatus tarvSocket::writeAll(std::span<const char> data) const {
  while (!data.empty()) {
    auto n = write(data);
    if (!n) return tarvFail(n.error());
    data = data.subspan(*n);
  }
  return {};
}
