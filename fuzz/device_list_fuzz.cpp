// The adb device list and the foreign check over it: the allowed serials come first, one per
// line up to a blank line, then the list as adb printed it.

#include <algorithm>

#include "adb/device_list.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvFuzzInput in(data, size);
  std::vector<std::string> allowed;
  for (auto serial = in.field('\n'); !serial.empty(); serial = in.field('\n')) {
    allowed.emplace_back(serial);
  }
  const auto devices = tarvParseDeviceList(in.rest());
  if (!devices) return 0;
  for (const auto& d : *devices) {
    tarvFuzzCheck(!d.serial.empty() && !d.state.empty(), "a device has a serial and a state");
    tarvFuzzCheck(d.serial.find_first_of("\t\n") == std::string::npos &&
                      d.state.find_first_of("\t\n") == std::string::npos,
                  "no separator inside a device's fields");
  }

  // A serial equal to an allowed one up to ASCII case is never foreign; a foreign one equals
  // none even byte for byte; the foreign devices keep their order.
  const auto lower = [](std::string s) {
    for (auto& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
  };
  const auto foreign = tarvForeignDevices(*devices, allowed);
  auto f = foreign.begin();
  for (const auto& d : *devices) {
    const bool asciiMatch = std::any_of(allowed.begin(), allowed.end(), [&](const auto& serial) {
      return lower(serial) == lower(d.serial);
    });
    if (f != foreign.end() && *f == d) {
      tarvFuzzCheck(!asciiMatch, "an allowed serial in other ASCII case is not foreign");
      ++f;
    } else {
      tarvFuzzCheck(!allowed.empty(), "with nothing allowed every device is foreign");
    }
  }
  tarvFuzzCheck(f == foreign.end(), "the foreign devices are listed ones, in list order");
  return 0;
}
