#include "front/dpi.h"

#include "front/win_handles.h"

void tarvEnableDPIAwareness(tarvWinApi& api) {
  const auto done = api.setProcessDpiAwarenessContext(kDpiAwarenessContextPerMonitorAwareV2);
  if (done && *done) return;
  api.setProcessDPIAware();
}

int tarvSystemDPI(tarvWinApi& api) {
  if (const auto dpi = api.getDpiForSystem(); dpi && *dpi != 0) return static_cast<int>(*dpi);
  const tarvMemoryDC dc(api.createCompatibleDC(tarvHdc::none), {&api});
  if (dc) {
    const int caps = api.getDeviceCaps(dc.get(), kLogPixelsX);
    if (caps > 0) return caps;
  }
  return 96;
}

int tarvWindowDPI(tarvWinApi& api, tarvHwnd hwnd, int fallbackDpi) {
  if (const auto dpi = api.getDpiForWindow(hwnd); dpi && *dpi != 0) return static_cast<int>(*dpi);
  if (const auto dpi = api.getDpiForSystem(); dpi && *dpi != 0) return static_cast<int>(*dpi);
  if (fallbackDpi >= 1) return fallbackDpi;
  return tarvSystemDPI(api);
}

double tarvEffectiveScale(double scale) {
  return scale > 0 ? scale : 1.0;
}

std::int32_t tarvScaled(double scale, double n) {
  return static_cast<std::int32_t>(n * tarvEffectiveScale(scale) + 0.5);
}

std::int32_t tarvTruncated(double scale, double n) {
  return static_cast<std::int32_t>(n * tarvEffectiveScale(scale));
}
