#include "session/driver.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>

#include "base/sleep.h"
#include "base/technical_text.h"
#include "platform/local_time.h"
#include "platform/tree_removal.h"
#include "relay/owner_texts.h"

namespace {
using namespace std::chrono_literals;

const char* const kChecking = "Проверка компонентов";
const char* const kStartingAdb = "Запуск ADB";
const char* const kScopeWait = "Ожидаю прицел. Подключите его кабелем USB к компьютеру.";

// Compared on the system's own form of the name: a name that has no UTF-8 form is still seen.
template <class Char>
bool startsWithSession(const std::basic_string<Char>& name) {
  constexpr std::string_view prefix = "session-";
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const Char c = name[i];
    const Char lower = (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
    if (lower != static_cast<Char>(prefix[i])) return false;
  }
  return true;
}

// Best effort: a listing error ends the step, a removal error leaves that entry. A link named
// session-… is removed as a link, never its target's content.
void removeSessionLeftovers(const std::filesystem::path& workDir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(workDir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!startsWithSession(path.filename().native())) continue;
    std::error_code typeError;
    const auto status = it->symlink_status(typeError);
    if (typeError) continue;
    if (std::filesystem::is_symlink(status)) {
      std::filesystem::remove(path, typeError);
    } else if (std::filesystem::is_directory(status)) {
      (void)tarvRemoveTree(path);
    }
  }
}

std::string openRefusalMessage(const std::string& reason) {
  if (reason == "busy") return "Сервер Tarvel занят. Подождите минуту и запустите программу снова.";
  if (reason == "bad-key") return std::string(kTarvKeyRefusedText);
  if (reason == "bad-request")
    return "Сервер Tarvel не принял запрос комплекта. Сообщите инженеру.";
  return {};
}

std::string deviceCheckFirstLine(const tarvTunnelOutcome& o) {
  if (o.kind == kTarvOutcomeWatchdog)
    return "Проверка устройств не успела вовремя: доступ остановлен.";
  if (o.opened) {
    if (o.kind == kTarvOutcomeLost)
      return "Программа ADB этого окна перестала работать: доступ остановлен.";
    if (o.kind == kTarvOutcomeUnanswered) return "ADB не ответил вовремя: доступ остановлен.";
    return "Появилось другое устройство, доступ инженера остановлен:";
  }
  if (o.kind == kTarvOutcomeForeign) return "Видно другое устройство, доступ не открыт:";
  return "Программа ADB этого окна не прошла проверку: доступ не открыт.";
}

bool isDeviceCheckEnding(const std::string& kind) {
  return kind == kTarvOutcomeLost || kind == kTarvOutcomeUnanswered ||
         kind == kTarvOutcomeForeign || kind == kTarvOutcomeWatchdog;
}

// The access loop after the claim; its own state lives only here.
class AccessLoop {
 public:
  AccessLoop(const tarvContext& sessionCtx, tarvResources& resources,
             const std::filesystem::path& workDir, tarvUI& ui, bool& accessSeen,
             const tarvConfig& config, tarvSessionOps& ops, const std::filesystem::path& adb,
             const tarvSshKey& signer, const tarvRegistration& reg, const tarvRelayConfig& relay)
      : sessionCtx_(sessionCtx),
        resources_(resources),
        workDir_(workDir),
        ui_(ui),
        accessSeen_(accessSeen),
        config_(config),
        ops_(ops),
        adb_(adb),
        signer_(signer),
        reg_(reg),
        relay_(relay),
        deadline_(tarvWithDeadline(sessionCtx, reg.deadline)) {}

