/*
 * Runs shell commands and checks what comes back: exit codes, captured output, pipes, environment
 * edits and leaked descriptors. Most tests go through RunProcessCapture, often by way of the
 * Capture helper, and let the command report on itself by echoing or by reading its own /proc
 * entries. The two pipe tests call StartProcess directly, read until end of file and then collect
 * the child with WaitProcess. Environment, descriptors and children belong to the whole test
 * process, so these tests have to run one after another.
 */
#include "core/linex/create_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <atomic>
#include <thread>

#include "core/linex/linux_misc.h"
#include "core/linex/tests/linex_test_util.h"

namespace {

using LinuxEx::RunProcess;
using LinuxEx::RunProcessCapture;
using LinuxEx::StartProcess;
using LinuxEx::WaitProcess;

// The exit status is dropped here; a test that needs it calls RunProcessCapture itself.
std::string Capture(const char* command, bool drop = false, char** env = nullptr) {
  std::string out;
  RunProcessCapture(out, command, drop, env);
  return out;
}

// A child ended by a signal has no exit code, so the kill case expects -1. 127 is the shell's own
// answer for an unknown command. A pipeline gives the status of its last command: grep -q finds no
// b in the input "a" and exits 1.
TEST(CreateProcessTest, ExitCodesOfTheShell) {
  struct Case {
    const char* command;
    int result;
  } cases[] = {
      {"exit 3", 3},
      {"true", 0},
      {"no-such-command-linex-test", 127},
      {"kill -KILL $$", -1},
      {"echo a | grep -q b", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(RunProcess(c.command), c.result) << c.command;
}

TEST(CreateProcessTest, ProgrammingErrorsAssertAndStartNothing) {
  struct Case {
    const char* what;
    const char* command;
    int input;
    int output;
    const char* assertion;
    // What the call must leave in the two variables. The same-descriptor case keeps its 1 and 1,
    // while the other refusals set both to -1.
    int input_after;
    int output_after;
  } cases[] = {
      {"empty command line", "", 0, 1, "!\"both cmdline and args is set or empty\"", -1, -1},
      {"same descriptor twice", "true", 1, 1, "!\"fd of input and output should be different\"",
       1, 1},
      {"negative descriptor", "true", -4, 1, "Fd >= 0", -1, -1},
  };
  for (const Case& c : cases) {
    int input = c.input, output = c.output;
    // The message is looked for on standard error after the call, so a failed assertion has to
    // return here and not abort the process.
    testing::internal::CaptureStderr();
    pid_t pid = StartProcess(c.command, false, &input, &output, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pid, -1) << c.what;
    EXPECT_NE(err.find(std::string("Assertion failed: ") + c.assertion), std::string::npos)
        << c.what << ": " << err;
    EXPECT_EQ(input, c.input_after) << c.what;
    EXPECT_EQ(output, c.output_after) << c.what;
    EXPECT_TRUE(LinexTest::NoChildLeft()) << c.what;
  }
  // waitpid itself would take -1 as "any child", so the result of a refused start must be answered
  // with -1.
  EXPECT_EQ(WaitProcess(-1), -1);
}

TEST(CreateProcessTest, CaptureTakesStandardOutputOnly) {
  EXPECT_EQ(Capture("echo out; echo err >&2"), "out\n");
  EXPECT_EQ(Capture("{ echo out; echo err >&2; } 2>&1"), "out\nerr\n");
  // The shell applies redirections from left to right: >&2 points 1 at the uncaptured standard
  // error, and 2>&1 then copies that same target back, so err is lost.
  EXPECT_EQ(Capture("echo out; echo err >&2 2>&1"), "out\n");
  EXPECT_EQ(Capture("echo out 2>&1; echo err >&2 2>&1"), "out\n");
  EXPECT_EQ(Capture("(echo out; echo err >&2) 2>&1"), "out\nerr\n");
  // Old text in the string must be replaced and not appended to, and a refused start further down
  // must leave the string empty.
  std::string out = "stale";
  EXPECT_EQ(RunProcessCapture(out, "printf abc; exit 4"), 4);
  EXPECT_EQ(out, "abc");
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunProcessCapture(out, ""), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("both cmdline and args"), std::string::npos);
  EXPECT_EQ(out, "");
}

TEST(CreateProcessTest, UnredirectedChildSeesNullDeviceAndNoParentDescriptor) {
  LinexTest::TempDir dir;
  std::string probe = dir.Write("probe", "x");
  int stray = ::open(probe.c_str(), O_RDONLY);
  // A number below 3 would mean that a standard descriptor of the test is closed, and the scan
  // from 3 upward would miss the stray one.
  ASSERT_GE(stray, 3);
  std::string report = dir.Path() + "/report";
  // $$ stays the pid of the shell even inside $( ), so the links read are the shell's and not
  // those of readlink. Each open number from 3 to 1024 is added to the line: a leaked 7 would end
  // it in " 7" and break the exact match.
  std::string command =
      "a=$(readlink /proc/$$/fd/0) b=$(readlink /proc/$$/fd/1) c=$(readlink /proc/$$/fd/2); "
      "o=; for n in {3..1024}; do [ -e /proc/$$/fd/$n ] && o=\"$o $n\"; done; "
      "echo \"$a $b $c$o\" > " + report;
  EXPECT_EQ(RunProcess(command.c_str()), 0);
  ::close(stray);
  std::ifstream in(report);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "/dev/null /dev/null /dev/null");
}

TEST(CreateProcessTest, CaptureWorksWhenOneOfOurStandardDescriptorsIsClosed) {
  // The pipe then takes the closed number in our process; the child must
  // still get the pipe on 1 and /dev/null on 0 and 2.
  for (int closed : {0, 1, 2}) {
    // The duplicate keeps the open file alive so that it can go back to its old number.
    int saved = ::dup(closed);
    ASSERT_GE(saved, 3);
    ::close(closed);
    std::string out;
    int status = RunProcessCapture(out, "echo out; readlink /proc/$$/fd/0 /proc/$$/fd/2");
    // Put back before the results are checked, so that a failure message has somewhere to go when
    // 1 or 2 was the closed one.
    ASSERT_EQ(::dup2(saved, closed), closed);
    ::close(saved);
    EXPECT_EQ(status, 0) << "closed " << closed;
    EXPECT_EQ(out, "out\n/dev/null\n/dev/null\n") << "closed " << closed;
  }
}

TEST(CreateProcessTest, FiftyConcurrentCapturesAndStreamsLeakNoDescriptor) {
  std::set<int> before = LinexTest::OpenDescriptors();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([i, &good] {
      std::string n = std::to_string(i);
      std::string command = "echo " + n + "; echo e" + n + " >&2";
      // Even numbers capture and odd ones stream, so that both ways of starting overlap. The e
      // line goes to standard error and must not show up: for 7, the first line read has to be 7.
      if (i % 2 == 0) {
        std::string out;
        if (RunProcessCapture(out, command.c_str()) == 0 && out == n + "\n") ++good;
        return;
      }
      FILE* stream = LinuxEx::POpen(command, "r");
      if (!stream) return;
      char line[16] = {};
      bool read = std::fgets(line, sizeof line, stream) != nullptr;
      if (LinuxEx::PClose(stream) == 0 && read && line == n + "\n") ++good;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 50);
  // Compared only after the joins, as a running thread still holds pipe ends.
  EXPECT_EQ(LinexTest::OpenDescriptors(), before);
  EXPECT_TRUE(LinexTest::NoChildLeft());
}

TEST(CreateProcessTest, InputAndOutputPipes) {
  // On the way in these are the child's descriptor numbers; on return they hold our ends of the
  // two pipes.
  int input = 0, output = 1;
  pid_t pid = StartProcess("tr a-z A-Z", false, &input, &output, nullptr);
  ASSERT_GT(pid, 0);
  ASSERT_GE(input, 3);
  ASSERT_GE(output, 3);
  // Close-on-exec is expected to be off on the end handed back.
  EXPECT_EQ(::fcntl(input, F_GETFD) & FD_CLOEXEC, 0);
  // Five bytes fit into the pipe, so this write does not block. The close after it ends the input;
  // without it tr would wait for more and the read loop would never finish.
  ASSERT_EQ(::write(input, "hello", 5), 5);
  ::close(input);
  char buffer[16] = {};
  // A read may bring only a part, so got counts what has arrived. One byte of the buffer is left
  // out to keep the terminating zero.
  ssize_t n, got = 0;
  while ((n = ::read(output, buffer + got, sizeof buffer - 1 - got)) > 0) got += n;
  ::close(output);
  EXPECT_STREQ(buffer, "HELLO");
  EXPECT_EQ(WaitProcess(pid), 0);
}

TEST(CreateProcessTest, RedirectionOntoAHigherDescriptor) {
  // The child sees the pipe on 5, and afterwards the variable holds our reading end. Standard
  // output is not redirected here, so "one" must not arrive.
  int output = 5;
  pid_t pid = StartProcess("echo five >&5; echo one", false, nullptr, &output, nullptr);
  ASSERT_GT(pid, 0);
  char buffer[16] = {};
  ssize_t n, got = 0;
  while ((n = ::read(output, buffer + got, sizeof buffer - 1 - got)) > 0) got += n;
  ::close(output);
  EXPECT_STREQ(buffer, "five\n");
  EXPECT_EQ(WaitProcess(pid), 0);
}

TEST(CreateProcessTest, EnvironmentEdits) {
  ::setenv("LD_LIBRARY_PATH", "/nowhere", 1);
  ::setenv("LINEX_VAR", "parent", 1);
  struct Case {
    const char* what;
    // A bare name removes a variable and NAME=value sets it; of several edits to one name the last
    // counts.
    std::vector<std::string> edits;
    bool drop;
    // Words that must each appear as a whole entry; variables not named here are not checked.
    const char* expected;
  } cases[] = {
      {"bare PATH removes it", {"PATH"}, false, "PATH=unset LINEX_VAR=parent"},
      {"later setting wins", {"LINEX_VAR=1", "LINEX_VAR=2"}, false, "LINEX_VAR=2"},
      {"removal then setting", {"LINEX_VAR", "LINEX_VAR=back"}, false, "LINEX_VAR=back"},
      {"dropped loader variables", {}, true, "LD_LIBRARY_PATH=unset LD_PRELOAD=unset"},
      {"caller's LD_PRELOAD overrides the drop", {"LD_PRELOAD="}, true,
       "LD_LIBRARY_PATH=unset LD_PRELOAD="},
      {"loader variables kept", {}, false, "LD_LIBRARY_PATH=/nowhere"},
  };
  for (const Case& c : cases) {
    // The array needs writable strings, so the constant case is copied. The pointers are taken
    // once the copy is complete, and it must outlive the call.
    std::vector<std::string> storage = c.edits;
    std::vector<char*> env;
    for (std::string& s : storage) env.push_back(s.data());
    env.push_back(nullptr);
    // The environ entries are separated by zero bytes, which tr turns into lines. grep fails for a
    // missing name, and the shell then prints NAME=unset.
    std::string out = Capture(
        // The shell's own start-up environment: bash invents a PATH of its
        // own when it has none.
        "e=$(tr '\\0' '\\n' < /proc/$$/environ); "
        "for v in PATH LINEX_VAR LD_LIBRARY_PATH LD_PRELOAD; do "
        "l=$(grep \"^$v=\" <<< \"$e\") && echo \"$l\" || echo \"$v=unset\"; done",
        c.drop, env.data());
    std::istringstream lines(out);
    std::string line, joined;
    while (std::getline(lines, line)) joined += line + " ";
    std::istringstream wanted(c.expected);
    std::string word;
    // The spaces on both sides force a whole-word match; without them LD_PRELOAD= would also be
    // found in LD_PRELOAD=unset.
    while (wanted >> word) EXPECT_NE((" " + joined).find(" " + word + " "), std::string::npos)
        << c.what << ": " << joined;
  }
  ::unsetenv("LD_LIBRARY_PATH");
  ::unsetenv("LINEX_VAR");
}

TEST(CreateProcessTest, ErrorReportFileNeverReachesTheChild) {
  char setting[] = "CORVANE_ERROR_REPORT_FILE=/tmp/child";
  char* env[] = {setting, nullptr};
  const char* show = "echo \"${CORVANE_ERROR_REPORT_FILE-unset}\"";
  ::setenv("CORVANE_ERROR_REPORT_FILE", "/tmp/parent", 1);
  EXPECT_EQ(Capture(show), "unset\n");
  // While the parent has the variable, even the caller's own setting is expected to be withheld.
  // Once the parent's is gone, the same setting goes through.
  EXPECT_EQ(Capture(show, false, env), "unset\n");
  ::unsetenv("CORVANE_ERROR_REPORT_FILE");
  EXPECT_EQ(Capture(show, false, env), "/tmp/child\n");
}

}  // namespace
