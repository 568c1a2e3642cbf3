#include "relay/action_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/manual_clock.h"

namespace {

using namespace std::chrono_literals;

class Lines final : public tarvReporter {
 public:
  void println(std::string_view text) override { lines.emplace_back(text); }
  void setState(std::string_view, std::string_view) override {}
  void warn(std::string_view) override {}
  std::vector<std::string> lines;
};

TEST(ActionLine, TellsTheOwnerWhatTheEngineerDid) {
  const struct {
    tarvAdbAction action;
    std::string line;
  } cases[] = {
      {{"shell", "getprop ro.product.model"},
       "Инженер выполнил команду на прицеле:\n   getprop ro.product.model"},
      {{"shell", ""}, "Инженер открыл командную строку прицела:\n   shell"},
      {{"push", "/sdcard/a.txt"}, "Инженер записывает файл на прицел:\n   /sdcard/a.txt"},
      {{"pull", "/sdcard/a.txt"}, "Инженер читает файл с прицела:\n   /sdcard/a.txt"},
      {{"forward", "tcp:7100 -> tcp:7200"},
       "Инженер открыл переадресацию с этого компьютера на прицел:\n   tcp:7100 -> tcp:7200"},
      {{"reverse", "tcp:7300 -> tcp:7400"},
       "Инженер открыл переадресацию с прицела на этот компьютер:\n   tcp:7300 -> tcp:7400"},
      {{"refused", "host:connect:127.0.0.2:5555: refused by the Tarvel kit"},
       "Окно отклонило запрос инженера:\n   host:connect:127.0.0.2:5555: refused by the Tarvel "
       "kit"},
      // The engineer's line feeds must not make lines that look like the kit's own.
      {{"shell", "echo a\n2026-01-01 00:00:00 Доступ закрыт\r\x7f"},
       "Инженер выполнил команду на прицеле:\n   echo a\\x0a2026-01-01 00:00:00 Доступ "
       "закрыт\\x0d\\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(tarvActionLine(c.action), c.line);
}

TEST(ActionLog, RepeatsWithinASecondAreCountedOnOneLine) {
  tarvManualClock clock;
  Lines ui;
  {
    tarvActionLog log(ui, clock);
    for (int i = 0; i < 5; ++i) log.add("a");
    log.tick();  // the second has not passed: nothing yet
    EXPECT_EQ(ui.lines, (std::vector<std::string>{"a"}));
    clock.advance(1s);
    log.tick();
    log.add("a");  // a new second: shown again
    log.add("a");
    log.add("b");  // another line tells the count first
    log.add("a");
    log.add("a");
    log.add("a");
  }  // the end tells the last count
  EXPECT_EQ(ui.lines, (std::vector<std::string>{"a", "То же ещё 4 раза.", "a", "То же ещё 1 раз.",
                                                "b", "a", "То же ещё 2 раза."}));
}

TEST(ActionLog, CountsAreToldInTheRightForm) {
  tarvManualClock clock;
  Lines ui;
  for (int n : {5, 11, 21, 22, 112}) {
    tarvActionLog log(ui, clock);
    for (int i = 0; i <= n; ++i) log.add("x");
  }
  EXPECT_EQ(ui.lines, (std::vector<std::string>{"x", "То же ещё 5 раз.", "x", "То же ещё 11 раз.",
                                                "x", "То же ещё 21 раз.", "x", "То же ещё 22 раза.",
                                                "x", "То же ещё 112 раз."}));
}

}  // namespace
