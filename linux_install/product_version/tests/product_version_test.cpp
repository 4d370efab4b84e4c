/*
 * Checks the text that ProductKindToString gives for known kinds, for numbers down to -1, and for
 * kinds outside the enumeration, which give an empty string. The first row must change with the
 * product's own version.
 */
#include "linux_install/product_version/product_version.h"

#include <gtest/gtest.h>

namespace {

TEST(ProductVersionTest, TextForm) {
  struct Case {
    ProductVersion version;
    std::string text;
  } cases[] = {
      {GetOwnProductVersion(), "RZ_CLOUD 12.5.12420"},
      {{RZ_UNKNOWN, 0, 0, 0}, "RZ_UNKNOWN 0.0.0"},
      {{RZ_NONE, 0, 0, 0}, "RZ_NONE 0.0.0"},
      {{RZ_STANDALONE, 11, 7, 50058}, "RZ_STANDALONE 11.7.50058"},
      {{RZ_ADVANCED, 10, 0, -1}, "RZ_ADVANCED 10.0.-1"},
      {{static_cast<ProductKind>(7), 12, 5, 1}, ""},
      {{static_cast<ProductKind>(-1), 12, 5, 1}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProductKindToString(c.version), c.text) << c.text;
}

}  // namespace
