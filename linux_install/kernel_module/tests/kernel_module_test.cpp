// The pace of the build's progress window, on an elapsed time the test
// gives.
#include <gtest/gtest.h>

#include <string>

#include "linux_install/kernel_module/build_pace.h"

namespace {

TEST(BuildPace, MarkersCorrectTheRate) {
  BuildPace pace;
  // Before any marker, 100% takes 75 s.
  EXPECT_EQ(pace.Update(0, ""), 0u);
  EXPECT_EQ(pace.Update(7500, "make mrproper\n"), 10u);
  EXPECT_EQ(pace.Update(75000, ""), 100u);
  EXPECT_EQ(pace.Rate(), 200);
  EXPECT_EQ(pace.Stage(), 0u);

  // "make oldconfig" at 10 s: expected after 4.046 s, so the rate drops to
  // 4046 * 100 / 10000.
  BuildPace late;
  EXPECT_EQ(late.Update(10000, "make mrproper\nmake oldconfig\n"), 2u);
  EXPECT_EQ(late.Rate(), 40);
  EXPECT_EQ(late.Stage(), 1u);
  // One point every 3.75 s from there.
  EXPECT_EQ(late.Update(13750, "make mrproper\nmake oldconfig\n"), 3u);
}

TEST(BuildPace, OneMarkerPerLookInOrder) {
  const std::string both = "make oldconfig\nmake dep\n";
  BuildPace pace;
  EXPECT_EQ(pace.Update(5000, both), 5000u * 80 / 150000);
  EXPECT_EQ(pace.Stage(), 1u);
  EXPECT_EQ(pace.Rate(), 4046 * 100 / 5000);
  // The second marker of the same output is taken on the next look.
  EXPECT_EQ(pace.Update(20000, both), 20000u * 130 / 150000);
  EXPECT_EQ(pace.Stage(), 2u);
  EXPECT_EQ(pace.Rate(), 26035 * 100 / 20000);

  // A later marker does not count before the earlier ones.
  BuildPace early;
  early.Update(3000, "cleaning build area\nBuild Completed\n");
  EXPECT_EQ(early.Stage(), 0u);
  // A marker seen at no elapsed time waits for a look with time.
  early.Update(0, "make oldconfig\n");
  EXPECT_EQ(early.Stage(), 0u);

  // All five markers, then nothing more to take.
  BuildPace all;
  const std::string output = "make oldconfig make dep cleaning build area cleaning kernel tree Build Completed";
  for (int look = 1; look <= 7; ++look) all.Update(look * 1000, output);
  EXPECT_EQ(all.Stage(), 5u);
  EXPECT_EQ(all.Rate(), 149777 * 100 / 5000);
}

}  // namespace
