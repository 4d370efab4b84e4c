// The module tools that need no system paths: kernel release names, the
// list of loaded modules read from a fixture, and the prebuilt-kernel list
// from bundles made here, extracted into a temporary directory of the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/linex/tests/linex_test_util.h"
#include "linux_install/module_tools/loaded_modules.h"
#include "linux_install/module_tools/prebuilt_kernels.h"
#include "linux_install/module_tools/tests/module_test_support.h"
#include "linux_install/module_tools/weak_modules.h"
#include "linux_install/options/options.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"

namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

// The prefix is cut the same way whether or not the release counts as Red Hat, so the el8 row has
// a prefix but no match. "3.10.0-957.27.2.el7.x86_64" is cut right after 957, which gives an
// update build the base of its parent release. "5.10.0-23-amd64" has no dot after its first dash
// and so yields nothing.
TEST(KernelReleaseNames, RhelReleasesAndTheirBase) {
  struct Case {
    const char* release;
    bool rhel;
    const char* prefix;
  } cases[] = {
      {"2.6.32-431.el6.x86_64", true, "2.6.32-431"},
      {"3.10.0-1160.el7.x86_64", true, "3.10.0-1160"},
      {"3.10.0-957.27.2.el7.x86_64", true, "3.10.0-957"},
      {"2.6.18-128.el5", true, "2.6.18-128"},
      {"2.6.18-128.el5xen", true, "2.6.18-128"},
      // ".el6" and ".el7" count only with the dot after them.
      {"2.6.32-71.el6", false, "2.6.32-71"},
      {"4.18.0-348.el8.x86_64", false, "4.18.0-348"},
      {"5.10.0-23-amd64", false, ""},
      {"3.10.0", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    EXPECT_EQ(IsRhelKernelRelease(c.release), c.rhel);
    EXPECT_EQ(KernelReleasePrefix(c.release), c.prefix);
  }
}

TEST(LoadedModules, WholeNamesOfAFixtureList) {
  LinexTest::TempDir dir;
  const std::string modules = dir.Write("modules",
                                        "ext4 1060864 2 - Live 0x0\n"
                                        "broken line\n"
                                        "voltrap26 45056 3 - Live 0xffffffffc0a1d000\n"
                                        "voltrap_helper 4096 0 - Live 0x0\n");
  unsigned count = 99;
  // The third column of the fixture line is the use count, hence 3 for voltrap26.
  EXPECT_TRUE(IsModuleLoaded("voltrap26", &count, modules));
  EXPECT_EQ(count, 3u);
  // Neither a prefix of a loaded name nor a longer name is loaded.
  count = 99;
  // The count is preset to 99 so that the next check can show a failed lookup leaves the caller's
  // variable alone.
  EXPECT_FALSE(IsModuleLoaded("voltrap", &count, modules));
  EXPECT_EQ(count, 99u);
  EXPECT_FALSE(IsModuleLoaded("voltrap26x", nullptr, modules));
  // The first word alone is not enough: a line without the numeric columns does not count as a
  // module.
  EXPECT_FALSE(IsModuleLoaded("broken", nullptr, modules));
  EXPECT_TRUE(IsModuleLoaded("ext4", nullptr, modules));
  // A list that cannot be opened gives "not loaded", even for a name the fixture does hold.
  EXPECT_FALSE(IsModuleLoaded("ext4", nullptr, dir.Path() + "/missing"));
}

// Points the process-wide tmp_dir option at an empty directory of the test, so that anything
// GetBinaryVolTrapKernels leaves behind shows up in TempListing. Bundles are given dir_ itself and
// not tmp_, which keeps them out of that listing. TearDown clears only tmp_dir; a test that sets
// another option must reset it itself.
class PrebuiltKernelList : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = dir_.Path() + "/tmp";
    fs::create_directory(tmp_);
    SetOptionText(g_options.tmp_dir, tmp_.c_str());
  }
  void TearDown() override { SetOptionText(g_options.tmp_dir, nullptr); }

  // Bare names without the directory, in a set because directory iteration promises no order.
  std::set<std::string> TempListing() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(tmp_)) names.insert(entry.path().filename());
    return names;
  }

  LinexTest::TempDir dir_;
  std::string tmp_;
  SetupLogCapture log_;
};

