#pragma once
// An owned TCP socket, the same type on every target.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/unique_handle.h"

// The system's socket value: a file descriptor on POSIX, a SOCKET on Windows. Wide enough for
// both; the invalid value is -1 on both (INVALID_SOCKET is ~0).
using tarvNativeSocket = std::intptr_t;
inline constexpr tarvNativeSocket kTarvInvalidSocket = -1;

struct tarvSocketTraits {
  using type = tarvNativeSocket;
  static constexpr type invalid = kTarvInvalidSocket;
  // The backend's close: closesocket, or close(2).
  static void close(type value);
};

// Owns one socket handle and closes it on destruction. Move-only. Not thread-safe as an object,
// except that interrupt() may race with I/O on another handle of the same connection.
class tarvSocket {
 public:
  tarvSocket() = default;
  explicit tarvSocket(tarvNativeSocket native) : handle_(native) {}
  tarvSocket(tarvSocket&& other) noexcept;
  tarvSocket& operator=(tarvSocket&& other) noexcept;
  ~tarvSocket();

  [[nodiscard]] tarvNativeSocket native() const { return handle_.get(); }
  [[nodiscard]] bool valid() const { return bool(handle_); }
  // Gives up ownership without closing.
  [[nodiscard]] tarvNativeSocket release() { return handle_.release(); }
  // Closes the handle (only this handle: a duplicate keeps the connection open).
  void reset() { handle_.reset(); }

  // A second, separately owned handle on the same connection, not inherited by child processes.
  // Closing one handle never closes the other's number.
  [[nodiscard]] tarvResult<tarvSocket> duplicate() const;

  // Ends our sending (the peer reads end of stream); reading goes on. Never blocks.
  [[nodiscard]] tarvStatus shutdownWrite() const;
  // Breaks the connection under every handle on it: the peer sees the end, later reads and
  // writes fail, and a read, write or wait blocked on any handle of this connection returns.
  // Never blocks; safe while another thread uses another handle of the connection.
  void interrupt() const;

  // Switches between blocking and non-blocking I/O for this connection.
  [[nodiscard]] tarvStatus setNonBlocking(bool on) const;

  // Reads what is there, blocking for at least one byte in blocking mode. The byte count; 0 only
  // in non-blocking mode when nothing is ready; the eof error at the end of the stream.
  [[nodiscard]] tarvResult<std::size_t> read(std::span<char> buffer) const;
  // Writes some of data; 0 only in non-blocking mode when the send buffer is full.
  [[nodiscard]] tarvResult<std::size_t> write(std::span<const char> data) const;
  // Writes all of data; for blocking mode.
  [[nodiscard]] tarvStatus writeAll(std::span<const char> data) const;

 private:
  tarvUniqueHandle<tarvSocketTraits> handle_;
};
