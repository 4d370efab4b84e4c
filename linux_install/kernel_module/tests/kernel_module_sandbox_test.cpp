// The snapshot module step inside the sandbox, with the kernel that the
// uname shim gives (this binary runs with it preloaded) and the
// distribution flags of a bundle made here: the real DKMS 3 of this machine
// over a fake build tree and the demo bundle's module archive; a DKMS 2
// stand-in replaying transcripts with the old answers; the dkms options
// over fixture /boot and kernel source trees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/tests/linex_test_util.h"
#include "linux_install/kernel_module/kernel_module.h"
#include "linux_install/module_tools/tests/module_test_support.h"
#include "linux_install/options/options.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "linux_install/status_word/status_word.h"
#include "tests/standins/standins.h"
#include "tests/support/tmux_server.h"

namespace {

namespace fs = std::filesystem;
using ModuleTest::CountOf;
using ModuleTest::ReadFile;
using ModuleTest::WriteFile;
using ModuleTest::CallsOf;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// The uname shim reports this release, and the paths and expected texts are derived from it. It
// must stay above kBuildTree, which is built from it: the strings of one source file are
// constructed in the order they are defined.
const std::string kRelease = "3.10.0-1160.el7.x86_64";
const std::string kTree = "/var/lib/dkms/voltrap26/0.7.120";
const std::string kBuildTree = "/lib/modules/" + kRelease + "/build";
const std::string kPackage = CORVANE_BINARY_DIR "/rpmvault/packages/voltrap26_modules-0.7.120-1.noarch.rpm";

// This and the next two are whole messages, not excerpts. The log checks use Contains(), which
// needs a logged message equal to the full text, so a change of wording in the catalogue has to be
// repeated here.
const char kInstallationFailed[] =
    "Installation of Vodazo Zeziz has failed. Please visit https://support.example.com/contact-support and send "
    "file '/var/log/tallowbox-setup.log' through the web form on our Contact Support page.";
const char kInstallManually[] =
    "Automatic installation of the kernel module has failed. Try to manually install the module later.";
// The second path holds the module's name and version, so it changes together with the arguments
// that InstallModule passes.
const char kBuildFailed[] =
    "Vodazo Zeziz Setup has failed to build the kernel modules. See files '/var/log/tallowbox-setup.log' and "
    "'/var/lib/dkms/voltrap26/0.7.120/build/make.log' for error messages.";

// The action word of each dkms call.
std::vector<std::string> DkmsActions() {
  // Keeps the order of the calls, so a test can compare the whole course of the install loop.
  // at(0) throws for a call without arguments, which fails the test rather than reading past the
  // end.
  std::vector<std::string> actions;
  for (const Standins::Call& call : Standins::ReadTrace("dkms")) actions.push_back(call.arguments.at(0));
  return actions;
}

// The quotes are part of what is searched for, so the command must match to its last argument: a
// dkms install with an added option would not be counted as the plain one.
std::string Launch(const std::string& command) { return "Launching '" + command + "'."; }

// What one run leaves for the checks: the step's answer and the text it wrote to each stream.
// Without a full screen, warnings arrive in `error_output` and progress titles in `output`.
struct StepRun {
  bool result = false;
  std::string output;
  std::string error_output;
};

// The whole step as the setup flow runs it: the built bit cleared first.
StepRun InstallModule() {
  ClearStatusBits(kStatusModuleBuilt);
  // GoogleTest allows one capture of a stream at a time, so both captures start here and are ended
  // below before the function returns.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  StepRun run;
  run.result = InstallVolTrapModule("voltrap26", "0.7.120");
  run.output = testing::internal::GetCapturedStdout();
  run.error_output = testing::internal::GetCapturedStderr();
  return run;
}

// Read after a run, this tells whether that run set the bit, because InstallModule clears it
// beforehand.
bool ModuleBuiltBit() { return (GetStatusWord() & kStatusModuleBuilt) != 0; }

// Returns void because ASSERT_EQ needs that. A failed assertion leaves just this function, not its
// caller, so a caller that depends on the outcome has to check it as well.
void MustRun(const std::string& program, const std::vector<std::string>& arguments) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
      {.executable = program, .arguments = arguments, .capture_output = true, .error_into_output = true});
  ASSERT_EQ(r.exit_status, 0) << program << "\n" << r.output;
}

class KernelModuleSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    ASSERT_NE(std::getenv("LD_PRELOAD"), nullptr) << "runs with the uname shim preloaded";
    Standins::SetUname(kRelease, "x86_64");
    Standins::Install("generic", "depmod");
    Standins::Install("generic", "modprobe");
    ResetStatusWord();
  }
  // The tests work on fixed system paths and on the global options, so whatever one test leaves
  // there would change the next one's course. A tool that the test never installed does no harm in
  // the loop below: fs::remove just returns false for a missing file.
  void TearDown() override {
    Standins::ClearUname();
    Reset();
    fs::remove_all("/var/lib/dkms");
    fs::remove_all("/usr/src/voltrap26-0.7.120");
    fs::remove_all("/lib/modules");
    fs::remove_all("/usr/lib/Corvane");
    for (const char* tool : {"gcc", "make", "perl"}) fs::remove(Standins::kRoot + "/bin/" + tool);
    g_options.skip_prereq_check = 0;
    g_options.force_weak_voltrap = 0;
  }
  // Calls and answers forgotten, and the log emptied.
  void Reset() {
    ModuleTest::ForgetStandinCalls();
    log_.Clear();
    ResetStatusWord();
  }

  LinexTest::TempDir dir_;
  SetupLogCapture log_;
};

