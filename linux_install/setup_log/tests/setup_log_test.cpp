/*
 * Checks the sink and the opening of its file. The sink tests attach a temporary file through
 * SetupLogCapture, log at chosen levels and compare what the file then holds. Because the sink
 * belongs to the whole process, each test has to leave it detached and at info level for the next.
 * The file tests call OpenLogFile directly on paths in a directory of their own and look at the
 * stream, the problem text and the modes on disk; they need root.
 */
#include "linux_install/setup_log/setup_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/safe_close/safe_close.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"

namespace {

// The member attaches a fresh file before each test and detaches it afterwards, which also puts
// the level back to info.
class SetupLogTest : public testing::Test {
 protected:
  SetupLogCapture log_;
};

// A capture stream holding `text`, as a child's output would.
FILE* CaptureOf(const std::string& text) {
  // The position is left behind the text, so a reader that does not rewind gets nothing.
  FILE* stream = std::tmpfile();
  std::fputs(text.c_str(), stream);
  return stream;
}

TEST(SetupLogWithoutFile, EveryCallIsANoOp) {
  SetupLog& log = SetupLog::Instance();
  // This test uses no fixture, so nothing is attached; a file left by another test would make the
  // calls below real writes.
  ASSERT_EQ(log.File(), nullptr);
  log.SetLevel(SetupLog::kDebug);
  log.Error("error %s", "text");
  log.Debug("debug");
  log.WriteRaw(SetupLog::kError, "raw", 3);
  FILE* capture = CaptureOf("captured\n");
  log.AppendFile(capture);
  // AppendFile only reads the stream; closing it stays with the caller.
  SafeFclose(capture);
  ReportError(log, Common::Error(1, 2, "f", "g", 3, 0x1234, "a failure"));
  // No capture object resets the level here, so the test does it by hand.
  log.SetLevel(SetupLog::kInfo);
  EXPECT_EQ(log.File(), nullptr);
}

TEST_F(SetupLogTest, LevelsDecideWhatIsWritten) {
  struct Case {
    int level;
    std::vector<std::string> expected;
  } cases[] = {
      {SetupLog::kError, {"error 0"}},
      {SetupLog::kWarning, {"error 1", "warning 1"}},
      {SetupLog::kInfo, {"error 2", "warning 2", "info 2", "!captured 2"}},
      {SetupLog::kDebug, {"error 3", "warning 3", "info 3", "debug 3", "!captured 3"}},
  };
  for (const Case& c : cases) {
    // The capture's stream is in append mode, so after the truncation the next line starts at
    // offset 0 and leaves no gap.
    log_.Clear();
    SetupLog& log = SetupLog::Instance();
    log.SetLevel(c.level);
    log.Error("error %d", c.level);
    log.Warning("warning %d", c.level);
    log.Info("info %d", c.level);
    log.Debug("debug %d", c.level);
    // The capture reaches the log exactly when info lines do, read from its
    // start whatever its position, without a time stamp ("!").
    FILE* capture = CaptureOf("captured " + std::to_string(c.level) + "\n");
    log.AppendFile(capture);
    SafeFclose(capture);
    EXPECT_EQ(log_.Messages(), c.expected) << "level " << c.level;
  }
}

TEST_F(SetupLogTest, LineIsStampColonMessageLineFeed) {
  for (const char* zone : {"UTC", "Asia/Kolkata"}) {
    log_.Clear();
    ::setenv("TZ", zone, 1);
    ::tzset();
    SetupLog::Instance().Info(" ");
    SetupLog::Instance().Info("Start %i.%i.%i", 12, 5, 12420);
    // A message ending in a line feed gives an empty-looking second line.
    SetupLog::Instance().Info("Finished st=0x%X\n", 0xFFFFFFFFu);
    // Neither zone has daylight saving time, so the offset is the same on whatever day the test
    // runs.
    std::string offset = std::string(zone) == "UTC" ? R"(\+0000)" : R"(\+0530)";
    std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)" + offset;
    // The message " " gives a stamp, a colon and one blank; the last message gives two line feeds,
    // its own and the one Print adds.
    std::regex expected("^" + stamp + ": \n" + stamp + ":Start 12\\.5\\.12420\n" + stamp +
                        ":Finished st=0xFFFFFFFF\n\n$");
    EXPECT_TRUE(std::regex_match(log_.Text(), expected)) << zone << ":\n" << log_.Text();
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(SetupLogTest, RawBytesAndErrorReports) {
  SetupLog& log = SetupLog::Instance();
  // The 8 bytes include the NUL, so the length counts and not the end of a C string.
  log.WriteRaw(SetupLog::kError, "no\0stamp", 8);
  // Debug is 3 and the capture's level is 2, so these bytes must not reach the file.
  log.WriteRaw(SetupLog::kDebug, "dropped at level 2", 18);
  Common::Error error(1, 2, "linux_install/x", "Step", 7, 0x1234, "The step failed.");
  ReportError(log, error);
  std::string text = log_.Text();
  ASSERT_EQ(text.compare(0, 8, std::string("no\0stamp", 8)), 0) << text;
  std::u16string chain = error.GetText();
  // Copying UTF-16 units into chars is right only for ASCII text. Of the two line feeds at the end
  // one is in ReportError's format and one is added by Print.
  EXPECT_THAT(text, testing::EndsWith("Error:\n" + std::string(chain.begin(), chain.end()) + "\n\n"));
  EXPECT_THAT(text, testing::HasSubstr("The step failed."));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("dropped")));
}

