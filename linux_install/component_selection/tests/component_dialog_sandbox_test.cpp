// The components dialog on a tmux screen, run by the dialog driver over the
// installer object that the install.xml of its resource archive and the
// fixture bundle make. In the sandbox, since the installer's rpm checks and
// reading a package with rpm write rpm's databases.
//
// The driver's install.xml offers, in this order: "Backup agent for Linux"
// (checked), "Preview features" (level 101), "Agent for Virtuozzo" (not
// available off Virtuozzo) and "Command-line tools" (whose list brings
// fixture-helper); its two base features are never listed. The copy of the
// driver with single_component.dat offers one component of level 101 whose
// display text is 75 columns wide.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/linex/tests/linex_test_util.h"
#include "linux_install/newt/tests/dialog_driver_support.h"

namespace {

using DialogTest::Column;
using DialogTest::DialogScreen;

constexpr const char* kPrompt = "Select the Vodazo Zeziz components";
constexpr const char* kThumb = "\xE2\x96\xAE";  // the scroll bar's thumb

class ComponentDialog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1"); }
};

// The dialog on `screen`, once its list shows.
::testing::AssertionResult Open(DialogScreen& screen, int height = 24) {
  if (!screen.Start({"components", COMPONENT_BUNDLE}, 80, height))
    return ::testing::AssertionFailure() << "tmux did not start";
  if (!screen.WaitFor("Component Selection") || !screen.WaitFor(kThumb))
    return ::testing::AssertionFailure() << screen.Screen();
  return ::testing::AssertionSuccess();
}

// A copy of the driver whose resource archive offers a single component.
class SingleComponentDriver {
 public:
  SingleComponentDriver() {
    namespace fs = std::filesystem;
    fs::copy_file(DIALOG_DRIVER, Path());
    fs::copy_file(SINGLE_COMPONENT_ARCHIVE, dir_.Path() + "/dialog_driver.dat");
  }
  std::string Path() const { return dir_.Path() + "/dialog_driver"; }

 private:
  LinexTest::TempDir dir_;
};

bool Shows(DialogScreen& screen, const std::string& text) {
  return screen.Screen().find(text) != std::string::npos;
}

TEST_F(ComponentDialog, StartsWithTheOfferedComponentsMarked) {
  DialogScreen screen;
  ASSERT_TRUE(Open(screen));
  const std::string shown = screen.Screen();
  for (const char* row : {"[*] Backup agent for Linux", "[ ] Preview features",
                          "[ ] Agent for Virtuozzo", "[*] Command-line tools",
                          "Press F12 to see the detailed description"})
    EXPECT_NE(shown.find(row), std::string::npos) << row << "\n" << shown;
  // Base features are not offered; a display attribute replaces the summary.
  for (const char* absent : {"Core files", "Runtime of the agent", "Summary that the display"})
    EXPECT_EQ(shown.find(absent), std::string::npos) << absent << "\n" << shown;
}

TEST_F(ComponentDialog, ASingleComponentStartsCheckedWhateverItsLevel) {
  SingleComponentDriver single;
  DialogScreen screen(single.Path());
  ASSERT_TRUE(Open(screen));
  EXPECT_TRUE(Shows(screen, "[*] Backup agent for the database servers of this machine, with all their tools"))
      << screen.Screen();
  screen.Keys({"Tab", "Enter"});
  EXPECT_EQ(screen.Finish(), "run=0\npackages=fixture-wide,\n");
}

// The check boxes are as wide as the widest display text and six columns
// more, but never wider than 78: the scroll bar stands right of them.
TEST_F(ComponentDialog, CheckboxWidthFollowsTheWidestText) {
  SingleComponentDriver single;
  struct Case {
    std::string driver;
    size_t width;
  } cases[] = {
      {DIALOG_DRIVER, 22 + 6},
      {single.Path(), 78},
  };
  for (const Case& c : cases) {
    DialogScreen screen(c.driver);
    ASSERT_TRUE(Open(screen));
    std::vector<std::string> rows = screen.Rows();
    size_t box_column = std::string::npos;
    size_t bar_column = std::string::npos;
    for (const std::string& row : rows) {
      if (box_column == std::string::npos && row.find("[*] ") != std::string::npos)
        box_column = Column(row, row.find("[*] "));
      if (row.find(kThumb) != std::string::npos) bar_column = Column(row, row.find(kThumb));
    }
    ASSERT_NE(box_column, std::string::npos) << screen.Screen();
    ASSERT_NE(bar_column, std::string::npos) << screen.Screen();
    EXPECT_EQ(bar_column - box_column, c.width) << c.driver << "\n" << screen.Screen();
  }
}

