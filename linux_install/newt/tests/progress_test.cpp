// The package progress figures, and the progress windows on the screen.
#include "linux_install/newt/rpm_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "linux_install/newt/tests/dialog_driver_support.h"

namespace {

// One call on the figures with the percentages expected after it. A start gives only the overall
// figure, so package_percent is not compared there and stands at 0.
struct Step {
  enum { kStart, kUpdate } kind;
  uint64_t first;   // size, or done
  // With 0 here the size given at the start of the package serves as the total: 300 done after a
  // start with 300 gives 100.
  uint64_t second;  // total (updates only)
  unsigned package_percent;
  unsigned overall_percent;
};

// Percentages are rounded down: with 300 of 400 finished and half of a package of 100 done, 350 /
// 400 = 87.5 gives 87. In the capped case a second start counts the first package as finished
// without any update, and 300 of 100 becomes 100. In the last case 2^61 is half of 2^62 and a
// quarter of 2^63; multiplying it by 100 first would not fit in 64 bits.
TEST(PackageProgressFigures, PercentagesOverARun) {
  struct Case {
    const char* what;
    uint64_t total_size;
    std::vector<Step> steps;
  } cases[] = {
      {"two packages of 300 and 100",
       400,
       {{Step::kStart, 300, 0, 0, 0},
        {Step::kUpdate, 300, 0, 100, 75},
        {Step::kStart, 100, 0, 0, 75},
        {Step::kUpdate, 50, 100, 50, 87},
        {Step::kUpdate, 100, 0, 100, 100}}},
      {"done beyond the total counts as whole",
       400,
       {{Step::kStart, 300, 0, 0, 0}, {Step::kUpdate, 120, 100, 100, 75}}},
      {"a package of size 0 is complete",
       100,
       {{Step::kStart, 100, 0, 0, 0},
        {Step::kUpdate, 100, 0, 100, 100},
        {Step::kStart, 0, 0, 0, 100},
        {Step::kUpdate, 0, 0, 100, 100}}},
      {"a total of 0 follows the package",
       0,
       {{Step::kStart, 0, 0, 0, 0},
        {Step::kUpdate, 0, 0, 100, 100},
        {Step::kStart, 0, 0, 0, 0},
        {Step::kUpdate, 30, 60, 50, 50}}},
      {"a total below the sizes is capped",
       100,
       {{Step::kStart, 300, 0, 0, 0},
        {Step::kStart, 300, 0, 0, 100},
        {Step::kUpdate, 150, 0, 50, 100}}},
      {"sizes near the 64-bit limit do not overflow",
       uint64_t{1} << 63,
       {{Step::kStart, uint64_t{1} << 62, 0, 0, 0},
        {Step::kUpdate, uint64_t{1} << 61, uint64_t{1} << 62, 50, 25}}},
  };
  for (const Case& c : cases) {
    // New figures for each case, kept through its steps, because every step builds on the packages
    // started before it.
    PackageProgressFigures figures(c.total_size);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.kind == Step::kStart) {
        EXPECT_EQ(figures.StartPackage(step.first), step.overall_percent) << c.what << " " << i;
      } else {
        // The package percentage comes first, as the overall figure is worked out from it.
        unsigned package = figures.PackagePercent(step.first, step.second);
        EXPECT_EQ(package, step.package_percent) << c.what << " " << i;
        EXPECT_EQ(figures.OverallPercent(package), step.overall_percent) << c.what << " " << i;
      }
    }
  }
}

TEST(ProgressScreen, RealWindowShowsBothBars) {
  DialogTest::DialogScreen screen;
  ASSERT_TRUE(screen.Start({"real-progress"}));
  ASSERT_TRUE(screen.WaitFor("voltrap-12.5-1.x86_64")) << screen.Screen();
  std::string shown = screen.Screen();
  EXPECT_NE(shown.find("Installing packages"), std::string::npos) << shown;
  EXPECT_NE(shown.find("The snapshot module"), std::string::npos) << shown;
  // The number is padded on the left, and the blank after it keeps a longer number such as 1000
  // from matching.
  EXPECT_NE(shown.find("Size:    100 "), std::string::npos) << shown;
  EXPECT_NE(shown.find("Overall progress"), std::string::npos) << shown;
  // The first package's 300 of 400, shown as soon as the second one starts.
  EXPECT_NE(shown.find(" 75%"), std::string::npos) << shown;
  screen.Step(1);
  // Waiting for the overall figure makes sure the update has been drawn before the package's own
  // 50% is looked for.
  ASSERT_TRUE(screen.WaitFor(" 87%")) << screen.Screen();
  EXPECT_NE(screen.Screen().find(" 50%"), std::string::npos) << screen.Screen();
  screen.Step(2);
  EXPECT_EQ(screen.Finish(), "");
}

TEST(ProgressScreen, StatusWindowPerPackage) {
  DialogTest::DialogScreen screen;
  ASSERT_TRUE(screen.Start({"status-progress"}));
  ASSERT_TRUE(screen.WaitFor("Title")) << screen.Screen();
  screen.Step(1);
  // The window of A is gone when B's opens.
  ASSERT_TRUE(screen.WaitFor("\xE2\x94\x82 B ")) << screen.Screen();
  EXPECT_EQ(screen.Screen().find("\xE2\x94\x82 A "), std::string::npos) << screen.Screen();
  screen.Step(2);
  EXPECT_EQ(screen.Finish(), "");
}

TEST(ProgressScreen, StatusBarOnlyMovesForward) {
  DialogTest::DialogScreen screen;
  ASSERT_TRUE(screen.Start({"progress-status"}));
  // The scenario now waits at its first step with 40 on the bar, so this screen cannot change
  // until the test moves on.
  ASSERT_TRUE(screen.WaitFor(" 40%")) << screen.Screen();
  EXPECT_NE(screen.Screen().find("Compiling the snapshot module"), std::string::npos);
  screen.Step(1);  // 30 is ignored
  screen.Step(2);  // 150 shows as 100
  ASSERT_TRUE(screen.WaitFor("100%")) << screen.Screen();
  // Releases the last wait, after which the scenario closes the window and the driver can write
  // its result.
  screen.Step(3);
  EXPECT_EQ(screen.Finish(), "open=1\n");
}

}  // namespace
