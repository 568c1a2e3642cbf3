// Clearing a leftover server off the private port, over real processes of the fake adb and the
// real listener table, and the table's faults through replaced calls.

#include "adb/leftover_server.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "adb/port_open.h"
#include "adb/testing/bare_server.h"
#include "adb/testing/fake_adb.h"
#include "base/testing/wait.h"
#include "platform/file.h"
#include "platform/port_owners.h"
#include "platform/process.h"
#include "platform/testing/free_port.h"

namespace {

using namespace std::chrono_literals;
using tarv_test::FakeAdb;

TEST(LeftoverServer, NothingListeningSucceedsAfterOneRead) {
  int reads = 0;
  int opens = 0;
  tarvLeftoverOps ops = tarvRealLeftoverOps();
  auto real = ops.portOwners;
  ops.portOwners = [&](int port) {
    ++reads;
    return real(port);
  };
  ops.open = [&](int pid) {
    ++opens;
    return tarvOpenForTermination(pid);
  };
  EXPECT_TRUE(
      tarvClearLeftoverServer(tarv_test::freePort(), "C:\\kit\\platform-tools\\adb.exe", ops)
          .has_value());
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(opens, 0);
}

// A leftover server read from the real listener table: the kit's own adb (found by its image
// path) is ended and the port freed; an adb of another folder keeps running and is named by
// its real process id.
TEST(LeftoverServer, TheListenerInTheTableIsEndedOnlyWhenItIsTheKitsAdb) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "the kit's adb" : "another folder's adb");
    FakeAdb kit("server=listen\n");
    FakeAdb other("server=listen\n");
    const int port = tarv_test::freePort();
    auto started = tarv_test::startBareServer(own ? kit.adb() : other.adb(), port);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    const tarv_test::BareServer& leftover = *started;
    ASSERT_TRUE(tarv_test::waitUntil([&] { return tarvPortOpen(port); }));
    ASSERT_EQ(tarvPortOwners(port).value(), std::vector<int>{leftover->pid()});

    auto cleared = tarvClearLeftoverServer(port, kit.adb());
    if (own) {
      ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
      EXPECT_TRUE(leftover->wait(20s).has_value());
      EXPECT_TRUE(tarvPortOwners(port).value().empty());
      EXPECT_FALSE(tarvPortOpen(port));
    } else {
      ASSERT_FALSE(cleared.has_value());
      EXPECT_EQ(cleared.error().message(),
                "Порт " + std::to_string(port) + " занят другой программой (процесс " +
                    std::to_string(leftover->pid()) + "). Сообщите инженеру.");
      EXPECT_FALSE(leftover->wait(300ms).has_value());
      EXPECT_TRUE(tarvPortOpen(port));
    }
  }
}

TEST(LeftoverServer, FaultsNoRealPeerShows) {
  struct Case {
    const char* name;
    tarvResult<std::vector<int>> owners;
    bool openRefused;
    std::string want;
  };
  const Case cases[] = {
      {"table unreadable", tarvFail("invalid TCP table"), false,
       "Windows не сообщает, кто занимает порт 15037. Сообщите инженеру."},
      {"owner refuses to be opened", std::vector<int>{4242}, true,
       "Порт 15037 занят другой программой (процесс 4242). Сообщите инженеру."},
  };
  for (const auto& c : cases) {
    tarvLeftoverOps ops = tarvRealLeftoverOps();
    ops.portOwners = [&](int) { return c.owners; };
    ops.open = [&](int pid) -> tarvResult<std::unique_ptr<tarvOpenedProcess>> {
      if (c.openRefused) return tarvFail("access denied");
      return tarvOpenForTermination(pid);
    };
    auto got = tarvClearLeftoverServer(15037, "C:\\kit\\adb.exe", ops);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

TEST(LeftoverServer, APortStillTakenAfterTwentyReads) {
  FakeAdb fake("server=idle\n");
  auto cmd = tarv_test::startBareServer(fake.adb(), 1);
  ASSERT_TRUE(cmd.has_value());
  const int pid = (*cmd)->pid();
  int reads = 0;
  int pauses = 0;
  tarvLeftoverOps ops = tarvRealLeftoverOps();
  // The table keeps naming the process after it was terminated.
  ops.portOwners = [&](int) -> tarvResult<std::vector<int>> {
    ++reads;
    return std::vector<int>{pid};
  };
  ops.pause = [&](tarvDuration d) {
    EXPECT_EQ(d, 250ms);
    ++pauses;
  };
  auto got = tarvClearLeftoverServer(15037, fake.adb(), ops);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "Не удалось освободить порт 15037. Перезагрузите компьютер и запустите снова.");
  EXPECT_EQ(reads, 21);
  EXPECT_EQ(pauses, 20);
  EXPECT_TRUE((*cmd)->wait(0s).has_value());  // it was our adb, so it was terminated
}

TEST(LeftoverServer, AnotherProgramIsNeverTerminated) {
  FakeAdb kit;
  FakeAdb other("server=idle\n");
  auto cmd = tarv_test::startBareServer(other.adb(), 1);
  ASSERT_TRUE(cmd.has_value());
  const int pid = (*cmd)->pid();
  tarvLeftoverOps ops = tarvRealLeftoverOps();
  // Two owners: the kit's own adb would qualify, the other one does not, so neither goes.
  FakeAdb ownCopy("server=idle\n");
  auto own = tarv_test::startBareServer(ownCopy.adb(), 1);
  ASSERT_TRUE(own.has_value());
  const int ownPid = (*own)->pid();
  ops.portOwners = [&](int) -> tarvResult<std::vector<int>> {
    return std::vector<int>{ownPid, pid};
  };
  auto got = tarvClearLeftoverServer(15037, ownCopy.adb(), ops);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Порт 15037 занят другой программой (процесс " +
                                       std::to_string(pid) + "). Сообщите инженеру.");
  EXPECT_FALSE((*cmd)->wait(300ms).has_value());
  EXPECT_FALSE((*own)->wait(0s).has_value());
}

TEST(LeftoverServer, PathsEqualUpToCaseAndDotElements) {
  FakeAdb fake("server=idle\n");
  auto cmd = tarv_test::startBareServer(fake.adb(), 1);
  ASSERT_TRUE(cmd.has_value());
  const int pid = (*cmd)->pid();
  bool terminated = false;
  tarvLeftoverOps ops = tarvRealLeftoverOps();
  ops.portOwners = [&](int) -> tarvResult<std::vector<int>> {
    terminated = (*cmd)->wait(0s).has_value();
    return terminated ? std::vector<int>{} : std::vector<int>{pid};
  };
  std::string expected =
      tarvPathText(fake.adb().parent_path()) + "/./" + tarvPathText(fake.adb().filename());
  std::transform(expected.begin(), expected.end(), expected.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  auto got = tarvClearLeftoverServer(15037, tarvPath(expected), ops);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(terminated);
}

}  // namespace
