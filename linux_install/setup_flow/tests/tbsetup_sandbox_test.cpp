// The installer program as users run it: listing modes, command lines, the
// root check on the console and on the full screen, the auto-update name,
// the setup log, and the private libraries it extracts and loads. Every
// case runs inside the sandbox; the cases of NestedSandbox run once more in
// a nested sandbox of their own, without the system's popt and newt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/setup_flow/tests/tbsetup_runs.h"

namespace {

namespace fs = std::filesystem;
using LinuxEx::RunProgramResult;
using testing::HasSubstr;
using testing::Not;

// The tests read this back after a run: an auto-update run leaves its own pid here, while the copy
// named .old leaves it empty.
const std::string kTasks = "/sys/fs/cgroup/systemd/tasks";
// Being a reference, it binds without reading the string, so it does not matter which of the two
// constants is constructed first at start-up.
const std::string& kLog = TbsetupRuns::kLog;
using TbsetupRuns::LogMessages;
using TbsetupRuns::Run;
using TbsetupRuns::Scratch;
using TbsetupRuns::ScreenRun;
using TbsetupRuns::Start;
std::string Read(const std::string& path) { return TestSupport::ReadFileText(path); }
void Write(const std::string& path, const std::string& text) { TestSupport::WriteFileText(path, text); }

// Each case starts without a setup log, so what LogMessages returns comes from the runs of that
// case. A case that starts several runs and wants the log of just one has to remove the file again
// in between.
class TbsetupTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body. That matters here because
    // the bodies write to /etc, /var/log and the cgroup tree.
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1") << "runs only inside the sandbox";
    // A missing log is no error here: fs::remove then just returns false.
    fs::remove(kLog);
  }
};

TEST_F(TbsetupTest, ListingModesAsRootAndAsNobody) {
  struct Case {
    const char* option;
    std::string output;
  } cases[] = {
      {"--version", "12.5.12420\n"},
      {"-v", "12.5.12420\n"},
      {"--product-info", "RZ_CLOUD 12.5.12420\n"},
      {"--components-list", "QuillstreamAgent\n"},
  };
  // Root goes first, so by the time nobody's runs start a log of root's is already there. Their
  // standard error must be empty all the same.
  for (bool as_nobody : {false, true}) {
    for (const Case& c : cases) {
      RunProgramResult r = Start({.arguments = {c.option}, .as_nobody = as_nobody});
      EXPECT_EQ(r.exit_status, 0) << c.option << (as_nobody ? " as nobody" : "");
      EXPECT_EQ(r.output, c.output) << c.option;
      EXPECT_EQ(r.error_output, "") << c.option << (as_nobody ? " as nobody" : "");
    }
  }
}

