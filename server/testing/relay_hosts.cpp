/*
 * Takes three prepared chroots, their namespaces and their addresses from the environment and
 * turns them into relay hosts behind haproxy. The constructor starts the database, install() then
 * equips the hosts one after another, and start() brings up their sshds and, last, the balancer. A
 * failure is kept in `error_`, and from then on install() and start() return false at once.
 * Commands run inside a host see paths below its root, while file copies made from here need the
 * root put in front.
 */
#include "server/testing/relay_hosts.h"

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/read_file.h"
#include "base/testing/wait.h"

namespace tarv_test {

namespace {

// Splits at whitespace; empty text gives an empty list, so an unset variable fails the
// constructor's size checks.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<std::string> envWords(const char* name) {
  const char* v = std::getenv(name);
  return words(v ? v : "");
}

}  // namespace

RelayHosts::RelayHosts(RelayHostsOptions options) : options_(std::move(options)) {
  const auto roots = envWords("TARV_RELAY_ROOTS");
  const auto nss = envWords("TARV_RELAY_NSS");
  const auto ips = envWords("TARV_RELAY_IPS");
  const auto balancer = envWords("TARV_BALANCER_IP");
  // The three lists are matched by index: the second root goes with the second namespace and the
  // second address.
  if (roots.size() != 3 || nss.size() != 3 || ips.size() != 3 || balancer.size() != 1) {
    error_ = "no relay hosts: run under tests/relay-hosts/with-relay-hosts";
    return;
  }
  balancerIp_ = balancer[0];
  for (std::size_t i = 0; i < roots.size(); ++i)
    hosts_.push_back(std::make_unique<ChrootHost>(roots[i], nss[i], ips[i]));
  pg_.emplace(options_.databaseSettings);
  if (!pg_->ok()) {
    error_ = "PostgreSQL: " + pg_->error();
    return;
  }
  conninfo_ = pg_->newDatabase();
  if (conninfo_.empty()) error_ = "PostgreSQL: " + pg_->error();
}

