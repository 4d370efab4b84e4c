// The SDK check through the yum stand-in over dnf, one SDK package in the
// repository per case, on a machine the distribution rules take for
// Virtuozzo (its release file written here).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "linux_install/distribution/distribution.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "linux_install/virtuozzo/virtuozzo_checks.h"
#include "tests/standins/standins.h"
#include "tests/standins/yum_repository.h"

namespace {

namespace fs = std::filesystem;

const std::string kPackages = TEST_PACKAGES;
const char kReleaseFile[] = "/etc/virtuozzo-release";

class VirtuozzoSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    ASSERT_FALSE(Standins::Install("yum").empty());
  }
  void TearDown() override {
    fs::remove(kReleaseFile);
    LoadDistributionConfig();
  }
  // The rules read again, now with or without the Virtuozzo release file.
  void SetVirtuozzo(bool on) {
    if (on) {
      std::ofstream(kReleaseFile) << "Virtuozzo release 7.0.12\n";
    } else {
      fs::remove(kReleaseFile);
    }
    LoadDistributionConfig();
    ASSERT_EQ(IsVirtuozzoDistribution(), on);
  }
};

TEST_F(VirtuozzoSandbox, SdkVersionsThroughDnf) {
  SetVirtuozzo(true);
  struct Case {
    const char* version;
    bool too_old;
  } cases[] = {
      {"6.9", true}, {"6.0", true}, {"5.4", true}, {"6", true},
      {"6.10", false}, {"7.0", false}, {"7.5", false}, {"7", false},
  };
  for (const Case& c : cases) {
    Standins::MakeYumRepository({kPackages + "/parallels-virtualization-sdk-" + c.version + "-1.x86_64.rpm"});
    const size_t before = Standins::ReadTrace("yum").size();
    EXPECT_EQ(IsVirtuozzoSdkTooOld(), c.too_old) << c.version;
    // No cache yet: yum's cache alone, then yum.
    EXPECT_EQ(Standins::ReadTrace("yum").size(), before + 2);
  }
}

TEST_F(VirtuozzoSandbox, NoSdkInAnEmptyRepository) {
  SetVirtuozzo(true);
  Standins::MakeYumRepository({});
  SetupLogCapture log;
  EXPECT_FALSE(IsVirtuozzoSdkTooOld());
  EXPECT_THAT(log.Messages(), testing::Contains("parallels-virtualization-sdk.x86_64 is missing"));
}

TEST_F(VirtuozzoSandbox, OffVirtuozzoYumIsNotAsked) {
  SetVirtuozzo(false);
  Standins::MakeYumRepository({kPackages + "/parallels-virtualization-sdk-5.4-1.x86_64.rpm"});
  const size_t before = Standins::ReadTrace("yum").size();
  EXPECT_FALSE(IsVirtuozzoSdkTooOld());
  EXPECT_EQ(Standins::ReadTrace("yum").size(), before);
}

}  // namespace
