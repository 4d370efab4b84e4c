// The settings API over the real /etc/Corvane inside the sandbox.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/include/common/registry/helpers.h"
#include "enterprise/common/settings/settings.h"

namespace {

// Gives each test an empty /etc/Corvane and one initialised registry accessor, then takes both
// away, so nothing a test stores reaches the next.
class SettingsSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr) << "runs only inside the sandbox";
    std::filesystem::remove_all("/etc/Corvane");
    Common::Error error;
    ASSERT_EQ(Settings::Initialize(error), 0u);
  }
  void TearDown() override {
    Settings::Deinitialize();
    std::filesystem::remove_all("/etc/Corvane");
  }
};

// Writes through a RegistryAccessor of its own, which works because the class has no fields: the
// registry alone joins this write to the Settings::Get calls.
TEST_F(SettingsSandbox, SetThenGetThroughEitherSeparator) {
  Settings::RegistryAccessor accessor;
  ASSERT_FALSE(accessor.Set("Software/Corvane/Quillstream/Settings/Name", u"value \u00e9").Failed());
  std::u16string stored;
  ASSERT_FALSE(RegistryReadValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\Quillstream\\Settings", u"Name",
                                 stored)
                   .Failed());
  EXPECT_EQ(stored, u"value \u00e9");
  // The second path relies on Get turning backslashes into slashes, the third on the registry
  // finding names whatever their case.
  for (const char* path : {"Software/Corvane/Quillstream/Settings/Name", "Software\\Corvane\\Quillstream\\Settings\\Name",
                           "software/CORVANE/quillstream/settings/name"}) {
    std::u16string value;
    Common::Error error;
    EXPECT_EQ(Settings::Get(path, value, error), 0u) << path;
    EXPECT_EQ(value, u"value \u00e9") << path;
  }
}

TEST_F(SettingsSandbox, FailuresReachTheCaller) {
  // Stored as a number, not a string, so reading it through the string-only settings API must fail
  // with kRegTypeMismatch.
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\S", u"n",
                                Common::RegValueData(uint32_t{8080}))
                   .Failed());
  struct Case {
    const char* path;
    Common::ErrorCode code;
  } cases[] = {
      {"Software/Corvane/S/n", Common::kRegTypeMismatch},
      {"Software/Corvane/S/missing", Common::kRegValueNotFound},
      {"Software/Corvane/Nothing/x", Common::kRegSubkeyNotFound},
      {"/x", Settings::kBadTagPath},
      {"ZafHttpPort", Settings::kBadTagPath},
  };
  for (const Case& c : cases) {
    // The marker shows that a failed lookup leaves the caller's value as it was.
    std::u16string value = u"untouched";
    Common::Error error;
    EXPECT_EQ(Settings::Get(c.path, value, error), c.code) << c.path;
    EXPECT_EQ(error.Code(), c.code) << c.path;
    EXPECT_EQ(value, u"untouched") << c.path;
  }
}

// One Deinitialize undoes both Initialize calls, because it empties the whole list; the Get after
// it succeeds without touching value. The fixture's TearDown then calls Deinitialize once more, on
// empty lists.
TEST_F(SettingsSandbox, SecondInitializeAddsASecondAccessor) {
  Common::Error error;
  EXPECT_EQ(Settings::Initialize(error), 0u);  // reported, and goes on
  Settings::RegistryAccessor accessor;
  ASSERT_FALSE(accessor.Set("Software/Corvane/T/v", u"x").Failed());
  std::u16string value;
  EXPECT_EQ(Settings::Get("Software/Corvane/T/v", value, error), 0u);
  EXPECT_EQ(value, u"x");
  Settings::Deinitialize();
  value = u"untouched";
  EXPECT_EQ(Settings::Get("Software/Corvane/T/v", value, error), 0u);
  EXPECT_EQ(value, u"untouched");
}

}  // namespace