TEST_F(TbsetupTest, HelpShowsTheCatalogueTextsAndHidesTheHiddenOptions) {
  RunProgramResult r = Start({.arguments = {"--help"}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_THAT(r.output,
              HasSubstr("  -v, --version                        show version information\n"));
  EXPECT_THAT(r.output,
              HasSubstr("  -a, --auto                           automatic (unattended) setup\n"));
  EXPECT_THAT(r.output, HasSubstr("      --token=STRING                   Registration token\n"));
  EXPECT_THAT(r.output, HasSubstr("--language=STRING                force language, available"));
  EXPECT_THAT(r.output, HasSubstr("languages:en,en_GB,bg,"));
  EXPECT_THAT(r.output, HasSubstr("\nHelp options:\n"));
  // The names are matched as fragments, so "qms-" catches every option with that prefix, whatever
  // follows it.
  for (const char* hidden : {"auto-update", "remote-install", "qms-", "--dms"})
    EXPECT_THAT(r.output, Not(HasSubstr(hidden))) << hidden;
}

TEST_F(TbsetupTest, CommandLines) {
  // The full usage and help texts are taken from the program itself and serve as the expected
  // output of the cases below. The checks on their first words make sure that an error message or
  // empty output does not become the yardstick.
  const std::string usage = Start({.arguments = {"--usage"}}).output;
  // rfind with position 0 can match only at the very start, so this is a test for a prefix.
  ASSERT_EQ(usage.rfind("Usage: tbsetup [-vatnusd?]", 0), 0u) << usage;
  const std::string help = Start({.arguments = {"--help"}}).output;
  ASSERT_EQ(help.rfind("Usage: tbsetup [OPTION...]", 0), 0u) << help;
  Scratch scratch;
  const std::string inst = scratch.Copy("tbsetup.inst");
  // Nothing creates this path inside the fresh scratch directory, so resolving it must fail with
  // "No such file or directory".
  const std::string missing = scratch / "missing";
  // Two kinds of failure are told apart. An error in the options themselves puts the usage on
  // standard output and the reason on standard error. A conflict between valid options, or a
  // missing proxy host, leaves standard output empty. Both end with status 1.
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string output;
    std::string error_output;
    // Cases that leave this out run the ordinary program. Only the last one names another file,
    // the copy called tbsetup.inst, whose messages must still begin with "tbsetup:".
    std::string program = TBSETUP;
  } cases[] = {
      // Asked for: the usage is the answer, and the run did what it was told.
      {"usage asked for", {"--usage"}, 0, usage, ""},
      {"help asked for, after another option", {"--auto", "--help"}, 0, help, ""},
      // A usage error ends with status 1, so a script sees that nothing ran.
      {"unknown option",
       {"--bogus"},
       1,
       usage,
       "tbsetup: Invalid argument --bogus: unknown option\n"},
      {"missing argument",
       {"--tmp-dir"},
       1,
       usage,
       "tbsetup: Invalid argument --tmp-dir: missing argument\n"},
      {"bad number",
       {"--http-proxy-port", "eighty"},
       1,
       usage,
       "tbsetup: Invalid argument eighty: invalid numeric value\n"},
      {"port out of range",
       {"--http-proxy-port", "70000"},
       1,
       usage,
       "tbsetup: Invalid argument 70000: number too large or too small\n"},
      {"negative port",
       {"--http-proxy-port=-1"},
       1,
       usage,
       "tbsetup: Invalid argument --http-proxy-port=-1: number too large or too small\n"},
      {"stray word", {"--version", "extra"}, 1, usage, "tbsetup: Invalid argument extra\n"},
      {"token with login",
       {"--token", "t", "--login", "x"},
       1,
       "",
       "Options '--login' and '--token' are mutually exclusive.\n"},
      {"token, credentials and login",
       {"--token", "t", "--register-with-credentials", "--login", "x"},
       1,
       "",
       "Options '--register-with-credentials' and '--token' are mutually exclusive.\n"},
      {"token with password",
       {"--password", "p", "--token", "t"},
       1,
       "",
       "Options '--password' and '--token' are mutually exclusive.\n"},
      {"proxy port without host",
       {"--http-proxy-port", "8080"},
       1,
       "",
       "Please specify the HTTP proxy IP/name\n"},
      {"proxy login without host",
       {"--http-proxy-login", "me"},
       1,
       "",
       "Please specify the HTTP proxy IP/name\n"},
      {"proxy host alone", {"--http-proxy-host", "proxy", "--version"}, 0, "12.5.12420\n", ""},
      {"temporary directory missing",
       {"--tmp-dir", missing, "--components-list"},
       1,
       "",
       "Failed to resolve the specified temporary directory '" + missing +
           "'. Error: No such file or directory\n"},
      {"copy named .inst",
       {"--bogus"},
       1,
       usage,
       "tbsetup: Invalid argument --bogus: unknown option\n",
       inst},
  };
  // Both streams are compared whole, so an additional line on either one fails the case.
  for (const Case& c : cases) {
    RunProgramResult r = Start({.arguments = c.arguments, .program = c.program});
    EXPECT_EQ(r.exit_status, c.status) << c.what;
    EXPECT_EQ(r.output, c.output) << c.what;
    EXPECT_EQ(r.error_output, c.error_output) << c.what;
  }
}

// The same kind of alias is put in both places popt reads by default, /etc/popt and .popt in the
// home directory. The two aliases have different names, so each run shows whether its own file was
// read.
TEST_F(TbsetupTest, OnlyTheSystemPoptConfigurationIsRead) {
  Scratch home;
  Write("/etc/popt", "tbsetup alias --corv-system --product-info\n");
  Write(home / ".popt", "tbsetup alias --corv-home --version\n");
  RunProgramResult system =
      Start({.arguments = {"--corv-system"}, .environment = {"HOME=" + home.Path()}});
  // The output of --product-info proves that the alias was found and expanded.
  EXPECT_EQ(system.output, "RZ_CLOUD 12.5.12420\n");
  RunProgramResult user =
      Start({.arguments = {"--corv-home"}, .environment = {"HOME=" + home.Path()}});
  // HOME points at the directory with the .popt file, so the alias is unknown only because that
  // file was not read.
  EXPECT_EQ(user.error_output, "tbsetup: Invalid argument --corv-home: unknown option\n");
  // The cases share one sandbox, and later runs would read this file too.
  fs::remove("/etc/popt");
}

TEST_F(TbsetupTest, UnattendedRootCheck) {
  RunProgramResult nobody = Start({.arguments = {"--auto"}, .as_nobody = true});
  EXPECT_EQ(nobody.exit_status, 1);
  EXPECT_EQ(nobody.output, "");
  EXPECT_EQ(nobody.error_output, "You should run this program as root\n");
  // Refused before the lock: nobody's run leaves no lock file.
  EXPECT_FALSE(fs::exists("/tmp/tallowbox_inst.lock"));

  // As root the start-up goes on to the status line and the installer
  // object, which finds no package bundle.
  RunProgramResult root = Start({.arguments = {"--auto"}});
  // The status is 1 for both users, so it is the messages that show how far each run came.
  EXPECT_EQ(root.exit_status, 1);
  EXPECT_EQ(root.output, "Initializing...");
  EXPECT_EQ(root.error_output, "Cannot find package QuillstreamAgent.\n");
  std::vector<std::string> log = LogMessages();
  // This has to be fatal: log.back() below must not be called on an empty vector.
  ASSERT_GE(log.size(), 4u);
  EXPECT_THAT(log, testing::Contains("Unattended install mode."));
  EXPECT_THAT(log.back(), HasSubstr("Cannot find package QuillstreamAgent."));
  EXPECT_FALSE(fs::exists("/tmp/tallowbox_inst.lock")) << "removed by the run that made it";
}

// The mode depends on the file name alone: no option asks for it. The copy linux_agent.inst gets
// it, and linux_agent.inst.old, which only begins with the same words, does not.
TEST_F(TbsetupTest, AutoUpdateModeFromTheProgramName) {
  Scratch scratch;
  std::string agent = scratch.Copy("linux_agent.inst");
  std::string old = scratch.Copy("linux_agent.inst.old");

  // The shell's pid is the installer's: it execs it.
  RunProgramResult r = LinuxEx::RunProgram({.executable = "/bin/sh",
                                            .arguments = {"-c", "echo $$; exec \"$0\"", agent},
                                            .environment = {"CORVANE_SAFE_ASSERT=0"},
                                            .capture_output = true,
                                            .capture_error = true});
  EXPECT_EQ(r.exit_status, 1) << r.error_output;
  // The shell prints its pid on a line of its own before the exec, and whatever the installer
  // prints comes after that line break.
  std::string pid = r.output.substr(0, r.output.find('\n'));
  // The whole content is compared, so the run must have written its own pid and nothing else.
  EXPECT_EQ(Read(kTasks), pid);
  std::vector<std::string> log = LogMessages();
  EXPECT_THAT(log, testing::IsSupersetOf(
                       {"Forcing auto-update mode because of installer name \"linux_agent.inst\".",
                        "Detaching from cgroup for auto-update.", "Unattended install mode."}));

  // A machine without the systemd hierarchy.
  fs::remove_all("/sys/fs/cgroup/systemd");
  fs::remove(kLog);
  // The missing hierarchy is only noted in the log: the run still succeeds.
  EXPECT_EQ(Start({.arguments = {"--version"}, .program = agent}).exit_status, 0);
  EXPECT_THAT(LogMessages(), testing::Contains("Skipping cgroup configuration because " + kTasks +
                                               " is not present"));
  // The hierarchy is put back with an empty tasks file, both for the cases that follow and so that
  // the last check can see whether the .old copy wrote to it.
  fs::create_directory("/sys/fs/cgroup/systemd");
  Write(kTasks, "");

  fs::remove(kLog);
  EXPECT_EQ(Start({.arguments = {"--version"}, .program = old}).exit_status, 0);
  for (const std::string& line : LogMessages()) {
    EXPECT_THAT(line, Not(HasSubstr("auto-update")));
    EXPECT_THAT(line, Not(HasSubstr("cgroup")));
  }
  // The log could merely be silent about a detach, so the tasks file itself is checked as well.
  EXPECT_EQ(Read(kTasks), "");
}

TEST_F(TbsetupTest, LogLinesCarryTheLocalTime) {
  // The plus sign is escaped because the offsets go into a regular expression. Neither zone has
  // daylight saving time, so the expected offsets hold all year, and +0530 also shows that the
  // half hour is not lost.
  for (const auto& [zone, offset] :
       {std::pair{"UTC", "\\+0000"}, std::pair{"Asia/Kolkata", "\\+0530"}}) {
    // The pattern covers the whole file from ^ to $, so the lines of the previous zone must be
    // gone.
    fs::remove(kLog);
    ASSERT_EQ(
        Start({.arguments = {"--version"}, .environment = {std::string("TZ=") + zone}}).exit_status,
        0);
    std::string stamp = std::string(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)") + offset;
    // The run's first lines; the console converter's choice follows.
    EXPECT_TRUE(std::regex_match(Read(kLog), std::regex("^" + stamp + ": \n" + stamp +
                                                        ":Start 12\\.5\\.12420\n" + stamp +
                                                        ":Default text converter created OK\\.\n$")))
        << zone << ":\n"
        << Read(kLog);
  }
}

// The copied program gets an archive of its own beside it, named after it with .dat, from which
// one library has been deleted. The run must stop with the name of that library, even for a plain
// --version.
TEST_F(TbsetupTest, MissingRuntimeLibraryInTheArchiveEndsWith255) {
  Scratch scratch;
  std::string program = scratch.Copy("tbsetup");
  fs::copy_file(std::string(CORVANE_BINARY_DIR) + "/core/common/resource/resources.zip",
                scratch / "tbsetup.dat");
  // In zip's options, d deletes the named entry from the archive and q keeps it quiet.
  RunProgramResult zip = LinuxEx::RunProgram(
      {.executable = "zip", .arguments = {"-qd", scratch / "tbsetup.dat", "libssp.so.0"}});
  ASSERT_EQ(zip.exit_status, 0);
  ::chmod((scratch / "tbsetup.dat").c_str(), 0644);
  RunProgramResult r = Start({.arguments = {"--version"}, .program = program});
  // 255 sets this failure apart from the 1 of usage errors and of a failed root check.
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error_output, "Failed to open file 'ZipData': libssp.so.0\nlibssp.so.0\n");
}

