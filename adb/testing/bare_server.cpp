#include "adb/testing/bare_server.h"

#include <string>

#include "adb/adb_env.h"

namespace tarv_test {

BareServer::~BareServer() {
  if (!process_) return;
  (void)process_->kill();
  (void)process_->wait();
}

tarvResult<BareServer> startBareServer(const std::filesystem::path& adb, int port) {
  tarvProcessLaunch launch;
  launch.program = adb;
  launch.args = {"-P", std::to_string(port), "nodaemon", "server"};
  launch.env = tarvAdbEnv();
  auto started = tarvStartProcess(launch);
  if (!started) return tarvFail(started.error());
  return BareServer(std::move(*started));
}

}  // namespace tarv_test
