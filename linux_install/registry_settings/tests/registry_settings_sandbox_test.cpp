// The option settings written into the machine's registry under
// /etc/Corvane, inside the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/include/common/registry/helpers.h"
#include "linux_install/options/options.h"
#include "linux_install/registry_settings/registry_settings.h"

namespace {

namespace fs = std::filesystem;

// These have to match the keys that CollectRegistrySettings builds for the brand name Corvane;
// otherwise the tests would prepare values the code never looks up.
const char16_t* const kMachineManager = u"Software\\Corvane\\TallowBox\\Settings\\MachineManager";
const char16_t* const kEncryption = u"Software\\Corvane\\Encryption\\Server";
const char16_t* const kPolicy = u"Software\\Policies\\Corvane\\Agent";

// A failed read of whatever kind gives nullopt. That covers a value that exists but is not text,
// which the last test relies on.
std::optional<std::u16string> ReadText(const char16_t* key, const char16_t* name) {
  std::u16string text;
  if (RegistryReadValue(Common::kHkeyLocalMachine, key, name, text).Failed()) return std::nullopt;
  return text;
}

// The assertion leaves only this helper, so a test goes on after a failed write, with the failure
// recorded.
void Write(const char16_t* key, const char16_t* name, const Common::RegValueData& data) {
  Common::Error error = RegistrySetValue(Common::kHkeyLocalMachine, key, name, data);
  ASSERT_FALSE(error.Failed()) << std::hex << error.Code();
}

// The options are global and the registry lives on disk, so both outlast a test and are reset
// before and after each one.
class RegistrySettingsSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    fs::remove_all("/etc/Corvane");
    SetOptions(nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    SetOptions(nullptr, nullptr, nullptr);
    fs::remove_all("/etc/Corvane");
  }
  // Null makes an option absent, which is how CollectRegistrySettings decides to skip it.
  static void SetOptions(const char* tarn, const char* ssl, const char* port) {
    SetOptionText(g_options.tarn, tarn);
    SetOptionText(g_options.ssl, ssl);
    SetOptionText(g_options.port, port);
  }
  // The three values as the agent's packages leave them.
  static void MakeAgentValues() {
    Write(kMachineManager, u"Address_CMS", std::u16string(u"old-address"));
    Write(kEncryption, u"UseCertificate", std::u16string(u"old-ssl"));
    // A number on purpose: an option is written as text, so the type alone tells whether this
    // value was touched.
    Write(kPolicy, u"ServerTCPPort", uint32_t{9876});
  }
};

// In the first case only the port is given: 9876 becomes the text "7770" while the address and the
// encryption value keep their old texts.
TEST_F(RegistrySettingsSandbox, EachGivenOptionReplacesItsValueOnly) {
  struct Case {
    const char* tarn;
    const char* ssl;
    const char* port;
    // An empty port_value means that no port option is given and the number must still be there.
    std::u16string address, ssl_value, port_value;
  } cases[] = {
      {nullptr, nullptr, "7770", u"old-address", u"old-ssl", u"7770"},
      {"https://cloud.example.com", nullptr, nullptr, u"https://cloud.example.com", u"old-ssl", u""},
      {"mgmt.example.net", "1", "443", u"mgmt.example.net", u"1", u"443"},
      {nullptr, nullptr, nullptr, u"old-address", u"old-ssl", u""},
  };
  for (const Case& c : cases) {
    // Starts from the agent's values again, so a text port written by the case before cannot pass
    // for a result of this one.
    fs::remove_all("/etc/Corvane");
    MakeAgentValues();
    SetOptions(c.tarn, c.ssl, c.port);
    WriteRegistrySettings();
    EXPECT_EQ(ReadText(kMachineManager, u"Address_CMS"), c.address);
    EXPECT_EQ(ReadText(kEncryption, u"UseCertificate"), c.ssl_value);
    if (c.port_value.empty()) {
      uint32_t port = 0;
      EXPECT_FALSE(RegistryReadValue(Common::kHkeyLocalMachine, kPolicy, u"ServerTCPPort", port).Failed());
      EXPECT_EQ(port, 9876u) << "a value no option names keeps its type and data";
    } else {
      EXPECT_EQ(ReadText(kPolicy, u"ServerTCPPort"), c.port_value) << "written as text";
    }
  }
}

// All three options are given, so each setting meets either a missing key or a missing value. The
// file checks show that looking for an absent key leaves no new configuration file behind.
TEST_F(RegistrySettingsSandbox, MissingKeysAndValuesAreNotCreated) {
  // The encryption key exists without its value; the other keys are absent.
  Write(kEncryption, u"Other", std::u16string(u"x"));
  SetOptions("cloud.example.com", "1", "443");
  WriteRegistrySettings();
  EXPECT_EQ(ReadText(kEncryption, u"UseCertificate"), std::nullopt);
  EXPECT_EQ(ReadText(kEncryption, u"Other"), u"x");
  EXPECT_FALSE(fs::exists("/etc/Corvane/TallowBox.config"));
  EXPECT_FALSE(fs::exists("/etc/Corvane/Policies/Agent.config"));
}

TEST_F(RegistrySettingsSandbox, UnwritableRegistryIsThrown) {
  MakeAgentValues();
  // Two calls are needed, since Linux ignores the read-only flag while a bind mount is being made;
  // the remount then applies it. A read-only mount also stops root, which file permissions would
  // not.
  ASSERT_EQ(::mount("/etc/Corvane", "/etc/Corvane", nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, "/etc/Corvane", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  SetOptions(nullptr, nullptr, "7770");
  // A missing exception is recorded without leaving the test, so the unmount below is still
  // reached.
  EXPECT_THROW(WriteRegistrySettings(), Common::Error);
  ASSERT_EQ(::umount("/etc/Corvane"), 0);
  // nullopt here means the number survived; had the text "7770" reached the disk, it would be read
  // back.
  EXPECT_EQ(ReadText(kPolicy, u"ServerTCPPort"), std::nullopt) << "still the number";
  // Nothing is left over for the next registry write to report.
  EXPECT_FALSE(Common::TakeRegistrySaveError().Failed());
}

}  // namespace