TEST_F(TbsetupTest, RootCheckOnTheFullScreen) {
  Scratch scratch;
  // With no arguments the run is interactive, so the refusal appears in a window and waits to be
  // dismissed, where --auto prints it on standard error and ends.
  ScreenRun run(scratch, {.arguments = {}, .as_nobody = true});
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.Tmux().WaitForScreen("You should run this program as root"))
      << run.Tmux().Screen();
  std::string screen = run.Tmux().Screen();
  EXPECT_THAT(screen,
              testing::StartsWith("Vodazo Zeziz Setup Powered by Corvane Strandmere Engine"));
  EXPECT_THAT(screen, HasSubstr("Error"));
  EXPECT_THAT(screen, HasSubstr("Exit"));
  EXPECT_THAT(screen, HasSubstr("  <Tab>/<Shift+Tab> between elements   |   <Space> selects"));
  // Dismiss closes the window and returns the exit status as text. The screen has to be read again
  // afterwards, since the string above still holds the old picture.
  EXPECT_EQ(run.Dismiss(), "status=1\n");
  // The terminal is back to the plain shell.
  screen = run.Tmux().Screen();
  EXPECT_THAT(screen, HasSubstr("screen-restored"));
  EXPECT_THAT(screen, Not(HasSubstr("Vodazo Zeziz Setup")));
}

