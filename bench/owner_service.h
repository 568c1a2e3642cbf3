#pragma once
// The benchmark's stand-in for the private adb server: the far end of every forwarded
// connection, on a loopback port. Each connection opens as an adb client's interactive shell
// does (kShellRequest), so the kit passes it as a device stream; the next byte says what it is
// for:
//   'e'  answers one byte at once (new-connection latency);
//   'p'  answers every byte with itself until the end (echo round trips);
//   'u'  reads to the end of the stream, then answers the byte count as 8 bytes (upload);
//   'd'  reads an 8-byte count and sends that many bytes, then closes (download).

#include <atomic>
#include <string_view>
#include <thread>

// The request every benchmark connection starts with: adb's framing of "shell:".
inline constexpr std::string_view kShellRequest = "0006shell:";

// Owns its listener and its accept thread; one detached thread per connection, each owning only
// its socket. Destruction stops accepting. Linux only.
class tarvBenchOwnerService {
 public:
  tarvBenchOwnerService();
  ~tarvBenchOwnerService();
  tarvBenchOwnerService(const tarvBenchOwnerService&) = delete;
  tarvBenchOwnerService& operator=(const tarvBenchOwnerService&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};
