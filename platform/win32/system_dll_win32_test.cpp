#include "platform/win32/system_dll.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SystemDll, FindsASystemFunction) {
  auto fn = tarvSystemProc(L"iphlpapi.dll", "GetExtendedTcpTable");
  ASSERT_TRUE(fn) << fn.error().message();
  EXPECT_NE(*fn, nullptr);
}

// What is missing is named, so that a report from an owner's computer says what to look for.
TEST(SystemDll, NamesWhatIsMissing) {
  struct Case {
    const wchar_t* dll;
    const char* function;
    std::string named;
  };
  const Case cases[] = {
      {L"iphlpapi.dll", "NoSuchFunction", "iphlpapi.dll of this Windows has no NoSuchFunction"},
      {L"tarv-no-such.dll", "GetExtendedTcpTable",
       "cannot load tarv-no-such.dll from the system folder: "},
  };
  for (const auto& c : cases) {
    auto fn = tarvSystemProc(c.dll, c.function);
    ASSERT_FALSE(fn) << c.named;
    EXPECT_EQ(fn.error().message().rfind(c.named, 0), 0u) << fn.error().message();
  }
}

}  // namespace
