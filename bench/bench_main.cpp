// make bench: the kit's tunnel against OpenSSH's `ssh -R`, in interactive mode and with -N, all
// clients of one private sshd (the relay stand-in) on loopback, per cipher, in interleaved runs;
// then the kit with Debian's adb as its private server and an emulated scope: how soon a foreign
// device cuts the engineer off, idle and under an `adb devices` loop, and what access costs idle.
// Prints tables of medians and writes every figure as JSON. Run it in a network namespace of its
// own, as root.

#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adb/testing/emulated_device.h"
#include "base/context.h"
#include "bench/client_process.h"
#include "bench/engineer_adb.h"
#include "bench/kit_side.h"
#include "bench/link_bench.h"
#include "bench/load.h"
#include "bench/owner_service.h"
#include "bench/tunnel_command.h"
#include "bench/wait_counter.h"
#include "platform/port_owners.h"
#include "platform/testing/free_port.h"
#include "relay/dial.h"
#include "relay/registration.h"
#include "relay/ssh_key.h"
#include "relay/testing/relay_stand_in.h"
#include "relay/testing/tunnel_peers.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kCiphers = {"chacha20-poly1305@openssh.com",
                                           "aes128-gcm@openssh.com", "aes256-gcm@openssh.com"};
const std::vector<int> kConnections = {1, 10, 50};

// Without a terminal or X11 forwarding OpenSSH leaves Nagle's algorithm on, which alone adds
// about 44 ms to a new connection. The relay stand-in refuses terminals, and ssh ends a session
// whose forced terminal (-tt) is refused; an X11 forwarding request (refused too, but not fatal)
// switches ssh to the same interactive mode. The display is never reached.
constexpr const char* kInteractive = ":97";
constexpr double kMiB = 1024.0 * 1024.0;
constexpr const char* kScope = "emulator-5554";
constexpr const char* kDebianAdb = "/usr/lib/android-sdk/platform-tools/adb";

struct Options {
  int runs = 5;
  std::uint64_t bytes = 256ULL << 20;  // per transfer
  int newConnections = 500;
  std::string json = "build/bench/bench.json";
  // The kit with its adb guard against the kit without it, in place of ssh -R.
  bool guardCost = false;
  // The figures of access with the private server: cuts per engineer load, the idle cost.
  bool transfers = true;
  bool access = true;
  int cuts = 20;
  int devicesPerSecond = 500;  // the engineer's `adb devices` loop
  int idleConnections = 10;
  int idleSeconds = 30;
  // Only this cipher's transfers (all when empty), and no figures of access: while developing.
  std::string cipher;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      o.runs = 2;
      o.bytes = 32ULL << 20;
      o.newConnections = 100;
      o.cuts = 6;
      o.idleSeconds = 10;
    } else if (a == "--runs" && i + 1 < argc) {
      o.runs = std::stoi(argv[++i]);
    } else if (a == "--mib" && i + 1 < argc) {
      o.bytes = std::stoull(argv[++i]) << 20;
    } else if (a == "--connections" && i + 1 < argc) {
      o.newConnections = std::stoi(argv[++i]);
    } else if (a == "--json" && i + 1 < argc) {
      o.json = argv[++i];
    } else if (a == "--guard-cost") {
      o.guardCost = true;
    } else if (a == "--cipher" && i + 1 < argc) {
      o.cipher = argv[++i];
      o.access = false;
    } else if (a == "--access-only") {
      o.transfers = false;
    } else if (a == "--cuts" && i + 1 < argc) {
      o.cuts = std::stoi(argv[++i]);
    } else if (a == "--devices-per-second" && i + 1 < argc) {
      o.devicesPerSecond = std::stoi(argv[++i]);
    } else if (a == "--idle-seconds" && i + 1 < argc) {
      o.idleSeconds = std::stoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: tarv_bench [--quick] [--guard-cost] [--access-only] [--cipher NAME] "
                   "[--runs N] [--mib MiB] [--connections N] [--cuts N] "
                   "[--devices-per-second N] [--idle-seconds S] [--json FILE]\n");
      return std::nullopt;
    }
  }
  return o;
}

