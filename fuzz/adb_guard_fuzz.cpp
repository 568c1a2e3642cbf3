// The adb request guard: the first byte sets the size of the engineer's reads, the allowed
// serial comes next up to a line feed, then the engineer's bytes. Whatever the reads, the guard
// passes the same bytes; and every request it passes, read as adb's server reads it, names the
// scope and a service on the allow-list.

#include <algorithm>
#include <string>
#include <string_view>

#include "adb/adb_guard.h"
#include "adb/case_fold.h"
#include "fuzz/fuzz_input.h"

namespace {

// adb's own split of a "host-serial:" request (sockets.cpp, parse_host_service), kept in its
// shape: bytes move from the command to the serial.
bool adbSplit(std::string_view full, std::string_view& outSerial, std::string_view& outCommand) {
  if (full.empty()) return false;
  std::string_view serial;
  std::string_view command = full;
  const auto consume = [&](std::size_t count) {
    serial = full.substr(0, serial.size() + count);
    command.remove_prefix(count);
  };
  const auto finish = [&] {
    if (serial.empty() || command.empty()) return false;
    serial.remove_suffix(1);
    outSerial = serial;
    outCommand = command;
    return true;
  };
  for (std::string_view prefix : {"usb:", "product:", "model:", "device:", "localfilesystem:"}) {
    if (command.starts_with(prefix)) {
      consume(prefix.size());
      const auto offset = command.find(':');
      if (offset == std::string_view::npos) return false;
      consume(offset + 1);
      return finish();
    }
  }
  if (command.starts_with("tcp:") || command.starts_with("udp:")) {
    consume(4);
    if (command.empty()) return false;
  }
  if (command.starts_with("vsock:")) consume(command.find(':') + 1);
  // adb reads the byte after the end here: its request buffer holds a NUL there.
  if (command.empty()) return false;
  bool foundAddress = false;
  if (command[0] == '[') {
    const auto end = command.find(']');
    if (end != std::string_view::npos) {
      consume(end + 1);
      if (command.empty() || command[0] != ':') return false;
      consume(1);
      foundAddress = true;
    }
  }
  if (!foundAddress) {
    const auto offset = command.find(':');
    if (offset == std::string_view::npos) return false;
    consume(offset + 1);
  }
  const auto next = command.find(':');
  if (next == std::string_view::npos) return finish();
  const std::string_view port = command.substr(0, next);
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    consume(next + 1);
  }
  return finish();
}

long hex4(std::string_view s) {
  long n = 0;
  for (char c : s.substr(0, 4)) {
    const int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (v < 0) return -1;
    n = n * 16 + v;
  }
  return n;
}

// Judges every request in the bytes the guard passed, up to the first device service (after
// which the bytes are that service's stream).
void judgePassed(std::string_view passed, std::string_view scope) {
  const auto isScope = [&](std::string_view serial) { return tarvEqualFold(serial, scope); };
  bool chosen = false;  // the connection's device is the scope
  while (passed.size() >= 4) {
    const long length = hex4(passed);
    tarvFuzzCheck(length > 0, "only framed requests pass");
    if (passed.size() < 4 + static_cast<std::size_t>(length)) return;
    const std::string_view body = passed.substr(4, static_cast<std::size_t>(length));
    passed.remove_prefix(4 + static_cast<std::size_t>(length));

    std::string_view command;
    bool named = false;
    if (body.starts_with("host-serial:")) {
      std::string_view serial;
      tarvFuzzCheck(adbSplit(body.substr(12), serial, command), "adb splits what passes");
      tarvFuzzCheck(isScope(serial), "a host-serial request names the scope");
      named = true;
    } else if (body.starts_with("host:")) {
      command = body.substr(5);
    } else if (body.starts_with("host-usb:") || body.starts_with("host-local:")) {
      command = body.substr(body.find(':') + 1);
    } else {
      tarvFuzzCheck(!body.starts_with("host-transport-id:"), "no device by transport id");
      // Without a device chosen, adb's server fails the service and ends the connection.
      tarvFuzzCheck(!body.starts_with("reverse:forward:"), "no reverse forward is made");
      return;
    }
    tarvFuzzCheck(body.find('\0') == std::string_view::npos, "no NUL in a host request");

    if (command.starts_with("transport") || command.starts_with("tport:")) {
      std::string_view target;
      if (command.starts_with("transport:")) {
        target = command.substr(10);
      } else if (command.starts_with("tport:serial:")) {
        target = command.substr(13);
      } else {
        tarvFuzzCheck(named, "a device chosen without a serial is named by the request");
        tarvFuzzCheck(command == "transport-any" || command == "transport-usb" ||
                          command == "transport-local" || command == "tport:any" ||
                          command == "tport:usb" || command == "tport:local",
                      "a device is chosen in a form adb reads");
        chosen = true;
        continue;
      }
      tarvFuzzCheck(isScope(target), "the chosen device is the scope");
      chosen = true;
      continue;
    }
    if (command == "version" || command == "host-features" || command == "devices" ||
        command == "devices-l" || command == "track-devices" || command == "track-devices-l" ||
        command == "list-forward" || command == "killforward-all") {
      continue;
    }
    if (command == "features" || command == "get-state" || command == "get-serialno" ||
        command == "get-devpath" || command.starts_with("killforward:")) {
      tarvFuzzCheck(named || chosen, "a question about a device is about the scope");
      continue;
    }
    if (command.starts_with("wait-for-")) {
      tarvFuzzCheck(named, "a wait names the scope");
      continue;
    }
    tarvFuzzCheck(false, "only services on the allow-list pass");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvFuzzInput in(data, size);
  const std::size_t read = 1 + in.byte() % 23;
  const std::string scope(in.field('\n'));
  if (scope.empty()) return 0;
  const std::string_view bytes = in.rest();

  // The bridge's way: what a call leaves is offered again with what came since.
  tarvAdbGuard guard({scope});
  std::string passed;
  std::string pending;
  for (std::size_t at = 0; at < bytes.size() && !guard.refused(); at += read) {
    pending += bytes.substr(at, read);
    const std::size_t n = guard.fromEngineer(pending);
    tarvFuzzCheck(n <= pending.size(), "the guard passes only what it was given");
    passed += pending.substr(0, n);
    pending.erase(0, n);
  }
  guard.engineerEnded(pending);
  (void)guard.takeActions();

  tarvAdbGuard whole({scope});
  const std::size_t n = whole.fromEngineer(bytes);
  whole.engineerEnded(bytes.substr(n));
  // A call that refuses passes nothing, so only an unrefused stream passes the same at once.
  tarvFuzzCheck(whole.refused() || (n == passed.size() && bytes.substr(0, n) == passed),
                "the reads do not change what passes");
  tarvFuzzCheck(whole.answer() == guard.answer(), "the reads do not change the refusal");
  tarvFuzzCheck(!guard.refused() || guard.answer().starts_with("FAIL"),
                "a refusal is adb's failure");

  judgePassed(passed, scope);
  return 0;
}
