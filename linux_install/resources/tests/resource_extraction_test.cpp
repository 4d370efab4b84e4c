/*
 * Runs the extraction in a separate probe process and judges it by its output, its exit status and
 * what it leaves on disk. A process of its own is needed because the private directory is removed
 * only at exit and a failure ends the whole program. Each test gets a new scratch directory with
 * the probe, the archive and a home directory; Probe starts the program there, and Entries then
 * shows what remained.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/linex/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::MatchesRegex;

// A file that cannot be opened reads as an empty string, so callers compare with a text that is
// not empty.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch directory with the probe, its archive beside it, and a home
// directory of the running user that only it may write.
class ExtractionTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "extraction_XXXXXX";
    // mkdtemp writes the final name into dir_, which the later paths are built from.
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    fs::copy_file(EXTRACTION_PROBE, dir_ + "/probe");
    fs::copy_file(EXTRACTION_FIXTURE, dir_ + "/probe.dat");
    ::chmod((dir_ + "/probe.dat").c_str(), 0644);
    home_ = dir_ + "/home";
    // Mode 0700 and the running user as owner make this directory pass as the extraction base;
    // otherwise the probe would fall back to /var/tmp and the checks on home_ would prove nothing.
    ASSERT_EQ(::mkdir(home_.c_str(), 0700), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An empty environment stands for the test's own home. A caller that wants no usable HOME must
  // therefore pass something, as the base test does with an entry that has no equals sign.
  LinuxEx::RunProgramResult Probe(std::vector<std::string> arguments,
                                  std::vector<std::string> environment = {}) {
    if (environment.empty()) environment = {"HOME=" + home_};
    environment.push_back("CORVANE_SAFE_ASSERT=0");
    return LinuxEx::RunProgram({.executable = dir_ + "/probe",
                                .arguments = std::move(arguments),
                                .environment = std::move(environment),
                                .capture_output = true,
                                .capture_error = true});
  }
  // What the run left in a directory: nothing, for the private directory.
  static std::vector<std::string> Entries(const std::string& dir) {
    // The iteration order is unspecified, which does not matter here: callers expect no entry or
    // exactly one.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
  }

  std::string dir_;
  std::string home_;
};

// Four extractions in one run must share one directory. A target of "-" keeps the resource name,
// while the last one is stored under another name.
TEST_F(ExtractionTest, RelativeTargetsGoIntoOnePrivateDirectoryThatGoesAtExit) {
  LinuxEx::RunProgramResult r = Probe({"extract", "notes.txt", "-", "keep", "extract", "tool", "-",
                                       "keep", "extract", "libfake.so.text", "-", "keep", "extract",
                                       "gpg_public_key.txt", "renamed.txt", "keep"});
  ASSERT_EQ(r.exit_status, 0) << r.error_output;
  std::smatch m;
  // The random part of the directory name is taken from the first path and used to build the exact
  // output expected, so a second directory in a later line would fail the comparison.
  ASSERT_TRUE(
      std::regex_search(r.output, m, std::regex("path=(" + home_ + "/tbsetup\\.[A-Za-z0-9]{6})/")))
      << r.output;
  std::string private_dir = m[1];
  // The mode follows the resource name: ".txt" and ".so" anywhere in it
  // give 0644, everything else 0755; the target name does not count.
  EXPECT_EQ(r.output, "path=" + private_dir + "/notes.txt mode=644\n" + "path=" + private_dir +
                          "/tool mode=755\n" + "path=" + private_dir +
                          "/libfake.so.text mode=644\n" + "path=" + private_dir +
                          "/renamed.txt mode=644\n");
  // The probe has exited by now, so its files and the directory itself must be gone.
  EXPECT_FALSE(fs::exists(private_dir));
  EXPECT_THAT(Entries(home_), testing::IsEmpty());
}

// The last extraction uses the name of the first again but keeps the file, so "gone" in the first
// line comes from loading and not from the exit. The file that is no real library disappears as
// well.
TEST_F(ExtractionTest, LoadedLibrariesAreRemovedAtOnce) {
  LinuxEx::RunProgramResult r =
      Probe({"extract", "libempty.so", "-", "load", "extract", "libfake.so.text", "-", "load",
             "extract", "libempty.so", "-", "keep"});
  ASSERT_EQ(r.exit_status, 0) << r.error_output;
  EXPECT_THAT(r.output, MatchesRegex("path=[^ ]*/libempty.so gone\n"
                                     "path=[^ ]*/libfake.so.text gone\n"
                                     "path=[^ ]*/libempty.so mode=644\n"));
  // A library that does not load is only logged.
  EXPECT_THAT(r.error_output, HasSubstr(":dlopen error: "));
  EXPECT_THAT(r.error_output, HasSubstr("libfake.so.text"));
  EXPECT_THAT(Entries(home_), testing::IsEmpty());
}

// The first path ends its product part in Quillstream and not in the built-in QuillstreamAgent, so
// it also shows that the product_short_name resource was found.
TEST_F(ExtractionTest, PrivateLibraryLocations) {
  LinuxEx::RunProgramResult r =
      Probe({"installso", "libpopt.so", "1", "installso", "libempty.so", "0"});
  ASSERT_EQ(r.exit_status, 0) << r.error_output;
  // From the uninstall directory whether or not the file is there.
  EXPECT_THAT(r.output, MatchesRegex("path=/usr/lib/Corvane/Quillstream/uninstall/libpopt.so\n"
                                     "path=" +
                                     home_ + "/tbsetup\\.[A-Za-z0-9]{6}/libempty.so\n"));
  EXPECT_THAT(r.error_output, HasSubstr(":GetInstallSO(libpopt.so,1)\n"));
  EXPECT_THAT(r.error_output, HasSubstr(":GetInstallSO(libempty.so,0)\n"));
}

