#include "bench/kit_side.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "adb/start_adb.h"
#include "adb/testing/fake_server.h"
#include "base/context.h"
#include "base/reporter.h"
#include "base/testing/read_file.h"
#include "bench/client_process.h"
#include "relay/ssh_key.h"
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
      if (c == kTarvBenchUsageRequest) tarvBenchWriteUsage(kTarvBenchUsageFd);
    }
    ctx->cancel();
  }).detach();
  return ctx;
}

// The arguments both kit modes begin with: relay host, port, user, host key, session key file,
// forward port, adb port, ciphers. Nothing when they do not make a kit (said on stderr as `who`).
struct KitArgs {
  tarvRelayConfig config;
  tarvSshKey signer;
  int forward = 0;
  std::string ciphers;
};

std::optional<KitArgs> parseKitArgs(const char* who, int argc, char** argv, int want) {
  if (argc != want) {
    std::fprintf(stderr, "%s: %d arguments expected\n", who, want);
    return std::nullopt;
  }
  KitArgs a;
  a.config.RelayHost = argv[0];
  a.config.RelayPort = std::stoi(argv[1]);
  a.config.RelayUser = argv[2];
  auto host = tarvParseHostKey(argv[3]);
  auto signer = tarvParseSigner(tarv_test::readFile(argv[4]));
  if (!host || !signer) {
    std::fprintf(stderr, "%s: unusable keys\n", who);
    return std::nullopt;
  }
  a.config.hostKey = *host;
  a.signer = std::move(*signer);
  a.forward = std::stoi(argv[5]);
  a.config.ADBPort = std::stoi(argv[6]);
  a.ciphers = argv[7];
  return a;
}

}  // namespace

int tarvBenchKitMain(int argc, char** argv) {
  auto args = parseKitArgs("kit", argc, argv, 9);
  if (!args) return 2;
  const tarvRelayConfig& config = args->config;
  const tarvSshKey& signer = args->signer;
  const int forward = args->forward;
  tarvTunnelHooks hooks = tarv_test::hooksWithoutAdb();
  hooks.limits.dial.ciphers = args->ciphers;
  hooks.limits.adbGuard = std::string_view(argv[8]) != "no-guard";

  const auto ctx = cancelAtEndOfInput();
  Quiet ui;
  const tarvTunnelOutcome out = tarvRunTunnel(
      ctx->context(), signer, forward, std::chrono::system_clock::now() + std::chrono::hours(24),
      std::make_shared<tarv_test::FakeServer>(), config, "adb", ui, hooks);
  std::fprintf(stderr, "kit: %s%s%s\n", out.kind.c_str(), out.err ? ": " : "",
               out.err ? out.err->message().c_str() : "");
  return out.kind == "cancelled" ? 0 : 1;
}

int tarvBenchKitAdbMain(int argc, char** argv) {
  auto args = parseKitArgs("kit-adb", argc, argv, 11);
  if (!args) return 2;
  tarvRelayConfig& config = args->config;
  const tarvSshKey& signer = args->signer;
  const int forward = args->forward;
  tarvTunnelHooks hooks;
  hooks.limits.dial.ciphers = args->ciphers;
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
      ctx->context(), signer, forward, std::chrono::system_clock::now() + std::chrono::hours(24),
      *server, config, adb, ui, hooks);
  std::fprintf(stderr, "kit-adb: %s%s%s\n", out.kind.c_str(), out.err ? ": " : "",
               out.err ? out.err->message().c_str() : "");
  (void)resources.stopAll();
  return out.kind == "cancelled" || out.kind == "foreign" ? 0 : 1;
}
