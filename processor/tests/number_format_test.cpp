// Plain radix 16/10 digits and the ICU number formats.
#include <gtest/gtest.h>
#include <unicode/numfmt.h>

#include <memory>
#include <string>

#include "processor/factories.h"
#include "processor/format/number_format.h"
#include "processor/tests/support/processor_test_support.h"

namespace {

using Processor::NumberFormatHEX;
using Processor::NumberFormatICU;
using Processor::String;
using Processor::Variant;
using ProcessorTest::AssertionWatch;
using ProcessorTest::U16;

// Each case goes through a String that already holds "old", so a Format that appended or left the
// text alone would fail. The width of a signed value comes from its Variant type: Long(-1) is read
// as 32 bits and gives 4294967295 in radix 10, while Long64(-1) keeps 64 bits and gives sixteen F
// digits.
TEST(NumberFormatHex, FormatsUnsignedDigits) {
  struct Case {
    const char* what;
    int radix;
    Variant value;
    // A lower bound that pads with zeros on the left: 7 with a minimum of 5 becomes 00007. It
    // never shortens a number here, and a minimum of 0 still prints one digit for zero.
    int32_t min_digits;
    const char16_t* text;
  } cases[] = {
      {"255 padded to 4", 16, Variant::ULong(255), 4, u"00FF"},
      {"zero", 16, Variant::ULong(0), 0, u"0"},
      {"largest unsigned in radix 10", 10, Variant::ULong64(UINT64_MAX), 0, u"18446744073709551615"},
      {"largest unsigned in radix 16", 16, Variant::ULong64(UINT64_MAX), 0, u"FFFFFFFFFFFFFFFF"},
      {"-1 as 32 bits in radix 16", 16, Variant::Long(-1), 0, u"FFFFFFFF"},
      {"-1 as 32 bits in radix 10", 10, Variant::Long(-1), 0, u"4294967295"},
      {"signed 64 bits used whole", 16, Variant::Long64(-1), 0, u"FFFFFFFFFFFFFFFF"},
      {"minimum longer than the digits", 10, Variant::ULong(7), 5, u"00007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NumberFormatHEX format(c.radix);
    String text(u"old");
    EXPECT_EQ(format.Format(text, c.value, c.min_digits), static_cast<int32_t>(std::char_traits<char16_t>::length(c.text)));
    EXPECT_EQ(U16(text), c.text);
  }
}

// The fixed buffer form drops digits from the front, and its result is the count written, not the
// full length. 0x12345 with room for 2 leaves "45" and returns 2; the third unit is still '#', so
// no terminator follows.
TEST(NumberFormatHex, BufferKeepsTheLastDigitsThatFit) {
  const NumberFormatHEX hex(16);
  char16_t buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
  EXPECT_EQ(hex.Format(buffer, 2, Variant::ULong(0x12345), 0), 2);
  EXPECT_EQ(std::u16string(buffer, 3), u"45#");
  // Padding happens before the cut: 1 becomes 00001, of which the last three digits are kept.
  EXPECT_EQ(hex.Format(buffer, 3, Variant::ULong(1), 5), 3);
  EXPECT_EQ(std::u16string(buffer, 3), u"001");
  // With no capacity nothing is written, so the first unit is still the '0' left by the previous
  // call.
  EXPECT_EQ(hex.Format(buffer, 0, Variant::ULong(1), 0), 0);
  EXPECT_EQ(buffer[0], u'0');

  AssertionWatch watch;
  // A Double is not accepted by this format: it answers 0 and raises one assertion instead of
  // converting the value.
  EXPECT_EQ(hex.Format(buffer, 8, Variant::Double(1), 0), 0);
  EXPECT_EQ(watch.Count(), 1);
  EXPECT_EQ(ProcessorTest::LastAssertion(), "Assertion failed: false, file processor/format/form_hex, line 41");
}

// An x turns the number hexadecimal while the value read so far is zero, even with radix 10:
// "00x10" gives 16, but "10x5" stops after "10". One sign is taken, so "+-5" consumes the plus and
// gives 0. Blanks, separators and a leading point are not skipped.
TEST(NumberFormatHex, ParsesDigitsSignAndHexPrefix) {
  struct Case {
    int radix;
    const char16_t* text;
    double value;
    int32_t consumed;
  } cases[] = {
      {10, u"0x1F", 31, 4},
      {10, u"-12abc", -12, 3},
      {10, u"12,5", 12, 2},
      {10, u"5x", 5, 1},
      {10, u"+-5", 0, 1},
      {10, u"", 0, 0},
      {10, u".5", 0, 0},
      {10, u"/5", 0, 0},
      {10, u",5", 0, 0},
      {10, u" 5", 0, 0},
      {10, u"{5", 0, 0},
      {10, u"00x10", 16, 5},
      {10, u"10x5", 10, 2},
      {10, u"0x1x2", 1, 3},
      {16, u"ff", 255, 2},
      {16, u"FFx", 255, 2},
      {10, u"18446744073709551615", 18446744073709551615.0, 20},
      // The digit that would carry past 64 bits ends the number.
      {10, u"18446744073709551616", 1844674407370955161.0, 19},
      {10, u"0x10000000000000000", 1152921504606846976.0, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ProcessorTest::Utf8(icu::UnicodeString(c.text)));
    // Starting at -1 makes a Parse that never sets the count fail, even where 0 is expected.
    int32_t consumed = -1;
    // The comparison is between doubles, and 18446744073709551615.0 is held as 2^64. The consumed
    // count therefore matters as much as the value for the cases near the 64-bit limit.
    EXPECT_EQ(NumberFormatHEX(c.radix).Parse(icu::UnicodeString(c.text), &consumed), c.value);
    EXPECT_EQ(consumed, c.consumed);
  }
}

// The expected separators belong to en_US, so the locale is set before the format is made. Long
// and ULong values are grouped, while the 64-bit kinds come out as bare digits: Long(-1234) gives
// "-1,234" but Long64(-1234) gives "-1234".
TEST(NumberFormatIcu, LocaleTextsAndPlainSixtyFourBitValues) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  const NumberFormatICU format;
  struct Case {
    const char* what;
    Variant value;
    const char16_t* text;
  } cases[] = {
      {"double grouped", Variant::Double(1234.5), u"1,234.5"},
      {"long", Variant::Long(-1234), u"-1,234"},
      {"ulong beyond 31 bits", Variant::ULong(4000000000u), u"4,000,000,000"},
      {"long64 plain", Variant::Long64(1234), u"1234"},
      {"negative long64 keeps its sign", Variant::Long64(-1234), u"-1234"},
      {"ulong64 plain", Variant::ULong64(UINT64_MAX), u"18446744073709551615"},
      {"a date is not a number", Variant::Date(1000), u""},
      {"a text is not a number", Variant(u"12"), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    String text(u"old");
    EXPECT_EQ(format.Format(text, c.value, 0), static_cast<int32_t>(std::char_traits<char16_t>::length(c.text)));
    EXPECT_EQ(U16(text), c.text);
  }

  AssertionWatch watch;
  String text(u"old");
  // A Bool also yields an empty text and 0, but here the assertion it raises is checked too.
  EXPECT_EQ(format.Format(text, Variant::Bool(true), 0), 0);
  EXPECT_EQ(U16(text), u"");
  EXPECT_EQ(ProcessorTest::LastAssertion(), "Assertion failed: false, file processor/format/variant_icu, line 46");
  EXPECT_EQ(watch.Count(), 1);

  // Buffer form: up to the capacity, a terminator when there is room, the
  // whole length answered; the plain digits keep the radix-10 form.
  char16_t buffer[10];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // Unlike the radix form, this one keeps the start of the text and answers the length it would
  // need: 7 for "1,234.5", with "1,23" stored and the fifth unit untouched.
  EXPECT_EQ(format.Format(buffer, 4, Variant::Double(1234.5), 0), 7);
  EXPECT_EQ(std::u16string(buffer, 5), u"1,23#");
  EXPECT_EQ(format.Format(buffer, 10, Variant::Double(1.5), 0), 3);
  // The explicit length of 4 keeps the terminator in the comparison; without it the expected
  // string would end at "1.5".
  EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"1.5\0", 4));
  // A ULong64 takes the plain digit path, so the last three digits survive and the result is 3,
  // not 5.
  EXPECT_EQ(format.Format(buffer, 3, Variant::ULong64(12345), 0), 3);
  EXPECT_EQ(std::u16string(buffer, 3), u"345");
}

