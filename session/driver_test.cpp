#include "session/driver.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "base/testing/wait.h"
#include "session/testing/recording_view.h"
#include "session/testing/scripted_ops.h"

using namespace std::chrono_literals;

namespace {

tarvTunnelOutcome outcome(std::string kind) {
  tarvTunnelOutcome o;
  o.kind = std::move(kind);
  return o;
}

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    config.ADBPort = 15037;
    config.AllowedSerials = {"SCOPE1"};
  }

  // Runs the session, each pause of the driver passing at once (the claim's deadline timer is
  // always pending in the access loop, so a pause makes two timers).
  std::optional<tarvError> run() {
    auto result = tarv_test::pumpedToNext(
        clock,
        [&] { return tarvRun(resources.ctx(), resources, workDir, ui, accessSeen, config, ops); },
        2);
    if (result) return std::nullopt;
    return result.error();
  }

  tarv_test::TempFolder folder{"tarv-driver-"};
  const std::filesystem::path& workDir = folder.path();
  tarvManualClock clock;
  tarv_test::RecordingView view;
  tarvUI ui{&view, clock};
  tarvResources resources{clock};
  tarv_test::ScriptedOps ops{clock};
  tarvConfig config;
  bool accessSeen = false;
};

TEST_F(DriverTest, WholeRoadOfStatesToAnEngineerClose) {
  std::filesystem::create_directories(workDir / "Session-old" / "x");
  std::filesystem::create_directories(workDir / "keep-session-");
  ops.otherAdb = true;
  ops.tunnel = [](const tarvContext&, int) {
    auto o = outcome("closed");
    o.access = true;
    return o;
  };
  EXPECT_FALSE(run());
  EXPECT_TRUE(accessSeen);
  EXPECT_EQ(ops.leftoverPath, workDir / "platform-tools" / "adb.exe");
  EXPECT_FALSE(std::filesystem::exists(workDir / "Session-old"));
  EXPECT_TRUE(std::filesystem::exists(workDir / "keep-session-"));
  EXPECT_EQ(ops.scopeLimits, (std::vector<tarvDuration>{10s, 0s}));
  EXPECT_EQ(ops.openedWith, std::vector<std::string>{"SCOPE1"});
  EXPECT_EQ(ops.servers.size(), 2u);
  EXPECT_GE(ops.servers[0]->stops, 1);

  const auto states = view.states();
  ASSERT_GE(states.size(), 7u);
  EXPECT_EQ(states[0], "prepare|Проверка компонентов");
  EXPECT_EQ(states[1], "prepare|Запуск ADB");
  EXPECT_EQ(states[2], "waiting-scope|Ожидаю прицел. Подключите его кабелем USB к компьютеру.");
  EXPECT_EQ(states[3], "prepare|Создаю сеанс…");
  EXPECT_EQ(states[4].substr(0, 14), "waiting-claim|");
  EXPECT_EQ(states[5].substr(0, 9), "accepted|");
  EXPECT_EQ(states.back(), "accepted|Инженер Tarvel принял сеанс 0427. Ожидаю подключения.");
  EXPECT_EQ(view.lines[0], tarvWindowTitle());
  EXPECT_EQ(view.lines[1], "");
  EXPECT_EQ(view.lines[2], tarvTermsText());
  EXPECT_TRUE(view.hasLine("\n== Номер сеанса"));
  EXPECT_TRUE(view.hasLine("Номер сеанса: 0427. Назовите этот номер инженеру Tarvel."));
  EXPECT_TRUE(view.hasLine(
      "Ожидаю, пока инженер Tarvel примет сеанс. Закрыть — «Закрыть» или закройте окно."));
  EXPECT_TRUE(
      view.hasLine("На компьютере работает другая программа ADB (например, Android Studio)."));
  EXPECT_TRUE(view.hasLine("Завершить сеанс: нажмите «Закрыть» или закройте окно."));
  EXPECT_EQ(view.lines.back(), "Инженер завершил сеанс.");
}

