// Whole sessions against real peers: the relay stand-in (OpenSSH sshd), Debian's adb as the
// kit's private server, emulated devices that it really sees, and Debian's adb client as the
// engineer on the relay's side.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <optional>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "adb/file_sha.h"
#include "adb/testing/emulated_device.h"
#include "base/base64.h"
#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "base/testing/wait.h"
#include "platform/file.h"
#include "platform/testing/free_port.h"
#include "platform/testing/scoped_env.h"
#include "relay/ssh_key.h"
#include "relay/testing/relay_stand_in.h"
#include "session/kit.h"
#include "session/session_ops.h"
#include "session/testing/kit_session.h"
#include "session/testing/recording_view.h"

using namespace std::chrono_literals;
using tarv_test::readFile;
using tarv_test::waitUntil;

namespace {

using tarv_test::kDebianAdb;
const std::string kScopeModel = "Tarvel_Scope\n";

std::string commandLine(int pid) {
  std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  return cmdline;
}

// The processes whose command line mentions `needle` (our own adb copies, our sshd).
std::vector<int> processesMentioning(const std::string& needle) {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (commandLine(std::stoi(name)).find(needle) != std::string::npos) {
      out.push_back(std::stoi(name));
    }
  }
  return out;
}

// What this program's kit folders are named from: another run's processes are not its own.
const std::string& kitFolderPrefix() {
  static const std::string prefix = "tarv-e2e-" + std::to_string(::getpid()) + "-";
  return prefix;
}

// No process mentioning `needle` (an adb copy of a work directory, a relay's sshd) may be left
// running; the failure names what was.
void expectNothingLeft(const std::string& needle) {
  const bool gone = waitUntil([&] { return processesMentioning(needle).empty(); }, 10s);
  std::string left;
  for (int pid : processesMentioning(needle)) {
    left += "\n  " + std::to_string(pid) + ": " + commandLine(pid);
  }
  EXPECT_TRUE(gone) << "still running:" << left;
}

using Kit = tarv_test::KitSession;

std::string engineerAdb(const std::filesystem::path& home, int port, const std::string& command) {
  return tarv_test::engineerAdb(home, "127.0.0.1", port, command);
}

int parentOf(int pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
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
    auto scope = tarvEmulatedDevice::start({.adbPort = 5555});
    ASSERT_TRUE(scope) << scope.error().message();
    scope_ = std::move(*scope);
  }
  void TearDown() override {
    kit_.reset();
    scope_.reset();
    const std::string relayDir = relay_ ? relay_->runtimeDir() : "";
    relay_.reset();
    expectNothingLeft(kitFolderPrefix());
    if (!relayDir.empty()) expectNothingLeft(relayDir);
  }
  void startRelay(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--wait-interval", "0.2"});
    relay_ = std::make_unique<tarv_test::RelayStandIn>(options);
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
    const auto rec =
        nlohmann::json::parse(relay_->engineer({"show", number}).value_or(""), nullptr, false);
    return rec.is_object() ? rec.value("key", "") : "";
  }
  // Starts a kit against the running stand-in, waits for its session number, claims and holds
  // it; the relay port of its forward (0 when it never got there).
  int heldSession() {
    kit_ = std::make_unique<Kit>(relay_->config(), adbPort_, kitFolderPrefix());
    kit_->start();
    EXPECT_TRUE(waitUntil([&] { return !kit_->number().empty(); }, 60s));
    const std::string number = kit_->number();
    EXPECT_TRUE(relay_->engineer({"claim", number}));
    EXPECT_TRUE(relay_->engineer({"hold", number}));
    EXPECT_TRUE(waitUntil([&] { return kit_->view().phaseSeen("access"); }, 60s));
    return sessionPort(number);
  }
  // The engineer closes the session and the kit ends cleanly.
  void engineerCloses() {
    ASSERT_TRUE(relay_->engineer({"close", kit_->number(), "done"}));
    EXPECT_EQ(kit_->exitCode(), 0);
  }
  // What the engineer's adb reads of the device behind the relay's port.
  std::string model(int port) {
    return engineerAdb(homeDir_.path(), port, "getprop ro.product.model");
  }

  // adb keeps its key under $HOME/.android; the kit's servers get a home of their own.
  tarv_test::TempFolder homeDir_{"tarv-e2e-home-"};
  tarv_test::ScopedEnv home_{"HOME", homeDir_.path().string()};
  const int adbPort_ = tarv_test::freePort();
  std::unique_ptr<tarvEmulatedDevice> scope_;
  std::unique_ptr<tarv_test::RelayStandIn> relay_;
  std::unique_ptr<Kit> kit_;
};

