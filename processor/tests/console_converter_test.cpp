// The console converter as a fresh installer process meets it in each
// locale, the width count and the directory tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "processor/console/console_converter.h"
#include "processor/convert/converter_icu.h"
#include "processor/tests/support/processor_test_support.h"
#include "processor/tests/support/text_tools.h"

namespace {

using ProcessorTest::IconvFromUtf8;
using ProcessorTest::LocaleEnvironment;
using ProcessorTest::LocaleIsBuilt;
using ProcessorTest::TestProgram;

// Runs the probe in a process of its own, so each call sees a first InitConsoleConverter under
// `locale`. A nonzero exit is recorded as a failure together with the error output, but whatever
// was printed is still returned for the caller's comparison.
std::string RunConsoleProbe(const std::string& locale, std::vector<std::string> arguments) {
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram({
      .executable = TestProgram("console_probe"),
      .arguments = std::move(arguments),
      .environment = LocaleEnvironment(locale),
      .capture_output = true,
      .capture_error = true,
  });
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
  return result.output;
}

constexpr const char* kCreated = "log: Default text converter created OK.\n";
constexpr const char* kSwitching = "log: Default text converter error. Switching to English.\n";
constexpr const char* kEnglishForced = "log: English texts are forced. Converter created OK.\n";
constexpr const char* kUtf8 = "log: Use UTF8 text converter.\n";

TEST(ConsoleConverter, ChoosesByTheLocalesCodePageAndTheLanguagesAlphabet) {
  struct Case {
    const char* name;
    const char* locale;
    const char* language;
    std::vector<std::string> items;
    std::string expected;
  } cases[] = {
      {"English under UTF-8", "C.UTF-8", "en", {"381"}, std::string(kCreated) + "init: 1\nError\n"},
      {"German letters fit Latin-1", "en_US.ISO-8859-1", "de", {"=Grüße"},
       std::string(kCreated) + "init: 1\nGr\xFC\xDF" "e\n"},
      {"Cyrillic under Latin-1 switches to English", "en_US.ISO-8859-1", "ru", {"381"},
       std::string(kSwitching) + kEnglishForced + "init: 1\nError\n"},
      {"Japanese under Latin-1 switches to English", "en_US.ISO-8859-1", "ja", {"381"},
       std::string(kSwitching) + kEnglishForced + "init: 1\nError\n"},
      {"Russian under KOI8-R, the C library in the user's locale but for numbers", "ru_RU.KOI8-R", "ru",
       {"381", "locale"},
       std::string(kCreated) + "init: 1\n" + IconvFromUtf8("Ошибка", "KOI8-R") +
           "\nLC_CTYPE=ru_RU.KOI8-R LC_NUMERIC=C\n"},
      {"a code set ICU lacks ends in UTF-8", "hy_AM.ARMSCII-8", "ru", {"381", "=Բարեւ"},
       std::string(kSwitching) + kUtf8 + "init: 0\nError\nԲարեւ\n"},
      {"a second call logs nothing", "C.UTF-8", "en", {"again"}, std::string(kCreated) + "init: 1\ninit: 1\n"},
      {"a missing character costs only itself", "en_US.ISO-8859-1", "en", {"=Grüße, Жуков!"},
       std::string(kCreated) + "init: 1\nGr\xFC\xDF" "e, ?????" "!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The other locales have to be built on the machine; the first one missing ends the whole
    // test, not just its case.
    if (std::string(c.locale) != "C.UTF-8") {
      ASSERT_TRUE(LocaleIsBuilt(c.locale));
    }
    // The language comes first because the probe applies it before it works through the items in
    // order.
    std::vector<std::string> arguments{c.language};
    arguments.insert(arguments.end(), c.items.begin(), c.items.end());
    EXPECT_EQ(RunConsoleProbe(c.locale, arguments), c.expected);
  }
}

TEST(ConsoleConverter, StatefulCodePageOutputStaysInsideItsBuffer) {
  // ISO-2022-JP switches character sets with escape sequences: "ア" takes 3 bytes to switch, 2 for
  // the letter and 3 to switch back. "aアbイ" does so twice, 1 + 8 + 1 + 8 = 18 bytes for four
  // characters. The child process keeps the replaced console converter away from other tests.
  PROCESSOR_IN_FRESH_PROCESS({
    Processor::SetConsoleConverter(std::make_unique<Processor::ConverterICU>("ISO-2022-JP"));
    for (const char* text : {"ア", "アイウ", "aアbイ"}) {
      std::unique_ptr<char[]> bytes = Processor::ConvertToConsole(Processor::String::fromUTF8(text));
      EXPECT_EQ(std::string(bytes.get()), IconvFromUtf8(text, "ISO-2022-JP")) << text;
    }
  });
}

// The C library's character type of `locale` for one scope.
class ScopedCType {
 public:
  // A null locale only asks for the current name. It is copied at once, since the next setlocale
  // call may overwrite the text it points to.
  explicit ScopedCType(const char* locale) : old_(setlocale(LC_CTYPE, nullptr)) {
    EXPECT_NE(setlocale(LC_CTYPE, locale), nullptr) << locale;
  }
  ~ScopedCType() { setlocale(LC_CTYPE, old_.c_str()); }

 private:
  std::string old_;
};

// The result is a zero-based character index, not a count. With width 3, "abcdef" fills the
// columns with a, b and c, so d at index 3 is the first to pass. When all letters fit, it is the
// index of the last one, hence -1 for empty text. In "漢字ab" the second letter would reach column
// 4, which gives 1.
TEST(CountCharsInWidth, CountsColumnsUnderUtf8) {
  ScopedCType ctype("C.UTF-8");
  struct Case {
    const char* name;
    const char* text;
    int width;
    int expected;
  } cases[] = {
      {"the letter that passes the width", "abcdef", 3, 3},
      {"the last letter when all fit", "abc", 10, 2},
      {"empty text", "", 5, -1},
      {"negative width", "abc", -1, -1},
      {"width 0", "abc", 0, 0},
      {"CJK letters take two columns", "漢字ab", 3, 1},
      {"combining marks are not counted", "e\u0301e\u0301e\u0301", 10, 2},
      {"combining marks take no column", "e\u0301e\u0301e\u0301x", 3, 3},
      {"an invalid byte ends the walk", "ab\xFF" "cd", 10, 1},
      {"a cut-off sequence ends the walk", "ab\xE2\x82", 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Processor::CountCharsInWidth(c.text, c.width), c.expected);
  }
}

// A private directory for one test, removed with all it holds.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    // mkdtemp writes the unique name over the six X's, so this has to be a writable array.
    char pattern[] = "/tmp/console_tree_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDirectory() {
    LinuxEx::RunProgram({.executable = "rm", .arguments = {"-rf", "--", path_}});
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

bool IsDirectory(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a directory counts as one; a path that does not
  // exist gives false.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The assertion returns from this helper only: after a failure the calling test still runs on.
void WriteFile(const std::string& path) { ASSERT_TRUE(LinuxEx::RunProgram({.executable = "touch", .arguments = {path}}).exit_status == 0); }

TEST(MakeDirectoryTree, CreatesEveryLevelAndRefusesAFileInTheWay) {
  ScratchDirectory scratch;
  const std::string tree = scratch.Path() + "/one/two/three";
  EXPECT_EQ(Processor::MakeDirectoryTree(tree.c_str(), 0755), 0);
  EXPECT_TRUE(IsDirectory(tree));
  // Levels that already exist count as success, so the call can be repeated, and "." and "/" need
  // nothing created.
  EXPECT_EQ(Processor::MakeDirectoryTree(tree.c_str(), 0755), 0);
  EXPECT_EQ(Processor::MakeDirectoryTree(".", 0755), 0);
  EXPECT_EQ(Processor::MakeDirectoryTree("/", 0755), 0);

  WriteFile(scratch.Path() + "/file");
  const std::string under_file = scratch.Path() + "/file/two/three";
  EXPECT_EQ(Processor::MakeDirectoryTree(under_file.c_str(), 0755), 1);
  EXPECT_EQ(errno, ENOTDIR);
  WriteFile(scratch.Path() + "/one/two/last");
  const std::string last = scratch.Path() + "/one/two/last";
  // Here the file is the last component, where mkdir itself would report EEXIST; ENOTDIR is
  // expected just as for a file in the middle.
  EXPECT_EQ(Processor::MakeDirectoryTree(last.c_str(), 0755), 1);
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(MakeDirectoryTree, RelativePathFromTheWorkingDirectory) {
  ScratchDirectory scratch;
  // A child process gets the working directory, so the test's own stays unchanged. The "-" in the
  // expected output stands where the probe prints an errno name on failure.
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram({
      .executable = TestProgram("console_probe"),
      .arguments = {"mkdir-tree", "a/b/c"},
      .working_directory = scratch.Path(),
      .capture_output = true,
  });
  EXPECT_EQ(result.output, "0 -\n");
  EXPECT_TRUE(IsDirectory(scratch.Path() + "/a/b/c"));
}

TEST(MakeDirectoryTree, AnotherUsersDirectoryIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the test starts the program as nobody";
  ScratchDirectory scratch;
  // mkdtemp creates the directory with mode 0700. Mode 0755 lets nobody enter it and run the probe
  // but not write there, so creating "a" fails with EACCES.
  ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
  // A copy that nobody can reach wherever the build tree lies.
  const std::string probe = scratch.Path() + "/console_probe";
  ASSERT_TRUE(std::filesystem::copy_file(TestProgram("console_probe"), probe));
  const std::string tree = scratch.Path() + "/a/b";
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram({
      .executable = "setpriv",
      .arguments = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", probe, "mkdir-tree", tree},
      .capture_output = true,
      .capture_error = true,
  });
  EXPECT_EQ(result.output, "1 EACCES\n") << result.error_output;
  EXPECT_FALSE(IsDirectory(scratch.Path() + "/a"));
}

}  // namespace
