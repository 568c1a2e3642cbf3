/*
 * Times the same two tunnel clients, the kit's and OpenSSH's, over each simulated line, then
 * prints medians with their ranges and writes the raw values as JSON. One relay, one registration
 * and one owner service last the whole run, so both clients open the same forwarded port and must
 * take turns. Clients start in the owner's network namespace, while the measuring thread steps
 * into the relay's for the traffic and back out afterwards. Values are stored only from runs that
 * succeeded in full, and a failed run ends the benchmark before any table is printed.
 */
#include "bench/link_bench.h"

#include <libssh/libssh.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/testing/read_file.h"
#include "bench/client_process.h"
#include "bench/load.h"
#include "bench/netns.h"
#include "bench/owner_service.h"
#include "bench/tunnel_command.h"
#include "platform/port_owners.h"
#include "relay/registration.h"
#include "relay/ssh_key.h"
#include "relay/testing/relay_stand_in.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kKiB = 1024.0;
// Both clients use OpenSSH's default cipher.
constexpr const char* kCipher = "chacha20-poly1305@openssh.com";
// An even count, so median() averages the 10th and 11th sorted values.
constexpr int kEchoes = 20;
constexpr int kNewConnections = 10;

// One home line as wirefilter makes it. Delays are each way; bandwidths in bytes per second, 0
// for none; the owner's uplink carries the pull.
struct Link {
  // Also the key of this link's results, in memory and in the JSON: two links with one title would
  // mix their values.
  std::string title;
  std::string delay;
  std::string loss;
  // 10 Mbit/s is 10,000,000 / 8 = 1250000 here.
  long up = 0;
  long down = 0;
  std::uint64_t bytes = 0;  // per push and per pull
};

// The amounts shrink with the line to keep a transfer short: 1 MiB at 250000 bytes per second
// needs at least 4.2 s. The order matters, as --mib assigns its sizes by position.
std::vector<Link> homeLines() {
  return {{"30 ms", "30", "0", 0, 0, 20ULL << 20},
          {"150 ms ± 20 ms, 1 % loss, 10 Mbit/s up, 50 down", "150+20", "1", 1250000, 6250000,
           4ULL << 20},
          {"300 ms, 3 % loss, 2 Mbit/s", "300", "3", 250000, 250000, 1ULL << 20}};
}

struct Options {
  int runs = 3;
  std::string json = "build/bench/bench-links.json";
  std::vector<Link> links = homeLines();
};

