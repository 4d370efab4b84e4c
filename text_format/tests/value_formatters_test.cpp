// The TextFormat formatters: numbers through ICU, sizes, time spans and
// error chains.
#include <gtest/gtest.h>
#include <unicode/numfmt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "processor/tests/support/processor_test_support.h"
#include "text_format/argument.h"
#include "text_format/value_formatters.h"

namespace {

using ProcessorTest::AssertionWatch;
using TextFormat::U16String;

// The format is made for the default locale of the moment, so a caller has to set the locale
// first. The default of three fraction digits is the one the tests expect from a fresh
// NumberFormat: 1234.5678 is rounded to 1234.568, with German separators under de_DE.
U16String IcuNumber(double value, int max_fraction = 3) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(status));
  format->setMaximumFractionDigits(max_fraction);
  icu::UnicodeString text;
  format->format(value, text);
  return ProcessorTest::U16(text);
}

TEST(TextFormatValues, NumbersThroughIcu) {
  ProcessorTest::ScopedIcuLocale locale("de_DE");
  std::unique_ptr<TextFormat::NumberFormat> format = TextFormat::CreateNumberFormat();
  EXPECT_EQ(format->Format(1234.5678), IcuNumber(1234.5678));
  EXPECT_EQ(format->Format(int64_t{-1234567}), IcuNumber(-1234567));
  EXPECT_EQ(format->Format(uint64_t{1234567}), IcuNumber(1234567));
  AssertionWatch watch;
  // 2^63 is one more than int64_t can hold. The result is bare digits without the German grouping
  // dots, and the assertion is counted below.
  EXPECT_EQ(format->Format(uint64_t{1} << 63), u"9223372036854775808");
  EXPECT_EQ(watch.Count(), 1);
  format->SetMaxFractionDigits(1);
  EXPECT_EQ(format->Format(2.25), IcuNumber(2.25, 1));  // half to even
  // The start value of -1 shows whether Parse wrote to it. Reading stops after the 7 units of
  // 1.234,5, and a text without a number leaves the variable as it was.
  double value = -1;
  EXPECT_EQ(format->Parse(u"1.234,5 Rest", value), 7);
  EXPECT_EQ(value, 1234.5);
  value = -1;
  EXPECT_EQ(format->Parse(u"abc", value), 0);
  EXPECT_EQ(value, -1);
}

TEST(TextFormatValues, Sizes) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  std::unique_ptr<TextFormat::SizeFormat> format = TextFormat::CreateSizeFormat();
  struct Case {
    double size;
    const char16_t* text;
  } cases[] = {
      {999, u"999 bytes"},
      {1000, u"0.977 KB"},
      {1536, u"1.5 KB"},
      {500 * 1024.0, u"500 KB"},
      {1000 * 1024.0, u"0.977 MB"},
      {1000 * 1024.0 * 1024 * 1024, u"0.977 TB"},
      {3e15, u"2,728 TB"},
  };
  // The unit steps up once the amount in the current unit reaches 1000: 500 * 1024 stays 500 KB,
  // but 1000 * 1024 becomes 0.977 MB. There is no unit above TB, so 3e15 / 1024^4 stays at 2,728
  // TB, grouped by the en_US locale.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(format->Format(c.size), c.text);
  }
  EXPECT_EQ(format->FormatInUnit(5, 1), u"0.005 KB");
  EXPECT_EQ(format->FormatWithDecimals(1536, 0), u"2 KB");
  // 1536 / 1048576 is 0.00146, which four decimals round to 0.0015.
  EXPECT_EQ(format->Format(1536, 2, 4), u"0.0015 MB");
  EXPECT_EQ(format->GetUnitSize(3), 1073741824.0);
  EXPECT_EQ(U16String(format->GetUnitName(4)), u" TB");
  EXPECT_EQ(format->GetAutoUnit(999), 0);
  EXPECT_EQ(format->GetMaxDecimals(99.9), 2);

  struct Parse {
    const char16_t* text;
    double value;
    int position;
  } parses[] = {{u"1.5 kb", 1536, 6}, {u"7", 7, 1}, {u"abc", 0, 0}, {u"2  GB!", 2147483648.0, 5}, {u"3 XB", 3, 1}};
  for (const Parse& p : parses) {
    SCOPED_TRACE(ProcessorTest::Utf8(icu::UnicodeString(p.text)));
    // Set to -1 for each case so that a write can be seen. Unlike NumberFormat::Parse, a failed
    // read here sets the value to 0. An unknown unit is not consumed: "3 XB" stops at 1, right
    // after the digit, and the number counts as bytes.
    double value = -1;
    EXPECT_EQ(format->Parse(p.text, value), p.position);
    EXPECT_EQ(value, p.value);
  }
  double value = 0;
  // The caller's unit 2 scales the number, so 1.5 * 1048576 = 1572864, and the position 3 lies
  // before the space.
  EXPECT_EQ(format->Parse(u"1.5 GB", value, 2), 3);  // the unit in the text is not read
  EXPECT_EQ(value, 1572864);

  AssertionWatch watch;
  // Valid units are 0 to 4. Outside them the size falls back to 1 and the name to an empty text,
  // with one assertion for each call.
  EXPECT_EQ(format->GetUnitSize(5), 1);
  EXPECT_EQ(U16String(format->GetUnitName(7)), u"");
  EXPECT_EQ(watch.Count(), 2);
  EXPECT_NE(ProcessorTest::LastAssertion().find("unit < SU_SIZE"), std::string::npos);
}