TEST_F(TbsetupTest, DebugLevelShowsWhereThePrivateLibrariesComeFrom) {
  // The run without --debug is the counter-check: it shows that the lines depend on the level and
  // are not logged in every run.
  for (bool debug : {false, true}) {
    fs::remove(kLog);
    Scratch scratch;
    ScreenRun run(scratch, {.arguments = debug ? std::vector<std::string>{"--debug"}
                                               : std::vector<std::string>{}});
    ASSERT_TRUE(run.Started());
    // These runs are root's, so they pass the root check and stop one step later, at the missing
    // package. By then the text interface is up and its libraries have been bound.
    ASSERT_TRUE(run.Tmux().WaitForScreen("Cannot find package QuillstreamAgent.")) << run.Tmux().Screen();
    EXPECT_EQ(run.Dismiss(), "status=1\n");
    std::vector<std::string> log = LogMessages();
    // The option library is bound before the options are read, so only the
    // text-interface libraries come after the level is raised.
    for (const char* line : {"GetInstallSO(libnewt.so,0)", "GetInstallSO(libslang.so,0)"}) {
      if (debug)
        EXPECT_THAT(log, testing::Contains(line));
      else
        EXPECT_THAT(log, Not(testing::Contains(line)));
    }
  }
}

// Words as /proc/<pid>/cmdline shows them.
std::string CommandLine(const std::vector<std::string>& words) {
  std::string text;
  // The NUL is added as a char. As the string literal "\0" it would count as empty and the
  // separators would be lost. For {"-w", "x"} the result is five bytes: two, a NUL, one, a NUL.
  for (const std::string& word : words) text += word + '\0';
  return text;
}

