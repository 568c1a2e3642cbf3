// tarv-emulated-device [--port N] [--model M] [--product P] [--device D] [--register-with PORT]
// Runs one emulated device until SIGTERM or SIGINT; prints "ready <serial>" once listening.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adb/testing/emulated_device.h"

int main(int argc, char** argv) {
  tarvEmulatedDeviceOptions options;
  int announceTo = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--port") {
      options.adbPort = std::atoi(value);
    } else if (flag == "--model") {
      options.model = value;
    } else if (flag == "--product") {
      options.product = value;
    } else if (flag == "--device") {
      options.device = value;
    } else if (flag == "--register-with") {
      announceTo = std::atoi(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto device = tarvEmulatedDevice::start(options);
  if (!device) {
    std::fprintf(stderr, "%s\n", device.error().message().c_str());
    return 1;
  }
  if (announceTo > 0) {
    auto announced = (*device)->announce(announceTo);
    if (!announced) std::fprintf(stderr, "%s\n", announced.error().message().c_str());
  }
  std::printf("ready %s\n", (*device)->serial().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stopSignals, &sig);
  (*device)->stop();
  return 0;
}