TEST_F(SetupLogTest, LinesOfTwoThreadsNeverMix) {
  // Long lines, so that a line written in pieces would show the mix.
  std::string a(3000, 'a'), b(3000, 'b');
  auto writer = [](const std::string& text) {
    for (int i = 0; i < 300; ++i) SetupLog::Instance().Info("%s", text.c_str());
  };
  std::thread first(writer, a), second(writer, b);
  first.join();
  second.join();
  std::vector<std::string> lines = log_.Messages();
  // Two writers of 300 lines each. A line broken by the other thread would change this count or
  // fail the comparison below.
  ASSERT_EQ(lines.size(), 600u);
  for (const std::string& line : lines) EXPECT_TRUE(line == a || line == b) << line.substr(0, 80);
}

// A directory of the test's own, removed afterwards.
class LogDirectory {
 public:
  LogDirectory() {
    path_ = testing::TempDir() + "setup_log_dir_XXXXXX";
    // mkdtemp fills in the X characters in place, so path_ then holds the real name.
    if (!::mkdtemp(path_.data())) ADD_FAILURE() << "mkdtemp";
  }
  ~LogDirectory() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t ModeOf(const std::string& path) {
  // Zeroed first, so a path that does not exist gives mode 0. lstat gives the mode of a link
  // itself, not of its target.
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The ownership checks need a file that root may own.
class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running. Without root the owner check would
    // refuse each file, and the chown below would fail.
    if (::geteuid() != 0) GTEST_SKIP() << "the log is used only when it is root's";
  }
};

TEST_F(LogFileTest, CreatedPrivateWhateverTheUmaskAndAppendedTo) {
  LogDirectory dir;
  const std::string log = dir / "setup.log";
  // With no umask the file gets just the mode passed to open. The mask belongs to the process, so
  // it is put back before the first assertion can leave the test.
  mode_t old_mask = ::umask(0);
  std::string problem;
  FILE* first = OpenLogFile(log.c_str(), problem);
  ::umask(old_mask);
  ASSERT_NE(first, nullptr) << problem;
  EXPECT_EQ(problem, "");
  EXPECT_EQ(ModeOf(log), 0600u);
  std::fputs("first\n", first);
  SafeFclose(first);
  // Opens the file made above: it already meets the checks, and its text must stay in front of the
  // new line.
  FILE* second = OpenLogFile(log.c_str(), problem);
  ASSERT_NE(second, nullptr) << problem;
  std::fputs("second\n", second);
  SafeFclose(second);
  EXPECT_EQ(ReadText(log), "first\nsecond\n");
  EXPECT_EQ(::fcntl(fileno(stdout), F_GETFD) & FD_CLOEXEC, 0) << "untouched";
}