TEST(TextFormatValues, TimeSpansPadMinutesSecondsAndMilliseconds) {
  std::unique_ptr<TextFormat::TimeSpanFormat> format = TextFormat::CreateTimeSpanFormat();
  struct Case {
    uint64_t milliseconds;
    bool with_milliseconds;
    const char16_t* text;
  } cases[] = {
      {0, false, u"0:00:00"},
      {59999, true, u"0:00:59.999"},
      {3600000, false, u"1:00:00"},
      {3723004, true, u"1:02:03.004"},
      {8640000000u, false, u"2400:00:00"},
  };
  // The 3723004 case leaves 2 min, 3 s and 4 ms after the hour, and the padding turns the 4 into
  // 004. The last case, 2400 hours, is above 2^32 milliseconds and would wrap in a 32-bit count;
  // its hours are neither grouped nor turned into days.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    EXPECT_EQ(format->Format(c.milliseconds, c.with_milliseconds), c.text);
  }
}

// A record kind with one UTF-16 parameter "path" and no others.
const char16_t* PathWide(const Common::ErrorRecord* record, const char* name) {
  // Slot 0 is the one that SetParam(0, ...) fills in the tests below. Other names get nullptr,
  // meaning that there is no such text.
  if (std::strcmp(name, "path") == 0) return static_cast<const char16_t*>(record->Resolve(record->Slots()[0]));
  return nullptr;
}
uint64_t MinusOne(const Common::ErrorRecord*, const char* name) {
  // The cast wraps -1 to 2^64 - 1, the largest value the number column can show.
  return std::strcmp(name, "count") == 0 ? static_cast<uint64_t>(-1) : 0;
}
// The initialisers are positional and must keep the member order. The last function lists the
// parameter names, and the formatter prints them in that order, count before path. Records are
// built with a pointer to this table, so it has static storage.
const Common::ErrorRecordOps kCountOps = {Common::ErrorOps::Destroy, Common::ErrorOps::Clone,
                                          Common::ErrorOps::WideText, MinusOne,
                                          Common::ErrorOps::ModuleOnly, PathWide,
                                          [](const Common::ErrorRecord*) { return std::string("count,path"); }};
const Common::ErrorRecordOps kPathOps = {Common::ErrorOps::Destroy, Common::ErrorOps::Clone,
                                         Common::ErrorOps::WideText, Common::ErrorOps::NoNumber,
                                         Common::ErrorOps::ModuleOnly, PathWide,
                                         [](const Common::ErrorRecord*) { return std::string("path"); }};

