#include "adb/adb_guard.h"

#include "adb/case_fold.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

constexpr std::string_view kNetworkRule =
    "refused by the Tarvel kit: this adb reaches the scope only, not other devices or the "
    "network";
constexpr std::string_view kSerialRule =
    "refused by the Tarvel kit: this adb serves the scope only; name the scope's serial";
constexpr std::string_view kTransportIdRule =
    "refused by the Tarvel kit: choose the scope by its serial, not by a transport id";
constexpr std::string_view kListRule =
    "refused by the Tarvel kit: device lists are served as text only";
constexpr std::string_view kMalformedRule = "refused by the Tarvel kit: malformed adb request";

constexpr std::size_t kSyncHeader = 8;
constexpr std::uint32_t kSyncDataMax = 64 * 1024;

constexpr std::uint32_t syncId(const char (&id)[5]) {
  return std::uint32_t(static_cast<unsigned char>(id[0])) |
         std::uint32_t(static_cast<unsigned char>(id[1])) << 8 |
         std::uint32_t(static_cast<unsigned char>(id[2])) << 16 |
         std::uint32_t(static_cast<unsigned char>(id[3])) << 24;
}

std::uint32_t le32(std::string_view s) {
  return std::uint32_t(static_cast<unsigned char>(s[0])) |
         std::uint32_t(static_cast<unsigned char>(s[1])) << 8 |
         std::uint32_t(static_cast<unsigned char>(s[2])) << 16 |
         std::uint32_t(static_cast<unsigned char>(s[3])) << 24;
}

// The four hexadecimal digits of a request or reply length; -1 when they are not.
long hexLength(std::string_view digits) {
  long n = 0;
  for (char c : digits.substr(0, 4)) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return -1;
    }
    n = n * 16 + v;
  }
  return n;
}

std::string hex4(std::size_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(n));
  return buf;
}

// "TRANSPORT-STATE" of a wait, as adb's server reads it.
bool waitForm(std::string_view form) {
  for (std::string_view transport : {"local", "usb", "any"}) {
    if (!form.starts_with(transport)) continue;
    form.remove_prefix(transport.size());
    for (std::string_view state :
         {"-device", "-recovery", "-rescue", "-sideload", "-bootloader", "-any", "-disconnect"}) {
      if (form == state) return true;
    }
    return false;
  }
  return false;
}

}  // namespace

tarvAdbGuard::tarvAdbGuard(std::vector<std::string> allowedSerials)
    : allowed_(std::move(allowedSerials)) {}

bool tarvAdbGuard::allowed(std::string_view serial) const {
  // As admission compares them, so a scope spelled in another case in the configuration works.
  return std::any_of(allowed_.begin(), allowed_.end(),
                     [serial](const std::string& s) { return tarvEqualFold(s, serial); });
}

void tarvAdbGuard::act(std::string kind, std::string text) {
  actions_.push_back({std::move(kind), std::move(text)});
}

void tarvAdbGuard::refuse(std::string_view request, std::string_view rule) {
  act("refused", std::string(request) + ": " + std::string(rule));
  if (syncAnswer_) {
    answer_ = "FAIL";
    const auto n = static_cast<std::uint32_t>(rule.size());
    for (int i = 0; i < 4; ++i) answer_ += static_cast<char>((n >> (8 * i)) & 0xFF);
  } else {
    answer_ = "FAIL" + hex4(rule.size());
  }
  answer_ += rule;
  state_ = State::host;
  list_ = List::none;
}

std::vector<tarvAdbAction> tarvAdbGuard::takeActions() {
  return std::exchange(actions_, {});
}

std::size_t tarvAdbGuard::fromEngineer(std::string_view pending) {
  std::size_t passed = 0;
  while (!refused() && passed < pending.size()) {
    const std::string_view rest = pending.substr(passed);
    if (state_ == State::through) return pending.size();
    if (rest.size() < need_) break;
    if (state_ == State::syncData && dataLeft_ > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, rest.size()));
      dataLeft_ -= n;
      passed += n;
      continue;
    }
    if (state_ == State::sync || state_ == State::syncData || state_ == State::syncSetup) {
      const std::size_t n = syncRequest(rest);
      if (refused() || n == 0) break;
      passed += n;
      continue;
    }
    // A request to the server: four hexadecimal digits of length, then the service.
    if (rest.size() < 4) {
      need_ = 4;
      break;
    }
    const long length = hexLength(rest);
    if (length <= 0) {
      refuse(std::string(rest.substr(0, 4)), kMalformedRule);
      break;
    }
    const std::size_t whole = 4 + static_cast<std::size_t>(length);
    if (rest.size() < whole) {
      need_ = whole;
      break;
    }
    need_ = 0;
    // With a device chosen, host requests still go to the server, for that device.
    if (!hostRequest(rest.substr(4, whole - 4))) break;
    passed += whole;
  }
  if (state_ == State::through) return pending.size();
  return refused() ? 0 : passed;
}

