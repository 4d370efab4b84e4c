// The module tools against the system paths they use, inside the sandbox,
// with the kernel that the uname shim gives (this binary runs with it
// preloaded): old modules taken out of a fixture list of loaded modules by
// a stand-in rmmod (the real lsof finding the holder of a plain
// /dev/voltctl), the modprobe probe, the weak-modules way with a stand-in
// script, and the prebuilt-module check before the product model is built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/tests/linex_test_util.h"
#include "linux_install/module_tools/loaded_modules.h"
#include "linux_install/module_tools/prebuilt_kernels.h"
#include "linux_install/module_tools/tests/module_test_support.h"
#include "linux_install/module_tools/weak_modules.h"
#include "linux_install/options/options.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "linux_install/status_word/status_word.h"
#include "tests/standins/standins.h"
#include "tests/support/tmux_server.h"

namespace {

namespace fs = std::filesystem;
using ModuleTest::CallsOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

const std::string kModules = Standins::kRoot + "/modules";
// Two kernels of one base release (3.10.0-1160): the running one, and the
// one that DKMS built the module for.
const std::string kRelease = "3.10.0-1160.119.1.el7.x86_64";
const std::string kOlderRelease = "3.10.0-1160.el7.x86_64";
// Without the final slash that DkmsModuleDir adds, so the tests append their own.
const std::string kTree = "/var/lib/dkms/voltrap26/0.7.120";

// Common ground of the tests here. They work on fixed system paths and on global options, so what
// one test leaves behind would change the next one's result unless TearDown clears it.
class ModuleToolsSandbox : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, which matters because the bodies
  // replace /sbin/rmmod and rename /usr/sbin/modprobe. The status word is reset because the
  // weak-modules tests compare it as a whole.
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    ASSERT_NE(std::getenv("LD_PRELOAD"), nullptr) << "runs with the uname shim preloaded";
    ResetStatusWord();
  }
  // Whole trees are removed, not single files, so that no build from one test is a candidate in
  // the next. The three options are cleared because CheckPrebuiltVolTrapModule reads all of them
  // and changes two.
  void TearDown() override {
    Standins::ClearUname();
    ModuleTest::ForgetStandinCalls();
    fs::remove(kModules);
    fs::remove_all("/var/lib/dkms/voltrap26");
    fs::remove_all("/lib/modules");
    g_options.skip_prereq_check = 0;
    g_options.force_weak_voltrap = 0;
    g_options.uninstall = 0;
  }

  SetupLogCapture log_;
  LinexTest::TempDir dir_;
};

using UnloadSandbox = ModuleToolsSandbox;

TEST_F(UnloadSandbox, HolderOfTheControlDeviceAskedToEnd) {
  ModuleTest::PlacedStandin rmmod("rmmod", "/sbin/rmmod");
  ModuleTest::WriteFile(kModules, "voltrap26 45056 1 - Live 0xffffffffc0a1d000\n");
  ModuleTest::WriteFile("/dev/voltctl", "");
  // The holder keeps /dev/voltctl open (its sleeps do not) and writes the
  // marker when asked to end.
  const std::string marker = dir_.Path() + "/ended";
  // Bash runs a trap only after its foreground command has ended, so the 0.05 s sleep bounds how
  // long the holder takes to react, well inside the 3 s that the unloading code waits.
  LinuxEx::RunProgramResult holder = LinuxEx::RunProgram(
      {.executable = "/bin/bash",
       .arguments = {"-c", "exec 3</dev/voltctl; trap 'echo TERM > " + marker +
                               "; exit 0' TERM; while :; do sleep 0.05 3<&-; done"},
       .detach = true});
  ASSERT_TRUE(holder.Started());
  // The form in which "lsof -Fp" reports a process: process 1234 is the line "p1234".
  std::string holder_line = "p";
  holder_line += std::to_string(holder.pid);
  // The detached shell needs a moment to open the device. Without this wait, the unload could find
  // no holder and go straight to rmmod, and no signal would be sent.
  ASSERT_TRUE(TestSupport::TmuxServer::Poll([&] {
    return LinuxEx::RunProgram({.executable = "lsof", .arguments = {"-Fp", "/dev/voltctl"}, .capture_output = true})
               .output.find(holder_line) != std::string::npos;
  }));

  // The list shows a use count of 1 until rmmod runs. The SIGTERM attempt signals the holder,
  // waits for its end and returns false; the SIGKILL attempt then finds no holder and goes on to
  // rmmod. That is why one rmmod call is expected, and why the marker proves that the gentler
  // signal was enough.
  EXPECT_TRUE(UnloadOldVolTrapModules(kModules));
  EXPECT_EQ(ModuleTest::ReadFile(marker), "TERM\n");
  EXPECT_THAT(CallsOf("rmmod"), ElementsAre("voltrap26"));
  EXPECT_FALSE(IsModuleLoaded("voltrap26", nullptr, kModules));
  EXPECT_THAT(log_.Messages(), Not(Contains(HasSubstr("Failed to remove"))));
  ::kill(holder.pid, SIGKILL);
  fs::remove("/dev/voltctl");
}