// ---- The real DKMS 3 of this machine --------------------------------------

class RealDkmsSandbox : public KernelModuleSandbox {
 protected:
  // Installs the package with a database of its own in the temporary directory, so each test
  // starts with the package not yet installed. That database knows of no other packages, hence
  // --nodeps.
  void SetUp() override {
    KernelModuleSandbox::SetUp();
    ASSERT_EQ(::access("/usr/sbin/dkms", X_OK), 0);
    // The snapshot package puts the module's source archive in place.
    MustRun("rpm", {"-i", "--nodeps", "--dbpath", dir_.Path() + "/rpmdb", kPackage});
    // The same path appears in the expected ldtarball command, so this also ties the package's
    // content to what the step will load.
    ASSERT_EQ(::access("/usr/lib/Corvane/kernel_modules/voltrap26-0.7.120-all.tar.gz", R_OK), 0);
  }
  // Kept out of SetUp because two of the tests need the build tree to be missing.
  void AddBuildTree() {
    // fs::copy doesn't create missing parent directories, so the path is made first; the recursive
    // copy then puts the content of the fake tree into it.
    fs::create_directories(kBuildTree);
    fs::copy(CORVANE_SOURCE_DIR "/linux_install/kernel_module/tests/fake_build_tree", kBuildTree,
             fs::copy_options::recursive);
  }
  // Asks DKMS itself, so the tests compare the step's answer with what is really registered in the
  // DKMS tree.
  std::string DkmsStatus() {
    LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = "/usr/sbin/dkms",
                                                       .arguments = {"status"},
                                                       .capture_output = true,
                                                       .error_into_output = true});
    return r.output;
  }
};

TEST_F(RealDkmsSandbox, BuildsInstallsAndProbes) {
  AddBuildTree();
  StepRun run = InstallModule();
  EXPECT_TRUE(run.result) << run.error_output << log_.Text();
  EXPECT_TRUE(ModuleBuiltBit());
  EXPECT_EQ(run.error_output, "");
  EXPECT_THAT(DkmsStatus(), HasSubstr("voltrap26/0.7.120, " + kRelease + ", x86_64: installed"));
  EXPECT_TRUE(fs::exists("/lib/modules/" + kRelease + "/updates/dkms/voltrap26.ko"));

  // The archive was loaded, then one install built and installed.
  const std::string log = log_.Text();
  EXPECT_EQ(CountOf(log, Launch("/usr/sbin/dkms ldtarball --force --archive "
                                "/usr/lib/Corvane/kernel_modules/voltrap26-0.7.120-all.tar.gz")),
            1u);
  EXPECT_EQ(CountOf(log, Launch("/usr/sbin/dkms install -m voltrap26 -v 0.7.120")), 1u);
  EXPECT_EQ(CountOf(log, "Installing to /lib/modules/" + kRelease + "/updates/dkms/"), 1u);
  // dkms install builds the module itself when no build exists, so a separate build would mean
  // that the step had misread the answer.
  EXPECT_EQ(CountOf(log, "/usr/sbin/dkms build"), 0u);
  // modprobe looked for the module after the last depmod -a.
  std::vector<Standins::Call> calls = Standins::ReadTrace();
  // Must hold before the next line, where size() - 2 would wrap round to a huge index if fewer
  // than two calls were recorded.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].tool, "depmod");
  EXPECT_THAT(calls[calls.size() - 2].arguments, ElementsAre("-a"));
  EXPECT_EQ(calls.back().tool, "modprobe");
  // With -n modprobe makes a dry run: it looks the module up but loads nothing. This is also why
  // depmod has to come first, as modprobe reads the index that depmod writes.
  EXPECT_THAT(calls.back().arguments, ElementsAre("-n", "voltrap26"));

  // A second run finds the module installed: one uninstall, then the
  // install again.
  Reset();
  run = InstallModule();
  EXPECT_TRUE(run.result) << run.error_output << log_.Text();
  EXPECT_TRUE(ModuleBuiltBit());
  EXPECT_THAT(log_.Messages(), Contains("Binary voltrap for " + kRelease + " is here"));
  EXPECT_EQ(CountOf(log_.Text(), Launch("/usr/sbin/dkms uninstall -m voltrap26 -v 0.7.120")), 1u);
  // Two, because the first install reports the module as already there; that answer leads to the
  // uninstall, and the install is then repeated.
  EXPECT_EQ(CountOf(log_.Text(), Launch("/usr/sbin/dkms install -m voltrap26 -v 0.7.120")), 2u);
  EXPECT_THAT(DkmsStatus(), HasSubstr("voltrap26/0.7.120, " + kRelease + ", x86_64: installed"));
}

// The prerequisite check ends the step at the missing directory, before any dkms install.
TEST_F(RealDkmsSandbox, NoBuildTree) {
  StepRun run = InstallModule();
  EXPECT_FALSE(run.result);
  EXPECT_FALSE(ModuleBuiltBit());
  EXPECT_THAT(run.error_output, HasSubstr("Failed to find directory '" + kBuildTree + "'"));
  EXPECT_THAT(log_.Text(), HasSubstr("Failed to find directory '" + kBuildTree + "'"));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("/usr/sbin/dkms install")));
}

