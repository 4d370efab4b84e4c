/*
 * Checks path normalisation, stack trace formatting and walking, and how a program finds its own
 * path. The path depends on argv[0] and the working directory, so the tests start this same binary
 * again with chosen values. An environment variable makes that child print its answers during
 * static initialisation and leave before any test runs, and RunProbe reads them back through a
 * pipe.
 */
#include "core/common/diagnostics.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(DiagnosticsTest, AppendNormalizedPath) {
  // An absolute path replaces the text, a relative one is applied part by part: "/usr" with
  // "lib/../bin/./x" adds lib, drops it again, adds bin, ignores the dot and adds x. Going above
  // the root stays at "/", and an empty text keeps the result relative.
  struct Case {
    const char* text;
    const char* path;
    const char* result;
  } cases[] = {
      {"/usr", "lib/../bin/./x", "/usr/bin/x"},
      {"/usr", "/etc//a", "/etc/a"},
      {"/", "..", "/"},
      {"/a", "../../..", "/"},
      {"/a/b", "..", "/a"},
      {"", "a/b", "a/b"},
      {"", "/", "/"},
      {"/srv", "", "/srv"},
      {"/srv", "./", "/srv"},
      {"/srv", "a/./b/../c/", "/srv/a/c"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    Common::AppendNormalizedPath(text, c.path);
    EXPECT_EQ(text, c.result) << c.text << " + " << c.path;
  }
}

TEST(DiagnosticsTest, StackTraceLines) {
  // The expected strings include the padding, so they pin the column widths. A missing name or
  // offset leaves its column blank, which keeps the address aligned, and a mangled C++ name comes
  // out readable.
  struct Case {
    const char* description;
    const char* line;
  } cases[] = {
      {"/lib/libc.so.6(__libc_start_main+0x85) [0x7f00]",
       "/lib/libc.so.6                 ( __libc_start_main                         + 0x85  )  [0x7f00]"},
      {"./prog(_ZN6Common18IsDebuggerAttachedEv+0x1a) [0x55]",
       "./prog                         ( Common::IsDebuggerAttached()              + 0x1a  )  [0x55]"},
      {"./prog(main) [0x55]",
       "./prog                         ( main                                              )  [0x55]"},
      {"./prog(+0x5f3a2) [0x56]",
       "./prog                         (                                           + 0x5f3a2)  [0x56]"},
      {"[0x7f01]", "[0x7f01]                                "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Common::FormatStackTraceLine(c.description), c.line) << c.description;
  }
}

// Passed to Collect through the context pointer. The default limit is far above the 64 frames
// asked for, so it stops nothing.
struct Collected {
  std::vector<std::string> lines;
  size_t stop_after = 1000;
};
bool Collect(int index, const char* line, void* context) {
  auto* c = static_cast<Collected*>(context);
  // Indexes must start at 0 and rise by one, so each equals the number of lines stored so far.
  EXPECT_EQ(static_cast<size_t>(index), c->lines.size());
  c->lines.push_back(line);
  return c->lines.size() < c->stop_after;
}

// The result tells who ended the walk: false when the callback asked to stop, true when the stack
// or the frame limit ran out, as with the limit of 2 below.
TEST(DiagnosticsTest, PrintStackTraceWalksAndStops) {
  Collected all;
  EXPECT_TRUE(Common::PrintStackTrace(64, &Collect, &all));
  ASSERT_GE(all.lines.size(), 3u);
  bool names_libc = false;
  for (const std::string& line : all.lines) {
    names_libc = names_libc || line.find("libc.so") != std::string::npos;
  }
  EXPECT_TRUE(names_libc);

  Collected first;
  first.stop_after = 1;
  EXPECT_FALSE(Common::PrintStackTrace(64, &Collect, &first));
  EXPECT_EQ(first.lines.size(), 1u);

  Collected two;
  EXPECT_TRUE(Common::PrintStackTrace(2, &Collect, &two));
  EXPECT_EQ(two.lines.size(), 2u);
}

// Compares device and inode, so two different paths or a link and its target count as the same
// file. A path that cannot be read gives false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// When started by the tests below (with a chosen argv[0]) the program only
// prints its path as it sees it, then its UTF-16 form as hexadecimal units.
const bool g_path_probe = [] {
  // The "@" marks the start of each answer, so RunProbe can find it among other output.
  if (std::getenv("CORVANE_PATH_PROBE") == nullptr) return false;
  std::printf("@%s\n@", Common::GetExecutablePath().c_str());
  for (char16_t unit : Common::GetExecutablePathW()) std::printf("%04x ", unsigned{unit});
  std::printf("\n");
  // _Exit does not flush stdio, and output to a pipe is buffered, so the answers would be lost
  // without this.
  std::fflush(stdout);
  std::_Exit(0);
}();

// Runs the probe from `cwd` as `argv0`; returns its two answer lines.
std::vector<std::string> RunProbe(const std::string& program, const std::string& argv0,
                                  const std::string& cwd) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    if (chdir(cwd.c_str()) != 0) std::_Exit(126);
    // Set after the fork, so the variable reaches only the child and the tests in this process go
    // on normally.
    setenv("CORVANE_PATH_PROBE", "1", 1);
    // The file to run and argv[0] are separate arguments, which lets a test claim any name for the
    // program.
    execl(program.c_str(), argv0.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<std::string> answers;
  size_t at = 0;
  while ((at = out.find('@', at)) != std::string::npos) {
    const size_t end = out.find('\n', at);
    answers.push_back(out.substr(at + 1, end - at - 1));
    // Continues from the end of the line, so an "@" inside a path does not start another answer.
    at = end;
  }
  return answers;
}

TEST(DiagnosticsTest, ExecutablePathOfThisProgram) {
  const std::string path = Common::GetExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(SameFile(path, "/proc/self/exe"));
}

TEST(DiagnosticsTest, ExecutablePathFromRelativeAndBareNames) {
  const std::string self = Common::GetExecutablePath();
  const size_t slash = self.rfind('/');
  const std::string dir = self.substr(0, slash);
  const std::string name = self.substr(slash + 1);
  char real[4096];
  // The expected path is built on the directory with its links resolved.
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);

  // Started as ./x from its directory: the directory joined with x.
  std::vector<std::string> answers = RunProbe(self, "./" + name, dir);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], std::string(real) + "/" + name);

  // A name without '/', as found along PATH: the link /proc/self/exe.
  answers = RunProbe(self, name, "/");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(SameFile(answers[0], self)) << answers[0];
}

TEST(DiagnosticsTest, ExecutablePathWideEscapesHighBytes) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/diagnostics_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/caf\xe9";
  ASSERT_EQ(symlink(Common::GetExecutablePath().c_str(), link.c_str()), 0);
  const std::vector<std::string> answers = RunProbe(link, "./caf\xe9", dir);
  // Removed before the assertions, so a failing one leaves nothing behind in /tmp.
  unlink(link.c_str());
  rmdir(dir);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], link);
  // "caf" then 0xE9 as U+F8E9.
  EXPECT_NE(answers[1].find("0063 0061 0066 f8e9 "), std::string::npos) << answers[1];
  // The lone byte is not valid UTF-8 and must not pass as the character U+00E9.
  EXPECT_EQ(answers[1].find("00e9"), std::string::npos);
}

}  // namespace