TEST_F(SessionEndToEnd, TheWholeRoadToAnEngineerClose) {
  startRelay();
  const int port = heldSession();
  ASSERT_GT(port, 0);
  const Kit& kit = *kit_;
  const std::string sessionKey = registeredKey(kit.number());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(model(port), kScopeModel);
  EXPECT_EQ(engineerAdb(homeDir_.path(), port, "echo through the tunnel"), "through the tunnel\n");
  engineerCloses();

  const std::vector<std::string> road = {
      "prepare|Проверка компонентов",
      "prepare|Запуск ADB",
      "waiting-scope|Ожидаю прицел. Подключите его кабелем USB к компьютеру.",
      "prepare|Создаю сеанс…",
  };
  const auto states = kit.view().states();
  ASSERT_GE(states.size(), road.size() + 4);
  EXPECT_EQ(std::vector<std::string>(states.begin(), states.begin() + road.size()), road);
  EXPECT_EQ(states[road.size()].substr(0, 14), "waiting-claim|");
  EXPECT_NE(std::find(states.begin(), states.end(),
                      "access|Доступ открыт. Инженер Tarvel может подключиться к прицелу."),
            states.end());
  EXPECT_TRUE(kit.view().hasLine("Прицел виден: emulator-5554 (device)"));
  EXPECT_TRUE(kit.view().hasLine("Инженер завершил сеанс."));
  EXPECT_TRUE(
      kit.view().hasLine("\nСеанс завершён. Выключите и снова включите прицел кнопкой питания:"));
  const tarvUIStatus end = kit.status();
  EXPECT_TRUE(end.Finished);
  EXPECT_FALSE(end.Failed);
  EXPECT_EQ(end.State,
            "Сеанс завершён. Выключите и снова включите прицел кнопкой питания:\n"
            "так на самом приборе закрывается сервисный доступ.");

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
    const std::string text = readFile(entry.path());
    EXPECT_EQ(text.find(sessionKey), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(raw), std::string::npos) << entry.path();
    EXPECT_EQ(text.find("OPENSSH PRIVATE KEY"), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0);
}

TEST_F(SessionEndToEnd, AForeignDeviceCutsAccessAndANewAttemptFollowsOnceItIsGone) {
  startRelay();
  const int port = heldSession();
  ASSERT_GT(port, 0);
  const Kit& kit = *kit_;
  EXPECT_EQ(model(port), kScopeModel);

  auto phone = tarvEmulatedDevice::start({.adbPort = 5557, .model = "Phone"});
  ASSERT_TRUE(phone);
  ASSERT_TRUE((*phone)->announce(adbPort_));
  const auto before = kit.view().statusCount();
  ASSERT_TRUE(waitUntil([&] { return kit.view().phaseSeen("reconnecting", before); }, 10s))
      << "access was not cut";
  EXPECT_TRUE(kit.view().lineStartsWith(
      "Появилось другое устройство, доступ инженера остановлен:\n   emulator-5556  ("));
  EXPECT_EQ(model(port).find("Tarvel_Scope"), std::string::npos);

  (*phone)->stop();
  const auto cut = kit.view().statusCount();
  ASSERT_TRUE(waitUntil([&] { return kit.view().phaseSeen("access", cut); }, 60s))
      << "no new attempt";
  EXPECT_EQ(kit.status().Warning, "");
  EXPECT_EQ(model(port), kScopeModel);
  engineerCloses();
}

TEST_F(SessionEndToEnd, AKilledPrivateServerIsLostAndANewServerTakesOver) {
  startRelay();
  const int port = heldSession();
  ASSERT_GT(port, 0);
  const Kit& kit = *kit_;
  const auto adbs = processesMentioning(kit.workDir().string());
  ASSERT_EQ(adbs.size(), 1u);
  ::kill(adbs[0], SIGKILL);
  const auto before = kit.view().statusCount();
  ASSERT_TRUE(waitUntil([&] { return kit.view().phaseSeen("reconnecting", before); }, 10s));
  EXPECT_TRUE(kit.view().hasLine("Программа ADB этого окна перестала работать: доступ остановлен."))
      << kit.logText();
  const auto lost = kit.view().statusCount();
  ASSERT_TRUE(waitUntil([&] { return kit.view().phaseSeen("access", lost); }, 60s));
  const auto now = processesMentioning(kit.workDir().string());
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], adbs[0]);
  EXPECT_EQ(model(port), kScopeModel);
  engineerCloses();
}

TEST_F(SessionEndToEnd, ARelayCutOutrightIsReconnectedAfterFiveSeconds) {
  startRelay();
  const int port = heldSession();
  ASSERT_GT(port, 0);
  const Kit& kit = *kit_;
  const int sshd = std::stoi(readFile(relay_->runtimeDir() + "/sshd.pid"));
  const auto connections = tunnelConnections(sshd);
  ASSERT_FALSE(connections.empty());
  const auto before = kit.view().statusCount();
  for (int pid : connections) ::kill(pid, SIGKILL);
  ASSERT_TRUE(waitUntil([&] { return kit.view().phaseSeen("reconnecting", before); }, 10s));
  const auto cutAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(kit.view().hasLine("Связь прервалась, переподключаюсь через 5 секунд..."));
  const auto cut = kit.view().statusCount();
  ASSERT_TRUE(waitUntil([&] { return kit.view().phaseSeen("access", cut); }, 60s));
  EXPECT_GE(std::chrono::steady_clock::now() - cutAt, 4s);
  EXPECT_EQ(model(port), kScopeModel);
  engineerCloses();
}

TEST_F(SessionEndToEnd, TheSessionDeadlineDuringAccessEndsIt) {
  // Long enough for registration, claim and hold on a loaded machine with sanitizers (each an
  // SSH login), so that the deadline comes during access.
  startRelay({"--session-period", "40"});
  ASSERT_GT(heldSession(), 0);
  EXPECT_EQ(kit_->exitCode(), 0);
  EXPECT_TRUE(kit_->view().hasLine("Срок сеанса истёк."));
  EXPECT_TRUE(kit_->status().Finished);
}

TEST_F(SessionEndToEnd, ClosingTheWindowDuringAccessIsQuiet) {
  startRelay();
  ASSERT_GT(heldSession(), 0);
  kit_.reset();  // the owner closes the window: resources stopped, the session task ends
  expectNothingLeft(kitFolderPrefix());
}

}  // namespace
