// The result text for the outcomes an install can have: every problem item
// in its place and order, the registration text running into the last
// line, and the warnings only once the agent runs.
#include <gtest/gtest.h>

#include <string>

#include "linux_install/install_result/install_result.h"

namespace {

// The expected texts are written out in full, so a changed catalog message or line feed makes
// these tests fail.
const std::string kCongratulations =
    "Congratulations!\nVodazo Zeziz has been successfully installed on the system.\n";
const std::string kHeader =
    "Installation of the Vodazo Zeziz packages has finished.\nThe following problems occurred:\n";
// Closes the text whenever the status word is not all ones, even if no problem item was listed.
const std::string kHowto = "See 'HOWTO.INSTALL' for further instructions.\n";
// BuildInstallResultText puts the leading line feed before each warning. As the text above already
// ends its line, a blank line separates the two.
const std::string kFirewall =
    "\nWarning: A firewall has been detected on the system.\nPlease configure the firewall to "
    "allow connections\nto Vodazo Zeziz.\n";
const std::string kR1Soft =
    "\nWarning: An R1Soft backup agent has been detected in the system.\nThe system may work "
    "incorrectly if Vodazo Zeziz and this agent run concurrently.\n";

// Each case starts from a status word of all ones and clears the bits of the steps that failed.
// For example, 0xFFFFFFBF lacks only 0x40, the storage server's bit, and so lists one item.
// 0x7FFFFFFF lacks a bit that no item uses, which still replaces the congratulation with the
// header but lists nothing below it.
TEST(InstallResultTest, TextPerOutcome) {
  struct Case {
    const char* name;
    // Fields a case leaves out keep their defaults, so {} means full success with nothing
    // detected.
    InstallOutcome outcome;
    std::string text;
  } cases[] = {
      {"every step succeeded", {}, kCongratulations},
      {"only the storage server did not start",
       {.status_word = 0xFFFFFFBF},
       kHeader + "- failed to start service 'corvane_storageserver'.\n" + kHowto},
      {"only the registration failed: one line with the last one",
       {.status_word = 0xFFFFFFDF},
       kHeader +
           "Failed to register the installed agent on the management server. You can do it "
           "manually later." +
           kHowto},
      {"every bit cleared, in the screen's order",
       {.status_word = 0},
       kHeader + "- failed to start service 'corvane_agent'.\n" +
           "- failed to start service 'corvane_zaf'.\n" +
           "- failed to start service 'corvane_rsm'.\n" +
           "- failed to start service 'corvane_storageserver'.\n" +
           "- failed to build the VolTrap kernel module. Operations with disk-level backups "
           "will not be available.\n" +
           "- failed to load the VolTrap kernel module.\n" +
           "Failed to register the installed agent on the management server. You can do it "
           "manually later." +
           "- the current version of Parallels Cloud Server is not supported. Operations with "
           "virtual machines and containers will not be available.\n" +
           kHowto},
      {"bits outside the table clear only the congratulation", {.status_word = 0x7FFFFFFF},
       kHeader + kHowto},
      {"no agent but a firewall: no warning",
       {.status_word = 0xFFFFFFFE, .firewall_detected = true, .r1soft_detected = true},
       kHeader + "- failed to start service 'corvane_agent'.\n" + kHowto},
      {"firewall and the other backup agent, in order",
       {.firewall_detected = true, .r1soft_detected = true},
       kCongratulations + kFirewall + kR1Soft},
      {"the other backup agent alone", {.r1soft_detected = true}, kCongratulations + kR1Soft},
  };
  // Compares the whole text, so a missing, extra or misplaced item fails as well as a wrong one.
  for (const Case& c : cases) EXPECT_EQ(BuildInstallResultText(c.outcome), c.text) << c.name;
}

// Relies on no full screen being open in this process; otherwise ShowInstallResult would open a
// window and wait for the user.
TEST(InstallResultTest, WithoutTheScreenTheTextIsPrintedWithALineFeed) {
  // The capture has to begin before the call, since it holds only what is printed from here on.
  testing::internal::CaptureStdout();
  ShowInstallResult({.status_word = 0xFFFFFFBF});
  // The text already ends with a line feed and puts adds another, hence the extra one at the end.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            kHeader + "- failed to start service 'corvane_storageserver'.\n" + kHowto + "\n");
}

}  // namespace
