// Whole sessions against real peers: the relay stand-in (OpenSSH sshd), Debian's adb as the
// kit's private server, emulated devices that it really sees, and Debian's adb client as the
// engineer on the relay's side.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "adb/file_sha.h"
#include "base/base64.h"
#include "platform/env.h"
#include "platform/temp_file.h"
#include "relay/ssh_key.h"
#include "session/kit.h"
#include "session/session_ops.h"
#include "session/session_test_support.h"
#include "tests/relay/relay_stand_in.h"
#include "tools/emulated-device/emulated_device.h"

using namespace std::chrono_literals;

namespace {

const std::string kDebianAdb = "/usr/lib/android-sdk/platform-tools/adb";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class F>
bool eventually(F ready, std::chrono::seconds limit = 30s) {
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
    if (ready()) return true;
  }
  return ready();
}

// The processes whose command line mentions `needle` (our own adb copies, our sshd).
std::vector<int> processesMentioning(const std::string& needle) {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = slurp(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// A kit session on its own task with the real operations, a work directory whose platform-tools
// are already installed (Debian's adb as adb.exe, pinned), and a view that records everything.
class Kit {
 public:
  Kit(const tarvRelayConfig& relay, int adbPort) {
    auto dir = tarvCreateTempDir(std::filesystem::temp_directory_path(), "tarv-e2e-");
    EXPECT_TRUE(dir.has_value());
    dir_ = std::make_unique<tarvTempDir>(std::move(*dir));
    workDir_ = dir_->path() / "Tarvel" / "service";
    const auto tools = workDir_ / "platform-tools";
    std::filesystem::create_directories(tools);
    std::filesystem::copy_file(kDebianAdb, tools / "adb.exe");
    std::ofstream(tools / "AdbWinApi.dll") << "AdbWinApi placeholder\n";
    std::ofstream(tools / "AdbWinUsbApi.dll") << "AdbWinUsbApi placeholder\n";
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
    log_ = std::fopen((dir_->path() / "session.log").c_str(), "w+");
    ui_.tarvSetLog(log_);
  }
  ~Kit() {
    resources_.stop();
    if (result_.valid()) result_.wait();
    ui_.tarvSetLog(nullptr);
    std::fclose(log_);
  }

  void start() {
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
  int exitCode() {
    EXPECT_EQ(result_.wait_for(60s), std::future_status::ready) << "the session did not end";
    return result_.get();
  }
  bool hasLine(const std::string& line) { return view_.hasLine(line); }
  bool lineStartsWith(const std::string& prefix) {
    std::lock_guard lock(view_.mu);
    for (const auto& l : view_.lines) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::string number() {
    std::lock_guard lock(view_.mu);
    for (const auto& s : view_.statuses) {
      if (!s.Session.empty()) return s.Session;
    }
    return {};
  }
  bool phaseSeen(const std::string& phase, std::size_t after = 0) {
    std::lock_guard lock(view_.mu);
    for (std::size_t i = after; i < view_.statuses.size(); ++i) {
      if (view_.statuses[i].Phase == phase) return true;
    }
    return false;
  }
  std::size_t statusCount() {
    std::lock_guard lock(view_.mu);
    return view_.statuses.size();
  }
  tarvUIStatus status() { return ui_.status(); }
  std::vector<std::string> states() { return view_.states(); }
  std::string logText() {
    std::fflush(log_);
    return slurp(dir_->path() / "session.log");
  }
  const std::filesystem::path& workDir() const { return workDir_; }
  const std::filesystem::path& root() const { return dir_->path(); }

 private:
  std::unique_ptr<tarvTempDir> dir_;
  std::filesystem::path workDir_;
  tarvConfig config_;
  std::FILE* log_ = nullptr;
  tarvRecordingView view_;
  tarvUI ui_{&view_};
  tarvResources resources_;
  std::unique_ptr<tarvSessionOps> ops_ = tarvRealSessionOps();
  tarvSignal done_;
  std::future<int> result_;
};

// Debian's adb client on the relay's side, reaching the kit's private server through the tunnel.
std::string engineerAdb(const std::filesystem::path& home, int port, const std::string& command) {
  const std::string line = "HOME=" + tarvShellQuote(home.string()) +
                           " timeout 20 adb -H 127.0.0.1 -P " + std::to_string(port) + " shell " +
                           tarvShellQuote(command) + " 2>&1";
  return tarvRunCommand(line).value_or("<failed>");
}

int parentOf(int pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  int ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The sshd processes below `sshd` that serve tarvsvc connections (the tunnel's).
std::vector<int> tunnelConnections(int sshd) {
  std::vector<int> out;
  for (int pid : processesMentioning("sshd: tarvsvc")) {
    for (int p = pid; p > 1; p = parentOf(p)) {
      if (p == sshd) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

class SessionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = tarvCreateTempDir(std::filesystem::temp_directory_path(), "tarv-e2e-home-");
    ASSERT_TRUE(home.has_value());
    home_ = std::make_unique<tarvTempDir>(std::move(*home));
    // adb keeps its key under $HOME/.android; the kit's servers get a home of their own.
    ASSERT_TRUE(tarvSetEnv("HOME", home_->path().string()));
    auto scope = tarvEmulatedDevice::start({.adbPort = 5555});
    ASSERT_TRUE(scope) << scope.error().message();
    scope_ = std::move(*scope);
  }
  void TearDown() override {
    scope_.reset();
    relay_.reset();
    // Nothing of the test may be left running: no adb copy of a work directory, no sshd.
    EXPECT_TRUE(eventually([] { return processesMentioning("tarv-e2e-").empty(); }, 10s));
  }
  void startRelay(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--wait-interval", "0.2"});
    relay_ = std::make_unique<tarvRelayStandIn>(options);
    ASSERT_TRUE(relay_->ok()) << relay_->error();
  }
  int sessionPort(const std::string& number) {
    auto list = relay_->engineer({"list"});
    std::istringstream in(list.value_or(""));
    std::string n;
    int port = 0;
    std::string rest;
    while (in >> n >> port && std::getline(in, rest)) {
      if (n == number) return port;
    }
    return 0;
  }
  // The session's public key as the relay recorded it at registration (a Base64 wire blob).
  std::string registeredKey(const std::string& number) {
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(relay_->runtimeDir() + "/db/sessions", ec)) {
      if (entry.path().extension() != ".json") continue;
      const auto rec = nlohmann::json::parse(slurp(entry.path()), nullptr, false);
      if (rec.is_object() && rec.value("number", "") == number) return rec.value("key", "");
    }
    return {};
  }
  // Waits for the session number, claims and holds it; the relay port of its forward.
  int claimAndHold(Kit& kit) {
    EXPECT_TRUE(eventually([&] { return !kit.number().empty(); }, 60s));
    const std::string number = kit.number();
    EXPECT_TRUE(relay_->engineer({"claim", number}));
    EXPECT_TRUE(relay_->engineer({"hold", number}));
    EXPECT_TRUE(eventually([&] { return kit.phaseSeen("access"); }, 60s));
    return sessionPort(number);
  }

  std::unique_ptr<tarvTempDir> home_;
  std::unique_ptr<tarvEmulatedDevice> scope_;
  std::unique_ptr<tarvRelayStandIn> relay_;
};

TEST_F(SessionEndToEnd, TheWholeRoadToAnEngineerClose) {
  startRelay();
  const int adbPort = 16000 + (getpid() % 1000) * 2;
  Kit kit(relay_->config(), adbPort);
  kit.start();
  const int port = claimAndHold(kit);
  ASSERT_GT(port, 0);
  const std::string sessionKey = registeredKey(kit.number());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(engineerAdb(home_->path(), port, "getprop ro.product.model"), "Tarvel_Scope\n");
  }
  EXPECT_EQ(engineerAdb(home_->path(), port, "echo through the tunnel"), "through the tunnel\n");
  ASSERT_TRUE(relay_->engineer({"close", kit.number(), "done"}));
  EXPECT_EQ(kit.exitCode(), 0);

  const std::vector<std::string> road = {
      "prepare|Проверка компонентов",
      "prepare|Запуск ADB",
      "waiting-scope|Ожидаю прицел. Подключите его кабелем USB к компьютеру.",
      "prepare|Создаю сеанс…",
  };
  const auto states = kit.states();
  ASSERT_GE(states.size(), road.size() + 4);
  EXPECT_EQ(std::vector<std::string>(states.begin(), states.begin() + road.size()), road);
  EXPECT_EQ(states[road.size()].substr(0, 14), "waiting-claim|");
  EXPECT_NE(std::find(states.begin(), states.end(),
                      "access|Доступ открыт. Инженер Tarvel может подключиться к прицелу."),
            states.end());
  EXPECT_TRUE(kit.hasLine("Прицел виден: emulator-5554 (device)"));
  EXPECT_TRUE(kit.hasLine("Инженер завершил сеанс."));
  EXPECT_TRUE(kit.hasLine("\nСеанс завершён. Выключите и снова включите прицел кнопкой питания:"));
  const tarvUIStatus end = kit.status();
  EXPECT_TRUE(end.Finished);
  EXPECT_FALSE(end.Failed);
  EXPECT_EQ(end.State, "так на самом приборе закрывается сервисный доступ.");

  // The session key never reaches a file: not the log, not anything in the work directory. Its
  // own public half is looked for, in Base64 and raw, besides any private key container.
  ASSERT_FALSE(sessionKey.empty());
  const std::string wire = tarvDecodeBase64(sessionKey).value_or("");
  ASSERT_GE(wire.size(), 32u);
  const std::string raw = wire.substr(wire.size() - 32);
  const std::string log = kit.logText();
  EXPECT_NE(log.find("== Номер сеанса"), std::string::npos);
  // The owner reads what the engineer ran, the command on its own indented line.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(" Инженер выполнил команду на прицеле:\n[0-9-]{10} [0-9:]{8}    echo through "
                      "the tunnel\n")))
      << log;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kit.root())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string text = slurp(entry.path());
    EXPECT_EQ(text.find(sessionKey), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(raw), std::string::npos) << entry.path();
    EXPECT_EQ(text.find("OPENSSH PRIVATE KEY"), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0);
}

TEST_F(SessionEndToEnd, AForeignDeviceCutsAccessAndANewAttemptFollowsOnceItIsGone) {
  startRelay();
  const int adbPort = 17000 + (getpid() % 1000) * 2;
  Kit kit(relay_->config(), adbPort);
  kit.start();
  const int port = claimAndHold(kit);
  ASSERT_GT(port, 0);
  EXPECT_EQ(engineerAdb(home_->path(), port, "getprop ro.product.model"), "Tarvel_Scope\n");

  auto phone = tarvEmulatedDevice::start({.adbPort = 5557, .model = "Phone"});
  ASSERT_TRUE(phone);
  ASSERT_TRUE((*phone)->announce(adbPort));
  const auto before = kit.statusCount();
  ASSERT_TRUE(eventually([&] { return kit.phaseSeen("reconnecting", before); }, 10s))
      << "access was not cut";
  EXPECT_TRUE(kit.lineStartsWith(
      "Появилось другое устройство, доступ инженера остановлен:\n   emulator-5556  ("));
  EXPECT_EQ(engineerAdb(home_->path(), port, "getprop ro.product.model").find("Tarvel_Scope"),
            std::string::npos);

  (*phone)->stop();
  const auto cut = kit.statusCount();
  ASSERT_TRUE(eventually([&] { return kit.phaseSeen("access", cut); }, 60s)) << "no new attempt";
  EXPECT_EQ(kit.status().Warning, "");
  EXPECT_EQ(engineerAdb(home_->path(), port, "getprop ro.product.model"), "Tarvel_Scope\n");
  ASSERT_TRUE(relay_->engineer({"close", kit.number(), "done"}));
  EXPECT_EQ(kit.exitCode(), 0);
}

TEST_F(SessionEndToEnd, AKilledPrivateServerIsLostAndANewServerTakesOver) {
  startRelay();
  const int adbPort = 18000 + (getpid() % 1000) * 2;
  Kit kit(relay_->config(), adbPort);
  kit.start();
  const int port = claimAndHold(kit);
  ASSERT_GT(port, 0);
  const auto adbs = processesMentioning(kit.workDir().string());
  ASSERT_EQ(adbs.size(), 1u);
  ::kill(adbs[0], SIGKILL);
  const auto before = kit.statusCount();
  ASSERT_TRUE(eventually([&] { return kit.phaseSeen("reconnecting", before); }, 10s));
  EXPECT_TRUE(kit.hasLine("Программа ADB этого окна перестала работать: доступ остановлен."))
      << kit.logText();
  const auto lost = kit.statusCount();
  ASSERT_TRUE(eventually([&] { return kit.phaseSeen("access", lost); }, 60s));
  const auto now = processesMentioning(kit.workDir().string());
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], adbs[0]);
  EXPECT_EQ(engineerAdb(home_->path(), port, "getprop ro.product.model"), "Tarvel_Scope\n");
  ASSERT_TRUE(relay_->engineer({"close", kit.number(), "done"}));
  EXPECT_EQ(kit.exitCode(), 0);
}