// While a run waits (here at the root check of a run as nobody), others see
// no secret on its command line, and it cannot be dumped: the files under
// /proc/<pid> of a process that is not dumpable belong to root, whoever
// runs it.
TEST_F(TbsetupTest, AWaitingRunShowsNoSecretAndCannotBeDumped) {
  // The cases cover the ways a value can be attached: as the next word, after an equals sign, and
  // glued to a group of short options. In "-dwPwValue3" only the part after "-dw" is masked, so
  // the options stay readable.
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> secrets;
    std::string kept;  // what stays of the command line, NULs included
  } cases[] = {
      {{"--password", "PwValue1", "--http-proxy-host", "proxy", "--http-proxy-password=PxValue2",
        "--qms-password", "QmValue4", "--login", "me"},
       {"PwValue1", "PxValue2", "QmValue4"},
       CommandLine({"--password", "********", "--http-proxy-host", "proxy",
                    "--http-proxy-password=********", "--qms-password", "********", "--login",
                    "me"})},
      {{"-dwPwValue3", "--login", "me"},
       {"PwValue3"},
       CommandLine({"-dw********", "--login", "me"})},
      {{"--token", "TkValue5", "--tarn", "https://cloud.example"},
       {"TkValue5"},
       CommandLine({"--token", "********", "--tarn", "https://cloud.example"})},
      {{"--token=TkValue6"}, {"TkValue6"}, CommandLine({"--token=********"})},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    ScreenRun run(scratch, {.arguments = c.arguments, .as_nobody = true});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.Tmux().WaitForScreen("You should run this program as root"))
        << run.Tmux().Screen();
    std::string cmdline = Read("/proc/" + run.Pid() + "/cmdline");
    for (const std::string& secret : c.secrets)
      EXPECT_THAT(cmdline, Not(HasSubstr(secret))) << secret;
    // The expected text includes the NULs between the words, so masking may neither join nor shift
    // them. The secrets here are eight characters long, as are their masks.
    EXPECT_THAT(cmdline, HasSubstr(c.kept));
    struct stat environment {};
    ASSERT_EQ(::stat(("/proc/" + run.Pid() + "/environ").c_str(), &environment), 0);
    EXPECT_EQ(environment.st_uid, 0u) << "a process of nobody's that can be dumped";
    // Without this the ownership check would prove nothing, as the files of a process run by root
    // belong to root anyway. 65534 is the user id of nobody.
    EXPECT_THAT(Read("/proc/" + run.Pid() + "/status"), HasSubstr("\nUid:\t65534\t"));
    run.Dismiss();
  }
}

// As early as it can be caught: the run is stopped at its first call into
// the kernel after the scrub (the one that makes it undumpable, before the
// log, the private libraries and the option parser), and the secrets are
// gone. Between the exec and main the kernel shows the command line as it
// was given, and no program can change that.
TEST_F(TbsetupTest, SecretsAreGoneBeforeTheRunsFirstCall) {
  const std::vector<std::string> words = {TBSETUP, "--auto", "--token", "TkEarly7", "-w",
                                          "PwEarly8", "--version"};
  // exec takes pointers to writable characters, so the words are copied, and argv points into the
  // copies. The vector must not be changed after that, or the pointers would dangle.
  std::vector<std::string> storage = words;
  std::vector<char*> argv;
  for (std::string& word : storage) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The child asks to be traced and then calls exec, which stops it with SIGTRAP before the new
  // program has run an instruction. The parent picks it up from there.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(TBSETUP, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) << "stopped at its exec";
  const std::string proc = "/proc/" + std::to_string(pid) + "/cmdline";
  // This proves that the secrets were on the command line to begin with, so their absence later
  // means that they were removed.
  EXPECT_THAT(Read(proc), HasSubstr("TkEarly7")) << "what a poller sees before main";
  // TRACESYSGOOD sets bit 0x80 in the signal of a system call stop, which tells it from a real
  // SIGTRAP. EXITKILL takes the child down with the test process if a failed check leaves this
  // case early.
  ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
  bool reached = false;
  int signal = 0;
  while (!reached) {
    // Each round lets the child go on to the next entry to or exit from a system call, and
    // delivers the signal held back in the previous round, if there was one.
    ASSERT_EQ(::ptrace(PTRACE_SYSCALL, pid, nullptr, signal), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "ended before it made itself undumpable";
    signal = 0;
    // SIGTRAP is 5, so a system call stop reports 5 | 0x80 = 133. Anything else is a signal meant
    // for the child, and it is kept for the next restart so that the child still receives it.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);
      continue;
    }
    // On x86-64 orig_rax holds the number of the call, and rdi and rsi its first two arguments.
    // The loop ends at the entry of prctl(PR_SET_DUMPABLE, 0).
    user_regs_struct regs {};
    ASSERT_EQ(::ptrace(PTRACE_GETREGS, pid, nullptr, &regs), 0);
    // At the entry of a call the result register still holds -ENOSYS.
    reached = static_cast<long>(regs.rax) == -ENOSYS && regs.orig_rax == SYS_prctl &&
              regs.rdi == PR_SET_DUMPABLE && regs.rsi == 0;
  }
  // The child is stopped before the call takes effect, so this is the command line at that moment.
  // It has to be read before the kill, after which it is gone.
  const std::string cmdline = Read(proc);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  EXPECT_THAT(cmdline, Not(HasSubstr("TkEarly7")));
  EXPECT_THAT(cmdline, Not(HasSubstr("PwEarly8")));
  EXPECT_THAT(cmdline, HasSubstr(CommandLine({"--token", "********", "-w", "********"})));
}

