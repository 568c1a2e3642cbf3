/*
 * Plays the device end of the adb protocol on a loopback port, so that an adb server can run a few
 * canned shell commands and sync files kept in memory. One thread accepts connections, and each
 * connection has a worker that reads a packet, answers it and goes on until a read or write fails
 * or stop() is called. Streams belong to their connection, while the file map is shared by all
 * workers under filesMu_. The threads use the object itself, so the destructor joins them through
 * stop().
 */
#include "adb/testing/emulated_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace {

// Each command is its four letters read as a little-endian number: 0x4e584e43 goes out as the
// bytes 43 4e 58 4e, "CNXN".
constexpr std::uint32_t kCnxn = 0x4e584e43;
constexpr std::uint32_t kOpen = 0x4e45504f;
constexpr std::uint32_t kOkay = 0x59414b4f;
constexpr std::uint32_t kClse = 0x45534c43;
constexpr std::uint32_t kWrte = 0x45545257;
constexpr std::uint32_t kAuth = 0x48545541;
constexpr std::uint32_t kVersion = 0x01000001;  // checksums are no longer checked from here on
// Announced to the host in CNXN, and the most that flush() puts in one WRTE.
constexpr std::uint32_t kMaxData = 256 * 1024;
// Bounds the buffer readPacket() allocates from a length the peer chose.
constexpr std::uint32_t kMaxAccepted = 1024 * 1024;

struct Packet {
  std::uint32_t command = 0;
  std::uint32_t arg0 = 0;
  std::uint32_t arg1 = 0;
  std::string data;
};

// Low byte first on any machine: 0x0102 is appended as 02 01 00 00.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// The bytes are widened to unsigned before the shift, so a top byte of 0x80 or more cannot run
// into an int's sign bit.
std::uint32_t get32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// recv may return fewer bytes than asked for, so this loops; false means an error or that the peer
// closed before n bytes came.
bool readExactly(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= std::size_t(r);
  }
  return true;
}

bool writeAll(int fd, const std::string& s) {
  std::size_t at = 0;
  while (at < s.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the whole test process.
    ssize_t w = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    at += std::size_t(w);
  }
  return true;
}

bool readPacket(int fd, Packet& p) {
  unsigned char h[24];
  if (!readExactly(fd, h, sizeof h)) return false;
  p.command = get32(h);
  p.arg0 = get32(h + 4);
  p.arg1 = get32(h + 8);
  const std::uint32_t length = get32(h + 12);
  // The last header word must be the command with every bit flipped; a mismatch ends the
  // connection. The checksum at offset 16 is not looked at.
  if (get32(h + 20) != (p.command ^ 0xFFFFFFFFu) || length > kMaxAccepted) return false;
  p.data.assign(length, '\0');
  return length == 0 || readExactly(fd, p.data.data(), length);
}

bool sendPacket(int fd, std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                const std::string& data = "") {
  std::uint32_t sum = 0;  // the old byte sum, for servers that still check it
  // Read as unsigned char, so that a byte such as 0xFF adds 255 and not -1.
  for (unsigned char c : data) sum += c;
  std::string out;
  put32(out, command);
  put32(out, arg0);
  put32(out, arg1);
  put32(out, std::uint32_t(data.size()));
  put32(out, sum);
  put32(out, command ^ 0xFFFFFFFFu);
  out += data;
  return writeAll(fd, out);
}

std::vector<std::string> words(const std::string& command) {
  std::vector<std::string> out;
  std::istringstream in(command);
  for (std::string w; in >> w;) {
    // Strips the quotes round a single word: 'ro.serialno' becomes ro.serialno. The size check
    // keeps a lone quote from counting as both ends.
    if (w.size() >= 2 && w.front() == '\'' && w.back() == '\'') w = w.substr(1, w.size() - 2);
    out.push_back(w);
  }
  return out;
}

// Shell protocol v2 packet: id, 4-byte length, data.
std::string v2(char id, const std::string& data) {
  // For example, v2(1, "hi") is 01, then 02 00 00 00, then the two letters.
  std::string out(1, id);
  put32(out, std::uint32_t(data.size()));
  return out + data;
}

}  // namespace

tarvResult<std::unique_ptr<tarvEmulatedDevice>> tarvEmulatedDevice::start(
    tarvEmulatedDeviceOptions options) {
  std::unique_ptr<tarvEmulatedDevice> dev(new tarvEmulatedDevice(std::move(options)));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tarvFail(std::string("socket: ") + std::strerror(errno));
  // Lets a device take a port on which an earlier one's connections are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(dev->options_.adbPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    // Saved first, because close() may change errno.
    int err = errno;
    ::close(fd);
    return tarvFail("emulated device: cannot listen on 127.0.0.1:" +
                    std::to_string(dev->options_.adbPort) + ": " + std::strerror(err));
  }
  // Set before the thread starts, since acceptLoop() reads it without a lock.
  dev->listener_ = fd;
  dev->acceptor_ = std::thread([d = dev.get()] { d->acceptLoop(); });
  return dev;
}

