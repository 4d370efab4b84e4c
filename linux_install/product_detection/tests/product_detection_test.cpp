// The version text of --product-info and the upgrade rules between an
// installed product and this installer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "linux_install/product_detection/product_detection.h"

namespace {

std::string Show(const ProductVersion& v) { return ProductKindToString(v); }

// The rows cover exact tokens, unknown ones, which keep their numbers, and texts with too few
// fields, which lose them. In the last check the scan takes 1023 of the 1500 letters as the token;
// the first number then meets the remaining 477 letters and fails, so only one of four fields
// converts.
TEST(ProductDetectionTest, ParseProductInfo) {
  struct Case {
    const char* text;
    const char* parsed;  // ProductKindToString of the result
  } cases[] = {
      {"RZ_CLOUD 12.5.12420\n", "RZ_CLOUD 12.5.12420"},
      {"RZ_STANDALONE 11.7.50058", "RZ_STANDALONE 11.7.50058"},
      {"RZ_NONE 0.0.0", "RZ_NONE 0.0.0"},
      {"RZ_ADVANCED 0x0B.07.1", "RZ_ADVANCED 11.7.1"},  // numbers as %i reads them
      {"RZ_SOMETHING 1.2.3", "RZ_UNKNOWN 1.2.3"},
      {"rz_cloud 12.5.1", "RZ_UNKNOWN 12.5.1"},
      {"RZ_CLOUD 12.5", "RZ_UNKNOWN 0.0.0"},
      {"", "RZ_UNKNOWN 0.0.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(ParseProductInfo(c.text)), c.parsed) << c.text;
  // A first word longer than the scan's buffer is read in pieces.
  EXPECT_EQ(Show(ParseProductInfo(std::string(1500, 'A') + " 1.2.3")), "RZ_UNKNOWN 0.0.0");
}

// Each rule's answer as one letter, '-' when false: Different, Incompatible,
// Upgrade, Compatible upgrade.
std::string Rules(const ProductVersionInfo& info) {
  // Each rule has a fixed position, so the text always has four characters: "D-UC" is a different
  // version that is compatible and upgrades in place, "DI--" one that is refused.
  std::string rules;
  rules += info.IsDifferentVersion() ? 'D' : '-';
  rules += info.IsIncompatible() ? 'I' : '-';
  rules += info.IsUpgrade() ? 'U' : '-';
  rules += info.IsCompatibleUpgrade() ? 'C' : '-';
  return rules;
}

TEST(ProductDetectionTest, UpgradeRules) {
  // This installer's real version, RZ_CLOUD 12.5.12420, so the rows that use it change meaning
  // when the version constants do.
  const ProductVersion cloud125 = GetOwnProductVersion();
  // This installer is always RZ_CLOUD, so the branches for the other editions can only be reached
  // by setting own by hand.
  const ProductVersion advanced125{RZ_ADVANCED, 12, 5, 100};
  const ProductVersion standalone120{RZ_STANDALONE, 12, 0, 100};
  // Two rows traced: cloud 12.5 over standalone 11.5.1 gives "D---", since minor 5 escapes the
  // 11.4 limit but the kinds differ, and remote changes nothing because only a standalone own
  // version reads it. Advanced 12.5 over advanced 12.0 gives "D--C": IsUpgrade turns the pair down
  // and IsCompatibleUpgrade takes it back in.
  struct Case {
    ProductVersion own;
    ProductVersion installed;
    bool remote;
    const char* rules;
  } cases[] = {
      // This installer.
      {cloud125, {RZ_NONE, 0, 0, 0}, false, "----"},
      {cloud125, {RZ_CLOUD, 12, 5, 12420}, false, "----"},
      {cloud125, {RZ_CLOUD, 12, 0, 1200}, false, "D-UC"},
      {cloud125, {RZ_CLOUD, 12, 5, 12000}, false, "D-UC"},
      {cloud125, {RZ_CLOUD, 13, 0, 1}, false, "D-UC"},
      {cloud125, {RZ_UNKNOWN, 0, 0, 0}, false, "DI--"},
      {cloud125, {RZ_ADVANCED, 11, 7, 50058}, false, "DI--"},
      {cloud125, {RZ_ADVANCED, 12, 0, 1}, false, "DI--"},
      {cloud125, {RZ_STANDALONE, 11, 5, 1}, false, "D---"},
      {cloud125, {RZ_STANDALONE, 11, 5, 1}, true, "D---"},
      {cloud125, {RZ_STANDALONE, 11, 4, 9}, false, "DI--"},
      {cloud125, {RZ_CLOUD, 10, 0, 1}, false, "DI--"},
      {cloud125, {RZ_CLOUD, 11, 0, 1}, false, "DI--"},
      // Other editions as the own product.
      {advanced125, {RZ_ADVANCED, 12, 0, 1}, false, "D--C"},
      {advanced125, {RZ_STANDALONE, 12, 0, 1}, false, "D--C"},
      {advanced125, {RZ_CLOUD, 12, 0, 1}, false, "D---"},
      {advanced125, {RZ_ADVANCED, 12, 4, 1}, false, "D-UC"},
      {advanced125, {RZ_ADVANCED, 11, 7, 1}, false, "D---"},
      {advanced125, {RZ_ADVANCED, 12, 5, 100}, false, "----"},
      {standalone120, {RZ_STANDALONE, 11, 5, 1}, true, "D---"},
      {standalone120, {RZ_CLOUD, 12, 0, 2}, true, "D-UC"},
      {standalone120, {RZ_CLOUD, 12, 0, 2}, false, "D---"},
      {standalone120, {RZ_STANDALONE, 12, 0, 2}, false, "D-UC"},
      {standalone120, {RZ_ADVANCED, 11, 5, 1}, false, "DI--"},
      {{RZ_UNKNOWN, 12, 0, 0}, {RZ_UNKNOWN, 12, 0, 1}, false, "DI--"},
      {{RZ_UNKNOWN, 12, 0, 0}, {RZ_CLOUD, 12, 0, 1}, false, "D---"},
  };
  for (const Case& c : cases) {
    // installedPackages stays empty here; none of the four rules reads it.
    ProductVersionInfo info{.installed = c.installed, .own = c.own, .remoteInstall = c.remote};
    EXPECT_EQ(Rules(info), c.rules) << Show(c.own) << " over " << Show(c.installed)
                                    << (c.remote ? " remote" : "");
  }
}

TEST(ProductDetectionTest, ComponentsAllowedForAnUpgrade) {
  // Differs from this installer's 12.5.12420, so the package filter is in force for the rows that
  // use it.
  const ProductVersion cloud120{RZ_CLOUD, 12, 0, 1200};
  // The first three rows are allowed without a look at the packages: no product, the same version,
  // and an empty set. VurezEvoDUZ passes only when kind RZ_CLOUD, version 12.0 and the
  // QuillstreamAgent package come together, and the rows after the passing one each break a single
  // condition. The last rows show that a predecessor counts in one direction only.
  struct Case {
    ProductVersion installed;
    std::set<std::string> packages;
    const char* component;
    bool allowed;
  } cases[] = {
      {{RZ_NONE, 0, 0, 0}, {}, "OracleAgentFeature", true},
      {GetOwnProductVersion(), {"dkms"}, "OracleAgentFeature", true},
      {cloud120, {}, "OracleAgentFeature", true},
      {cloud120, {"QuillstreamAgent", "dkms"}, "QuillstreamAgent", true},
      {cloud120, {"QuillstreamAgent", "dkms"}, "OracleAgentFeature", false},
      {cloud120, {"QuillstreamAgent"}, "VurezEvoDUZ", true},
      {cloud120, {"dkms"}, "VurezEvoDUZ", false},
      {{RZ_CLOUD, 12, 1, 1}, {"QuillstreamAgent"}, "VurezEvoDUZ", false},
      {{RZ_STANDALONE, 12, 0, 1}, {"QuillstreamAgent"}, "VurezEvoDUZ", false},
      {cloud120, {"ManagementConsole"}, "CorvaneCentralizedManagementServer", true},
      {cloud120, {"dkms"}, "CorvaneCentralizedManagementServer", false},
      {cloud120, {"CorvaneCentralizedManagementServer"}, "ManagementConsole", false},
  };
  for (const Case& c : cases) {
    // own keeps its default, this installer's version, against which the installed one is
    // compared.
    ProductVersionInfo info{.installed = c.installed, .installedPackages = c.packages};
    EXPECT_EQ(info.IsComponentAllowedForUpgrade(c.component), c.allowed)
        << c.component << " over " << Show(c.installed);
  }
}

}  // namespace
