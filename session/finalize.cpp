#include "session/finalize.h"

#include "relay/owner_texts.h"

namespace {

bool quiet(const std::optional<tarvError>& e) {
  return !e || e->isCancelled() || e->isDeadline() || e->isEof();
}

// Two log lines, but one request: the state line shows both.
constexpr const char* kPowerCycleFirst =
    "Сеанс завершён. Выключите и снова включите прицел кнопкой питания:";
constexpr const char* kPowerCycleSecond = "так на самом приборе закрывается сервисный доступ.";
}  // namespace

tarvFinalResult tarvFinalize(tarvUI& ui, const std::optional<tarvError>& result, bool stopped,
                             bool powerCycleNote) {
  const bool loud = !quiet(result);
  if (loud) ui.println("\n" + result->message());
  if (!stopped) ui.println(std::string("\n") + kTarvServerNotStoppedText);
  if (powerCycleNote) {
    ui.println(std::string("\n") + kPowerCycleFirst);
    ui.println(kPowerCycleSecond);
  }

  std::string message;
  if (loud) message = result->message();
  if (!stopped) message += (message.empty() ? "" : "\n") + std::string(kTarvServerNotStoppedText);
  if (message.empty()) {
    if (powerCycleNote) {
      message = std::string(kPowerCycleFirst) + "\n" + kPowerCycleSecond;
    } else if (result && result->isCancelled()) {
      message = kTarvSessionEndedText;
    } else {
      message = ui.lastNonEmptyLine();
      if (message.empty()) message = kTarvSessionEndedText;
    }
  }

  tarvFinalResult out;
  out.stopped = stopped;
  out.failed = !stopped || (result && !result->isCancelled() && !result->isEof());
  out.exitCode = out.failed ? 1 : 0;
  out.message = message;
  ui.finish(message, out.failed);
  return out;
}
