/*
 * Exercises capture streams on real files and pipes: how captured text is reshaped, that a capture
 * file leaves no directory entry, how a failed creation is reported, and that swapping descriptors
 * leaks none. The temporary directory is steered through the global options, so tests that change
 * it do so through a scoped helper.
 */
#include "linux_install/capture/capture_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "core/safe_close/safe_close.h"
#include "linux_install/error/error.h"
#include "linux_install/options/options.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"

namespace {

namespace fs = std::filesystem;

// The stream is returned positioned at its end, so ReadCaptureText has to go back to the start by
// itself.
FILE* StreamWith(const std::string& text) {
  FILE* stream = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), stream);
  return stream;
}

TEST(CaptureFileTest, CapturedTextLosesLeadingBlanksAndGainsLineFeeds) {
  // The expected texts follow three rules: spaces and tabs at the very start are dropped, each
  // line feed is doubled, and an unterminated last line gains one. Empty input stays empty. The
  // 10000-character line checks that long lines are neither cut nor split.
  struct Case {
    std::string captured;
    std::string text;
  } cases[] = {
      {"  a\nb\n", "a\n\nb\n\n"},
      {"", ""},
      {"\t \tindented\n", "indented\n\n"},
      {"no line feed", "no line feed\n"},
      {"   \n\n", "\n\n\n\n"},
      {"keeps  inner\tblanks  \n", "keeps  inner\tblanks  \n\n"},
      {std::string(10000, 'x') + "\n" + std::string(5000, 'y'),
       std::string(10000, 'x') + "\n\n" + std::string(5000, 'y') + "\n"},
  };
  for (const Case& c : cases) {
    FILE* stream = StreamWith(c.captured);
    EXPECT_EQ(ReadCaptureText(stream), c.text) << c.captured.substr(0, 40);
    SafeFclose(stream);
  }
}

// The destructor clears the option rather than restoring an earlier value, so these objects must
// not be nested.
class TempDirOption {
 public:
  explicit TempDirOption(const std::string& dir) { SetOptionText(g_options.tmp_dir, dir.c_str()); }
  ~TempDirOption() { SetOptionText(g_options.tmp_dir, nullptr); }
};

TEST(CaptureFileTest, CaptureFileHasNoNameAndReadsBack) {
  // mkdtemp replaces the six X characters in place, so the string holds the real directory name
  // afterwards.
  std::string dir = testing::TempDir() + "capture_XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  {
    TempDirOption tmp(dir);
    FILE* stream = CreateCaptureFile();
    ASSERT_NE(stream, nullptr);
    // The stream is still open here, so an empty directory proves the name was removed early.
    EXPECT_TRUE(fs::is_empty(dir));
    std::fputs("  child output\n", stream);
    EXPECT_EQ(ReadCaptureText(stream), "child output\n\n");
    SafeFclose(stream);
  }
  fs::remove_all(dir);
}

TEST(CaptureFileTest, CaptureFileThatCannotBeMadeIsFatal) {
  SetupLogCapture log;
  TempDirOption tmp("/nonexistent/capture");
  std::string description;
  try {
    // If creation succeeded after all, the stream would be closed, the description would stay
    // empty and the match below would fail.
    SafeFclose(CreateCaptureFile());
  } catch (const FatalError& error) {
    description = error.Description() ? error.Description() : "";
  }
  EXPECT_TRUE(
      std::regex_match(description, std::regex("Failed to create temporary file "
                                               "'/nonexistent/capture/tbsetup\\.[A-Za-z0-9]{6}': "
                                               "No such file or directory")))
      << description;
  // Exactly one log entry is expected, so raising the error must log its description once and
  // nothing else.
  EXPECT_THAT(log.Messages(), testing::ElementsAre(description));
}

// The directory iterator's own descriptor is counted as well, equally in each call, so comparing
// two results stays valid.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(CaptureFileTest, SwapExchangesWhatDescriptorsReferTo) {
  size_t before = OpenDescriptors();
  int first[2], second[2];
  ASSERT_EQ(::pipe(first), 0);
  ASSERT_EQ(::pipe(second), 0);
  // After this the write end numbered first[1] feeds the second pipe, and second[1] feeds the
  // first.
  SwapFileDescriptors(first[1], second[1]);
  ASSERT_EQ(::write(first[1], "to second", 9), 9);
  ASSERT_EQ(::write(second[1], "to first", 8), 8);
  char buffer[16] = {};
  ASSERT_EQ(::read(second[0], buffer, sizeof buffer), 9);
  EXPECT_STREQ(buffer, "to second");
  char other[16] = {};
  ASSERT_EQ(::read(first[0], other, sizeof other), 8);
  EXPECT_STREQ(other, "to first");
  for (int fd : {first[0], first[1], second[0], second[1]}) SafeClose(fd);
  // No descriptor was left behind by the exchange.
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