TEST_F(UnloadSandbox, BothNamesTakenOut) {
  ModuleTest::PlacedStandin rmmod("rmmod", "/sbin/rmmod");
  // The list names voltrap26 first, yet rmmod is expected to get voltrap first: the order comes
  // from the fixed name list in UnloadOldVolTrapModules. Both use counts are 0, so lsof is not
  // asked.
  ModuleTest::WriteFile(kModules,
                        "ext4 1060864 2 - Live 0x0\n"
                        "voltrap26 45056 0 - Live 0x0\n"
                        "voltrap 41000 0 - Live 0x0\n");
  EXPECT_TRUE(UnloadOldVolTrapModules(kModules));
  EXPECT_THAT(CallsOf("rmmod"), ElementsAre("voltrap", "voltrap26"));
  // An unrelated module stays listed even with a use count of 2.
  EXPECT_EQ(ModuleTest::ReadFile(kModules), "ext4 1060864 2 - Live 0x0\n");
  // Nothing loaded: nothing runs.
  EXPECT_TRUE(UnloadOldVolTrapModules(kModules));
  EXPECT_EQ(CallsOf("rmmod").size(), 2u);
}

// The use count is 0, so no pass looks for a holder or sends a signal; each one goes straight to
// the failing rmmod.
TEST_F(UnloadSandbox, ModuleThatStaysLoaded) {
  ModuleTest::PlacedStandin rmmod("rmmod", "/sbin/rmmod");
  Standins::SetAnswer("rmmod", {.error_output = "rmmod: ERROR: Module voltrap26 is in use\n", .status = 1});
  ModuleTest::WriteFile(kModules, "voltrap26 45056 0 - Live 0x0\n");
  EXPECT_FALSE(UnloadVolTrapModule("voltrap26", SIGTERM, kModules));
  // One call for each of the five passes: a failed rmmod does not end the loop early.
  EXPECT_EQ(CallsOf("rmmod"), std::vector<std::string>(5, "voltrap26"));

  // The whole step tries the signal-9 attempt too, and says it failed.
  EXPECT_FALSE(UnloadOldVolTrapModules(kModules));
  // The trace still holds the 5 calls from above; the SIGTERM and SIGKILL attempts add 5 each,
  // giving 15. The name voltrap is not listed and adds none.
  EXPECT_EQ(CallsOf("rmmod").size(), 15u);
  EXPECT_THAT(log_.Messages(),
              Contains("Failed to remove the previous version of the VolTrap module from the kernel."));
}

