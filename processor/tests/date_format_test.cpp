// Date formats in the locale's styles and in the fixed UTC form, and the
// break iterators.
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/datefmt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "processor/break_iterator.h"
#include "processor/format/date_format.h"
#include "processor/tests/support/processor_test_support.h"

namespace {

using Processor::String;
using ProcessorTest::AssertionWatch;
using ProcessorTest::U16;
using ProcessorTest::Utf8;

// Instants in seconds: random ones across the 32-bit range, and those
// around the daylight-saving changes of the zones below.
std::vector<int64_t> Instants() {
  std::vector<int64_t> instants = {
      0,
      1711848600,  // 2024-03-31 01:30 UTC: Berlin's clocks jump at this hour
      1711852200,  // 2024-03-31 02:30 UTC
      1729992600,  // 2024-10-27 01:30 UTC: Berlin's repeated hour
      1729996200,  // 2024-10-27 02:30 UTC
      1710054000,  // 2024-03-10 07:00 UTC: New York's gap
      1712417400,  // 2024-04-06 15:30 UTC: Lord Howe's half-hour change
      -1,
      INT32_MAX,
      INT32_MIN,
  };
  // The fixed seed repeats the same 1000 instants on each run with a given standard library, so a
  // failing instant can be met again. With the ten listed above, the vector holds 1010.
  std::mt19937 random(20240331);
  std::uniform_int_distribution<int64_t> any(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 1000; ++i) instants.push_back(any(random));
  return instants;
}

// What coreutils' date prints for each instant in UTC, with " UNC" added.
std::vector<std::string> DateUtc(const std::vector<int64_t>& instants) {
  // mkstemp writes the chosen name over the six X's, so this has to be a writable array and not a
  // pointer to a literal.
  char input[] = "/tmp/processor_date_test.XXXXXX";
  const int fd = mkstemp(input);
  EXPECT_GE(fd, 0);
  // The descriptor was needed only to create the file under a unique name; the stream below opens
  // it again by path.
  close(fd);
  {
    // The block ends the stream's life before date runs. Otherwise the last lines could still sit
    // in its buffer and date would read a short list.
    std::ofstream out(input);
    // The '@' makes date take the number as seconds since 1970. One instant per line keeps the
    // output in input order, so line i answers instant i.
    for (int64_t n : instants) out << '@' << n << '\n';
  }
  // -u makes the output independent of the machine's zone, and "UNC" is plain text in the pattern,
  // not a field that date fills in.
  const std::string command = std::string("LC_ALL=C date -u -f ") + input + " '+%F %T UNC'";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  char buffer[128];
  // If the pipe could not be opened, the loop is skipped and the result is empty, which the caller
  // sees as a wrong size. A line such as "2024-03-31 01:30:00 UNC" has 23 characters, so one fgets
  // call takes it whole.
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  if (pipe != nullptr) pclose(pipe);
  std::remove(input);
  return lines;
}

class UtcDateForm : public testing::TestWithParam<const char*> {};

// Runs once per zone with the same expected lines. Since those come from date -u, a local offset
// or a German date order in our text makes the comparison fail.
TEST_P(UtcDateForm, EqualsCoreutilsAndParsesBack) {
  ProcessorTest::ScopedIcuLocale locale("de_DE", GetParam());
  const std::vector<int64_t> instants = Instants();
  const std::vector<std::string> expected = DateUtc(instants);
  // This must stop the test instead of just noting a failure, because the loop reads expected[i]
  // for every instant and a short list would be read past its end.
  ASSERT_EQ(expected.size(), instants.size());
  const std::unique_ptr<Processor::DateFormatICU> format = Processor::CreateDateTimeFormat(4);
  for (size_t i = 0; i < instants.size(); ++i) {
    SCOPED_TRACE(instants[i]);
    String text;
    // Format takes milliseconds as a double. Even INT32_MIN * 1000, about -2.1e12, is far below
    // 2^53 in size, so the product is exact and no second is lost to rounding.
    const int32_t length = format->Format(text, static_cast<double>(instants[i]) * 1000);
    EXPECT_EQ(length, text.length());
    EXPECT_EQ(Utf8(text), expected[i]);
    // Declared inside the loop, so each pass starts from 0 and a value left by the previous
    // instant cannot pass for a parsed one.
    int32_t seconds = 0;
    EXPECT_EQ(format->ParseSeconds(text, seconds), 0);
    EXPECT_EQ(seconds, instants[i]);
  }
  // The text of a repeated local hour reads back as the UTC instant it names.
  double date = 0;
  // In Berlin 02:30 comes twice on this day, so a local reading would be ambiguous. Read as UTC it
  // is 1729996200 seconds, times 1000, whatever zone the test runs under.
  EXPECT_EQ(format->Parse(icu::UnicodeString(u"2024-10-27 02:30:00 UNC"), date), 0);
  EXPECT_EQ(date, 1729996200000.0);
}

INSTANTIATE_TEST_SUITE_P(Zones, UtcDateForm,
                         testing::Values("UTC", "America/New_York", "Asia/Kolkata", "Europe/Berlin",
                                         "Australia/Lord_Howe"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "America/New_York" becomes "America_New_York".
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '/') c = '_';
                           return name;
                         });

