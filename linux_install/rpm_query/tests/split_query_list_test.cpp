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

}  // namespace