TEST_F(SessionEndToEnd, ARelayCutOutrightIsReconnectedAfterFiveSeconds) {
  startRelay();
  const int adbPort = 21000 + (getpid() % 1000) * 2;
  Kit kit(relay_->config(), adbPort);
  kit.start();
  const int port = claimAndHold(kit);
  ASSERT_GT(port, 0);
  const int sshd = std::stoi(slurp(relay_->runtimeDir() + "/sshd.pid"));
  const auto connections = tunnelConnections(sshd);
  ASSERT_FALSE(connections.empty());
  const auto before = kit.statusCount();
  for (int pid : connections) ::kill(pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return kit.phaseSeen("reconnecting", before); }, 10s));
  const auto cutAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(kit.hasLine("Связь прервалась, переподключаюсь через 5 секунд..."));
  const auto cut = kit.statusCount();
  ASSERT_TRUE(eventually([&] { return kit.phaseSeen("access", cut); }, 60s));
  EXPECT_GE(std::chrono::steady_clock::now() - cutAt, 4s);
  EXPECT_EQ(engineerAdb(home_->path(), port, "getprop ro.product.model"), "Tarvel_Scope\n");
  ASSERT_TRUE(relay_->engineer({"close", kit.number(), "done"}));
  EXPECT_EQ(kit.exitCode(), 0);
}

TEST_F(SessionEndToEnd, TheSessionDeadlineDuringAccessEndsIt) {
  startRelay({"--session-period", "25"});
  const int adbPort = 19000 + (getpid() % 1000) * 2;
  Kit kit(relay_->config(), adbPort);
  kit.start();
  ASSERT_GT(claimAndHold(kit), 0);
  EXPECT_EQ(kit.exitCode(), 0);
  EXPECT_TRUE(kit.hasLine("Срок сеанса истёк."));
  EXPECT_TRUE(kit.status().Finished);
}

TEST_F(SessionEndToEnd, ClosingTheWindowDuringAccessIsQuiet) {
  startRelay();
  const int adbPort = 20000 + (getpid() % 1000) * 2;
  auto kit = std::make_unique<Kit>(relay_->config(), adbPort);
  kit->start();
  ASSERT_GT(claimAndHold(*kit), 0);
  kit.reset();  // the owner closes the window: resources stopped, the session task ends
  EXPECT_TRUE(eventually([] { return processesMentioning("tarv-e2e-").empty(); }, 10s));
}

}  // namespace
