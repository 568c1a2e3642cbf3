#pragma once
// The status and log model: the one channel through which the session speaks to the owner.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/reporter.h"

// The status record, passed by value.
struct tarvUIStatus {
  std::string Phase;
  std::string Session;
  std::string State;
  std::string Warning;
  tarvTime ClaimDeadline{};  // the zero instant until registered
  bool Finished = false;
  bool Failed = false;

  friend bool operator==(const tarvUIStatus&, const tarvUIStatus&) = default;
};

// What the model writes to. Called from whichever task printed, never with a model lock held.
class tarvView {
 public:
  virtual ~tarvView() = default;
  // The session has ended; called by the session task itself, never by the model.
  virtual void tarvDone(int exitCode, bool stopped) = 0;
  // One println's text, unchanged (it may hold several lines).
  virtual void tarvLine(const std::string& text) = 0;
  // A copy of the status after a change.
  virtual void tarvStatus(const tarvUIStatus& status) = 0;
};

// One per program run, shared by the window thread and the session's tasks; every method is
// thread-safe and none blocks beyond a log write. It writes the log but never opens or closes it.
class tarvUI final : public tarvReporter {
 public:
  // Starts in phase "prepare", state "Подготовка…". The view may be null and outlives the model.
  explicit tarvUI(tarvView* view, tarvClock& clock = tarvSystemClock());
  tarvUI(const tarvUI&) = delete;
  tarvUI& operator=(const tarvUI&) = delete;

  // The most bytes one session writes to its log file; further lines are only counted.
  static constexpr std::size_t kLogFileCap = 4 * 1024 * 1024;

  // Attaches (or, with null, detaches) the session log; the caller keeps owning the file. A log
  // that reached its cap is told how many lines it missed before it goes.
  void tarvSetLog(std::FILE* log);
  void println(std::string_view text) override;
  void tarvUpdateStatus(const std::function<void(tarvUIStatus&)>& change);
  void setState(std::string_view phase, std::string_view state) override;
  void setSession(std::string_view number, tarvTime claimDeadline);
  void step(std::string_view title);
  void warn(std::string_view text) override;
  void finish(std::string_view message, bool failed);
  [[nodiscard]] std::string lastNonEmptyLine() const;
  [[nodiscard]] tarvUIStatus status() const;
  [[nodiscard]] tarvClock& clock() const { return clock_; }

 private:
  void tarvWriteLogLocked(std::string_view text);

  tarvView* const view_;
  tarvClock& clock_;
  mutable std::mutex mu_;
  std::FILE* log_ = nullptr;
  std::size_t logWritten_ = 0;  // bytes written to log_
  std::size_t logMissed_ = 0;   // lines not written since the cap
  tarvUIStatus status_;
  std::string lastLine_;
};

// The fixed texts the session shows.
[[nodiscard]] std::string tarvClaimStateText(tarvTime claimDeadline, tarvTime now);
[[nodiscard]] std::string tarvAcceptedStateText(std::string_view number, tarvTime deadline);
[[nodiscard]] std::string tarvTermsText();
[[nodiscard]] std::string tarvWindowTitle();
// The kit's version, fixed by the build.
[[nodiscard]] std::string_view tarvKitVersion();
// The close hint that several texts share.
// The state line before the session says anything.
inline constexpr std::string_view kTarvPreparingText = "Подготовка…";
inline constexpr std::string_view kTarvCloseHint = "нажмите «Закрыть» или закройте окно";
// The session log's lines when it reaches its cap, and when it is detached after that.
inline constexpr std::string_view kTarvLogCappedText =
    "Журнал сеанса достиг 4 МБ: дальше строки в файл не пишутся, только считаются.";
inline constexpr std::string_view kTarvLogMissedText = "Строк не записано в файл журнала: ";