TEST_F(RealDkmsSandbox, NoBuildTreeWithoutPrerequisiteChecks) {
  // With the check off, the missing directory isn't reported up front, so the step runs into
  // DKMS's own complaint. That leads to one build, whose failure ends the step with the build
  // message.
  g_options.skip_prereq_check = 1;
  StepRun run = InstallModule();
  EXPECT_FALSE(run.result);
  EXPECT_FALSE(ModuleBuiltBit());
  const std::string log = log_.Text();
  // DKMS finds no headers; unattended, the build question is answered
  // "Continue", and the build fails the same way.
  EXPECT_THAT(log, HasSubstr("Your kernel headers for kernel " + kRelease + " cannot be found"));
  EXPECT_EQ(CountOf(log, Launch("/usr/sbin/dkms build -m voltrap26 -v 0.7.120")), 1u);
  EXPECT_THAT(log_.Messages(), Contains("exited with status 1."));
  EXPECT_THAT(run.error_output, HasSubstr(kBuildFailed));
  EXPECT_THAT(log_.Messages(), Contains(kBuildFailed));
}

// ---- A DKMS 2 stand-in -----------------------------------------------------

class Dkms2Sandbox : public KernelModuleSandbox {
 protected:
  // Prepares a machine on which the prerequisites pass: build tools that answer, a build tree and
  // a module directory in the DKMS tree. With kTree present the sequences below begin with
  // install, while the real DKMS run, which starts without it, begins with ldtarball.
  void SetUp() override {
    KernelModuleSandbox::SetUp();
    dkms_.emplace("dkms2", "/usr/sbin/dkms");
    for (const char* tool : {"gcc", "make", "perl"}) Standins::Install("generic", tool);
    fs::create_directories(kBuildTree + "/include");
    fs::create_directories(kTree);
  }

 public:
  // The answer of the `call`-th dkms call (0: of every call without one).
  void Answer(int call, const std::string& output, int status = 0) {
    // Calls are counted from 1 since the last Reset(), over all dkms actions together: in the
    // sequence install, build, install the build is call 2.
    Standins::SetAnswer("dkms", {.output = output, .status = status}, call);
  }
  // The `call`-th dkms call plays `steps` (see tests/standins/dkms2).
  void Play(int call, const std::string& steps) {
    // A transcript is for calls whose timing or way of ending matters. The steps used below are
    // put, sleep, await, signal and exit, one on each line.
    WriteFile(Standins::kRoot + "/answers/dkms/" + std::to_string(call) + ".transcript", steps);
  }
  // Bytes for a "put" step.
  void Chunk(const std::string& name, const std::string& bytes) {
    // `name` is what a put step refers to. The file lies beside the transcripts, so it must not
    // have the name of one.
    WriteFile(Standins::kRoot + "/answers/dkms/" + name, bytes);
  }
  // Either tool's trace is enough as a sign that the check ran. perl is left out, so a check that
  // asked for perl alone would go unnoticed here.
  bool ToolsChecked() { return !Standins::ReadTrace("make").empty() || !Standins::ReadTrace("gcc").empty(); }

 protected:
  void TearDown() override {
    dkms_.reset();
    KernelModuleSandbox::TearDown();
  }

 private:
  // In place of this machine's DKMS 3.
  std::optional<ModuleTest::PlacedStandin> dkms_;
};

