#include "adb/device_list.h"

#include <gtest/gtest.h>

#include <future>

#include "adb/testing/fake_adb.h"
#include "base/manual_clock.h"

namespace {

using namespace std::chrono_literals;
using tarv_test::FakeAdb;

struct ListCase {
  const char* name;
  std::string output;
  std::vector<tarvDevice> devices;  // when error is empty
  std::string error;
};

TEST(DeviceList, LiteralOutputs) {
  const ListCase cases[] = {
      {"header and an empty line", "List of devices attached\n\n", {}, ""},
      {"header only, no line end", "List of devices attached", {}, ""},
      {"one device, CR LF",
       "List of devices attached\r\nABC123\tdevice\r\n\r\n",
       {{"ABC123", "device"}},
       ""},
      {"as Debian's adb prints it",
       "List of devices attached\nemulator-5554\tdevice\n\n",
       {{"emulator-5554", "device"}},
       ""},
      {"empty lines anywhere, states as printed",
       "List of devices attached\n\nA\tunauthorized\n\n\nB\toffline\nC\tdevice\n",
       {{"A", "unauthorized"}, {"B", "offline"}, {"C", "device"}},
       ""},
      {"a vertical tab is not white space here",
       "List of devices attached\nA\vB\tdevice\n",
       {{"A\vB", "device"}},
       ""},
      {"non-ASCII serial",
       "List of devices attached\nПРИЦЕЛ-1\tdevice\n",
       {{"ПРИЦЕЛ-1", "device"}},
       ""},
      {"space before the end",
       "List of devices attached\nABC123\tdevice \n",
       {},
       "invalid adb device entry"},
      {"two tabs", "List of devices attached\nABC123\t\tdevice\n", {}, "invalid adb device entry"},
      {"further fields",
       "List of devices attached\nABC123\tdevice usb:1-1 product:x\n",
       {},
       "invalid adb device entry"},
      {"no state", "List of devices attached\nABC123\n", {}, "invalid adb device entry"},
      {"empty serial", "List of devices attached\n\tdevice\n", {}, "invalid adb device entry"},
      {"lone CR inside a line",
       "List of devices attached\nABC\r123\tdevice\n",
       {},
       "invalid adb device entry"},
      {"bad line after good ones",
       "List of devices attached\nA\tdevice\nB device\n",
       {},
       "invalid adb device entry"},
      {"header with a trailing space",
       "List of devices attached \n",
       {},
       "invalid adb device list"},
      {"header with a lone CR", "List of devices attached\r", {}, "invalid adb device list"},
      {"header with CR CR LF", "List of devices attached\r\r\n", {}, "invalid adb device list"},
      {"empty output", "", {}, "invalid adb device list"},
      {"daemon start noise first",
       "* daemon started successfully\nList of devices attached\n",
       {},
       "invalid adb device list"},
  };
  for (const auto& c : cases) {
    auto got = tarvParseDeviceList(c.output);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.devices) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

TEST(DeviceList, ForeignDevices) {
  const std::vector<tarvDevice> devices = {
      {"abc123", "unauthorized"}, {"XYZ", "device"}, {"Прицел", "offline"}, {"other", "device"}};
  EXPECT_EQ(tarvForeignDevices(devices, {"ABC123", "прицел"}),
            (std::vector<tarvDevice>{{"XYZ", "device"}, {"other", "device"}}));
  EXPECT_EQ(tarvForeignDevices(devices, {}), devices);
  EXPECT_TRUE(tarvForeignDevices({}, {"ABC123"}).empty());
  EXPECT_TRUE(tarvForeignDevices(devices, {"xyz", "OTHER", "abc123", "ПРИЦЕЛ"}).empty());
  EXPECT_EQ(tarvForeignDevices({{"abc12", "device"}}, {"abc123"}),
            (std::vector<tarvDevice>{{"abc12", "device"}}));
}

TEST(ListDevices, AHangingQueryIsKilledAtThreeSeconds) {
  FakeAdb fake("devices-hang=1\n");
  tarvManualClock clock;
  auto ctx = tarvContext::background(clock);
  auto result =
      std::async(std::launch::async, [&] { return tarvListDevices(ctx, fake.adb(), 15123); });
  ASSERT_TRUE(clock.waitForTimers(1));
  clock.advance(2999ms);
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  auto devices = result.get();
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().message(), "adb devices: no answer within 3 seconds");
  EXPECT_FALSE(devices.error().isDeadline());
}

TEST(ListDevices, ReadsTheQueryOutput) {
  FakeAdb fake("devices=List of devices attached\\r\\nABC123\\tdevice\\r\\n\n");
  auto devices = tarvListDevices(tarvContext::background(), fake.adb(), 15123);
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  EXPECT_EQ(*devices, (std::vector<tarvDevice>{{"ABC123", "device"}}));

  fake.configure("devices=List of devices attached\\nABC123 device\\n\n");
  devices = tarvListDevices(tarvContext::background(), fake.adb(), 15123);
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().message(), "invalid adb device entry");

  fake.configure("devices=\n");
  devices = tarvListDevices(tarvContext::background(), fake.adb(), 15123);
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().message(), "invalid adb device list");
}

}  // namespace
