#include "session/finalize.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "session/testing/recording_view.h"

namespace {

TEST(Finalize, MessagesFailuresAndExitCodes) {
  struct Case {
    const char* name;
    std::optional<tarvError> err;
    bool stopped;
    bool note;
    std::string lastLine;
    std::string message;
    bool failed;
    std::vector<std::string> logged;
  };
  const std::string notStopped = kTarvServerNotStoppedText;
  // The state line shows the whole request, not only its last log line.
  const std::string powerCycle =
      "Сеанс завершён. Выключите и снова включите прицел кнопкой питания:\n"
      "так на самом приборе закрывается сервисный доступ.";
  const std::vector<std::string> powerCycleLogged = {
      "\nСеанс завершён. Выключите и снова включите прицел кнопкой питания:",
      "так на самом приборе закрывается сервисный доступ."};
  const std::vector<Case> cases = {
      {"clean",
       std::nullopt,
       true,
       false,
       "  Инженер завершил сеанс. ",
       "Инженер завершил сеанс.",
       false,
       {}},
      {"nothing logged", std::nullopt, true, false, "", "Сеанс завершён.", false, {}},
      {"loud",
       tarvError("ADB не отвечает. Сообщите инженеру."),
       true,
       false,
       "x",
       "ADB не отвечает. Сообщите инженеру.",
       true,
       {"\nADB не отвечает. Сообщите инженеру."}},
      {"cancelled, not stopped",
       tarvCancelledError(),
       false,
       false,
       "x",
       notStopped,
       true,
       {"\n" + notStopped}},
      {"cancelled", tarvCancelledError(), true, false, "x", "Сеанс завершён.", false, {}},
      {"wrapped deadline",
       tarvWrap("claim", tarvDeadlineError()),
       true,
       false,
       "last",
       "last",
       true,
       {}},
      {"eof", tarvEofError(), true, false, "last", "last", false, {}},
      {"note", std::nullopt, true, true, "x", powerCycle, false, powerCycleLogged},
      {"note after a close", tarvCancelledError(), true, true, "x", powerCycle, false,
       powerCycleLogged},
      {"note after a failure",
       tarvError("E"),
       true,
       true,
       "x",
       "E",
       true,
       {"\nE", powerCycleLogged[0], powerCycleLogged[1]}},
      {"loud and not stopped",
       tarvError("E"),
       false,
       false,
       "x",
       "E\n" + notStopped,
       true,
       {"\nE", "\n" + notStopped}},
  };
  for (const auto& c : cases) {
    tarvManualClock clock;
    tarv_test::RecordingView view;
    tarvUI ui(&view, clock);
    if (!c.lastLine.empty()) ui.println(c.lastLine);
    const std::size_t before = view.lines.size();
    const tarvFinalResult r = tarvFinalize(ui, c.err, c.stopped, c.note);
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(r.failed, c.failed) << c.name;
    EXPECT_EQ(r.exitCode, c.failed ? 1 : 0) << c.name;
    EXPECT_EQ(
        std::vector<std::string>(view.lines.begin() + static_cast<long>(before), view.lines.end()),
        c.logged)
        << c.name;
    const tarvUIStatus s = ui.status();
    EXPECT_EQ(s.Phase, "finished") << c.name;
    EXPECT_EQ(s.State, c.message) << c.name;
    EXPECT_TRUE(s.Finished) << c.name;
    EXPECT_EQ(s.Failed, c.failed) << c.name;
  }
}

}  // namespace