// Each rejected case breaks one condition: HOME without a value, another owner, group write
// permission, a plain file, a relative path, a path that does not exist.
TEST_F(ExtractionTest, ExtractionBase) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a home directory of another user";
  std::string other_users = dir_ + "/others";
  std::string open_home = dir_ + "/open";
  std::string plain_file = dir_ + "/file";
  ASSERT_EQ(::mkdir(other_users.c_str(), 0700), 0);
  // It only matters that this owner differs from the user the probe runs as.
  ASSERT_EQ(::chown(other_users.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::mkdir(open_home.c_str(), 0700), 0);
  // Set separately because mkdir applies the umask: with 022, a requested 0770 would become 0750
  // and lose the group write bit this case needs.
  ASSERT_EQ(::chmod(open_home.c_str(), 0770), 0);
  std::ofstream(plain_file) << "x";
  struct Case {
    std::vector<std::string> environment;
    std::string base;
  } cases[] = {
      {{"HOME=" + home_}, home_},
      {{"HOME"}, "/var/tmp"},
      {{"HOME=" + other_users}, "/var/tmp"},
      {{"HOME=" + open_home}, "/var/tmp"},
      {{"HOME=" + plain_file}, "/var/tmp"},
      {{"HOME=relative/home"}, "/var/tmp"},
      {{"HOME=" + dir_ + "/missing"}, "/var/tmp"},
  };
  for (const Case& c : cases) {
    LinuxEx::RunProgramResult r = Probe({"base"}, c.environment);
    EXPECT_EQ(r.output, "base=" + c.base + "\n") << c.environment[0];
  }
}

// The target starts as a link to another file. Writing through it would overwrite "keep me";
// replacing it leaves that file alone and puts a regular file where the link was.
TEST_F(ExtractionTest, AbsoluteTargetIsReplacedNeverFollowed) {
  std::string keys = dir_ + "/keys";
  std::string victim = dir_ + "/victim";
  ASSERT_EQ(::mkdir(keys.c_str(), 0755), 0);
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, keys + "/RPM-GPG-KEY-Corvane");
  LinuxEx::RunProgramResult r =
      Probe({"extract", "gpg_public_key.txt", keys + "/RPM-GPG-KEY-Corvane", "keep"});
  ASSERT_EQ(r.exit_status, 0) << r.error_output;
  EXPECT_EQ(r.output, "path=" + keys + "/RPM-GPG-KEY-Corvane mode=644\n");
  EXPECT_FALSE(fs::is_symlink(keys + "/RPM-GPG-KEY-Corvane"));
  EXPECT_EQ(Read(keys + "/RPM-GPG-KEY-Corvane"), "-----BEGIN PGP PUBLIC KEY BLOCK-----\nkey\n");
  EXPECT_EQ(Read(victim), "keep me");
  // One entry also means that the temporary file written beside the target is gone.
  EXPECT_EQ(Entries(keys), std::vector<std::string>{"RPM-GPG-KEY-Corvane"});
}

// The probe prints a path only after ExtractResource returns, so empty output proves that the
// process ended inside it. A write failure shows its message twice, once as a log line with a
// prefix and once plain; a missing resource is not logged, so its pattern has no room for a
// prefix.
TEST_F(ExtractionTest, FailuresEndTheProcessWithStatus255) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    // Must match the whole output. [\s\S]* lets log lines come first, since a dot would not match
    // a line break, and [^\n]+ leaves the wording of the reason open.
    std::string error_output;  // a regular expression
  } cases[] = {
      {"missing resource",
       {"extract", "libssp.so.0", "-", "load"},
       "Failed to open file 'ZipData': libssp.so.0\nlibssp.so.0\n"},
      {"member that does not read whole",
       {"extract", "broken.bin", "-", "keep"},
       "[\\s\\S]*:Failed to create temporary file '" + home_ +
           "/tbsetup\\.[A-Za-z0-9]{6}/broken\\.bin': [^\n]+\n"
           "Failed to create temporary file '" +
           home_ + "/tbsetup\\.[A-Za-z0-9]{6}/broken\\.bin': [^\n]+\n"},
      {"target that cannot be made",
       {"extract", "notes.txt", dir_ + "/no/such/dir/notes.txt", "keep"},
       "[\\s\\S]*Failed to create temporary file '" + dir_ + "/no/such/dir/notes\\.txt': [^\n]+\n"},
  };
  for (const Case& c : cases) {
    LinuxEx::RunProgramResult r = Probe(c.arguments);
    EXPECT_EQ(r.exit_status, 255) << c.what;
    EXPECT_EQ(r.output, "") << c.what;
    EXPECT_TRUE(std::regex_match(r.error_output, std::regex(c.error_output))) << c.what << ":\n"
                                                                              << r.error_output;
    // Nothing half-written stays, and the private directory is gone.
    EXPECT_THAT(Entries(home_), testing::IsEmpty()) << c.what;
  }
}

}  // namespace
