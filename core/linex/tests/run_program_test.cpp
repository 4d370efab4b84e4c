/*
 * Runs programs with an exact argument list and checks what they receive, how they end and how
 * their output comes back. Most tests fill a RunProgramOptions, let a bash script report what it
 * sees and compare the RunProgramResult: start_error gives the reason when nothing ran, while
 * exit_status or term_signal tell how a started program ended. Quoting is checked the same way, by
 * letting bash read the quoted text back. Environment, working directory and children belong to
 * the whole test process, so the tests cannot share it at the same time.
 */
#include "core/linex/run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/linex/shell_quote.h"
#include "core/linex/tests/linex_test_util.h"

namespace {

using LinuxEx::RunProgram;
using LinuxEx::RunProgramOptions;
using LinuxEx::RunProgramResult;

// Prints each argument in brackets: shows exactly what the program got.
RunProgramResult EchoArgs(const std::vector<std::string>& args) {
  // The word after the script becomes $0, so "echo" only fills that place and the first real
  // argument lands in $1. A for loop without a list walks the arguments from $1 on.
  std::vector<std::string> argv = {"-c", "for a; do printf '[%s]' \"$a\"; done", "echo"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram({.executable = "/bin/bash", .arguments = argv, .capture_output = true});
}

TEST(ShellQuoteTest, BashReadsEveryQuotedValueBackUnchanged) {
  struct Case {
    const char* what;
    std::string value;
  } cases[] = {
      {"empty value", ""},
      {"plain word", "rpm"},
      {"spaces", "two words  here"},
      {"single quote", "it's"},
      {"only quotes", "'''"},
      {"command substitution", "$(touch /tmp/linex_quote_pwned)"},
      {"backticks", "`id`"},
      {"variable", "$HOME ${PATH}"},
      {"list and pipe", "a; b && c | d"},
      {"redirection", "> /tmp/x < /etc/passwd 2>&1"},
      {"glob", "* ? [a-z]"},
      {"backslashes", "\\ \\\\ \\'"},
      {"newline and tab", "line1\nline2\tend"},
      {"leading dash", "--force"},
      {"history and tilde", "!! ~root"},
      {"double quotes", "say \"hi\""},
      {"high bytes", "caf\xc3\xa9 \xff\xfe"},
  };
  for (const Case& c : cases) {
    // printf %s adds neither spaces nor a newline, so a value that fell apart would show: "two
    // words  here" without quotes would come back as twowordshere.
    std::string line = "printf %s " + LinuxEx::ShellQuote(c.value);
    RunProgramResult r =
        RunProgram({.executable = "/bin/bash", .arguments = {"-c", line}, .capture_output = true});
    EXPECT_EQ(r.exit_status, 0) << c.what;
    EXPECT_EQ(r.output, c.value) << c.what;
  }
  // The file would exist only if bash had run the command substitution and not printed it.
  EXPECT_NE(::access("/tmp/linex_quote_pwned", F_OK), 0);
}

TEST(ShellQuoteTest, JoinedWordsStayApart) {
  // set -- turns the joined text into the shell's arguments, and the dashes keep a word from being
  // taken as an option. The empty word must survive as an argument of its own, printed as [].
  std::string line = "set -- " + LinuxEx::ShellQuoteJoin({"a b", "", "c'd"}) +
                     "; for a; do printf '[%s]' \"$a\"; done";
  RunProgramResult r = RunProgram(
      {.executable = "/bin/bash",
       .arguments = {"-c", line},
       .capture_output = true});
  EXPECT_EQ(r.output, "[a b][][c'd]");
}

TEST(RunProgramTest, ArgumentsReachTheProgramUnchanged) {
  RunProgramResult r = EchoArgs({"a b", "", "$(id)", "x;y", "'q'", "*", "\n"});
  EXPECT_EQ(r.exit_status, 0);
  // Bash gets these values as finished arguments and does not parse them again, so $(id) and *
  // come out as they went in.
  EXPECT_EQ(r.output, "[a b][][$(id)][x;y]['q'][*][\n]");
}

TEST(RunProgramTest, ExitStatusAndSignal) {
  struct Case {
    const char* script;
    int exit_status;
    // Zero after a normal exit; when a signal ended the program, this holds its number and
    // exit_status is -1.
    int term_signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -KILL $$", -1, SIGKILL},
      {"kill -TERM $$", -1, SIGTERM},
  };
  for (const Case& c : cases) {
    RunProgramResult r = RunProgram({.executable = "bash", .arguments = {"-c", c.script}});
    EXPECT_TRUE(r.Started()) << c.script;
    EXPECT_EQ(r.exit_status, c.exit_status) << c.script;
    EXPECT_EQ(r.term_signal, c.term_signal) << c.script;
  }
}

TEST(RunProgramTest, FailedStartsReportTheCauseAndLeaveNoChild) {
  LinexTest::TempDir dir;
  // The literal is split because a hex escape takes all hex digits that follow, and the E of ELF
  // is one.
  std::string garbage = dir.Write("garbage", "\x7f" "ELF not really", true);
  std::string not_executable = dir.Write("plain", "#!/bin/sh\nexit 0\n", false);
  // Under a directory that this test knows is missing.
  const std::string missing = dir.Path() + "/missing";
  struct Case {
    const char* what;
    RunProgramOptions options;
    // The errno value expected for the failed start. A file without the execute bit is reported as
    // ENOENT, like a missing one. The garbage file has the bit, so it is found and fails only at
    // the exec, with ENOEXEC.
    int start_error;
  } cases[] = {
      {"name found nowhere", {.executable = "no-such-program-linex"}, ENOENT},
      {"missing path", {.executable = missing + "/prog"}, ENOENT},
      {"file without execute bit", {.executable = not_executable}, ENOENT},
      {"exec refuses the file", {.executable = garbage}, ENOEXEC},
      {"working directory missing",
       {.executable = "/bin/true", .working_directory = missing + "/dir"},
       ENOENT},
      {"empty executable", {.executable = ""}, EINVAL},
  };
  for (const Case& c : cases) {
    RunProgramResult r = RunProgram(c.options);
    EXPECT_FALSE(r.Started()) << c.what;
    EXPECT_EQ(r.start_error, c.start_error) << c.what;
    EXPECT_EQ(r.exit_status, -1) << c.what;
    EXPECT_TRUE(LinexTest::NoChildLeft()) << c.what;
  }
}

TEST(RunProgramTest, UnredirectedHandlesAreTheNullDeviceAndNothingElseIsOpen) {
  // The parent holds an extra descriptor that must not reach the child.
  LinexTest::TempDir dir;
  std::string probe = dir.Write("probe", "x");
  int stray = ::open(probe.c_str(), O_RDONLY);
  ASSERT_GE(stray, 3);
  // Standard output is captured here, so only 0 and 2 can show the null device. A leaked
  // descriptor 7 would add the line "open 7", and the final "end" proves that the scan ran to its
  // finish.
  RunProgramResult r = RunProgram(
      {.executable = "/bin/bash",
       .arguments = {"-c",
                     "readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; "
                     "for n in {3..1024}; do [ -e /proc/$$/fd/$n ] && echo open $n; done; "
                     "echo end"},
       .capture_output = true});
  ::close(stray);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output, "/dev/null\n/dev/null\nend\n");
}

TEST(RunProgramTest, OutputAndErrorSeparatelyOrTogether) {
  const std::string script = "echo out; echo err >&2; echo out2";
  RunProgramResult only_out =
      RunProgram({.executable = "bash", .arguments = {"-c", script}, .capture_output = true});
  // Without capture_error the err line is neither mixed into the output nor kept in error_output.
  EXPECT_EQ(only_out.output, "out\nout2\n");
  EXPECT_EQ(only_out.error_output, "");

  RunProgramResult both = RunProgram({.executable = "bash",
                                      .arguments = {"-c", script},
                                      .capture_output = true,
                                      .capture_error = true});
  EXPECT_EQ(both.output, "out\nout2\n");
  EXPECT_EQ(both.error_output, "err\n");

  RunProgramResult merged = RunProgram({.executable = "bash",
                                        .arguments = {"-c", script},
                                        .capture_output = true,
                                        .error_into_output = true});
  // The order of the three lines survives because both streams go into one; two separate captures
  // could not show it.
  EXPECT_EQ(merged.output, "out\nerr\nout2\n");
}

TEST(RunProgramTest, TenMebibytesOnOutputAndErrorAtOnce) {
  // 10 << 20 is 10485760, the byte count given to head in the script; the two must change
  // together.
  const size_t size = 10u << 20;
  // Both writers run at once and produce far more than a pipe holds. A reader that drained one
  // stream to its end first would leave the other writer blocked on a full pipe, and wait would
  // not return.
  RunProgramResult r = RunProgram(
      {.executable = "bash",
       .arguments = {"-c",
                     "yes out | head -c 10485760 & yes err | head -c 10485760 >&2; wait"},
       .capture_output = true,
       .capture_error = true});
  EXPECT_EQ(r.exit_status, 0);
  ASSERT_EQ(r.output.size(), size);
  ASSERT_EQ(r.error_output.size(), size);
  // Each line has four bytes and the size is a multiple of four, so the text ends on a whole line.
  EXPECT_EQ(r.output.substr(size - 8), "out\nout\n");
  EXPECT_EQ(r.error_output.substr(size - 8), "err\nerr\n");
  EXPECT_EQ(r.output.find("err"), std::string::npos);
}

TEST(RunProgramTest, InputReachesStandardInputAndIsClosedAfter) {
  // Four mebibytes both ways at once: far more than a pipe holds, so
  // feeding and reading must interleave.
  std::string big(4u << 20, 'x');
  // Puts a newline at 0, 4096, 8192 and so on, which makes 1024 of them in the 4194304 bytes.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = '\n';
  struct Case {
    const char* name;
    std::string input;
    std::string script;
    std::string expected_output;
    // What counts is how the program ended, not how much input it took. With "exit 3" or "head -c
    // 5" the feeding stops early at a broken pipe, and that must not turn into an error. The first
    // byte of big is a newline, so the head case expects a newline and four x.
    int expected_status;
  } cases[] = {
      {"short text read back", "line one\nno newline", "cat", "line one\nno newline", 0},
      {"large text through cat", big, "cat", big, 0},
      {"end of input is seen", "a\nb\n", "wc -l; read x || echo eof", "2\neof\n", 0},
      {"program that never reads", big, "exit 3", "", 3},
      {"program that stops reading early", big, "head -c 5", big.substr(0, 5), 0},
      {"no input is the null device", "", "cat; echo done", "done\n", 0},
  };
  for (const Case& c : cases) {
    RunProgramResult r = RunProgram({.executable = "bash",
                                     .arguments = {"-c", c.script},
                                     .input = c.input,
                                     .capture_output = true});
    EXPECT_EQ(r.exit_status, c.expected_status) << c.name;
    // Compared inside EXPECT_TRUE so that a failure prints the size and not four mebibytes of
    // text.
    EXPECT_TRUE(r.output == c.expected_output) << c.name << ": " << r.output.size() << " bytes";
  }
  // Without a capture the input still goes in; nothing is left pending.
  LinexTest::TempDir dir;
  std::string target = dir.Path() + "/in";
  // The target path follows the script and so becomes $0.
  RunProgramResult r = RunProgram(
      {.executable = "bash", .arguments = {"-c", "cat > \"$0\"", target}, .input = "kept\n"});
  EXPECT_EQ(r.exit_status, 0);
  std::ifstream in(target);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "kept\n");
  sigset_t pending;
  sigpending(&pending);
  // Writing to a pipe without a reader raises SIGPIPE. One that was blocked and left pending would
  // strike as soon as the signal is unblocked.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_TRUE(LinexTest::NoChildLeft());
}