// A log path that is no plain file of root's: planted by nobody where
// /var/log is writable by a group nobody is in (as on some distributions),
// or a second name of a file of root's. The run says so on standard error,
// goes on without a log, and leaves what was planted and its target as
// they were.
TEST_F(TbsetupTest, ALogPathThatIsNoPlainRootFileIsNotWritten) {
  // The owner and mode of the directory are kept here and put back at the end, because the other
  // cases use the same /var/log.
  struct stat var_log {};
  ASSERT_EQ(::stat("/var/log", &var_log), 0);
  // 65534 is also the group the planting commands run with, so mode 0775 lets them create entries
  // here.
  ASSERT_EQ(::chown("/var/log", 0, 65534), 0);
  ASSERT_EQ(::chmod("/var/log", 0775), 0);
  // On the file system of /var/log, for the hard link.
  const std::string victim = "/var/lib/corvane-log-victim";
  // setpriv changes user and group and drops root's supplementary groups, so what it creates
  // really belongs to nobody.
  const std::string plant_as_nobody = "setpriv --reuid nobody --regid nogroup --clear-groups ";
  struct Case {
    const char* what;
    std::string plant;  // a shell line
    std::string problem;
  } cases[] = {
      {"a link planted by nobody", plant_as_nobody + "ln -s " + victim + " " + kLog,
       "it is a symbolic link"},
      {"a FIFO planted by nobody", plant_as_nobody + "mkfifo -m 0666 " + kLog,
       "it is not a regular file"},
      {"a file of nobody's", plant_as_nobody + "touch " + kLog, "it is not owned by root"},
      {"a second name of root's file", "ln " + victim + " " + kLog,
       "it has another name (a hard link)"},
  };
  for (const Case& c : cases) {
    // The victim is written afresh for each case, so damage done in one case cannot show up in the
    // next.
    Write(victim, "precious\n");
    ::chmod(victim.c_str(), 0644);
    // This removes the name only. For the symbolic or hard link of an earlier case the victim
    // itself stays.
    fs::remove(kLog);
    ASSERT_EQ(::system(c.plant.c_str()), 0) << c.plant;
    struct stat planted {};
    // lstat looks at the planted entry itself, where stat would follow the symbolic link to the
    // victim.
    ASSERT_EQ(::lstat(kLog.c_str(), &planted), 0) << c.what;
    RunProgramResult r = Start({.arguments = {"--version"}});
    EXPECT_EQ(r.exit_status, 0) << c.what;
    EXPECT_EQ(r.output, "12.5.12420\n") << c.what;
    EXPECT_EQ(r.error_output, "Cannot use the setup log " + kLog + ": " + c.problem +
                                  ". The setup goes on without a log.\n")
        << c.what;
    EXPECT_EQ(Read(victim), "precious\n") << c.what;
    struct stat after {};
    ASSERT_EQ(::lstat(kLog.c_str(), &after), 0) << c.what;
    // The same inode means that the entry was not deleted and made anew. The mode, which includes
    // the file type, and the size show that it was not altered in place either.
    EXPECT_EQ(after.st_ino, planted.st_ino) << c.what;
    EXPECT_EQ(after.st_mode, planted.st_mode) << c.what;
    EXPECT_EQ(after.st_size, planted.st_size) << c.what;
  }
  fs::remove(kLog);
  fs::remove(victim);
  ::chown("/var/log", var_log.st_uid, var_log.st_gid);
  ::chmod("/var/log", var_log.st_mode & 07777);
}

