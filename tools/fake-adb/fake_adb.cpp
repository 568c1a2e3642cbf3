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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fake-adb/adb_wire.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <unistd.h>
extern char** environ;
#endif

namespace {

#ifdef _WIN32
std::string narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::vector<std::string> arguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) out.push_back(narrow(p));
  if (block) FreeEnvironmentStringsW(block);
  return out;
}

std::filesystem::path self() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  buf.resize(n);
  return std::filesystem::path(buf);
}

void sleepForever() {
  for (;;) Sleep(INFINITE);
}
#else
std::vector<std::string> args_;
std::vector<std::string> arguments() {
  return args_;
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::filesystem::path self() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

void sleepForever() {
  for (;;) pause();
}
#endif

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
  for (const auto& e : environment()) out << "env " << e << "\n";
  out << "end\n";
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  _setmode(_fileno(stdout), _O_BINARY);
#else
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
#endif
  const auto args = arguments();
  const auto dir = self().parent_path();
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