// This body runs before the members are destroyed, so the binds are detached while `pg_` still has
// its server and folder.
RelayHosts::~RelayHosts() {
  // The database's socket folder, seen in each root; the wrapper removes the roots.
  for (const auto& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
}

bool RelayHosts::fail(std::string why) {
  error_ = std::move(why);
  return false;
}

bool RelayHosts::install() {
  if (!ok()) return false;
  TempFolder out("tarv-relay-hosts-deb-");
  const auto built = buildRelayPackage(out.path().string());
  if (built.status != 0) return fail("the package: " + built.out);
  const std::string& deb = built.out;
  const ChrootHost& first = *hosts_[0];
  // Host keys are made on the first host alone. A client pins one key and the balancer may send it
  // to any host, so the others get copies.
  if (const auto keys = first.run("ssh-keygen -A"); keys.status != 0)
    return fail("ssh-keygen -A: " + keys.out);
  // libpq's "host=FOLDER": the cluster's unix socket, at the same path in every root.
  const std::string socketFolder = words(conninfo_).at(0).substr(5);
  for (const auto& host : hosts_) {
    const std::string root = host->root();
    const std::string at = " on " + host->ip() + ": ";
    if (host.get() != &first) {
      const auto copied = runShell("cp -p " + shellWord(first.root()) + "/etc/ssh/ssh_host_* " +
                                   shellWord(root + "/etc/ssh/") + " 2>&1");
      if (copied.status != 0) return fail("the host keys" + at + copied.out);
    }
    if (const auto made = host->run("mkdir -p -m 0755 /run/sshd"); made.status != 0)
      return fail("/run/sshd" + at + made.out);
    // copy_file without options fails when the target exists, so a root that still holds the
    // package from an earlier install() stops here.
    std::error_code ec;
    std::filesystem::copy_file(deb, root + "/tmp/tarvel-relay.deb", ec);
    if (ec) return fail("the package" + at + ec.message());
    if (const auto installed = host->run("dpkg -i /tmp/tarvel-relay.deb"); installed.status != 0)
      return fail("dpkg -i" + at + installed.out);
    // The first host has been through dpkg and init by now, so its key files are there to copy;
    // this host gets them before its own init.
    if (host.get() != &first) {
      const auto copied =
          runShell("cp -p " + shellWord(first.root()) + "/var/lib/tarvel-relay/enroll_ed25519* " +
                   shellWord(root + "/var/lib/tarvel-relay/") + " 2>&1");
      if (copied.status != 0) return fail("the enrollment key" + at + copied.out);
    }
    // `socketFolder` is the first word of `conninfo_` without the five characters of "host=".
    // Joined to the root, it gives the same path to a process inside the chroot as the server uses
    // outside.
    const std::string seen = root + socketFolder;
    std::filesystem::create_directories(seen, ec);
    if (::mount(socketFolder.c_str(), seen.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return fail("cannot bind the database's socket folder to " + seen);
    // Recorded only once the mount has worked, so the destructor detaches just what was bound.
    mounts_.push_back(seen);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // init runs.
    std::ofstream(root + "/var/lib/tarvel-relay/relay.conf")
        << "registry = postgresql\npostgresql = " << conninfo_ << "\nhost_name = " << host->ip()
        << "\n"
        << options_.relayConf;
    if (const auto init = host->run("tarvel-relay init tarvel-relay"); init.status != 0)
      return fail("tarvel-relay init" + at + init.out);
  }
  return true;
}

bool RelayHosts::start() {
  if (!ok()) return false;
  for (const auto& h : hosts_) {
    if (!h->startSshd()) return fail("sshd on " + h->ip() + ":\n" + h->sshdLog());
  }
  return startBalancer();
}

// Debian's haproxy on the balancer's address: plain TCP to the three sshds, a host that stops
// answering taken out after one failed check a second, a refused connection sent to another.
bool RelayHosts::startBalancer() {
  const std::string cfg = (home_.path() / "haproxy.cfg").string();
  std::ofstream f(cfg);
  if (options_.balancerConnections > 0)
    f << "global\n  maxconn " << options_.balancerConnections << "\n";
  // With `redispatch 1` each retry may go to another host, and the 1s connect limit keeps a silent
  // host from holding a client long. The 2h limits let quiet ssh sessions live.
  f << "defaults\n  mode tcp\n  timeout connect 1s\n  timeout client 2h\n  timeout server 2h\n"
       "  retries 2\n  option redispatch 1\n";
  if (options_.balancerConnections > 0) f << "  maxconn " << options_.balancerConnections << "\n";
  f << "frontend relay\n  bind " << balancerIp_ << ":22\n  default_backend hosts\n"
    << "backend hosts\n  balance roundrobin\n  default-server check inter 1s fall 1 rise 2\n";
  for (std::size_t i = 0; i < hosts_.size(); ++i)
    f << "  server relay" << i + 1 << " " << hosts_[i]->ip() << ":22\n";
  // Closed here so that the whole configuration is on disk before haproxy reads it.
  f.close();
  balancerLog_ = (home_.path() / "haproxy.log").string();
  // `exec` puts haproxy in the shell's place and -db keeps it in the foreground, so the process
  // started is the balancer itself.
  balancer_.emplace("exec haproxy -db -f " + shellWord(cfg) + " >" + shellWord(balancerLog_) +
                    " 2>&1");
  // /dev/tcp is a feature of bash, not of /bin/sh. A connection shows that haproxy listens, not
  // that a host behind it answers.
  if (!waitUntil([&] {
        return runShell("bash -c 'exec 3<>/dev/tcp/" + balancerIp_ + "/22' 2>/dev/null").status ==
               0;
      })) {
    return fail("the balancer:\n" + readFile(balancerLog_));
  }
  return true;
}

bool RelayHosts::addEngineer(std::size_t on, const std::string& name,
                             const std::string& publicKey) {
  const ChrootHost& h = host(on);
  const std::string inRoot = "/tmp/" + name + ".pub";
  std::error_code ec;
  std::filesystem::copy_file(publicKey, h.root() + inRoot,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail("engineer " + name + "'s key: " + ec.message());
  const auto added = h.run("tarvel-relay engineer add " + shellWord(name) + " " + inRoot);
  if (added.status != 0) return fail("engineer add " + name + ": " + added.out);
  return true;
}

// Drops the key file's third field, the comment: "ssh-ed25519 AAAA root@a" becomes "ssh-ed25519
// AAAA".
std::string RelayHosts::hostKeyLine() const {
  if (hosts_.empty()) return "";
  std::istringstream in(readFile(hosts_[0]->root() + "/etc/ssh/ssh_host_ed25519_key.pub"));
  std::string type, blob;
  in >> type >> blob;
  return blob.empty() ? "" : type + " " + blob;
}

std::string RelayHosts::enrollKeyFile() const {
  return hosts_.empty() ? "" : hosts_[0]->root() + "/var/lib/tarvel-relay/enroll_ed25519";
}

std::string RelayHosts::logs() const {
  std::string out = "haproxy:\n" + (balancerLog_.empty() ? "" : readFile(balancerLog_));
  for (const auto& h : hosts_) {
    out += "sshd " + h->ip() + ":\n" + h->sshdLog() + "sockets and processes " + h->ip() + ":\n" +
           h->sockets();
  }
  return out;
}

}  // namespace tarv_test
