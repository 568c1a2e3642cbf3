// make relay-load: simulated kits against the maker's relay, each a real SSH client on the kit's
// own relay link: registration, the claim wait, then the tunnel task with its keepalives and
// the adb guard, and one adb-framed exchange from the engineer's side (an OpenSSH login that
// forwards to the session's port, as tarvel-engineer's does) through the tunnel to a small
// adb-speaking echo. Kits dial in at --rate a second and redial as the kit does when dropped
// (5 s later). The engineers (--per-engineer sessions each) hold each session 2 to 5 s after
// its registration. By default the relay is tarvel-relay on its own sshd from a folder, with
// the package's sshd limits and room in the per-source limits for kits that all come from
// 127.0.0.1; --relay HOST:PORT with its host key, enrollment key and engineers' keys (added
// there, per-source limits raised) points the kits at any relay instead; --hosts 3, under
// tests/relay-hosts/with-relay-hosts, installs the package on its three hosts with one
// PostgreSQL registry and haproxy in front, and points the kits at the balancer, the engineers
// following the hold's answer to the host that holds each tunnel. Prints registrations
// per second, claim-to-access latency, and sshd processes, memory and CPU per live session;
// --ramp STEP adds kits step by step until some fail, the p99 latency passes --bound-ms, memory
// runs low or --max is reached, and says what gave; --restart restarts the relay once all are
// live and times the way back. Run by a person, as root, in network and PID namespaces of its
// own (with --hosts, the wrapper's network namespace, and the run counts its own descendants);
// never by the tests.

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/sleep.h"
#include "base/testing/read_file.h"
#include "bench/owner_service.h"
#include "relay/claim_wait.h"
#include "relay/connection.h"
#include "relay/registration.h"
#include "relay/ssh_key.h"
#include "relay/tunnel_event.h"
#include "relay/tunnel_task.h"
#include "server/testing/relay_hosts.h"
#include "server/testing/sshd_relay.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tarv_test::shellWord;

// The kit's pause before it dials again after a dropped claim wait or tunnel.
constexpr auto kRedialPause = 5s;
constexpr int kRegistrationAttempts = 5;
constexpr int kHoldAttempts = 5;
constexpr int kExchangeAttempts = 3;
// A kit not live this long after it first dialled counts as failed.
constexpr auto kKitBound = 180s;

struct Options {
  int kits = 100;
  int ramp = 0;  // kits per step; 0: one step of `kits`
  int max = 2000;
  double boundMs = 10000;
  double rate = 4;
  int settle = 20;
  int perEngineer = 4;
  int holdWorkers = 8;
  std::string waitInterval;
  std::string sshdOptions;  // "Name value" lines ahead of the package's limits
  bool restart = false;     // restart the local relay once all are live, and time the way back
  std::string sshdLogCopy = "build/bench/relay-load-sshd.log";  // the local sshd's, at the end
  // Another relay: host:port, its host key file, the enrollment key, engineers' keys (already
  // added there), comma-separated.
  std::string relay, hostKeyFile, enrollKeyFile, engineerKeys;
  int hosts = 0;  // the relay hosts with-relay-hosts made, behind their balancer; 0: none
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--restart") {
      o.restart = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string v = argv[++i];
    if (a == "--kits") {
      o.kits = std::stoi(v);
    } else if (a == "--ramp") {
      o.ramp = std::stoi(v);
    } else if (a == "--max") {
      o.max = std::stoi(v);
    } else if (a == "--bound-ms") {
      o.boundMs = std::stod(v);
    } else if (a == "--rate") {
      o.rate = std::stod(v);
    } else if (a == "--settle") {
      o.settle = std::stoi(v);
    } else if (a == "--per-engineer") {
      o.perEngineer = std::max(1, std::stoi(v));
    } else if (a == "--engineers-at-once") {
      o.holdWorkers = std::max(1, std::stoi(v));
    } else if (a == "--sshd-option") {
      o.sshdOptions += v + "\n";
    } else if (a == "--sshd-log") {
      o.sshdLogCopy = v;
    } else if (a == "--wait-interval") {
      o.waitInterval = v;
    } else if (a == "--relay") {
      o.relay = v;
    } else if (a == "--host-key") {
      o.hostKeyFile = v;
    } else if (a == "--enroll-key") {
      o.enrollKeyFile = v;
    } else if (a == "--engineer-keys") {
      o.engineerKeys = v;
    } else if (a == "--hosts") {
      o.hosts = std::stoi(v);
    } else {
      return std::nullopt;
    }
  }
  if (o.kits < 1 || o.rate <= 0 || o.ramp < 0) return std::nullopt;
  if (!o.relay.empty() &&
      (o.hostKeyFile.empty() || o.enrollKeyFile.empty() || o.engineerKeys.empty())) {
    return std::nullopt;
  }
  // The wrapper makes three; a restart is the local relay's alone.
  if (o.hosts != 0 && (o.hosts != 3 || !o.relay.empty() || o.restart)) return std::nullopt;
  return o;
}

