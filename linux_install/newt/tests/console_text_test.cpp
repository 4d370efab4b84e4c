// Catalogue texts in the console encoding, cached by address.
#include "linux_install/newt/console_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/tests/dialog_driver_support.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "linux_install/ui_state/ui_state.h"
#include "processor/console/console_converter.h"
#include "processor/convert/converter_icu.h"

namespace {

// Texts with addresses that last for the whole test program, as catalogue
// texts do.
const std::u16string kAgent = u"Backup agent";
// The same characters as kAgent in a second buffer, so a cache that compared contents instead of
// addresses would hand back one pointer for both.
const std::u16string kAgentAgain = u"Backup agent";
const std::u16string kNoBreak = u"12\u00a0GB";

// The repeated call has to return the very same pointer, while an equal text at another address
// gets a conversion of its own. Pointers are compared with EXPECT_EQ and contents with
// EXPECT_STREQ, and the two must not be swapped.
TEST(ConsoleText, CachedByAddress) {
  const char* first = ToConsoleText(kAgent.c_str());
  EXPECT_STREQ(first, "Backup agent");
  EXPECT_EQ(ToConsoleText(kAgent.c_str()), first);
  const char* other = ToConsoleText(kAgentAgain.c_str());
  EXPECT_STREQ(other, "Backup agent");
  EXPECT_NE(other, first);
  EXPECT_EQ(TextLength(kAgent.c_str()), kAgent.size());
}

TEST(ConsoleText, NoBreakSpaceShowsAsBlank) {
  EXPECT_STREQ(ToConsoleText(kNoBreak.c_str()), "12 GB");
  // The length is that of the converted text: two digits, one blank and two letters make 5.
  EXPECT_EQ(TextLength(kNoBreak.c_str()), 5u);
}

TEST(ConsoleText, EmptyTexts) {
  EXPECT_STREQ(ToConsoleText(nullptr), "");
  EXPECT_STREQ(ToConsoleText(u""), "");
  EXPECT_EQ(TextLength(nullptr), 0u);
  EXPECT_EQ(TextLength(u""), 0u);
}

TEST(ConsoleText, WithoutTheScreenLimitsGiveTheWholeText) {
  // The limit only matters while the UI is active, and this process never opens the screen. The
  // active case therefore runs in the driver, see ShortenedToTheScreen.
  ASSERT_FALSE(IsUiActive());
  const char* whole = ToConsoleText(kAgent.c_str());
  // The text is 12 characters long, so a limit of 3 would certainly cut it if limits were applied
  // here.
  for (int limit : {kScreenWidth, kScreenWidthLessSix, 3})
    EXPECT_EQ(ToConsoleText(kAgent.c_str(), limit), whole) << limit;
}

TEST(ConsoleText, ConversionWithoutBytesIsLoggedAndNotKept) {
  // The capture has to exist before the first conversion, or the message counted below would be
  // missed.
  SetupLogCapture log;
  // An ASCII converter that stops at the first character it cannot
  // encode, before a text that starts with one.
  auto stopping = std::make_unique<Processor::ConverterICU>("US-ASCII");
  ASSERT_TRUE(stopping->SetSubstitution(Processor::kSubstituteStop));
  Processor::InitConsoleConverter();
  Processor::SetConsoleConverter(std::move(stopping));
  // Static, because results are kept by address: a temporary's address could later belong to
  // another text.
  static const std::u16string unconvertible = u"\u00e9tat";
  EXPECT_STREQ(ToConsoleText(unconvertible.c_str()), "");
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"String  conversion failed"});
  // Nothing was kept: the length is unknown, and asking converts again.
  EXPECT_EQ(TextLength(unconvertible.c_str()), 0u);
  // TextLength had to convert once more and failed again, which adds the second message.
  EXPECT_EQ(log.Messages().size(), 2u);
  // The console converter is shared by the whole process, so later tests would fail on accented
  // text if the stopping one stayed in place.
  Processor::SetConsoleConverter(Processor::ConverterFactory(Processor::kConverterDefault));
}

TEST(ConsoleText, WideToNarrowKeepsLowBytes) {
  char* narrow = nullptr;
  WideToNarrow(&narrow, u"caf\u00e9");
  // Ownership is taken before the second call, because that call sets narrow to null and the first
  // buffer could no longer be reached through it.
  std::unique_ptr<char[]> owned(narrow);
  // U+00E9 becomes the single byte E9, not the two bytes of UTF-8.
  EXPECT_STREQ(narrow, "caf\xE9");
  WideToNarrow(&narrow, nullptr);
  EXPECT_EQ(narrow, nullptr);
}

TEST(DisplayWidth, ColumnsOfMultibyteText) {
  // The multibyte rows are decoded by the current locale, so it has to be a UTF-8 one. The end of
  // the test goes back to "C", the locale a program starts in.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  struct Case {
    const char* text;
    // The limit counts bytes, not columns. The accented word takes 5 bytes, so a limit of 4 leaves
    // half of its last character, which adds nothing: 3 columns. The largest size_t stands for no
    // limit. A byte that cannot be decoded ends the count, so the row with FF gives 2 and not 4.
    size_t limit;
    int width;
  } cases[] = {
      {nullptr, 10, 0},
      {"abc", 0, 0},
      {"abc", static_cast<size_t>(-1), 3},
      {"caf\xC3\xA9", static_cast<size_t>(-1), 4},
      {"\xE6\x97\xA5\xE6\x9C\xAC", static_cast<size_t>(-1), 4},  // two wide characters
      {"e\xCC\x81", static_cast<size_t>(-1), 1},                  // a combining mark adds nothing
      {"abcdef", 3, 3},
      {"caf\xC3\xA9", 4, 3},  // the limit cuts the last character in two
      {"ab\xFF" "cd", static_cast<size_t>(-1), 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetDisplayWidth(c.text, c.limit), c.width) << (c.text ? c.text : "(none)");
  std::setlocale(LC_CTYPE, "C");
}

TEST(ConsoleText, ShortenedToTheScreen) {
  DialogTest::DialogScreen screen;
  ASSERT_TRUE(screen.Start({"shorten"}));
  std::string result = screen.Finish();
  EXPECT_NE(result.find("whole_width=90\n"), std::string::npos) << result;
  // 71 characters of the text and three dots make 74 columns, six less than the 80 of the screen.
  EXPECT_NE(result.find("short_width=74\n"), std::string::npos) << result;
  EXPECT_NE(result.find("short=Checking the kernel build environment, the compiler, the headers and al...\n"),
            std::string::npos)
      << result;
  // A shortened text is a new buffer on each call, and neither call disturbs the whole text kept
  // for the same address.
  EXPECT_NE(result.find("fresh=1\n"), std::string::npos) << result;
  EXPECT_NE(result.find("whole_again=1\n"), std::string::npos) << result;
}

}  // namespace
