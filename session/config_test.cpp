#include "session/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base/base64.h"

namespace {
using nlohmann::json;

std::string privateKeyText(ssh_keytypes_e type, int bits, const char* passphrase) {
  ssh_key key = nullptr;
  EXPECT_EQ(ssh_pki_generate(type, bits, &key), SSH_OK);
  char* text = nullptr;
  EXPECT_EQ(ssh_pki_export_privkey_base64(key, passphrase, nullptr, nullptr, &text), SSH_OK);
  std::string out = text;
  ssh_string_free_char(text);
  ssh_key_free(key);
  return out;
}

std::string publicLine(ssh_keytypes_e type, int bits) {
  ssh_key key = nullptr;
  EXPECT_EQ(ssh_pki_generate(type, bits, &key), SSH_OK);
  char* b64 = nullptr;
  EXPECT_EQ(ssh_pki_export_pubkey_base64(key, &b64), SSH_OK);
  std::string out = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64;
  ssh_string_free_char(b64);
  ssh_key_free(key);
  return out;
}

// Keys made once per test run; nothing is stored.
struct Keys {
  std::string host = publicLine(SSH_KEYTYPE_ED25519, 0);
  std::string otherHost = publicLine(SSH_KEYTYPE_ED25519, 0);
  std::string ecdsaHost = publicLine(SSH_KEYTYPE_ECDSA_P256, 0);
  std::string enroll = privateKeyText(SSH_KEYTYPE_ED25519, 0, nullptr);
  std::string lockedEnroll = privateKeyText(SSH_KEYTYPE_ED25519, 0, "secret");
  std::string ecdsaEnroll = privateKeyText(SSH_KEYTYPE_ECDSA_P256, 0, nullptr);
};
const Keys& keys() {
  static const Keys k;
  return k;
}

json goodConfig() {
  const std::string digest(64, 'a');
  return json{
      {"relay_host", "relay.example"},
      {"relay_port", 22},
      {"relay_user", "tarvsvc"},
      {"enroll_user", "tarvenroll"},
      {"adb_port", 15037},
      {"host_key", keys().host},
      {"enroll_key", keys().enroll},
      {"platform_tools",
       {{"url", "https://dl.example/android/repository/platform-tools_r37.0.3-win.zip"},
        {"sha256", digest},
        {"files", {{"adb.exe", digest}, {"AdbWinApi.dll", digest}, {"AdbWinUsbApi.dll", digest}}}}},
      {"allowed_serials", {"SCOPE1", "scope2"}}};
}

std::string encode(const json& j) {
  return tarvEncodeBase64(j.dump());
}

TEST(Config, DecodesAGoodConfiguration) {
  json j = goodConfig();
  j["unknown"] = {{"nested", true}};
  auto c = tarvDecodeConfig(encode(j));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->RelayHost, "relay.example");
  EXPECT_EQ(c->RelayPort, 22);
  EXPECT_EQ(c->ADBPort, 15037);
  EXPECT_EQ(c->AllowedSerials, (std::vector<std::string>{"SCOPE1", "scope2"}));
  EXPECT_EQ(c->PlatformTools.Files.size(), 3u);
  EXPECT_EQ(c->PlatformTools.Size, 0u);  // not pinned: the stated limits apply
  EXPECT_TRUE(c->PlatformTools.Sizes.empty());
  ASSERT_TRUE(c->hostKey);
  ASSERT_TRUE(c->enrollSigner);
  auto line = tarvAuthorizedKeyLine(c->hostKey);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, keys().host);
  auto expected = tarvParseHostKey(keys().host);
  EXPECT_TRUE(tarvSameKey(c->hostKey, *expected));
  EXPECT_FALSE(tarvSameKey(c->hostKey, *tarvParseHostKey(keys().otherHost)));
}

TEST(Config, ReadsThePinnedSizes) {
  json j = goodConfig();
  j["platform_tools"]["size"] = 8400000;
  j["platform_tools"]["sizes"] = {{"adb.exe", 5000000}, {"AdbWinApi.dll", 100000}};
  auto c = tarvDecodeConfig(encode(j));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->PlatformTools.Size, 8400000u);
  EXPECT_EQ(c->PlatformTools.Sizes, (std::map<std::string, std::uint64_t>{{"AdbWinApi.dll", 100000},
                                                                          {"adb.exe", 5000000}}));
}

