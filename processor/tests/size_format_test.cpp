// Sizes in their best unit, the "size" placeholder, and time spans.
#include <gtest/gtest.h>
#include <unicode/numfmt.h>

#include <cstdio>
#include <memory>
#include <string>

#include "processor/factories.h"
#include "processor/format/size_format.h"
#include "processor/format/time_span_format.h"
#include "processor/tests/support/processor_test_support.h"

namespace {

using Processor::String;
using Processor::Variant;
using ProcessorTest::AssertionWatch;
using ProcessorTest::U16;

// ICU's text of `value` with at most `decimals` fraction digits, then the unit.
std::u16string Expected(double value, int decimals, const char16_t* unit) {
  // The format comes from ICU's default locale, so one table of numbers serves every locale a test
  // selects.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(status));
  format->setMaximumFractionDigits(decimals);
  icu::UnicodeString text;
  format->format(value, text);
  // The unit strings in the table carry their own leading space.
  return U16(text) + unit;
}

// A unit is left once the value passes 999, not 1024, which is why 999.5 bytes become 0.976 KB.
// Fraction digits shrink as the scaled number grows: 1.5 may have 3, 976.6 has 1, and 2e15 bytes,
// about 1819 TB, has none. TB is the last unit, so larger sizes stay there.
void CheckSizeTable() {
  struct Case {
    double size;
    double value;
    int decimals;
    const char16_t* unit;
  } cases[] = {
      {5, 5, 3, u" bytes"},
      {999, 999, 1, u" bytes"},            // exactly 999 stays in bytes
      {999.5, 999.5 / 1024, 3, u" KB"},    // 0.976 KB
      {1023, 1023.0 / 1024, 3, u" KB"},    // 0.999 KB
      {1536, 1.5, 3, u" KB"},
      {1000000, 1000000.0 / 1024, 1, u" KB"},  // 976.6 KB
      {5e12, 5e12 / 1099511627776.0, 3, u" TB"},
      {2e15, 2e15 / 1099511627776.0, 0, u" TB"},  // above every threshold
  };
  const std::unique_ptr<Processor::SizeFormat> format = Processor::CreateSizeFormat();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    String text(u"old");
    const int32_t length = format->Format(text, c.size, Processor::kSizeUnitAuto, Processor::kSizeDecimalsAuto);
    EXPECT_EQ(U16(text), Expected(c.value, c.decimals, c.unit));
    // The result is the length of the whole text, number and unit together.
    EXPECT_EQ(length, text.length());
  }
}

TEST(SizeFormat, BestUnitInEnglish) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  CheckSizeTable();
  const std::unique_ptr<Processor::SizeFormat> format = Processor::CreateSizeFormat();
  String text;
  format->Format(text, 1536, Processor::kSizeUnitAuto, Processor::kSizeDecimalsAuto);
  EXPECT_EQ(U16(text), u"1.5 KB");
  format->Format(text, 1000000, Processor::kSizeUnitAuto, Processor::kSizeDecimalsAuto);
  EXPECT_EQ(U16(text), u"976.6 KB");
}

// The ICU locale changes the number and not the unit: 1536 is expected as "1,5 KB", with the same
// unit names as in the English run.
TEST(SizeFormat, BestUnitInGerman) {
  PROCESSOR_IN_FRESH_PROCESS({
    ProcessorTest::ScopedIcuLocale locale("de_DE");
    CheckSizeTable();
  });
}

