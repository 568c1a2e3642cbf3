// The kit's own wiring for a fault nothing catches, in a child the test can let fault: prepares
// the kit (standard error into last-session.err under LOCALAPPDATA), hands its resources to the
// fault handler as the program start does, starts a private server of the fake adb given as
// "ADB WORKDIR PORT", prints that server's process id, and faults on a second thread.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "adb/start_adb.h"
#include "platform/file.h"
#include "platform/testing/program_io.h"
#include "session/config.h"
#include "session/kit.h"

namespace {
volatile int* gTarget = nullptr;  // address 0, hidden from the compiler so the store stays plain
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = tarvProgramArguments(argc, argv);
  if (args.size() != 3) return 2;
  tarvKitHandles handles;
  auto prepared = tarvPrepareKit(handles, tarvBuiltInConfig());
  if (!prepared) {
    std::printf("prepare: %s\n", prepared.error().message().c_str());
    return 3;
  }
  auto resources = std::make_shared<tarvResources>();
  tarvStopServersOnFault(resources.get());
  auto server = tarvStartAdb(resources->ctx(), *resources, tarvPath(args[0]), std::stoi(args[2]),
                             tarvPath(args[1]));
  if (!server) {
    std::printf("start: %s\n", server.error().message().c_str());
    return 4;
  }
  std::printf("%d\n", (*server)->pid());
  std::fflush(stdout);
  std::thread([] { *gTarget = 1; }).join();
  return 0;
}