TEST_F(ComponentDialog, HelpKeysShowTheDescriptionAndKeepTheMarks) {
  DialogScreen screen;
  ASSERT_TRUE(Open(screen));
  // The agent unchecked first, so that a lost mark would show.
  screen.Keys({"Space"});
  ASSERT_TRUE(screen.WaitFor("[ ] Backup agent for Linux")) << screen.Screen();
  struct Step {
    std::vector<std::string> keys;
    const char* title;
    const char* description;
  } steps[] = {
      {{"F12"}, "Backup agent for Linux \xE2\x94\x9C", "Backs up the files and volumes"},
      {{"Down", "Down", "Down", "F1"}, "Command-line tools \xE2\x94\x9C", "Runs backups from shell scripts."},
  };
  for (const Step& step : steps) {
    screen.Keys(step.keys);
    ASSERT_TRUE(screen.WaitFor(step.description)) << screen.Screen();
    // The box's title is the display text, between the border's tees.
    EXPECT_TRUE(Shows(screen, std::string("\xE2\x94\xA4 ") + step.title)) << screen.Screen();
    screen.Keys({"Enter"});
    ASSERT_TRUE(screen.WaitForGone(step.description)) << screen.Screen();
    ASSERT_TRUE(screen.WaitFor("[*] Command-line tools")) << screen.Screen();
    EXPECT_TRUE(Shows(screen, "[ ] Backup agent for Linux")) << screen.Screen();
  }
  screen.Keys({"Tab", "Enter"});
  EXPECT_EQ(screen.Finish(), "run=0\npackages=fixture-helper,fixture-tools,\n");
}

TEST_F(ComponentDialog, NextWithNothingCheckedAsksAgain) {
  DialogScreen screen;
  ASSERT_TRUE(Open(screen));
  screen.Keys({"Space", "Down", "Down", "Down", "Space"});
  ASSERT_TRUE(screen.WaitFor("[ ] Command-line tools")) << screen.Screen();
  screen.Keys({"Tab", "Enter"});
  ASSERT_TRUE(screen.WaitFor("Select the components from the list.")) << screen.Screen();
  EXPECT_TRUE(Shows(screen, "\xE2\x94\xA4 Message \xE2\x94\x9C")) << screen.Screen();
  screen.Keys({"Enter"});
  ASSERT_TRUE(screen.WaitForGone("Select the components from the list.")) << screen.Screen();
  ASSERT_TRUE(screen.WaitFor("[ ] Backup agent for Linux")) << screen.Screen();
  EXPECT_TRUE(Shows(screen, "[ ] Command-line tools")) << screen.Screen();
  // The focus is back on "Next >"; Cancel is one Tab away.
  screen.Keys({"Tab", "Enter"});
  EXPECT_EQ(screen.Finish(), "run=1\npackages=\n");
}

TEST_F(ComponentDialog, NextAddsTheCheckedSetsInTheirOrder) {
  DialogScreen screen;
  ASSERT_TRUE(Open(screen));
  // Checked from the bottom up: the transaction still follows install.xml.
  screen.Keys({"Down", "Down", "Space", "Up", "Space", "Up", "Space"});
  ASSERT_TRUE(screen.WaitFor("[ ] Backup agent for Linux")) << screen.Screen();
  ASSERT_TRUE(screen.WaitFor("[*] Preview features")) << screen.Screen();
  ASSERT_TRUE(screen.WaitFor("[*] Agent for Virtuozzo")) << screen.Screen();
  screen.Keys({"Tab", "Enter"});
  EXPECT_EQ(screen.Finish(), "run=0\npackages=fixture-preview,VurezEvoDUZ,fixture-helper,fixture-tools,\n");
}

TEST_F(ComponentDialog, CancelAddsNothing) {
  struct Case {
    const char* what;
    int height;
    std::vector<std::string> keys;
  } cases[] = {
      {"80x24: the list has the focus", 24, {"Tab", "Tab", "Enter"}},
      // The prompt gets one row, scrolls, and takes the focus first.
      {"80x16", 16, {"Tab", "Tab", "Tab", "Enter"}},
  };
  for (const Case& c : cases) {
    DialogScreen screen;
    ASSERT_TRUE(Open(screen, c.height)) << c.what;
    std::string shown = screen.Screen();
    for (const char* part : {"Component Selection", kPrompt, "[*] Backup agent for Linux",
                             "[*] Command-line tools", "Next >"})
      EXPECT_NE(shown.find(part), std::string::npos) << c.what << ": " << part << "\n" << shown;
    screen.Keys(c.keys);
    EXPECT_EQ(screen.Finish(), "run=1\npackages=\n") << c.what;
  }
}

}  // namespace
