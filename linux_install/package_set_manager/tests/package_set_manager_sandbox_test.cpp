// The shipped product description over the packages of the demo bundle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/common/resource/resource.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/zip_file.h"
#include "core/linex/run_program.h"
#include "core/xml/xml.h"
#include "linux_install/package/tests/package_test_support.h"
#include "linux_install/options/options.h"
#include "linux_install/package_set_manager/package_set_manager.h"

namespace {

using PackageTests::Utf8;

namespace fs = std::filesystem;
using testing::ElementsAre;

// Asks the rpm tool about a package file, not the installed database, to get expected values that
// do not come from the code under test. The exit status uses EXPECT because ASSERT cannot be used
// in a function that returns a value.
std::string RpmPrints(const std::string& file, const std::string& format) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
      {.executable = "/usr/bin/rpm", .arguments = {"-qp", file, "--queryformat", format}, .capture_output = true});
  EXPECT_EQ(r.exit_status, 0);
  return r.output;
}

TEST(ShippedComponents, TheAgentFromTheDemoBundle) {
  // Ends the test before it creates anything unless the variable is set to 1; an unset variable
  // also fails the comparison.
  ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
  std::string temp = "/tmp/package_sets_XXXXXX";
  ASSERT_NE(::mkdtemp(temp.data()), nullptr);
  std::string bundle = RPMVAULT_PATH;
  // The options keep bare pointers into `temp` and `bundle`, so both strings must live until the
  // pointers are cleared at the end.
  g_options.tmp_dir = temp.data();
  g_options.packages_bundle = bundle.data();

  std::unique_ptr<si_file> description(Common::OpenResourceFile("install.xml"));
  ASSERT_NE(description, nullptr);
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0, column = 0;
  ASSERT_TRUE(LoadXml(root, *description, line, column));

  std::unique_ptr<posix_dir> current(CreatePosixDir());
  std::unique_ptr<si_file> file(current->OpenI(std::u16string(bundle.begin(), bundle.end()).c_str(), 0));
  // release() gives up the file handle, so `file` no longer closes it.
  std::unique_ptr<si_dir> archive(OpenZipFile(dynamic_cast<ri_file*>(file.release())));
  ASSERT_NE(archive, nullptr);
  {
    // The scope destroys the sets first and then the manager they refer to, whose own directory
    // must be gone before the temporary directory is checked for being empty.
    PackageManager packages;
    ASSERT_TRUE(packages.LoadRpms(*archive));
    EXPECT_EQ(packages.Packages().size(), 5u);
    PackageSetManager sets(packages);
    sets.Load(*root);
    ASSERT_EQ(sets.Sets().size(), 1u);
    const PackageSet& agent = *sets.Sets()[0];
    EXPECT_EQ(agent.Id(), "QuillstreamAgent");
    // The bundle holds five packages but the component takes just one, its own, so its list
    // children added none.
    ASSERT_EQ(agent.Packages().size(), 1u);
    EXPECT_EQ(agent.Packages()[0], packages.FindByName(std::string("QuillstreamAgent")));
    const std::string rpm = std::string(DEMO_PACKAGES) + "/QuillstreamAgent-12.5.12420-1.i386.rpm";
    EXPECT_EQ(Utf8(agent.DisplayText()), RpmPrints(rpm, "%{SUMMARY}"));
    EXPECT_EQ(Utf8(agent.Description()), RpmPrints(rpm, "%{DESCRIPTION}"));
    EXPECT_EQ(agent.Level(), 100u);
    EXPECT_FALSE(agent.IsBaseFeature());
    // The agent's upgrade tool, named where the client looks for it.
    ASSERT_EQ(agent.RegistryEntries().Entries().size(), 1u);
    const RegistryEntry& tool = *agent.RegistryEntries().Entries()[0];
    EXPECT_EQ(tool.root, u"LOCAL_MACHINE");
    EXPECT_EQ(tool.key, u"Software\\Corvane\\UpgradeTool");
    EXPECT_EQ(tool.name, u"executable");
    EXPECT_EQ(tool.value, u"/usr/lib/Corvane/UpgradeTool/upgrade_tool");
    // The brackets make rpm repeat the format for each file, one path to a line. The newline in
    // the search string keeps a longer path that merely starts the same from matching.
    EXPECT_NE(RpmPrints(rpm, "[%{FILENAMES}\\n]").find("/usr/lib/Corvane/UpgradeTool/upgrade_tool\n"),
              std::string::npos)
        << "the agent package carries the tool";
    std::vector<std::string> ids;
    GetComponentIds(sets, ids);
    EXPECT_THAT(ids, ElementsAre("QuillstreamAgent"));
  }
  // Cleared before the strings go out of scope, so that no later code in the process reads freed
  // memory.
  g_options.tmp_dir = nullptr;
  g_options.packages_bundle = nullptr;
  EXPECT_TRUE(fs::is_empty(temp));
  // remove deletes a directory only when it is empty, so leftovers would not be wiped silently.
  fs::remove(temp);
}

}  // namespace
