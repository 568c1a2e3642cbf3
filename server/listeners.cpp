#include "server/listeners.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The kernel prints the address as the four bytes in memory order, in hex: 127.0.0.1 is
// 0100007F on the little-endian machines the relay runs on; the port in host order.
constexpr std::string_view kLoopback = "0100007F";
constexpr std::string_view kListen = "0A";

}  // namespace

bool tarvLoopbackListens(std::string_view procNetTcp, int port) {
  std::istringstream in{std::string(procNetTcp)};
  std::string line;
  std::getline(in, line);  // the heading
  char want[6];
  std::snprintf(want, sizeof want, "%04X", static_cast<unsigned>(port) & 0xffff);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    if (state == kListen && local == std::string(kLoopback) + ":" + want) return true;
  }
  return false;
}

bool tarvLoopbackListening(int port) {
  std::ifstream in("/proc/net/tcp");
  std::ostringstream text;
  text << in.rdbuf();
  return tarvLoopbackListens(text.str(), port);
}