TEST_F(ModuleToolsSandbox, ProbeFindsTheModuleOnlyWhenModprobeSaysSo) {
  // Exit codes 1 and 3 must give the same answer, since anything but 0 counts as not found.
  struct Case {
    const char* name;
    int status;  // -1: no modprobe at all
    bool found;
  } cases[] = {{"found", 0, true}, {"not found", 1, false}, {"other failure", 3, false}, {"missing", -1, false}};
  Standins::Install("generic", "depmod");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case because the ElementsAre checks below compare the whole list of calls.
    ModuleTest::WriteFile(Standins::kRoot + "/trace", "");
    fs::remove(Standins::kRoot + "/bin/modprobe");
    if (c.status >= 0) {
      Standins::Install("generic", "modprobe");
      Standins::SetAnswer("modprobe", {.status = c.status});
    } else {
      // The system's own modprobe is not there either.
      fs::rename("/usr/sbin/modprobe", "/usr/sbin/modprobe.corvane-saved");
    }
    log_.Clear();
    EXPECT_EQ(ProbeVolTrapModule("voltrap26"), c.found);
    // Put back right after the call under test. The EXPECT_EQ above does not stop the test on
    // failure, so this line is still reached.
    if (c.status < 0) fs::rename("/usr/sbin/modprobe.corvane-saved", "/usr/sbin/modprobe");
    EXPECT_THAT(CallsOf("depmod"), ElementsAre("-a"));
    if (c.status >= 0) {
      // Read without a tool name, the trace gives the calls of both tools in order. The order
      // matters because modprobe looks modules up in the index that depmod writes.
      EXPECT_THAT(Standins::ReadTrace(), ElementsAre(testing::Field(&Standins::Call::tool, "depmod"),
                                                     testing::Field(&Standins::Call::tool, "modprobe")));
      EXPECT_THAT(CallsOf("modprobe"), ElementsAre("-n voltrap26"));
    } else {
      // With no modprobe there is no exit code to go by, so the log line is what tells this case
      // from a plain "not found".
      EXPECT_THAT(log_.Messages(), Contains(HasSubstr("the module voltrap26 counts as not found")));
    }
  }
  // Any other name probes the 2.4 module.
  Standins::Install("generic", "modprobe");
  // Replaces the answer with status 3 that the third case set; the probe below needs a modprobe
  // that succeeds.
  Standins::SetAnswer("modprobe", {});
  ModuleTest::WriteFile(Standins::kRoot + "/trace", "");
  // The name starts with "voltrap26" but is not equal to it, so this would fail if the probe
  // compared prefixes.
  EXPECT_TRUE(ProbeVolTrapModule("voltrap26x"));
  EXPECT_THAT(CallsOf("modprobe"), ElementsAre("-n voltrap"));
}

class WeakModulesSandbox : public ModuleToolsSandbox {
 protected:
  void SetUp() override {
    ModuleToolsSandbox::SetUp();
    Standins::SetUname(kRelease, "x86_64");
    // Held in an optional so that it is placed after the base set-up has passed and can be taken
    // away before the base clean-up.
    weak_modules_.emplace("generic", kWeakModulesProgram);
    // The module paths reach the script on its standard input, not as arguments, so the input has
    // to be recorded for ReadStdin.
    Standins::KeepStdin("weak-modules");
  }
  void TearDown() override {
    // Restores whatever stood at the script's path before the base class clears the recorded
    // calls.
    weak_modules_.reset();
    ModuleToolsSandbox::TearDown();
  }
  // A build of the module that DKMS made for `kernel`.
  std::string AddBuild(const std::string& kernel) {
    const std::string module = kTree + "/" + kernel + "/x86_64/module";
    // WriteFile creates the parent directories, so this call alone makes the module's DKMS tree
    // exist. The content is a dummy, as no test loads it into a kernel.
    ModuleTest::WriteFile(module + "/voltrap26.ko", "module\n");
    return module;
  }

 private:
  std::optional<ModuleTest::PlacedStandin> weak_modules_;
};

