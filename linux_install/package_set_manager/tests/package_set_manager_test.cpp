// The sets of a product description over described packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux_install/package/tests/package_test_support.h"
#include "linux_install/error/error.h"
#include "linux_install/package_set_manager/package_set_manager.h"

namespace {

using PackageTests::ParseXml;

using testing::ElementsAre;

// <product> and <other> make no sets, even though <other> carries the name of a real package. Two
// elements with the same id make two sets.
TEST(PackageSetManager, SetsInDocumentOrder) {
  auto packages = ParseXml("<uninstall><package name='Agent'/><package name='Base'/><package name='Extra'/></uninstall>");
  PackageManager packageManager;
  packageManager.LoadDescriptions(*packages);
  PackageSetManager sets(packageManager);
  sets.Load(*ParseXml("<msidb><product>P</product>"
                   "<feature_def name='Extra' level='101' display='first'/>"
                   "<feature_def name='Base' basefeature='1'/>"
                   "<other name='Agent'/>"
                   "<feature_def name='Agent'/>"
                   "<feature_def name='Extra' display='second'/>"
                   "</msidb>"));
  // Starts with an entry so that the check fails if the ids were appended instead of replaced.
  std::vector<std::string> ids = {"stale"};
  GetComponentIds(sets, ids);
  EXPECT_THAT(ids, ElementsAre("Extra", "Base", "Agent", "Extra"));
  ASSERT_NE(sets.FindById("Extra"), nullptr);
  EXPECT_EQ(sets.FindById("Extra"), sets.Sets()[0].get());  // the first of two
  EXPECT_EQ(sets.FindById("Base"), sets.Sets()[1].get());
  EXPECT_EQ(sets.FindById("base"), nullptr);
  // No set can have an empty id, because loading one throws.
  EXPECT_EQ(sets.FindById(""), nullptr);
}

// The manager has no packages, so the search for the component's own package fails on the first
// element.
TEST(PackageSetManager, WithoutABundleAnyComponentEndsTheLoad) {
  PackageManager empty;
  PackageSetManager sets(empty);
  try {
    sets.Load(*ParseXml("<msidb><feature_def name='QuillstreamAgent'/></msidb>"));
    FAIL() << "loaded";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.Description(), "Cannot find package QuillstreamAgent.");
  }
  // The failed set was never added, so nothing half loaded can be found later.
  EXPECT_TRUE(sets.Sets().empty());
}

}  // namespace
