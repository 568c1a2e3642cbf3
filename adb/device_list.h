#pragma once
// The adb device list: reading it, and picking out the devices that are not allowed.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

// One device line: serial and state exactly as adb prints them. The state is shown, never
// interpreted.
struct tarvDevice {
  std::string serial;
  std::string state;
  friend bool operator==(const tarvDevice&, const tarvDevice&) = default;
};

// Reads the standard output of "adb devices". The whole list or an error: "invalid adb device
// list" for a wrong header, "invalid adb device entry" for a wrong device line. Pure.
[[nodiscard]] tarvResult<std::vector<tarvDevice>> tarvParseDeviceList(std::string_view output);

// Runs the device query against the private server on the port and reads its list; a failed
// query's error unchanged. Blocks up to 3 s (less when ctx ends first); session task.
[[nodiscard]] tarvResult<std::vector<tarvDevice>> tarvListDevices(const tarvContext& ctx,
                                                                  const std::filesystem::path& adb,
                                                                  int port);

// The devices whose serial equals none of the allowed serials under simple case folding, in
// input order, whatever their state. Pure.
[[nodiscard]] std::vector<tarvDevice> tarvForeignDevices(const std::vector<tarvDevice>& devices,
                                                         const std::vector<std::string>& allowed);
