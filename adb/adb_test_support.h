#pragma once
// Fixtures shared by the adb tests: temporary work directories, adb copies, free ports and a
// manual clock driven while the code under test waits on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_clock.h"
#include "base/reporter.h"
#include "platform/file.h"
#include "platform/port_owners.h"
#include "platform/tcp_probe.h"

namespace tarv_test {

// Keeps the lines a step logs; thread-safe.
class RecordingReporter final : public tarvReporter {
 public:
  void println(std::string_view text) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(text);
  }
  void setState(std::string_view, std::string_view) override {}
  void warn(std::string_view) override {}
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    static int serial = 0;
    path_ =
        std::filesystem::weakly_canonical(std::filesystem::temp_directory_path()) /
        ("tarv-adb-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
         "-" + std::to_string(++serial));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Copies an adb program into dir/sub under the name the kit uses on this target.
inline std::filesystem::path copyAdb(const std::filesystem::path& from,
                                     const std::filesystem::path& dir, const std::string& sub) {
  const auto target = dir / sub;
  std::filesystem::create_directories(target);
  const auto to = target / (from.extension() == ".exe" ? "adb.exe" : "adb");
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  return to;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A port in a private range that nothing listens on now.
// The names directly in `dir`, sorted.
inline std::vector<std::string> listFolder(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(tarvPathText(e.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline int freePort() {
  static int next =
      20000 + int(std::chrono::steady_clock::now().time_since_epoch().count() / 1000 % 20000);
  for (int tries = 0; tries < 1000; ++tries) {
    const int port = next++;
    if (next > 45000) next = 20000;
    auto owners = tarvPortOwners(port);
    if (owners && owners->empty() && !tarvLoopbackAccepts(port, std::chrono::milliseconds(100))) {
      return port;
    }
  }
  ADD_FAILURE() << "no free port";
  return 0;
}

// Waits (a generous 20 s at most) until `ready` holds.
template <class F>
bool eventually(F ready) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (ready()) return true;
  }
  return ready();
}

// Runs f on its own thread while moving the clock on by `step` whenever a timer waits on it.
template <class F>
auto pumped(tarvManualClock& clock, F f, tarvDuration step = std::chrono::milliseconds(250)) {
  auto result = std::async(std::launch::async, std::move(f));
  while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    if (clock.waitForTimers(1, std::chrono::milliseconds(10))) clock.advance(step);
  }
  return result.get();
}

}  // namespace tarv_test
