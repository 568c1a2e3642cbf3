/*
 * Runs a private sshd with the relay's program on a loopback port, everything it needs gathered in
 * one folder under /run. The constructor makes the accounts, the folder, the keys and the relay's
 * state, in that order, and then calls start() until it settles. `port_` stays 0 until sshd has
 * once been seen listening; after that it is kept, so restart() comes back on the same port.
 * stop() finds the instance's processes by the folder's path in their command lines, which is why
 * that path is unique to each instance.
 */
#include "server/testing/sshd_relay.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/testing/read_file.h"
#include "platform/testing/free_port.h"

namespace tarv_test {

namespace {

namespace fs = std::filesystem;

// The three macros come from the build and must be string literals, since two of them are joined
// to a literal here.
const std::string kProgram = TARV_RELAY_PROGRAM;
const std::string kAccounts = TARV_RELAY_PACKAGING "/ensure-accounts.sh";
const std::string kDropIn = TARV_RELAY_PACKAGING "/sshd-drop-in.conf";

// Also reads /proc, where a process may end under the read: that reads as nothing.
std::string readAll(const std::string& path) {
  return readFile(path);
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The package's own sshd settings for the relay's accounts, with its paths moved into the
// instance's folder, included by a private sshd's configuration as the package's second sshd
// does.
std::string sshdConfig(const std::string& root, const std::string& state,
                       const std::string& program, int port, const std::string& settings) {
  std::string dropIn = readAll(kDropIn);
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"/usr/lib/tarvel-relay/tarvel-relay", program},
        {"/var/lib/tarvel-relay", state}}) {
    // The search goes on after the inserted text, so a replacement that itself contains `from`
    // cannot be replaced again without end.
    for (auto at = dropIn.find(from); at != std::string::npos;
         at = dropIn.find(from, at + to.size())) {
      dropIn.replace(at, from.size(), to);
    }
  }
  if (!writeFile(root + "/sshd-drop-in.conf", dropIn)) return "";
  std::ostringstream c;
  // The newline keeps a last setting without one from running into the next line, as in
  // "MaxStartups 10ListenAddress".
  c << settings << (settings.empty() || settings.ends_with('\n') ? "" : "\n");
  // MaxStartups 100:30:200 begins to refuse 30% of new connections at 100 that have not logged in
  // yet, and refuses all at 200. sshd keeps the first value it reads, so an unconditional setting
  // in the included file yields to the ones above it.
  c << "ListenAddress 127.0.0.1:" << port << "\n"
    << "HostKey " << state << "/host_ed25519_key\n"
    << "HostKeyAlgorithms ssh-ed25519\n"
    << "PidFile " << state << "/sshd.pid\n"
    << "LogLevel VERBOSE\n"
    << "PermitRootLogin no\n"
    << "AllowUsers tarvenroll tarvsvc tarveng\n"
    << "UsePAM no\n"
    << "StrictModes yes\n"
    << "MaxStartups 100:30:200\n"
    << "PrintMotd no\n"
    << "PrintLastLog no\n"
    << "PermitUserEnvironment no\n"
    << "Include " << root << "/sshd-drop-in.conf\n";
  return c.str();
}

// Ends sshd and every login process of this instance: a login's processes carry the state path
// in their forced command, and sshd's own children die with their connections.
void killInstance(const std::string& root, const std::string& pidFile) {
  const std::string pid = readAll(pidFile);
  if (!pid.empty())
    (void)runShell("kill " + shellWord(pid.substr(0, pid.find('\n'))) + " 2>/dev/null");
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the numeric entries of /proc are processes; "self" or "sys" would make std::stoi throw.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = readAll(entry.path() / "cmdline");
    for (char& c : cmdline) c = c == '\0' ? ' ' : c;
    // The slash after the root keeps instances apart: ".../12-3/" does not match a process of
    // ".../12-34/". The signal is sent without waiting, so a process may outlive this call for a
    // moment.
    if (cmdline.find(root + "/") != std::string::npos) ::kill(std::stoi(name), SIGTERM);
  }
}