TEST(RunProgramTest, DetachedProgramRunsOnInItsOwnSessionAndIsNotOurChild) {
  LinexTest::TempDir dir;
  std::string done = dir.Path() + "/done";
  std::string gate = dir.Path() + "/gate";
  // The program waits for the gate, so it is surely still running when we
  // look at it.
  RunProgramResult r = RunProgram(
      {.executable = "bash",
       .arguments = {"-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done; echo ran > \"$1\"", gate, done},
       .detach = true});
  ASSERT_TRUE(r.Started()) << r.start_error;
  // The program is still waiting at the gate, so this 0 speaks of the start and not of the
  // program's own end.
  EXPECT_EQ(r.exit_status, 0);
  ASSERT_GT(r.pid, 0);
  // Signal 0 sends nothing and only checks that the process exists.
  EXPECT_EQ(::kill(r.pid, 0), 0);
  EXPECT_NE(::getsid(r.pid), ::getsid(0));
  int status;
  // The process is alive, yet waitpid does not know it: it must have another parent, so nobody
  // here has to collect it.
  EXPECT_EQ(::waitpid(r.pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(LinexTest::NoChildLeft());
  // Creating the gate file lets the script go on.
  std::ofstream(gate) << "";
  // Waits at most 200 times 20 ms, which is four seconds, and stops as soon as the file appears.
  for (int i = 0; i < 200 && !std::filesystem::exists(done); ++i) ::usleep(20000);
  EXPECT_TRUE(std::filesystem::exists(done));

  // A file exec refuses is reported like any failed start, and leaves
  // nothing behind either.
  std::string script = dir.Write("no_interpreter", "echo hi\n", true);
  RunProgramResult refused = RunProgram({.executable = script, .detach = true});
  EXPECT_EQ(refused.start_error, ENOEXEC);
  // No process is left to name, so pid must be 0 even though the start was a detached one.
  EXPECT_EQ(refused.pid, 0);
  EXPECT_TRUE(LinexTest::NoChildLeft());
}

TEST(RunProgramTest, FiftyConcurrentCapturesLeakNoDescriptor) {
  std::set<int> before = LinexTest::OpenDescriptors();
  // The threads only count their successes, and the main thread does the checking once they have
  // all ended.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([i, &good] {
      std::string n = std::to_string(i);
      RunProgramResult r = RunProgram({.executable = "bash",
                                       .arguments = {"-c", "echo " + n + "; echo e" + n + " >&2"},
                                       .capture_output = true,
                                       .capture_error = true});
      // Each thread compares both streams with its own number, so text that strayed into another
      // run's result would be noticed.
      if (r.exit_status == 0 && r.output == n + "\n" && r.error_output == "e" + n + "\n") ++good;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 50);
  // A thread that still runs would hold pipe ends, so the comparison has to follow the joins.
  EXPECT_EQ(LinexTest::OpenDescriptors(), before);
  EXPECT_TRUE(LinexTest::NoChildLeft());
}

TEST(RunProgramTest, EnvironmentEdits) {
  ::setenv("LINEX_KEEP", "kept", 1);
  ::setenv("LINEX_DROP", "dropped", 1);
  ::setenv("LD_LIBRARY_PATH", "/nowhere", 1);
  ::setenv("LD_AUDIT", "/nowhere/audit.so", 1);
  // ${NAME-unset} prints "unset" only for a missing variable and nothing for an empty one, which
  // tells a dropped LD_PRELOAD from one set to nothing.
  const std::string show =
      "printf '%s|%s|%s|%s|%s|%s' \"${LINEX_KEEP-unset}\" \"${LINEX_DROP-unset}\" "
      "\"${LINEX_NEW-unset}\" \"${LD_LIBRARY_PATH-unset}\" \"${LD_PRELOAD-unset}\" "
      "\"${LD_AUDIT-unset}\"";
  RunProgramResult r = RunProgram({.executable = "/bin/bash",
                                   .arguments = {"-c", show},
                                   .environment = {"LINEX_DROP", "LINEX_NEW=1", "LINEX_NEW=2",
                                                   "LD_PRELOAD="},
                                   .drop_loader_variables = true,
                                   .capture_output = true});
  // In order: LINEX_KEEP is inherited, the bare name removes LINEX_DROP, and the later of the two
  // LINEX_NEW settings wins. LD_LIBRARY_PATH and LD_AUDIT fall to drop_loader_variables, while
  // LD_PRELOAD is empty but present because the caller set it.
  EXPECT_EQ(r.output, "kept|unset|2|unset||unset");
  ::unsetenv("LD_AUDIT");
  ::unsetenv("LINEX_KEEP");
  ::unsetenv("LINEX_DROP");
  ::unsetenv("LD_LIBRARY_PATH");
}

TEST(RunProgramTest, RelativeExecutableIsTakenFromTheCallersDirectory) {
  LinexTest::TempDir dir;
  dir.Write("tool", "#!/bin/sh\npwd\n", true);
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  // ./tool has to be found from the directory we are in, although the program itself runs in /. If
  // the name were looked up after the move, it would mean /tool.
  RunProgramResult r =
      RunProgram({.executable = "./tool", .working_directory = "/", .capture_output = true});
  // Goes back before the results are checked, so that a failed check does not leave later tests in
  // the temporary directory.
  ASSERT_EQ(::chdir(old_cwd), 0);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output, "/\n");
  // From the old directory ./tool leads to nothing, and the answer is an empty string.
  EXPECT_EQ(LinuxEx::ResolveProgramPath("./tool"), "");
}

