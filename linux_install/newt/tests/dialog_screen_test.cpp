// The dialogs on a real 80x24 screen under tmux.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "linux_install/newt/tests/dialog_driver_support.h"

namespace {

using DialogTest::Column;
using DialogTest::DialogScreen;

// The row holding `text`, or -1.
int RowOf(const std::vector<std::string>& rows, const std::string& text) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// The frame characters take three bytes each, so offsets found with these strings must go through
// Column before they are compared as screen positions.
constexpr const char* kVertical = "\xE2\x94\x82";
constexpr const char* kTopRightCorner = "\xE2\x94\x90";

// What remains of a row without blanks and box drawing (which capture-pane
// gives as UTF-8 sequences starting 0xE2).
std::string Letters(const std::string& row) {
  std::string letters;
  for (size_t i = 0; i < row.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(row[i]);
    if (c == 0xE2) {
      // Skips two bytes, and the loop's own step skips the third, so a whole three-byte sequence
      // is dropped. Without this its remaining bytes would end up among the letters.
      i += 2;
    } else if (c != ' ') {
      letters += row[i];
    }
  }
  return letters;
}

TEST(DialogScreen, QuestionButtons) {
  struct Case {
    const char* what;
    // Handed to the scenario as its argument, where anything but "0" puts the focus on the second
    // button.
    const char* focus_second;
    std::vector<std::string> keys;
    const char* result;
  } cases[] = {
      {"Enter on the first button", "0", {"Enter"}, "second=0\n"},
      {"Tab moves to the second", "0", {"Tab", "Enter"}, "second=1\n"},
      {"the flag focuses the second", "1", {"Enter"}, "second=1\n"},
  };
  for (const Case& c : cases) {
    // Each case gets a driver and a screen of its own, so neither focus nor result carries over.
    DialogScreen screen;
    ASSERT_TRUE(screen.Start({"ask-question", c.focus_second}));
    ASSERT_TRUE(screen.WaitFor("Do you want the agent?")) << screen.Screen();
    EXPECT_NE(screen.Screen().find("Question"), std::string::npos);
    ASSERT_TRUE(screen.Keys(c.keys));
    EXPECT_EQ(screen.Finish(), c.result) << c.what;
  }
}

TEST(DialogScreen, LongMessagesScrollInSixRows) {
  std::map<int, size_t> window_width;
  // One count above the six visible rows and one exactly at them, so the box scrolls in the first
  // run only.
  for (int lines : {10, 6}) {
    DialogScreen screen;
    ASSERT_TRUE(screen.Start({"show-message", std::to_string(lines)}));
    ASSERT_TRUE(screen.WaitFor("Line 1")) << screen.Screen();
    std::vector<std::string> rows = screen.Rows();
    int first = RowOf(rows, "Line 1");
    // Six rows in view put the sixth line five rows below the first.
    EXPECT_EQ(RowOf(rows, "Line 6"), first + 5) << lines;
    EXPECT_EQ(RowOf(rows, "Line 7"), -1) << lines;
    const std::string& row = rows[first];
    // The distance between the outermost frame characters, measured in columns because their byte
    // offsets also count the extra bytes of each frame character.
    window_width[lines] = Column(row, row.rfind(kVertical)) - Column(row, row.find(kVertical));
    // Only a scrolling box takes the focus (Tab); Down then brings the
    // seventh line into view. Otherwise the button keeps it.
    ASSERT_TRUE(screen.Keys({"Tab", "Down"}));
    if (lines == 10) {
      ASSERT_TRUE(screen.WaitFor("Line 7")) << screen.Screen();
      EXPECT_EQ(RowOf(screen.Rows(), "Line 1"), -1);
      ASSERT_TRUE(screen.Keys({"Tab"}));
    }
    ASSERT_TRUE(screen.Keys({"Enter"}));
    // The scenario records nothing, so its result is empty.
    EXPECT_EQ(screen.Finish(), "") << lines;
  }
  // The scroll bar's column (and its gap) widen the window by two.
  EXPECT_EQ(window_width[10], window_width[6] + 2);
}

TEST(DialogScreen, NextAloneSitsAtTheRightEdge) {
  DialogScreen screen;
  ASSERT_TRUE(screen.Start({"next-only"}));
  ASSERT_TRUE(screen.WaitFor("Next >")) << screen.Screen();
  std::vector<std::string> rows = screen.Rows();
  int text_row = RowOf(rows, "sets the window's width");
  int button_row = RowOf(rows, "Next >");
  ASSERT_GE(text_row, 0);
  // At least 1, because the row above the button's text, its top edge, is read next.
  ASSERT_GE(button_row, 1);
  // The button's right corner, with the one-column shadow beside it,
  // reaches as far as the widest line of text.
  const std::string& text = rows[text_row];
  const std::string& top = rows[button_row - 1];
  // Offset 4 within "width" is its last letter, the h that ends the widest line.
  size_t last_letter = Column(text, text.rfind("width") + 4);
  EXPECT_EQ(Column(top, top.rfind(kTopRightCorner)) + 1, last_letter) << screen.Screen();
  ASSERT_TRUE(screen.Keys({"Enter"}));
  EXPECT_EQ(screen.Finish(), "next=1\n");
}

TEST(DialogScreen, KeepvaultButtonsCarryNoMarker) {
  DialogScreen screen;
  ASSERT_TRUE(screen.Start({"keepvault", "1"}));
  ASSERT_TRUE(screen.WaitFor("Do not delete")) << screen.Screen();
  std::vector<std::string> rows = screen.Rows();
  int row = RowOf(rows, "Do not delete");
  // Both labels run together once blanks and frames are dropped. A marker character on either
  // button would be left between or beside them and break the match.
  EXPECT_EQ(Letters(rows[row]), "DeleteDonotdelete") << rows[row];
  ASSERT_TRUE(screen.Keys({"Tab", "Enter"}));
  EXPECT_EQ(screen.Finish(), "first=0\n");
}

TEST(DialogScreen, StatusStaysUntilHidden) {
  DialogScreen screen;
  ASSERT_TRUE(screen.Start({"status"}));
  ASSERT_TRUE(screen.WaitFor("Copying files")) << screen.Screen();
  EXPECT_NE(screen.Screen().find("Status"), std::string::npos);
  // Creates the step file the scenario is waiting for. Only then does it hide the status and open
  // the message.
  screen.Step(1);
  ASSERT_TRUE(screen.WaitFor("After the status")) << screen.Screen();
  EXPECT_EQ(screen.Screen().find("Copying files"), std::string::npos) << screen.Screen();
  ASSERT_TRUE(screen.Keys({"Enter"}));
  EXPECT_EQ(screen.Finish(), "");
}

TEST(DialogScreen, CaptureErrorBoxCollapsesDoubledLineFeeds) {
  DialogScreen screen;
  ASSERT_TRUE(screen.Start({"fatal-error"}));
  ASSERT_TRUE(screen.WaitFor("second line")) << screen.Screen();
  std::vector<std::string> rows = screen.Rows();
  EXPECT_NE(RowOf(rows, "Error"), -1);
  EXPECT_NE(RowOf(rows, "Exit"), -1);
  int first = RowOf(rows, "error: first line");
  ASSERT_GE(first, 0) << screen.Screen();
  // Directly below the first line: a line feed that was doubled on the way would leave an empty
  // row between them and give first + 2.
  EXPECT_EQ(RowOf(rows, "second line"), first + 1) << screen.Screen();
  // Leading blanks of the captured lines are gone.
  EXPECT_EQ(rows[first].find("  error"), std::string::npos);
  ASSERT_TRUE(screen.Keys({"Enter"}));
  EXPECT_EQ(screen.Finish(), "");
}

TEST(DialogScreen, MisuseIsReportedAndTheDialogGoesOn) {
  LinexTest::TempDir dir;
  // Kept in a directory of the test's own, declared before the screen, so the log can still be
  // read after the driver has ended.
  std::string assertions = dir.Path() + "/assertions";
  DialogScreen screen;
  ASSERT_TRUE(screen.Start({"misuse"}, 80, 24,
                           {"CORVANE_SAFE_ASSERT=log", "CORVANE_SAFE_ASSERT_LOGFILE=" + assertions}));
  ASSERT_TRUE(screen.WaitFor("In the subgrid")) << screen.Screen();
  EXPECT_EQ(screen.Screen().find("Not placed"), std::string::npos) << screen.Screen();
  ASSERT_TRUE(screen.Keys({"Enter"}));
  // The first Enter closes the dialog with the subgrid, and the same scenario then opens the
  // window with the button. Seeing it shows that the first reports did not end the run.
  ASSERT_TRUE(screen.WaitFor("Next >")) << screen.Screen();
  ASSERT_TRUE(screen.Keys({"Enter"}));
  EXPECT_EQ(screen.Finish(), "");
  // Read after Finish, when the driver has written all its reports. The loop looks for each
  // message with its file and line figures, so a change to any of these has to be made here too.
  std::string log = DialogTest::ReadFile(assertions);
  for (const char* line : {"Assertion failed: !subgrid, file linux_install/newt, line 245",
                           "Assertion failed: !co, file linux_install/newt, line 252",
                           "Assertion failed: next, file linux_install/newt, line 768"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A question's wait ends by a throw when the run is asked to stop or its
// terminal goes; the question takes its window and its form down on the
// way, whoever made the form.
TEST(DialogScreen, AStopOrTheTerminalsEndLeavesAQuestion) {
  // Three kinds of question with two endings each, six runs in all. The kind goes to the scenario
  // as its argument.
  for (const char* kind : {"question", "keepvault", "caller-form"}) {
    for (bool terminal : {false, true}) {
      const std::string what = std::string(kind) + (terminal ? ", terminal gone" : ", SIGTERM");
      DialogScreen screen;
      ASSERT_TRUE(screen.Start({"stopped-question", kind}));
      ASSERT_TRUE(screen.WaitFor("Stop me")) << what << "\n" << screen.Screen();
      // The scenario leaves its process id in a file beside the result. The signal has to reach
      // the driver itself, not the tmux server around it.
      const int pid = screen.DriverPid();
      // DriverPid gives -1 when no id was noted, and kill with -1 would signal every process the
      // user may reach. The test must stop here in that case.
      ASSERT_GT(pid, 0) << what;
      if (terminal)
        screen.CloseTerminal();
      else
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
      // The result names what ended the wait, and leaks=0 has to follow for both endings. Any
      // further line recorded by the scenario would break the comparison.
      EXPECT_EQ(screen.Finish(),
                std::string("stopped=") + (terminal ? "terminal" : "signal") + "\nleaks=0\n")
          << what;
    }
  }
}

}  // namespace
