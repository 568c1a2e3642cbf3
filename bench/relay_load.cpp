// make relay-load: N simulated kits against the maker's relay (tarvel-relay on its own sshd,
// from a folder), each a real SSH client on the kit's own relay link: registration, then a
// claim wait that an engineer's claim ends. Prints registrations per second, claim-to-access
// latency (p50, p99), and sshd and handler processes and memory per live session. Run by a
// person, as root, in a network namespace of its own; never by the tests.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/read_file.h"
#include "relay/claim_wait.h"
#include "relay/connection.h"
#include "relay/registration.h"
#include "relay/ssh_key.h"
#include "server/testing/sshd_relay.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Footprint {
  int processes = 0;
  long rssKiB = 0;  // proportional set size
};

// sshd's and the handlers' processes (in this PID namespace), with their memory.
Footprint footprint() {
  Footprint f;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(e.path() / "status");
    std::string line, comm;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) comm = line.substr(line.find_first_not_of(" \t", 5));
    }
    // Proportional memory: shared pages count once across the processes that map them.
    long rss = 0;
    std::ifstream rollup(e.path() / "smaps_rollup");
    while (std::getline(rollup, line)) {
      if (line.starts_with("Pss:")) rss = std::stol(line.substr(4));
    }
    if (comm == "sshd" || comm == "tarvel-relay" || comm == "sh") {
      ++f.processes;
      f.rssKiB += rss;
    }
  }
  return f;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int kits = 100;
  int workers = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--kits") kits = std::stoi(argv[i + 1]);
    if (a == "--workers") workers = std::stoi(argv[i + 1]);
  }
  const std::string n = std::to_string(kits + 10);
  tarv_test::SshdRelay relay("wait_interval = 1\nmax_unclaimed_per_source = " + n +
                             "\nmax_registrations_per_source = " + n +
                             "\nmax_registrations = " + std::to_string(kits + 20) +
                             "\nmax_sessions = " + std::to_string(kits + 20) + "\n");
  if (!relay.ok()) {
    std::cerr << "relay-load: " << relay.error() << "\n";
    return 1;
  }
  tarvRelayConfig config;
  config.RelayHost = "127.0.0.1";
  config.RelayPort = relay.port();
  config.RelayUser = "tarvsvc";
  config.EnrollUser = "tarvenroll";
  config.hostKey = *tarvParseHostKey(relay.hostKeyLine());
  config.enrollSigner = *tarvParseSigner(tarv_test::readFile(relay.enrollKeyFile()));
  const std::string engineerKey = relay.makeKey("load-engineer");
  if (!relay.admin({"engineer", "add", "load", engineerKey + ".pub"})) {
    std::cerr << "relay-load: cannot add the engineer\n";
    return 1;
  }
  const Footprint idle = footprint();

  // Registrations, `workers` at a time.
  std::vector<tarvSshKey> keys(static_cast<std::size_t>(kits));
  std::vector<tarvRegistration> regs(static_cast<std::size_t>(kits));
  std::atomic<int> next{0}, failed{0}, claimRetries{0};
  std::mutex firstErrorMu;
  std::string firstError;
  const auto regStart = Clock::now();
  {
    std::vector<std::jthread> pool;
    for (int w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        for (int i; (i = next++) < kits;) {
          keys[i] = *tarvGenerateSessionKey();
          const auto r = tarvOpen(tarvContext::background(), "0.4.0", {"LOAD"}, keys[i], config);
          if (r.err) {
            ++failed;
            const std::lock_guard lock(firstErrorMu);
            if (firstError.empty()) firstError = r.err->message() + " | " + r.output;
          }
          regs[i] = r.registration;
        }
      });
    }
  }
  const double regSeconds = std::chrono::duration<double>(Clock::now() - regStart).count();

  // Every kit waits for its claim on a connection of its own; a kit that never hears of it
  // gives up with the run's bound.
  const auto bound = tarvWithTimeout(tarvContext::background(), std::chrono::seconds(120 + kits));
  std::vector<Clock::time_point> claimedAt(static_cast<std::size_t>(kits));
  std::vector<std::future<std::string>> waits;
  for (int i = 0; i < kits; ++i) {
    waits.push_back(std::async(std::launch::async, [&, i] {
      const auto got =
          tarvWaitClaimConn(bound.context(), keys[i], std::make_shared<tarvConnection>(), config);
      claimedAt[i] = Clock::now();
      return got.kind;
    }));
  }
  std::this_thread::sleep_for(std::chrono::seconds(5) + std::chrono::milliseconds(20 * kits));
  const Footprint live = footprint();

  // The engineer claims each session; the latency runs to the kit's hearing of it.
  std::vector<double> latencies(static_cast<std::size_t>(kits));
  std::vector<Clock::time_point> claimSent(static_cast<std::size_t>(kits));
  next = 0;
  {
    std::vector<std::jthread> pool;
    for (int w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        for (int i; (i = next++) < kits;) {
          if (regs[i].number.empty()) continue;
          claimSent[i] = Clock::now();
          // A login refused under load (MaxStartups) is tried again.
          for (int attempt = 0; attempt < 5; ++attempt) {
            if (tarv_test::runShell(relay.ssh("tarveng", engineerKey) + " 'claim " +
                                    regs[i].number + "' </dev/null >/dev/null 2>&1")
                    .status == 0) {
              break;
            }
            ++claimRetries;
          }
        }
      });
    }
  }
  int claimed = 0, dropped = 0;
  for (int i = 0; i < kits; ++i) {
    const std::string kind = waits[i].get();
    dropped += kind == "dropped" ? 1 : 0;
    if (kind == "claimed") {
      ++claimed;
      latencies[i] = std::chrono::duration<double, std::milli>(claimedAt[i] - claimSent[i]).count();
    }
  }
  const double perSessionProcs =
      kits > 0 ? static_cast<double>(live.processes - idle.processes) / kits : 0;
  const long perSessionKiB = kits > 0 ? (live.rssKiB - idle.rssKiB) / kits : 0;
  // A dropped claim wait is one the kit would dial again 5 s later (sshd's MaxStartups at work).
  std::printf(
      "kits %d, registration failures %d, claimed %d, claim waits dropped %d, claim logins "
      "retried %d\n",
      kits, failed.load(), claimed, dropped, claimRetries.load());
  if (!firstError.empty()) std::printf("first registration failure: %s\n", firstError.c_str());
  std::printf("registrations per second: %.1f (%d workers)\n", kits / regSeconds, workers);
  std::printf("claim-to-access latency ms: p50 %.0f, p99 %.0f (includes ssh login of the claim)\n",
              percentile(latencies, 0.5), percentile(latencies, 0.99));
  std::printf(
      "per live session: %.2f processes, %ld KiB proportional memory (sshd, tarvel-relay)\n",
      perSessionProcs, perSessionKiB);
  return failed == 0 && claimed == kits ? 0 : 1;
}
