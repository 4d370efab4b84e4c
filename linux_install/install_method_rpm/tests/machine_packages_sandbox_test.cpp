// What the machine's own package databases say about files, asked of this
// machine's dpkg (which owns Debian's dkms) and of rpm's system database,
// in a world where that one knows the system's packages.
#include "linux_install/install_method_rpm/machine_packages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/standins/rpm_database.h"
#include "tests/support/file_text.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using Files = std::vector<std::string>;

const std::string kPackages = TEST_PACKAGES;

class MachinePackagesSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    // A system whose rpm database knows the system's packages: it owns
    // fixture-b's payload. (This process asks which world it is in once,
    // here first.)
    Standins::UseSystemRpmDatabase(kPackages + "/sed-1.0-1.noarch.rpm");
    Standins::Internal::RealRpm({"-i", "--nodeps", kPackages + "/fixture-b-1.0-1.noarch.rpm"});
    // A name that, read as a pattern, would match dkms.
    TestSupport::WriteFileText("/usr/sbin/dk*s", "not dkms\n");
    TestSupport::WriteFileText("/usr/share/corvane-unowned", "no package's\n");
  }
  void TearDown() override {
    fs::remove("/usr/sbin/dk*s");
    fs::remove("/usr/share/corvane-unowned");
    Standins::UsePrivateRpmDatabase();
  }
};

TEST_F(MachinePackagesSandbox, OwnersOfAPath) {
  struct Case {
    std::string path;
    Files owners;
  } cases[] = {
      {"/usr/sbin/dkms", {"dkms"}},
      // dpkg records the file under /usr/sbin, which /sbin leads to.
      {"/sbin/dkms", {"dkms"}},
      {"/usr/sbin/dk*s", {}},
      {"/usr/share/corvane-unowned", {}},
      {"/usr/share/fixture-b/payload", {"fixture-b-1.0-1"}},
      {"/nonexistent/file", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MachineOwnersOf(c.path), c.owners);
  }
}

TEST_F(MachinePackagesSandbox, FindMachineFile) {
  struct Case {
    const char* name;
    Files files;
    std::string own;
    bool unowned_counts;
    std::string path, owner;  // empty path: none found
  } cases[] = {
      {"a directory never counts", {"/usr/sbin", "/usr/sbin/dkms"}, "", false, "/usr/sbin/dkms", "dkms"},
      {"what is not there never counts", {"/usr/sbin/no-such-tool"}, "", true, "", ""},
      {"our own rpm package is not the machine's", {"/usr/share/fixture-b/payload"}, "fixture-b-1.0-1", false, "", ""},
      {"another release of it is", {"/usr/share/fixture-b/payload"}, "fixture-b-1.0-2", false,
       "/usr/share/fixture-b/payload", "fixture-b-1.0-1"},
      {"a file no package owns, when that counts", {"/usr/share/corvane-unowned"}, "", true,
       "/usr/share/corvane-unowned", ""},
      {"and when it does not", {"/usr/share/corvane-unowned"}, "", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<MachineFile> found = FindMachineFile(c.files, c.own, c.unowned_counts);
    if (c.path.empty()) {
      EXPECT_FALSE(found.has_value()) << found->path;
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->path, c.path);
      EXPECT_EQ(found->owner, c.owner);
    }
  }
}

TEST_F(MachinePackagesSandbox, FilesOfAPackage) {
  EXPECT_THAT(RpmFileContents(kPackages + "/fixture-b-1.0-1.noarch.rpm"),
              ElementsAre("/usr/share/fixture-b/payload"));
  EXPECT_THAT(RpmFileContents("/nonexistent.rpm"), IsEmpty());
  EXPECT_THAT(InstalledPackageContents("fixture-b-1.0-1"), ElementsAre("/usr/share/fixture-b/payload"));
  EXPECT_THAT(InstalledPackageContents("fixture-none-1.0-1"), IsEmpty());
  EXPECT_TRUE(IsSharedSystemPackage("dkms"));
  EXPECT_FALSE(IsSharedSystemPackage("dkms20"));
  EXPECT_FALSE(IsSharedSystemPackage("Dkms"));
}

}  // namespace