// Where the kits dial, and what the engineers log in with.
struct Target {
  tarvRelayConfig config;
  std::string hostKeyLine;
  std::string knownHosts;
  std::string engineerUser = "tarveng";
  std::vector<std::string> engineerKeys;  // private key files
  // Several hosts behind the relay's name: the forward goes to the host the hold names.
  bool followHolder = false;

  // An OpenSSH client command line to the engineers' account with engineer `e`'s key, to the
  // relay's name or to one of its hosts (checked against the name's pinned key); add options
  // and the remote command.
  [[nodiscard]] std::string ssh(std::size_t e, const std::string& host = "") const {
    std::string line =
        "ssh -F none -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes"
        " -o UserKnownHostsFile=" +
        shellWord(knownHosts) + " -o HostKeyAlgorithms=ssh-ed25519 -o ConnectTimeout=20 -i " +
        shellWord(engineerKeys[e]) + " -p " + std::to_string(config.RelayPort) + " -l " +
        shellWord(engineerUser) + " ";
    if (host.empty()) return line + shellWord(config.RelayHost);
    return line + "-o HostKeyAlias=" + shellWord(knownHostsName()) + " " + shellWord(host);
  }
  // The relay's name as known_hosts has it: OpenSSH names a host on port 22 without brackets.
  [[nodiscard]] std::string knownHostsName() const {
    return config.RelayPort == 22
               ? config.RelayHost
               : "[" + config.RelayHost + "]:" + std::to_string(config.RelayPort);
  }
};

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The package's own global limits for its second sshd (MaxStartups and the like), so that the
// relay from a folder gives where the installed one would. The per-source ones of newer
// OpenSSH (sshd-penalties.conf) stay out: every simulated kit comes from one address.
std::string packageLimits() {
  std::istringstream in(tarv_test::readFile(TARV_RELAY_PACKAGING "/sshd_config"));
  std::string out, line;
  for (const std::string name : {"MaxStartups ", "LoginGraceTime ", "MaxAuthTries "}) {
    in.clear();
    in.seekg(0);
    while (std::getline(in, line)) {
      if (line.starts_with(name)) out += line + "\n";
    }
  }
  return out;
}

struct Footprint {
  int processes = 0;
  long pssKiB = 0;
  long relayTicks = 0;  // CPU time, user and system
  int dbProcesses = 0;  // the shared registry's server, beside several hosts
  long dbPssKiB = 0;
  long dbTicks = 0;
  long benchKiB = 0;  // this program: the kits' side
  long benchTicks = 0;
  int benchThreads = 0;
};

// User and system CPU time of one process in clock ticks, with that of its children it has
// waited for when `children`.
long ticksOf(const fs::path& proc, bool children = false) {
  const std::string stat = tarv_test::readFile((proc / "stat").string());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long sum = 0;
  // After the name: the state is field 3; utime, stime, cutime and cstime are 14 to 17.
  for (int i = 3; i <= 17 && in >> field; ++i) {
    if (i == 14 || i == 15 || (children && i >= 16)) sum += std::stol(field);
  }
  return sum;
}

// The parent of a process, from /proc/PID/stat; 0 when it is gone.
int parentOf(const fs::path& proc) {
  const std::string stat = tarv_test::readFile((proc / "stat").string());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string state;
  int parent = 0;
  in >> state >> parent;
  return parent;
}

// The processes the run counts as its own: every one in its PID namespace, or, where it shares
// the machine's (beside the relay hosts), this program and its descendants; it takes in the
// orphans of its descendants, so that a server that went to the background stays one.
std::vector<fs::path> ownProcesses(bool descendantsOnly) {
  std::vector<fs::path> all;
  std::multimap<int, fs::path> children;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!descendantsOnly) {
      all.push_back(e.path());
    } else {
      children.emplace(parentOf(e.path()), e.path());
    }
  }
  if (!descendantsOnly) return all;
  std::vector<int> next = {int(::getpid())};
  all.push_back("/proc/self");
  while (!next.empty()) {
    const int p = next.back();
    next.pop_back();
    for (auto [at, end] = children.equal_range(p); at != end; ++at) {
      all.push_back(at->second);
      next.push_back(std::stoi(at->second.filename().string()));
    }
  }
  return all;
}

// Whether a process is one of the relay hosts': its root is one of theirs.
bool inRoots(const fs::path& proc, const std::vector<std::string>& roots) {
  std::error_code ec;
  return std::ranges::find(roots, fs::read_symlink(proc / "root", ec).string()) != roots.end();
}

// The CPU time of the run's own processes, ended ones included (in their parents' counts),
// and the busy time of the CPUs this program may run on, in clock ticks. Beside relay hosts
// (`roots`), also that of their processes, of the database's and of the balancer's.
struct CpuSample {
  long ours = 0;
  long busy = 0;
  int cpus = 0;
  long relay = 0, db = 0, balancer = 0;
};

