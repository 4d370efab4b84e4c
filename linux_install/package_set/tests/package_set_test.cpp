// One feature_def read into a package set over described packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux_install/package/tests/package_test_support.h"
#include "linux_install/error/error.h"
#include "linux_install/package_set/package_set.h"

namespace {

using PackageTests::Utf8;
using PackageTests::ParseXml;

using testing::ElementsAre;

// packages_ is declared before manager_, so the tree is destroyed after the manager that was
// loaded from it.
class PackageSetTest : public testing::Test {
 protected:
  void SetUp() override {
    // Only Agent has a version, which is why its full name is expected as "Agent-1" and the others
    // as bare names.
    packages_ = ParseXml("<uninstall><package name='Agent' version='1'/><package name='dkms'/>"
                      "<package name='voltrap26_modules'/></uninstall>");
    manager_.LoadDescriptions(*packages_);
  }
  std::vector<std::string> Names(const PackageSet& set) {
    std::vector<std::string> names;
    for (Package* package : set.Packages()) names.push_back(Utf8(package->GetFullName()));
    return names;
  }

  std::unique_ptr<XmlTag> packages_;
  PackageManager manager_;
};

// The repeated dkms is kept twice and <title> adds nothing. The package inside <if> is expected in
// its place in document order, so the test relies on that condition holding for the kernel.
TEST_F(PackageSetTest, OwnPackageLastAfterWhatTheListNames) {
  PackageSet set;
  // The parsed tree is a temporary that dies at the end of this statement, so the checks below
  // also show that the set does not depend on the element after Load.
  set.Load(manager_, *ParseXml("<feature_def name='Agent' display='The agent'>"
                            "<package name='dkms'/><title>T</title><package name='dkms'/>"
                            "<if component='kernel' condition='be' version='2.6'><package name='voltrap26_modules'/></if>"
                            "</feature_def>"));
  EXPECT_THAT(Names(set), ElementsAre("dkms", "dkms", "voltrap26_modules", "Agent-1"));
  EXPECT_EQ(set.Id(), "Agent");
  EXPECT_EQ(Utf8(set.DisplayText()), "The agent");
  EXPECT_EQ(Utf8(set.Description()), "");  // a described package has none
  EXPECT_EQ(set.Level(), 100u);
  EXPECT_FALSE(set.IsBaseFeature());
}

// Defaults apply only to absent attributes: no level gives 100, while an unreadable one gives 0.
// The base-feature flag is a test for nonzero, so 2 counts as well as 1.
TEST_F(PackageSetTest, LevelAndBaseFeature) {
  struct Case {
    const char* attributes;
    uint32_t level;
    bool base;
  } cases[] = {
      {"", 100, false},
      {"level='101'", 101, false},
      {"level='100' basefeature='0'", 100, false},
      {"basefeature='1'", 100, true},
      {"basefeature='2'", 100, true},
      {"level='x' basefeature='no'", 0, false},  // decimal only: text reads as 0
  };
  for (const Case& c : cases) {
    // A new set for each case keeps one case's packages and values out of the next.
    PackageSet set;
    set.Load(manager_, *ParseXml(std::string("<feature_def name='Agent' ") + c.attributes + "/>"));
    EXPECT_EQ(set.Level(), c.level) << c.attributes;
    EXPECT_EQ(set.IsBaseFeature(), c.base) << c.attributes;
  }
}

// Four values are in the element and two are expected. Packages inside <if> do join the set, but
// registry values there do not, whichever branch the condition picks.
TEST_F(PackageSetTest, RegistryValuesOnlyFromDirectChildren) {
  PackageSet set;
  set.Load(manager_, *ParseXml("<feature_def name='Agent'>"
                            "<reg-value><root>LOCAL_MACHINE</root><key>Software\\First</key><name>A</name></reg-value>"
                            "<if component='kernel' condition='be' version='2'>"
                            "<reg-value><root>LOCAL_MACHINE</root><key>Software\\Inside</key></reg-value>"
                            "<else><reg-value><root>LOCAL_MACHINE</root><key>Software\\Else</key></reg-value></else></if>"
                            "<reg-value><root>CURRENT_USER</root><key>Software\\Second</key></reg-value>"
                            "</feature_def>"));
  std::vector<std::u16string> keys;
  // Root and key are joined into one string so that a single comparison checks both, along with
  // the order.
  for (const auto& entry : set.RegistryEntries().Entries()) keys.push_back(entry->root + u":" + entry->key);
  EXPECT_THAT(keys, ElementsAre(u"LOCAL_MACHINE:Software\\First", u"CURRENT_USER:Software\\Second"));
}

// In the last case the element lacks an id and also names an unknown package. The message is about
// the package, which proves that the list is read before the id.
TEST_F(PackageSetTest, Errors) {
  struct Case {
    const char* what;
    std::string element;
    std::string description;
  } cases[] = {
      {"no name", "<feature_def display='x'/>", "package-set id not specified"},
      {"an empty name", "<feature_def name=''/>", "package-set id not specified"},
      {"no package has the id", "<feature_def name='QuillstreamAgent'/>", "Cannot find package QuillstreamAgent."},
      {"ids compare exactly", "<feature_def name='agent'/>", "Cannot find package agent."},
      {"the list fails before the id is read", "<feature_def><package name='gone'/></feature_def>",
       "Cannot find package gone."},
  };
  for (const Case& c : cases) {
    PackageSet set;
    try {
      set.Load(manager_, *ParseXml(c.element));
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const FatalError& error) {
      // Only the end is compared, because an internal error is also given a file and line, and its
      // text need not begin with the description.
      EXPECT_THAT(error.Description(), testing::EndsWith(c.description)) << c.what;
    }
  }
  PackageSet set;
  // Agent is a known package, so Load gets past the id and package steps and the unknown root in
  // the registry value is what throws.
  EXPECT_THROW(set.Load(manager_, *ParseXml("<feature_def name='Agent'><reg-value><root>NOWHERE</root></reg-value>"
                                         "</feature_def>")),
               Common::Error);
}

}  // namespace