TEST_F(Dkms2Sandbox, AnswersOfTheInstallLoop) {
  // One row is one run of the step. `answers` scripts the dkms calls, and `actions` is the exact
  // sequence expected, so an extra or a missing call fails the row even if the result is right.
  struct Case {
    const char* name;
    const char* flags;  // null: no distribution detected
    bool tree_entry;    // DKMS holds a build for the running kernel
    std::function<void(Dkms2Sandbox&)> answers;
    bool result;
    std::vector<std::string> actions;
    bool tools_checked;
    const char* warning;  // on standard error, or null
  } cases[] = {
      {"install completed despite its status", nullptr, false,
       [](Dkms2Sandbox& t) { t.Answer(1, "Installing...\nDKMS: Install Completed.\n", 1); }, true,
       {"install"}, true, nullptr},
      {"a build for this kernel skips the tool checks", nullptr, true,
       [](Dkms2Sandbox& t) { t.Answer(1, "DKMS: Install Completed.\n"); }, true, {"install"}, false, nullptr},
      {"already installed twice", nullptr, true,
       [](Dkms2Sandbox& t) {
         // The first such answer leads to an uninstall and a new install. The second one ends the
         // step, so a module that can't be removed doesn't keep the loop going.
         t.Answer(1, "Error! This module/version combo is already installed\nfor kernel: " + kRelease + "\n", 5);
         t.Answer(2, "DKMS: uninstall Completed.\n");
         t.Answer(3, "Error! This module/version combo is already installed\nfor kernel: " + kRelease + "\n", 5);
       },
       false, {"install", "uninstall", "install"}, false, kInstallManually},
      {"damaged tree reloaded once", nullptr, true,
       [](Dkms2Sandbox& t) {
         // Both error texts here stand for a damaged tree. The archive is loaded again for the
         // first; after the second the step gives up, because one reload is the limit.
         t.Answer(1, "Error! Could not find module source directory.\n", 2);
         t.Answer(2, "Loading tarball for voltrap26-0.7.120\n");
         t.Answer(3, "Error! DKMS tree does not contain: voltrap26-0.7.120\n", 2);
       },
       false, {"install", "ldtarball", "install"}, false, kInstallationFailed},
      {"damaged tree mended by the reload", nullptr, true,
       [](Dkms2Sandbox& t) {
         // Call 2, the reload, has no answer of its own, and the step still goes on to the second
         // install, whose text decides.
         t.Answer(1, "Error! Could not locate dkms.conf file.\n", 4);
         t.Answer(3, "DKMS: Install Completed.\n");
       },
       true, {"install", "ldtarball", "install"}, false, nullptr},
      {"missing build built", nullptr, true,
       [](Dkms2Sandbox& t) {
         // A missing object file is the answer that leads to a build. Unattended, the question
         // before it counts as "Continue".
         t.Answer(1, "Error! Could not locate voltrap26.o for kernel " + kRelease + ".\n", 1);
         t.Chunk("build", "make oldconfig\nmake dep\nDKMS: Build Completed.\n");
         t.Play(2, "put build\nexit 0\n");
         t.Answer(3, "DKMS: Install Completed.\n");
       },
       true, {"install", "build", "install"}, false, nullptr},
      {"missing headers, build already there", nullptr, true,
       [](Dkms2Sandbox& t) {
         // Missing headers take the same way as a missing object file. The build then exits with
         // 3, but its text says that a build exists, so it counts as done and the install is
         // repeated.
         t.Answer(1, "Your kernel headers for kernel " + kRelease + " cannot be found at /lib/modules\n", 1);
         t.Answer(2, "Error! This module/version has already been built on: " + kRelease + "\n", 3);
         t.Answer(3, "DKMS: Install Completed.\n");
       },
       true, {"install", "build", "install"}, false, nullptr},
      {"build exits with 0 without its text", nullptr, true,
       [](Dkms2Sandbox& t) {
         // Status 0 is enough for a build even without "DKMS: Build Completed.". The long-output
         // test has the reverse, the text with status 3, which is enough as well.
         t.Answer(1, "Error! Could not locate voltrap26.o\n", 1);
         t.Answer(2, "make: Nothing to be done.\n");
         t.Answer(3, "DKMS: Install Completed.\n");
       },
       true, {"install", "build", "install"}, false, nullptr},
      {"failed build", nullptr, true,
       [](Dkms2Sandbox& t) {
         // Neither the status nor the text speaks for success, so the step ends here and install
         // isn't called again.
         t.Answer(1, "Error! Could not locate voltrap26.o\n", 1);
         t.Answer(2, "Error! Bad return status for module build on kernel\n", 10);
       },
       false, {"install", "build"}, false, kBuildFailed},
      {"build killed by a signal", nullptr, true,
       [](Dkms2Sandbox& t) {
         // A build ended by a signal has no exit status to go by, and its output lacks the
         // completion text, so it counts as failed.
         t.Answer(1, "Error! Could not locate voltrap26.o\n", 1);
         t.Chunk("start", "make mrproper\n");
         t.Play(2, "put start\nsignal KILL\n");
       },
       false, {"install", "build"}, false, kBuildFailed},
      {"build missing twice", nullptr, true,
       [](Dkms2Sandbox& t) {
         // The build claims success but the install still misses the object. A second build isn't
         // tried, and the message is the general one, since the build itself did not fail.
         t.Answer(1, "Error! Could not locate voltrap26.o\n", 1);
         t.Answer(2, "DKMS: Build Completed.\n");
         t.Answer(3, "Error! Could not locate voltrap26.o\n", 1);
       },
       false, {"install", "build", "install"}, false, kInstallationFailed},
      {"manual distribution skips the build", "LV_MANUAL", true,
       [](Dkms2Sandbox& t) { t.Answer(0, "Error! Could not locate voltrap26.o\n", 1); }, false,
       {"install", "install"}, false, kInstallationFailed},
      {"other failure", nullptr, true, [](Dkms2Sandbox& t) { t.Answer(1, "Error! Something else.\n", 9); }, false,
       {"install"}, false, kInstallManually},
      {"Virtuozzo container", "LV_VIRTUOZZO", true, [](Dkms2Sandbox&) {}, true, {}, false, nullptr},
      {"Virtuozzo host builds", "LV_VIRTUOZZO | LV_VIRTUOZZO_LINUX", true,
       [](Dkms2Sandbox& t) { t.Answer(1, "DKMS: Install Completed.\n"); }, true, {"install"}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before c.answers(), as it would wipe the row's answers otherwise.
    Reset();
    // Removing the whole tree first keeps one row's kernel entry from reaching the next. With
    // tree_entry set, the path ends in "/0.7.120/3.10.0-1160.el7.x86_64", which is what makes the
    // step skip the tool checks.
    fs::remove_all(kTree);
    fs::create_directories(kTree + (c.tree_entry ? "/" + kRelease : ""));
    // Made just for rows with flags, and it goes out of scope with its row.
    std::optional<ModuleTest::Bundle> bundle;
    if (c.flags) bundle.emplace(dir_.Path(), ModuleTest::BundleContent{.flags = c.flags});
    c.answers(*this);

    StepRun run = InstallModule();
    EXPECT_EQ(run.result, c.result) << run.error_output;
    EXPECT_EQ(ModuleBuiltBit(), c.result);
    EXPECT_THAT(DkmsActions(), ElementsAreArray(c.actions));
    EXPECT_EQ(ToolsChecked(), c.tools_checked);
    if (c.warning) {
      EXPECT_THAT(run.error_output, HasSubstr(c.warning));
      // Stricter than the check above: standard error need just contain the text, while the log
      // must have it as a message of its own.
      EXPECT_THAT(log_.Messages(), Contains(c.warning));
    } else {
      EXPECT_EQ(run.error_output, "");
    }
    // Found modules are probed; lost ones are not.
    EXPECT_EQ(CallsOf("modprobe").size(), c.result ? 1u : 0u);
  }
}

TEST_F(Dkms2Sandbox, SignalOfAKilledBuildIsLogged) {
  // The entry for the running kernel keeps the tool checks out of the run, so the scripted dkms
  // calls are all that matters.
  fs::create_directories(kTree + "/" + kRelease);
  Answer(1, "Error! Could not locate voltrap26.o\n", 1);
  // TERM is signal 15, the number that the log message must carry.
  Play(2, "signal TERM\n");
  EXPECT_FALSE(InstallModule().result);
  EXPECT_THAT(log_.Messages(), Contains("received signal 15."));
}

TEST_F(Dkms2Sandbox, LongOutputsSearchedWholeAndLoggedOnce) {
  fs::create_directories(kTree + "/" + kRelease);
  const std::string filler(5000, 'x');
  // The install's answer is 10 kB with its text at byte 5000, and a status
  // that leaves the text to decide.
  const std::string install_missing = filler + "\nError! Could not locate voltrap26.o\n" + filler + "\n";
  // Differs from install_missing just in the middle line, so a search that stopped short of byte
  // 5000 could tell neither answer.
  const std::string install_done = filler + "\nDKMS: Install Completed.\n" + filler + "\n";
  Answer(1, install_missing, 1);
  // Status 1 would mean failure by itself, so the run can succeed only if the text in the middle
  // of the output is found.
  Answer(3, install_done, 1);
  // The build's text arrives in two pieces, a second apart.
  Chunk("head", filler + "\nDKMS: Build ");
  Chunk("tail", "Completed.\n" + filler + "\n");
  // The pause makes the two pieces arrive in separate reads, with "DKMS: Build Completed." split
  // between them. As the exit status is 3, the build passes only if the search joins the pieces.
  Play(2, "put head\nsleep 1.2\nput tail\nexit 3\n");

  StepRun run = InstallModule();
  EXPECT_TRUE(run.result) << run.error_output;
  EXPECT_THAT(DkmsActions(), ElementsAre("install", "build", "install"));
  const std::string log = log_.Text();
  // The build's bytes as they came, each once; each answer once.
  EXPECT_EQ(CountOf(log, filler + "\nDKMS: Build Completed.\n" + filler + "\n"), 1u);
  EXPECT_EQ(CountOf(log, install_missing), 1u);
  EXPECT_EQ(CountOf(log, install_done), 1u);
  // Three outputs with two fillers each make 6. A higher count would mean that some output was
  // logged twice, a lower one that part of it was lost.
  EXPECT_EQ(CountOf(log, filler), 6u);
  EXPECT_THAT(run.output, HasSubstr("Compiling Kernel Module\n"));
}

TEST_F(Dkms2Sandbox, BrokenAutoinstallerTurnedOff) {
  ModuleTest::PlacedStandin chkconfig("generic", "/sbin/chkconfig");
  // The flag comes from the distribution rules, so the bundle must exist before the step runs; it
  // stays in force for the second run below.
  ModuleTest::Bundle bundle(dir_.Path(), {.flags = "LV_BROKEN_AUTOINSTALL"});
  Answer(1, "DKMS: Install Completed.\n");
  EXPECT_TRUE(InstallModule().result);
  EXPECT_THAT(CallsOf("chkconfig"), ElementsAre("dkms_autoinstaller off"));
  EXPECT_THAT(log_.Messages(), Contains("Disabling dkms_autoinstall"));

  // Not after a failed install.
  Reset();
  // Set anew because Reset() has dropped the answer of the first run.
  Answer(1, "Error! Something else.\n", 9);
  EXPECT_FALSE(InstallModule().result);
  EXPECT_THAT(CallsOf("chkconfig"), IsEmpty());
}

TEST_F(Dkms2Sandbox, MissingBuildToolStopsBeforeDkms) {
  Standins::SetAnswer("perl", {.status = 127});
  StepRun run = InstallModule();
  EXPECT_FALSE(run.result);
  EXPECT_THAT(run.error_output, HasSubstr("Package 'perl' is not installed. Please install it manually."));
  // make was asked for its version and not used to build anything.
  EXPECT_THAT(CallsOf("make"), ElementsAre("--version"));
  EXPECT_THAT(DkmsActions(), IsEmpty());
}

TEST_F(Dkms2Sandbox, ForcedWeakModulesSkipDkms) {
  // The module belongs to another kernel, 3.10.0-1160.2.1, than the running 3.10.0-1160. That is
  // the case weak-modules is for: it links a compatible module instead of building one.
  const std::string module = kTree + "/3.10.0-1160.2.1.el7.x86_64/x86_64/module";
  WriteFile(module + "/voltrap26.ko", "module\n");
  ModuleTest::PlacedStandin weak_modules("generic", "/sbin/weak-modules");
  // Kept in a variable because both halves of the test need it, the second one after Reset().
  const Standins::Answer compatible{.output = "Module " + module +
                                              "/voltrap26.ko from kernel 3.10.0-1160.2.1.el7.x86_64 is compatible "
                                              "with kernel " + kRelease + "\n"};
  Standins::SetAnswer("weak-modules", compatible);
  g_options.force_weak_voltrap = 1;
  StepRun run = InstallModule();
  EXPECT_TRUE(run.result) << run.error_output;
  EXPECT_TRUE(ModuleBuiltBit());
  EXPECT_THAT(log_.Messages(), Contains("Force weak modules specified - use binary voltrap"));
  EXPECT_THAT(CallsOf("weak-modules"), ElementsAre("--add-modules --verbose"));
  EXPECT_THAT(DkmsActions(), IsEmpty());
  EXPECT_THAT(CallsOf("modprobe"), ElementsAre("-n voltrap26"));

  // Unattended, a failed DKMS way goes on to weak-modules without asking.
  Reset();
  // Turned off for the second half, so that DKMS is tried first and weak-modules is reached
  // through its failure.
  g_options.force_weak_voltrap = 0;
  Standins::SetAnswer("weak-modules", compatible);
  Answer(1, "Error! Something else.\n", 9);
  run = InstallModule();
  EXPECT_TRUE(run.result) << run.error_output;
  EXPECT_THAT(DkmsActions(), ElementsAre("install"));
  EXPECT_THAT(CallsOf("weak-modules"), ElementsAre("--add-modules --verbose"));
}

TEST_F(Dkms2Sandbox, SystemToolsFoundOffTheCallersPath) {
  // Started without /sbin and /usr/sbin on its PATH, the installer still
  // finds depmod and modprobe there, on the weak-modules way as well.
  const std::string module = kTree + "/3.10.0-1160.2.1.el7.x86_64/x86_64/module";
  WriteFile(module + "/voltrap26.ko", "module\n");
  ModuleTest::PlacedStandin weak_modules("generic", "/sbin/weak-modules");
  ModuleTest::PlacedStandin depmod("generic", "/usr/sbin/depmod");
  ModuleTest::PlacedStandin modprobe("generic", "/usr/sbin/modprobe");
  // Copied into a string, because the pointer from getenv need not stay valid once setenv or
  // unsetenv changes the variable.
  const std::string saved_path = std::getenv("PATH");
  struct Case {
    const char* path;  // null: unset
    // What the step must leave in its own environment. Missing directories are added at the end,
    // so the caller's entries keep their precedence.
    const char* path_after;
  } cases[] = {
      {"/usr/bin:/bin", "/usr/bin:/bin:/sbin:/usr/sbin"},
      // Both there already: left as it is, however often the step runs.
      {"/usr/sbin:/usr/bin:/sbin:/bin", "/usr/sbin:/usr/bin:/sbin:/bin"},
      // An empty entry would be the current directory.
      {"", "/sbin:/usr/sbin:/bin:/usr/bin"},
      {nullptr, "/sbin:/usr/sbin:/bin:/usr/bin"},
  };
  g_options.force_weak_voltrap = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "unset");
    Reset();
    Standins::SetAnswer("weak-modules", {.output = "Module " + module +
                                                   "/voltrap26.ko from kernel 3.10.0-1160.2.1.el7.x86_64 is "
                                                   "compatible with kernel " + kRelease + "\n"});
    if (c.path) {
      ::setenv("PATH", c.path, 1);
    } else {
      ::unsetenv("PATH");
    }
    StepRun run = InstallModule();
    const char* path_after = std::getenv("PATH");
    // The value is copied before the saved PATH is put back, and the checks follow after that, so
    // a failed expectation can't leave a row's PATH behind for the next one.
    const std::string path = path_after ? path_after : "(unset)";
    ::setenv("PATH", saved_path.c_str(), 1);
    EXPECT_TRUE(run.result) << run.error_output;
    EXPECT_EQ(path, c.path_after);
    EXPECT_THAT(CallsOf("depmod"), ElementsAre("-a"));
    EXPECT_THAT(CallsOf("modprobe"), ElementsAre("-n voltrap26"));
  }
}

