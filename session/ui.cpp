#include "session/ui.h"

#include <vector>

#include "platform/local_time.h"

#ifndef TARV_KIT_VERSION
#error "TARV_KIT_VERSION comes from the build"
#endif

namespace {
// CR LF becomes LF, then every LF splits; the empty text is one empty piece.
std::vector<std::string> splitLines(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    flat += text[i];
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto lf = flat.find('\n', start);
    if (lf == std::string::npos) {
      pieces.push_back(flat.substr(start));
      return pieces;
    }
    pieces.push_back(flat.substr(start, lf - start));
    start = lf + 1;
  }
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}
}  // namespace

std::string_view tarvKitVersion() {
  return TARV_KIT_VERSION;
}

tarvUI::tarvUI(tarvView* view, tarvClock& clock) : view_(view), clock_(clock) {
  status_.Phase = "prepare";
  status_.State = kTarvPreparingText;
}

void tarvUI::tarvSetLog(std::FILE* log) {
  std::lock_guard lock(mu_);
  if (log_ && logMissed_ > 0) {
    const std::string line = tarvFormatLogTime(clock_.now()) + " " +
                             std::string(kTarvLogMissedText) + std::to_string(logMissed_) + ".\n";
    std::fwrite(line.data(), 1, line.size(), log_);
    std::fflush(log_);
  }
  log_ = log;
  logWritten_ = 0;
  logMissed_ = 0;
}

void tarvUI::tarvWriteLogLocked(std::string_view text) {
  if (!log_) return;
  const std::string stamp = tarvFormatLogTime(clock_.now());
  for (const auto& piece : splitLines(text)) {
    // Byte for byte: a NUL from the relay must not cut the line short.
    std::string line = stamp + " " + piece + "\n";
    // Room stays for the two notes, so the file never passes the cap.
    constexpr std::size_t kNotesRoom = 512;
    if (logMissed_ > 0 || logWritten_ + line.size() > kLogFileCap - kNotesRoom) {
      // Whatever the engineer floods the log with, the file stays within its cap and says so.
      if (logMissed_++ > 0) continue;
      line = stamp + " " + std::string(kTarvLogCappedText) + "\n";
    }
    std::fwrite(line.data(), 1, line.size(), log_);
    logWritten_ += line.size();
  }
  std::fflush(log_);
}

void tarvUI::println(std::string_view text) {
  {
    std::lock_guard lock(mu_);
    tarvWriteLogLocked(text);
    for (const auto& piece : splitLines(text)) {
      const auto trimmed = trimSpace(piece);
      if (!trimmed.empty()) lastLine_ = trimmed;
    }
  }
  if (view_) view_->tarvLine(std::string(text));
}

void tarvUI::tarvUpdateStatus(const std::function<void(tarvUIStatus&)>& change) {
  tarvUIStatus copy;
  {
    std::lock_guard lock(mu_);
    change(status_);
    copy = status_;
  }
  if (view_) view_->tarvStatus(copy);
}

void tarvUI::setState(std::string_view phase, std::string_view state) {
  tarvUpdateStatus([&](tarvUIStatus& s) {
    s.Phase = phase;
    s.State = state;
  });
}

void tarvUI::setSession(std::string_view number, tarvTime claimDeadline) {
  const tarvTime now = clock_.now();
  tarvUpdateStatus([&](tarvUIStatus& s) {
    s.Phase = "waiting-claim";
    s.Session = number;
    s.ClaimDeadline = claimDeadline;
    s.State = tarvClaimStateText(claimDeadline, now);
  });
}

void tarvUI::step(std::string_view title) {
  println("\n== " + std::string(title));
}

void tarvUI::warn(std::string_view text) {
  tarvUpdateStatus([&](tarvUIStatus& s) { s.Warning = text; });
  if (!text.empty()) println(text);
}

void tarvUI::finish(std::string_view message, bool failed) {
  tarvUpdateStatus([&](tarvUIStatus& s) {
    s.Phase = "finished";
    s.State = message;
    s.Finished = true;
    s.Failed = failed;
  });
}

std::string tarvUI::lastNonEmptyLine() const {
  std::lock_guard lock(mu_);
  return lastLine_;
}

tarvUIStatus tarvUI::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

std::string tarvClaimStateText(tarvTime claimDeadline, tarvTime now) {
  using std::chrono::minutes;
  const auto left = claimDeadline - now;
  long long mins = 0;
  if (left > tarvDuration::zero()) {
    mins = std::chrono::duration_cast<minutes>(left).count();
    if (left % minutes(1) != tarvDuration::zero()) ++mins;
  }
  return "Ожидаю, пока инженер Tarvel примет сеанс. Срок — до " + tarvFormatClock(claimDeadline) +
         " (осталось " + std::to_string(mins) + " мин).";
}

std::string tarvAcceptedStateText(std::string_view number, tarvTime deadline) {
  return "Инженер Tarvel принял сеанс " + std::string(number) + ". Сеанс действует до " +
         tarvFormatDateTime(deadline) + " по времени этого компьютера.";
}

std::string tarvTermsText() {
  return std::string(
             "Инженер Tarvel получит через интернет доступ к прицелу, подключённому к этому "
             "компьютеру по USB:\n"
             " - выполнять на прицеле команды и читать и записывать на нём файлы, включая ваши "
             "фото и видео;\n"
             " - пользоваться отдельной программой ADB, которую запустит это окно. Через неё можно "
             "обратиться\n"
             "   к другим устройствам Android на этом компьютере и в вашей сети и открыть на "
             "компьютере\n"
             "   сетевые переадресации для прицела. Окно не откроет доступ, пока видно другое "
             "устройство,\n"
             "   и примерно через 5 секунд остановит доступ и эту программу ADB, если оно "
             "появится.\n"
             "   Файлы самого компьютера инженеру недоступны.\n"
             "Доступ действует, пока открыто это окно, и не дольше срока сеанса (обычно 4 часа).\n"
             "Закрыть доступ можно в любой момент: ") +
         std::string(kTarvCloseHint) +
         ".\n"
         "Доступ откроется, только когда вы назовёте инженеру номер сеанса. Закройте окно, если "
         "не согласны.";
}

std::string tarvWindowTitle() {
  return "Tarvel — сервисное подключение к прицелу (версия " + std::string(tarvKitVersion()) + ")";
}