bool waitForListener(int port, bool listening) {
  for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    auto owners = tarvPortOwners(port);
    if (owners && owners->empty() != listening) return true;
  }
  return false;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * double(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The middle value, or the mean of the middle two of an even count: with two runs a rounded
// quantile would report the larger one.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 != 0 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The figures of one tool's run with one cipher: name -> value.
using Figures = std::map<std::string, double>;

std::string transferName(bool up, int connections) {
  return std::string(up ? "engineer->owner" : "owner->engineer") + " x" +
         std::to_string(connections) + " MiB/s";
}

// The CPU the client spent on one transfer cell, per GiB moved.
std::string cpuName(bool up, int connections) {
  return std::string(up ? "engineer->owner" : "owner->engineer") + " x" +
         std::to_string(connections) + " CPU s/GiB";
}

// The waits for readiness (poll and its kin) the client made in one transfer cell, per GiB.
std::string waitsName(bool up, int connections) {
  return std::string(up ? "engineer->owner" : "owner->engineer") + " x" +
         std::to_string(connections) + " polls/GiB";
}

// The clients compared, as named in the figures: the kit, ssh in interactive mode (as with
// -tt, see kInteractive) and ssh -N, the usual way to run a reverse tunnel; or, to measure the
// adb guard's cost, the kit with its guard off. The kit comes first.
std::vector<std::string> toolsCompared(bool guardCost) {
  if (guardCost) return {"kit", "kit-no-guard"};
  return {"kit", "ssh", "ssh-N"};
}
const std::map<std::string, std::string> kToolTitles = {{"kit", "kit"},
                                                        {"kit-no-guard", "kit, guard off"},
                                                        {"ssh", "ssh -tt -R"},
                                                        {"ssh-N", "ssh -N -R"}};

// The order of the clients in one run: rotated each run, so drift in the machine's load falls
// on all of them.
std::vector<std::string> toolsForRun(const std::vector<std::string>& compared, int run) {
  std::vector<std::string> tools = compared;
  std::rotate(tools.begin(), tools.begin() + run % static_cast<int>(tools.size()), tools.end());
  return tools;
}

// The median of the same-run ratios kit / other: each pair ran minutes apart at most.
double runRatio(const std::vector<double>& kit, const std::vector<double>& other) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(kit.size(), other.size()); ++i) {
    if (other[i] != 0) ratios.push_back(kit[i] / other[i]);
  }
  return median(ratios);
}

// The table's rows, in order.
std::vector<std::string> figureNames() {
  std::vector<std::string> names;
  for (const bool up : {true, false}) {
    for (const int c : kConnections) names.push_back(transferName(up, c));
  }
  for (const bool up : {true, false}) {
    for (const int c : kConnections) names.push_back(cpuName(up, c));
  }
  for (const bool up : {true, false}) {
    for (const int c : kConnections) names.push_back(waitsName(up, c));
  }
  for (const char* n : {"new connection median ms", "new connection p99 ms", "CPU s/GiB"}) {
    names.emplace_back(n);
  }
  return names;
}

std::optional<Figures> measure(const tarvBenchClient& client, int port, const Options& o) {
  Figures f;
  // One small transfer first: the first packets seed what is lazily made.
  if (!tarvBenchTransfer(port, true, 1, 1 << 20)) {
    std::fprintf(stderr, "the first transfer failed\n");
    return std::nullopt;
  }
  double cpu = 0;
  double bytes = 0;
  for (const bool up : {true, false}) {
    for (const int c : kConnections) {
      const double cpuBefore = client.cpuSeconds();
      const tarvBenchWaitCounter waits(client.pid());
      const auto seconds = tarvBenchTransfer(port, up, c, o.bytes);
      if (!seconds) {
        std::fprintf(stderr, "%s failed\n", transferName(up, c).c_str());
        return std::nullopt;
      }
      const double spent = client.cpuSeconds() - cpuBefore;
      const double gib = double(o.bytes) / (1024.0 * kMiB);
      f[cpuName(up, c)] = spent / gib;
      // Without tracefs (or as another user) the row stays empty.
      if (const auto n = waits.count()) f[waitsName(up, c)] = *n / gib;
      cpu += spent;
      bytes += double(o.bytes);
      f[transferName(up, c)] = double(o.bytes) / kMiB / *seconds;
    }
  }
  f["CPU s/GiB"] = cpu / (bytes / (1024.0 * kMiB));
  const auto latencies = tarvBenchNewConnections(port, o.newConnections);
  if (!latencies) {
    std::fprintf(stderr, "a new connection failed\n");
    return std::nullopt;
  }
  f["new connection median ms"] = median(*latencies);
  f["new connection p99 ms"] = quantile(*latencies, 0.99);
  return f;
}