TEST(SizeFormat, ChoicesForcedUnitsAndBufferForm) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  const std::unique_ptr<Processor::SizeFormat> format = Processor::CreateSizeFormat();
  // The second argument acts as the unit to start from: 10 bytes stay in unit 2 when asked to,
  // while one byte more than 999 MB moves up from 0 to unit 3.
  EXPECT_EQ(format->ChooseUnit(10, 2), 2);
  EXPECT_EQ(format->ChooseUnit(999 * 1024.0 * 1024 + 1, 0), 3);
  // A count of 0 or 1 is kept as given. The value 1000 is not, and 5 bytes then get 3, the same as
  // in the table above.
  EXPECT_EQ(format->ChooseDecimals(123456, 1, 1), 1);
  EXPECT_EQ(format->ChooseDecimals(5, 0, 0), 0);
  EXPECT_EQ(format->ChooseDecimals(5, Processor::kSizeUnitAuto, 1000), 3);

  String text;
  // A given unit is used even when the value is tiny: 5 / 1024 is 0.00488, which three decimals
  // round to 0.005.
  format->Format(text, 5, 1, Processor::kSizeDecimalsAuto);
  EXPECT_EQ(U16(text), u"0.005 KB");
  // 123456 / 1024 is 120.56, which rounds to 121 without decimals.
  format->Format(text, 123456, 1, 0);
  EXPECT_EQ(U16(text), u"121 KB");

  char16_t buffer[6];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // As with the ICU number format, the buffer gets the start of the text and the result is the
  // full length: 6 for "1.5 KB", with four units stored and the fifth untouched.
  EXPECT_EQ(format->Format(buffer, 4, 1536, Processor::kSizeUnitAuto, Processor::kSizeDecimalsAuto), 6);
  EXPECT_EQ(std::u16string(buffer, 5), u"1.5 #");
  EXPECT_EQ(format->Format(buffer, 6, 5, 0, 0), 7);
  EXPECT_EQ(std::u16string(buffer, 6), u"5 byte");
}

// Number and unit are written independently, so a bad argument costs one half of the text and the
// other half still appears. The assertion count adds up over both calls.
TEST(SizeFormat, UnitsOrDecimalsOutOfRangeAreAssertions) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  const std::unique_ptr<Processor::SizeFormat> format = Processor::CreateSizeFormat();
  AssertionWatch watch;
  String text;
  format->Format(text, 1536, 7, 0);  // no unit: the number alone, unscaled
  EXPECT_EQ(U16(text), u"1,536");
  EXPECT_EQ(watch.Count(), 1);
  EXPECT_EQ(ProcessorTest::LastAssertion(), "Assertion failed: tmpDsu < DSU__SIZE, file processor/format/form_szi, line 60");
  format->Format(text, 1536, 1, 4);  // no decimals: the unit text alone
  EXPECT_EQ(U16(text), u" KB");
  EXPECT_EQ(watch.Count(), 2);
  EXPECT_EQ(ProcessorTest::LastAssertion(),
            "Assertion failed: tmpIndex < DISK_SIZE_FORMAT_COUNT, file processor/format/form_szi, line 75");
}

// Units run from 0 for bytes to 4 for TB, so a default of 5 means that there is none: "1.5" alone
// is then refused with nothing consumed, while a default of 2 reads it as 1.5 * 1048576. Unit
// names match in either case, and text after the unit is left unread. A zero ends the parse at its
// digit, before the unit.
TEST(SizeFormat, ParsesNumbersWithUnits) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  const std::unique_ptr<Processor::SizeFormat> format = Processor::CreateSizeFormat();
  struct Case {
    const char16_t* text;
    int32_t default_unit;
    double size;
    int32_t consumed;
  } cases[] = {
      {u"1.5 kb", 5, 1536, 6},
      {u"1.5", 5, 0, 0},
      {u"1.5", 2, 1572864, 3},
      {u"2TB", 5, 2199023255552.0, 3},
      {u"3  bytes and more", 5, 3, 8},
      {u"7 XB", 0, 7, 2},  // the default unit, with the spaces counted
      {u"0 KB", 5, 0, 1},
      {u"none", 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ProcessorTest::Utf8(icu::UnicodeString(c.text)));
    // The count starts at -1 so that a refused text must set it to 0 explicitly.
    int32_t consumed = -1;
    EXPECT_EQ(format->Parse(icu::UnicodeString(c.text), &consumed, c.default_unit), c.size);
    EXPECT_EQ(consumed, c.consumed);
  }
}

