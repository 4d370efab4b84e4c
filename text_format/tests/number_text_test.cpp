// Integers as UTF-16 text: the buffer routines, the string forms and the
// parsers, and fixed-point doubles.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "text_format/number_text.h"

namespace {

using TextFormat::U16String;

// Widens unit by unit, which is correct for the ASCII texts used here.
U16String U(const char* text) { return U16String(text, text + std::char_traits<char>::length(text)); }

// Padding fills to 20 units, the digits of UINT64_MAX, so 42 gets 18 spaces in front and 0 gets
// 19.
TEST(NumberText, DecimalBufferForms) {
  struct Case {
    uint64_t value;
    uint32_t flags;
    const char* text;
  } cases[] = {
      {0, 0, "0"},
      {7, 0, "7"},
      {1000, 0, "1000"},
      {UINT64_MAX, 0, "18446744073709551615"},
      {42, TextFormat::kDecimalPadWithSpaces, "                  42"},
      {0, TextFormat::kDecimalPadWithSpaces, "                   0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The check of the unit after the text reaches index 20 for the 20-unit cases, so that index
    // must exist in the array.
    char16_t buffer[TextFormat::kDecimalBufferUnits + 1];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    TextFormat::U64ToDecimalText(buffer, c.value, c.flags);
    const size_t length = std::char_traits<char>::length(c.text);
    EXPECT_EQ(U16String(buffer, length), U(c.text));
    EXPECT_EQ(buffer[length], u'#');  // no terminator without flag 4
    // The second call writes over the first result in the same buffer, and the text is then read
    // up to its terminator.
    TextFormat::U64ToDecimalText(buffer, c.value, c.flags | TextFormat::kTextTerminate);
    EXPECT_EQ(U16String(buffer), U(c.text));
  }
}

// Digits are zero-filled to the width of the argument's type, so 255 as uint32_t gives eight of
// them; the braced types therefore choose the overload and the width. The suffix alone also puts a
// 0 in front, even before a decimal digit: 0x5A gives "05AH". With the prefix present that extra 0
// is left out.
TEST(NumberText, HexBufferForms) {
  char16_t buffer[TextFormat::kHexBufferUnits];
  // Reads up to the terminator, so it may be used only after a call that passed the terminate
  // flag.
  auto text = [&] { return U16String(buffer); };
  const uint32_t terminate = TextFormat::kTextTerminate;
  TextFormat::ToHexText(buffer, uint8_t{0x5A}, TextFormat::kHexPrefix | terminate);
  EXPECT_EQ(text(), u"0x5A");
  TextFormat::ToHexText(buffer, uint8_t{0x5A}, TextFormat::kHexSuffix | TextFormat::kHexUpperMarks | terminate);
  EXPECT_EQ(text(), u"05AH");
  TextFormat::ToHexText(buffer, uint8_t{0xFF}, TextFormat::kHexSuffix | terminate);
  EXPECT_EQ(text(), u"0FFh");
  TextFormat::ToHexText(buffer, uint32_t{255}, terminate);
  EXPECT_EQ(text(), u"000000FF");
  TextFormat::ToHexText(buffer, uint16_t{0xBEEF}, TextFormat::kHexPrefix | TextFormat::kHexUpperMarks | terminate);
  EXPECT_EQ(text(), u"0XBEEF");
  TextFormat::ToHexText(buffer, uint64_t{0x0123456789ABCDEF},
                        TextFormat::kHexPrefix | TextFormat::kHexSuffix | terminate);
  EXPECT_EQ(text(), u"0x0123456789ABCDEFh");
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // Without the terminate flag the lambda cannot be used; the filler shows that exactly two units
  // were written.
  TextFormat::ToHexText(buffer, uint8_t{1}, 0);
  EXPECT_EQ(U16String(buffer, 3), u"01#");
}

// The string forms drop leading zeros, unlike the buffer forms, and signed hexadecimal is a minus
// sign and a magnitude rather than two's complement. INT64_MIN is the edge case, since its
// magnitude 9223372036854775808 does not fit in int64_t.
TEST(NumberText, StringForms) {
  EXPECT_EQ(TextFormat::UInt64ToText(0), u"0");
  EXPECT_EQ(TextFormat::UInt64ToText(UINT64_MAX), u"18446744073709551615");
  EXPECT_EQ(TextFormat::UInt32ToHexText(0), u"0");
  EXPECT_EQ(TextFormat::UInt32ToHexText(255), u"FF");
  EXPECT_EQ(TextFormat::UInt64ToHexText(UINT64_MAX), u"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(TextFormat::Int64ToText(-42), u"-42");
  EXPECT_EQ(TextFormat::Int64ToText(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(TextFormat::Int64ToHexText(-255), u"-FF");
  EXPECT_EQ(TextFormat::Int64ToHexText(INT64_MIN), u"-8000000000000000");
  EXPECT_EQ(TextFormat::Int64ToHexText(0), u"0");
}

// Radix 10 also accepts hexadecimal, marked by an x after leading zeros or by a final h, but not
// by both. Digits A to F without a mark are refused, so "FF" fails and "1Fh" is 31. Spaces are
// skipped at the ends only, a tab is not a space, a sign is refused, and a value past UINT64_MAX
// fails instead of wrapping.
TEST(NumberText, ParseNumberTextInAutomaticMode) {
  struct Case {
    const char16_t* text;
    bool parses;
    uint64_t value;
  } cases[] = {
      {u"  12  ", true, 12},
      {u"1 2", false, 0},
      {u"0x1F", true, 31},
      {u"00x1F", true, 31},
      {u"1Fh", true, 31},
      {u"1fh", true, 31},
      {u"1FH ", true, 31},
      {u"0x", false, 0},
      {u"x1", false, 0},
      {u"1x2", false, 0},
      {u"0x1Fh", false, 0},
      {u"1h2", false, 0},
      {u"+5", false, 0},
      {u"-5", false, 0},
      {u"1.5", false, 0},
      {u"FF", false, 0},
      {u"h", false, 0},
      {u"", false, 0},
      {u"   ", false, 0},
      {u"18446744073709551615", true, UINT64_MAX},
      {u"18446744073709551616", false, 0},
      {u"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX},
      {u"0x10000000000000000", false, 0},
      {u"\t1", false, 0},
      {u"1\u00E9", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text of " << std::char_traits<char16_t>::length(c.text) << " units #"
                                    << (&c - cases));
    // 99 is none of the expected values, so a parser that returned true without storing a result
    // would be caught. What a failed parse leaves here is not checked.
    uint64_t value = 99;
    EXPECT_EQ(TextFormat::ParseNumberText(value, c.text, 10), c.parses);
    if (c.parses) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Outside radix 10 there are no marks, only digits of either case below the radix: "zz" in 36 is
// 35 * 36 + 35 = 1295. The x of "0x1F" is then an ordinary bad digit, and a radix above 36 is
// refused.
TEST(NumberText, ParseNumberTextInAFixedRadix) {
  uint64_t value = 0;
  EXPECT_TRUE(TextFormat::ParseNumberText(value, u" ff ", 16));
  EXPECT_EQ(value, 255u);
  EXPECT_TRUE(TextFormat::ParseNumberText(value, u"zz", 36));
  EXPECT_EQ(value, 1295u);
  EXPECT_TRUE(TextFormat::ParseNumberText(value, u"101", 2));
  EXPECT_EQ(value, 5u);
  EXPECT_FALSE(TextFormat::ParseNumberText(value, u"0x1F", 16));  // no prefix rule here
  EXPECT_FALSE(TextFormat::ParseNumberText(value, u"12", 2));
  EXPECT_FALSE(TextFormat::ParseNumberText(value, u"1", 37));
}

// A minus sign counts only as the very first unit, so " -1" fails, and what follows it obeys the
// automatic rules: "-0x10" is -16. The 32-bit parser limits the magnitude to 2147483647 for both
// signs, so it refuses "-2147483648".
TEST(NumberText, SignedParsers) {
  struct Case {
    const char16_t* text;
    bool parses;
    int64_t value;
  } cases32[] = {
      {u"-12", true, -12},
      {u"2147483647", true, 2147483647},
      {u"2147483648", false, 0},
      {u"-2147483648", false, 0},
      {u" -1", false, 0},
      {u"-0x10", true, -16},
      {u"--1", false, 0},
  };
  for (const Case& c : cases32) {
    SCOPED_TRACE(&c - cases32);
    int32_t value = 7;
    EXPECT_EQ(TextFormat::ParseInt32Text(c.text, value), c.parses);
    if (c.parses) {
      EXPECT_EQ(value, c.value);
    }
  }
  int64_t value = 0;
  EXPECT_TRUE(TextFormat::ParseInt64Text(u"-9223372036854775807", value));
  EXPECT_EQ(value, -9223372036854775807);
  EXPECT_FALSE(TextFormat::ParseInt64Text(u"9223372036854775808", value));
  EXPECT_TRUE(TextFormat::ParseInt64Text(u"10h", value));
  EXPECT_EQ(value, 16);
}

TEST(NumberText, TrimSpacesOnlyRemovesSpaces) {
  struct Case {
    const char16_t* text;
    const char16_t* trimmed;
  } cases[] = {{u"  a b  ", u"a b"}, {u"\ta\t", u"\ta\t"}, {u"   ", u""}, {u"", u""}, {u" \t ", u"\t"}};
  for (const Case& c : cases) {
    U16String text = c.text;
    TextFormat::TrimSpaces(text);
    EXPECT_EQ(text, c.trimmed);
  }
}

TEST(NumberText, RandomValuesRoundTrip) {
  std::mt19937_64 random(0x5EED);
  for (int i = 0; i < 1000000; ++i) {
    // The random shift spreads the values over all lengths; unshifted 64-bit numbers would nearly
    // all have 19 or 20 digits. The fixed seed repeats the same sequence on every run.
    const uint64_t value = random() >> (random() % 64);
    const U16String text = TextFormat::UInt64ToText(value);
    uint64_t back = 0;
    // ASSERT ends the test at the first mismatch, where EXPECT could print up to a million
    // failures.
    ASSERT_TRUE(TextFormat::ParseNumberText(back, text.c_str(), 10)) << value;
    ASSERT_EQ(back, value);
  }
}

// What coreutils' printf writes for "%.9f" in the C locale. The values go
// to printf in its exact hexadecimal form, so that its long double holds
// the double exactly.
std::vector<std::string> Printf(const std::vector<double>& values) {
  // printf reuses its format until the arguments run out, so one command gives one line per value,
  // in order.
  std::string command = "LC_ALL=C printf '%.9f\\n'";
  for (double v : values) {
    char hex[64];
    // Must run while LC_NUMERIC still has a decimal point, since "%a" follows the locale too: 1.5
    // is passed as "0x1.8p+0".
    std::snprintf(hex, sizeof hex, "%a", v);
    command += std::string(" '") + hex + "'";
  }
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  std::string line;
  // The int keeps EOF apart from every byte value. If the pipe could not be opened the result
  // stays empty, and the caller's size check fails.
  for (int c; pipe != nullptr && (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (pipe != nullptr) pclose(pipe);
  return lines;
}

TEST(NumberText, DoubleToFixedTextEqualsPrintfInTheCLocale) {
  // The list covers signed zero, values that round to zero or lie near half of the ninth decimal,
  // and DBL_MAX, whose integer part alone has 309 digits.
  std::vector<double> values = {0.0,  -0.0,   1.5,     -2.25,     0.1,     1e-10,   5e-10, 123456789.123456789,
                                1e90, 1e300, DBL_MAX, -DBL_MAX, DBL_MIN, 4.9406564584124654e-324, 0.0000000005};
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> any(-1e6, 1e6);
  for (int i = 0; i < 200; ++i) values.push_back(any(random));
  // Taken before the locale changes below, because Printf formats its arguments in this process.
  const std::vector<std::string> expected = Printf(values);
  ASSERT_EQ(expected.size(), values.size());

  // A numeric locale with a decimal comma, built for this test alone, changes
  // nothing.
  char directory[] = "/tmp/number_text_test.XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string build = std::string("localedef -i de_DE -f UTF-8 ") + directory + "/de_DE.UTF-8 >/dev/null 2>&1";
  ASSERT_EQ(std::system(build.c_str()), 0);
  // glibc looks in this directory for locales, so it has to be set before setlocale asks for the
  // one just built.
  setenv("LOCPATH", directory, 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  char comma[16];
  // Proves that the comma is really in force; otherwise the loop below could pass without testing
  // anything.
  std::snprintf(comma, sizeof comma, "%.1f", 1.5);
  EXPECT_STREQ(comma, "1,5");
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    const U16String text = TextFormat::DoubleToFixedText(values[i]);
    EXPECT_EQ(std::string(text.begin(), text.end()), expected[i]);
  }
  // The locale and the environment belong to the whole process, so both are put back before other
  // tests run.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  std::system((std::string("rm -rf ") + directory).c_str());
  EXPECT_EQ(TextFormat::DoubleToFixedText(1.5), u"1.500000000");
}

}  // namespace