std::string machine() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  return std::to_string(std::thread::hardware_concurrency()) + " logical CPUs, " + model;
}

// cipher -> tool -> figure -> one value per run
using AllFigures =
    std::map<std::string, std::map<std::string, std::map<std::string, std::vector<double>>>>;

// One row per cipher and figure: each client's median (min–max) and the kit's same-run ratio
// against each reference. Every value goes into `raw` too.
void printTable(AllFigures& all, nlohmann::json& raw, const std::vector<std::string>& tools) {
  std::printf("| cipher | figure |");
  for (const auto& tool : tools) std::printf(" %s (min–max) |", kToolTitles.at(tool).c_str());
  for (const auto& tool : tools) {
    if (tool != "kit") std::printf(" kit / %s |", kToolTitles.at(tool).c_str());
  }
  std::printf("\n|---|---|");
  for (std::size_t i = 0; i + 1 < 2 * tools.size(); ++i) std::printf("---|");
  std::printf("\n");
  const auto cell = [](const std::vector<double>& v) {
    if (v.empty()) return std::string("-");
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f (%.2f–%.2f)", median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    return std::string(buf);
  };
  for (const auto& cipher : kCiphers) {
    if (all[cipher].empty()) continue;  // left out by --cipher
    for (const auto& name : figureNames()) {
      std::printf("| %s | %s |", cipher.c_str(), name.c_str());
      for (const auto& tool : tools) {
        const auto& values = all[cipher][tool][name];
        std::printf(" %s |", cell(values).c_str());
        raw["figures"][cipher][name][tool] = values;
      }
      for (const auto& tool : tools) {
        if (tool == "kit") continue;
        std::printf(" %.2f |", runRatio(all[cipher]["kit"][name], all[cipher][tool][name]));
      }
      std::printf("\n");
    }
  }
}

// A session of its own at the relay: the forwarded port and the session key's file.
struct BenchSession {
  int forward = 0;
  std::string number;
  std::string keyFile;
};

std::optional<BenchSession> openSession(const tarvRelayConfig& config,
                                        const std::filesystem::path& dir, int n) {
  auto key = tarvGenerateSessionKey();
  if (!key) return std::nullopt;
  const tarvOpenResult opened =
      tarvOpen(tarvContext::background(), "0.4.0", {kScope}, *key, config);
  if (opened.err) {
    std::fprintf(stderr, "registration: %s\n", opened.err->message().c_str());
    return std::nullopt;
  }
  BenchSession s{opened.registration.port, opened.registration.number,
                 (dir / ("session_key_" + std::to_string(n))).string()};
  // ssh and the kit's child read the session key from a file that lives only in this run.
  if (ssh_pki_export_privkey_file(key->get(), nullptr, nullptr, nullptr, s.keyFile.c_str()) !=
      SSH_OK) {
    return std::nullopt;
  }
  ::chmod(s.keyFile.c_str(), 0600);
  return s;
}

// What the runs of the kit with its private adb server share.
struct AccessBench {
  const tarv_test::RelayStandIn& relay;
  std::string self;
  std::string hostLine;
  std::filesystem::path dir;
  std::string log;
  int adbPort = 0;
};

// The kit on a session of its own with the product's private server and device checks.
struct KitAdb {
  BenchSession session;
  std::unique_ptr<tarvBenchClient> client;
};

