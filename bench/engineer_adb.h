#pragma once
// The engineer's adb at the relay, for the benchmark's figures of access: `adb devices` as adb's
// own client makes it, in a paced loop on a thread of its own. Linux only.

#include <atomic>
#include <chrono>
#include <thread>

// One `adb devices` through the port: the server's version on one connection, then the list on
// another, each read to its end. False when either failed. Blocks.
[[nodiscard]] bool tarvBenchAdbDevices(int port);

// Runs tarvBenchAdbDevices against the port `perSecond` times a second (as fast as it goes when
// the answers come slower) until destroyed. Owns its thread; one thread uses it.
class tarvBenchDevicesLoop {
 public:
  tarvBenchDevicesLoop(int port, int perSecond);
  ~tarvBenchDevicesLoop();
  tarvBenchDevicesLoop(const tarvBenchDevicesLoop&) = delete;
  tarvBenchDevicesLoop& operator=(const tarvBenchDevicesLoop&) = delete;

  // The `adb devices` answered so far, and those that failed.
  [[nodiscard]] long answered() const { return answered_.load(); }
  [[nodiscard]] long failed() const { return failed_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> answered_{0};
  std::atomic<long> failed_{0};
  std::thread thread_;
};
