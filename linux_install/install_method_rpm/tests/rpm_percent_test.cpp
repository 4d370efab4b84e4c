/*
 * Checks the helpers that read rpm's progress lines and locate its database directory, without
 * running an install. Tables of cases drive the parser and the directory check, the latter against
 * real files and links in a temporary directory. Each failure prints its case, so a new rule needs
 * just a new row.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "linux_install/install_method_rpm/install_method_rpm.h"

namespace {

// The fraction is cut off, not rounded: 42.857143 gives 42. A blank after the two percent signs is
// optional.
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
    // No row expects -1, so a parser that reports progress without storing a value is caught.
    int percent = -1;
    EXPECT_EQ(ParseRpmPercentLine(c.line, percent), c.progress) << c.line;
    if (c.progress) {
      EXPECT_EQ(percent, c.percent) << c.line;
    }
  }
}

TEST(RpmPercentLine, DatabaseDirectory) {
  // A trailing slash on the home directory must not be doubled.
  EXPECT_EQ(GetRpmDbDir("/var/lib/Corvane"), "/var/lib/Corvane/.rpmdb");
  EXPECT_EQ(GetRpmDbDir("/root/"), "/root/.rpmdb");
}

// What counts as a database directory: links are followed, and anything
// that is not a directory is never handed to rpm.
TEST(RpmDatabaseDirectory, LinksAreFollowedAndNothingElseCounts) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/rpmdb_dir_XXXXXX";
  // mkdtemp writes the final name into `pattern`, which therefore has to be a writable array.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directory(root / "real");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool directory;
  } cases[] = {
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, true},
      {"a link to a directory", [&](const fs::path& p) { fs::create_directory_symlink(root / "real", p); }, true},
      {"a regular file", [](const fs::path& p) { std::ofstream(p) << "records"; }, false},
      {"a link to nothing", [&](const fs::path& p) { fs::create_symlink(root / "gone", p); }, false},
      {"missing", [](const fs::path&) {}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh home for each case, home0, home1 and so on, keeps one case's entry from blocking the
    // next.
    const fs::path home = root / ("home" + std::to_string(n++));
    fs::create_directory(home);
    c.make(home / ".rpmdb");
    EXPECT_EQ(IsDirectory(GetRpmDbDir(home.string())), c.directory) << c.what;
    // No directory, no database: rpm is not asked.
    if (!c.directory) {
      EXPECT_FALSE(HasRpmDbIn(home.string())) << c.what;
    }
  }
  fs::remove_all(root);
}

}  // namespace
