/*
 * Starts an adb server as a plain child process that no tarvResources knows of, and hands it to an
 * owner whose destructor ends it.
 */
#include "adb/testing/bare_server.h"

#include <string>

#include "adb/adb_env.h"
#include "base/testing/case_limit.h"

namespace tarv_test {

BareServer::~BareServer() {
  // A moved-from object holds null, so just the final owner kills the process.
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
  noteStep("running a bare adb server on port " + std::to_string(port) + " (pid " +
           std::to_string((*started)->pid()) + ")");
  return BareServer(std::move(*started));
}

}  // namespace tarv_test
