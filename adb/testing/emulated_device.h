#pragma once
// An emulated Android device that adb servers find on an emulator port, for tests and the demo.
// It speaks the ADB transport protocol (CNXN, OPEN, OKAY, WRTE, CLSE) and answers a fixed set
// of shell commands itself, and the file sync service over files it keeps in memory; it never
// runs anything it is sent.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

struct tarvEmulatedDeviceOptions {
  int adbPort = 5555;  // odd, 5555..5585 for adb servers to find it at their start
  std::string product = "tarvel_scope";
  std::string model = "Tarvel_Scope";
  std::string device = "tscope";
  std::string kind = "device";  // the banner's connection type: device, recovery, ...
};

// Owns the listener, one thread for it and one per connection. start() returns once listening;
// stop() (or destruction) closes everything and joins the threads. Thread-safe.
class tarvEmulatedDevice {
 public:
  [[nodiscard]] static tarvResult<std::unique_ptr<tarvEmulatedDevice>> start(
      tarvEmulatedDeviceOptions options);
  ~tarvEmulatedDevice();
  tarvEmulatedDevice(const tarvEmulatedDevice&) = delete;
  tarvEmulatedDevice& operator=(const tarvEmulatedDevice&) = delete;

  // "emulator-" and the console port (the adb port minus one), as adb lists it.
  [[nodiscard]] std::string serial() const;
  // Tells the adb server on 127.0.0.1:serverPort that this emulator has started
  // ("host:emulator:<adb port>"), so a server that is already running connects to it. Blocks
  // briefly.
  [[nodiscard]] tarvStatus announce(int serverPort) const;
  void stop();

  // The files pushed so far, by device path. Thread-safe.
  [[nodiscard]] std::map<std::string, std::string> files() const;
  // Puts a file on the device, as if it had been pushed. Thread-safe.
  void putFile(const std::string& path, std::string content);

  // The shell's answer to one command line: its output and exit status. Pure.
  struct ShellAnswer {
    std::string output;
    int status = 0;
  };
  [[nodiscard]] static ShellAnswer answer(const tarvEmulatedDeviceOptions& options,
                                          const std::string& serial, const std::string& command);

 private:
  explicit tarvEmulatedDevice(tarvEmulatedDeviceOptions options) : options_(std::move(options)) {}
  void acceptLoop();
  void serve(int fd);

  tarvEmulatedDeviceOptions options_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
  mutable std::mutex filesMu_;
  std::map<std::string, std::string> files_;
};