  tarvStatus run() {
    const tarvContext& ctx = deadline_.context();
    std::optional<tarvError> pending;
    while (!ctx.done()) {
      auto server = ops_.startAdb(ctx, resources_, adb_, config_.ADBPort, workDir_, ui_);
      if (!server) {
        pending = server.error();
        break;
      }
      ui_.setState("waiting-scope", kScopeWait);
      auto scope = ops_.waitForScope(ctx, adb_, config_.ADBPort, config_.AllowedSerials, ui_,
                                     tarvDuration::zero());
      if (!scope) {
        pending = scope.error();
        (void)(*server)->stop();
        break;
      }
      ui_.setState("accepted",
                   "Инженер Tarvel принял сеанс " + reg_.number + ". Ожидаю подключения.");
      const tarvSteadyTime runStart = ctx.clock().steadyNow();
      const tarvTunnelOutcome outcome =
          ops_.runTunnel(ctx, signer_, reg_.port, reg_.deadline, *server, relay_, adb_, ui_);
      if (outcome.access) accessSeen_ = true;

      if (outcome.kind == kTarvOutcomeFatal) {
        return tarvFail(outcome.err.value_or(tarvError(kTarvServerNotStoppedText)));
      }
      if (outcome.kind == kTarvOutcomeClosed) {
        ui_.println("Инженер завершил сеанс.");
        return {};
      }
      if (outcome.kind == kTarvOutcomeExpired) {
        ui_.println(kTarvSessionExpiredText);
        return {};
      }
      if (outcome.kind == kTarvOutcomeRefused) {
        if (accessSeen_) {
          ui_.println("Сеанс завершён на сервере Tarvel.");
          return {};
        }
        return tarvFail(std::string(kTarvKeyRefusedText));
      }
      if (outcome.kind == kTarvOutcomeCancelled) {
        pending = ctx.errOrCancelled();
        break;
      }
      if (isDeviceCheckEnding(outcome.kind)) {
        if (auto fatal = deviceCheckEnding(outcome); !fatal) return fatal;
      } else {
        if (auto fatal = connectionLoss(outcome, runStart); !fatal) return fatal;
      }
    }
    if (auto err = ctx.err(); err && err->isDeadline() && !sessionCtx_.done()) {
      ui_.println(kTarvSessionExpiredText);
      return {};
    }
    if (pending) return tarvFail(*pending);
    return {};
  }

 private:
  tarvStatus deviceCheckEnding(const tarvTunnelOutcome& outcome) {
    ui_.setState("reconnecting", "Проверка устройств: доступ остановлен, проверяю снова…");
    std::string warning = deviceCheckFirstLine(outcome);
    for (const auto& d : outcome.devices)
      warning += "\n" + tarvTechnicalLine(d.serial + "  (" + d.state + ")");
    ui_.warn(warning);
    checkFailures_ = outcome.access ? 1 : checkFailures_ + 1;
    if (checkFailures_ >= 5) return tarvFail("Проверка устройств не проходит. Сообщите инженеру.");
    (void)tarvSleep(deadline_.context(), 2s);
    return {};
  }

  tarvStatus connectionLoss(const tarvTunnelOutcome& outcome, tarvSteadyTime runStart) {
    const tarvContext& ctx = deadline_.context();
    if (ctx.clock().steadyNow() - runStart < 20s) {
      ++quickLosses_;
    } else {
      quickLosses_ = 0;
    }
    if (quickLosses_ >= 24) {
      return tarvFail("Не удаётся восстановить связь с сервером Tarvel. Сообщите инженеру.");
    }
    ui_.setState("reconnecting", kTarvReconnectingText);
    if (!outcome.detail.empty()) {
      ui_.println(tarvTechnicalText(outcome.detail));
    } else if (outcome.err) {
      ui_.println(tarvTechnicalText(outcome.err->message()));
    }
    ui_.println(kTarvReconnectingText);
    (void)tarvSleep(ctx, 5s);
    checkFailures_ = 0;
    return {};
  }

  const tarvContext& sessionCtx_;
  tarvResources& resources_;
  const std::filesystem::path& workDir_;
  tarvUI& ui_;
  bool& accessSeen_;
  const tarvConfig& config_;
  tarvSessionOps& ops_;
  const std::filesystem::path& adb_;
  const tarvSshKey& signer_;
  const tarvRegistration& reg_;
  const tarvRelayConfig& relay_;
  tarvCancelContext deadline_;
  int quickLosses_ = 0;
  int checkFailures_ = 0;
};
}  // namespace

