#include "session/testing/scripted_ops.h"

namespace tarv_test {

tarvStatus ScriptedOps::clearLeftoverServer(int, const std::filesystem::path& expected) {
  leftoverPath = expected;
  return clearLeftover ? clearLeftover() : tarvStatus{};
}

tarvResult<std::filesystem::path> ScriptedOps::ensureTools(const tarvContext&,
                                                           const tarvPlatformPin&,
                                                           const std::filesystem::path& workDir,
                                                           tarvReporter&) {
  if (tools) return tools();
  return workDir / "platform-tools" / "adb.exe";
}

bool ScriptedOps::portOpen(int) {
  return otherAdb;
}

tarvResult<std::shared_ptr<tarvAdbServer>> ScriptedOps::startAdb(const tarvContext& ctx,
                                                                 tarvResources& resources,
                                                                 const std::filesystem::path&, int,
                                                                 const std::filesystem::path&,
                                                                 tarvReporter&) {
  ++starts;
  if (start) return start(ctx);
  auto server = std::make_shared<FakeServer>();
  servers.push_back(server);
  if (!resources.setServer(server)) return tarvFail(ctx.errOrCancelled());
  return std::shared_ptr<tarvAdbServer>(server);
}

tarvResult<std::vector<std::string>> ScriptedOps::waitForScope(const tarvContext& ctx,
                                                               const std::filesystem::path&, int,
                                                               const std::vector<std::string>&,
                                                               tarvReporter&,
                                                               tarvDuration longest) {
  scopeLimits.push_back(longest);
  if (scope) return scope(ctx, longest);
  return std::vector<std::string>{"SCOPE1"};
}

tarvResult<tarvSshKey> ScriptedOps::generateSessionKey() {
  if (keyFails) return tarvFail("no entropy");
  return tarvSshKey();
}

tarvOpenResult ScriptedOps::open(const tarvContext& ctx, std::string_view,
                                 const std::vector<std::string>& serials, const tarvSshKey&,
                                 const tarvRelayConfig&) {
  openedWith = serials;
  if (openFn) return openFn(ctx);
  tarvOpenResult reply;
  reply.registration.port = 40001;
  reply.registration.number = "0427";
  reply.registration.deadline = clock.now() + std::chrono::hours(4);
  reply.registration.claimDeadline = clock.now() + std::chrono::minutes(60);
  return reply;
}

bool ScriptedOps::authenticationRefused(const tarvError& err) {
  return err.message().find("unable to authenticate") != std::string::npos;
}

tarvStatus ScriptedOps::waitClaim(const tarvContext& ctx, const tarvSshKey&, tarvTime, int minutes,
                                  tarvDuration, const tarvRelayConfig&, tarvReporter&) {
  claimMinutes = minutes;
  return claim ? claim(ctx) : tarvStatus{};
}

tarvTunnelOutcome ScriptedOps::runTunnel(const tarvContext& ctx, const tarvSshKey&, int, tarvTime,
                                         const std::shared_ptr<tarvAdbServer>& server,
                                         const tarvRelayConfig&, const std::filesystem::path&,
                                         tarvReporter&) {
  server->kill();
  const int attempt = tunnels++;
  if (tunnel) return tunnel(ctx, attempt);
  tarvTunnelOutcome closed;
  closed.kind = "closed";
  return closed;
}

}  // namespace tarv_test
