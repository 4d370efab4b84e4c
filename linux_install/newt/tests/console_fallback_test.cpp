// Without the full screen every dialog has a fixed console form and takes
// its default answer, so that an unattended run goes the same way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux_install/newt/tests/dialog_driver_support.h"

namespace {

std::string Digits(size_t length) {
  std::string text;
  while (text.size() < length) text += "0123456789";
  return text.substr(0, length);
}

TEST(ConsoleFallback, EachDialogPrintsItsFixedForm) {
  struct Case {
    std::vector<std::string> scenario;
    std::string output;
    std::string error_output;
    std::string result;
  } cases[] = {
      {{"show-error"}, "Could not copy the file.\nNo space left\n", "", ""},
      {{"show-error-plain"}, "Could not copy the file.\n", "", ""},
      {{"warn-long"}, "", Digits(4095) + "\n", ""},
      {{"show-message", "2"}, "Line 1\nLine 2\n", "", ""},
      {{"status"}, "Copying filesDone\nAfter the status\n", "", ""},
      // Leading blanks are gone and each doubled line feed became a blank.
      {{"fatal-error"}, "error: first line \nsecond line \n", "", ""},
      {{"make-textbox"}, "a  \nb", "", ""},
      {{"ask-question", "0"}, "", "", "second=0\n"},
      {{"ask-question", "1"}, "", "", "second=1\n"},
      {{"ask-dialog", "1"}, "", "", "second=1\n"},
      {{"keepvault", "1"}, "", "", "first=1\n"},
      {{"real-progress"},
       "Installing packages\nagent-12.5-1.x86_64\nvoltrap-12.5-1.x86_64\n"
       "dkms-voltrap-12.5-1.noarch\n",
       "", ""},
      {{"status-progress"}, "Title\nA...Done\nB...Done\n", "", ""},
      {{"progress-status"}, "Building the module\n", "", "open=0\n"},
  };
  for (const Case& c : cases) {
    DialogTest::ConsoleRun run = DialogTest::RunOnConsole(c.scenario);
    std::string name = c.scenario[0];
    EXPECT_EQ(run.exit_status, 0) << name << ": " << run.error_output;
    EXPECT_EQ(run.output, c.output) << name;
    EXPECT_EQ(run.error_output, c.error_output) << name;
    EXPECT_EQ(run.result, c.result) << name;
  }
}

}  // namespace
