#include "adb/adb_query.h"

#include <chrono>

#include "adb/adb_env.h"
#include "platform/process.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kKillGrace = 2s;
}  // namespace

tarvResult<std::string> tarvAdbQuery(const tarvContext& ctx, const std::filesystem::path& adb,
                                     int port, const std::vector<std::string>& args) {
  std::string what = "adb";
  for (const auto& a : args) what += " " + a;
  if (ctx.done()) return tarvFail(tarvWrap(what, ctx.errOrCancelled()));

  tarvProcessLaunch launch;
  launch.program = adb;
  launch.args = {"-H", "127.0.0.1", "-P", std::to_string(port)};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.env = tarvAdbEnv();
  launch.captureStdout = true;
  launch.captureDir = adb.parent_path().parent_path();

  const tarvCancelContext limit = tarvWithTimeout(ctx, 3s);
  auto started = tarvStartProcess(launch);
  if (!started) return tarvFail(started.error());
  std::shared_ptr<tarvProcess> process = *started;
  {
    // The callback may run on another thread after this scope; it owns what it touches.
    auto killOnEnd = limit.context().onDone([process] { process->kill(); });
    std::optional<int> status;
    while (!(status = process->wait(250ms))) {
      if (!limit.context().done()) continue;
      // A client that outlives its forced end is given up on, so the session goes on.
      process->kill();
      if (!(status = process->wait(kKillGrace))) {
        return tarvFail(what + ": did not end after being stopped");
      }
      break;
    }
    if (limit.context().done()) {
      // The caller's own end is reported as such; our 3-second limit is not the caller's
      // deadline, so it must not look like one.
      if (ctx.done()) return tarvFail(tarvWrap(what, ctx.errOrCancelled()));
      return tarvFail(what + ": no answer within 3 seconds");
    }
    if (*status != 0) return tarvFail(what + ": exit status " + std::to_string(*status));
  }
  return process->output();
}
