/*
 * Checks how a path splits into key and value name, and what a lookup gives with no accessor,
 * without touching the registry.
 */
#include "enterprise/common/settings/settings.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsTest, ParseRegistryFormatTable) {
  struct Case {
    const char* path;
    const char* key;
    const char* value;  // null: the path is refused
  } cases[] = {
      {"a/b", "a", "b"},
      {"Software/Corvane/Quillstream/Settings/ZafHttpPort", "Software\\Corvane\\Quillstream\\Settings", "ZafHttpPort"},
      {"a//b", "a\\", "b"},
      {"/x", nullptr, nullptr},
      {"ZafHttpPort", nullptr, nullptr},
      {"a/b/", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The marker text shows that a refused path leaves the key as it was.
    std::string key = "untouched", value = "untouched";
    Common::Error error = Settings::ParseRegistryFormat(c.path, key, value);
    if (c.value) {
      EXPECT_FALSE(error.Failed()) << c.path;
      EXPECT_EQ(key, c.key) << c.path;
      EXPECT_EQ(value, c.value) << c.path;
    } else {
      // ASSERT ends the test on a wrong code, so the next line reads the record of a real refusal
      // only.
      ASSERT_EQ(error.Code(), Settings::kBadTagPath) << c.path;
      EXPECT_EQ(error.Record()->Text(), u"Tagpath '" + std::u16string(c.path, c.path + strlen(c.path)) + u"' is wrong.");
      EXPECT_EQ(key, "untouched");
    }
  }
}

TEST(SettingsTest, WithoutInitializeThereIsNoAccessor) {
  // Empties the list, whatever earlier tests in the process left.
  Settings::Deinitialize();
  std::u16string value = u"untouched";
  Common::Error error;
  EXPECT_EQ(Settings::Get("a/b", value, error), 0u);
  EXPECT_FALSE(error.Failed());
  EXPECT_EQ(value, u"untouched");
}

}  // namespace
