#include "relay/action_log.h"

#include <chrono>

#include "base/technical_text.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRepeatWindow = 1s;

std::string_view sentence(const tarvAdbAction& a) {
  if (a.kind == "shell") {
    return a.text.empty() ? "Инженер открыл командную строку прицела:"
                          : "Инженер выполнил команду на прицеле:";
  }
  if (a.kind == "push") return "Инженер записывает файл на прицел:";
  if (a.kind == "pull") return "Инженер читает файл с прицела:";
  if (a.kind == "list") return "Инженер смотрит папку на прицеле:";
  if (a.kind == "stat") return "Инженер проверяет путь на прицеле:";
  if (a.kind == "forward") return "Инженер открыл переадресацию с этого компьютера на прицел:";
  if (a.kind == "reverse") return "Инженер открыл переадресацию с прицела на этот компьютер:";
  if (a.kind == "unforward") return "Инженер закрыл переадресацию с этого компьютера на прицел:";
  if (a.kind == "unreverse") return "Инженер закрыл переадресацию с прицела на этот компьютер:";
  if (a.kind == "refused") return "Окно отклонило запрос инженера:";
  if (a.kind == "server") return "Инженер обратился к программе ADB этого окна:";
  return "Инженер обратился к службе прицела:";
}

std::string times(int n) {
  const int tens = n % 100;
  const int ones = n % 10;
  const char* word = "раз";
  if ((tens < 12 || tens > 14) && ones >= 2 && ones <= 4) word = "раза";
  return std::to_string(n) + " " + word;
}

}  // namespace

std::string tarvActionLine(const tarvAdbAction& action) {
  std::string text = action.text;
  if (text.empty()) {
    if (action.kind == "shell") text = "shell";
    if (action.kind == "unforward" || action.kind == "unreverse") text = "все";
  }
  // One line whatever the engineer sent: a line feed in a command must not look like the kit's
  // own line in the log, nor a long one push the window's history out.
  return std::string(sentence(action)) + "\n" + tarvTechnicalLine(text);
}

void tarvActionLog::add(const std::string& line) {
  const tarvSteadyTime now = clock_.steadyNow();
  if (line == last_ && now - shown_ < kRepeatWindow) {
    ++repeats_;
    return;
  }
  tell();
  ui_.println(line);
  last_ = line;
  shown_ = now;
}

void tarvActionLog::tick() {
  if (repeats_ > 0 && clock_.steadyNow() - shown_ >= kRepeatWindow) tell();
}

void tarvActionLog::tell() {
  if (repeats_ == 0) return;
  ui_.println("То же ещё " + times(repeats_) + ".");
  repeats_ = 0;
}
