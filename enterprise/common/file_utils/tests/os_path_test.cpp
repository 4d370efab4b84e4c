/*
 * Checks StatFile against a scratch tree with one file, bin/tool, that the fixture makes for each
 * test and removes afterwards. Split paths and errors are checked in the test process itself. The
 * bare-name case forks and runs this same binary again, so that a disabled probe test looks the
 * name up in a process that has not yet read its working directory.
 */
#include "enterprise/common/file_utils/os_path.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/include/file/file.h"

namespace {

class StatFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "statfile_XXXXXX").string();
    // mkdtemp replaces the X letters inside templ itself.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    std::filesystem::create_directory(dir_ + "/bin");
    std::ofstream(dir_ + "/bin/tool") << "#!/bin/sh\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

  // The error StatFile throws for `path`.
  static Common::Error Thrown(const std::u16string& path) {
    try {
      FileUtils::StatFile(path.c_str());
    } catch (const Common::Error& error) {
      return error;
    }
    // Reached only when nothing was thrown; the caller's check of the code then fails.
    return Common::Error();
  }

  std::string dir_;
};

TEST_F(StatFileTest, PathWithSlashesSplitsAtTheLastOne) {
  FileUtils::PathInfo info = FileUtils::StatFile(Wide(dir_ + "/bin/tool").c_str());
  EXPECT_EQ(info.DirectoryPath, Wide(dir_ + "/bin/"));
  EXPECT_EQ(info.EntryName, u"tool");
  EXPECT_EQ(info.FullPath, Wide(dir_ + "/bin/tool"));
}

TEST_F(StatFileTest, BareNameIsLookedUpInTheWorkingDirectory) {
  // The working directory is read once per process: ask a fresh one.
  pid_t pid = fork();
  if (pid == 0) {
    // Status 2 marks a failed setup and 127 a failed exec, so both fail the parent's check for 0.
    if (chdir((dir_ + "/bin").c_str()) != 0 || !freopen("/dev/null", "w", stdout)) _exit(2);
    setenv("STATFILE_PROBE_EXPECT", (dir_ + "/bin/tool").c_str(), 1);
    // The flag lets the disabled probe run and the filter picks it alone; the expected path
    // reaches it through the environment.
    execl("/proc/self/exe", "probe", "--gtest_also_run_disabled_tests",
          "--gtest_filter=StatFileProbe.DISABLED_BareName", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(StatFileProbe, DISABLED_BareName) {
  // The parent test sets this variable before exec; the probe needs it to run.
  std::string expected = getenv("STATFILE_PROBE_EXPECT");
  FileUtils::PathInfo info = FileUtils::StatFile(u"tool");
  EXPECT_EQ(info.FullPath, std::u16string(expected.begin(), expected.end()));
  EXPECT_EQ(info.EntryName, u"tool");
}

TEST_F(StatFileTest, MissingFileOrDirectoryThrowsWithThePathAndTheCause) {
  struct {
    const char* what;
    std::string path;
  } cases[] = {{"missing file", dir_ + "/bin/nothing"}, {"missing directory", dir_ + "/nodir/tool"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string path = Wide(c.path);
    Common::Error error = Thrown(path);
    ASSERT_EQ(error.Code(), FileUtils::kCannotStatFile);
    EXPECT_EQ(error.Record()->Text(), u"Cannot stat file.");
    EXPECT_EQ(std::u16string(error.Record()->WideParam("path")), path);
    EXPECT_EQ(error.Record()->ParamNames(), "path,$module");
    EXPECT_STREQ(error.Record()->AnsiParam("$module"), Common::kErrorModuleName);
    ASSERT_NE(error.Record()->next, nullptr);
    // A missing directory gives the same cause as a missing file.
    EXPECT_EQ(error.Record()->next->code, kFileNotFound);
  }
}

}  // namespace