// The log holds the device code of a registration: it is root's alone,
// whatever umask the run was given, also when an older run left it
// readable by all.
TEST_F(TbsetupTest, TheLogIsRootsAloneWhateverTheUmask) {
  auto mode = [] {
    // The structure starts zeroed, so if the log is missing the mode comes out as 0 and the
    // comparison with 0600 fails.
    struct stat info {};
    ::stat(kLog.c_str(), &info);
    return info.st_mode & 07777;
  };
  // The umask is set in a shell that then becomes the program. With umask 000 nothing is masked
  // out, so the 0600 must come from the program itself.
  RunProgramResult fresh = LinuxEx::RunProgram(
      {.executable = "/bin/sh",
       .arguments = {"-c", "umask 000; exec \"$0\" --version", TBSETUP},
       .capture_output = true,
       .capture_error = true});
  EXPECT_EQ(fresh.output, "12.5.12420\n");
  EXPECT_EQ(fresh.error_output, "");
  EXPECT_EQ(mode(), 0600u);
  ::chmod(kLog.c_str(), 0644);
  EXPECT_EQ(Start({.arguments = {"--version"}}).exit_status, 0);
  // The log was set to 0644 just before this run, so an existing file must be tightened too, not
  // just a new one.
  EXPECT_EQ(mode(), 0600u);
  // This also shows that the second run appends: starting the file over would leave three lines.
  EXPECT_EQ(LogMessages().size(), 6u) << "two runs of three lines each";
}

// ---- Without the system's popt, newt and S-Lang: the private copies serve.

const char* const kLibraryDirs[] = {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu",
                                    "/usr/lib"};

// Names are matched by prefix, so "libpopt.so" also takes libpopt.so.0 and the versioned file
// behind it. The linker's cache is rebuilt afterwards, so it no longer lists the removed files.
void RemoveSystemLibraries(const std::vector<std::string>& prefixes) {
  for (const char* dir : kLibraryDirs) {
    std::error_code ec;
    // With an error code, a directory that does not exist gives an empty loop where it would
    // otherwise throw.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename();
      for (const std::string& prefix : prefixes)
        if (name.rfind(prefix, 0) == 0) fs::remove(entry.path(), ec);
    }
  }
  ::system("ldconfig");
}

// These cases delete system libraries, which would disturb any case run after them in the same
// sandbox. Without the variable that TbsetupNestedTest sets they are skipped.
class NestedSandbox : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("CORVANE_TBSETUP_NESTED")) GTEST_SKIP() << "runs in its own nested sandbox";
  }
};

TEST(TbsetupNestedTest, RunEachCaseInAFreshSandbox) {
  ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
  // The names must match the NestedSandbox cases below. A new case has to be added here, or it is
  // skipped in every ordinary run.
  for (const char* name : {"PrivateCopiesServeAndLeaveNothingBehind", "AHomeOfAnotherUserIsNotUsed",
                           "UninstallCopyBindsTheInstalledProductsPopt"}) {
    RunProgramResult r = LinuxEx::RunProgram(
        {.executable = std::string(CORVANE_SOURCE_DIR) + "/tests/sandbox/run-in-sandbox",
         .arguments = {fs::read_symlink("/proc/self/exe").string(),
                       std::string("--gtest_filter=NestedSandbox.") + name},
         .environment = {"CORVANE_TBSETUP_NESTED=1"},
         .capture_output = true,
         .capture_error = true});
    EXPECT_EQ(r.exit_status, 0) << name << "\n" << r.output << r.error_output;
    // The exit status alone is not enough: gtest also returns 0 when the filter matches no test or
    // the test is skipped. This line appears only if one test really ran and passed.
    EXPECT_THAT(r.output, HasSubstr("[  PASSED  ] 1 test.")) << r.output;
  }
}