TEST_F(DriverTest, FirstAdmissionTimingOutRegistersWithNoSerials) {
  ops.scope = [](const tarvContext&, tarvDuration longest) -> tarvResult<std::vector<std::string>> {
    if (longest > 0s) return std::vector<std::string>{};
    return std::vector<std::string>{"SCOPE1"};
  };
  EXPECT_FALSE(run());
  EXPECT_TRUE(ops.openedWith.empty());
  EXPECT_FALSE(
      view.hasLine("На компьютере работает другая программа ADB (например, Android Studio)."));
}

TEST_F(DriverTest, FirstServerThatDoesNotStopEndsBeforeRegistration) {
  ops.start = [&](const tarvContext&) -> tarvResult<std::shared_ptr<tarvAdbServer>> {
    return std::shared_ptr<tarvAdbServer>(std::make_shared<tarv_test::FakeServer>(false));
  };
  auto err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), kTarvServerNotStoppedText);
  EXPECT_TRUE(ops.openedWith.empty());
}

// What the steps before access report reaches the owner as it stands; only a failed key
// generation has a text of the driver's own.
TEST_F(DriverTest, StepErrorsPassThroughUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"leftover server",
       [&] {
         ops.clearLeftover = [] { return tarvStatus(tarvFail("Старый ADB не остановлен.")); };
       },
       "Старый ADB не остановлен."},
      {"provisioning",
       [&] {
         ops.tools = []() -> tarvResult<std::filesystem::path> {
           return tarvFail("Не удалось скачать Google platform-tools.");
         };
       },
       "Не удалось скачать Google platform-tools."},
      {"claim wait",
       [&] {
         ops.claim = [](const tarvContext&) {
           return tarvStatus(tarvFail("Инженер Tarvel не принял сеанс вовремя."));
         };
       },
       "Инженер Tarvel не принял сеанс вовремя."},
      {"session key", [&] { ops.keyFails = true; }, "Не удалось создать ключ сеанса."},
  };
  for (const auto& c : cases) {
    ops.clearLeftover = nullptr;
    ops.tools = nullptr;
    ops.claim = nullptr;
    ops.keyFails = false;
    c.arrange();
    auto err = run();
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err->message(), c.want) << c.name;
    EXPECT_EQ(ops.tunnels, 0) << c.name;
  }
}

TEST_F(DriverTest, FirstWarningLineOfEachDeviceCheckEnding) {
  struct Case {
    const char* kind;
    bool opened;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"lost", true, "Программа ADB этого окна перестала работать: доступ остановлен."},
      {"unanswered", true, "ADB не ответил вовремя: доступ остановлен."},
      {"foreign", true,
       "Появилось другое устройство, доступ инженера остановлен:\n   PHONE9  (device)"},
      {"watchdog", true, "Проверка устройств не успела вовремя: доступ остановлен."},
      {"foreign", false, "Видно другое устройство, доступ не открыт:\n   PHONE9  (device)"},
      {"lost", false, "Программа ADB этого окна не прошла проверку: доступ не открыт."},
      {"unanswered", false, "Программа ADB этого окна не прошла проверку: доступ не открыт."},
  };
  for (const auto& c : cases) {
    ops.tunnels = 0;
    ops.tunnel = [&](const tarvContext&, int attempt) {
      if (attempt > 0) return outcome("closed");
      auto o = outcome(c.kind);
      o.opened = c.opened;
      o.access = c.opened;
      if (o.kind == "foreign") o.devices = {{"PHONE9", "device"}};
      return o;
    };
    view.lines.clear();
    EXPECT_FALSE(run()) << c.kind;
    EXPECT_TRUE(view.hasLine(c.want)) << c.kind << " " << c.opened;
  }
}

// A device-check ending neither counts as a quick loss nor clears the count.
TEST_F(DriverTest, DeviceCheckEndingsLeaveTheQuickLossCountAlone) {
  ops.tunnel = [&](const tarvContext&, int attempt) {
    return outcome(attempt == 23 ? "lost" : "dropped");
  };
  auto err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "Не удаётся восстановить связь с сервером Tarvel. Сообщите инженеру.");
  EXPECT_EQ(ops.tunnels, 25);
}