// Starts it and waits until the engineer sees the scope through the tunnel.
std::optional<KitAdb> startKitAdb(const AccessBench& b, int n) {
  const tarvRelayConfig& config = b.relay.config();
  auto session = openSession(config, b.dir, n);
  if (!session) return std::nullopt;
  const std::filesystem::path work = b.dir / ("kit-" + std::to_string(n));
  std::filesystem::create_directories(work);
  KitAdb kit{
      *session,
      std::make_unique<tarvBenchClient>(
          std::vector<std::string>{
              b.self, "--kit-adb", config.RelayHost, std::to_string(config.RelayPort),
              config.RelayUser, b.hostLine, session->keyFile, std::to_string(session->forward),
              std::to_string(b.adbPort), kTarvCiphers, kDebianAdb, work.string(), kScope},
          b.log)};
  for (auto until = Clock::now() + std::chrono::seconds(40); Clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    if (!kit.client->running()) break;
    tarv_test::TrackClient engineer(session->forward, std::string(kScope) + "\tdevice");
    for (int i = 0; i < 20 && !engineer.seen() && !engineer.ended(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (engineer.seen()) return kit;
  }
  std::fprintf(stderr, "the kit with its adb server did not open access; see %s\n", b.log.c_str());
  return std::nullopt;
}

// The run's private server has ended, so the next one scans the devices afresh.
bool serverGone(int adbPort) {
  return waitForListener(adbPort, false);
}

// From the private server's own list first naming a foreign device to the end of an engineer's
// held connection through the tunnel, in ms; with the engineer's `adb devices` loop meanwhile
// when `devicesPerSecond` > 0 (`rate` gets the loop's answers per second).
std::optional<double> oneCut(const AccessBench& b, int n, int devicesPerSecond, double* rate) {
  auto kit = startKitAdb(b, n);
  if (!kit) return std::nullopt;
  const std::string foreign = "emulator-5556\t";
  std::optional<double> cut;
  {
    std::optional<tarvBenchDevicesLoop> load;
    const auto loadStart = Clock::now();
    if (devicesPerSecond > 0) load.emplace(kit->session.forward, devicesPerSecond);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the load settles
    tarv_test::TrackClient server(b.adbPort, foreign);
    tarv_test::TrackClient engineer(kit->session.forward, foreign);
    std::unique_ptr<tarvEmulatedDevice> other;
    for (auto until = Clock::now() + std::chrono::seconds(10);
         Clock::now() < until && !(server.listing() && engineer.listing());) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (load && rate) {
      const double seconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
      *rate = double(load->answered()) / seconds;
    }
    if (server.listing() && engineer.listing()) {
      auto started = tarvEmulatedDevice::start({.adbPort = 5557, .model = "Other_Phone"});
      if (started && (*started)->announce(b.adbPort)) other = std::move(*started);
    }
    for (auto until = Clock::now() + std::chrono::seconds(15);
         other && Clock::now() < until && !(server.seen() && engineer.ended());) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (other && server.seen() && engineer.ended()) {
      cut = std::chrono::duration<double, std::milli>(*engineer.ended() - *server.seen()).count();
    }
  }
  kit->client.reset();
  if (!serverGone(b.adbPort)) return std::nullopt;
  if (!cut) std::fprintf(stderr, "cut %d was not measured; see %s\n", n, b.log.c_str());
  return cut;
}

// The CPU, in % of a core, spent over some seconds of access with engineer connections held idle.
struct IdleCost {
  double kit = 0;     // the kit's process
  double checks = 0;  // the adb clients of its device checks
  double server = 0;  // its private adb server
};

// Over `seconds` of access with `connections` engineer connections held idle, each tracking the
// device list.
std::optional<IdleCost> idleCost(const AccessBench& b, int n, int connections, int seconds) {
  auto kit = startKitAdb(b, n);
  if (!kit) return std::nullopt;
  (void)b.relay.engineer({"hold", kit->session.number});
  std::vector<std::unique_ptr<tarv_test::TrackClient>> held;
  for (int i = 0; i < connections; ++i) {
    held.push_back(std::make_unique<tarv_test::TrackClient>(kit->session.forward, "\n"));
  }
  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (std::all_of(held.begin(), held.end(), [](const auto& h) { return h->listing(); })) break;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // past the start's own work
  const auto owners = tarvPortOwners(b.adbPort);
  const int serverPid = owners && owners->size() == 1 ? owners->front() : 0;
  // The kit's own figures to the microsecond: /proc's 10 ms ticks would be a sixth of them.
  const auto usage0 = kit->client->usage();
  const double server0 = tarvBenchProcessCpu(serverPid, false);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto usage1 = kit->client->usage();
  if (!usage0 || !usage1) {
    std::fprintf(stderr, "the kit did not tell its CPU use\n");
    return std::nullopt;
  }
  IdleCost cost;
  cost.kit = 100 * (usage1->self - usage0->self) / wall;
  cost.checks = 100 * (usage1->children - usage0->children) / wall;
  cost.server = 100 * (tarvBenchProcessCpu(serverPid, false) - server0) / wall;
  const bool allHeld =
      std::all_of(held.begin(), held.end(), [](const auto& h) { return !h->ended(); });
  held.clear();
  kit->client.reset();
  if (!serverGone(b.adbPort) || !allHeld || serverPid == 0) return std::nullopt;
  return cost;
}

// The figures of access: the cut with the engineer idle and under its `adb devices` loop, and
// the idle cost. Prints them and puts them into `raw`; false when one could not be measured.
bool measureAccess(const AccessBench& b, const Options& o, nlohmann::json& raw) {
  auto scope = tarvEmulatedDevice::start({.adbPort = 5555});
  if (!scope) {
    std::fprintf(stderr, "the emulated scope: %s\n", scope.error().message().c_str());
    return false;
  }
  int n = 0;
  std::vector<double> idleCuts, loadedCuts, rates;
  // Interleaved, so drift in the machine's load falls on both.
  for (int i = 0; i < o.cuts; ++i) {
    std::fprintf(stderr, "cut %d/%d\n", i + 1, o.cuts);
    const auto idle = oneCut(b, ++n, 0, nullptr);
    double rate = 0;
    const auto loaded = oneCut(b, ++n, o.devicesPerSecond, &rate);
    if (!idle || !loaded) return false;
    idleCuts.push_back(*idle);
    loadedCuts.push_back(*loaded);
    rates.push_back(rate);
  }
  std::fprintf(stderr, "idle cost, %d s\n", o.idleSeconds);
  const auto idle = idleCost(b, ++n, o.idleConnections, o.idleSeconds);
  if (!idle) return false;
  // Every cut must have been the device check's, or the watchdog's when a check was too slow.
  std::ifstream logIn(b.log);
  int byCheck = 0, byWatchdog = 0;
  for (std::string line; std::getline(logIn, line);) {
    byCheck += line == "kit-adb: foreign";
    byWatchdog += line == "kit-adb: watchdog";
  }
  if (byCheck + byWatchdog != 2 * o.cuts) {
    std::fprintf(stderr, "%d of %d runs were cut by their device checks\n", byCheck + byWatchdog,
                 2 * o.cuts);
    return false;
  }
  const auto cutRow = [](const std::string& what, const std::vector<double>& v) {
    if (v.empty()) return;
    std::printf("| foreign-device cut, %s: p50 / p99 / max ms (%zu cuts) | %.1f / %.1f / %.1f |\n",
                what.c_str(), v.size(), median(v), quantile(v, 0.99),
                *std::max_element(v.begin(), v.end()));
  };
  std::printf("\n| access figure | value |\n|---|---|\n");
  cutRow("engineer idle", idleCuts);
  char loop[96];
  std::snprintf(loop, sizeof loop, "engineer's `adb devices` loop (%.0f/s, 2 requests each)",
                median(rates));
  cutRow(loop, loadedCuts);
  if (byWatchdog > 0) {
    std::printf("| cuts by the watchdog (a check over 5 s) instead of a check | %d |\n",
                byWatchdog);
  }
  std::printf(
      "| idle in access, %d held engineer connections, %d s: %% of a core, kit + its checks' adb "
      "clients | %.2f + %.2f = %.2f |\n",
      o.idleConnections, o.idleSeconds, idle->kit, idle->checks, idle->kit + idle->checks);
  std::printf("| the same: the private adb server, %% of a core | %.2f |\n", idle->server);
  raw["access"]["cut_idle_ms"] = idleCuts;
  raw["access"]["cut_loaded_ms"] = loadedCuts;
  raw["access"]["devices_per_second"] = rates;
  raw["access"]["idle_kit_percent"] = idle->kit;
  raw["access"]["idle_check_clients_percent"] = idle->checks;
  raw["access"]["idle_server_percent"] = idle->server;
  raw["access"]["idle_connections"] = o.idleConnections;
  raw["access"]["idle_seconds"] = o.idleSeconds;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--kit") == 0) return tarvBenchKitMain(argc - 2, argv + 2);
  if (argc > 1 && std::strcmp(argv[1], "--kit-adb") == 0) {
    return tarvBenchKitAdbMain(argc - 2, argv + 2);
  }
  if (argc > 1 && std::strcmp(argv[1], "--links") == 0) {
    return tarvBenchLinksMain(argc - 2, argv + 2);
  }
  const auto options = parse(argc, argv);
  if (!options) return 2;
  const Options& o = *options;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  char dirTemplate[] = "/tmp/tarv-bench-XXXXXX";
  if (::mkdtemp(dirTemplate) == nullptr) return 1;
  const std::filesystem::path dir = dirTemplate;
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("DISPLAY", kInteractive, 1);

  tarv_test::RelayStandIn relay({"--wait-interval", "0.2"});
  if (!relay.ok()) {
    std::fprintf(stderr, "relay stand-in: %s\n", relay.error().c_str());
    return 1;
  }
  const tarvRelayConfig& config = relay.config();
  const auto first = openSession(config, dir, 0);
  if (!first) return 1;
  const int forward = first->forward;
  const std::string& keyFile = first->keyFile;
  const auto hostLine = tarvAuthorizedKeyLine(config.hostKey);
  if (!hostLine) return 1;

  tarvBenchOwnerService owner;
  const std::string log = (dir / "clients.log").string();
  const tarvBenchTunnelTarget target{
      self,    config,      *hostLine, keyFile, tarvBenchKnownHosts(dir, config, *hostLine),
      forward, owner.port()};

  const std::vector<std::string> tools = toolsCompared(o.guardCost);
  AllFigures all;
  for (int run = 0; o.transfers && run < o.runs; ++run) {
    for (const auto& cipher : kCiphers) {
      if (!o.cipher.empty() && cipher != o.cipher) continue;
      for (const auto& tool : toolsForRun(tools, run)) {
        std::fprintf(stderr, "run %d/%d %s %s\n", run + 1, o.runs, cipher.c_str(), tool.c_str());
        std::optional<Figures> f;
        {
          tarvBenchClient client(tarvBenchTunnelArgv(target, tool, cipher), log);
          if (!client.running() || !waitForListener(forward, true)) {
            std::fprintf(stderr, "%s did not open the forward\n", tool.c_str());
          } else {
            f = measure(client, forward, o);
          }
        }
        if (!f) {
          std::fprintf(stderr, "%s with %s failed; see %s\n", tool.c_str(), cipher.c_str(),
                       log.c_str());
          return 1;
        }
        if (!waitForListener(forward, false)) return 1;
        for (const auto& [name, value] : *f) all[cipher][tool][name].push_back(value);
      }
    }
  }

  if (o.transfers) {
    std::printf("\n%s; %d runs, %llu MiB per transfer, %d new connections per run\n\n",
                machine().c_str(), o.runs, static_cast<unsigned long long>(o.bytes >> 20),
                o.newConnections);
  } else {
    std::printf("\n%s\n", machine().c_str());
  }
  nlohmann::json raw;
  raw["machine"] = machine();
  raw["tools"] = kToolTitles;
  raw["runs"] = o.runs;
  raw["mib_per_transfer"] = o.bytes >> 20;
  raw["new_connections"] = o.newConnections;
  if (o.transfers) printTable(all, raw, tools);
  if (!o.guardCost && o.access) {
    const AccessBench access{relay, self, *hostLine, dir, log, tarv_test::freePort()};
    if (!measureAccess(access, o, raw)) {
      std::fprintf(stderr, "the figures of access failed; see %s\n", log.c_str());
      return 1;
    }
  }
  std::filesystem::create_directories(std::filesystem::path(o.json).parent_path());
  std::ofstream(o.json) << raw.dump(2) << "\n";
  std::printf("\nraw figures: %s\n", o.json.c_str());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