TEST(RunProgramTest, BareNameFoundThroughARelativePathElementRunsFromAnotherDirectory) {
  LinexTest::TempDir dir;
  std::filesystem::create_directory(dir.Path() + "/relbin");
  dir.Write("relbin/linex-rel-tool", "#!/bin/sh\npwd\n", true);
  const char* old_path = std::getenv("PATH");
  std::string saved_path = old_path ? old_path : "";
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  ::setenv("PATH", "/nowhere:relbin", 1);
  // The element "relbin" is relative, so the result must be made absolute from the current
  // directory; otherwise the run below, which starts in /, would look for /relbin/linex-rel-tool.
  std::string resolved = LinuxEx::ResolveProgramPath("linex-rel-tool");
  RunProgramResult r = RunProgram(
      {.executable = "linex-rel-tool", .working_directory = "/", .capture_output = true});
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_EQ(::chdir(old_cwd), 0);
  EXPECT_EQ(resolved, dir.Path() + "/relbin/linex-rel-tool");
  EXPECT_EQ(r.start_error, 0);
  EXPECT_EQ(r.output, "/\n");
}

TEST(RunProgramTest, StreamingOutputCanStopTheProgram) {
  std::string seen;
  RunProgramResult r = RunProgram({.executable = "bash",
                                   .arguments = {"-c", "echo first; sleep 30; echo never"},
                                   .on_output =
                                       [&seen](std::string_view chunk) {
                                         seen.append(chunk);
                                         // Returning false asks for the program to be stopped.
                                         return false;
                                       }});
  // The program is still in its 30 second sleep when the first chunk arrives, so "never" cannot
  // have been written.
  EXPECT_EQ(seen, "first\n");
  EXPECT_EQ(r.term_signal, SIGKILL);
  // Text handed to on_output is not collected in output as well.
  EXPECT_EQ(r.output, "");
}