void tarvAdbGuard::engineerEnded(std::string_view pending) {
  if (refused() || state_ == State::through) return;
  const bool midData = state_ == State::syncData && dataLeft_ > 0;
  if (pending.empty() && !midData && state_ != State::syncSetup) return;
  refuse(pending.size() >= 4 ? pending.substr(0, 4) : pending, kMalformedRule);
}

// The serial and the command of a "host-serial:" request, split where adb's server splits
// them: a qualifier ("usb:", "product:", ...) ends at its first colon; an address ("tcp:",
// "udp:", "vsock:" prefixes, a bracketed IPv6 host) runs to the next colon and then takes a
// following segment of digits, even an empty one, as its port. False when adb fails to split.
bool tarvSplitHostSerial(std::string_view rest, std::string_view& serial,
                         std::string_view& command) {
  if (rest.empty()) return false;
  std::size_t at = 0;  // bytes of `rest` that belong to the serial, with its colon
  const auto finish = [&] {
    if (at <= 1 || at >= rest.size()) return false;
    serial = rest.substr(0, at - 1);
    command = rest.substr(at);
    return true;
  };
  for (std::string_view prefix : {"usb:", "product:", "model:", "device:", "localfilesystem:"}) {
    if (rest.starts_with(prefix)) {
      const auto colon = rest.find(':', prefix.size());
      if (colon == std::string_view::npos) return false;
      at = colon + 1;
      return finish();
    }
  }
  if (rest.starts_with("tcp:") || rest.starts_with("udp:")) {
    at = 4;
    if (at == rest.size()) return false;
  }
  if (rest.substr(at).starts_with("vsock:")) at += 6;
  if (at == rest.size()) return false;  // adb reads past the end here
  bool address = false;
  if (rest[at] == '[') {
    const auto close = rest.find(']', at);
    if (close != std::string_view::npos) {
      if (close + 1 == rest.size() || rest[close + 1] != ':') return false;
      at = close + 2;
      address = true;
    }
  }
  if (!address) {
    const auto colon = rest.find(':', at);
    if (colon == std::string_view::npos) return false;
    at = colon + 1;
  }
  const auto colon = rest.find(':', at);
  if (colon == std::string_view::npos) return finish();
  const std::string_view port = rest.substr(at, colon - at);
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    at = colon + 1;
  }
  return finish();
}

bool tarvAdbGuard::hostRequest(std::string_view service) {
  std::string_view serial;  // the device a "host-serial:" request names
  std::string_view command;
  if (service.starts_with("host") && service.find('\0') != std::string_view::npos) {
    // adb reads a host request's serials as C strings: what follows a NUL is not what it
    // judges. (Device services such as abb: separate their arguments with NULs.)
    refuse(service, kMalformedRule);
    return false;
  }
  if (service.starts_with("host-serial:")) {
    if (!tarvSplitHostSerial(service.substr(12), serial, command)) {
      refuse(service, kMalformedRule);
      return false;
    }
    if (!allowed(serial)) {
      refuse(service, kSerialRule);
      return false;
    }
    return hostCommand(service, command, true);
  }
  if (service.starts_with("host-transport-id:")) {
    refuse(service, kTransportIdRule);
    return false;
  }
  for (std::string_view prefix : {"host:", "host-usb:", "host-local:"}) {
    if (service.starts_with(prefix)) {
      return hostCommand(service, service.substr(prefix.size()), false);
    }
  }
  // Any other service goes to the device chosen before; without one adb's server only fails
  // it ("device offline (no transport)") and ends the connection.
  return deviceService(service);
}

