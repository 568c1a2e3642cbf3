#include "session/kit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/env.h"
#include "session/session_test_support.h"

namespace {

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A configuration that decodes: the build's own.
class KitTest : public ::testing::Test {
 protected:
  KitTest() {
    root = std::filesystem::temp_directory_path() /
           ("tarv-kit-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    EXPECT_TRUE(tarvSetEnv("LOCALAPPDATA", tarvPathText(root)));
  }
  // Standard error may still point into the folder (Windows keeps such files), so no throw.
  ~KitTest() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
};

TEST_F(KitTest, SecondKitEmptiesTheErrorFileButNeverTouchesTheRunningLog) {
  tarvKitHandles first;
  auto prepared = tarvPrepareKit(first, tarvBuiltInConfig());
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(prepared->workDir, root / "Tarvel" / "service");
  std::fputs("running kit's line\n", first.logFile.get());
  std::fflush(first.logFile.get());
  { std::ofstream(prepared->workDir / "last-session.err") << "old error output"; }

  // Another thread, since a Windows mutex is re-entrant for the thread that holds it.
  tarvResult<tarvPreparedKit> second = tarvFail("not run");
  tarvKitHandles secondHandles;
  std::thread([&] { second = tarvPrepareKit(secondHandles, tarvBuiltInConfig()); }).join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Комплект уже запущен на этом компьютере.");
  EXPECT_FALSE(secondHandles.logFile);
  EXPECT_FALSE(secondHandles.release);
  EXPECT_EQ(readFile(prepared->workDir / "last-session.log"), "running kit's line\n");
  EXPECT_EQ(readFile(prepared->workDir / "last-session.err"), "");

  first.release();
  tarvKitHandles third;
  std::thread([&] { second = tarvPrepareKit(third, tarvBuiltInConfig()); }).join();
  EXPECT_TRUE(second);
  std::thread([&] { third.release(); }).join();
}

TEST_F(KitTest, WithoutLocalAppDataNothingIsCreated) {
  ASSERT_TRUE(tarvUnsetEnv("LOCALAPPDATA"));
  tarvKitHandles handles;
  auto prepared = tarvPrepareKit(handles, tarvBuiltInConfig());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(), "не найден каталог LOCALAPPDATA");
  EXPECT_TRUE(std::filesystem::is_empty(root));
  ASSERT_TRUE(tarvSetEnv("LOCALAPPDATA", ""));
  EXPECT_FALSE(tarvWorkDir());
}

TEST_F(KitTest, ABrokenConfigurationComesFirst) {
  tarvKitHandles handles;
  auto prepared = tarvPrepareKit(handles, "");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(), "комплект собран без конфигурации. Сообщите инженеру");
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

TEST(SessionTask, AFaultIsLoggedWithItsStackAndServersAreStillStopped) {
  tarvManualClock clock;
  tarvRecordingView view;
  tarvUI ui(&view, clock);
  tarvResources resources(clock);
  tarvScriptedOps ops(clock);
  ops.scope = [](const tarvContext&, tarvDuration) -> tarvResult<std::vector<std::string>> {
    throw std::runtime_error("boom\nsecond line");
  };
  tarvSignal done;
  const int code = tarvSessionTask(tarvSessionTaskArgs{.resources = resources,
                                                       .workDir = {},
                                                       .ui = ui,
                                                       .config = {},
                                                       .sessionDone = &done,
                                                       .view = &view,
                                                       .ops = &ops});
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(done.closed());
  EXPECT_EQ(view.doneCalls, (std::vector<std::pair<int, bool>>{{1, true}}));
  ASSERT_EQ(ops.servers.size(), 1u);
  EXPECT_GE(ops.servers[0]->stops, 1);
  EXPECT_TRUE(resources.ctx().done());
  const tarvUIStatus s = ui.status();
  EXPECT_EQ(s.State, "Внутренняя ошибка комплекта. Сообщите инженеру. boom");
  EXPECT_TRUE(s.Finished && s.Failed);
  bool panicLogged = false;
  for (const auto& line : view.lines) {
    if (line.rfind("panic: boom\nsecond line\n", 0) == 0 && line.size() > 30) panicLogged = true;
  }
  EXPECT_TRUE(panicLogged);
}

TEST(SessionTask, AServerThatWillNotStopMakesTheEndFailed) {
  tarvManualClock clock;
  tarvRecordingView view;
  tarvUI ui(&view, clock);
  tarvResources resources(clock);
  tarvScriptedOps ops(clock);
  ops.scope = [&](const tarvContext&, tarvDuration) -> tarvResult<std::vector<std::string>> {
    ops.servers[0]->stoppable = false;
    resources.stop();
    return tarvFail(tarvCancelledError());
  };
  const int code = tarvSessionTask(tarvSessionTaskArgs{.resources = resources,
                                                       .workDir = {},
                                                       .ui = ui,
                                                       .config = {},
                                                       .sessionDone = nullptr,
                                                       .view = &view,
                                                       .ops = &ops});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(view.doneCalls, (std::vector<std::pair<int, bool>>{{1, false}}));
  EXPECT_EQ(ui.status().State, "Не удалось остановить ADB этого окна. Перезагрузите компьютер.");
}

}  // namespace