TEST(DateFormat, UtcFormsOfDateAndTimeAlone) {
  ProcessorTest::ScopedIcuLocale locale("en_US", "America/New_York");
  // In New York this instant is still 22:30 on October 26, so both the date and the time would
  // differ if the local zone were used. The 123 milliseconds do not appear in the text.
  const double instant = 1729996200123.0;  // 2024-10-27 02:30:00.123 UTC
  String text;
  Processor::CreateDateFormat(4)->Format(text, instant);
  EXPECT_EQ(U16(text), u"2024-10-27");
  // Format appends to the string it is given, so the text must be emptied before each reuse.
  text.remove();
  Processor::CreateTimeFormat(4)->Format(text, instant);
  EXPECT_EQ(U16(text), u"02:30:00 UNC");
  text.remove();
  Processor::CreateDateTimeFormat(4)->Format(text, 0);
  EXPECT_EQ(U16(text), u"1970-01-01 00:00:00 UNC");

  // A date alone is that date at the current time of day; a time alone is
  // that time today.
  double date = 0;
  // The parsed value depends on the clock, so it cannot be compared with a constant. Formatting it
  // again with the same form drops the part taken from the current time.
  EXPECT_EQ(Processor::CreateDateFormat(4)->Parse(icu::UnicodeString(u"2024-06-01"), date), 0);
  text.remove();
  Processor::CreateDateFormat(4)->Format(text, date);
  EXPECT_EQ(U16(text), u"2024-06-01");
  EXPECT_EQ(Processor::CreateTimeFormat(4)->Parse(icu::UnicodeString(u"10:20:30 UNC"), date), 0);
  text.remove();
  Processor::CreateTimeFormat(4)->Format(text, date);
  EXPECT_EQ(U16(text), u"10:20:30 UNC");

  EXPECT_NE(Processor::CreateDateTimeFormat(4)->Parse(icu::UnicodeString(u"not a date"), date), 0);
  // The 7 is a marker: "2024" lacks the rest of the form, and a failed parse must leave the
  // caller's value as it was.
  int32_t seconds = 7;
  EXPECT_NE(Processor::CreateDateTimeFormat(4)->ParseSeconds(icu::UnicodeString(u"2024"), seconds), 0);
  EXPECT_EQ(seconds, 7);
}

TEST(DateFormat, LocaleStylesEqualIcuOwnFormats) {
  for (const char* name : {"en_US", "de_DE", "ja_JP"}) {
    SCOPED_TRACE(name);
    ProcessorTest::ScopedIcuLocale locale(name, "Europe/Berlin");
    // In UTC this is still 23:59:58 on July 4, so a format that ignored the zone would show
    // another day as well as another hour.
    const double instant = 1720137598000.0;  // 2024-07-05 01:59:58 local
    // 1, 2 and 3 name the medium, long and full styles. 0 is short, and so is a number outside the
    // set, here 7 and -1.
    for (int32_t style : {0, 1, 2, 3, 7, -1}) {
      SCOPED_TRACE(style);
      const icu::DateFormat::EStyle icu_style = style == 1   ? icu::DateFormat::kMedium
                                                : style == 2 ? icu::DateFormat::kLong
                                                : style == 3 ? icu::DateFormat::kFull
                                                             : icu::DateFormat::kShort;
      // The factories of ICU read the default locale, so they are called after it is set. The
      // order date, time, date with time must match the array below, as mode indexes both. In the
      // third form the style governs only the date; the time stays medium.
      std::unique_ptr<icu::DateFormat> references[] = {
          std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateInstance(icu_style)),
          std::unique_ptr<icu::DateFormat>(icu::DateFormat::createTimeInstance(icu_style)),
          std::unique_ptr<icu::DateFormat>(
              icu::DateFormat::createDateTimeInstance(icu_style, icu::DateFormat::kMedium)),
      };
      std::unique_ptr<Processor::DateFormatICU> ours[] = {Processor::CreateDateFormat(style),
                                                          Processor::CreateTimeFormat(style),
                                                          Processor::CreateDateTimeFormat(style)};
      for (int mode = 0; mode < 3; ++mode) {
        icu::UnicodeString reference;
        references[mode]->format(instant, reference);
        // The prefix shows that Format adds to existing text, and that the length it returns
        // counts the whole string, prefix included.
        String text(u"> ");
        const int32_t length = ours[mode]->Format(text, instant);
        EXPECT_EQ(length, text.length());
        EXPECT_EQ(U16(text), u"> " + U16(reference));
        // A date-and-time text reads back to the second.
        if (mode == 2) {
          // The exact comparison holds because the medium time prints seconds and the instant has
          // no milliseconds. A short time would lose the 58 seconds.
          double date = 0;
          EXPECT_EQ(ours[mode]->Parse(reference, date), 0);
          EXPECT_EQ(date, instant);
        }
      }
    }
  }
}

