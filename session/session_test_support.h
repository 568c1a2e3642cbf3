#pragma once
// Test doubles for the session driver: a recording view, a fake server and scripted operations.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "session/session_ops.h"
#include "session/ui.h"

class tarvRecordingView final : public tarvView {
 public:
  void tarvDone(int exitCode, bool stopped) override {
    std::lock_guard lock(mu);
    doneCalls.emplace_back(exitCode, stopped);
  }
  void tarvLine(const std::string& text) override {
    std::lock_guard lock(mu);
    lines.push_back(text);
  }
  void tarvStatus(const tarvUIStatus& status) override {
    std::lock_guard lock(mu);
    statuses.push_back(status);
  }
  std::vector<std::string> states() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& s : statuses) {
      if (out.empty() || out.back() != s.Phase + "|" + s.State)
        out.push_back(s.Phase + "|" + s.State);
    }
    return out;
  }
  bool hasLine(const std::string& text) {
    std::lock_guard lock(mu);
    for (const auto& l : lines) {
      if (l == text) return true;
    }
    return false;
  }
  int countLines(const std::string& text) {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& l : lines) n += l == text;
    return n;
  }

  std::mutex mu;
  std::vector<std::pair<int, bool>> doneCalls;
  std::vector<std::string> lines;
  std::vector<tarvUIStatus> statuses;
};

class tarvFakeServer final : public tarvAdbServer {
 public:
  bool exited() const override { return ended; }
  void kill() override {
    ++kills;
    if (stoppable) ended = true;
  }
  bool stop() override {
    ++stops;
    ended = ended || stoppable;
    return ended;
  }
  int pid() const override { return 4242; }
  bool holdAlive() const override { return !ended; }

  std::atomic<bool> ended{false};
  std::atomic<bool> stoppable{true};
  std::atomic<int> kills{0};
  std::atomic<int> stops{0};
};

// Every operation succeeds unless a test replaces its function.
class tarvScriptedOps final : public tarvSessionOps {
 public:
  explicit tarvScriptedOps(tarvManualClock& c) : clock(c) {}

  tarvStatus clearLeftoverServer(int, const std::filesystem::path& expected) override {
    leftoverPath = expected;
    return clearLeftover ? clearLeftover() : tarvStatus{};
  }
  tarvResult<std::filesystem::path> ensureTools(const tarvContext&, const tarvPlatformPin&,
                                                const std::filesystem::path& workDir,
                                                tarvReporter&) override {
    if (tools) return tools();
    return workDir / "platform-tools" / "adb.exe";
  }
  bool portOpen(int) override { return otherAdb; }
  tarvResult<std::shared_ptr<tarvAdbServer>> startAdb(const tarvContext& ctx, tarvResources& res,
                                                      const std::filesystem::path&, int,
                                                      const std::filesystem::path&,
                                                      tarvReporter&) override {
    ++starts;
    if (start) return start(ctx);
    auto server = std::make_shared<tarvFakeServer>();
    servers.push_back(server);
    if (!res.setServer(server)) return tarvFail(ctx.errOrCancelled());
    return std::shared_ptr<tarvAdbServer>(server);
  }
  tarvResult<std::vector<std::string>> waitForScope(const tarvContext& ctx,
                                                    const std::filesystem::path&, int,
                                                    const std::vector<std::string>&, tarvReporter&,
                                                    tarvDuration longest) override {
    scopeLimits.push_back(longest);
    if (scope) return scope(ctx, longest);
    return std::vector<std::string>{"SCOPE1"};
  }
  tarvResult<tarvSshKey> generateSessionKey() override {
    if (keyFails) return tarvFail("no entropy");
    return tarvSshKey();
  }
  tarvOpenResult open(const tarvContext& ctx, std::string_view, const std::vector<std::string>& s,
                      const tarvSshKey&, const tarvRelayConfig&) override {
    openedWith = s;
    if (openFn) return openFn(ctx);
    tarvOpenResult reply;
    reply.registration.port = 40001;
    reply.registration.number = "0427";
    reply.registration.deadline = clock.now() + std::chrono::hours(4);
    reply.registration.claimDeadline = clock.now() + std::chrono::minutes(60);
    return reply;
  }
  bool authenticationRefused(const tarvError& e) override {
    return e.message().find("unable to authenticate") != std::string::npos;
  }
  tarvStatus waitClaim(const tarvContext& ctx, const tarvSshKey&, tarvTime, int m, tarvDuration,
                       const tarvRelayConfig&, tarvReporter&) override {
    claimMinutes = m;
    return claim ? claim(ctx) : tarvStatus{};
  }
  tarvTunnelOutcome runTunnel(const tarvContext& ctx, const tarvSshKey&, int, tarvTime,
                              const std::shared_ptr<tarvAdbServer>& server, const tarvRelayConfig&,
                              const std::filesystem::path&, tarvReporter&) override {
    server->kill();
    const int attempt = tunnels++;
    if (tunnel) return tunnel(ctx, attempt);
    tarvTunnelOutcome closed;
    closed.kind = "closed";
    return closed;
  }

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
  std::vector<std::shared_ptr<tarvFakeServer>> servers;
  std::vector<tarvDuration> scopeLimits;
  std::vector<std::string> openedWith;
  int claimMinutes = -1;
  std::atomic<int> starts{0};
  std::atomic<int> tunnels{0};
};
