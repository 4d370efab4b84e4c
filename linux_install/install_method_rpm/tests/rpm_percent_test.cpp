#include <gtest/gtest.h>

#include "linux_install/install_method_rpm/install_method_rpm.h"

namespace {

TEST(RpmPercentLine, WhatCountsAsProgress) {
  struct Case {
    const char* line;
    bool progress;
    int percent;
  } cases[] = {
      {"%% 0.000000", true, 0},
      {"%% 42.857143", true, 42},
      {"%% 100.000000", true, 100},
      {"%%7", true, 7},
      {"%%\t 55", true, 55},
      {"%% x", false, 0},
      {"% 50", false, 0},
      {" %% 50", true, 50},  // the scan skips leading blanks
      {"fixture-b", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    int percent = -1;
    EXPECT_EQ(ParseRpmPercentLine(c.line, percent), c.progress) << c.line;
    if (c.progress) {
      EXPECT_EQ(percent, c.percent) << c.line;
    }
  }
}

TEST(RpmPercentLine, DatabaseDirectory) {
  EXPECT_EQ(GetRpmDbDir("/var/lib/Corvane"), "/var/lib/Corvane/.rpmdb");
  EXPECT_EQ(GetRpmDbDir("/root/"), "/root/.rpmdb");
}

}  // namespace