TEST(DateFormat, BufferFormCopiesWhatFitsWithoutTerminator) {
  const std::unique_ptr<Processor::DateFormatICU> format = Processor::CreateDateTimeFormat(4);
  char16_t buffer[12];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // The result is the length of the full text, "1970-01-01 00:00:00 UNC", although only 10 units
  // were copied. A result above the capacity thus tells the caller that the text was cut.
  EXPECT_EQ(format->Format(buffer, 10, 0), 23);
  EXPECT_EQ(std::u16string(buffer, 11), u"1970-01-01#");
  // Here the text is shorter than the buffer, and the '#' after it still survives. Callers must
  // take the end from the returned length, not look for a zero.
  EXPECT_EQ(Processor::CreateDateFormat(4)->Format(buffer, 12, 0), 10);
  EXPECT_EQ(std::u16string(buffer, 11), u"1970-01-01#");
}

// Collects positions from where the iterator stands, without rewinding, and normally leaves it
// invalid. The limit ends the walk if an iterator never becomes invalid, so a fault shows as a
// wrong list and not as a hang.
std::vector<int32_t> Walk(Processor::BreakIterator& iterator, size_t limit = 64) {
  std::vector<int32_t> positions;
  while (iterator.IsValid() && positions.size() < limit) {
    positions.push_back(iterator.Current());
    iterator.Next();
  }
  return positions;
}

TEST(BreakIterator, PathPositionsAreSeparatorsThenTheEnd) {
  // In "a/bc/d" the separators are at 1 and 4 and the length is 6, which with the start gives 0,
  // 1, 4, 6. A leading separator falls together with the start and is listed once; an empty text
  // has no position at all.
  struct Case {
    const char16_t* text;
    std::vector<int32_t> positions;
  } cases[] = {
      {u"a/bc/d", {0, 1, 4, 6}},
      {u"", {}},
      {u"/usr/lib", {0, 4, 8}},
      {u"plain", {0, 5}},
      {u"a//", {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(icu::UnicodeString(c.text)));
    std::unique_ptr<Processor::BreakIterator> path = Processor::CreateBreakIterator(2);
    ASSERT_NE(path, nullptr);
    path->SetText(icu::UnicodeString(c.text));
    EXPECT_EQ(Walk(*path), c.positions);
    EXPECT_FALSE(path->IsValid());
  }
  std::unique_ptr<Processor::BreakIterator> path = Processor::CreateBreakIterator(2);
  path->SetText(icu::UnicodeString(u"a/bc/d"));
  path->Next();
  path->Next();
  path->Next();
  path->Next();
  // The four steps go 0 to 1, 4, 6 and then 7, one past the length, which is where the iterator
  // rests once it is invalid.
  EXPECT_EQ(path->Current(), 7);
  AssertionWatch watch;
  // Stepping back from past the end raises one assertion and leaves the position alone. The watch
  // is created just before, so its count covers this call.
  path->Previous();
  EXPECT_EQ(watch.Count(), 1);
  EXPECT_EQ(ProcessorTest::LastAssertion(), "Assertion failed: false, file processor/break_iterator, line 151");
  EXPECT_EQ(path->Current(), 7);
  EXPECT_EQ(Processor::CreateBreakIterator(3), nullptr);
}

TEST(BreakIterator, WordAndLineBoundariesEqualIcu) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  const char16_t* texts[] = {u"hello wonderful world", u"Don't stop—it's 3.5 km, okay?", u"", u"日本語のテキスト",
                             u"x"};
  for (int32_t type : {0, 1}) {
    for (const char16_t* text : texts) {
      SCOPED_TRACE(Utf8(icu::UnicodeString(text)));
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::BreakIterator> icu_iterator(
          type == 0 ? icu::BreakIterator::createLineInstance(icu::Locale::getDefault(), status)
                    : icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status));
      // The ICU iterator refers to this string and does not copy it, so it has to outlive the walk
      // below.
      const icu::UnicodeString copy(text);
      icu_iterator->setText(copy);
      std::vector<int32_t> expected;
      // For an empty text first() still gives 0 before DONE, so the expected list is {0}, unlike
      // the empty list of the path iterator.
      for (int32_t p = icu_iterator->first(); p != icu::BreakIterator::DONE; p = icu_iterator->next())
        expected.push_back(p);

      std::unique_ptr<Processor::BreakIterator> ours = Processor::CreateBreakIterator(type);
      ASSERT_NE(ours, nullptr);
      {
        // The iterator keeps its own copy of the text.
        String temporary(text);
        ours->SetText(temporary);
      }
      EXPECT_EQ(Walk(*ours), expected);
      // Backwards from the last boundary.
      ours->SetText(icu::UnicodeString(text));
      // Setting the text again puts the iterator on the first boundary, so one step fewer than
      // there are boundaries reaches the last. The list is never empty, since first() always adds
      // one entry.
      for (size_t i = 1; i < expected.size(); ++i) ours->Next();
      std::vector<int32_t> backwards;
      while (ours->IsValid()) {
        // Inserting at the front turns the backward walk into ascending order. Previous from the
        // first boundary makes the iterator invalid, which ends the loop.
        backwards.insert(backwards.begin(), ours->Current());
        ours->Previous();
      }
      EXPECT_EQ(backwards, expected);
    }
  }
}

}  // namespace
