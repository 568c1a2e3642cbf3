#pragma once
// The operations of the other subsystems that the session driver calls, behind one interface so
// that every path of the driver can be driven by scripted fakes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb/adb_server.h"
#include "adb/platform_pin.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/reporter.h"
#include "relay/registration.h"
#include "relay/relay_config.h"
#include "relay/ssh_key.h"
#include "relay/tunnel_outcome.h"

// All calls come from the session task and block as their own subsystems describe.
class tarvSessionOps {
 public:
  virtual ~tarvSessionOps() = default;

  virtual tarvStatus clearLeftoverServer(int port, const std::filesystem::path& expectedAdb) = 0;
  virtual tarvResult<std::filesystem::path> ensureTools(const tarvContext& ctx,
                                                        const tarvPlatformPin& pin,
                                                        const std::filesystem::path& workDir,
                                                        tarvReporter& ui) = 0;
  virtual bool portOpen(int port) = 0;
  virtual tarvResult<std::shared_ptr<tarvAdbServer>> startAdb(
      const tarvContext& ctx, tarvResources& resources, const std::filesystem::path& adb, int port,
      const std::filesystem::path& workDir, tarvReporter& ui) = 0;
  // Zero longest means no limit.
  virtual tarvResult<std::vector<std::string>> waitForScope(
      const tarvContext& ctx, const std::filesystem::path& adb, int port,
      const std::vector<std::string>& allowed, tarvReporter& ui, tarvDuration longest) = 0;
  virtual tarvResult<tarvSshKey> generateSessionKey() = 0;
  virtual tarvOpenResult open(const tarvContext& ctx, std::string_view version,
                              const std::vector<std::string>& serials, const tarvSshKey& signer,
                              const tarvRelayConfig& relay) = 0;
  virtual bool authenticationRefused(const tarvError& err) = 0;
  virtual tarvStatus waitClaim(const tarvContext& ctx, const tarvSshKey& signer,
                               tarvTime claimDeadline, int minutes, tarvDuration pause,
                               const tarvRelayConfig& relay, tarvReporter& ui) = 0;
  virtual tarvTunnelOutcome runTunnel(const tarvContext& ctx, const tarvSshKey& signer, int port,
                                      tarvTime deadline,
                                      const std::shared_ptr<tarvAdbServer>& server,
                                      const tarvRelayConfig& relay,
                                      const std::filesystem::path& adb, tarvReporter& ui) = 0;
};

// The real operations.
[[nodiscard]] std::unique_ptr<tarvSessionOps> tarvRealSessionOps();