// The settings with the folder of `postgresql_migrations` copied to `to` (world-readable) and
// the setting pointed there.
std::string withReadableMigrations(const std::string& relayConf, const std::string& to,
                                   std::error_code& ec) {
  static const std::string kName = "postgresql_migrations = ";
  std::istringstream in(relayConf);
  std::string out, line;
  while (std::getline(in, line)) {
    // Only a line that starts with exactly this name and spacing is changed; other lines pass
    // through as they are.
    if (line.rfind(kName, 0) == 0) {
      fs::copy(line.substr(kName.size()), to, fs::copy_options::recursive, ec);
      if (ec) return relayConf;
      fs::permissions(to, fs::perms(0755), ec);
      for (const auto& f : fs::directory_iterator(to)) fs::permissions(f.path(), fs::perms(0644));
      line = kName + to;
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace

// Inside single quotes the shell treats everything but the quote itself literally, so a quote
// closes the word, adds an escaped one and opens it again: it's becomes 'it'\''s'. An empty word
// becomes '', still one argument.
std::string shellWord(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `status` stays -1 when the shell could not be started, and is -1 too when a signal ended it.
// Only standard output is read, so callers that want the error text add 2>&1.
CommandResult runShell(const std::string& commandLine) {
  CommandResult r;
  std::FILE* p = ::popen(commandLine.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

SshdRelay::SshdRelay(const std::string& relayConf, const std::string& sshdSettings)
    : sshdSettings_(sshdSettings) {
  if (::geteuid() != 0) {
    error_ = "the relay needs root";
    return;
  }
  // useradd and usermod give up while another program holds the account files' lock.
  bool accounts = false;
  // Ten tries with half a second before each but the first: at most 4.5 s of waiting besides the
  // script's own time.
  for (int attempt = 0; attempt < 10 && !accounts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    accounts = runShell(shellWord(kAccounts) + " 2>&1").status == 0;
  }
  if (!accounts) {
    error_ = "the relay's accounts could not be made";
    return;
  }
  // sshd runs the key lookup only from a path that root alone may write, up to /.
  std::random_device rd;
  root_ = "/run/tarvel-relay-test/" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  state_ = root_ + "/state";
  program_ = root_ + "/tarvel-relay";
  std::error_code ec;
  fs::create_directories(state_, ec);
  // The modes are set outright because the umask may have narrowed them, and the relay's accounts
  // must be able to pass through these folders.
  fs::permissions("/run/tarvel-relay-test", fs::perms(0755), ec);
  fs::permissions(root_, fs::perms(0755), ec);
  fs::copy_file(kProgram, program_, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    error_ = "cannot copy the program: " + ec.message();
    return;
  }
  fs::permissions(program_, fs::perms(0755), ec);
  const std::string conf = withReadableMigrations(relayConf, root_ + "/migrations", ec);
  if (ec) {
    error_ = "cannot copy the migrations: " + ec.message();
    return;
  }
  const std::string keygen = "ssh-keygen -q -t ed25519 -N '' -C tarvel-relay-test -f ";
  if (runShell(keygen + shellWord(state_ + "/host_ed25519_key")).status != 0 ||
      runShell(keygen + shellWord(state_ + "/enroll_ed25519")).status != 0 ||
      !writeFile(state_ + "/relay.conf", conf) ||
      runShell(shellWord(program_) + " --state " + shellWord(state_) + " init tarvel-relay")
              .status != 0) {
    error_ = "cannot prepare the relay's state";
    return;
  }
  std::istringstream host(readAll(state_ + "/host_ed25519_key.pub"));
  std::string type, blob;
  host >> type >> blob;
  hostKey_ = type + " " + blob;
  // Each try picks another free port, since a different program may take one between freePort()
  // and sshd's bind.
  for (int attempt = 0; attempt < 5 && !start(); ++attempt) {
  }
  if (port_ == 0 && error_.empty()) error_ = "sshd did not start: " + sshdLog();
}

// True means that trying again is pointless: sshd listens, or it has refused its configuration and
// `error_` says why. False asks the caller for another try.
bool SshdRelay::start() {
  const int port = port_ != 0 ? port_ : freePort();
  if (!writeFile(root_ + "/sshd_config", sshdConfig(root_, state_, program_, port, sshdSettings_)))
    return false;
  const auto check =
      runShell("/usr/sbin/sshd -t -f " + shellWord(root_ + "/sshd_config") + " 2>&1");
  if (check.status != 0) {
    error_ = "sshd refuses the configuration: " + check.out;
    return true;
  }
  (void)writeFile(root_ + "/sshd.log", "");
  if (runShell("/usr/sbin/sshd -f " + shellWord(root_ + "/sshd_config") + " -E " +
               shellWord(root_ + "/sshd.log"))
          .status != 0) {
    return false;
  }
  // The log was emptied before this start, so the line cannot be an earlier run's. The final dot
  // keeps port 2222 from matching 22220.
  const std::string want = "Server listening on 127.0.0.1 port " + std::to_string(port) + ".";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    const std::string log = sshdLog();
    if (log.find(want) != std::string::npos && fs::exists(state_ + "/sshd.pid")) {
      port_ = port;
      return true;
    }
    if (log.find("Address already in use") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  return false;
}

void SshdRelay::stop() {
  // With an empty root, killInstance() would look for a bare "/" and signal nearly every process
  // on the machine.
  if (root_.empty()) return;
  killInstance(root_, state_ + "/sshd.pid");
  std::error_code ec;
  // A leftover pid file would satisfy start()'s wait too early and give a later stop() the wrong
  // process to signal.
  fs::remove(state_ + "/sshd.pid", ec);
}

bool SshdRelay::restart() {
  stop();
  // The old sshd lets go of the port a moment after its signal.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (start()) return port_ != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

SshdRelay::~SshdRelay() {
  stop();
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

std::string SshdRelay::sshdLog() const {
  return readAll(root_ + "/sshd.log");
}

// Each argument is quoted, so spaces in it survive the shell. Error output is not captured and
// goes to the test's own.
std::optional<std::string> SshdRelay::admin(const std::vector<std::string>& args) const {
  std::string cmd = shellWord(program_) + " --state " + shellWord(state_);
  for (const auto& a : args) cmd += " " + shellWord(a);
  auto r = runShell(cmd);
  if (r.status != 0) return std::nullopt;
  return r.out;
}

std::string SshdRelay::makeKey(const std::string& name) const {
  const std::string path = root_ + "/" + name;
  (void)runShell("ssh-keygen -q -t ed25519 -N '' -C " + shellWord(name) + " -f " + shellWord(path));
  return path;
}

// Rewrites known_hosts at each call with the current port; OpenSSH looks up a port other than 22
// in the form "[address]:port".
std::vector<std::string> SshdRelay::pinOptions() const {
  const std::string knownHosts = root_ + "/known_hosts";
  (void)writeFile(knownHosts, "[127.0.0.1]:" + std::to_string(port_) + " " + hostKey_ + "\n");
  return {"StrictHostKeyChecking=yes", "UserKnownHostsFile=" + knownHosts,
          "HostKeyAlgorithms=ssh-ed25519", "ConnectTimeout=10"};
}

// `-F none` leaves out the user's own ssh configuration and IdentitiesOnly the agent's other keys,
// so the login depends on `key` alone. BatchMode makes ssh fail where it would ask.
std::string SshdRelay::ssh(const std::string& user, const std::string& key) const {
  std::string out = "ssh -F none -o BatchMode=yes -o IdentitiesOnly=yes";
  for (const auto& o : pinOptions()) out += " -o " + shellWord(o);
  return out + " -i " + shellWord(key) + " -p " + std::to_string(port_) + " -l " + shellWord(user) +
         " 127.0.0.1";
}

}  // namespace tarv_test