// Leftovers go without harm to what they may point at, whatever their names hold.
TEST_F(DriverTest, LeftoverSessionFoldersGoAndLinksGoAsLinks) {
  const tarv_test::TempFolder target("tarv-driver-target-");
  const std::filesystem::path& outside = target.path();
  tarv_test::writeFile(outside / "photos" / "keep.jpg", "x");
  std::filesystem::create_directories(workDir / "SESSION-a" / "b");
  std::error_code ec;
  std::filesystem::create_directory_symlink(outside, workDir / "session-link", ec);
  // Wine makes no links: there the removal's own Windows tests cover its link check.
  const bool linked = !ec;
  std::filesystem::create_directory_symlink(outside, workDir / "SESSION-a" / "inner", ec);
  // A name with no UTF-8 form: a stray byte here, a lone surrogate on Windows.
  using Native = std::filesystem::path::string_type;
  Native oddName;
  for (char c : std::string_view("session-")) oddName.push_back(static_cast<Native::value_type>(c));
  oddName.push_back(
      static_cast<Native::value_type>(sizeof(Native::value_type) == 1 ? 0xFF : 0xD800));
  const std::filesystem::path odd = workDir / std::filesystem::path(oddName);
  std::filesystem::create_directories(odd, ec);
  const bool oddMade = !ec;

  EXPECT_FALSE(run());
  EXPECT_FALSE(std::filesystem::exists(workDir / "SESSION-a"));
  if (linked) {
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(workDir / "session-link")));
  }
  if (oddMade) {
    EXPECT_FALSE(std::filesystem::exists(odd));
  }
  EXPECT_TRUE(std::filesystem::exists(outside / "photos" / "keep.jpg"));
}

TEST_F(DriverTest, RegistrationRefusals) {
  struct Case {
    std::string reason;
    std::string errorText;
    std::string output;
    std::string want;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"busy",
       "relay refused: busy",
       "TARV-ERR busy\nmore",
       "Сервер Tarvel занят. Подождите минуту и запустите программу снова.",
       {}},
      {"bad-key",
       "relay refused: bad-key",
       "x",
       "Сервер Tarvel не принял ключ сеанса. Сообщите инженеру.",
       {}},
      {"bad-request",
       "relay refused: bad-request",
       "",
       "Сервер Tarvel не принял запрос комплекта. Сообщите инженеру.",
       {}},
      {"odd",
       "relay refused: odd",
       "TARV-ERR odd\nsecond line",
       "Сервер Tarvel не ответил. Проверьте интернет и сообщите инженеру текст выше.",
       {"   TARV-ERR odd\n   second line", "   relay refused: odd"}},
      {"",
       "ssh: unable to authenticate",
       "",
       "Сервер Tarvel отказал во входе. Сообщите инженеру текст выше.",
       {"   ssh: unable to authenticate"}},
      {"",
       "ssh: unable to authenticate",
       "Permission denied (publickey).",
       "Сервер Tarvel отказал во входе. Сообщите инженеру текст выше.",
       {"   Permission denied (publickey)."}},
      {"",
       "dial tcp: connection refused",
       "",
       "Сервер Tarvel не ответил. Проверьте интернет и сообщите инженеру текст выше.",
       {"   dial tcp: connection refused"}},
  };
  for (const auto& c : cases) {
    tarv_test::RecordingView caseView;
    tarvUI caseUi(&caseView, clock);
    tarvResources caseResources(clock);
    ops.openFn = [&](const tarvContext&) {
      tarvOpenResult reply;
      reply.output = c.output;
      reply.registration.reason = c.reason;
      reply.err = tarvError(c.errorText);
      return reply;
    };
    bool seen = false;
    auto result = tarvRun(caseResources.ctx(), caseResources, workDir, caseUi, seen, config, ops);
    ASSERT_FALSE(result) << c.reason;
    EXPECT_EQ(result.error().message(), c.want) << c.reason;
    std::vector<std::string> tail(caseView.lines.end() - static_cast<long>(c.logged.size()),
                                  caseView.lines.end());
    EXPECT_EQ(tail, c.logged) << c.reason;
    EXPECT_EQ(caseView.lines.back() == "\n== Сеанс", c.logged.empty()) << c.reason;
  }
}