// The style picks the unit when it equals a unit name exactly; otherwise the best unit is chosen,
// as for "kb" or an empty style. A text value is first parsed as a size, so "1 TB" in GB becomes
// 1,024.
TEST(SizeFormat, PlaceholderStyleForcesAnExactUnit) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  Processor::SubformatSize size;
  struct Case {
    const char16_t* style;
    Variant value;
    const char16_t* text;
  } cases[] = {
      {u"KB", Variant::Long(5), u"<0.005 KB"},
      {u"kb", Variant::Long(5), u"<5 bytes"},  // styles are exact
      {u"", Variant::ULong64(1536), u"<1.5 KB"},
      {u"bytes", Variant::Double(2048), u"<2,048 bytes"},
      {u"GB", Variant(u"1 TB"), u"<1,024 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ProcessorTest::Utf8(icu::UnicodeString(c.style)));
    Processor::Segments segments;
    segments[Processor::SEGMENT_STYLE] = String(c.style);
    // The formatter appends to what is there and returns the length of the whole output, so
    // "<0.005 KB" counts as 9 with its prefix.
    String output(u"<");
    const int32_t length = size.Format(c.value, output, segments);
    EXPECT_EQ(length, output.length());
    EXPECT_EQ(U16(output), c.text);
  }
  Processor::Segments segments;
  String output;
  // An empty Variant has no size to offer and is reported by an exception, not by an assertion.
  EXPECT_THROW(size.Format(Variant(), output, segments), Variant::Error);
}

// The unit names come from the catalogue of the language in use when the
// first size is formatted, and stay for the rest of the run.
TEST(SizeFormat, UnitNamesFollowTheLanguageSetBeforeTheFirstSize) {
  struct Case {
    const char* arguments;
    const char* output;
  } cases[] = {
      {"size-units fr", "5 octets\n1.5 Ko\n1.5 Mo\n3 Go\n5 To\n"},
      {"size-units en", "5 bytes\n1.5 KB\n1.5 MB\n3 GB\n5 TB\n"},
      {"size-units-late fr", "1.5 KB\n5 bytes\n1.5 KB\n1.5 MB\n3 GB\n5 TB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string command = ProcessorTest::TestProgram("processor_probe") + " " + c.arguments;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // pclose waits for the probe to end; 0 means that it found its resources and accepted the
    // language.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(output, c.output);
  }
}

// Hours have at least two digits and no upper limit, and they do not roll over into days:
// 360000000 ms is 100:00:00. For 3725004 the split is 1 hour, 2 minutes, 5 seconds and 4 ms, the
// last padded to three digits.
TEST(TimeSpanFormat, HoursMinutesSecondsAndMilliseconds) {
  struct Case {
    uint64_t milliseconds;
    const char16_t* text;
    const char16_t* with_milliseconds;
  } cases[] = {
      {0, u"00:00:00", u"00:00:00.000"},
      {3725004, u"01:02:05", u"01:02:05.004"},
      {360000000, u"100:00:00", u"100:00:00.000"},
      {4294967295u, u"1193:02:47", u"1193:02:47.295"},
      {4294967296u, u"1193:02:47", u"1193:02:47.296"},
      // Beyond 32 bits the hours keep counting instead of wrapping.
      {8640000000u, u"2400:00:00", u"2400:00:00.000"},
  };
  const std::unique_ptr<Processor::TimeSpanFormat> format = Processor::CreateTimeSpanFormat();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    String text(u"old");
    const int32_t length = format->Format(text, c.milliseconds, false);
    EXPECT_EQ(length, text.length());
    EXPECT_EQ(U16(text), c.text);
    // The same String is used again, so the longer form must replace the shorter one.
    format->Format(text, c.milliseconds, true);
    EXPECT_EQ(U16(text), c.with_milliseconds);
  }
}

}  // namespace
