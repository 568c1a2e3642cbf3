#include "platform/proc_net.h"

#include <charconv>
#include <vector>

namespace {

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <class T>
bool parseNumber(std::string_view text, int base, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

tarvStatus tarvListeningInodes(std::string_view table, int port, std::set<std::uint64_t>& inodes) {
  bool header = true;
  while (!table.empty()) {
    std::size_t nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (header) {  // "  sl  local_address rem_address   st ..."
      header = false;
      continue;
    }
    auto f = fields(line);
    if (f.empty()) continue;
    // sl, local address:port, remote address:port, state, queues, timer, retransmits, uid,
    // timeout, inode.
    if (f.size() < 10) return tarvFail("invalid /proc/net/tcp");
    std::string_view local = f[1];
    std::size_t colon = local.rfind(':');
    unsigned localPort = 0;
    unsigned state = 0;
    std::uint64_t inode = 0;
    if (colon == std::string_view::npos || !parseNumber(local.substr(colon + 1), 16, localPort) ||
        !parseNumber(f[3], 16, state) || !parseNumber(f[9], 10, inode)) {
      return tarvFail("invalid /proc/net/tcp");
    }
    if (state == 0x0A && int(localPort) == port) inodes.insert(inode);
  }
  return {};
}

std::optional<std::uint64_t> tarvSocketInode(std::string_view linkTarget) {
  constexpr std::string_view prefix = "socket:[";
  if (!linkTarget.starts_with(prefix) || !linkTarget.ends_with("]")) return std::nullopt;
  std::string_view digits = linkTarget.substr(prefix.size(), linkTarget.size() - prefix.size() - 1);
  std::uint64_t inode = 0;
  if (!parseNumber(digits, 10, inode)) return std::nullopt;
  return inode;
}
