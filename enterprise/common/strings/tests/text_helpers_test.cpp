/*
 * Pins down the results of the small text helpers, with a test for each group of functions. Rules
 * with many cases stand in tables, and a failing row is named by its pattern or text in the
 * failure message. The tests for case mapping and environment variables change state of the whole
 * process, the ICU default locale and the environment, and undo their changes before they end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <unicode/uloc.h>

#include "enterprise/common/strings/case_mapping.h"
#include "enterprise/common/strings/decimal.h"
#include "enterprise/common/strings/environment.h"
#include "enterprise/common/strings/error_code.h"
#include "enterprise/common/strings/narrow.h"
#include "enterprise/common/strings/placeholders.h"
#include "enterprise/common/strings/trim.h"
#include "enterprise/common/strings/wildcard.h"

namespace {

TEST(Trim, WhiteSpaceBelow0x80Only) {
  EXPECT_EQ(Common::TrimWhitespace(" \t abc \r\n"), "abc");
  EXPECT_EQ(Common::TrimWhitespace("   "), "");
  // 0xA0 is a no-break space in Latin-1 but can be a continuation byte in UTF-8, where trimming it
  // would damage a character.
  EXPECT_EQ(Common::TrimWhitespace("\xA0x\xA0"), "\xA0x\xA0");
  // The text proper begins with "in": the letter before it belongs to the form feed escape.
  EXPECT_EQ(Common::TrimWhitespace("\v\fin side\v"), "in side");
  std::string s = "  left  ";
  Common::TrimLeft(s);
  EXPECT_EQ(s, "left  ");
  Common::TrimRight(s);
  EXPECT_EQ(s, "left");
  s = " \n ";
  Common::TrimLeft(s);
  EXPECT_EQ(s, "");
}

TEST(Decimal, StrtoullSemantics) {
  EXPECT_EQ(Common::ParseUInt32(" 42abc"), 42u);
  // Negation modulo 2^64 gives all ones, and the low 32 bits of that are 4294967295.
  EXPECT_EQ(Common::ParseUInt32("-1"), 4294967295u);
  EXPECT_EQ(Common::ParseUInt32(""), 0u);
  EXPECT_EQ(Common::ParseUInt32("abc"), 0u);
  // This is 2^32, which fits into 64 bits, so it is no overflow; its low half is 0.
  EXPECT_EQ(Common::ParseUInt32("4294967296"), 0u) << "low 32 bits";
  EXPECT_EQ(Common::ParseUInt32("+7"), 7u);
  EXPECT_EQ(Common::ParseUInt64(u"99999999999999999999999"), ~uint64_t{0}) << "overflow";
  EXPECT_EQ(Common::ParseUInt64(u"-2"), ~uint64_t{0} - 1);
  EXPECT_EQ(Common::ParseUInt64(u"18446744073709551615"), ~uint64_t{0});
  // Narrowing keeps the low byte: U+0131 becomes 0x31, the digit 1.
  EXPECT_EQ(Common::ParseUInt32(u"\u0131\u0132"), 12u);
  EXPECT_EQ(Common::ParseUInt32(std::u16string(u"70000")), 70000u);

  // Sixty-three ones already overflow 64 bits, so both sides of this comparison are all ones. The
  // cut after 63 bytes shows in the text of 65 characters below, whose final 9 is not read.
  const std::string seventy(70, '1');
  const std::string first63(63, '1');
  errno = 0;
  EXPECT_EQ(Common::ParseUInt64(seventy.c_str(), seventy.size()),
            std::strtoull(first63.c_str(), nullptr, 10));
  EXPECT_EQ(Common::ParseUInt64("12345", 3), 123u);
  EXPECT_EQ(Common::ParseUInt32("00000000000000000000000000000000000000000000000000000000000000009", 65), 0u)
      << "the 64th byte is cut off";
}

TEST(WideToNarrow, LowBytesAndNull) {
  // Starting from a pointer that is not null shows that the call itself stores the null.
  char* out = reinterpret_cast<char*>(1);
  Common::WideToNarrow(&out, nullptr);
  EXPECT_EQ(out, nullptr);
  Common::WideToNarrow(&out, u"");
  // Each array gets its owner at once, because the next call overwrites `out` without releasing
  // what it held.
  std::unique_ptr<char[]> empty(out);
  EXPECT_EQ(out[0], 0);
  Common::WideToNarrow(&out, u"A\u00e9\u20ac");
  std::unique_ptr<char[]> owned(out);
  // The units U+0041, U+00E9 and U+20AC leave the bytes 0x41, 0xE9 and 0xAC.
  EXPECT_EQ(std::string(out), "A\xe9\xac");
}

TEST(Placeholders, SubstitutionRules) {
  struct Case {
    std::string pattern;
    std::vector<std::string> args;
    std::string result;
  };
  // A malformed placeholder is passed over and the search goes on, so "{1x}{0}" gives "{1x}a". An
  // index without an argument ends the work instead: "{2} {0}" stays whole although argument 0
  // exists.
  const Case cases[] = {
      {"x{0}y{0}z", {"1"}, "x1y1z"},
      {"{}", {"a"}, "{}"},
      {"{a}", {"a"}, "{a}"},
      {"{00}", {"a"}, "a"},
      {"{0} and {1}", {"a", "{0}"}, "a and {0}"},
      {"{2} {0}", {"a", "b"}, "{2} {0}"},
      {"{0} {2} {1}", {"a", "b"}, "a {2} {1}"},
      {"{1x}{0}", {"a"}, "{1x}a"},
      {"{0", {"a"}, "{0"},
      {"{{0}}", {"a"}, "{a}"},
      {"", {"a"}, ""},
      {"{0}", {""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Common::SubstitutePlaceholders(c.pattern, c.args), c.result) << c.pattern;
  EXPECT_EQ(Common::SubstitutePlaceholders(u"\u00e9{1}{0}", {u"a", u"\u20ac"}), u"\u00e9\u20aca");
  EXPECT_EQ(Common::FormatWithArgument(u"file {0}!", "caf\xc3\xa9"), u"file caf\u00e9!");
  EXPECT_EQ(Common::FormatWithArgument(u"[{0}]", nullptr), u"[]");
  // The "{0}" inside the argument must survive, as a path may contain such text.
  EXPECT_EQ(Common::FormatMessageWithArgument(u"location: '{0}'", u"/x/{0}/\u00e9"), u"location: '/x/{0}/\u00e9'");
}

TEST(Wildcard, Table) {
  struct Case {
    std::u16string text, pattern;
    bool match;
  };
  // An empty pattern matches any text, while other patterns must cover the whole text: "ab" does
  // not match "abc". The row of "abcb" and "%b" fixes that '%' ends at the first 'b' and is not
  // extended to the last one, which leaves "cb" uncovered.
  const Case cases[] = {
      {u"abc", u"", true},   {u"", u"", true},       {u"abc", u"a_c", true},
      {u"", u"%", true},     {u"", u"_", false},     {u"ab", u"%b", true},
      {u"abc", u"a%", true}, {u"abcb", u"%b", false}, {u"abc", u"abc", true},
      {u"abc", u"ab", false}, {u"ab", u"abc", false}, {u"axxbyc", u"a%b%c", true},
      {u"ABC", u"abc", false}, {u"a%c", u"a%c", true}, {u"x", u"%%", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Common::MatchWildcard(c.text, c.pattern, u'%', u'_'), c.match)
        << std::string(c.text.begin(), c.text.end()) << " ~ " << std::string(c.pattern.begin(), c.pattern.end());
  }
}

TEST(CaseMapping, FullMappingIndependentOfTheLocale) {
  // U+00DF becomes two letters, so the string grows from 10 to 11 units and can't be mapped unit
  // by unit.
  std::u16string s = u"stra\u00dfe i \u00e9";
  EXPECT_TRUE(Common::ToUpperCase(s));
  EXPECT_EQ(s, u"STRASSE I \u00c9");
  // Even with a Turkish default locale, "i" maps to plain "I" (the
  // default-locale mapping would give U+0130, a dotted capital I).
  const std::string old_default = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  std::u16string key = u"software\\corvane\\fix";
  // The result is kept in a variable so that the old locale is back before it is checked.
  const bool upper_ok = Common::ToUpperCase(key);
  status = U_ZERO_ERROR;
  uloc_setDefault(old_default.c_str(), &status);
  EXPECT_TRUE(upper_ok);
  EXPECT_EQ(key, u"SOFTWARE\\CORVANE\\FIX");
  std::u16string empty;
  EXPECT_TRUE(Common::ToUpperCase(empty));
  EXPECT_EQ(empty, u"");
}

TEST(Environment, Utf8ValuesOnly) {
  setenv("CORVANE_TEST_ENV_OK", "caf\xc3\xa9", 1);
  // 0xE9 is a whole letter in Latin-1, but in UTF-8 it is a lead byte whose continuation bytes are
  // absent here, so the decoding fails.
  setenv("CORVANE_TEST_ENV_BAD", "caf\xe9", 1);
  unsetenv("CORVANE_TEST_ENV_UNSET");
  EXPECT_EQ(Common::GetEnvironmentW(u"CORVANE_TEST_ENV_OK"), u"caf\u00e9");
  EXPECT_EQ(Common::GetEnvironmentW(u"CORVANE_TEST_ENV_BAD"), u"");
  EXPECT_EQ(Common::GetEnvironmentW(u"CORVANE_TEST_ENV_UNSET"), u"");
  unsetenv("CORVANE_TEST_ENV_OK");
  unsetenv("CORVANE_TEST_ENV_BAD");
}

TEST(ErrorCodeHalves, FacilityAndNumber) {
  // Being constexpr, both functions can be checked at compile time: 0xE60004 splits into 0xE6 and
  // 4.
  static_assert(Common::ErrorFacility(0xE60004) == 0xE6);
  static_assert(Common::ErrorNumber(0xE60004) == 4);
  EXPECT_EQ(Common::ErrorFacility(Common::MakeErrorCode(0x25D, 0x1234)), 0x25Du);
  EXPECT_EQ(Common::ErrorNumber(Common::MakeErrorCode(0x25D, 0x1234)), 0x1234u);
}

}  // namespace