bool tarvAdbGuard::hostCommand(std::string_view service, std::string_view command,
                               bool scopeNamed) {
  // adb's server takes every command that begins with "transport" or "tport:" as a choice of
  // device; a form it does not know falls back to any device, or to the one named before.
  if (command.starts_with("transport") || command.starts_with("tport:")) {
    if (command.starts_with("transport-id:") || command.starts_with("tport:id:")) {
      refuse(service, kTransportIdRule);
      return false;
    }
    std::string_view named;
    bool byName = false;
    for (std::string_view prefix : {"transport:", "tport:serial:"}) {
      if (command.starts_with(prefix)) {
        named = command.substr(prefix.size());
        byName = true;
      }
    }
    const bool typeOnly = command == "transport-any" || command == "transport-usb" ||
                          command == "transport-local" || command == "tport:any" ||
                          command == "tport:usb" || command == "tport:local";
    // Without a serial the server picks whatever device is there: only one named is certain.
    if (!(byName ? allowed(named) : typeOnly && scopeNamed)) {
      refuse(service, byName || typeOnly ? kSerialRule : kNetworkRule);
      return false;
    }
    state_ = State::device;
    return true;
  }
  if (command == "devices" || command == "devices-l" || command == "track-devices" ||
      command == "track-devices-l") {
    list_ = List::status;
    tracking_ = command.starts_with("track-");
    sentFrame_ = false;  // the first frame of a list always goes
    return true;
  }
  if (command.starts_with("track-devices-proto")) {
    refuse(service, kListRule);
    return false;
  }
  // Questions about the server itself, and listings that change nothing.
  if (command == "version" || command == "host-features" || command == "list-forward") return true;
  // Forwards bound to no device; none can be made here, so this only undoes.
  if (command == "killforward-all") {
    act("unforward", "");
    return true;
  }
  // The server answers these about the device chosen on this connection, else the one named,
  // else any device it has: the last is not certain.
  const bool certain = scopeNamed || state_ == State::device;
  const bool aboutDevice = command == "features" || command == "get-state" ||
                           command == "get-serialno" || command == "get-devpath" ||
                           command.starts_with("killforward:");
  if (aboutDevice) {
    if (!certain) {
      refuse(service, kSerialRule);
      return false;
    }
    if (command.starts_with("killforward:")) act("unforward", std::string(command.substr(12)));
    return true;
  }
  // A wait names its device by the request's serial alone.
  if (command.starts_with("wait-for-") && waitForm(command.substr(9))) {
    if (!scopeNamed) {
      refuse(service, kSerialRule);
      return false;
    }
    return true;
  }
  // Everything else: forwards that listen on the owner's computer, connections to other
  // addresses, the network's services, and whatever a newer adb adds.
  refuse(service, kNetworkRule);
  return false;
}

bool tarvAdbGuard::deviceService(std::string_view service) {
  state_ = State::through;
  if (service == "sync:") {
    state_ = State::sync;
    syncAnswer_ = true;
    return true;
  }
  if (service.starts_with("shell")) {
    const auto colon = service.find(':');
    if (colon != std::string_view::npos &&
        (colon == 5 || service[5] == ',')) {  // "shell:" or "shell,v2,...:"
      act("shell", std::string(service.substr(colon + 1)));
      return true;
    }
  }
  if (service.starts_with("exec:")) {
    act("shell", std::string(service.substr(5)));
    return true;
  }
  for (std::string_view prefix : {"abb:", "abb_exec:"}) {
    if (service.starts_with(prefix)) {
      std::string command(service.substr(prefix.size()));
      std::replace(command.begin(), command.end(), '\0', ' ');
      act("shell", "cmd " + command);
      return true;
    }
  }
  if (service.starts_with("reverse:")) {
    // A reverse forward makes the owner's computer connect to its own ports: only listing and
    // undoing pass.
    const std::string_view command = service.substr(8);
    if (command.starts_with("killforward:")) {
      act("unreverse", std::string(command.substr(12)));
    } else if (command == "killforward-all") {
      act("unreverse", "");
    } else if (command != "list-forward") {
      refuse(service, kNetworkRule);
      return false;
    }
    return true;
  }
  act("device", std::string(service));
  return true;
}