TEST(TextFormatValues, ErrorChains) {
  std::unique_ptr<TextFormat::ErrorFormat> format = TextFormat::CreateErrorFormat();
  Common::Error chain(0x11, 0x22, "core/file/posix", "Open", 42, 0x40007, u"Cannot open the file.");
  chain.AddPosixError(ENOENT);
  // The system's wording is fetched at run time because it differs between C libraries.
  const char* posix = std::strerror(ENOENT);
  // The cause follows its parent after a line break, in the same layout. The final 339 is a source
  // line inside AddPosixError, so moving that code changes this expected text.
  EXPECT_EQ(format->Format(chain),
            u"Cannot open the file.\n"
            u"    Error: 0x40007\n"
            u"    $module = \"tbsetup_AgentVarro_lx_12420\"\n"
            u"    Open : core/file/posix(42)\n" +
                U16String(posix, posix + std::strlen(posix)) +
                u"\n"
                u"    Error: 0xFFF1\n"
                u"    code = 2 (0x2),\n"
                u"    $module = \"tbsetup_AgentVarro_lx_12420\"\n"
                u"    AddPosixError : core/common/error(339)");

  // The worked example.
  Common::ErrorRecordBuilder builder(&kPathOps, 0x10005, Common::ErrorSite{1, 2, "core/file/posix", "Open", 42}, 1);
  builder.SetText(u"File not found.");
  builder.SetParam(0, u"/tmp/a");
  EXPECT_EQ(format->Format(builder.Build()),
            u"File not found.\n    Error: 0x10005\n    path = \"/tmp/a\"\n    Open : core/file/posix(42)");

  // Without a location the tag; a cause of code 0 is not shown.
  Common::Error no_location(0x9ABCDEF0, 0x12345678, nullptr, nullptr, 0, 0x10, "Bare.");
  no_location.SetCause(Common::Error(1, 2, "f", "g", 3, 0));
  EXPECT_EQ(format->Format(no_location),
            u"Bare.\n    Error: 0x10\n    $module = \"tbsetup_AgentVarro_lx_12420\"\n    Tag: 0x123456789ABCDEF0");

  // Code 0 hides a cause but not the outermost error, which still prints its empty text, code and
  // tag.
  EXPECT_EQ(format->Format(Common::Error()), u"\n    Error: 0x0\n    Tag: 0x0");

  // A number parameter of -1 and an empty text parameter.
  Common::ErrorRecordBuilder counted(&kCountOps, 0x20, Common::ErrorSite{1, 2, "file", "function", 7}, 1);
  counted.SetText(u"Counted.");
  counted.SetParam(0, u"");
  // An empty text parameter is written without quotes, so nothing follows "path = " on its line.
  EXPECT_EQ(format->Format(counted.Build()),
            u"Counted.\n    Error: 0x20\n    count = 18446744073709551615 (0xFFFFFFFFFFFFFFFF),\n    path = "
            u"\n    function : file(7)");
}

TEST(TextFormatValues, ArgumentsHoldOneAlternative) {
  const TextFormat::Argument number(1.5);
  const TextFormat::Argument text(U16String(u"x"));
  const TextFormat::Argument count(uint64_t{3});
  EXPECT_TRUE(number.IsNumber());
  EXPECT_FALSE(number.IsString());
  EXPECT_TRUE(count.IsNumber());
  EXPECT_TRUE(text.IsString());
  EXPECT_FALSE(TextFormat::Argument(Common::Error()).IsNumber());
  EXPECT_EQ(count.which(), TextFormat::Argument::kUInt64);
  EXPECT_EQ(number.Get<double>(), 1.5);
  // Get wants the exact alternative held and does not convert, so even a number throws when asked
  // for as another number type.
  EXPECT_THROW(number.Get<int64_t>(), boost::bad_get);
  EXPECT_THROW(text.Get<DatetimeLx>(), boost::bad_get);
}

}  // namespace
