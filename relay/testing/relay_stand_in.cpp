#include "relay/testing/relay_stand_in.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/testing/read_file.h"
#include "relay/ssh_key.h"

namespace tarv_test {

namespace {

const std::string kTools = TARV_RELAY_TOOLS;
const std::string kProgram = TARV_RELAY_PROGRAM;

int countLines(const std::string& path) {
  int n = 0;
  for (char c : readFile(path)) n += c == '\n' ? 1 : 0;
  return n;
}

void stop(const std::string& state) {
  noteStep("stopping the relay stand-in of " + state);
  (void)runCommand(shellQuote(kTools + "/relay-stop") + " " + shellQuote(state));
}

}  // namespace

std::string shellQuote(const std::string& word) {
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

std::optional<std::string> runCommand(const std::string& commandLine) {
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

RelayStandIn::RelayStandIn(std::vector<std::string> options, const std::string& netns) {
  if (::geteuid() != 0) {
    error_ = "the relay stand-in needs root";
    return;
  }
  state_.emplace("tarv-relay-");
  const std::string state = state_->path().string();
  stopOnTimeOut_ = std::make_unique<AtTimeOut>([state] { stop(state); });
  std::string command = shellQuote(kTools + "/relay-start") + " " + shellQuote(state) +
                        " --relay-program " + shellQuote(kProgram);
  if (!netns.empty()) command = "ip netns exec " + shellQuote(netns) + " " + command;
  for (const auto& o : options) command += " " + shellQuote(o);
  noteStep("starting the relay stand-in of " + state);
  // Its words go to a file, so that a failed start says why.
  const std::string said = state + ".start.log";
  auto out = runCommand(command + " 2>" + shellQuote(said));
  const std::string why = readFile(said);
  std::error_code ec;
  std::filesystem::remove(said, ec);
  if (!out) {
    error_ = "relay-start failed: " + why;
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
  auto signer = tarvParseSigner(readFile(j.at("enroll_key_file").get<std::string>()));
  if (!host || !signer) {
    error_ = "unusable keys from relay-start";
    return;
  }
  config_.hostKey = *host;
  config_.enrollSigner = *signer;
  config_.ADBPort = 15037;
  noteStep("running the relay stand-in on port " + std::to_string(config_.RelayPort) + " (" +
           state + ")");
}

RelayStandIn::~RelayStandIn() {
  // The folder goes after the stand-in that lives in it.
  if (state_) stop(state_->path().string());
}

std::optional<std::string> RelayStandIn::engineer(const std::vector<std::string>& args) const {
  std::string command =
      shellQuote(kTools + "/engineer") + " " + shellQuote(state_ ? state_->path().string() : "");
  for (const auto& a : args) command += " " + shellQuote(a);
  // A long argument (a flood of text) is not worth a screenful in the note.
  noteStep("running the engineer command " + command.substr(0, 200));
  auto out = runCommand(command);
  if (!out) {
    // The engineer's ssh says little of a failure; the relay's side says the rest.
    std::istringstream log(sshdLog());
    std::deque<std::string> last;
    for (std::string line; std::getline(log, line);) {
      last.push_back(std::move(line));
      if (last.size() > 40) last.pop_front();
    }
    std::cerr << "the relay's sshd log, last lines:\n";
    for (const auto& line : last) std::cerr << line << "\n";
  }
  return out;
}

int RelayStandIn::shells() const {
  return countLines(runtime_ + "/log/shells.log");
}

int RelayStandIn::lastShellPid() const {
  // Lines of "TIME SESSION PID".
  std::istringstream log(readFile(runtime_ + "/log/shells.log"));
  int last = 0;
  int pid = 0;
  for (std::string time, session; log >> time >> session >> pid;) last = pid;
  return last;
}

bool RelayStandIn::shellSaid(int pid, const std::string& line) const {
  // Lines of "PID LINE", each noted once the handler has flushed it.
  const std::string want = std::to_string(pid) + " " + line;
  std::istringstream said(readFile(runtime_ + "/log/said.log"));
  for (std::string l; std::getline(said, l);) {
    if (l == want) return true;
  }
  return false;
}

int RelayStandIn::registrationRequests() const {
  return countLines(runtime_ + "/log/enroll.log");
}

std::string RelayStandIn::sshdLog() const {
  return readFile(runtime_ + "/sshd.log");
}

}  // namespace tarv_test
