#pragma once
// Scripted session operations, so that every path of the session driver can be driven in tests.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adb/testing/fake_server.h"
#include "base/manual_clock.h"
#include "session/session_ops.h"

namespace tarv_test {

// Every operation succeeds unless a test sets its function or flag. Owns the fake servers it
// starts. Called from the session task; the counters may be read from any thread, the rest once
// the run has returned.
class ScriptedOps final : public tarvSessionOps {
 public:
  explicit ScriptedOps(tarvManualClock& c) : clock(c) {}

  tarvStatus clearLeftoverServer(int port, const std::filesystem::path& expected) override;
  tarvResult<std::filesystem::path> ensureTools(const tarvContext& ctx, const tarvPlatformPin& pin,
                                                const std::filesystem::path& workDir,
                                                tarvReporter& ui) override;
  bool portOpen(int port) override;
  tarvResult<std::shared_ptr<tarvAdbServer>> startAdb(const tarvContext& ctx,
                                                      tarvResources& resources,
                                                      const std::filesystem::path& adb, int port,
                                                      const std::filesystem::path& workDir,
                                                      tarvReporter& ui) override;
  tarvResult<std::vector<std::string>> waitForScope(const tarvContext& ctx,
                                                    const std::filesystem::path& adb, int port,
                                                    const std::vector<std::string>& allowed,
                                                    tarvReporter& ui,
                                                    tarvDuration longest) override;
  tarvResult<tarvSshKey> generateSessionKey() override;
  tarvOpenResult open(const tarvContext& ctx, std::string_view version,
                      const std::vector<std::string>& serials, const tarvSshKey& signer,
                      const tarvRelayConfig& relay) override;
  bool authenticationRefused(const tarvError& err) override;
  tarvStatus waitClaim(const tarvContext& ctx, const tarvSshKey& signer, tarvTime claimDeadline,
                       int minutes, tarvDuration pause, const tarvRelayConfig& relay,
                       tarvReporter& ui) override;
  // Kills the server, as every real tunnel run leaves it ended, then plays `tunnel` (default:
  // "closed").
  tarvTunnelOutcome runTunnel(const tarvContext& ctx, const tarvSshKey& signer, int port,
                              tarvTime deadline, const std::shared_ptr<tarvAdbServer>& server,
                              const tarvRelayConfig& relay, const std::filesystem::path& adb,
                              tarvReporter& ui) override;

  tarvManualClock& clock;
  std::function<tarvStatus()> clearLeftover;
  std::function<tarvResult<std::filesystem::path>()> tools;
  bool otherAdb = false;
  bool keyFails = false;
  std::function<tarvResult<std::shared_ptr<tarvAdbServer>>(const tarvContext&)> start;
  std::function<tarvResult<std::vector<std::string>>(const tarvContext&, tarvDuration)> scope;
  std::function<tarvOpenResult(const tarvContext&)> openFn;
  std::function<tarvStatus(const tarvContext&)> claim;
  std::function<tarvTunnelOutcome(const tarvContext&, int attempt)> tunnel;

  std::filesystem::path leftoverPath;
  std::vector<std::shared_ptr<FakeServer>> servers;
  std::vector<tarvDuration> scopeLimits;
  std::vector<std::string> openedWith;
  int claimMinutes = -1;
  std::atomic<int> starts{0};
  std::atomic<int> tunnels{0};
};

}  // namespace tarv_test