tarvStatus tarvRun(const tarvContext& sessionCtx, tarvResources& resources,
                   const std::filesystem::path& workDir, tarvUI& ui, bool& accessSeen,
                   const tarvConfig& config, tarvSessionOps& ops) {
  ui.println(tarvWindowTitle());
  ui.println("");
  ui.println(tarvTermsText());

  ui.step(kChecking);
  ui.setState("prepare", kChecking);
  if (auto cleared =
          ops.clearLeftoverServer(config.ADBPort, workDir / "platform-tools" / "adb.exe");
      !cleared) {
    return cleared;
  }
  auto adb = ops.ensureTools(sessionCtx, config.PlatformTools, workDir, ui);
  if (!adb) return tarvFail(adb.error());

  ui.step(kStartingAdb);
  ui.setState("prepare", kStartingAdb);
  if (ops.portOpen(5037)) {
    ui.println("На компьютере работает другая программа ADB (например, Android Studio).");
    ui.println("Она может занимать прицел. Если прицел не виден, закройте программы для Android.");
  }
  auto first = ops.startAdb(sessionCtx, resources, *adb, config.ADBPort, workDir, ui);
  if (!first) return tarvFail(first.error());
  ui.setState("waiting-scope", kScopeWait);
  auto visible = ops.waitForScope(sessionCtx, *adb, config.ADBPort, config.AllowedSerials, ui, 10s);
  if (!visible) {
    (void)(*first)->stop();
    return tarvFail(visible.error());
  }
  if (!(*first)->stop()) return tarvFail(kTarvServerNotStoppedText);

  ui.step("Сеанс");
  ui.setState("prepare", "Создаю сеанс…");
  removeSessionLeftovers(workDir);
  auto signer = ops.generateSessionKey();
  if (!signer) return tarvFail("Не удалось создать ключ сеанса.");

  const tarvRelayConfig relay = tarvRelaySettings(config);
  const tarvTime registrationStart = sessionCtx.clock().now();
  const tarvOpenResult reply = ops.open(sessionCtx, tarvKitVersion(), *visible, *signer, relay);
  if (reply.err) {
    if (sessionCtx.done()) return tarvFail(sessionCtx.errOrCancelled());
    if (auto message = openRefusalMessage(reply.registration.reason); !message.empty()) {
      return tarvFail(message);
    }
    if (!reply.output.empty()) ui.println(tarvTechnicalText(reply.output));
    if (ops.authenticationRefused(*reply.err)) {
      // "текст выше" needs a text above, even when the relay printed nothing.
      if (reply.output.empty()) ui.println("   " + reply.err->message());
      return tarvFail("Сервер Tarvel отказал во входе. Сообщите инженеру текст выше.");
    }
    ui.println(tarvTechnicalText(reply.err->message()));
    return tarvFail("Сервер Tarvel не ответил. Проверьте интернет и сообщите инженеру текст выше.");
  }
  const tarvRegistration& reg = reply.registration;

  ui.step("Номер сеанса");
  ui.println("Номер сеанса: " + reg.number + ". Назовите этот номер инженеру Tarvel.");
  ui.println("Ожидаю, пока инженер Tarvel примет сеанс. Закрыть — «Закрыть» или закройте окно.");
  ui.setSession(reg.number, reg.claimDeadline);

  const auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(reg.claimDeadline - registrationStart + 30s);
  if (auto claimed = ops.waitClaim(sessionCtx, *signer, reg.claimDeadline,
                                   static_cast<int>(minutes.count()), 5s, relay, ui);
      !claimed) {
    return claimed;
  }

  ui.setState("accepted", tarvAcceptedStateText(reg.number, reg.deadline));
  ui.println("Инженер Tarvel принял сеанс " + reg.number + ".");
  ui.println("Сеанс действует до " + tarvFormatDateTime(reg.deadline) +
             " по времени этого компьютера.");
  ui.println("Не подключайте к компьютеру другие устройства Android во время сеанса.");
  ui.println("Завершить сеанс: " + std::string(kTarvCloseHint) + ".");

  return AccessLoop(sessionCtx, resources, workDir, ui, accessSeen, config, ops, *adb, *signer, reg,
                    relay)
      .run();
}
