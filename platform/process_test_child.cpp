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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/tcp_listener.h"
#include "platform/testing/program_io.h"

namespace {

void print(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

// Listens at host:port (0: a free port), keeps the listener and prints "port N"; false when it
// cannot listen.
bool listenAndPrint(std::vector<tarvTcpListener>& keep, const char* host, int port) {
  auto listener = tarvTcpListener::listen(host, port, 4);
  if (!listener) return false;
  print(stdout, "port " + std::to_string(listener->port()));
  keep.push_back(std::move(*listener));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tarvBinaryOutput(stdout);
  tarvBinaryOutput(stderr);
  std::vector<tarvTcpListener> keep;
  const auto args = tarvProgramArguments(argc, argv);
  for (const auto& cmd : args) {
    auto value = [&](const char* prefix) { return cmd.substr(std::string(prefix).size()); };
    if (cmd == "args") {
      for (const auto& a : args) print(stdout, "<" + a + ">");
    } else if (cmd.starts_with("out:")) {
      print(stdout, value("out:"));
    } else if (cmd.starts_with("err:")) {
      print(stderr, value("err:"));
    } else if (cmd.starts_with("env:")) {
      const std::string name = value("env:");
      const auto v = tarvGetEnv(name);
      print(stdout, v ? name + "=" + *v : name + "!");
    } else if (cmd == "listen:both") {
      auto v4 = tarvTcpListener::listen("127.0.0.1", 0, 4);
      if (!v4) return 20;
      const int port = v4->port();
      keep.push_back(std::move(*v4));
      auto v6 = tarvTcpListener::listen("::1", port, 4);
      if (v6) keep.push_back(std::move(*v6));
      print(stdout, "port " + std::to_string(port) + (v6 ? "" : " v4"));
    } else if (cmd.starts_with("listen4:")) {
      if (!listenAndPrint(keep, "127.0.0.1", std::atoi(value("listen4:").c_str()))) return 22;
    } else if (cmd.starts_with("listen6:")) {
      if (!listenAndPrint(keep, "::1", std::atoi(value("listen6:").c_str()))) return 21;
    } else if (cmd == "sleep") {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (cmd.starts_with("exit:")) {
      return std::atoi(value("exit:").c_str());
    }
  }
  return 0;
}