tarvEmulatedDevice::~tarvEmulatedDevice() {
  stop();
}

std::string tarvEmulatedDevice::serial() const {
  // adb names an emulator by its console port, one below its adb port: 5555 gives emulator-5554.
  return "emulator-" + std::to_string(options_.adbPort - 1);
}

tarvStatus tarvEmulatedDevice::announce(int serverPort) const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tarvFail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(serverPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    return tarvFail("announce to port " + std::to_string(serverPort) + ": " + std::strerror(err));
  }
  // The request is preceded by its length in four hex digits: "host:emulator:5555" has 18
  // characters, so "0012" goes first.
  const std::string service = "host:emulator:" + std::to_string(options_.adbPort);
  char length[5];
  std::snprintf(length, sizeof length, "%04x", unsigned(service.size()));
  const bool sent = writeAll(fd, std::string(length) + service);
  // The server answers nothing; wait for it to close so the request is surely read.
  char sink;
  while (sent && ::recv(fd, &sink, 1, 0) > 0) {
  }
  ::close(fd);
  if (!sent) return tarvFail("announce to port " + std::to_string(serverPort) + ": write failed");
  return {};
}

void tarvEmulatedDevice::stop() {
  // Only the first call does the work; a later one returns at once, even if the first is still
  // joining threads.
  if (stopping_.exchange(true)) return;
  // Shutdown wakes the blocked accept4. The descriptor is closed only after the join, so the loop
  // never uses a number that has been given to something else.
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ >= 0) ::close(listener_);
  std::vector<std::thread> workers;
  {
    // The acceptor has ended, so no connection can be added from here on. The workers are joined
    // outside the lock because serve() takes mu_ before it ends; joining under it would deadlock.
    std::lock_guard lock(mu_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void tarvEmulatedDevice::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Checked before the result, since a connection may arrive just as stop() begins; it has no
    // worker yet, so it is closed here.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Sends small packets at once instead of holding them back for the peer's acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu_);
    // Listed before its worker starts, so that serve() finds it to remove. Finished threads stay
    // in workers_ until stop() joins them.
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

tarvEmulatedDevice::ShellAnswer tarvEmulatedDevice::answer(const tarvEmulatedDeviceOptions& options,
                                                           const std::string& serial,
                                                           const std::string& command) {
  const auto w = words(command);
  if (w.empty()) return {"", 0};
  if (w[0] == "getprop" && w.size() == 2) {
    const std::map<std::string, std::string> props = {
        {"ro.product.model", options.model},   {"ro.product.name", options.product},
        {"ro.product.device", options.device}, {"ro.serialno", serial},
        {"ro.build.version.sdk", "29"},
    };
    auto it = props.find(w[1]);
    // An unknown property prints an empty line and still succeeds, as getprop does.
    return {(it == props.end() ? "" : it->second) + "\n", 0};
  }
  if (w[0] == "echo") {
    std::string out;
    for (std::size_t i = 1; i < w.size(); ++i) out += (i > 1 ? " " : "") + w[i];
    return {out + "\n", 0};
  }
  if (w[0] == "id" && w.size() == 1) {
    return {"uid=2000(shell) gid=2000(shell) groups=2000(shell) context=u:r:shell:s0\n", 0};
  }
  if (w[0] == "true" && w.size() == 1) return {"", 0};
  if (w[0] == "false" && w.size() == 1) return {"", 1};
  // 127 is the shell's status for a command it cannot find.
  return {"/system/bin/sh: " + w[0] + ": inaccessible or not found\n", 127};
}

std::map<std::string, std::string> tarvEmulatedDevice::files() const {
  // The result is a copy made under the lock, so a test can read it while pushes go on.
  std::lock_guard lock(filesMu_);
  return files_;
}

void tarvEmulatedDevice::putFile(const std::string& path, std::string content) {
  std::lock_guard lock(filesMu_);
  files_[path] = std::move(content);
}

namespace {

// Borrows the device's map and its mutex, and so must not outlive the device.
struct FileStore {
  std::mutex& mu;
  std::map<std::string, std::string>& files;
};

// The file sync service of one stream: requests of a four-letter id, a little-endian length and
// a path, and for a push the file's DATA chunks up to DONE.
struct Sync {
  // Bytes not yet handled; a request may be split over several WRTE packets.
  std::string inbox;
  // True from SEND until DONE; in between, only DATA and DONE are accepted.
  bool sending = false;
  std::string path;
  // Reaches the store only at DONE, so a push that breaks off leaves the old file as it was.
  std::string content;
  bool quit = false;

  static std::string message(const char* id, std::uint32_t length, const std::string& data = "") {
    std::string out(id, 4);
    put32(out, length);
    return out + data;
  }

  // Takes the whole requests in the inbox; what the device answers.
  std::string serve(FileStore& store) {
    std::string out;
    for (;;) {
      if (inbox.size() < 8) return out;
      const std::string id = inbox.substr(0, 4);
      const std::uint32_t length = get32(reinterpret_cast<const unsigned char*>(inbox.data() + 4));
      // The number after DONE is a modification time, not a size. Taken as a length, 1700000000
      // would leave the push waiting for data that never comes.
      const bool carries = id != "DONE" && id != "QUIT";
      // An incomplete request stays in the inbox for the next call: DATA of length 100 needs 108
      // bytes.
      if (carries && inbox.size() < 8 + std::size_t(length)) return out;
      const std::string data = carries ? inbox.substr(8, length) : "";
      inbox.erase(0, carries ? 8 + std::size_t(length) : 8);
      if (sending) {
        if (id == "DATA") {
          content += data;
        } else if (id == "DONE") {
          std::lock_guard lock(store.mu);
          store.files[path] = std::move(content);
          content.clear();
          sending = false;
          out += message("OKAY", 0);
        } else {
          quit = true;
          return out + message("FAIL", 7, "no DONE");
        }
        continue;
      }
      if (id == "QUIT") {
        quit = true;
        return out;
      }
      std::lock_guard lock(store.mu);
      const auto it = store.files.find(data);
      bool dir = false;
      // Directories are not stored; one exists while a file lies below it, so "/sdcard/a/b.txt"
      // makes "/sdcard/a" a directory.
      for (const auto& f : store.files) dir = dir || f.first.starts_with(data + "/");
      // These exist even in an empty store.
      dir = dir || data == "/" || data == "/sdcard" || data == "/data/local/tmp";
      if (id == "SEND") {
        sending = true;
        // SEND carries "path,mode": "/sdcard/a.txt,33188" gives "/sdcard/a.txt". Cutting at the
        // last comma keeps commas within the path.
        path = data.substr(0, data.rfind(','));
      } else if (id == "STAT") {
        std::string reply;
        // Mode, size and time all zero tell the host that the path does not exist.
        put32(reply, it != store.files.end() ? 0100644 : dir ? 040755 : 0);
        put32(reply, it != store.files.end() ? std::uint32_t(it->second.size()) : 0);
        put32(reply, it != store.files.end() || dir ? 1700000000 : 0);
        out += "STAT" + reply;
      } else if (id == "RECV") {
        if (it == store.files.end()) {
          out += message("FAIL", 25, "No such file or directory");
          continue;
        }
        // A file of 150000 bytes goes as 65536, 65536 and 18928; an empty one sends just DONE.
        for (std::size_t at = 0; at < it->second.size(); at += 64 * 1024) {
          const std::string chunk = it->second.substr(at, 64 * 1024);
          out += message("DATA", std::uint32_t(chunk.size()), chunk);
        }
        out += message("DONE", 0);
      } else if (id == "LIST") {
        for (const auto& f : store.files) {
          if (!f.first.starts_with(data + "/")) continue;
          const std::string name = f.first.substr(data.size() + 1);
          std::string dent = "DENT";
          put32(dent, 0100644);
          put32(dent, std::uint32_t(f.second.size()));
          put32(dent, 1700000000);
          put32(dent, std::uint32_t(name.size()));
          out += dent + name;
        }
        // Padded to the 20 bytes of a DENT header, because the host reads the end of the list as
        // one more entry.
        out += "DONE" + std::string(16, '\0');
      } else {
        quit = true;
        return out + message("FAIL", 19, "unknown sync request");
      }
    }
  }
};

// One open stream: the host's id for it, what waits to be written to it (one WRTE at a time, the
// next after the host's OKAY), and whether it closes once that is written.
struct Stream {
  std::uint32_t remote;
  // True from the start for a shell, whose answer is complete at once; a sync stream gets it when
  // its service quits.
  bool closeWhenDrained;
  // Null for a shell stream.
  std::unique_ptr<Sync> sync;
  std::string outbox;
  bool awaitingAck = false;
};

struct Connection {
  int fd;
  std::map<std::uint32_t, Stream> streams;
  // Starts at 1 because the protocol keeps 0 for "no stream", as in the refusal of an OPEN.
  std::uint32_t nextId = 1;
};

// Writes the next piece of the stream's output, or closes a drained stream that is to close.
bool flush(Connection& c, std::uint32_t local) {
  // The caller must know that the stream exists; the iterator is not checked.
  auto it = c.streams.find(local);
  Stream& s = it->second;
  if (s.awaitingAck) return true;
  if (!s.outbox.empty()) {
    // An answer of 600 KiB goes as 256, 256 and 88 KiB; each OKAY brings the next piece, and the
    // last one the close.
    const std::string piece = s.outbox.substr(0, kMaxData);
    s.outbox.erase(0, piece.size());
    s.awaitingAck = true;
    return sendPacket(c.fd, kWrte, local, s.remote, piece);
  }
  if (!s.closeWhenDrained) return true;
  const bool sent = sendPacket(c.fd, kClse, local, s.remote);
  // Ends the life of s, so nothing may use it after this.
  c.streams.erase(it);
  return sent;
}

// Answers one packet from the host; false when the connection is to end.
bool handle(Connection& c, const Packet& p, const tarvEmulatedDeviceOptions& options,
            const std::string& serial, FileStore& store) {
  switch (p.command) {
    case kCnxn: {
      // The host uses only features both sides list: shell_v2 brings "shell,v2" services, and with
      // no newer sync features named it keeps to the requests Sync knows.
      const std::string banner = options.kind + "::ro.product.name=" + options.product +
                                 ";ro.product.model=" + options.model +
                                 ";ro.product.device=" + options.device + ";features=shell_v2,cmd";
      return sendPacket(c.fd, kCnxn, kVersion, kMaxData, banner);
    }
    case kAuth:
      return true;  // this device never asks for keys, so it never gets signatures either
    case kOpen: {
      // The host may end the name with a NUL, which would defeat the comparison with "sync:".
      std::string service = p.data;
      while (!service.empty() && service.back() == '\0') service.pop_back();
      // In "shell,v2,raw:id" only the part before the first colon is searched, so a command
      // containing "v2" does not count.
      const bool v2shell = service.starts_with("shell,") &&
                           service.substr(0, service.find(':')).find("v2") != std::string::npos;
      const bool sync = service == "sync:";
      if (!service.starts_with("shell:") && !v2shell && !sync) {
        return sendPacket(c.fd, kClse, 0, p.arg0);
      }
      const std::uint32_t local = c.nextId++;
      Stream stream{p.arg0, !sync, nullptr, "", false};
      if (sync) {
        stream.sync = std::make_unique<Sync>();
      } else {
        const auto reply =
            tarvEmulatedDevice::answer(options, serial, service.substr(service.find(':') + 1));
        stream.outbox = reply.output;
        // The v2 form wraps the output as packet 1 and adds the exit status as packet 3; the plain
        // form has no place for a status.
        if (v2shell)
          stream.outbox = v2(1, reply.output) + v2(3, std::string(1, char(reply.status)));
      }
      c.streams[local] = std::move(stream);
      // Must precede any WRTE, since it tells the host the stream's id on this side.
      if (!sendPacket(c.fd, kOkay, local, p.arg0)) return false;
      return flush(c, local);
    }
    case kOkay: {
      auto it = c.streams.find(p.arg1);
      // A late OKAY for a stream already closed is normal and is ignored.
      if (it == c.streams.end()) return true;
      it->second.awaitingAck = false;
      return flush(c, p.arg1);
    }
    case kWrte: {
      // The host waits for this before it sends the stream's next WRTE.
      if (!sendPacket(c.fd, kOkay, p.arg1, p.arg0)) return false;
      auto it = c.streams.find(p.arg1);
      if (it == c.streams.end() || !it->second.sync) return true;  // stdin is read and ignored
      Sync& sync = *it->second.sync;
      sync.inbox += p.data;
      it->second.outbox += sync.serve(store);
      if (sync.quit) it->second.closeWhenDrained = true;
      return flush(c, p.arg1);
    }
    case kClse: {
      auto it = c.streams.find(p.arg1);
      if (it == c.streams.end()) return true;
      // Closing drops unsent output and an unfinished push along with the stream.
      const bool sent = sendPacket(c.fd, kClse, it->first, it->second.remote);
      c.streams.erase(it);
      return sent;
    }
    default:
      return true;
  }
}

}  // namespace

void tarvEmulatedDevice::serve(int fd) {
  Connection c{fd, {}};
  FileStore store{filesMu_, files_};
  Packet p;
  // stop() shuts the socket down, which makes a blocked readPacket() return false.
  while (!stopping_ && readPacket(fd, p) && handle(c, p, options_, serial(), store)) {
  }
  // Removal and close share one lock, so stop() cannot shut down a descriptor number that has
  // since been reused.
  std::lock_guard lock(mu_);
  std::erase(connections_, fd);
  ::close(fd);
}
