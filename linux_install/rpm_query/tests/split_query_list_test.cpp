// Query output split into its entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux_install/rpm_query/package_rpm.h"

namespace {

TEST(SplitQueryList, PiecesThatEndAtASemicolon) {
  struct Case {
    const char* output;
    std::vector<std::string> entries;
  } cases[] = {
      {"a;;b;", {"a", "", "b"}},
      {"a;b;tail", {"a", "b"}},
      {";", {""}},
      {"no semicolon", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list = {"stale"};
    SplitQueryList({.executable = "/usr/bin/printf", .arguments = {"%s", c.output}}, list);
    EXPECT_EQ(list, c.entries) << c.output;
  }
}

TEST(ParseRpmSize, LeadingDigitsAsAtollReadsThem) {
  struct Case {
    const char* output;
    uint64_t size;
  } cases[] = {
      {"1048576", 1048576},
      {"12 (none)", 12},
      {"(none)", 0},
      {"", 0},
      {"9223372036854775807", 9223372036854775807u},
      // More digits than a size holds: the largest size, not what is left
      // after the number wrapped.
      {"9223372036854775808", 9223372036854775807u},
      {"0920492049804204920498", 9223372036854775807u},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRpmSize(c.output), c.size) << c.output;
}

}  // namespace
