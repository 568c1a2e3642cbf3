#include "adb/leftover_server.h"
#include "adb/platform_tools.h"
#include "adb/port_open.h"
#include "adb/start_adb.h"
#include "relay/claim_wait.h"
#include "relay/dial.h"
#include "relay/registration.h"
#include "relay/tunnel.h"
#include "session/scope_admission.h"
#include "session/session_ops.h"
#include "session/ui.h"

namespace {

// Each operation is its subsystem's own, called as it stands.
class RealOps final : public tarvSessionOps {
 public:
  tarvStatus clearLeftoverServer(int port, const std::filesystem::path& expectedAdb) override {
    return tarvClearLeftoverServer(port, expectedAdb);
  }
  tarvResult<std::filesystem::path> ensureTools(const tarvContext& ctx, const tarvPlatformPin& pin,
                                                const std::filesystem::path& workDir,
                                                tarvReporter& ui) override {
    return tarvEnsureTools(ctx, pin, workDir, ui);
  }
  bool portOpen(int port) override { return tarvPortOpen(port); }
  tarvResult<std::shared_ptr<tarvAdbServer>> startAdb(const tarvContext& ctx,
                                                      tarvResources& resources,
                                                      const std::filesystem::path& adb, int port,
                                                      const std::filesystem::path& workDir,
                                                      tarvReporter& ui) override {
    return tarvStartAdb(ctx, resources, adb, port, workDir, &ui);
  }
  tarvResult<std::vector<std::string>> waitForScope(const tarvContext& ctx,
                                                    const std::filesystem::path& adb, int port,
                                                    const std::vector<std::string>& allowed,
                                                    tarvReporter& ui,
                                                    tarvDuration longest) override {
    return tarvWaitForScope(ctx, adb, port, allowed, ui, longest);
  }
  tarvResult<tarvSshKey> generateSessionKey() override { return tarvGenerateSessionKey(); }
  tarvOpenResult open(const tarvContext& ctx, std::string_view version,
                      const std::vector<std::string>& serials, const tarvSshKey& signer,
                      const tarvRelayConfig& relay) override {
    return tarvOpen(ctx, version, serials, signer, relay);
  }
  bool authenticationRefused(const tarvError& err) override {
    return tarvAuthenticationRefused(err);
  }
  tarvStatus waitClaim(const tarvContext& ctx, const tarvSshKey& signer, tarvTime claimDeadline,
                       int minutes, tarvDuration pause, const tarvRelayConfig& relay,
                       tarvReporter& ui) override {
    return tarvWaitClaim(ctx, signer, claimDeadline, minutes, pause, relay, ui, tarvClaimStateText);
  }
  tarvTunnelOutcome runTunnel(const tarvContext& ctx, const tarvSshKey& signer, int port,
                              tarvTime deadline, const std::shared_ptr<tarvAdbServer>& server,
                              const tarvRelayConfig& relay, const std::filesystem::path& adb,
                              tarvReporter& ui) override {
    return tarvRunTunnel(ctx, signer, port, deadline, server, relay, adb, ui);
  }
};

}  // namespace

std::unique_ptr<tarvSessionOps> tarvRealSessionOps() {
  return std::make_unique<RealOps>();
}