TEST(Config, ChecksInOrderWithTheirMessages) {
  const std::string kInvalid = "неверная конфигурация комплекта";
  const std::string kIncomplete = "неполная конфигурация комплекта";
  const std::string kTools = "неполная конфигурация platform-tools";
  const std::string kHost = "неверный ключ сервера в конфигурации";
  const std::string kEnroll = "неверный ключ регистрации в конфигурации";
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string want;  // empty: decodes
  };
  const std::vector<Case> cases = {
      {"relay_port 0", [](json& j) { j["relay_port"] = 0; }, kIncomplete},
      {"relay_port 65536", [](json& j) { j["relay_port"] = 65536; }, kIncomplete},
      {"relay_port 1", [](json& j) { j["relay_port"] = 1; }, ""},
      {"relay_port 65535", [](json& j) { j["relay_port"] = 65535; }, ""},
      {"relay_port negative", [](json& j) { j["relay_port"] = -22; }, kIncomplete},
      {"relay_port float", [](json& j) { j["relay_port"] = 22.5; }, kInvalid},
      {"archive size", [](json& j) { j["platform_tools"]["size"] = 8400000; }, ""},
      {"archive size negative", [](json& j) { j["platform_tools"]["size"] = -1; }, kInvalid},
      {"archive size text", [](json& j) { j["platform_tools"]["size"] = "8 MB"; }, kInvalid},
      {"file sizes",
       [](json& j) {
         j["platform_tools"]["sizes"] = {{"adb.exe", 5000000}};
       },
       ""},
      {"file size float",
       [](json& j) {
         j["platform_tools"]["sizes"] = {{"adb.exe", 1.5}};
       },
       kInvalid},
      {"file sizes list",
       [](json& j) {
         j["platform_tools"]["sizes"] = {1, 2};
       },
       kInvalid},
      {"adb_port string", [](json& j) { j["adb_port"] = "15037"; }, kInvalid},
      {"adb_port missing", [](json& j) { j.erase("adb_port"); }, kIncomplete},
      {"relay_host number", [](json& j) { j["relay_host"] = 5; }, kInvalid},
      {"relay_host empty", [](json& j) { j["relay_host"] = ""; }, kIncomplete},
      {"relay_user missing", [](json& j) { j.erase("relay_user"); }, kIncomplete},
      {"enroll_user empty", [](json& j) { j["enroll_user"] = ""; }, kIncomplete},
      {"serials empty", [](json& j) { j["allowed_serials"] = json::array(); }, kIncomplete},
      {"serials of numbers",
       [](json& j) {
         j["allowed_serials"] = {1, 2};
       },
       kInvalid},
      {"url empty", [](json& j) { j["platform_tools"]["url"] = ""; }, kIncomplete},
      {"sha256 63", [](json& j) { j["platform_tools"]["sha256"] = std::string(63, 'a'); },
       kIncomplete},
      {"files not an object", [](json& j) { j["platform_tools"]["files"] = json::array(); },
       kInvalid},
      {"usb dll missing", [](json& j) { j["platform_tools"]["files"].erase("AdbWinUsbApi.dll"); },
       kTools},
      {"usb dll 63",
       [](json& j) { j["platform_tools"]["files"]["AdbWinUsbApi.dll"] = std::string(63, 'a'); },
       kTools},
      {"extra file", [](json& j) { j["platform_tools"]["files"]["fastboot.exe"] = "x"; }, ""},
      {"host key ecdsa", [](json& j) { j["host_key"] = keys().ecdsaHost; }, kHost},
      {"host key two lines",
       [](json& j) { j["host_key"] = keys().host + "\n" + keys().otherHost + "\n"; }, kHost},
      {"host key trailing blank lines", [](json& j) { j["host_key"] = keys().host + "\n \n\t"; },
       ""},
      {"host key with comment", [](json& j) { j["host_key"] = keys().host + " relay"; }, ""},
      {"host key garbage", [](json& j) { j["host_key"] = "ssh-ed25519 AAAAnotakey"; }, kHost},
      {"host key missing", [](json& j) { j.erase("host_key"); }, kHost},
      {"enroll key ecdsa", [](json& j) { j["enroll_key"] = keys().ecdsaEnroll; }, kEnroll},
      {"enroll key with passphrase", [](json& j) { j["enroll_key"] = keys().lockedEnroll; },
       kEnroll},
      {"enroll key public", [](json& j) { j["enroll_key"] = keys().host; }, kEnroll},
      {"not an object", [](json& j) { j = json::array({1}); }, kInvalid},
  };
  for (const auto& c : cases) {
    json j = goodConfig();
    c.change(j);
    auto result = tarvDecodeConfig(encode(j));
    if (c.want.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().message());
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message(), c.want) << c.name;
    }
  }
}

TEST(Config, StrictBase64) {
  EXPECT_EQ(tarvDecodeConfig("").error().message(),
            "комплект собран без конфигурации. Сообщите инженеру");
  const std::string good = encode(goodConfig());
  ASSERT_TRUE(tarvDecodeConfig(good));
  for (const std::string& bad :
       {good.substr(0, good.size() - 1), good.substr(0, 40) + "\n" + good.substr(40),
        std::string("e30"), std::string("e31="), std::string("e3=0"), std::string("-_8="),
        std::string("bm90IGpzb24=")}) {
    auto r = tarvDecodeConfig(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "неверная конфигурация комплекта") << bad;
  }
  // "{}" decodes but lacks everything.
  EXPECT_EQ(tarvDecodeConfig("e30=").error().message(), "неполная конфигурация комплекта");
}

}  // namespace
