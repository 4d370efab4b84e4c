// What the converter tests share: the real iconv, the locales the tests
// switch to (made into the build tree by scripts/test.sh, reached through
// LOCPATH), and byte helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/linex/run_program.h"

namespace ProcessorTest {

// iconv's conversion of `text` from UTF-8 to `code_page`.
inline std::string IconvFromUtf8(const std::string& text, const std::string& code_page) {
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram({
      .executable = "iconv",
      .arguments = {"-f", "UTF-8", "-t", code_page},
      .input = text,
      .capture_output = true,
  });
  EXPECT_EQ(result.exit_status, 0) << "iconv -f UTF-8 -t " << code_page;
  return result.output;
}

inline std::string LocaleDirectory() { return std::string(CORVANE_BINARY_DIR) + "/locales"; }

// Fails the test (never skips it) when the locale `name` ("ru_RU.KOI8-R") is
// missing from the build tree, with the command that makes it.
inline ::testing::AssertionResult LocaleIsBuilt(const std::string& name) {
  struct stat info {};
  const std::string path = LocaleDirectory() + "/" + name;
  if (stat((path + "/LC_CTYPE").c_str(), &info) == 0) return ::testing::AssertionSuccess();
  const size_t dot = name.find('.');
  return ::testing::AssertionFailure()
         << "locale " << name << " is missing; make it with: localedef -c -i " << name.substr(0, dot) << " -f "
         << name.substr(dot + 1) << " " << path << " (scripts/test.sh does, through scripts/locales.sh)";
}

// The environment edits that run a child in `locale`: one of the build
// tree's locales, or one the system has ("C.UTF-8").
inline std::vector<std::string> LocaleEnvironment(const std::string& locale) {
  return {"LOCPATH=" + LocaleDirectory(), "LC_ALL=" + locale, "LANG=" + locale, "LANGUAGE"};
}

inline std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace ProcessorTest