// Parsing here accepts grouping and fractions, and 18446744073709551616 is read whole, where the
// radix parser stops one digit earlier. Text with no leading number gives 0 with 0 consumed.
TEST(NumberFormatIcu, ParseAndFractionDigits) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  NumberFormatICU format;
  struct Case {
    const char16_t* text;
    double value;
    int32_t consumed;
  } cases[] = {
      {u"1,234.5 rest", 1234.5, 7},
      {u"42", 42, 2},
      {u"18446744073709551616", 18446744073709551616.0, 20},
      {u"abc", 0, 0},
      {u"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ProcessorTest::Utf8(icu::UnicodeString(c.text)));
    int32_t consumed = -1;
    EXPECT_EQ(format.Parse(icu::UnicodeString(c.text), &consumed), c.value);
    EXPECT_EQ(consumed, c.consumed);
  }
  // The limit changes the format object itself, so it comes after the parse cases; 1.26 is then
  // rounded to 1.3, not cut to 1.2.
  format.SetMaxFractionDigits(1);
  String text;
  format.Format(text, Variant::Double(1.26), 0);
  EXPECT_EQ(U16(text), u"1.3");
}

// Kind 0 groups its digits, 1 writes hexadecimal and 2 writes plain decimal. Kind 7 gives the same
// text as 2.
TEST(NumberFormatFactories, KindsAndPatterns) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  struct Case {
    int32_t kind;
    const char16_t* text;
  } cases[] = {{0, u"65,535"}, {1, u"FFFF"}, {2, u"65535"}, {7, u"65535"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    String text;
    Processor::CreateNumberFormat(c.kind)->Format(text, Variant::ULong(65535), 0);
    EXPECT_EQ(U16(text), c.text);
  }
  String text;
  Processor::CreateNumberFormatIcu(u"#,##0.00")->Format(text, Variant::Double(1234.5), 0);
  EXPECT_EQ(U16(text), u"1,234.50");
  // A pattern ICU refuses still gives a format, which writes nothing.
  std::unique_ptr<Processor::NumberFormat> refused = Processor::CreateNumberFormatIcu(u"#,##0.0#;;;'");
  ASSERT_NE(refused, nullptr);
  // The text still holds "1,234.50" from the call above, so this checks the returned length alone.
  EXPECT_EQ(refused->Format(text, Variant::Double(1), 0), 0);
  // The consumed count is optional: a null pointer is accepted.
  EXPECT_EQ(refused->Parse(icu::UnicodeString(u"1"), nullptr), 0);
}

}  // namespace
