/*
 * Computes the main window's least size and moves or shrinks a window into its monitor's work
 * area, all in pixels. Both functions start from the work area and have a fallback when it is
 * unknown: the full minimum size, or leaving the window where it is.
 */
#include "front/work_area.h"

#include <algorithm>
#include <optional>

#include "front/dpi.h"
#include "front/layout.h"

tarvPoint tarvMinTrackSize(tarvWindow& w, tarvHwnd hwnd) {
  const double s = tarvEffectiveScale(w.scale);
  // With a scale of 1.5 this is 1170 x 960.
  const tarvPoint full{tarvTruncated(s, 780), tarvTruncated(s, 640)};
  const std::optional<tarvRect> area = w.api.getWorkArea(hwnd);
  if (!area) return full;

  // The frame is known once the window exists; during its creation only the work area counts.
  tarvPoint least{0, 0};
  tarvRect outer;
  tarvRect inner;
  if (w.hwnd != tarvHwnd::none && hwnd == w.hwnd && w.api.getWindowRect(hwnd, outer) &&
      w.api.getClientRect(hwnd, inner)) {
    const tarvPoint content = tarvLayoutMinimum(s);
    // Outer minus inner size is the frame: 816 outside and 800 inside add 16 to the content's
    // width.
    least.x = content.x + (outer.right - outer.left) - (inner.right - inner.left);
    least.y = content.y + (outer.bottom - outer.top) - (inner.bottom - inner.top);
  }
  // With a full width of 1170 and a least width of 600, an area 1024 wide gives 1024, and one 500
  // wide gives 600: the content's minimum wins over the area.
  return {std::min(full.x, std::max(least.x, area->right - area->left)),
          std::min(full.y, std::max(least.y, area->bottom - area->top))};
}

void tarvFitToWorkArea(tarvWinApi& api, tarvHwnd hwnd) {
  const std::optional<tarvRect> area = api.getWorkArea(hwnd);
  tarvRect now;
  if (!area || !api.getWindowRect(hwnd, now)) return;
  const std::int32_t areaWidth = area->right - area->left;
  const std::int32_t areaHeight = area->bottom - area->top;
  const std::int32_t width = std::min(now.right - now.left, areaWidth);
  const std::int32_t height = std::min(now.bottom - now.top, areaHeight);
  // A window that had to shrink is centred; one that only stuck out is moved in.
  const bool shrunk = width != now.right - now.left || height != now.bottom - now.top;
  // The width never exceeds the area's, so the clamp's bounds stay in order. In an area from 0 to
  // 1920, a window 800 wide at 1500 moves to 1120.
  const std::int32_t x = shrunk ? area->left + (areaWidth - width) / 2
                                : std::clamp(now.left, area->left, area->right - width);
  const std::int32_t y = shrunk ? area->top + (areaHeight - height) / 2
                                : std::clamp(now.top, area->top, area->bottom - height);
  if (!shrunk && x == now.left && y == now.top) return;
  api.setWindowPos(hwnd, tarvHwnd::none, x, y, width, height, kSwpNoZOrder | kSwpNoActivate);
}
