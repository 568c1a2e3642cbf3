#include "session/kit.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "platform/file.h"
#include "platform/testing/scoped_env.h"
#include "session/testing/recording_view.h"
#include "session/testing/scripted_ops.h"

namespace {

using tarv_test::readFile;

// A configuration that decodes: the build's own. Standard error may still point into the folder
// when it goes (Windows keeps such files); the folder's removal ignores that.
class KitTest : public ::testing::Test {
 protected:
  tarv_test::TempFolder folder{"tarv-kit-"};
  const std::filesystem::path& root = folder.path();
  tarv_test::ScopedEnv localAppData{"LOCALAPPDATA", tarvPathText(root)};
};

TEST_F(KitTest, SecondKitEmptiesTheErrorFileButNeverTouchesTheRunningLog) {
  tarvKitHandles first;
  auto prepared = tarvPrepareKit(first, tarvBuiltInConfig());
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(prepared->workDir, root / "Tarvel" / "service");
  std::fputs("running kit's line\n", first.logFile.get());
  std::fflush(first.logFile.get());
  tarv_test::writeFile(prepared->workDir / "last-session.err", "old error output");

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
  const tarv_test::ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  tarvKitHandles handles;
  auto prepared = tarvPrepareKit(handles, tarvBuiltInConfig());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(), "не найден каталог LOCALAPPDATA");
  EXPECT_TRUE(std::filesystem::is_empty(root));
  const tarv_test::ScopedEnv empty("LOCALAPPDATA", "");
  EXPECT_FALSE(tarvWorkDir());
}

TEST_F(KitTest, ABrokenConfigurationComesFirst) {
  tarvKitHandles handles;
  auto prepared = tarvPrepareKit(handles, "");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(), "комплект собран без конфигурации. Сообщите инженеру");
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

// The session task over scripted operations, with no work folder or configuration.
class SessionTask : public ::testing::Test {
 protected:
  int run(tarvSignal* sessionDone) {
    return tarvSessionTask(tarvSessionTaskArgs{.resources = resources,
                                               .workDir = {},
                                               .ui = ui,
                                               .config = {},
                                               .sessionDone = sessionDone,
                                               .view = &view,
                                               .ops = &ops});
  }

  tarvManualClock clock;
  tarv_test::RecordingView view;
  tarvUI ui{&view, clock};
  tarvResources resources{clock};
  tarv_test::ScriptedOps ops{clock};
};

TEST_F(SessionTask, AFaultIsLoggedWithItsStackAndServersAreStillStopped) {
  ops.scope = [](const tarvContext&, tarvDuration) -> tarvResult<std::vector<std::string>> {
    throw std::runtime_error("boom\nsecond line");
  };
  tarvSignal done;
  EXPECT_EQ(run(&done), 1);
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

TEST_F(SessionTask, AServerThatWillNotStopMakesTheEndFailed) {
  ops.scope = [&](const tarvContext&, tarvDuration) -> tarvResult<std::vector<std::string>> {
    ops.servers[0]->stoppable = false;
    resources.stop();
    return tarvFail(tarvCancelledError());
  };
  EXPECT_EQ(run(nullptr), 1);
  EXPECT_EQ(view.doneCalls, (std::vector<std::pair<int, bool>>{{1, false}}));
  EXPECT_EQ(ui.status().State, kTarvServerNotStoppedText);
}

}  // namespace
