// A stand-in for adb, for the faults a real adb cannot be made to show and for Wine runs.
//
// It reads fake-adb.conf beside itself, or else in the folder above (the kit replaces its
// platform-tools folder whole when it downloads one); key=value lines, \n \r \t \\ escapes:
//   devices=TEXT       standard output of "devices" (default: an empty list)
//   devices-exit=N     exit status of "devices" (default 0)
//   devices-hang=1     "devices" never answers
//   server=listen      "nodaemon server" listens on 127.0.0.1 at the -P port until killed
//   server=exit        ... exits at once, with server-exit (default 1)
//   server=idle        ... runs until killed without listening
//   server=forward     ... listens at the -P port and hands each connection on to the adb server
//                      on 127.0.0.1:upstream (upstream=PORT); host:kill ends this server only
//   client=wire        "devices" and "kill-server" ask the server at -H/-P over adb's protocol,
//                      as adb does, in place of the answers above
// and appends each invocation to fake-adb.log beside itself: "call", one "arg X" line per
// argument, one "env X" line per environment entry, "end".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "adb/testing/fake-adb/adb_wire.h"
#include "platform/env.h"
#include "platform/testing/program_io.h"

namespace {

[[noreturn]] void sleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::string unescape(const std::string& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char c = v[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

std::map<std::string, std::string> readConfig(const std::filesystem::path& file) {
  std::map<std::string, std::string> conf;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    conf[line.substr(0, eq)] = unescape(line.substr(eq + 1));
  }
  return conf;
}

void logCall(const std::filesystem::path& file, const std::vector<std::string>& args) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << "call\n";
  for (const auto& a : args) out << "arg " << a << "\n";
  for (const auto& e : tarvCurrentEnvironment()) out << "env " << e << "\n";
  out << "end\n";
}

}  // namespace

int main(int argc, char** argv) {
  tarvBinaryOutput(stdout);
  const auto args = tarvProgramArguments(argc, argv);
  const auto dir = tarvProgramPath().parent_path();
  auto conf = readConfig(std::filesystem::exists(dir / "fake-adb.conf")
                             ? dir / "fake-adb.conf"
                             : dir.parent_path() / "fake-adb.conf");
  logCall(dir / "fake-adb.log", args);

  std::string host = "localhost";
  int port = 5037;
  bool server = false;
  bool devices = false;
  bool longForm = false;
  bool killServer = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-H" && i + 1 < args.size()) host = args[i + 1];
    if (args[i] == "-P" && i + 1 < args.size()) port = std::atoi(args[i + 1].c_str());
    if (args[i] == "server") server = true;
    if (args[i] == "devices") devices = true;
    if (args[i] == "-l") longForm = true;
    if (args[i] == "kill-server") killServer = true;
  }
  if (server) {
    const std::string mode = conf.count("server") ? conf["server"] : "listen";
    if (mode == "exit")
      return conf.count("server-exit") ? std::atoi(conf["server-exit"].c_str()) : 1;
    if (mode == "idle") sleepForever();
    if (mode == "forward") return tarvFakeForwardServer(port, std::atoi(conf["upstream"].c_str()));
    return tarvFakeListenServer(port);
  }
  const bool wire = conf["client"] == "wire";
  if (devices && wire) return tarvFakeWireDevices(host, port, longForm);
  if (killServer && wire) return tarvFakeWireKillServer(host, port);
  if (devices) {
    if (conf["devices-hang"] == "1") sleepForever();
    const std::string text =
        conf.count("devices") ? conf["devices"] : "List of devices attached\n\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return conf.count("devices-exit") ? std::atoi(conf["devices-exit"].c_str()) : 0;
  }
  std::fprintf(stderr, "fake adb: unsupported command\n");
  return 1;
}
