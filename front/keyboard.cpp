#include "front/keyboard.h"

#include <algorithm>
#include <array>

namespace {

bool isKey(const tarvMsg& msg, std::uint32_t message, std::int32_t key) {
  return msg.message == message && msg.wParam == static_cast<tarvWParam>(key);
}

// The controls Tab moves through, in screen order.
std::array<tarvHwnd, 6> tabOrder(const tarvWindow& w) {
  return {w.terms, w.log, w.helpBtn, w.zadigBtn, w.copyBtn, w.closeBtn};
}

bool canTakeFocus(const tarvWindow& w, tarvHwnd control) {
  return control != tarvHwnd::none && w.api.isWindowEnabled(control);
}

}  // namespace

tarvKeyRoute tarvRouteKey(const tarvWindow& w, const tarvMsg& msg, bool shift) {
  if (msg.message != kWmKeyDown && msg.message != kWmChar) return {};
  const bool textBox = msg.hwnd != tarvHwnd::none &&
                       (msg.hwnd == w.terms || msg.hwnd == w.log || msg.hwnd == w.helpEdit);
  // Esc and its character would reach the edit, which closes its parent.
  if (textBox && (isKey(msg, kWmKeyDown, kVkEscape) || isKey(msg, kWmChar, kVkEscape))) {
    return {tarvKeyRoute::Action::drop};
  }

  const std::array<tarvHwnd, 6> order = tabOrder(w);
  std::size_t at = order.size();
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] != tarvHwnd::none && order[i] == msg.hwnd) at = i;
  }
  if (at == order.size()) return {};

  if (isKey(msg, kWmChar, kVkTab)) return {tarvKeyRoute::Action::drop};
  if (isKey(msg, kWmKeyDown, kVkTab)) {
    std::size_t next = at;
    do {
      next = (next + (shift ? order.size() - 1 : 1)) % order.size();
    } while (!canTakeFocus(w, order[next]) && next != at);
    return {tarvKeyRoute::Action::focus, order[next]};
  }
  if (at >= 2 && isKey(msg, kWmChar, kVkReturn)) return {tarvKeyRoute::Action::drop};
  if (at >= 2 && isKey(msg, kWmKeyDown, kVkReturn)) {
    constexpr std::array<std::uintptr_t, 4> ids = {kTarvHelpId, kTarvZadigId, kTarvCopyId,
                                                   kTarvCloseId};
    return {tarvKeyRoute::Action::press, tarvHwnd::none, static_cast<std::uint16_t>(ids[at - 2])};
  }
  return {};
}

bool tarvOnActivate(tarvWindow& w, tarvWParam wParam) {
  const auto ours = [&](tarvHwnd h) {
    const std::array<tarvHwnd, 6> order = tabOrder(w);
    return h != tarvHwnd::none && std::find(order.begin(), order.end(), h) != order.end();
  };
  if (tarvLowWord(wParam) == kWaInactive) {
    if (const tarvHwnd focus = w.api.getFocus(); ours(focus)) w.lastFocus = focus;
    return false;
  }
  if ((wParam >> 16) != 0) return false;  // activated while minimised: no focus to give
  const tarvHwnd target = ours(w.lastFocus) && canTakeFocus(w, w.lastFocus) ? w.lastFocus : w.log;
  if (target == tarvHwnd::none) return false;
  w.api.setFocus(target);
  return true;
}
