// The text converters: ICU code pages against the real iconv, substitution
// modes, the UTF-8 codec, the scrambler and the factory with its shared
// converters.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/common/language.h"
#include "processor/convert/converter.h"
#include "processor/convert/converter_encode.h"
#include "processor/convert/converter_icu.h"
#include "processor/convert/converter_utf8.h"
#include "processor/convert/formatting_context.h"
#include "processor/tests/support/processor_test_support.h"
#include "processor/tests/support/text_tools.h"

namespace {

using Processor::Converter;
using Processor::ConverterEncode;
using Processor::ConverterICU;
using Processor::ConverterUTF8;
using Processor::String;
using ProcessorTest::AssertionWatch;
using ProcessorTest::Bytes;
using ProcessorTest::IconvFromUtf8;
using ProcessorTest::U16;

// Goes through ICU's own UTF-8 reader, so expected texts do not depend on the converters under
// test.
std::u16string FromUtf8(const std::string& text) { return U16(String::fromUTF8(text)); }

// Encodes through the buffer form with exactly MaxBytes of room, so a bound that is too low shows
// up as lost text. The spare byte keeps the vector from being empty when the bound is 0 and is not
// offered to the converter.
std::string EncodeBuffer(Converter& converter, const std::u16string& text) {
  std::vector<char> out(converter.MaxBytes(text.size()) + 1);
  size_t n = converter.FromUnicode(out.data(), out.size() - 1, text.data(), text.size());
  return std::string(out.data(), n);
}

std::string EncodeString(Converter& converter, const std::u16string& text) {
  const String source(text);
  std::vector<char> out(converter.MaxBytes(source) + 1);
  size_t n = converter.FromUnicode(out.data(), out.size() - 1, source);
  // The string form can return more than the room it was given, so the count is checked against
  // the bound before it is used as a length.
  EXPECT_LE(n, out.size() - 1);
  return std::string(out.data(), n);
}

// A capacity of 0 means the default of one unit per byte plus one. That is enough for these texts:
// even a four-byte UTF-8 sequence gives only two units. Tests of a short destination pass their
// own capacity.
std::u16string DecodeBuffer(Converter& converter, const std::string& bytes, size_t capacity = 0) {
  std::vector<char16_t> out(capacity != 0 ? capacity : bytes.size() + 1);
  size_t n = converter.ToUnicode(out.data(), out.size(), bytes.data(), bytes.size());
  return std::u16string(out.data(), n);
}

std::u16string DecodeString(Converter& converter, const std::string& bytes) {
  String out;
  size_t n = converter.ToUnicode(out, bytes.data(), bytes.size());
  // Holds because `out` starts empty: the string form appends and returns the length of the whole
  // string.
  EXPECT_EQ(n, static_cast<size_t>(out.length()));
  return U16(out);
}

// Letters of each script; no backslash or tilde, where the two Shift_JIS
// tables part ways.
TEST(ConverterICU, CodePagesMatchIconvBothWays) {
  // Each text must exist in full in its code page, because the same bytes are decoded again and
  // have to give the original text back.
  struct Case {
    const char* icu_name;
    const char* iconv_name;
    const char* text;
  } cases[] = {
      {"cp850", "CP850", "Grüße aus Ærøskøbing, façade, niño, ÉÈÊ"},
      {"windows-866", "CP866", "Съешь же ещё этих мягких французских булок, ЁЖЗИЙ"},
      {"KOI8-R", "KOI8-R", "Съешь же ещё этих мягких французских булок, ЁЖЗИЙ"},
      {"sjis", "SHIFT_JIS", "いろはにほへと アイウエオ 日本語の漢字 ｶﾀｶﾅ"},
      {"euc-kr", "EUC-KR", "다람쥐 헌 쳇바퀴에 타고파 한국어 ㄱㄴㄷ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icu_name);
    const std::string expected = IconvFromUtf8(c.text, c.iconv_name);
    // Without this, a code set that iconv cannot handle would leave nothing meaningful to compare
    // with.
    ASSERT_FALSE(expected.empty());
    ConverterICU converter(c.icu_name);
    ASSERT_NE(converter.Handle(), nullptr);
    const std::u16string text = FromUtf8(c.text);
    EXPECT_EQ(EncodeBuffer(converter, text), expected);
    EXPECT_EQ(EncodeString(converter, text), expected);
    EXPECT_EQ(DecodeBuffer(converter, expected), text);
    EXPECT_EQ(DecodeString(converter, expected), text);
  }
}

TEST(ConverterICU, SubstitutionModesActOnAMissingCharacter) {
  ConverterICU converter("ISO-8859-1");
  const std::u16string text = u"aЖb";
  char out[16];
  // Until a mode is set, ICU's own substitute stands in.
  std::string substituted = EncodeBuffer(converter, text);
  // The test fixes that ICU puts exactly one byte in place of Ж, but leaves its value open apart
  // from not being b.
  ASSERT_EQ(substituted.size(), 3u);
  EXPECT_EQ(substituted[0], 'a');
  EXPECT_NE(substituted[1], 'b');
  EXPECT_EQ(substituted[2], 'b');

  EXPECT_TRUE(converter.SetSubstitution(Processor::kSubstituteSkip));
  EXPECT_EQ(EncodeBuffer(converter, text), "ab");
  EXPECT_EQ(EncodeString(converter, text), "ab");

  EXPECT_TRUE(converter.SetSubstitution(Processor::kSubstituteStop));
  // In stop mode the buffer form gives up the whole text and returns 0, although the a before Ж
  // could be encoded.
  EXPECT_EQ(converter.FromUnicode(out, sizeof out, text.data(), text.size()), 0u);
  // The string form keeps what came before the character.
  EXPECT_EQ(converter.FromUnicode(out, sizeof out, String(text)), 1u);
  EXPECT_STREQ(out, "a");

  // An unknown mode changes nothing: the converter still stops.
  EXPECT_FALSE(converter.SetSubstitution(3));
  EXPECT_EQ(converter.FromUnicode(out, sizeof out, text.data(), text.size()), 0u);

  // The byte given here takes the place of Ж once the character mode is on, so three units give
  // three bytes.
  EXPECT_TRUE(converter.SetSubstituteBytes("?", 1));
  EXPECT_TRUE(converter.SetSubstitution(Processor::kSubstituteCharacter));
  EXPECT_EQ(EncodeBuffer(converter, text), "a?b");
}

TEST(ConverterICU, StringFormReportsTheWholeLengthAndTerminatesWhenThereIsRoom) {
  ConverterICU converter("ISO-8859-1");
  char out[8];
  // The filler shows which bytes were written. With room for 4, "abcd" fills it without a
  // terminator, the x at index 4 survives, and the result is still 6. With room for 8, "abc" gets
  // its 0 byte.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(converter.FromUnicode(out, 4, String(u"abcdef")), 6u);
  EXPECT_EQ(std::string(out, 5), "abcdx");
  EXPECT_EQ(converter.FromUnicode(out, sizeof out, String(u"abc")), 3u);
  EXPECT_STREQ(out, "abc");
}

TEST(ConverterICU, BufferFormsFailWholeOnASmallDestination) {
  ConverterICU converter("sjis");
  // The two letters take four bytes in Shift_JIS and two units in UTF-16. Room for 1 unit or 3
  // bytes is one short each way, and the result is 0 rather than the one letter that would fit.
  const std::string kana = IconvFromUtf8("アイ", "SHIFT_JIS");
  char16_t units[4];
  EXPECT_EQ(converter.ToUnicode(units, 1, kana.data(), kana.size()), 0u);
  char bytes[3];
  EXPECT_EQ(converter.FromUnicode(bytes, sizeof bytes, u"アイ", 2), 0u);
}

TEST(ConverterICU, ACodePageIcuLacksLeavesTheHandleEmpty) {
  ConverterICU converter("ARMSCII-8");
  EXPECT_EQ(converter.Handle(), nullptr);
  EXPECT_EQ(converter.MaxBytes(10), 0u);
  EXPECT_FALSE(converter.SetSubstitution(Processor::kSubstituteStop));
  char out[8];
  char16_t units[8];
  // With no handle the buffer forms convert nothing, not even plain ASCII.
  EXPECT_EQ(converter.FromUnicode(out, sizeof out, u"abc", 3), 0u);
  EXPECT_EQ(converter.ToUnicode(units, 8, "abc", 3), 0u);
  // The string forms fall back to ICU's default converter.
  ConverterICU fallback(ucnv_getDefaultName());
  // The default code page depends on the environment, so the expected bytes come from a converter
  // opened under ICU's default name instead of being written out.
  const std::string expected = EncodeString(fallback, u"é");
  EXPECT_EQ(converter.FromUnicode(out, sizeof out, String(u"é")), expected.size());
  EXPECT_EQ(std::string(out, expected.size()), expected);
}

TEST(ConverterICU, StatefulCodePageFitsItsBound) {
  // In ISO-2022-JP one katakana letter needs 8 bytes (two escape sequences
  // around it), more than count × the largest character.
  ConverterICU converter("ISO-2022-JP");
  ASSERT_NE(converter.Handle(), nullptr);
  const std::string expected = IconvFromUtf8("ア", "ISO-2022-JP");
  EXPECT_EQ(expected.size(), 8u);
  EXPECT_GE(converter.MaxBytes(1), expected.size());
  // EncodeString takes its room from the MaxBytes overload for strings, so that bound is put to
  // the test as well as the one for a count.
  EXPECT_EQ(EncodeString(converter, u"ア"), expected);
}

TEST(ConverterUTF8, EncodesUnitsAndPairs) {
  // The pair D83D DE00 becomes one four-byte sequence, not two of three bytes. A lone D800 is not
  // replaced: its bits split as 1101, 100000 and 000000, which gives ED A0 80. The NUL case needs
  // explicit lengths, since a plain literal would end at the NUL.
  struct Case {
    const char* name;
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {"ASCII", u"a/", "a/"},
      {"two bytes", u"\u00E9", Bytes({0xC3, 0xA9})},
      {"three bytes", u"\u20AC", Bytes({0xE2, 0x82, 0xAC})},
      {"surrogate pair, four bytes", u"\U0001F600", Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {"lone surrogate, its own three bytes", std::u16string(1, char16_t(0xD800)), Bytes({0xED, 0xA0, 0x80})},
      {"embedded NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  ConverterUTF8 converter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeBuffer(converter, c.units), c.bytes);
    EXPECT_EQ(EncodeString(converter, c.units), c.bytes);
  }
}

TEST(ConverterUTF8, DecodesValidTextAndReplacesWhatIsNot) {
  // The number of U+FFFD differs by case. C0 AF, whose payload bits spell 0x2F, gives one for both
  // bytes; the cut-off E2 82 gives one for each byte.
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"two bytes", Bytes({0xC3, 0xA9}), u"\u00E9"},
      {"four bytes, a pair", Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
      {"stray continuation byte", Bytes({0x80}), u"\uFFFD"},
      {"byte that starts nothing", Bytes({0xFF}), u"\uFFFD"},
      {"overlong slash never becomes /", Bytes({0xC0, 0xAF}), u"\uFFFD"},
      {"cut-off sequence", Bytes({'a', 0xE2, 0x82}), u"a\uFFFD\uFFFD"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  ConverterUTF8 converter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string decoded = DecodeBuffer(converter, c.bytes);
    EXPECT_EQ(decoded, c.units);
    EXPECT_EQ(DecodeString(converter, c.bytes), c.units);
    // These units belong to Unicode's private use area; a bad byte must come out as U+FFFD and not
    // as one of them.
    for (char16_t unit : decoded) EXPECT_FALSE(unit >= 0xF880 && unit <= 0xF8FF);
  }
}

TEST(ConverterUTF8, BufferFormsNeverSplitAPair) {
  ConverterUTF8 converter;
  const std::string smiley = Bytes({'a', 0xF0, 0x9F, 0x98, 0x80});
  // After the a, one unit of room is left but the smiley needs two, so decoding stops there. One
  // more unit lets the whole pair in.
  EXPECT_EQ(DecodeBuffer(converter, smiley, 2), u"a");
  EXPECT_EQ(DecodeBuffer(converter, smiley, 3), u"a\U0001F600");

  // Too small a destination is an internal error; the units that fit whole
  // are written, a pair with both halves.
  const std::u16string text = u"\U0001F600b";
  char out[8];
  AssertionWatch watch;
  // The pair fills all 4 bytes and the b would be the fifth, so 4 is returned and the assertion is
  // raised once. The count is read before the next calls, so nothing is claimed about theirs.
  EXPECT_EQ(converter.FromUnicode(out, 4, text.data(), text.size()), 4u);
  EXPECT_EQ(watch.Count(), 1);
  EXPECT_EQ(std::string(out, 4), Bytes({0xF0, 0x9F, 0x98, 0x80}));
  EXPECT_EQ(converter.FromUnicode(out, 0, text.data(), text.size()), 0u);
  EXPECT_EQ(converter.FromUnicode(out, sizeof out, text.data(), 0), 0u);
}

TEST(ConverterUTF8, StringDecodingAppends) {
  ConverterUTF8 converter;
  String out(u"x");
  // The 2 is the length of the whole string, x plus é, and not the single unit that was added.
  EXPECT_EQ(converter.ToUnicode(out, "\xC3\xA9", 2), 2u);
  EXPECT_EQ(U16(out), u"xé");
  // This converter has no substitution modes to choose from, and its bound is a flat 4 bytes per
  // unit: 5 units give 20.
  EXPECT_FALSE(converter.SetSubstitution(Processor::kSubstituteStop));
  EXPECT_EQ(converter.MaxBytes(5), 20u);
}

// The fixed seed repeats the same text on each run. Units are drawn from the full 16-bit range, so
// zeros and unpaired surrogates can occur, and a converter tested with them has to carry units as
// plain numbers.
std::u16string RandomUnits(size_t count) {
  std::mt19937 random(2040);
  std::uniform_int_distribution<int> unit(0, 0xFFFF);
  std::u16string text;
  for (size_t i = 0; i < count; ++i) text.push_back(static_cast<char16_t>(unit(random)));
  return text;
}

TEST(ConverterEncode, RoundTripsPastTheKeystreamWrap) {
  ConverterEncode converter(Processor::DefaultEncodeCheckValue());
  // 5000 units pass the wrap at 2040 twice, the second time at 4080.
  const std::u16string text = RandomUnits(5000);
  const std::string scrambled = EncodeBuffer(converter, text);
  // Each unit takes three bytes, and one more triple in front holds the check value: 3 × 5001 =
  // 15003.
  ASSERT_EQ(scrambled.size(), 3 * (text.size() + 1));
  EXPECT_EQ(EncodeString(converter, text), scrambled);
  // Each scrambled byte is a visible ASCII character, from 0x21 to 0x7E, with no space or control
  // character among them.
  for (char byte : scrambled) EXPECT_TRUE(byte > 0x20 && byte < 0x7F);
  EXPECT_EQ(DecodeBuffer(converter, scrambled), text);
  EXPECT_EQ(DecodeString(converter, scrambled), text);
  // One or two bytes past the last triple are ignored.
  EXPECT_EQ(DecodeBuffer(converter, scrambled + "ab"), text);
}

TEST(ConverterEncode, EmptyTextAndCheckValue) {
  const uint16_t check = Processor::DefaultEncodeCheckValue();
  ConverterEncode converter(check);
  const std::string empty = EncodeBuffer(converter, u"");
  // Only the check value's triple is left when there is no text.
  EXPECT_EQ(empty.size(), 3u);
  EXPECT_EQ(DecodeBuffer(converter, empty), u"");
  EXPECT_EQ(DecodeString(converter, empty), u"");

  // Another check value refuses what this one wrote.
  ConverterEncode other(static_cast<uint16_t>(check ^ 1));
  const std::string scrambled = EncodeBuffer(converter, u"secret?");
  EXPECT_EQ(DecodeBuffer(other, scrambled), u"");
  String untouched(u"kept");
  // A refused text returns 0 and leaves the destination as it was, neither cleared nor extended.
  EXPECT_EQ(other.ToUnicode(untouched, scrambled.data(), scrambled.size()), 0u);
  EXPECT_EQ(U16(untouched), u"kept");

  // Room is counted in whole triples.
  char out[8];
  // Two bytes cannot hold even the check value's triple. Eight hold two triples, the check value
  // and a, which gives 6; the b would need 9.
  EXPECT_EQ(converter.FromUnicode(out, 2, u"ab", 2), 0u);
  EXPECT_EQ(converter.FromUnicode(out, 8, u"ab", 2), 6u);
}

TEST(ConverterEncode, TheKeystreamWrapsAfter2040Units) {
  const uint16_t check = Processor::DefaultEncodeCheckValue();
  ConverterEncode converter(check);
  // Unit 2040 sits at keystream position 0, where the check value sits;
  // unit 2041 at position 1, like unit 1.
  std::u16string text = RandomUnits(2041);
  // Triple 0 is the check value, so unit n, counted from 1, is triple n and sits at text[n - 1].
  // Putting the check value at text[2039] and the first unit at text[2040] makes triples 2040 and
  // 2041 repeat triples 0 and 1, provided the keystream starts over there.
  text[2039] = check;
  text[2040] = text[0];
  const std::string scrambled = EncodeBuffer(converter, text);
  EXPECT_EQ(scrambled.substr(3 * 2040, 3), scrambled.substr(0, 3));
  EXPECT_EQ(scrambled.substr(3 * 2041, 3), scrambled.substr(3, 3));
  // The same unit at other positions gives other triples; the same text
  // gives the same bytes.
  const std::string repeated = EncodeBuffer(converter, u"aaaa");
  // Compares the triples of the first three letters; the one at byte 0 is skipped because it holds
  // the check value.
  EXPECT_NE(repeated.substr(3, 3), repeated.substr(6, 3));
  EXPECT_NE(repeated.substr(6, 3), repeated.substr(9, 3));
  EXPECT_EQ(EncodeBuffer(converter, u"aaaa"), repeated);
}

TEST(ConverterFactory, MakesTheFiveTypesAndNothingElse) {
  // The cast gives null both for a wrong type and for no converter at all. The two types that use
  // shared handles are left to the FormattingContext tests.
  EXPECT_NE(dynamic_cast<ConverterICU*>(Processor::ConverterFactory(0).get()), nullptr);
  EXPECT_NE(dynamic_cast<ConverterUTF8*>(Processor::ConverterFactory(1).get()), nullptr);
  EXPECT_NE(dynamic_cast<ConverterEncode*>(Processor::ConverterFactory(4).get()), nullptr);
  EXPECT_EQ(Processor::ConverterFactory(5), nullptr);
  EXPECT_EQ(Processor::ConverterFactory(-1), nullptr);
}

// The shared converters make the formatting context, which sets the C
// library's locale: each test has a process of its own.
TEST(FormattingContext, CodePageConverterFollowsTheCatalogue) {
  // Code page 850 is the one in use when no language is set, with é at 0x82 and ü at 0x81. The
  // inner block ends the first converter's life before the handle is asked for again, so the same
  // pointer and a working second converter show that destroying a borrower does not close it.
  PROCESSOR_IN_FRESH_PROCESS({
    UErrorCode status = U_ZERO_ERROR;
    UConverter* handle = Processor::GetCodePageConverter();
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(ucnv_getName(handle, &status), "ibm-850_P100-1995");
    {
      std::unique_ptr<Converter> borrowed = Processor::ConverterFactory(Processor::kConverterCodePage);
      EXPECT_EQ(EncodeBuffer(*borrowed, u"é"), "\x82");
    }
    // The borrower gave the handle back open.
    EXPECT_EQ(Processor::GetCodePageConverter(), handle);
    std::unique_ptr<Converter> again = Processor::ConverterFactory(Processor::kConverterCodePage);
    EXPECT_EQ(EncodeBuffer(*again, u"ü"), "\x81");
  });
}

TEST(FormattingContext, RussianCataloguesNamesItsOwnCodePage) {
  // The language is set before the first converter is requested, so the context is made for the
  // Russian catalogue. Code page 850 has no Cyrillic letters, so matching Ж in CP866 shows that
  // the choice took effect.
  PROCESSOR_IN_FRESH_PROCESS({
    ASSERT_TRUE(Common::SetLanguage("ru"));
    std::unique_ptr<Converter> converter = Processor::ConverterFactory(Processor::kConverterCodePage);
    EXPECT_EQ(EncodeBuffer(*converter, u"Ж"), IconvFromUtf8("Ж", "CP866"));
  });
}

TEST(FormattingContext, DefaultConverterIsTheLocalesCodePageAndNumbersKeepTheirPoint) {
  // LC_ALL outranks the other locale variables, so the result does not depend on the machine's
  // settings, and it is set before the first request makes the context. LC_CTYPE then follows the
  // environment while LC_NUMERIC stays "C", which keeps the point as the decimal sign in the C
  // library's number formatting.
  PROCESSOR_IN_FRESH_PROCESS({
    setenv("LC_ALL", "C.UTF-8", 1);
    std::unique_ptr<Converter> converter = Processor::ConverterFactory(Processor::kConverterShared);
    EXPECT_EQ(EncodeBuffer(*converter, u"é"), "\xC3\xA9");
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C.UTF-8");
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    Processor::ReleaseFormattingContext();
    // Released handles are opened again on the next request.
    EXPECT_NE(Processor::GetDefaultConverter(), nullptr);
  });
}

}  // namespace