CpuSample cpuSample(const std::vector<std::string>& roots) {
  CpuSample c;
  for (const auto& p : ownProcesses(!roots.empty())) {
    const long ticks = ticksOf(p, true);
    c.ours += ticks;
    if (roots.empty()) continue;
    const std::string comm = firstLine(tarv_test::readFile((p / "comm").string()));
    if (inRoots(p, roots)) {
      c.relay += ticks;
    } else if (comm == "postgres") {
      c.db += ticks;
    } else if (comm == "haproxy") {
      c.balancer += ticks;
    }
  }
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return c;
  std::istringstream stat(tarv_test::readFile("/proc/stat"));
  std::string line;
  while (std::getline(stat, line)) {
    int cpu = -1;
    if (std::sscanf(line.c_str(), "cpu%d ", &cpu) != 1 || cpu < 0 || !CPU_ISSET(cpu, &mask)) {
      continue;
    }
    ++c.cpus;
    std::istringstream in(line.substr(line.find(' ')));
    long v = 0;
    // user nice system idle iowait irq softirq steal: all but idle and iowait are busy.
    for (int i = 0; i < 8 && in >> v; ++i) c.busy += i == 3 || i == 4 ? 0 : v;
  }
  return c;
}

long pssOf(const fs::path& proc) {
  std::ifstream rollup(proc / "smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.starts_with("Pss:")) return std::stol(line.substr(4));
  }
  return 0;
}

// The relay's processes (sshd, the handlers and their shells) with their proportional memory:
// shared pages count once across the processes that map them. In this PID namespace, or, with
// relay hosts, every process whose root is one of `roots`, and the database's server among
// the run's own.
Footprint footprint(const std::vector<std::string>& roots) {
  Footprint f;
  for (const auto& p : ownProcesses(!roots.empty())) {
    const std::string comm = firstLine(tarv_test::readFile((p / "comm").string()));
    const bool relay = roots.empty() ? comm == "sshd" || comm == "tarvel-relay" || comm == "sh"
                                     : inRoots(p, roots);
    if (relay) {
      ++f.processes;
      f.pssKiB += pssOf(p);
      f.relayTicks += ticksOf(p);
    } else if (comm == "postgres") {
      ++f.dbProcesses;
      f.dbPssKiB += pssOf(p);
      f.dbTicks += ticksOf(p);
    }
  }
  std::error_code ec;
  f.benchKiB = pssOf("/proc/self");
  f.benchTicks = ticksOf("/proc/self");
  for (const auto& t : fs::directory_iterator("/proc/self/task", ec)) {
    (void)t;
    ++f.benchThreads;
  }
  return f;
}

long meminfoKiB(std::string_view name) {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name)) return std::stol(line.substr(name.size()));
  }
  return 0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// One simulated kit and what happened to it. The kit's thread writes everything but
// `claimSent`, which the engineer writes before its hold; the main thread reads once the kit is
// done with its step (`settled`).
struct Kit {
  int index = 0;
  std::size_t engineer = 0;
  Clock::time_point startAt;
  tarvSshKey key;
  tarvRegistration reg;
  Clock::time_point regStart, regEnd;
  std::atomic<Clock::rep> claimSent{0};
  Clock::time_point claimHeard, accessAt;
  std::mutex dropMu;
  std::string firstDrop;  // why its first claim wait or tunnel ended unasked; under dropMu
  std::optional<double> exchangeMs;
  std::optional<double> askMs;  // of it, asking which host holds the tunnel
  int askRetries = 0;
  int regRetries = 0;
  std::atomic<int> waitRedials{0}, tunnelRedials{0}, liveDrops{0};
  std::string failure;
  std::atomic<bool> live{false};
  std::atomic<int> accesses{0};  // how often it has heard of its hold
  std::atomic<bool> holdFailed{false};
  std::atomic<bool> settled{false};  // live with its exchange made, or failed
  std::jthread thread;
};

// Sessions waiting for their engineer's hold, in registration order, each due a while after
// its registration: the owner reads the number out, the engineer types it.
class HoldQueue {
 public:
  void push(Kit* k, Clock::time_point due) {
    {
      const std::lock_guard lock(mu_);
      q_.emplace_back(k, due);
    }
    cv_.notify_one();
  }
  // The next session once it is due; nothing once stopped.
  Kit* pop() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !q_.empty(); });
      if (stop_) return nullptr;
      const auto due = q_.front().second;
      if (Clock::now() >= due) break;
      cv_.wait_until(lock, due);
    }
    Kit* k = q_.front().first;
    q_.pop_front();
    return k;
  }
  void stop() {
    {
      const std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<Kit*, Clock::time_point>> q_;
  bool stop_ = false;
};

// The host in the hold's answer ("held NUMBER port=P deadline=D host=H"), when it is one ssh
// may take as a destination; "-" while the kit has no tunnel.
std::string holderIn(const std::string& answer) {
  const auto at = answer.find(" host=");
  if (at == std::string::npos) return "";
  const std::string host = firstLine(answer.substr(at + 6));
  const bool plain = !host.empty() && host[0] != '-' &&
                     host.find_first_not_of(
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                         "0123456789.:-") == std::string::npos;
  return plain || host == "-" ? host : "";
}

// The engineer's end of one session: a login that forwards to the session's port (granted to
// the engineer who holds it), "0006shell:" and one byte, and the kit-side echo's answer.
// Beside several hosts the engineer first asks, by a hold as tarvel-engineer does, which host
// holds the tunnel, and forwards through that one; that hold is retried as the first one is.
// Empty when it went through, else what failed.
std::string adbExchange(const Target& t, Kit& k) {
  std::string host;
  if (t.followHolder) {
    const auto start = Clock::now();
    tarv_test::CommandResult asked;
    for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
      if (attempt > 0) {
        ++k.askRetries;
        std::this_thread::sleep_for(1s);
      }
      asked = tarv_test::runShell(t.ssh(k.engineer) + " " + shellWord("hold " + k.reg.number) +
                                  " </dev/null 2>&1");
      host = holderIn(asked.out);
      if (asked.status == 0 && !host.empty() && host != "-") break;
    }
    if (asked.status != 0 || host.empty() || host == "-") {
      return "the hold's answer (status " + std::to_string(asked.status) +
             "): " + firstLine(asked.out);
    }
    k.askMs = msBetween(start, Clock::now());
  }
  const auto r =
      tarv_test::runShell("printf '0006shell:e' | timeout 60 " + t.ssh(k.engineer, host) +
                          " -W 127.0.0.1:" + std::to_string(k.reg.port) + " 2>/dev/null");
  if (r.status == 0 && r.out == "e") return "";
  return "the forward (status " + std::to_string(r.status) + ")";
}

