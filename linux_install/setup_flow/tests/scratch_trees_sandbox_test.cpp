// Fresh scratch trees over a directory that holds the checkout: the
// checkout and the build tree stay where the whole-run tests name them
// (a checkout under /tmp is covered by the scratch /tmp).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/linex/run_program.h"
#include "linux_install/setup_flow/tests/setup_machine.h"

namespace {

namespace fs = std::filesystem;

constexpr long kTmpfsMagic = 0x01021994;

// In a child with a mount namespace of its own, so that the cover stays
// out of the other tests: 0 when the tree above the checkout became a
// fresh tmpfs and the checkout, the build tree, the stand-ins and the
// installer are still there.
int CoverTheTreeAboveTheCheckout(const fs::path& above) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return 2;
  SetupMachine::MountPrivateTree(above, "mode=0755");
  struct statfs info {};
  if (::statfs(above.c_str(), &info) != 0 || info.f_type != kTmpfsMagic) return 3;
  for (const std::string& path :
       {std::string(CORVANE_SOURCE_DIR) + "/tests/standins/install",
        std::string(CORVANE_SOURCE_DIR) + "/linux_install/kernel_module/tests/fake_build_tree",
        std::string(TBSETUP), SetupMachine::kDemoBundle, SetupMachine::FixtureBundle("v1")})
    if (!fs::exists(path)) return 4;
  if (::testing::Test::HasFailure()) return 5;
  // A sandbox opened inside this one (as a test that must change the
  // machine more does) covers the scratch trees again: the checkout and the
  // build tree of its command are still there.
  const std::string sandbox = std::string(CORVANE_SOURCE_DIR) + "/tests/sandbox/run-in-sandbox";
  const std::string standins = std::string(CORVANE_SOURCE_DIR) + "/tests/standins/install";
  if (LinuxEx::RunProgram({.executable = sandbox, .arguments = {"/usr/bin/test", "-e", standins}}).exit_status != 0)
    return 6;
  LinuxEx::RunProgramResult version = LinuxEx::RunProgram(
      {.executable = sandbox, .arguments = {TBSETUP, "--version"}, .capture_output = true});
  if (version.exit_status != 0 || version.output.find("12.5.12420") == std::string::npos) return 7;
  return 0;
}

TEST(ScratchTrees, ACoverOverTheCheckoutKeepsTheCheckoutAndTheBuildTree) {
  ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
  const fs::path above = fs::weakly_canonical(CORVANE_SOURCE_DIR).parent_path();
  if (above == above.root_path()) GTEST_SKIP() << "the checkout lies directly under /";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(CoverTheTreeAboveTheCheckout(above));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no namespace, 3: no cover, 4: a file is gone, 5: a mount failed, 6: a nested sandbox lost the "
                                      "checkout, 7: or the build tree";
}

}  // namespace