// A line end closes a line and does not open another, so the final one adds no entry, while an
// empty line in the middle is kept as "".
TEST_F(PrebuiltKernelList, LinesInFileOrder) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain", "2.6.32-431.el6.x86_64\n3.10.0-862.el7.x86_64\n", {"2.6.32-431.el6.x86_64", "3.10.0-862.el7.x86_64"}},
      {"CR-LF with an empty line", "2.6.18-128.el5\r\n\r\n3.10.0-862.el7.x86_64\r\n",
       {"2.6.18-128.el5", "", "3.10.0-862.el7.x86_64"}},
      {"no final line end", "3.10.0-862.el7.x86_64", {"3.10.0-862.el7.x86_64"}},
      {"a CR cuts the line", "3.10.0-862\rjunk\n", {"3.10.0-862"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bundle ends with its round, before the next row makes another in the same directory.
    ModuleTest::Bundle bundle(dir_.Path(), {.kernel_list = c.file});
    EXPECT_EQ(GetBinaryVolTrapKernels(), c.lines);
    // The list has to be extracted to be read; nothing of that may remain once the call returns.
    EXPECT_THAT(TempListing(), IsEmpty());
  }
}

TEST_F(PrebuiltKernelList, TheShippedList) {
  SetOptionText(g_options.packages_bundle, CORVANE_BINARY_DIR "/rpmvault/rpmvault");
  std::vector<std::string> expected;
  std::istringstream file(ModuleTest::ReadFile(CORVANE_SOURCE_DIR "/rpmvault/voltrap26_modules.lst"));
  // getline keeps a carriage return that GetBinaryVolTrapKernels would cut, so the comparison also
  // needs plain line feeds in the source list.
  for (std::string line; std::getline(file, line);) expected.push_back(line);
  EXPECT_EQ(GetBinaryVolTrapKernels(), expected);
  // Without this, an unreadable source list and an empty answer would compare equal and pass.
  EXPECT_THAT(expected, Contains("3.10.0-862.el7.x86_64"));
  // TearDown does not touch packages_bundle, so it is cleared here for the tests that follow.
  SetOptionText(g_options.packages_bundle, nullptr);
}

TEST_F(PrebuiltKernelList, MissingListIsLoggedAndEmpty) {
  // A link planted where a fixed name would go, and its target, stay.
  const std::string victim = dir_.Write("victim", "keep\n");
  fs::create_symlink(victim, tmp_ + "/voltrap26_modules.lst");
  for (bool with_bundle : {false, true}) {
    SCOPED_TRACE(with_bundle ? "bundle without the list" : "no bundle");
    // Otherwise the message of the first round would satisfy the check in the second.
    log_.Clear();
    // The optional lets the bundle exist in the second round only and still live through all the
    // checks below.
    std::optional<ModuleTest::Bundle> bundle;
    if (with_bundle) bundle.emplace(dir_.Path(), ModuleTest::BundleContent{.flags = "LV_MANUAL"});
    EXPECT_THAT(GetBinaryVolTrapKernels(), IsEmpty());
    EXPECT_THAT(log_.Messages(), Contains("Data file voltrap26_modules.lst is not found."));
    // The planted link is the sole entry allowed, so a failed extraction must clean up after
    // itself as well.
    EXPECT_EQ(TempListing(), std::set<std::string>{"voltrap26_modules.lst"});
    EXPECT_TRUE(fs::is_symlink(tmp_ + "/voltrap26_modules.lst"));
    EXPECT_EQ(ModuleTest::ReadFile(victim), "keep\n");
  }
}

TEST_F(PrebuiltKernelList, UnusableTemporaryDirectory) {
  SetOptionText(g_options.tmp_dir, (dir_.Path() + "/missing").c_str());
  // The bundle holds a usable list, so the empty result can only come from the missing temporary
  // directory.
  ModuleTest::Bundle bundle(dir_.Path(), {.kernel_list = "3.10.0-862.el7.x86_64\n"});
  EXPECT_THAT(GetBinaryVolTrapKernels(), IsEmpty());
  EXPECT_THAT(log_.Messages(), Contains("Failed to create a temporary directory under " + dir_.Path() + "/missing"));
}

}  // namespace