void noteDrop(Kit& k, const std::string& why) {
  const std::lock_guard lock(k.dropMu);
  if (k.firstDrop.empty()) k.firstDrop = why;
}

void runKit(const tarvContext& run, Kit& k, const Target& t, int echoPort, HoldQueue& holds) {
  const auto fail = [&](std::string why) {
    k.failure = std::move(why);
    k.settled = true;
  };
  if (!tarvSleep(run, k.startAt - Clock::now())) return;
  const auto bounded = tarvWithTimeout(run, kKitBound);
  const tarvContext& ctx = bounded.context();
  auto key = tarvGenerateSessionKey();
  if (!key) return fail("no session key");
  k.key = std::move(*key);

  k.regStart = Clock::now();
  for (int attempt = 0;; ++attempt) {
    const auto r = tarvOpen(ctx, "0.4.0", {"LOAD"}, k.key, t.config);
    if (!r.err) {
      k.reg = r.registration;
      break;
    }
    if (attempt + 1 == kRegistrationAttempts || ctx.done()) {
      return fail("registration: " + r.err->message() + " | " + firstLine(r.output));
    }
    ++k.regRetries;
    if (!tarvSleep(ctx, kRedialPause)) return fail("registration: out of time");
  }
  k.regEnd = Clock::now();
  // 2 to 5 s later, spread over the relay's poll of the claim wait.
  holds.push(&k, k.regEnd + 2s + std::chrono::milliseconds((k.index * 7919) % 3000));

  while (true) {
    const auto got = tarvWaitClaimConn(ctx, k.key, std::make_shared<tarvConnection>(), t.config);
    if (got.kind == kTarvClaimClaimed) {
      k.claimHeard = Clock::now();
      break;
    }
    if (got.kind == kTarvClaimClosed) return fail("claim wait: closed " + got.detail);
    if (k.holdFailed) return fail("the engineer's hold failed");
    ++k.waitRedials;
    noteDrop(k, "claim wait: " + (got.err ? got.err->message() : got.detail));
    if (!tarvSleep(ctx, kRedialPause)) {
      return fail("claim wait: " + (got.err ? got.err->message() : got.detail));
    }
  }

  std::string lastDrop;
  while (!run.done()) {
    const auto guard = std::make_shared<tarvConnection>();
    const auto access = std::make_shared<std::atomic<bool>>(false);
    const tarvTunnelEvents events(kTarvTunnelEventSlots);
    const auto tunnelEnded = tarvWithCancel(run);
    std::jthread tunnel([&] {
      tarvTunnel(run, k.key, k.reg.port, echoPort, guard, access, events, t.config);
      tunnelEnded.cancel();
    });
    std::jthread exchange;
    while (auto e = events.receive(tunnelEnded.context())) {
      if (e->kind == kTarvEventHold && !k.live) {
        k.live = true;
        ++k.accesses;
        if (k.accessAt == Clock::time_point{}) {
          k.accessAt = Clock::now();
          exchange = std::jthread([&] {
            std::string why;
            for (int attempt = 0; attempt < kExchangeAttempts && !run.done(); ++attempt) {
              const auto start = Clock::now();
              why = adbExchange(t, k);
              if (why.empty()) {
                k.exchangeMs = msBetween(start, Clock::now());
                break;
              }
              (void)tarvSleep(run, 2s);
            }
            if (!k.exchangeMs) k.failure = "the adb exchange failed; last: " + why;
            k.settled = true;
          });
        }
      } else if (e->kind == kTarvEventDropped || e->kind == kTarvEventRefused ||
                 e->kind == kTarvEventClosed) {
        lastDrop = e->kind + ": " + (e->err ? e->err->message() : e->detail);
      }
    }
    tunnel.join();
    if (exchange.joinable()) exchange.join();
    if (k.live) ++k.liveDrops;
    k.live = false;
    if (run.done()) return;
    noteDrop(k, "tunnel " + lastDrop);
    if (k.accessAt == Clock::time_point{} && Clock::now() - k.startAt > kKitBound) {
      return fail("tunnel: " + lastDrop);
    }
    ++k.tunnelRedials;
    if (!tarvSleep(run, kRedialPause)) return;
  }
}