// The build for 3.10.0-1160.el7 and the running 3.10.0-1160.119.1.el7 share the base 3.10.0-1160,
// which makes the build a candidate for the script.
TEST_F(WeakModulesSandbox, CompatibleBuildOfTheSameBase) {
  const std::string module = AddBuild(kOlderRelease);
  ModuleTest::WriteFile(module + "/voltrap26_helper.ko", "module\n");
  Standins::SetAnswer("weak-modules", {.output = "Module " + module + "/voltrap26.ko from kernel " + kOlderRelease +
                                                 " is compatible with kernel " + kRelease + "\n"});
  // Cleared first so that finding kStatusAllDone afterwards proves that the installation set the
  // bit again.
  ClearStatusBits(kStatusModuleBuilt);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(InstallWeakModules("voltrap26", "0.7.120"));
  const std::string error_output = testing::internal::GetCapturedStderr();

  EXPECT_EQ(GetStatusWord(), kStatusAllDone);
  EXPECT_THAT(CallsOf("weak-modules"), ElementsAre("--add-modules --verbose"));
  // Both modules of the build go to a single call, one full path a line. The expected order is
  // byte order, in which "." comes before "_".
  EXPECT_EQ(Standins::ReadStdin("weak-modules", 1),
            module + "/voltrap26.ko\n" + module + "/voltrap26_helper.ko\n");
  struct stat st;
  // The test does not create this directory itself, so finding it shows that the installation made
  // it for the running kernel and not for the older one.
  ASSERT_EQ(::stat(("/lib/modules/" + kRelease + "/weak-updates").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask keeps the set-id and sticky bits too, so a stray one of those would also fail the
  // comparison.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(error_output,
            "Installing Kernel Modules via Weak-Modules\n"
            "The kernel modules have been successfully installed via the weak-modules script.\n");
  EXPECT_THAT(log_.Messages(), Contains("Successfully installed kernel modules via Weak-Modules."));
  // Counted over the whole log text, so that script output logged twice would be noticed.
  EXPECT_EQ(ModuleTest::CountOf(log_.Text(), "is compatible with kernel " + kRelease), 1u);
}

TEST_F(WeakModulesSandbox, IncompatibleBuild) {
  AddBuild(kOlderRelease);
  // Status and text both report the refusal. The text holds "is not compatible", which does not
  // contain the "is compatible" of the accepted case.
  Standins::SetAnswer("weak-modules", {.output = "Module voltrap26.ko from kernel " + kOlderRelease +
                                                 " is not compatible with kernel " + kRelease + "\n",
                                       .status = 1});
  ClearStatusBits(kStatusModuleBuilt);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(InstallWeakModules("voltrap26", "0.7.120"));
  testing::internal::GetCapturedStderr();
  // Every other bit is still set, so the refusal leaves the status word as it was before the call.
  EXPECT_EQ(GetStatusWord(), kStatusAllDone & ~kStatusModuleBuilt);
  EXPECT_THAT(log_.Messages(), Contains("Module from kernel " + kOlderRelease + " is not compatible with " + kRelease));
}

TEST_F(WeakModulesSandbox, OnlyRedHatBuildsOfTheSameBaseAreTried) {
  // Another base, a release without a "-", a build without its module
  // directory, a kernel that is no Red Hat one.
  AddBuild("3.10.0-957.el7.x86_64");
  AddBuild("3.10.0");
  // The base matches the running kernel's, so only its not being a Red Hat release can rule this
  // build out.
  AddBuild("3.10.0-1160.fc.x86_64");
  // Release and base would both do; the module directory is under i686, so the path for x86_64
  // does not exist.
  fs::create_directories(kTree + "/3.10.0-1160.2.1.el7.x86_64/i686/module");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(InstallWeakModules("voltrap26", "0.7.120"));
  // GoogleTest allows one stderr capture at a time, so this one has to end before the next starts
  // below, although its text is not used.
  testing::internal::GetCapturedStderr();
  EXPECT_THAT(CallsOf("weak-modules"), IsEmpty());

  // The running kernel itself must be a Red Hat one.
  AddBuild("4.18.0-348.el8.x86_64");
  // This release and the build above share the base 4.18.0-348, so a difference of base cannot be
  // what stops the script from being called.
  Standins::SetUname("4.18.0-348.2.1.el8.x86_64", "x86_64");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(InstallWeakModules("voltrap26", "0.7.120"));
  testing::internal::GetCapturedStderr();
  EXPECT_THAT(CallsOf("weak-modules"), IsEmpty());
}

// No build is added, so the module's tree does not exist when the installation starts, and it
// turns to DKMS for the source archive.
TEST_F(WeakModulesSandbox, MissingTreeIsLoadedFirst) {
  ModuleTest::PlacedStandin dkms("generic", "/usr/sbin/dkms");
  Standins::SetAnswer("dkms", {.output = "Error! /usr/lib/Corvane/kernel_modules/voltrap26-0.7.120-all.tar.gz does "
                                         "not exist.\n",
                               .status = 2});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(InstallWeakModules("voltrap26", "0.7.120"));
  testing::internal::GetCapturedStderr();
  EXPECT_THAT(CallsOf("dkms"),
              ElementsAre("ldtarball --force --archive /usr/lib/Corvane/kernel_modules/voltrap26-0.7.120-all.tar.gz"));
  // The failed load leaves the tree missing, and the installation then reports the directory with
  // the final slash of DkmsModuleDir.
  EXPECT_THAT(log_.Messages(), Contains("Cannot open " + kTree + "/"));
}

class PrebuiltCheckSandbox : public ModuleToolsSandbox {
 protected:
  void SetUp() override {
    ModuleToolsSandbox::SetUp();
    // The kernel list is extracted under this option's directory, so the extraction stays inside
    // the test's own directory.
    SetOptionText(g_options.tmp_dir, dir_.Path().c_str());
  }
  void TearDown() override {
    // Cleared while dir_ still exists: members are destroyed after TearDown, so the option does
    // not outlive the directory it names.
    SetOptionText(g_options.tmp_dir, nullptr);
    ModuleToolsSandbox::TearDown();
  }
};

TEST_F(PrebuiltCheckSandbox, RunningKernelInTheList) {
  // The fields after the name are the starting state, then the two options expected after the
  // check, then its log lines. Skip clear with force set gives two lines, as both branches run;
  // skip set with force clear gives none, as the check returns at once.
  struct Case {
    const char* name;
    bool listed, skip, force, uninstall;
    bool skip_after, force_after;
    std::vector<std::string> lines;
  } cases[] = {
      {"listed", true, false, false, false, true, false,
       {"Binary voltrap found for kernel 3.10.0-862.el7.x86_64. Skipping prerequisites check."}},
      {"listed, forced weak", true, false, true, false, true, false,
       {"Binary voltrap found for kernel 3.10.0-862.el7.x86_64. Skipping prerequisites check.",
        "Binary voltrap found for kernel 3.10.0-862.el7.x86_64. Skipping prerequisites check, resetting "
        "force_weak_voltrap"}},
      {"listed, checks skipped and forced weak", true, true, true, false, true, false,
       {"Binary voltrap found for kernel 3.10.0-862.el7.x86_64. Skipping prerequisites check, resetting "
        "force_weak_voltrap"}},
      {"listed, checks skipped", true, true, false, false, true, false, {}},
      {"listed, uninstall", true, false, true, true, false, true, {}},
      {"not listed", false, false, true, false, false, true, {}},
  };
  // The CR LF line ends are part of the test: a CR left on the line would keep it from equalling
  // the running release, and the listed cases would fail.
  ModuleTest::Bundle bundle(dir_.Path(), {.kernel_list = "2.6.32-431.el6.x86_64\r\n3.10.0-862.el7.x86_64\r\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The unlisted release begins with a listed one, so a comparison by prefix would wrongly match
    // it.
    Standins::SetUname(c.listed ? "3.10.0-862.el7.x86_64" : "3.10.0-862.el7.x86_64.debug");
    // Set anew for each case, because the check itself changes the first two options and the next
    // case would start from its result.
    g_options.skip_prereq_check = c.skip;
    g_options.force_weak_voltrap = c.force;
    g_options.uninstall = c.uninstall;
    log_.Clear();
    CheckPrebuiltVolTrapModule();
    EXPECT_EQ(g_options.skip_prereq_check, c.skip_after);
    EXPECT_EQ(g_options.force_weak_voltrap, c.force_after);
    // Other log lines are left out, so the comparison covers just the check's own messages, with
    // their number and order.
    std::vector<std::string> found;
    for (const std::string& message : log_.Messages())
      if (message.rfind("Binary voltrap", 0) == 0) found.push_back(message);
    EXPECT_EQ(found, c.lines);
  }
}

}  // namespace
