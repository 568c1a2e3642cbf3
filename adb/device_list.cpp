#include "adb/device_list.h"

#include "adb/adb_query.h"
#include "adb/case_fold.h"

namespace {

// One or more bytes other than space, tab, line feed, form feed and carriage return: the \S of
// the line pattern ^(\S+)\t(\S+)$. (std::regex's \S would also refuse a vertical tab.)
bool isField(std::string_view s) {
  return !s.empty() && s.find_first_of(" \t\n\f\r") == std::string_view::npos;
}

}  // namespace

tarvResult<std::vector<tarvDevice>> tarvParseDeviceList(std::string_view output) {
  std::string text;
  text.reserve(output.size());
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
    text += output[i];
  }

  std::vector<tarvDevice> devices;
  std::string_view rest = text;
  bool first = true;
  for (;;) {
    const std::size_t nl = rest.find('\n');
    const std::string_view piece = rest.substr(0, nl);
    if (first) {
      if (piece != "List of devices attached") return tarvFail("invalid adb device list");
      first = false;
    } else if (!piece.empty()) {
      const std::size_t tab = piece.find('\t');
      if (tab == std::string_view::npos || !isField(piece.substr(0, tab)) ||
          !isField(piece.substr(tab + 1))) {
        return tarvFail("invalid adb device entry");
      }
      devices.push_back({std::string(piece.substr(0, tab)), std::string(piece.substr(tab + 1))});
    }
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  return devices;
}

tarvResult<std::vector<tarvDevice>> tarvListDevices(const tarvContext& ctx,
                                                    const std::filesystem::path& adb, int port) {
  auto output = tarvAdbQuery(ctx, adb, port, {"devices"});
  if (!output) return tarvFail(output.error());
  return tarvParseDeviceList(*output);
}

std::vector<tarvDevice> tarvForeignDevices(const std::vector<tarvDevice>& devices,
                                           const std::vector<std::string>& allowed) {
  std::vector<tarvDevice> foreign;
  for (const auto& device : devices) {
    bool known = false;
    for (const auto& serial : allowed) known = known || tarvEqualFold(device.serial, serial);
    if (!known) foreign.push_back(device);
  }
  return foreign;
}
