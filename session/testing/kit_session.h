#pragma once
// A whole kit session in the test process, with the real operations and Debian's adb as the
// platform-tools' adb.exe. Linux only.

#include <filesystem>
#include <future>
#include <string>

#include "base/signal.h"
#include "base/testing/temp_folder.h"
#include "platform/file.h"
#include "relay/relay_config.h"
#include "session/config.h"
#include "session/kit.h"
#include "session/session_ops.h"
#include "session/testing/recording_view.h"
#include "session/ui.h"

namespace tarv_test {

inline const std::string kDebianAdb = "/usr/lib/android-sdk/platform-tools/adb";

// A session on its own task with the real operations, a work directory under a new folder named
// from `folderPrefix` whose platform-tools are already installed (Debian's adb as adb.exe,
// pinned), and a view that records everything. Allows the scope EMULATOR-5554. Its threads and
// the processes it starts live in the network namespace of the thread that calls start().
// Stopping it (on destruction) waits for the session's end.
class KitSession {
 public:
  KitSession(const tarvRelayConfig& relay, int adbPort, const std::string& folderPrefix);
  ~KitSession();
  KitSession(const KitSession&) = delete;
  KitSession& operator=(const KitSession&) = delete;

  void start();
  // The exit code; a failure when the session has not ended within 60 s. Once.
  int exitCode();
  // What the owner saw so far; thread-safe.
  const RecordingView& view() const { return view_; }
  std::string number() const { return view_.sessionNumber(); }
  tarvUIStatus status() const { return ui_.status(); }
  std::string logText() const;
  const std::filesystem::path& workDir() const { return workDir_; }
  const std::filesystem::path& root() const { return root_.path(); }

 private:
  TempFolder root_;
  const std::filesystem::path workDir_ = root_.path() / "Tarvel" / "service";
  const std::filesystem::path logPath_ = root_.path() / "session.log";
  tarvConfig config_;
  tarvFilePtr log_;
  RecordingView view_;
  tarvUI ui_{&view_};
  tarvResources resources_;
  std::unique_ptr<tarvSessionOps> ops_ = tarvRealSessionOps();
  tarvSignal done_;
  std::future<int> result_;
};

// Debian's adb client as the engineer: `adb -H host -P port -s emulator-5554 shell command` (the
// scope as adb prints it) with HOME at `home`, run through `prefix` (nothing, or "ip netns exec
// NS"); its output, "<failed>" when it failed.
[[nodiscard]] std::string engineerAdb(const std::filesystem::path& home, const std::string& host,
                                      int port, const std::string& command,
                                      const std::string& prefix = "");

}  // namespace tarv_test
