#include "relay/testing/shell_read.h"

namespace tarv_test {

tarvStatus readShell(const tarvSshClient& client, const tarvSshChannel& channel, std::string& out,
                     const std::function<bool(const std::string&)>& enough) {
  for (;;) {
    auto n = channel.readNow(client, out, false);
    if (!n) return tarvFail(n.error());
    if (enough(out)) return {};
    if (*n > 0) continue;
    if (auto st = client.wait(); !st) return st;
  }
}

bool hasLine(const std::string& out) {
  return out.find('\n') != std::string::npos;
}

}  // namespace tarv_test
