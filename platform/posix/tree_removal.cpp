#include "platform/tree_removal.h"

#include <system_error>

#include "platform/file.h"

// libstdc++'s remove_all looks at each entry with lstat: a link is unlinked, never entered.
tarvStatus tarvRemoveTree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return tarvFail("remove " + tarvPathText(path) + ": " + ec.message());
  return {};
}
