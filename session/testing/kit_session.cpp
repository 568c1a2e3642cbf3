#include "session/testing/kit_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "adb/file_sha.h"
#include "base/testing/read_file.h"
#include "relay/testing/relay_stand_in.h"

namespace tarv_test {

using namespace std::chrono_literals;

KitSession::KitSession(const tarvRelayConfig& relay, int adbPort, const std::string& folderPrefix)
    : root_(folderPrefix) {
  const auto tools = workDir_ / "platform-tools";
  writeFile(tools / "AdbWinApi.dll", "AdbWinApi placeholder\n");
  writeFile(tools / "AdbWinUsbApi.dll", "AdbWinUsbApi placeholder\n");
  std::filesystem::copy_file(kDebianAdb, tools / "adb.exe");
  config_.RelayHost = relay.RelayHost;
  config_.RelayPort = relay.RelayPort;
  config_.RelayUser = relay.RelayUser;
  config_.EnrollUser = relay.EnrollUser;
  config_.hostKey = relay.hostKey;
  config_.enrollSigner = relay.enrollSigner;
  config_.ADBPort = adbPort;
  config_.AllowedSerials = {"EMULATOR-5554"};
  config_.PlatformTools.URL = "https://127.0.0.1:1/unused.zip";
  config_.PlatformTools.SHA256 = std::string(64, '0');
  for (const char* name : {"adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll"}) {
    config_.PlatformTools.Files[name] = *tarvFileSHA(tools / name);
  }
  auto log = tarvOpenFile(logPath_, "wb");
  EXPECT_TRUE(log) << log.error().message();
  if (log) log_ = std::move(*log);
  ui_.tarvSetLog(log_.get());
}

KitSession::~KitSession() {
  resources_.stop();
  if (result_.valid()) result_.wait();
  ui_.tarvSetLog(nullptr);
}

void KitSession::start() {
  result_ = std::async(std::launch::async, [this] {
    return tarvSessionTask(tarvSessionTaskArgs{.resources = resources_,
                                               .workDir = workDir_,
                                               .ui = ui_,
                                               .config = config_,
                                               .sessionDone = &done_,
                                               .view = &view_,
                                               .ops = ops_.get()});
  });
}

int KitSession::exitCode() {
  EXPECT_EQ(result_.wait_for(60s), std::future_status::ready) << "the session did not end";
  return result_.get();
}

std::string KitSession::logText() const {
  std::fflush(log_.get());
  return readFile(logPath_);
}

std::string engineerAdb(const std::filesystem::path& home, const std::string& host, int port,
                        const std::string& command, const std::string& prefix) {
  const std::string line = (prefix.empty() ? "" : prefix + " ") +
                           "env HOME=" + shellQuote(home.string()) + " timeout 20 adb -H " +
                           shellQuote(host) + " -P " + std::to_string(port) +
                           " -s emulator-5554 shell " + shellQuote(command) + " 2>&1";
  return runCommand(line).value_or("<failed>");
}

}  // namespace tarv_test
