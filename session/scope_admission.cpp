#include "session/scope_admission.h"

#include <algorithm>

#include "base/sleep.h"

namespace {
using namespace std::chrono_literals;

// "\n   SERIAL  (state)" per device, as the warnings list them.
std::string warningList(const std::vector<tarvDevice>& devices) {
  std::string out;
  for (const auto& d : devices) out += "\n   " + d.serial + "  (" + d.state + ")";
  return out;
}

// "SERIAL (state), ..." as the visible-scope line lists them.
std::string visibleList(const std::vector<tarvDevice>& devices) {
  std::string out;
  for (const auto& d : devices) {
    if (!out.empty()) out += ", ";
    out += d.serial + " (" + d.state + ")";
  }
  return out;
}

bool isVisible(const std::string& message) {
  return message.rfind("Прицел виден", 0) == 0;
}

// Reports a message once until it changes; a visible scope clears the warning instead.
class Reporter {
 public:
  explicit Reporter(tarvReporter& ui) : ui_(ui) {}
  void report(const std::string& message) {
    if (message == last_) return;
    last_ = message;
    if (isVisible(message)) {
      ui_.warn("");
      ui_.println(message);
    } else {
      ui_.warn(message);
    }
  }
  // The wait no longer looks: a warning left up would tell of a picture nobody checks any more
  // (a phone since unplugged, a scope since plugged in). The log keeps it.
  void giveUp() {
    if (!last_.empty() && !isVisible(last_)) ui_.warn("");
  }

 private:
  tarvReporter& ui_;
  std::string last_;
};
}  // namespace

std::vector<std::string> tarvAllowedSerials(const std::vector<tarvDevice>& devices,
                                            const std::vector<std::string>& allowed) {
  const auto foreign = tarvForeignDevices(devices, allowed);
  std::vector<std::string> visible;
  for (std::size_t i = 0, f = 0; i < devices.size(); ++i) {
    // tarvForeignDevices keeps input order, so a walk in step tells the two apart.
    if (f < foreign.size() && foreign[f].serial == devices[i].serial &&
        foreign[f].state == devices[i].state) {
      ++f;
      continue;
    }
    visible.push_back(devices[i].serial);
  }
  return visible;
}

tarvResult<std::vector<std::string>> tarvWaitForScopeWith(const tarvContext& ctx,
                                                          const tarvDeviceLister& list,
                                                          const std::vector<std::string>& allowed,
                                                          tarvReporter& ui, tarvDuration longest) {
  tarvClock& clock = ctx.clock();
  const bool bounded = longest > tarvDuration::zero();
  // Steady: a clock correction must neither stretch nor cut the owner's wait.
  const tarvSteadyTime end = clock.steadyNow() + longest;
  Reporter reporter(ui);
  for (;;) {
    auto devices = list(ctx);
    if (!devices) {
      if (ctx.done()) return tarvFail(ctx.errOrCancelled());
      return tarvFail("ADB не отвечает. Сообщите инженеру.");
    }
    const auto foreign = tarvForeignDevices(*devices, allowed);
    auto visible = tarvAllowedSerials(*devices, allowed);
    if (!foreign.empty()) {
      reporter.report(
          "К компьютеру подключены другие устройства Android (по USB или по сети):" +
          warningList(foreign) +
          "\nОтключите их (телефон, планшет, часы), чтобы инженер видел только прицел.");
    } else if (devices->empty()) {
      reporter.report(
          "Прицел не виден. Включите его и подключите кабелем USB к этому компьютеру.\n"
          "Если прицел подключён, а сообщение не исчезает, возможно, нужен драйвер: инженер "
          "подскажет.");
    } else {
      reporter.report("Прицел виден: " + visibleList(*devices));
      return visible;
    }
    tarvDuration pause = 2s;
    if (bounded) {
      const auto left = end - clock.steadyNow();
      if (left <= tarvDuration::zero()) {
        reporter.giveUp();
        return visible;
      }
      pause = std::min(pause, left);
    }
    if (!tarvSleep(ctx, pause)) return tarvFail(ctx.errOrCancelled());
  }
}

tarvResult<std::vector<std::string>> tarvWaitForScope(const tarvContext& ctx,
                                                      const std::filesystem::path& adb, int port,
                                                      const std::vector<std::string>& allowed,
                                                      tarvReporter& ui, tarvDuration longest) {
  return tarvWaitForScopeWith(
      ctx, [&](const tarvContext& c) { return tarvListDevices(c, adb, port); }, allowed, ui,
      longest);
}
