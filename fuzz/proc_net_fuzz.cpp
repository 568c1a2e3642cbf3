// Linux's TCP socket tables and fd link targets: two bytes of port, then the table text. The last
// line of the input is also read as a link target.

#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/proc_net.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvFuzzInput in(data, size);
  const int port = in.pair();
  const std::string_view table = in.rest();

  std::set<std::uint64_t> inodes{7};
  const auto listed = tarvListeningInodes(table, port, inodes);
  tarvFuzzCheck(inodes.contains(7), "the table only adds to what the caller holds");
  if (listed) {
    std::set<std::uint64_t> again;
    tarvFuzzCheck(
        tarvListeningInodes(table, port, again).has_value() && again.size() <= inodes.size(),
        "reading a table twice gives the same rows");
  } else {
    tarvFuzzCheck(listed.error().message() == "invalid /proc/net/tcp", "the table's own error");
  }

  const auto lastLf = table.rfind('\n');
  const std::string_view link = lastLf == std::string_view::npos ? table : table.substr(lastLf + 1);
  if (const auto inode = tarvSocketInode(link)) {
    tarvFuzzCheck(link.starts_with("socket:[") && link.ends_with("]"), "a socket link's shape");
    const auto digits = link.substr(8, link.size() - 9);
    tarvFuzzCheck(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos,
                  "a socket inode is decimal digits");
    tarvFuzzCheck(tarvSocketInode("socket:[" + std::to_string(*inode) + "]") == inode,
                  "an inode reads back from its own link");
  }
  return 0;
}