// ---- On the full screen ---------------------------------------------------

class ScreenSandbox : public Dkms2Sandbox {
 protected:
  void SetUp() override {
    Dkms2Sandbox::SetUp();
    // An entry for the running kernel skips the tool checks, so the first thing on the screen
    // comes from the scripted dkms answers.
    fs::create_directories(kTree + "/" + kRelease);
  }
  // The step in kernel_module_driver under tmux (80 by 24), with the
  // driver's options ("--bundle=...", "--log=...", "--clock=...").
  bool Start(const std::vector<std::string>& options = {}) {
    // The words are joined by spaces without quoting, so neither the paths nor the options may
    // contain a space.
    std::string command = std::string(KERNEL_MODULE_DRIVER) + " " + Result();
    for (const std::string& option : options) command += " " + option;
    // The driver is a process of its own, so the uname shim has to reach it through its
    // environment. The locale is fixed there too, because the driver takes its own from it and the
    // screen texts are compared as they appear.
    std::vector<std::string> environment = Standins::UnameEnvironment(UNAME_SHIM);
    environment.push_back("LANG=C.UTF-8");
    return tmux_.Start(command, 80, 24, environment);
  }
  bool WaitFor(const std::string& text) { return tmux_.WaitForScreen(text); }
  std::string Screen() { return tmux_.Screen(); }
  bool Keys(const std::vector<std::string>& keys) { return tmux_.SendKeys(keys); }
  // The driver's result once it has ended ("" when it does not end).
  std::string Finish() {
    // The driver writes the result file after it has closed the screen, so the file is read once
    // the process has ended. An empty string matches neither "result=1\n" nor "result=0\n", so a
    // hanging driver fails the test.
    if (!tmux_.WaitForExit()) return "";
    return ReadFile(Result());
  }