TEST_F(LogFileTest, AnOlderWorldReadableLogIsNarrowedTo0600) {
  LogDirectory dir;
  const std::string log = dir / "setup.log";
  { std::ofstream(log) << "older run\n"; }
  ::chmod(log.c_str(), 0644);
  std::string problem;
  FILE* file = OpenLogFile(log.c_str(), problem);
  ASSERT_NE(file, nullptr) << problem;
  EXPECT_EQ(ModeOf(log), 0600u);
  EXPECT_NE(::fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, 0) << "kept from children";
  SafeFclose(file);
  // Narrowing the mode must not cost the log its earlier content.
  EXPECT_EQ(ReadText(log), "older run\n");
}

TEST_F(LogFileTest, WhatMustNotBeUsedIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* what;
    std::function<void(const std::string& log, const std::string& victim)> plant;
    std::string problem;
  } cases[] = {
      {"a link to another file",
       [](const std::string& log, const std::string& victim) {
         ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
       },
       "it is a symbolic link"},
      {"a link to nowhere",
       [](const std::string& log, const std::string& victim) {
         // Following this link with O_CREAT would create the missing target; the loop checks at
         // its end that none appeared.
         ASSERT_EQ(::symlink((victim + ".missing").c_str(), log.c_str()), 0);
       },
       "it is a symbolic link"},
      {"a second name of another file",
       [](const std::string& log, const std::string& victim) {
         // The file is regular and root's, so only its link count of 2 gives it away.
         ASSERT_EQ(::link(victim.c_str(), log.c_str()), 0);
       },
       "it has another name (a hard link)"},
      {"a FIFO, which must not hang the run",
       [](const std::string& log, const std::string&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"a directory",
       [](const std::string& log, const std::string&) { ASSERT_EQ(::mkdir(log.c_str(), 0700), 0); },
       "it is not a regular file"},
      {"a file of another user",
       [](const std::string& log, const std::string&) {
         std::ofstream(log) << "";
         // A regular file with one name, so the owner is the only thing wrong with it.
         ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
       },
       "it is not owned by root"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, removed at the end of the pass, so nothing planted is left
    // for the next.
    LogDirectory dir;
    const std::string log = dir / "setup.log";
    const std::string victim = dir / "victim";
    { std::ofstream(victim) << "precious\n"; }
    ::chmod(victim.c_str(), 0644);
    // An ASSERT that fails inside plant leaves only the lambda; the checks below still run.
    c.plant(log, victim);
    std::string problem;
    FILE* file = OpenLogFile(log.c_str(), problem);
    EXPECT_EQ(file, nullptr) << c.what;
    if (file) SafeFclose(file);
    EXPECT_EQ(problem, c.problem) << c.what;
    EXPECT_EQ(ReadText(victim), "precious\n") << c.what;
    // The mode is narrowed only after the other checks have passed, so a refused file must keep
    // its 0644.
    EXPECT_EQ(ModeOf(victim), 0644u) << c.what;
    EXPECT_FALSE(std::filesystem::exists(victim + ".missing")) << c.what;
  }
}

TEST_F(LogFileTest, ALogThatCannotBeOpenedIsNoProblemToReport) {
  // Starts with old text to show that OpenLogFile clears it. The missing directory gives ENOENT,
  // which sets no problem of its own.
  std::string problem = "stale";
  EXPECT_EQ(OpenLogFile("/nonexistent/dir/setup.log", problem), nullptr);
  EXPECT_EQ(problem, "");
}

}  // namespace
