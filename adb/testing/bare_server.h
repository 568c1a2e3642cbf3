#pragma once
// An adb server started the way a kit that crashed left one: outside the kit's bookkeeping.

#include <filesystem>
#include <memory>
#include <utility>

#include "base/error.h"
#include "platform/process.h"

namespace tarv_test {

// Owns a started process; kills it and waits for its end on destruction (at once when it has
// ended). Move-only; one thread at a time.
class BareServer {
 public:
  explicit BareServer(std::shared_ptr<tarvProcess> process) : process_(std::move(process)) {}
  BareServer(BareServer&&) noexcept = default;
  BareServer& operator=(BareServer&&) = delete;
  ~BareServer();

  [[nodiscard]] tarvProcess* operator->() const { return process_.get(); }
  [[nodiscard]] const std::shared_ptr<tarvProcess>& process() const { return process_; }

 private:
  std::shared_ptr<tarvProcess> process_;
};

// Starts "adb -P port nodaemon server" from `adb` with the kit's adb environment. Never waits
// for it to listen. Any thread.
[[nodiscard]] tarvResult<BareServer> startBareServer(const std::filesystem::path& adb, int port);

}  // namespace tarv_test
