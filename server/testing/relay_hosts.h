#pragma once
// Three relay hosts behind one name, on what tests/relay-hosts/with-relay-hosts makes: the
// package installed in each host's root, the first host's host key and enrollment key copied to
// the others, one PostgreSQL registry whose socket every root sees, each host's own sshd, and
// Debian's haproxy in front on the balancer's address. For the several-host test and the load
// benchmark.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_folder.h"
#include "server/testing/background.h"
#include "server/testing/chroot_host.h"
#include "server/testing/pg_cluster.h"

namespace tarv_test {

struct RelayHostsOptions {
  // "name = value" lines added to every host's relay.conf.
  std::string relayConf;
  // The database server's own settings ("-c name=value ..."), for a load past its defaults.
  std::string databaseSettings;
  // haproxy's limit on connections at once; 0 keeps its own.
  int balancerConnections = 0;
};

// Owns the hosts' sshds, the database, the socket folder's mounts in the roots and the balancer;
// the roots and the namespaces are the wrapper's. Reads the wrapper's environment on
// construction (check ok()); needs root. Blocks on the commands it runs; one thread.
class RelayHosts {
 public:
  explicit RelayHosts(RelayHostsOptions options = {});
  ~RelayHosts();
  RelayHosts(const RelayHosts&) = delete;
  RelayHosts& operator=(const RelayHosts&) = delete;

  // False once a step has failed, construction included.
  [[nodiscard]] bool ok() const { return error_.empty(); }
  // Why that step failed, with what the hosts wrote where that tells.
  [[nodiscard]] const std::string& error() const { return error_; }

  // Every host as the maker leaves it: this tree's package, the shared keys, relay.conf naming
  // the shared database and the host itself, the schema applied. False at the first step that
  // fails.
  [[nodiscard]] bool install();
  // Every host's sshd, then the balancer; true once the balancer answers.
  [[nodiscard]] bool start();
  // Engineer `name` with the public key file `publicKey`, added on host `on` and so known to
  // all of them through the registry.
  [[nodiscard]] bool addEngineer(std::size_t on, const std::string& name,
                                 const std::string& publicKey);

  [[nodiscard]] std::size_t count() const { return hosts_.size(); }
  [[nodiscard]] ChrootHost& host(std::size_t i) { return *hosts_.at(i); }
  [[nodiscard]] const ChrootHost& host(std::size_t i) const { return *hosts_.at(i); }
  [[nodiscard]] const std::string& balancerIp() const { return balancerIp_; }
  // libpq's connection string for the registry's database.
  [[nodiscard]] const std::string& conninfo() const { return conninfo_; }
  // "ssh-ed25519 BASE64" of the host key every host shares; empty before install().
  [[nodiscard]] std::string hostKeyLine() const;
  // The enrollment private key every host shares (OpenSSH format).
  [[nodiscard]] std::string enrollKeyFile() const;
  // The balancer's log, and each host's sshd log, sockets and processes, for a failure to
  // explain itself.
  [[nodiscard]] std::string logs() const;

 private:
  bool fail(std::string why);
  bool startBalancer();

  RelayHostsOptions options_;
  std::vector<std::unique_ptr<ChrootHost>> hosts_;
  std::string balancerIp_;
  std::optional<PgCluster> pg_;
  std::string conninfo_;
  std::vector<std::string> mounts_;
  TempFolder home_{"tarv-relay-hosts-"};
  std::optional<Background> balancer_;
  std::string balancerLog_;
  std::string error_;
};

}  // namespace tarv_test