// What the program started goes with it; one that ignores SIGTERM is
// killed once the grace time is over.
TEST(RunProgramTest, StoppingAProcessGroup) {
  struct Case {
    const char* script;
    // How long the group may take to end after SIGTERM before it is killed. Bash dies of SIGTERM
    // well within 3000 ms in the first case. In the second it ignores the signal, and so does the
    // sleep, which inherits that, so both last until SIGKILL after 200 ms.
    int grace_ms;
    int signal;
  } cases[] = {
      {"sleep 30 & echo $!; wait", 3000, SIGTERM},
      {"trap '' TERM; sleep 30 & echo $!; wait", 200, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::string seen;
    RunProgramResult r = RunProgram({.executable = "bash",
                                     .arguments = {"-c", c.script},
                                     .on_output =
                                         [&seen](std::string_view chunk) {
                                           seen.append(chunk);
                                           // Goes on until a whole line has arrived, since a chunk
                                           // may end in the middle of the pid that is parsed
                                           // below.
                                           return seen.find('\n') == std::string::npos;
                                         },
                                     .own_process_group = true,
                                     .kill_grace_ms = c.grace_ms});
    EXPECT_EQ(r.term_signal, c.signal);
    // The background sleep is gone too (or a zombie nobody collected yet).
    const std::string status = "/proc/" + std::to_string(std::stoi(seen)) + "/status";
    std::string state;
    // The sleep was a child of bash and not of this process, so waitpid cannot be used for it and
    // /proc has to be polled, for up to 500 times 10 ms, about five seconds.
    for (int tries = 0; tries < 500; ++tries) {
      std::ifstream in(status);
      state.clear();
      for (std::string line; std::getline(in, line);)
        if (line.rfind("State:", 0) == 0) state = line;
      // When the process is gone the file cannot be opened, no State line is read and the string
      // stays empty.
      if (state.empty() || state.find('Z') != std::string::npos) break;
      ::usleep(10000);
    }
    EXPECT_TRUE(state.empty() || state.find('Z') != std::string::npos) << state;
  }
}

TEST(RunProgramTest, TicksArriveWhileTheProgramRuns) {
  // Without a capture there is no output to wait for, and the ticks must come all the same.
  for (bool capture : {true, false}) {
    int ticks = 0;
    RunProgramResult r = RunProgram({.executable = "bash",
                                     .arguments = {"-c", "sleep 0.3; exit 7"},
                                     .capture_output = capture,
                                     .on_tick = [&ticks] { ++ticks; },
                                     .tick_interval_ms = 20});
    EXPECT_EQ(r.exit_status, 7) << capture;
    // 300 ms at 20 ms each leaves room for about 15 ticks, but a busy machine may deliver fewer,
    // so one is enough.
    EXPECT_GT(ticks, 0) << capture;
  }
}

TEST(RunProgramTest, CommandTextQuotesWordsAndHidesSecrets) {
  // Secret positions count from zero within arguments, without the executable: -u is 0, o'neil is
  // 1, -p is 2 and the password is 3.
  RunProgramOptions options{.executable = "/opt/tool",
                            .arguments = {"-u", "o'neil", "-p", "s3cret word"},
                            .secret_arguments = {3}};
  // An apostrophe cannot stand inside single quotes, so the quoting ends, an escaped apostrophe
  // follows and the quoting starts again. The secret becomes three stars whatever its length.
  EXPECT_EQ(LinuxEx::CommandText(options), "'/opt/tool' '-u' 'o'\\''neil' '-p' '***'");
}

}  // namespace
