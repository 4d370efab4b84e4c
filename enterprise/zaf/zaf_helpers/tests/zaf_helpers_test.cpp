/*
 * Checks placeholder substitution with a default port, the largest 32-bit number and a pattern
 * without placeholder, and compares the host name helper with a direct gethostname call.
 */
#include "enterprise/zaf/zaf_helpers/zaf_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(ZafHelpersTest, FormatWithNumber) {
  EXPECT_EQ(ZafHelpers::FormatWithNumber("Invalid http port read. Using default value: {0}", 43234),
            "Invalid http port read. Using default value: 43234");
  EXPECT_EQ(ZafHelpers::FormatWithNumber("{0}-{0}", 4294967295u), "4294967295-4294967295");
  EXPECT_EQ(ZafHelpers::FormatWithNumber("none", 1), "none");
}

TEST(ZafHelpersTest, LocalHostName) {
  char name[256] = {};
  // One byte is held back, so the zero fill still ends the name for strlen.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  std::u16string expected(name, name + strlen(name));
  EXPECT_EQ(ZafHelpers::GetLocalHostName(), expected);
}

}  // namespace