 private:
  std::string Result() const { return dir_.Path() + "/result"; }

  // Uses the directory of the base fixture, which is constructed earlier and destroyed later than
  // this member.
  TestSupport::TmuxServer tmux_{dir_.Path(), "kernel-module"};
};

TEST_F(ScreenSandbox, BuildQuestionThenTheBuildWindow) {
  Answer(1, "Error! Could not locate voltrap26.o\n", 1);
  Chunk("start", "make mrproper\n");
  Chunk("done", "DKMS: Build Completed.\n");
  // The four seconds keep the build window open long enough for the screen checks to read it.
  Play(2, "put start\nsleep 4\nput done\n");
  Answer(3, "DKMS: Install Completed.\n");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitFor("cannot find the precompiled VolTrap module")) << Screen();
  EXPECT_THAT(Screen(), HasSubstr("You may choose \"Skip\" and compile the VolTrap module later."));
  // "Continue" has the focus.
  ASSERT_TRUE(Keys({"Enter"}));
  ASSERT_TRUE(WaitFor("Compiling Kernel Module")) << Screen();
  EXPECT_THAT(Screen(), HasSubstr("Building the VolTrap kernel module. This may take several"));
  EXPECT_THAT(Screen(), HasSubstr("Progress status"));
  EXPECT_EQ(Finish(), "result=1\n") << Screen();
  EXPECT_THAT(DkmsActions(), ElementsAre("install", "build", "install"));
}