std::size_t tarvAdbGuard::syncRequest(std::string_view pending) {
  if (state_ == State::syncSetup) {
    if (pending.size() < setupSize_) {
      need_ = setupSize_;
      return 0;
    }
    need_ = 0;
    if (le32(pending) != setupId_) {
      refuse(pending.substr(0, 4), kMalformedRule);
      return 0;
    }
    state_ = setupId_ == syncId("SND2") ? State::syncData : State::sync;
    return setupSize_;
  }
  if (pending.size() < kSyncHeader) {
    need_ = kSyncHeader;
    return 0;
  }
  const std::uint32_t id = le32(pending);
  const std::uint32_t length = le32(pending.substr(4));
  const std::string_view name = pending.substr(0, 4);
  if (state_ == State::syncData) {
    if (id == syncId("DATA") && length <= kSyncDataMax) {
      need_ = 0;
      dataLeft_ = length;
      return kSyncHeader;
    }
    if (id == syncId("DONE")) {  // its length is the file's time
      need_ = 0;
      state_ = State::sync;
      return kSyncHeader;
    }
    refuse(name, kMalformedRule);
    return 0;
  }
  if (id == syncId("QUIT")) {
    state_ = State::through;
    return kSyncHeader;
  }
  const char* kind = nullptr;
  if (id == syncId("SEND") || id == syncId("SND2")) {
    kind = "push";
  } else if (id == syncId("RECV") || id == syncId("RCV2")) {
    kind = "pull";
  } else if (id == syncId("LIST") || id == syncId("LIS2")) {
    kind = "list";
  } else if (id == syncId("STAT") || id == syncId("STA2") || id == syncId("LST2")) {
    kind = "stat";
  }
  if (kind == nullptr || length > kMaxRequest) {
    refuse(name, kMalformedRule);
    return 0;
  }
  const std::size_t whole = kSyncHeader + length;
  if (pending.size() < whole) {
    need_ = whole;
    return 0;
  }
  need_ = 0;
  std::string path(pending.substr(kSyncHeader, length));
  if (id == syncId("SEND")) {
    // "PATH,MODE": the mode does not belong to the path.
    const auto comma = path.rfind(',');
    if (comma != std::string::npos) path.resize(comma);
    state_ = State::syncData;
  } else if (id == syncId("SND2") || id == syncId("RCV2")) {
    // The path is followed by a setup that repeats the id: mode and flags, or flags alone.
    state_ = State::syncSetup;
    setupId_ = id;
    setupSize_ = id == syncId("SND2") ? 12 : 8;
  }
  act(kind, std::move(path));
  return whole;
}

std::string tarvAdbGuard::filterFrame(std::string_view body) const {
  std::string kept;
  while (!body.empty()) {
    const auto eol = body.find('\n');
    const std::string_view line =
        body.substr(0, eol == std::string_view::npos ? body.size() : eol + 1);
    body.remove_prefix(line.size());
    const std::string_view serial = line.substr(0, line.find_first_of("\t \n"));
    if (allowed(serial)) kept += line;
  }
  return hex4(kept.size()) + kept;
}

void tarvAdbGuard::fromServer(std::string_view bytes, std::string& out) {
  if (list_ == List::none || list_ == List::through) {
    out += bytes;
    return;
  }
  if (list_ == List::dropped) return;
  serverHeld_ += bytes;
  std::string_view rest = serverHeld_;
  for (;;) {
    if (list_ == List::status) {
      if (rest.size() < 4) break;
      const std::string_view status = rest.substr(0, 4);
      out += status;
      rest.remove_prefix(4);
      // A failure's message passes as the server wrote it.
      list_ = status == "OKAY" ? List::frames : List::through;
      continue;
    }
    if (list_ == List::through) {
      out += rest;
      rest = {};
      break;
    }
    if (rest.size() < 4) break;
    const long length = hexLength(rest);
    if (length < 0) {
      // Not a list we can read: nothing of it reaches the engineer.
      list_ = List::dropped;
      rest = {};
      break;
    }
    if (rest.size() < 4 + static_cast<std::size_t>(length)) break;
    std::string filtered = filterFrame(rest.substr(4, static_cast<std::size_t>(length)));
    rest.remove_prefix(4 + static_cast<std::size_t>(length));
    // The server sends a frame whenever any of its devices changes: one the engineer has
    // already seen would tell that something it may not see did.
    if (!sentFrame_ || filtered != lastFrame_) {
      out += filtered;
      lastFrame_ = std::move(filtered);
      sentFrame_ = true;
    }
    if (!tracking_) list_ = List::through;
  }
  serverHeld_.erase(0, serverHeld_.size() - rest.size());
}