// An option without its value fails its own test and falls through to the last branch, so it is
// refused like an unknown one.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      // atoi gives 0 for text that is no number, which becomes 1 here. At least one run is needed,
      // because the table takes the minimum and maximum of each figure's values.
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--json" && i + 1 < argc) {
      o.json = argv[++i];
    } else if (a == "--mib" && i + 1 < argc) {
      std::istringstream in(argv[++i]);
      std::string part;
      // One size per link, in the order of homeLines(): "8,2,0.5" gives the last link 0.5 * 1024 *
      // 1024 = 524288 bytes. A missing, zero or negative size refuses the whole command line.
      for (auto& link : o.links) {
        if (!std::getline(in, part, ',') || std::atof(part.c_str()) <= 0) return std::nullopt;
        link.bytes = static_cast<std::uint64_t>(std::atof(part.c_str()) * 1024 * 1024);
      }
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// The link made by with-wan-link.
struct Wan {
  std::string state, tool, ownerNs, relayNs, relayIp;

  static std::optional<Wan> fromEnvironment() {
    const char* file = std::getenv("TARV_WAN_LINK");
    const char* tool = std::getenv("TARV_WAN_TOOL");
    if (file == nullptr || tool == nullptr) return std::nullopt;
    // With exceptions turned off, text that is not JSON gives a discarded value, which the
    // is_object() test below turns away.
    const auto j = nlohmann::json::parse(tarv_test::readFile(file), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return Wan{j.at("state").get<std::string>(), tool, j.at("owner_ns").get<std::string>(),
               j.at("relay_ns").get<std::string>(), j.at("relay_ip").get<std::string>()};
  }
  // The tool and the state path are quoted, but the command is not, so that "delay 30" reaches the
  // tool as two arguments.
  [[nodiscard]] bool set(const std::string& command) const {
    return tarv_test::runCommand(tarv_test::shellQuote(tool) + " set " +
                                 tarv_test::shellQuote(state) + " " + command)
        .has_value();
  }
  [[nodiscard]] bool make(const Link& l) const {
    // The limits are cleared first: a link with 0 for a direction sends no bandwidth command for
    // it and would otherwise keep the previous link's. The chain stops at the first setting that
    // is refused.
    return set("bandwidth 0") && set("delay " + l.delay) && set("loss " + l.loss) &&
           (l.up == 0 || set("bandwidth LR" + std::to_string(l.up))) &&
           (l.down == 0 || set("bandwidth RL" + std::to_string(l.down)));
  }
};

// Polls often: the set-up time is read from it.
std::optional<double> secondsUntilListener(int port, bool listening, Clock::time_point start) {
  for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    auto owners = tarvPortOwners(port);
    // A failed lookup is tried again, not taken for a free port. With `listening` true this waits
    // for an owner to appear, with false for the last one to go.
    if (owners && owners->empty() != listening) {
      return std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  return std::nullopt;
}

// Takes a copy because it sorts. An even count averages the middle two: 1, 2, 3 and 10 give 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 != 0 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

using Figures = std::map<std::string, double>;
// The order of the table's rows, which the sorted map would not keep. Each name must match a key
// stored by measure() or by the run loop, or its row would have no values to take a minimum from.
const std::vector<std::string> kFigures = {"set-up s", "echo ms", "new connection ms", "push KiB/s",
                                           "pull KiB/s"};

// Everything but the set-up, on a client whose forward is open; run in the relay's namespace.
std::optional<Figures> measure(int port, const Link& link) {
  Figures f;
  const auto echoes = tarvBenchEchoRoundTrips(port, kEchoes);
  if (!echoes) return std::nullopt;
  f["echo ms"] = median(*echoes);
  const auto opens = tarvBenchNewConnections(port, kNewConnections);
  if (!opens) return std::nullopt;
  f["new connection ms"] = median(*opens);
  for (const bool up : {true, false}) {
    const auto seconds = tarvBenchTransfer(port, up, 1, link.bytes);
    if (!seconds) {
      std::fprintf(stderr, "the %s failed\n", up ? "push" : "pull");
      return std::nullopt;
    }
    // For example, 1 MiB in 5 s is 1048576 / 1024 / 5 = 204.8 KiB/s.
    f[up ? "push KiB/s" : "pull KiB/s"] = double(link.bytes) / kKiB / *seconds;
  }
  return f;
}

// Three significant digits or so, without exponents: 2170, 61.3, 0.451.
std::string shown(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.2f", v);
  return buf;
}

// The relay's sshd and its connections' processes are daemons: interrupted, the run starts
// relay-stop and the removal of its folder (the session key) in a session of their own
// (with-wan-link kills this process a moment later) and ends; with-wan-link then takes the link
// down. The clients are the terminal's and get the signal too.
std::string gStopArgs[3];
// Shell, "-c", script and three arguments; the seventh slot stays null, as execv needs an end
// mark.
char* gStopArgv[7] = {};

// Allocates nothing and builds no strings, since the signal may land in the middle of an
// allocation; cleanUpOnInterrupt has prepared it all. _exit runs no destructors, so the forked
// child has to do the clearing up.
extern "C" void onInterrupt(int) {
  if (::fork() == 0) {
    ::setsid();
    ::execv(gStopArgv[0], gStopArgv);
    ::_exit(127);
  }
  ::_exit(130);
}

// Installs the handlers last, once the argument list is complete. The strings are globals and the
// arrays static because the handler uses their pointers long after this returns.
void cleanUpOnInterrupt(const std::string& runtimeDir, const std::string& dir) {
  gStopArgs[0] = std::string(TARV_RELAY_TOOLS) + "/relay-stop";
  gStopArgs[1] = runtimeDir;
  gStopArgs[2] = dir;
  // After "-c" and the script, sh numbers the arguments from $0: relay-stop is $0, the runtime
  // folder $1 and the work folder $2.
  static char sh[] = "/bin/sh", c[] = "-c", script[] = "\"$0\" \"$1\"; rm -rf \"$2\"";
  gStopArgv[0] = sh;
  gStopArgv[1] = c;
  gStopArgv[2] = script;
  for (int i = 0; i < 3; ++i) gStopArgv[3 + i] = gStopArgs[i].data();
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

// Read with at(), which throws for an unknown key, so a tool added to the run needs an entry here
// too.
const std::map<std::string, std::string> kTitles = {{"kit", "kit"}, {"ssh-N", "ssh -N -R"}};

}  // namespace

// Returns 2 for a bad command line or when not started under the wrapper, and 1 when the set-up or
// a measurement fails.
int tarvBenchLinksMain(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: tarv_bench --links [--runs N] [--mib FAST,HOME,SLOW] "
                 "[--json FILE]\n");
    return 2;
  }
  const Options& o = *options;
  const auto wan = Wan::fromEnvironment();
  if (!wan) {
    std::fprintf(stderr, "run under tests/wan/with-wan-link (make bench-links)\n");
    return 2;
  }
  // Resolved to the real path, because in another process /proc/self/exe would name that process's
  // own program.
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  char dirTemplate[] = "/tmp/tarv-bench-links-XXXXXX";
  if (::mkdtemp(dirTemplate) == nullptr) return 1;
  const std::filesystem::path dir = dirTemplate;
  ::setenv("HOME", dir.c_str(), 1);

  // The relay on its side of the line; the clients, the owner service and the registration on
  // the owner's; the engineer's connections on the relay's loopback, where the forward listens.
  if (!wan->make(o.links.front())) return 1;
  tarv_test::RelayStandIn relay({"--wait-interval", "1", "--listen", wan->relayIp}, wan->relayNs);
  if (!relay.ok()) {
    std::fprintf(stderr, "relay stand-in: %s\n", relay.error().c_str());
    return 1;
  }
  cleanUpOnInterrupt(relay.runtimeDir(), dir.string());
  const tarvRelayConfig& config = relay.config();
  auto key = tarvGenerateSessionKey();
  if (!key) return 1;
  // Made once for the whole run, over the first link, which is already set. Both clients then log
  // in with this key and ask for this port.
  const tarvOpenResult opened =
      tarvOpen(tarvContext::background(), "0.4.0", {"emulator-5554"}, *key, config);
  if (opened.err) {
    std::fprintf(stderr, "registration: %s\n", opened.err->message().c_str());
    return 1;
  }
  const int forward = opened.registration.port;
  const std::string keyFile = (dir / "session_key").string();
  // Written without a passphrase, so the clients can load it unattended. The mode is narrowed next
  // because ssh refuses a private key that others can read.
  if (ssh_pki_export_privkey_file(key->get(), nullptr, nullptr, nullptr, keyFile.c_str()) !=
      SSH_OK) {
    return 1;
  }
  ::chmod(keyFile.c_str(), 0600);
  const auto hostLine = tarvAuthorizedKeyLine(config.hostKey);
  if (!hostLine) return 1;
  // Created outside any tarvBenchNetns scope, so its listener and accept thread belong to the
  // owner's namespace, where the clients run.
  tarvBenchOwnerService owner;
  const std::string log = (dir / "clients.log").string();
  const tarvBenchTunnelTarget target{
      self,    config,      *hostLine, keyFile, tarvBenchKnownHosts(dir, config, *hostLine),
      forward, owner.port()};

  const std::vector<std::string> tools = {"kit", "ssh-N"};
  // link -> tool -> figure -> one value per run
  std::map<std::string, std::map<std::string, std::map<std::string, std::vector<double>>>> all;
  for (const auto& link : o.links) {
    if (!wan->make(link)) {
      std::fprintf(stderr, "wirefilter refused the link %s\n", link.title.c_str());
      return 1;
    }
    for (int run = 0; run < o.runs; ++run) {
      // With two tools, run 0 goes kit, ssh-N and run 1 goes ssh-N, kit.
      for (std::size_t t = 0; t < tools.size(); ++t) {
        // Alternated each run, so drift in the machine's load falls on both.
        const std::string& tool = tools[(t + std::size_t(run)) % tools.size()];
        std::fprintf(stderr, "%s: run %d/%d %s\n", link.title.c_str(), run + 1, o.runs,
                     tool.c_str());
        std::optional<Figures> f;
        {
          // Taken before the client is launched, so the set-up time includes starting its process.
          const auto start = Clock::now();
          // Must come before onRelay, so that the client starts on the owner's side of the line.
          // Leaving the block undoes them in reverse: the thread returns to the owner's namespace,
          // then the client is destroyed.
          tarvBenchClient client(tarvBenchTunnelArgv(target, tool, kCipher), log);
          tarvBenchNetns onRelay(wan->relayNs);
          if (!onRelay.ok()) return 1;
          const auto setUp = secondsUntilListener(forward, true, start);
          if (!client.running() || !setUp) {
            std::fprintf(stderr, "%s did not open the forward\n", tool.c_str());
          } else if ((f = measure(forward, link))) {
            (*f)["set-up s"] = *setUp;
          }
        }
        if (!f) {
          std::fprintf(stderr, "%s on %s failed; see %s\n", tool.c_str(), link.title.c_str(),
                       log.c_str());
          return 1;
        }
        // The next client asks for the same port, so the old listener must be gone first;
        // otherwise it could be mistaken for the new one and give a far too short set-up time.
        tarvBenchNetns onRelay(wan->relayNs);
        if (!onRelay.ok() || !secondsUntilListener(forward, false, Clock::now())) return 1;
        // Reached only with all five figures in hand, so each list ends up with exactly one value
        // per run.
        for (const auto& [name, value] : *f) all[link.title][tool][name].push_back(value);
      }
    }
  }

  std::printf(
      "\n%d run(s) per link and client, %s; set-up: client start to the relay's forward "
      "listening; echo: median of %d one-byte round trips on an open connection; new "
      "connection: median of %d, connect to a one-byte answer; push and pull: one "
      "connection\n\n",
      o.runs, kCipher, kEchoes, kNewConnections);
  std::printf("| link | figure | kit (min–max) | ssh -N -R (min–max) | kit / ssh |\n");
  std::printf("|---|---|---|---|---|\n");
  nlohmann::json raw;
  raw["runs"] = o.runs;
  raw["cipher"] = kCipher;
  for (const auto& link : o.links) {
    raw["links"][link.title]["mib_per_transfer"] = double(link.bytes) / (1024.0 * 1024.0);
    for (const auto& name : kFigures) {
      std::printf("| %s | %s", link.title.c_str(), name.c_str());
      if (name == "push KiB/s" || name == "pull KiB/s") {
        std::printf(" (%.4g MiB)", double(link.bytes) / (1024.0 * 1024.0));
      }
      std::printf(" |");
      for (const auto& tool : tools) {
        const auto& v = all[link.title][tool][name];
        raw["links"][link.title]["figures"][name][kTitles.at(tool)] = v;
        std::printf(" %s (%s–%s) |", shown(median(v)).c_str(),
                    shown(*std::min_element(v.begin(), v.end())).c_str(),
                    shown(*std::max_element(v.begin(), v.end())).c_str());
      }
      // A ratio of medians, so its sense depends on the row: 1.25 means the kit is slower for a
      // time but faster for a KiB/s figure. A zero ssh median prints 0.00 instead of dividing by
      // it.
      const double other = median(all[link.title]["ssh-N"][name]);
      std::printf(" %.2f |\n", other != 0 ? median(all[link.title]["kit"][name]) / other : 0.0);
    }
  }
  std::filesystem::create_directories(std::filesystem::path(o.json).parent_path());
  std::ofstream(o.json) << raw.dump(2) << "\n";
  std::printf("\nraw figures: %s\n", o.json.c_str());
  // With an error code, a folder that cannot be removed does not throw after the results are out.
  // Failed runs never get here, which leaves clients.log to read.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
