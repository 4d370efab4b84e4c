/*
 * Tests the conversion between UTF-8 and UTF-16 on three levels: tables of single sequences, a
 * round trip over pseudo-random units, and the wrappers that throw or replace. Unpaired surrogates
 * are accepted in both directions, which lets any sequence of units without a 0 survive the round
 * trip. Bad UTF-8 gives false from Utf8ToUtf16, yet the output still holds the decoded text with
 * U+FFFD in the bad places.
 */
#include "enterprise/common/strings/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using Common::Utf16ToUtf8;
using Common::Utf8ToUtf16;

// Taking unsigned values allows bytes such as 0xC3 in a braced list, where a signed char would be
// a narrowing error.
std::string Bytes(std::initializer_list<unsigned> list) {
  std::string s;
  for (unsigned b : list) s.push_back(static_cast<char>(b));
  return s;
}

struct EncodeCase {
  const char* name;
  std::u16string units;
  // Number of units to read at most, or -1 to read up to the 0 unit.
  std::ptrdiff_t length;
  std::string expected;
};

TEST(Utf16ToUtf8, EncodesEveryUnitSequence) {
  // A surrogate without its partner is encoded like any other unit of three bytes: 0xD83D gives
  // 0xED 0xA0 0xBD. That is also the result when the length cuts a pair in two, as U+1F600 is the
  // pair 0xD83D 0xDE00.
  const EncodeCase cases[] = {
      {"ascii", u"abc", -1, "abc"},
      {"two-byte form", u"\u00e9", -1, Bytes({0xC3, 0xA9})},
      {"three-byte form", u"\u20ac", -1, Bytes({0xE2, 0x82, 0xAC})},
      {"lone high surrogate", std::u16string(1, char16_t(0xD800)), -1, Bytes({0xED, 0xA0, 0x80})},
      {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), -1, Bytes({0xED, 0xB0, 0x80})},
      {"surrogate pair", u"\U0001F600", -1, Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {"highest code point", u"\U0010FFFF", -1, Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {"length cuts the pair", u"\U0001F600", 1, Bytes({0xED, 0xA0, 0xBD})},
      {"reversed pair", {char16_t(0xDE00), char16_t(0xD83D)}, -1,
       Bytes({0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD})},
      {"0 unit ends even within the length", {u'a', 0, u'b'}, 3, "a"},
      {"length limits", u"abcdef", 2, "ab"},
  };
  for (const auto& c : cases) {
    // Old content shows that the output is replaced and not appended to.
    std::string out = "stale";
    EXPECT_TRUE(Utf16ToUtf8(c.units.data(), c.length, out)) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string expected;
  // The expected return value; `expected` is compared in either case.
  bool valid;
};

TEST(Utf8ToUtf16, DecodesAndReportsBadInput) {
  const char16_t R = 0xFFFD;
  // The number of replacements tells where decoding resumes. After a cut or wrong sequence it goes
  // on at the byte behind the lead byte, so 0xE2 0x82 gives two. A sequence that is complete but
  // overlong or beyond U+10FFFF is consumed whole and gives one.
  const DecodeCase cases[] = {
      {"ascii", "abc", u"abc", true},
      {"two-byte form", Bytes({0xC3, 0xA9}), u"\u00e9", true},
      {"three-byte form", Bytes({0xE2, 0x82, 0xAC}), u"\u20ac", true},
      {"encoded surrogate is accepted", Bytes({0xED, 0xA0, 0x80}), std::u16string(1, char16_t(0xD800)), true},
      {"four-byte form gives a pair", Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600", true},
      {"highest code point", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\U0010FFFF", true},
      {"beyond U+10FFFF: one replacement", Bytes({0xF4, 0x90, 0x80, 0x80}), {R}, false},
      {"cut three-byte form", Bytes({0xE2, 0x82}), {R, R}, false},
      {"stray continuation byte", Bytes({'a', 0x80, 'b'}), {u'a', R, u'b'}, false},
      {"wrong continuation byte", Bytes({0xC3, 0x28}), {R, u'('}, false},
      {"lead byte 0xF8", Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), {R, R, R, R, R}, false},
      {"lead byte 0xFF", Bytes({0xFF}), {R}, false},
      // Overlong forms never decode to the character they spell.
      {"overlong NUL does not stop decoding", Bytes({0xC0, 0x80, 'x'}), {R, u'x'}, false},
      {"overlong slash", Bytes({0xC0, 0xAF}), {R}, false},
      {"three-byte overlong", Bytes({0xE0, 0x80, 0xAF}), {R}, false},
      {"four-byte overlong", Bytes({0xF0, 0x80, 0x80, 0xAF}), {R}, false},
      {"four-byte overlong of a BMP letter", Bytes({0xF0, 0x8F, 0xBF, 0xBF}), {R}, false},
  };
  for (const auto& c : cases) {
    std::u16string out = u"stale";
    EXPECT_EQ(Utf8ToUtf16(c.bytes.data(), static_cast<std::ptrdiff_t>(c.bytes.size()), out), c.valid)
        << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(Utf8ToUtf16, LengthAndTerminator) {
  std::u16string out;
  // A length that cuts a sequence marks its lead byte bad.
  EXPECT_FALSE(Utf8ToUtf16("\xC3\xA9", 1, out));
  EXPECT_EQ(out, std::u16string(1, char16_t(0xFFFD)));
  // A 0 byte ends the input even within the length.
  EXPECT_TRUE(Utf8ToUtf16("ab\0cd", 5, out));
  EXPECT_EQ(out, u"ab");
  // -1: up to the 0 byte; a sequence cut by the terminator is bad.
  EXPECT_FALSE(Utf8ToUtf16("x\xE2\x82", -1, out));
  EXPECT_EQ(out, (std::u16string{u'x', 0xFFFD, 0xFFFD}));
  // A null pointer counts as empty input and not as an error; the output is still cleared.
  EXPECT_TRUE(Utf8ToUtf16(nullptr, -1, out));
  EXPECT_EQ(out, u"");
}

TEST(Utf8Codec, EveryUnitSequenceRoundTrips) {
  // A fixed seed makes the round number in a failure message enough to find the text again.
  std::mt19937 rng(12420);
  std::uniform_int_distribution<int> pick(0, 5);
  for (int round = 0; round < 2000; ++round) {
    std::u16string text;
    // Lengths run through 0 to 39, so the empty text is covered too.
    const int len = round % 40;
    for (int k = 0; k < len; ++k) {
      switch (pick(rng)) {
        // Adding 1 keeps the 0 unit out, which would end the input early and break the comparison.
        case 0: text.push_back(static_cast<char16_t>(1 + rng() % 0x7F)); break;
        // 0x80 to 0x7FF, the range of the two-byte form.
        case 1: text.push_back(static_cast<char16_t>(0x80 + rng() % 0x780)); break;
        // High and low surrogates come in any order, so both unpaired ones and accidental pairs
        // occur.
        case 2: text.push_back(static_cast<char16_t>(0xD800 + rng() % 0x800)); break;  // surrogates
        default: text.push_back(static_cast<char16_t>(1 + rng() % 0xFFFF)); break;
      }
    }
    std::string utf8;
    ASSERT_TRUE(Utf16ToUtf8(text.data(), static_cast<std::ptrdiff_t>(text.size()), utf8));
    std::u16string back;
    EXPECT_TRUE(Utf8ToUtf16(utf8.data(), static_cast<std::ptrdiff_t>(utf8.size()), back));
    ASSERT_EQ(back, text) << "round " << round;
  }
}

TEST(ConvertUtf8, ThrowingWrappers) {
  EXPECT_EQ(Common::ConvertToUtf8(u"\u00e9t\U0001F600"), "\xC3\xA9t\xF0\x9F\x98\x80");
  // The wrapper accepts an encoded surrogate just as Utf8ToUtf16 does.
  EXPECT_EQ(Common::ConvertFromUtf8("a\xED\xA0\x80"), (std::u16string{u'a', 0xD800}));
  try {
    (void)Common::ConvertFromUtf8("\xC3\x28");
    // Without this line the test would pass when nothing is thrown.
    FAIL() << "bad UTF-8 accepted";
  } catch (const Common::Error& e) {
    ASSERT_TRUE(e.Failed());
    // Facility 0xE6 in the high half, number 4 in the low half.
    EXPECT_EQ(e.Code(), 0xE60004u);
    const Common::ErrorRecord* r = e.Record();
    // The error was raised here and not passed on from another, so its record stands alone.
    EXPECT_EQ(r->next, nullptr);
    EXPECT_STREQ(r->file, "enterprise/common/strings/utf8");
    EXPECT_STREQ(r->function, "ConvertFromUtf8");
    EXPECT_EQ(r->line, 40u);
    EXPECT_EQ(r->tag_high, 0x1CD7BDF5u);
    EXPECT_EQ(r->tag_low, 0x493610CEu);
    EXPECT_EQ(r->Text(), u"Failed to convert text from UTF-8 to UTF-16.");
    EXPECT_EQ(r->ParamNames(), "$module");
  }
}

TEST(ConvertUtf8, MakeU16StringKeepsBadInput) {
  EXPECT_EQ(Common::MakeU16String(nullptr), u"");
  EXPECT_EQ(Common::MakeU16String("caf\xC3\xA9"), u"caf\u00e9");
  // Where ConvertFromUtf8 throws, this function keeps the text and marks the stray byte with
  // U+FFFD.
  EXPECT_EQ(Common::MakeU16String("a\x80"), (std::u16string{u'a', 0xFFFD}));
}

}  // namespace