TEST_F(NestedSandbox, PrivateCopiesServeAndLeaveNothingBehind) {
  RemoveSystemLibraries({"libpopt.so", "libnewt.so", "libslang.so"});
  // Links planted where the libraries would once have gone.
  Scratch scratch;
  // The home belongs to nobody and is closed to others, so the run can use it for its private
  // directory, unlike the home in the next case.
  std::string home = "/home/corvane-nobody";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  ::chmod(home.c_str(), 0700);
  Write(scratch / "victim", "untouched");
  // Both links point at the victim, so a library written through either of them would overwrite
  // its text.
  for (const std::string& link : {std::string("/var/tmp/libgcc_s.so.1"), home + "/libpopt.so"}) {
    fs::remove(link);
    fs::create_symlink(scratch / "victim", link);
  }

  ScreenRun run(scratch, {.arguments = {}, .as_nobody = true, .environment = {"HOME=" + home}});
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.Tmux().WaitForScreen("You should run this program as root"))
      << run.Tmux().Screen();
  // Every private library is mapped from one private directory in nobody's
  // home, and its file is already gone.
  std::set<std::string> libraries;
  // A library is mapped in several segments, each with its own line in maps. The sets reduce these
  // to one entry for each library and directory.
  std::set<std::string> dirs;
  std::istringstream maps(Read("/proc/" + run.Pid() + "/maps"));
  std::string line;
  // The first group runs to the last slash and the second is the file name. A line ending in
  // "/home/corvane-nobody/tbsetup.Ab12Cd/libpopt.so (deleted)" gives the directory up to "Ab12Cd"
  // and "libpopt.so".
  static const std::regex deleted(R"( (/\S+)/([^/\s]+) \(deleted\)$)");
  while (std::getline(maps, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, deleted)) continue;
    dirs.insert(m[1]);
    libraries.insert(m[2]);
  }
  EXPECT_EQ(libraries, (std::set<std::string>{"libgcc_s.so.1", "libstdc++.so.6.0.24", "libssp.so.0",
                                              "libpopt.so", "libnewt.so", "libslang.so"}));
  // Exactly one directory is required, and the check is fatal because *dirs.begin() is read below.
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_THAT(*dirs.begin(), testing::MatchesRegex(home + "/tbsetup\\.[A-Za-z0-9]{6}"));
  EXPECT_EQ(run.Dismiss(), "status=1\n");
  EXPECT_FALSE(fs::exists(*dirs.begin()));
  EXPECT_EQ(Read(scratch / "victim"), "untouched");
  // is_symlink does not follow the link, so this fails if the link was replaced by a real file.
  EXPECT_TRUE(fs::is_symlink(home + "/libpopt.so"));
  EXPECT_TRUE(fs::is_symlink("/var/tmp/libgcc_s.so.1"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(home)) left.push_back(entry.path().filename());
  // Only the planted link is left, so neither the private directory nor a stray file remains in
  // the home.
  EXPECT_EQ(left, std::vector<std::string>{"libpopt.so"});
}

TEST_F(NestedSandbox, AHomeOfAnotherUserIsNotUsed) {
  RemoveSystemLibraries({"libpopt.so"});
  Scratch scratch;
  // Root's home, for a run as nobody.
  ScreenRun run(
      scratch,
      {.arguments = {"--auto", "--debug"}, .as_nobody = true, .environment = {"HOME=/root"}});
  ASSERT_TRUE(run.Started());
  // An unattended run has no window to dismiss, so the end of the run is recognised by its status
  // file.
  TestSupport::TmuxServer::Poll([&] { return fs::exists(scratch / "status"); });
  EXPECT_EQ(Read(scratch / "status"), "status=1\n");
  // Root's home and /var/tmp are both searched, so a private directory left behind in either place
  // fails the case.
  for (const auto& entry : fs::directory_iterator("/root"))
    EXPECT_THAT(entry.path().filename().string(), Not(testing::StartsWith("tbsetup.")))
        << entry.path();
  for (const auto& entry : fs::directory_iterator("/var/tmp"))
    EXPECT_THAT(entry.path().filename().string(), Not(testing::StartsWith("tbsetup.")))
        << entry.path();
}

TEST_F(NestedSandbox, UninstallCopyBindsTheInstalledProductsPopt) {
  std::string popt_original;
  // canonical follows the links to the real file. This has to happen before the system's popt is
  // removed below, as the copy is made from it.
  for (const char* dir : kLibraryDirs)
    if (fs::exists(std::string(dir) + "/libpopt.so.0"))
      popt_original = fs::canonical(std::string(dir) + "/libpopt.so.0");
  ASSERT_FALSE(popt_original.empty());
  const std::string uninstall_dir = "/usr/lib/Corvane/Quillstream/uninstall";
  fs::create_directories(uninstall_dir);
  fs::copy_file(popt_original, uninstall_dir + "/libpopt.so");
  RemoveSystemLibraries({"libpopt.so"});

  // The system's popt is gone by now, so with -u the option parser can only work with the copy in
  // the uninstall directory.
  RunProgramResult with_copy = Start({.arguments = {"-u", "--version"}});
  EXPECT_EQ(with_copy.exit_status, 0) << with_copy.error_output;
  EXPECT_EQ(with_copy.output, "12.5.12420\n");
  EXPECT_TRUE(fs::exists(uninstall_dir + "/libpopt.so")) << "the installed copy stays";

  fs::remove(uninstall_dir + "/libpopt.so");
  RunProgramResult without = Start({.arguments = {"-u", "--version"}});
  // With -u the run does not fall back to another popt: once the installed copy is gone it ends
  // with 255, and the loader's message names the path it tried.
  EXPECT_EQ(without.exit_status, 255);
  EXPECT_THAT(without.error_output,
              HasSubstr(uninstall_dir + "/libpopt.so: cannot open shared object file"));
}

}  // namespace
