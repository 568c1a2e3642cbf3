/*
 * Runs a relay through shell tools and reads its activity back from files. The constructor makes a
 * state folder, passes it to relay-start and turns the JSON printed there into the kit's
 * configuration. A step that fails this way leaves its text in error_ and skips the rest, so
 * callers check ok() first. Engineer commands go through the state folder, while counts and logs
 * come from the runtime folder named in the JSON.
 */
#include "tests/relay/relay_stand_in.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "relay/ssh_key.h"

namespace {

const std::string kTools = TARV_RELAY_TOOLS;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts line ends, so a last line still being written does not count yet. A file that does not
// exist reads as empty and gives 0, which lets tests poll early.
int countLines(const std::string& path) {
  const std::string text = slurp(path);
  int n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

}  // namespace

// Inside single quotes only the quote itself is special: it closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string tarvShellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::optional<std::string> tarvRunCommand(const std::string& commandLine) {
  std::FILE* p = ::popen(commandLine.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int status = ::pclose(p);
  if (status != 0) return std::nullopt;
  return out;
}

void tarvRelayStandIn::pause() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

tarvRelayStandIn::tarvRelayStandIn(std::vector<std::string> options) {
  if (::geteuid() != 0) {
    error_ = "the relay stand-in needs root";
    return;
  }
  char dir[] = "/tmp/tarv-relay-XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  // Set only once the folder exists: from here on the destructor stops the relay and deletes the
  // folder, even if a later step fails.
  state_ = dir;
  // Registered before relay-start runs, so a time-out during the start is covered too. The path is
  // captured by value and does not depend on this object.
  stopOnTimeOut_ = std::make_unique<tarv_test::AtTimeOut>([state = state_] {
    (void)tarvRunCommand(tarvShellQuote(kTools + "/relay-stop") + " " + tarvShellQuote(state));
  });
  std::string command = tarvShellQuote(kTools + "/relay-start") + " " + tarvShellQuote(state_);
  for (const auto& o : options) command += " " + tarvShellQuote(o);
  auto out = tarvRunCommand(command + " 2>&1");
  if (!out) {
    error_ = "relay-start failed";
    return;
  }
  const auto j = nlohmann::json::parse(*out, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error_ = "relay-start said: " + *out;
    return;
  }
  runtime_ = j.at("runtime_dir").get<std::string>();
  config_.RelayHost = j.at("relay_host").get<std::string>();
  config_.RelayPort = j.at("relay_port").get<int>();
  config_.RelayUser = j.at("relay_user").get<std::string>();
  config_.EnrollUser = j.at("enroll_user").get<std::string>();
  auto host = tarvParseHostKey(j.at("host_key").get<std::string>());
  auto signer = tarvParseSigner(slurp(j.at("enroll_key_file").get<std::string>()));
  if (!host || !signer) {
    error_ = "unusable keys from relay-start";
    return;
  }
  config_.hostKey = *host;
  config_.enrollSigner = *signer;
  config_.ADBPort = 15037;
}

tarvRelayStandIn::~tarvRelayStandIn() {
  if (state_.empty()) return;
  (void)tarvRunCommand(tarvShellQuote(kTools + "/relay-stop") + " " + tarvShellQuote(state_));
  // With an error code remove_all reports failure without throwing filesystem errors out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(state_, ec);
}

std::optional<std::string> tarvRelayStandIn::engineer(const std::vector<std::string>& args) const {
  std::string command = tarvShellQuote(kTools + "/engineer") + " " + tarvShellQuote(state_);
  for (const auto& a : args) command += " " + tarvShellQuote(a);
  return tarvRunCommand(command);
}

int tarvRelayStandIn::shells() const {
  return countLines(runtime_ + "/svc/connections.log");
}

int tarvRelayStandIn::registrationRequests() const {
  return countLines(runtime_ + "/db/enroll.log");
}

std::string tarvRelayStandIn::sshdLog() const {
  return slurp(runtime_ + "/sshd.log");
}
