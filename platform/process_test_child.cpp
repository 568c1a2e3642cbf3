// A child program for the platform tests. Its arguments are commands, run in order:
//   args            prints every argument as <arg>, one a line
//   out:TEXT        prints TEXT and a line feed to standard output
//   err:TEXT        the same to standard error
//   env:NAME        prints NAME=VALUE, or NAME! when NAME is not set
//   listen:both     listens on 127.0.0.1 at a free port and on [::1] at the same port,
//                   then prints "port N" (or "port N v4" when IPv6 is unavailable)
//   listen4:N       listens on 127.0.0.1 at port N (0: a free one), then prints "port N"
//   listen6:N       listens on [::1] at port N, then prints "port N"
//   sleep           sleeps until killed
//   exit:N          exits with status N
// Output is flushed after every command, so a test can read it while the child runs.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
using Sock = SOCKET;
constexpr Sock kBad = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using Sock = int;
constexpr Sock kBad = -1;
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

bool lookup(const std::string& name, std::string& value) {
  std::wstring wname(name.begin(), name.end());
  const wchar_t* v = _wgetenv(wname.c_str());
  if (!v) return false;
  value = narrow(v);
  return true;
}
#else
std::vector<std::string> argv_;
std::vector<std::string> arguments() {
  return argv_;
}
bool lookup(const std::string& name, std::string& value) {
  const char* v = std::getenv(name.c_str());
  if (!v) return false;
  value = v;
  return true;
}
#endif

void print(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

Sock listenOn(int family, int port, int* boundPort) {
  Sock s = socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == kBad) return kBad;
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    int one = 1;
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<unsigned short>(port));
    a.sin6_addr = in6addr_loopback;
    rc = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || listen(s, 4) != 0) return kBad;
  sockaddr_storage got{};
  socklen_t len = sizeof got;
  getsockname(s, reinterpret_cast<sockaddr*>(&got), &len);
  *boundPort = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&got)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&got)->sin6_port);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
#else
  for (int i = 1; i < argc; ++i) argv_.emplace_back(argv[i]);
#endif
  std::vector<Sock> keep;
  const auto args = arguments();
  for (const auto& cmd : args) {
    auto value = [&](const char* prefix) { return cmd.substr(std::string(prefix).size()); };
    if (cmd == "args") {
      for (const auto& a : args) print(stdout, "<" + a + ">");
    } else if (cmd.starts_with("out:")) {
      print(stdout, value("out:"));
    } else if (cmd.starts_with("err:")) {
      print(stderr, value("err:"));
    } else if (cmd.starts_with("env:")) {
      std::string name = value("env:");
      std::string v;
      print(stdout, lookup(name, v) ? name + "=" + v : name + "!");
    } else if (cmd == "listen:both") {
      int port = 0;
      Sock v4 = listenOn(AF_INET, 0, &port);
      if (v4 == kBad) return 20;
      keep.push_back(v4);
      int port6 = 0;
      Sock v6 = listenOn(AF_INET6, port, &port6);
      if (v6 != kBad) keep.push_back(v6);
      print(stdout, "port " + std::to_string(port) + (v6 == kBad ? " v4" : ""));
    } else if (cmd.starts_with("listen4:")) {
      int port = 0;
      Sock v4 = listenOn(AF_INET, std::atoi(value("listen4:").c_str()), &port);
      if (v4 == kBad) return 22;
      keep.push_back(v4);
      print(stdout, "port " + std::to_string(port));
    } else if (cmd.starts_with("listen6:")) {
      int port = 0;
      Sock v6 = listenOn(AF_INET6, std::atoi(value("listen6:").c_str()), &port);
      if (v6 == kBad) return 21;
      keep.push_back(v6);
      print(stdout, "port " + std::to_string(port));
    } else if (cmd == "sleep") {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (cmd.starts_with("exit:")) {
      return std::atoi(value("exit:").c_str());
    }
  }
  return 0;
}
