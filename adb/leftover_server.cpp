#include "adb/leftover_server.h"

#include <chrono>
#include <thread>

#include "adb/case_fold.h"
#include "platform/file.h"
#include "platform/path_clean.h"
#include "platform/port_owners.h"

using namespace std::chrono_literals;

namespace {

tarvError busyBy(int port, int pid) {
  return tarvError("Порт " + std::to_string(port) + " занят другой программой (процесс " +
                   std::to_string(pid) + "). Сообщите инженеру.");
}

bool sameExecutable(const std::filesystem::path& image, const std::filesystem::path& expected) {
  return tarvEqualFold(tarvCleanWindowsPath(tarvPathText(image)),
                       tarvCleanWindowsPath(tarvPathText(expected)));
}

}  // namespace

tarvLeftoverOps tarvRealLeftoverOps() {
  return {tarvPortOwners, tarvOpenForTermination,
          [](tarvDuration d) { std::this_thread::sleep_for(d); }};
}

tarvStatus tarvClearLeftoverServer(int port, const std::filesystem::path& expectedAdb) {
  return tarvClearLeftoverServer(port, expectedAdb, tarvRealLeftoverOps());
}

tarvStatus tarvClearLeftoverServer(int port, const std::filesystem::path& expectedAdb,
                                   const tarvLeftoverOps& ops) {
  auto owners = ops.portOwners(port);
  if (!owners) {
    return tarvFail("Windows не сообщает, кто занимает порт " + std::to_string(port) +
                    ". Сообщите инженеру.");
  }
  // Free already: the one read is the answer.
  if (owners->empty()) return {};

  // Every owner is opened and proven to be our adb before any is terminated; the open handles
  // keep their identifiers from passing to other processes meanwhile.
  std::vector<std::unique_ptr<tarvOpenedProcess>> kept;
  for (int pid : *owners) {
    auto opened = ops.open(pid);
    if (!opened) return tarvFail(busyBy(port, pid));
    kept.push_back(std::move(*opened));
    auto image = kept.back()->imagePath();
    if (!image || !sameExecutable(*image, expectedAdb)) return tarvFail(busyBy(port, pid));
  }

  for (auto& process : kept) (void)process->terminate();
  for (auto& process : kept) process->waitEnd(5s);

  for (int read = 0; read < 20; ++read) {
    auto now = ops.portOwners(port);
    if (now && now->empty()) return {};
    ops.pause(250ms);
  }
  return tarvFail("Не удалось освободить порт " + std::to_string(port) +
                  ". Перезагрузите компьютер и запустите снова.");
}
