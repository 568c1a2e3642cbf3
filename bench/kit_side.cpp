#include "bench/kit_side.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "adb/start_adb.h"
#include "adb/testing/fake_server.h"
#include "base/context.h"
#include "base/reporter.h"
#include "base/testing/read_file.h"
#include "relay/testing/tunnel_hooks.h"
#include "relay/tunnel.h"

namespace {

class Quiet final : public tarvReporter {
 public:
  void println(std::string_view) override {}
  void setState(std::string_view, std::string_view) override {}
  void warn(std::string_view) override {}
};

// Ends `ctx` when standard input ends. The thread may outlive the run.
std::shared_ptr<tarvCancelContext> cancelAtEndOfInput() {
  const auto ctx = std::make_shared<tarvCancelContext>(tarvWithCancel(tarvContext::background()));
  std::thread([ctx] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    ctx->cancel();
  }).detach();
  return ctx;
}

}  // namespace

int tarvBenchKitMain(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "kit: 9 arguments expected\n");
    return 2;
  }
  tarvRelayConfig config;
  config.RelayHost = argv[0];
  config.RelayPort = std::stoi(argv[1]);
  config.RelayUser = argv[2];
  auto host = tarvParseHostKey(argv[3]);
  auto signer = tarvParseSigner(tarv_test::readFile(argv[4]));
  if (!host || !signer) {
    std::fprintf(stderr, "kit: unusable keys\n");
    return 2;
  }
  config.hostKey = *host;
  const int forward = std::stoi(argv[5]);
  config.ADBPort = std::stoi(argv[6]);
  tarvTunnelHooks hooks = tarv_test::hooksWithoutAdb();
  hooks.limits.dial.ciphers = argv[7];
  hooks.limits.adbGuard = std::string_view(argv[8]) != "no-guard";

  const auto ctx = cancelAtEndOfInput();
  Quiet ui;
  const tarvTunnelOutcome out = tarvRunTunnel(
      ctx->context(), *signer, forward, std::chrono::system_clock::now() + std::chrono::hours(24),
      std::make_shared<tarv_test::FakeServer>(), config, "adb", ui, hooks);
  std::fprintf(stderr, "kit: %s%s%s\n", out.kind.c_str(), out.err ? ": " : "",
               out.err ? out.err->message().c_str() : "");
  return out.kind == "cancelled" ? 0 : 1;
}

int tarvBenchKitAdbMain(int argc, char** argv) {
  if (argc != 11) {
    std::fprintf(stderr, "kit-adb: 11 arguments expected\n");
    return 2;
  }
  tarvRelayConfig config;
  config.RelayHost = argv[0];
  config.RelayPort = std::stoi(argv[1]);
  config.RelayUser = argv[2];
  auto host = tarvParseHostKey(argv[3]);
  auto signer = tarvParseSigner(tarv_test::readFile(argv[4]));
  if (!host || !signer) {
    std::fprintf(stderr, "kit-adb: unusable keys\n");
    return 2;
  }
  config.hostKey = *host;
  const int forward = std::stoi(argv[5]);
  config.ADBPort = std::stoi(argv[6]);
  tarvTunnelHooks hooks;
  hooks.limits.dial.ciphers = argv[7];
  const std::filesystem::path adb = argv[8];
  config.AllowedSerials = {argv[10]};

  const auto ctx = cancelAtEndOfInput();
  tarvResources resources;
  auto server = tarvStartAdb(ctx->context(), resources, adb, config.ADBPort, argv[9]);
  if (!server) {
    std::fprintf(stderr, "kit-adb: %s\n", server.error().message().c_str());
    return 1;
  }
  Quiet ui;
  const tarvTunnelOutcome out = tarvRunTunnel(
      ctx->context(), *signer, forward, std::chrono::system_clock::now() + std::chrono::hours(24),
      *server, config, adb, ui, hooks);
  std::fprintf(stderr, "kit-adb: %s%s%s\n", out.kind.c_str(), out.err ? ": " : "",
               out.err ? out.err->message().c_str() : "");
  (void)resources.stopAll();
  return out.kind == "cancelled" || out.kind == "foreign" ? 0 : 1;
}