TEST_F(DriverTest, CancelledRegistrationReturnsTheContextError) {
  ops.openFn = [&](const tarvContext&) {
    resources.stop();
    tarvOpenResult reply;
    reply.err = tarvError("connection closed");
    return reply;
  };
  auto err = run();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isCancelled());
}

TEST_F(DriverTest, ClaimMinutesRoundHalfUp) {
  for (auto [period, want] : {std::pair{14min + 29s, 14}, {14min + 30s, 15}}) {
    ops.openFn = [&, period = period](const tarvContext&) {
      tarvOpenResult reply;
      reply.registration.number = "0001";
      reply.registration.deadline = clock.now() + 4h;
      reply.registration.claimDeadline = clock.now() + period;
      return reply;
    };
    EXPECT_FALSE(run());
    EXPECT_EQ(ops.claimMinutes, want);
  }
}

TEST_F(DriverTest, FiveDeviceCheckEndingsEndTheSessionAndAccessRestartsTheCount) {
  // Four endings, one with access (count back to 1), four more: the fifth in a row since.
  const std::vector<std::string> kinds = {"foreign", "lost", "unanswered", "watchdog", "lost",
                                          "foreign", "lost", "lost",       "lost"};
  ops.tunnel = [&](const tarvContext&, int attempt) {
    auto o = outcome(kinds.at(static_cast<std::size_t>(attempt)));
    o.access = attempt == 4;
    o.opened = attempt == 4;
    if (o.kind == "foreign") o.devices = {{"PHONE9", "device"}, {"WATCH", "offline"}};
    return o;
  };
  auto err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "Проверка устройств не проходит. Сообщите инженеру.");
  EXPECT_EQ(ops.tunnels, 9);
  EXPECT_TRUE(view.hasLine(
      "Видно другое устройство, доступ не открыт:\n   PHONE9  (device)\n   WATCH  (offline)"));
  EXPECT_TRUE(view.hasLine("Программа ADB этого окна перестала работать: доступ остановлен."));
  EXPECT_TRUE(view.hasLine("Программа ADB этого окна не прошла проверку: доступ не открыт."));
  EXPECT_TRUE(view.hasLine("Проверка устройств не успела вовремя: доступ остановлен."));
  EXPECT_EQ(ui.status().Warning, "Программа ADB этого окна не прошла проверку: доступ не открыт.");
  EXPECT_EQ(ui.status().Phase, "reconnecting");
}

TEST_F(DriverTest, ConnectionLossBetweenDeviceEndingsResetsTheirCount) {
  std::vector<std::string> kinds = {"lost", "lost", "lost", "lost", "dropped",
                                    "lost", "lost", "lost", "lost", "closed"};
  ops.tunnel = [&](const tarvContext&, int attempt) {
    return outcome(kinds.at(static_cast<std::size_t>(attempt)));
  };
  EXPECT_FALSE(run());
  EXPECT_EQ(ops.tunnels, 10);
}

TEST_F(DriverTest, TwentyFourQuickLossesAreFatalAndALongRunResetsTheCount) {
  ops.tunnel = [&](const tarvContext&, int attempt) {
    if (attempt == 10) clock.advance(20s);  // one run long enough to reset the count
    auto o = outcome(attempt % 2 ? "dropped" : "mystery");
    o.detail = attempt == 0 ? "relay said bye" : "";
    o.err = tarvError("read: connection reset");
    return o;
  };
  auto err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "Не удаётся восстановить связь с сервером Tarvel. Сообщите инженеру.");
  EXPECT_EQ(ops.tunnels, 11 + 24);
  EXPECT_TRUE(view.hasLine("   relay said bye"));
  EXPECT_TRUE(view.hasLine("   read: connection reset"));
  EXPECT_TRUE(view.hasLine("Связь прервалась, переподключаюсь через 5 секунд..."));
}