void engineerWorker(HoldQueue& holds, const Target& t, std::atomic<int>& holdRetries) {
  while (Kit* k = holds.pop()) {
    k->claimSent = Clock::now().time_since_epoch().count();
    bool held = false;
    for (int attempt = 0; attempt < kHoldAttempts && !held; ++attempt) {
      if (attempt > 0) {
        ++holdRetries;
        std::this_thread::sleep_for(1s);
      }
      held = tarv_test::runShell(t.ssh(k->engineer) + " " + shellWord("hold " + k->reg.number) +
                                 " </dev/null >/dev/null 2>&1")
                 .status == 0;
    }
    if (!held) k->holdFailed = true;
  }
}

// Counts of the sshd log's lines that name a limit.
std::map<std::string, int> sshdLimits(const std::string& log) {
  std::map<std::string, int> n;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    for (const char* what : {"MaxStartups", "Too many open files", "Cannot allocate memory", "fork",
                             "Resource temporarily unavailable"}) {
      if (line.find(what) != std::string::npos) ++n[what];
    }
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse(argc, argv);
  if (!parsed) {
    std::cerr << "usage: tarv_relay_load [--kits N | --ramp STEP --max N --bound-ms MS] "
                 "[--rate KITS_PER_S] [--settle S] [--per-engineer N] [--engineers-at-once N] "
                 "[--wait-interval S] [--sshd-option 'NAME VALUE'] [--sshd-log FILE] [--restart] "
                 "[--relay HOST:PORT --host-key FILE "
                 "--enroll-key FILE "
                 "--engineer-keys FILE,... | --hosts 3]\n";
    return 2;
  }
  const Options& o = *parsed;
  const int most = o.ramp > 0 ? o.max : o.kits;
  const int step = o.ramp > 0 ? o.ramp : o.kits;

  Target t;
  t.config.RelayUser = "tarvsvc";
  t.config.EnrollUser = "tarvenroll";
  std::unique_ptr<tarv_test::SshdRelay> local;
  std::unique_ptr<tarv_test::RelayHosts> hosts;
  std::vector<std::string> hostRoots;
  std::string folder;
  // Every kit comes from one address (127.0.0.1, or the balancer's before several hosts), so
  // the per-source limits make room for all of them (and the redials); the totals are the
  // package's defaults unless the run needs more.
  const std::string n = std::to_string(most + 10);
  std::string conf = "max_unclaimed_per_source = " + n +
                     "\nmax_registrations_per_source = " + std::to_string(2 * most + 10) +
                     "\nmax_failed_claims = " + n + "\n";
  conf += "max_sessions = " + std::to_string(std::max(2000, most + 100)) +
          "\nmax_registrations = " + std::to_string(std::max(2000, 2 * most + 100)) + "\n";
  if (!o.waitInterval.empty()) conf += "wait_interval = " + o.waitInterval + "\n";
  if (o.hosts > 0) {
    // The database's server and the hosts' sshds stay this program's descendants, counted as
    // the run's own, though pg_ctl leaves its server in the background.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Every handler of a live session (its tunnel's shell, a claim wait) holds a connection to
    // the database, and every tunnel one through the balancer.
    tarv_test::RelayHostsOptions options{
        .relayConf = conf,
        .databaseSettings = "-c max_connections=" + std::to_string(2 * most + 100),
        .balancerConnections = 2 * most + 200};
    hosts = std::make_unique<tarv_test::RelayHosts>(std::move(options));
    if (!hosts->install() || !hosts->start()) {
      std::cerr << "relay-load: " << hosts->error() << "\n";
      return 1;
    }
    for (std::size_t i = 0; i < hosts->count(); ++i) hostRoots.push_back(hosts->host(i).root());
    t.config.RelayHost = hosts->balancerIp();
    t.config.RelayPort = 22;
    t.hostKeyLine = hosts->hostKeyLine();
    auto signer = tarvParseSigner(tarv_test::readFile(hosts->enrollKeyFile()));
    if (!signer) {
      std::cerr << "relay-load: unusable enrollment key\n";
      return 1;
    }
    t.config.enrollSigner = std::move(*signer);
    t.followHolder = true;
    char dirTemplate[] = "/tmp/tarv-relay-load-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) return 1;
    folder = dirTemplate;
  } else if (o.relay.empty()) {
    local = std::make_unique<tarv_test::SshdRelay>(conf, o.sshdOptions + packageLimits());
    if (!local->ok()) {
      std::cerr << "relay-load: " << local->error() << "\n";
      return 1;
    }
    t.config.RelayHost = "127.0.0.1";
    t.config.RelayPort = local->port();
    t.hostKeyLine = local->hostKeyLine();
    t.config.enrollSigner = *tarvParseSigner(tarv_test::readFile(local->enrollKeyFile()));
    folder = local->stateDir() + "/load";
  } else {
    const auto colon = o.relay.rfind(':');
    if (colon == std::string::npos) return 2;
    t.config.RelayHost = o.relay.substr(0, colon);
    // "[::1]:2222": the kit's configuration holds the bare address.
    if (t.config.RelayHost.starts_with('[') && t.config.RelayHost.ends_with(']')) {
      t.config.RelayHost = t.config.RelayHost.substr(1, t.config.RelayHost.size() - 2);
    }
    t.config.RelayPort = std::stoi(o.relay.substr(colon + 1));
    std::istringstream line(tarv_test::readFile(o.hostKeyFile));
    std::string type, blob;
    line >> type >> blob;
    t.hostKeyLine = type + " " + blob;
    auto signer = tarvParseSigner(tarv_test::readFile(o.enrollKeyFile));
    if (!signer) {
      std::cerr << "relay-load: unusable enrollment key\n";
      return 1;
    }
    t.config.enrollSigner = std::move(*signer);
    std::istringstream keys(o.engineerKeys);
    for (std::string k; std::getline(keys, k, ',');) t.engineerKeys.push_back(k);
    char dirTemplate[] = "/tmp/tarv-relay-load-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) return 1;
    folder = dirTemplate;
  }
  const auto hostKey = tarvParseHostKey(t.hostKeyLine);
  if (!hostKey) {
    std::cerr << "relay-load: unusable host key\n";
    return 1;
  }
  t.config.hostKey = *hostKey;
  std::error_code ec;
  fs::create_directories(folder, ec);
  t.knownHosts = folder + "/known_hosts";
  std::ofstream(t.knownHosts) << t.knownHostsName() << " " << t.hostKeyLine << "\n";

  // The kits' side holds several descriptors per kit; the relay's sshd keeps the limits it
  // started with.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    std::printf("sshd's open-files limit (soft/hard): %ld/%ld\n", long(files.rlim_cur),
                long(files.rlim_max));
    files.rlim_cur = files.rlim_max = std::max<rlim_t>(files.rlim_max, 1 << 20);
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) {
      ::getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = files.rlim_max;
      (void)::setrlimit(RLIMIT_NOFILE, &files);
    }
  }

  tarvBenchOwnerService echo;
  const Footprint idle = footprint(hostRoots);
  const auto run = tarvWithCancel(tarvContext::background());
  HoldQueue holds;
  std::atomic<int> holdRetries{0};
  std::vector<std::jthread> engineers;
  for (int w = 0; w < o.holdWorkers; ++w) {
    engineers.emplace_back([&] { engineerWorker(holds, t, holdRetries); });
  }
  std::deque<Kit> kits;
  const std::size_t sessionsPerEngineer = static_cast<std::size_t>(o.perEngineer);

  std::printf(
      "rate %.1f kits/s, settle %d s, %d sessions per engineer, relay %s:%d%s\n\n"
      "| kits | live | registrations/s | registration p50 / p99 ms | claim to access p50 / p99 ms "
      "| adb exchange p50 / p99 ms | redials (registration, claim wait, tunnel) | hold retries | "
      "sshd processes per live session | PSS per live session | kits' side PSS |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|\n",
      o.rate, o.settle, o.perEngineer, t.config.RelayHost.c_str(), t.config.RelayPort,
      local   ? " (from a folder, the package's sshd limits)"
      : hosts ? " (haproxy before three hosts, the registry on PostgreSQL)"
              : "");
  std::fflush(stdout);

  std::string gave;
  for (int begin = 0; begin < most && gave.empty(); begin += step) {
    const int end = std::min(most, begin + step);
    // Engineers for the new sessions.
    while ((local || hosts) && t.engineerKeys.size() * sessionsPerEngineer < std::size_t(end)) {
      const std::size_t e = t.engineerKeys.size();
      const std::string name = "load" + std::to_string(e);
      std::string keyFile;
      bool added = false;
      if (local) {
        keyFile = local->makeKey(name);
        added = bool(local->admin({"engineer", "add", name, keyFile + ".pub"}));
      } else {
        keyFile = folder + "/" + name;
        // Added on each host in turn; all of them know every engineer from the registry.
        added = tarv_test::runShell("ssh-keygen -q -t ed25519 -N '' -C " + name + " -f " +
                                    shellWord(keyFile))
                        .status == 0 &&
                hosts->addEngineer(e % hosts->count(), name, keyFile + ".pub");
      }
      if (!added) {
        std::cerr << "relay-load: cannot add engineer " << name
                  << (hosts ? ": " + hosts->error() : "") << "\n";
        return 1;
      }
      t.engineerKeys.push_back(keyFile);
    }
    const CpuSample stepCpu = cpuSample(hostRoots);
    const auto stepBegan = Clock::now();
    const auto stepStart = Clock::now() + 1s;
    for (int i = begin; i < end; ++i) {
      Kit& k = kits.emplace_back();
      k.index = i;
      k.engineer = (std::size_t(i) / sessionsPerEngineer) % t.engineerKeys.size();
      k.startAt = stepStart + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>((i - begin) / o.rate));
    }
    for (int i = begin; i < end; ++i) {
      Kit& k = kits[std::size_t(i)];
      k.thread = std::jthread(
          [&run, &k, &t, &echo, &holds] { runKit(run.context(), k, t, echo.port(), holds); });
    }
    // Each kit is live and has made its exchange, or has failed, by its bound.
    for (int i = begin; i < end; ++i) {
      while (!kits[std::size_t(i)].settled && !run.context().done()) {
        std::this_thread::sleep_for(100ms);
        if (Clock::now() > kits[std::size_t(i)].startAt + kKitBound + 60s) break;
      }
    }
    const Footprint settling = footprint(hostRoots);
    const auto settleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(o.settle));
    const Footprint now = footprint(hostRoots);
    const CpuSample stepCpuEnd = cpuSample(hostRoots);
    const double stepTicks = double(::sysconf(_SC_CLK_TCK)) *
                             std::chrono::duration<double>(Clock::now() - stepBegan).count();
    const double tickSeconds = double(::sysconf(_SC_CLK_TCK)) *
                               std::chrono::duration<double>(Clock::now() - settleStart).count();

    std::vector<double> regMs, access, dial, exchange, ask;
    int askRetries = 0;
    std::map<std::string, int> drops;
    int failed = 0, regRetries = 0, waitRedials = 0, tunnelRedials = 0, live = 0;
    Clock::time_point firstReg = Clock::time_point::max(), lastReg{};
    std::map<std::string, int> failures;
    for (int i = 0; i < end; ++i) {
      const Kit& k = kits[std::size_t(i)];
      live += k.live ? 1 : 0;
      if (i < begin) continue;
      regRetries += k.regRetries;
      waitRedials += k.waitRedials;
      tunnelRedials += k.tunnelRedials;
      if (!k.settled || !k.failure.empty()) {
        ++failed;
        ++failures[k.settled ? k.failure : "not live within its bound"];
      }
      if (k.regEnd != Clock::time_point{}) {
        regMs.push_back(msBetween(k.regStart, k.regEnd));
        firstReg = std::min(firstReg, k.regStart);
        lastReg = std::max(lastReg, k.regEnd);
      }
      if (k.accessAt != Clock::time_point{} && k.claimSent != 0) {
        access.push_back(
            msBetween(Clock::time_point(Clock::duration(k.claimSent.load())), k.accessAt));
      }
      if (k.exchangeMs) exchange.push_back(*k.exchangeMs);
      if (k.exchangeMs && k.askMs) ask.push_back(*k.askMs);
      if (k.settled) askRetries += k.askRetries;
      if (k.accessAt != Clock::time_point{} && k.claimHeard != Clock::time_point{}) {
        dial.push_back(msBetween(k.claimHeard, k.accessAt));
      }
      if (const std::lock_guard lock(kits[std::size_t(i)].dropMu); !k.firstDrop.empty()) {
        ++drops[k.firstDrop];
      }
    }
    const double regPerSecond =
        regMs.size() > 1
            ? double(regMs.size()) / std::chrono::duration<double>(lastReg - firstReg).count()
            : 0;
    const int added = live > 0 ? now.processes - idle.processes : 0;
    // The relay's own processes are counted where this run started them.
    const bool counted = local || hosts;
    std::printf(
        "| %d | %d | %.1f | %.0f / %.0f | %.0f / %.0f | %.0f / %.0f | %d, %d, %d | %d | %s | "
        "%s | %.1f MiB |\n",
        end, live, regPerSecond, percentile(regMs, 0.5), percentile(regMs, 0.99),
        percentile(access, 0.5), percentile(access, 0.99), percentile(exchange, 0.5),
        percentile(exchange, 0.99), regRetries, waitRedials, tunnelRedials, holdRetries.load(),
        counted && live > 0 ? std::to_string(double(added) / live).substr(0, 4).c_str() : "n/a",
        counted && live > 0 ? (std::to_string((now.pssKiB - idle.pssKiB) / live) + " KiB").c_str()
                            : "n/a",
        double(now.benchKiB) / 1024.0);
    std::fflush(stdout);
    std::printf("  of which the tunnel's dial to access p50 / p99: %.0f / %.0f ms\n",
                percentile(dial, 0.5), percentile(dial, 0.99));
    if (hosts) {
      std::printf(
          "  of the adb exchange, the engineer's hold asking for the tunnel's host p50 / p99: "
          "%.0f / %.0f ms (%d retries)\n",
          percentile(ask, 0.5), percentile(ask, 0.99), askRetries);
      std::printf(
          "  the database: %d processes (%d idle), PSS %s per live session; %.1f %% of one CPU "
          "while the sessions sat live\n",
          now.dbProcesses, idle.dbProcesses,
          live > 0 ? (std::to_string((now.dbPssKiB - idle.dbPssKiB) / live) + " KiB").c_str()
                   : "n/a",
          100.0 * double(now.dbTicks - settling.dbTicks) / tickSeconds);
      const double perSession = double(::sysconf(_SC_CLK_TCK)) * double(end - begin);
      const long relay = stepCpuEnd.relay - stepCpu.relay, db = stepCpuEnd.db - stepCpu.db,
                 balancer = stepCpuEnd.balancer - stepCpu.balancer;
      std::printf(
          "  CPU time per new session over the step: relay hosts %.2f s, database %.2f s, "
          "balancer %.2f s, the kits' and engineers' side %.2f s\n",
          double(relay) / perSession, double(db) / perSession, double(balancer) / perSession,
          double(stepCpuEnd.ours - stepCpu.ours - relay - db - balancer) / perSession);
    }
    std::printf(
        "  over the step (%.0f s), of the %d CPUs it may use: this run %.0f %%, other programs "
        "%.0f %%\n",
        stepTicks / double(::sysconf(_SC_CLK_TCK)), stepCpu.cpus,
        100.0 * double(stepCpuEnd.ours - stepCpu.ours) / (stepTicks * stepCpu.cpus),
        100.0 *
            double(
                std::max(0L, (stepCpuEnd.busy - stepCpu.busy) - (stepCpuEnd.ours - stepCpu.ours))) /
            (stepTicks * stepCpu.cpus));
    std::printf(
        "  while the %d sessions sat live for %d s: relay %.1f %% of one CPU, kits' side %.1f %% "
        "(%d threads)\n",
        live, o.settle, 100.0 * double(now.relayTicks - settling.relayTicks) / tickSeconds,
        100.0 * double(now.benchTicks - settling.benchTicks) / tickSeconds, now.benchThreads);
    for (const auto& [why, count] : failures) {
      std::printf("  %d kit(s) failed: %s\n", count, why.c_str());
    }
    for (const auto& [why, count] : drops) {
      std::printf("  %d kit(s) redialled first after: %s\n", count, why.c_str());
    }
    if (failed > 0) {
      gave = std::to_string(failed) + " of the step's kits failed";
    } else if (percentile(access, 0.99) > o.boundMs) {
      gave = "claim-to-access p99 past " + std::to_string(int(o.boundMs)) + " ms";
    } else if (meminfoKiB("MemAvailable:") < meminfoKiB("MemTotal:") / 8) {
      gave = "memory: less than an eighth of it left";
    }
  }

  // A relay restart with every session live: sshd and every handler end at once, and each kit
  // dials its tunnel again as it does after a cut.
  if (o.restart && local && gave.empty()) {
    std::vector<int> before;
    int wasLive = 0;
    for (const Kit& k : kits) {
      before.push_back(k.accesses.load());
      wasLive += k.live ? 1 : 0;
    }
    int redials = 0;
    for (const Kit& k : kits) redials -= k.tunnelRedials;
    const auto cut = Clock::now();
    if (!local->restart()) {
      std::printf("the relay did not start again: %s\n", local->error().c_str());
      gave = "restart";
    }
    std::vector<double> back;
    std::vector<bool> counted(kits.size(), false);
    while (gave.empty() && int(back.size()) < wasLive && Clock::now() - cut < 300s) {
      std::this_thread::sleep_for(100ms);
      for (std::size_t i = 0; i < kits.size(); ++i) {
        if (!counted[i] && kits[i].live && kits[i].accesses > before[i]) {
          counted[i] = true;
          back.push_back(msBetween(cut, Clock::now()));
        }
      }
    }
    for (const Kit& k : kits) redials += k.tunnelRedials;
    std::printf(
        "after a relay restart: %zu of %d sessions live again; access back p50 %.0f ms, p99 %.0f "
        "ms, last %.0f ms; %d tunnel redials\n",
        back.size(), wasLive, percentile(back, 0.5), percentile(back, 0.99),
        back.empty() ? 0.0 : *std::max_element(back.begin(), back.end()), redials);
  }

  std::string sshdLog;
  if (local) sshdLog = local->sshdLog();
  for (std::size_t i = 0; hosts && i < hosts->count(); ++i)
    sshdLog += "# sshd on " + hosts->host(i).ip() + "\n" + hosts->host(i).sshdLog();
  if (local || hosts) {
    if (!o.sshdLogCopy.empty()) std::ofstream(o.sshdLogCopy) << sshdLog;
    for (const auto& [what, count] : sshdLimits(sshdLog)) {
      std::printf("sshd log%s: %d line(s) naming \"%s\"\n", hosts ? "s" : "", count, what.c_str());
    }
  }
  std::printf("memory available at the end: %ld MiB\n", meminfoKiB("MemAvailable:") / 1024);
  if (o.ramp > 0) {
    std::printf("%s\n", gave.empty()
                            ? ("nothing gave up to " + std::to_string(most) + " kits").c_str()
                            : ("gave: " + gave).c_str());
  }
  holds.stop();
  run.cancel();
  kits.clear();
  engineers.clear();
  if (!local) fs::remove_all(folder, ec);
  return gave.empty() ? 0 : 1;
}