TEST_F(ScreenSandbox, BuildWindowPacedByElapsedTime) {
  // The build's clock is a file the test rewrites (through a rename, so that
  // no read sees half a number); the build goes on when "go" appears.
  const std::string clock = dir_.Path() + "/clock";
  const auto set_clock = [&](const std::string& ms) {
    WriteFile(clock + ".new", ms + "\n");
    fs::rename(clock + ".new", clock);
  };
  const std::string log = dir_.Path() + "/setup.log";
  set_clock("0");
  Answer(1, "Error! Could not locate voltrap26.o\n", 1);
  Chunk("start", "make mrproper\nmake oldconfig\n");
  Chunk("done", "DKMS: Build Completed.\n");
  // Holds the build until a file "go" appears among the answers, so the window stays open for as
  // long as the clock steps below take.
  Play(2, "put start\nawait go\nput done\n");
  Answer(3, "DKMS: Install Completed.\n");
  ASSERT_TRUE(Start({"--log=" + log, "--clock=" + clock}));
  ASSERT_TRUE(WaitFor("cannot find the precompiled VolTrap module")) << Screen();
  ASSERT_TRUE(Keys({"Enter"}));
  ASSERT_TRUE(WaitFor("Compiling Kernel Module")) << Screen();
  // The installer has read the first lines (they reach the log first).
  ASSERT_TRUE(TestSupport::TmuxServer::Poll(
      [&] { return ReadFile(log).find("make oldconfig\n") != std::string::npos; }));

  // "make oldconfig" at 10 s, where a reference build shows it after
  // 4.046 s: the rate drops from 200 to 40, and the bar shows 2% (13% at
  // the first rate), then one point more every 3.75 s.
  set_clock("10000");
  // The two spaces are part of the match: they keep a number such as 12% from passing as 2%. At
  // 3.75 s a point, 10 s make 2.67 points, shown as 2%.
  ASSERT_TRUE(WaitFor("  2%")) << Screen();
  // 3.75 s later the bar stands at 3.67 points, shown as 3%. Both moments lie well inside their
  // percent, so rounding at the edges plays no part.
  set_clock("13750");
  ASSERT_TRUE(WaitFor("  3%")) << Screen();

  WriteFile(Standins::kRoot + "/answers/dkms/go", "");
  EXPECT_EQ(Finish(), "result=1\n") << Screen();
  EXPECT_THAT(DkmsActions(), ElementsAre("install", "build", "install"));
  // The output reached the log once, although the window was redrawn several times while the build
  // waited.
  EXPECT_EQ(CountOf(ReadFile(log), "make mrproper\nmake oldconfig\n"), 1u);
}

TEST_F(ScreenSandbox, ManualDistributionOffersSkip) {
  // The driver can't see flags set in this process, so the bundle's path is handed to it with
  // --bundle.
  ModuleTest::Bundle bundle(dir_.Path(), {.flags = "LV_MANUAL"});
  // Number 0 answers every call, so the install after "Skip" fails in the same way and ends the
  // step.
  Answer(0, "Error! Could not locate voltrap26.o\n", 1);
  ASSERT_TRUE(Start({"--bundle=" + bundle.Path()}));
  ASSERT_TRUE(WaitFor("seems to be impossible")) << Screen();
  // "Skip" has the focus: the install runs again, without a build.
  ASSERT_TRUE(Keys({"Enter"}));
  ASSERT_TRUE(WaitFor("Installation of Vodazo Zeziz has failed.")) << Screen();
  // Closes the warning; until then the step doesn't return and the driver can't write its result.
  ASSERT_TRUE(Keys({"Enter"}));
  EXPECT_EQ(Finish(), "result=0\n") << Screen();
  EXPECT_THAT(DkmsActions(), ElementsAre("install", "install"));
}

TEST_F(ScreenSandbox, WeakModulesQuestionCancelled) {
  // Gives the step a weak-modules script to offer; its trace shows at the end that the script was
  // not run.
  ModuleTest::PlacedStandin weak_modules("generic", "/sbin/weak-modules");
  Answer(1, "Error! Something else.\n", 9);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitFor("Try to manually install the module later.")) << Screen();
  ASSERT_TRUE(Keys({"Enter"}));
  ASSERT_TRUE(WaitFor("via the weak-modules script")) << Screen();
  EXPECT_THAT(Screen(), HasSubstr("Installing Kernel Modules via Weak-Modules"));
  EXPECT_THAT(Screen(), HasSubstr("Are you sure that you want to continue?"));
  // Tab moves the focus off the first button, so Enter declines. The step then ends as failed.
  ASSERT_TRUE(Keys({"Tab", "Enter"}));
  EXPECT_EQ(Finish(), "result=0\n") << Screen();
  EXPECT_THAT(CallsOf("weak-modules"), IsEmpty());
}

// ---- The dkms options -----------------------------------------------------