TEST_F(DriverTest, RefusedRunsDependOnWhetherAccessWasEverOpen) {
  ops.tunnel = [&](const tarvContext&, int) { return outcome("refused"); };
  auto err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "Сервер Tarvel не принял ключ сеанса. Сообщите инженеру.");

  ops.tunnels = 0;
  ops.tunnel = [&](const tarvContext&, int attempt) {
    auto o = outcome(attempt == 0 ? "dropped" : "refused");
    o.access = attempt == 0;
    return o;
  };
  accessSeen = false;
  EXPECT_FALSE(run());
  EXPECT_TRUE(accessSeen);
  EXPECT_EQ(view.lines.back(), "Сеанс завершён на сервере Tarvel.");
}

TEST_F(DriverTest, FatalAndExpiredOutcomes) {
  ops.tunnel = [&](const tarvContext&, int) {
    auto o = outcome("fatal");
    o.err =
        tarvError("Не удалось остановить ADB этого окна. Закройте окно и перезагрузите компьютер.");
    return o;
  };
  auto err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "Не удалось остановить ADB этого окна. Закройте окно и перезагрузите компьютер.");

  ops.tunnel = [&](const tarvContext&, int) { return outcome("expired"); };
  EXPECT_FALSE(run());
  EXPECT_EQ(view.lines.back(), "Срок сеанса истёк.");
}

TEST_F(DriverTest, DeadlinePassingInAPauseOrAServerStartEndsQuietlyAsExpired) {
  ops.openFn = [&](const tarvContext&) {
    tarvOpenResult reply;
    reply.registration.number = "0002";
    reply.registration.deadline = clock.now() + 30s;
    reply.registration.claimDeadline = clock.now() + 10s;
    return reply;
  };
  ops.tunnel = [&](const tarvContext&, int) {
    clock.advance(28s);
    return outcome("dropped");
  };
  EXPECT_FALSE(run());
  EXPECT_EQ(view.lines.back(), "Срок сеанса истёк.");
  EXPECT_EQ(ops.tunnels, 1);

  ops.start = [&](const tarvContext& ctx) -> tarvResult<std::shared_ptr<tarvAdbServer>> {
    if (ops.starts == 1)
      return std::shared_ptr<tarvAdbServer>(std::make_shared<tarv_test::FakeServer>());
    clock.advance(31s);
    return tarvFail(ctx.errOrCancelled());
  };
  ops.starts = 0;
  ops.tunnels = 0;
  EXPECT_FALSE(run());
  EXPECT_EQ(view.lines.back(), "Срок сеанса истёк.");
  EXPECT_EQ(ops.tunnels, 0);
}

TEST_F(DriverTest, ClosingDuringTheReconnectPauseIsQuiet) {
  ops.tunnel = [&](const tarvContext&, int attempt) {
    if (attempt == 1) resources.stop();
    return outcome("dropped");
  };
  EXPECT_FALSE(run());
  EXPECT_EQ(ops.tunnels, 2);
  EXPECT_EQ(ui.lastNonEmptyLine(), "Связь прервалась, переподключаюсь через 5 секунд...");
}

TEST_F(DriverTest, ScopeAdmissionErrorInTheLoopStopsThatServer) {
  ops.scope = [&](const tarvContext&,
                  tarvDuration longest) -> tarvResult<std::vector<std::string>> {
    if (longest > 0s) return std::vector<std::string>{"SCOPE1"};
    return tarvFail("ADB не отвечает. Сообщите инженеру.");
  };
  auto err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "ADB не отвечает. Сообщите инженеру.");
  ASSERT_EQ(ops.servers.size(), 2u);
  EXPECT_GE(ops.servers[1]->stops, 1);
}

}  // namespace
