// Package lists and the package manager on described packages, and the
// RPMS directory under a temporary directory of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "linux_install/error/error.h"
#include "linux_install/options/options.h"
#include "linux_install/package/package_descr.h"
#include "linux_install/package_list/package_list.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// Described packages named by `names`, each with version 1.
std::unique_ptr<XmlTag> Descriptions(std::initializer_list<const char16_t*> names) {
  auto root = std::make_unique<XmlTag>("uninstall");
  for (const char16_t* name : names) {
    auto package = std::make_unique<XmlTag>("package");
    package->setString("name", name);
    package->setString("version", u"1");
    // release() gives up ownership here, so the child is left to the tree and `package` is null
    // afterwards.
    root->AddChild(package.release());
  }
  // A loader that took each child for a package would find five in the test below, not four.
  root->AddChild(new XmlTag("registry"));  // not a package
  return root;
}

// The repeated name stays in the list as a package of its own, and a lookup returns the earlier
// one: "agent" gives index 0, not 2.
TEST(PackageList, LookUpsInListOrder) {
  PackageManager manager;
  auto root = Descriptions({u"agent", u"dkms", u"agent", u"caf\u00e9"});
  manager.LoadDescriptions(*root);
  ASSERT_EQ(manager.Packages().size(), 4u);
  EXPECT_EQ(manager.FindByName(Processor::String(u"agent")), manager.Packages()[0]);
  EXPECT_EQ(manager.FindByName(std::string("dkms")), manager.Packages()[1]);
  // A lone 0xE9 is not valid UTF-8, so this lookup matches U+00E9 only if bytes are widened one by
  // one and not decoded.
  EXPECT_EQ(manager.FindByName(std::string("caf\xe9")), manager.Packages()[3]);  // each byte one unit
  EXPECT_EQ(manager.FindByName(std::string("Agent")), nullptr);
  EXPECT_EQ(manager.FindByName(Processor::String()), nullptr);
  EXPECT_EQ(manager.FindProvider(NameDependency(u"agent")), manager.Packages()[0]);
  EXPECT_TRUE(manager.HasProvider(NameDependency(u"dkms")));
  // The whole name has to match: "dkms" is only a prefix of "dkms20".
  EXPECT_FALSE(manager.HasProvider(NameDependency(u"dkms20")));
}

// g_options.tmp_dir points into the buffer of dir_, so dir_ must stay unchanged from SetUp to
// TearDown.
class RpmDirTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "rpm_dir_XXXXXX";
    // mkdtemp overwrites the six X's in place, which is why it gets the string's own writable
    // buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    g_options.tmp_dir = dir_.data();
  }
  void TearDown() override {
    g_options.tmp_dir = nullptr;
    fs::remove_all(dir_);
  }
  std::string dir_;
};

// `path` is declared outside the inner scope so that it can still be checked once the manager's
// destructor has run.
TEST_F(RpmDirTest, MadeOnceAndRemovedWithTheManager) {
  std::string path;
  {
    PackageManager manager;
    path = manager.GetRpmDir();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir_));
    EXPECT_THAT(fs::path(path).filename().string(), testing::MatchesRegex("RPMS\\.[A-Za-z0-9]{6}"));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(manager.GetRpmDir(), path);
    // One entry after two calls: the second call returned the first directory and made no other.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
  EXPECT_FALSE(fs::exists(path));
  { PackageManager unused; }  // made no directory, removes none
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(RpmDirTest, ATemporaryDirectoryThatIsNotThereIsFatal) {
  std::string missing = dir_ + "/gone";
  g_options.tmp_dir = missing.data();
  // Declared after `missing`, so the manager is destroyed while the string behind tmp_dir still
  // exists.
  PackageManager manager;
  try {
    manager.GetRpmDir();
    FAIL() << "no error";
  } catch (const FatalError& error) {
    // The path in the message still ends in the unreplaced X's, since no directory was made from
    // the pattern.
    EXPECT_STREQ(error.Description(),
                 ("Failed to create temporary file '" + missing + "/RPMS.XXXXXX': No such file or directory").c_str());
  }
}

}  // namespace