TEST_F(KernelModuleSandbox, DkmsOptionsOfTheDistribution) {
  const std::string modules = "/lib/modules/" + kRelease;
  // The slash at the end belongs to the expected values: the option and the messages show the path
  // with it, and file names are appended without another one.
  const std::string source = modules + "/source/";
  const std::string symvers = modules + "/build/Module.symvers";
  // `options` lists just what the step must add, and `warning` is what it must report when
  // `result` is false.
  struct Case {
    const char* name;
    const char* flags;
    std::function<void()> fixture;
    bool result;
    std::vector<std::string> options;
    std::string warning;
  } cases[] = {
      {"no flags", "LV_MANUAL", [] {}, true, {}, ""},
      {"configuration of the running kernel", "LV_CONFIG_FROM_BOOT",
       [] {
         // Both candidates exist, so the row shows which one wins: the file named after the
         // running kernel.
         WriteFile("/boot/config-" + kRelease, "CONFIG_X=y\n");
         WriteFile("/boot/vmlinuz.config", "CONFIG_X=y\n");
       },
       true, {"--config", "/boot/config-" + kRelease}, ""},
      {"the one configuration", "LV_CONFIG_FROM_BOOT", [] { WriteFile("/boot/vmlinuz.config", "CONFIG_X=y\n"); },
       true, {"--config", "/boot/vmlinuz.config"}, ""},
      {"no configuration", "LV_CONFIG_FROM_BOOT", [] { WriteFile("/boot/config-2.6.32", "CONFIG_X=y\n"); }, true,
       {}, ""},
      {"kernel tree kept", "LV_DKMS_NO_CLEAN_KERNEL", [] {}, true, {"--no-clean-kernel"}, ""},
      {"sources", "LV_KERNEL_SRC_IN_SOURCE",
       [&] {
         fs::create_directories(source);
         WriteFile(symvers, "0x0\tsymbol\n");
       },
       true, {"--kernelsourcedir", source}, ""},
      {"sources with their link made already", "LV_KERNEL_SRC_IN_SOURCE",
       [&] {
         fs::create_directories(source);
         WriteFile(symvers, "0x0\tsymbol\n");
         // A link from an earlier run must not count as an error, so the step can be repeated.
         fs::create_symlink(symvers, source + "Module.symvers");
       },
       true, {"--kernelsourcedir", source}, ""},
      {"no sources", "LV_KERNEL_SRC_IN_SOURCE", [&] { WriteFile(symvers, "0x0\tsymbol\n"); }, false, {},
       "Failed to find directory '" + source +
           "' that contains the kernel sources required for the installation.\n"},
      {"no Module.symvers", "LV_KERNEL_SRC_IN_SOURCE", [&] { fs::create_directories(source); }, false, {},
       "File '" + symvers +
           "' does not exist. Ensure that the kernel-syms package is correctly installed for the running kernel."},
      {"sources on a read-only file system", "LV_KERNEL_SRC_IN_SOURCE",
       [&] {
         fs::create_directories(source);
         WriteFile(symvers, "0x0\tsymbol\n");
         // The mount covers the source directory with an empty read-only one. The directory is
         // still found, and Module.symvers lies in the build tree outside the mount, so making the
         // link is the first thing that fails.
         ASSERT_EQ(::mount("corvane-ro", source.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
       },
       false, {}, "Can't make " + source + "Module.symvers symlink to " + symvers},
      {"all of them", "LV_CONFIG_FROM_BOOT | LV_DKMS_NO_CLEAN_KERNEL | LV_KERNEL_SRC_IN_SOURCE",
       [&] {
         // With all the flags set, the row fixes the order of the options: configuration, kept
         // kernel tree, source directory.
         WriteFile("/boot/config-" + kRelease, "CONFIG_X=y\n");
         fs::create_directories(source);
         WriteFile(symvers, "0x0\tsymbol\n");
       },
       true, {"--config", "/boot/config-" + kRelease, "--no-clean-kernel", "--kernelsourcedir", source}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("/lib/modules");
    // Empties /boot but keeps the directory itself. A configuration left by an earlier row would
    // otherwise turn up in "no configuration".
    for (const fs::directory_entry& entry : fs::directory_iterator("/boot")) fs::remove_all(entry.path());
    c.fixture();
    ModuleTest::Bundle bundle(dir_.Path(), {.flags = c.flags});
    // An option that is there already shows that the function appends to the caller's list and
    // doesn't replace it.
    std::vector<std::string> options = {"--first"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(BuildDkmsOptions(options), c.result);
    const std::string error_output = testing::internal::GetCapturedStderr();
    if (c.result) {
      std::vector<std::string> expected = {"--first"};
      expected.insert(expected.end(), c.options.begin(), c.options.end());
      EXPECT_EQ(options, expected);
      EXPECT_EQ(error_output, "");
    } else {
      // On failure just the report is checked, on the screen and in the log; what the list holds
      // then is left open.
      EXPECT_THAT(error_output, HasSubstr(c.warning));
      EXPECT_THAT(log_.Text(), HasSubstr(c.warning));
    }
    // Each successful row with the source flag must end with the link pointing to the build tree's
    // file, whether the step made it or found it.
    if (c.result && std::string(c.flags).find("SRC_IN_SOURCE") != std::string::npos) {
      EXPECT_EQ(fs::read_symlink(source + "Module.symvers"), symvers);
    }
    ::umount(source.c_str());
  }
  // TearDown doesn't touch /boot, so the last row's files are removed here.
  for (const fs::directory_entry& entry : fs::directory_iterator("/boot")) fs::remove_all(entry.path());
}

}  // namespace
