// The named subformats of both engines, row by row: the edge cases of each,
// with number and date texts taken from ICU itself.
#include "core/common/language.h"
#include "text_format/tests/engine_rows.h"

namespace {

using namespace EngineRows;
using icu::DateFormat;

// A path with 25 separators: /d1/d2/.../d24/file.
U16String LongPath() {
  U16String path;
  // Each round adds one separator and the last line adds one more, so the path has 24 + 1 = 25
  // separators and 92 units. PathEllipsis cuts it for width 20 to /d1/d2/.../d24/file, which is 19
  // units; keeping /d3 as well would take 22.
  for (int i = 1; i <= 24; ++i) path += u"/d" + TextFormat::UInt64ToText(static_cast<uint64_t>(i));
  return path + u"/file";
}

// A Row gives the outcome of Processor first and that of TextFormat second, while Both states one
// outcome for the two. The engines part on negative integers: Processor reads them as 32 unsigned
// bits, so -255 is FFFFFF01 in hex and -5 is 2^32 - 5 = 4294967291 in the simple style. TextFormat
// keeps the sign in both.
TEST(Subformats, Numbers) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  // The IcuNumber texts are made while this list is built, so the locale above has to be in force
  // before Check is reached. The 2^63 row expects 1 from TextFormat because its NumberFormat
  // asserts on unsigned values that do not fit int64_t. The UINT64_MAX row has a pattern of its
  // own and expects no such count.
  Check({
      Both("hex", u"{0,number,hex}", {Int(255)}, {u"FF", 0}),
      Row{"hex of a negative value", u"{0,number,hex}", {Int(-255)}, Expect{u"FFFFFF01", 0}, Expect{u"-FF", 0}},
      Both("hex of a double", u"{0,number,hex}", {Dbl(1.5)}, {u"", 1}),
      Row{"simple double", u"{0,number,simple}", {Dbl(1.5)}, Expect{u"", 1}, Expect{u"1.500000000", 0}},
      Row{"simple negative", u"{0,number,simple}", {Int(-5)}, Expect{u"4294967291", 0}, Expect{u"-5", 0}},
      Both("integer with a pattern", u"{0,number,integer,0.00}", {Dbl(1234.5)}, {u"1234.50", 0}),
      Both("integer.## is no style", u"{0,number,integer.##}", {Dbl(1234.5)}, {IcuNumber(1234.5), 0}),
      Both("integer keeps unsigned values unsigned", u"{0,number,integer,0}", {UInt(UINT64_MAX)},
           {u"18446744073709551615", 0}),
      Row{"unsigned 2^63 in the default style", u"{0,number}", {UInt(uint64_t{1} << 63)},
          Expect{u"9223372036854775808", 0}, Expect{u"9223372036854775808", 1}},
      Both("default style", u"{0,number}", {Dbl(-1234.5)}, {IcuNumber(-1234.5), 0}),
      Row{"a text is no number", u"{0,number}", {Text(u"12")}, Expect{u"", 0}, Expect{u"", 1}},
  });
  // A pattern ICU refuses: the TextFormat engine writes the simple form.
  const TextFormat::Argument argument(int64_t{-7});
  // Created after Check, so that only the single Format call below falls within its lifetime and
  // the rows above cannot add to the count.
  AssertionWatch watch;
  // The argument is passed as an array of length 1. The refused pattern costs the formatting but
  // not the value: -7 still appears, with its sign, and one assertion is raised.
  EXPECT_EQ(TextFormat::CreateMessageFormat()->Format(u"{0,number,integer,#,##0.0#;;;'}", &argument, 1), u"-7");
  EXPECT_EQ(watch.Count(), 1);
}

TEST(Subformats, Dates) {
  ProcessorTest::ScopedIcuLocale locale("en_US", "Europe/Berlin");
  DatetimeLx when;
  when.Set(DatetimeLx::kLocal, 2024, 7, 5, 1, 59, 58, 0);
  // GetTime counts seconds and ICU dates are doubles in milliseconds, hence the factor 1000. The
  // expected texts come from this same instant, so the rows compare styles and not the conversion
  // done by Set.
  const double ms = static_cast<double>(when.GetTime()) * 1000;
  // In ICU this style leaves out its half of the text: in second place it gives a date alone, in
  // first place a time alone.
  const auto none = DateFormat::kNone;
  // Two defaults are easy to break here. A short date_time pairs the short date with the medium
  // time in both engines. Without a style, or with medium, TextFormat falls back to the full date
  // and counts 1, while Processor takes short and medium. Processor also accepts plain seconds and
  // passes a text through; TextFormat writes nothing for either.
  Check({
      Both("long date", u"{0,date,long}", {Date(when)}, {IcuDate(DateFormat::kLong, none, ms), 0}),
      Both("full time", u"{0,time,full}", {Date(when)}, {IcuDate(none, DateFormat::kFull, ms), 0}),
      Both("date and time, short", u"{0,date_time,short}", {Date(when)},
           {IcuDate(DateFormat::kShort, DateFormat::kMedium, ms), 0}),
      Row{"no style", u"{0,date}", {Date(when)}, Expect{IcuDate(DateFormat::kShort, none, ms), 0},
          Expect{IcuDate(DateFormat::kFull, none, ms), 1}},
      Row{"medium", u"{0,date,medium}", {Date(when)}, Expect{IcuDate(DateFormat::kMedium, none, ms), 0},
          Expect{IcuDate(DateFormat::kFull, none, ms), 1}},
      Row{"seconds as a 32-bit number", u"{0,date,long}", {Int(when.GetTime())},
          Expect{IcuDate(DateFormat::kLong, none, ms), 0}, Expect{u"", 1}},
      Row{"a text", u"{0,date,long}", {Text(u"some day")}, Expect{u"some day", 0}, Expect{u"", 1}},
      Row{"an error", u"{0,date,long}", {Err(Common::Error(1, 2, "f", "g", 3, 9))}, Expect{u"<invalid date>", 1},
          Expect{u"", 1}},
  });
}

TEST(Subformats, Choices) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  // Both clauses have the limit 0: # matches a value equal to it and < a value above it. So 0
  // gives none, 5 gives some, and -1 matches neither and gives an empty text without an assertion.
  const U16String style = u"{0,choice,0#none|0<some}";
  // Several rows turn on how a limit is read. Processor takes the leading decimal digits: 0x10
  // counts as 0, so 16 is not equal to it and falls to 0<other; 1|2 counts as 1, and a as 0.
  // TextFormat reads 0x10 as 16 and refuses the other two. The UINT64_MAX row guards against a
  // signed comparison, in which the value would become -1 and lie below the limit.
  Check({
      Both("equal to the limit", style, {Int(0)}, {u"none", 0}),
      Both("above it", style, {Int(5)}, {u"some", 0}),
      Both("below every clause", style, {Int(-1)}, {u"", 0}),
      Both("a text by its length", u"{0,choice,3#three|3<more}", {Text(u"abc")}, {u"three", 0}),
      Both("< right after an operator begins the text", u"{0,choice,1#<b>}", {Int(1)}, {u"<b>", 0}),
      Both("at most", u"{0,choice,5>#small|5<big}", {Int(5)}, {u"small", 0}),
      Both("at least", u"{0,choice,5<#big|5>small}", {Int(5)}, {u"big", 0}),
      Both("U+2264", u"{0,choice,2\u2264two|2<more}", {Int(2)}, {u"two", 0}),
      Both("a double between limits", u"{0,choice,1#one|1<many}", {Dbl(1.5)}, {u"many", 0}),
      Both("quoted separators in the text", u"{0,choice,1#a" + kQuote + u"|#" + kQuote + u"b}", {Int(1)},
           {u"a|#b", 0}),
      Both("a clause without an operator never matches", u"{0,choice,1}", {Int(1)}, {u"", 0}),
      Row{"| before an operator belongs to the limit", u"{0,choice,1|2#two}", {Int(1)}, Expect{u"two", 0},
          Expect{u"", 1}},
      Both("first empty match, second clause fails", u"{0,choice,0#|0<some}", {Int(0)}, {u"", 0}),
      Row{"hexadecimal limit", u"{0,choice,0x10#sixteen|0<other}", {Int(16)}, Expect{u"other", 0},
          Expect{u"sixteen", 0}},
      Row{"unreadable limit", u"{0,choice,a#x}", {Int(0)}, Expect{u"x", 0}, Expect{u"", 1}},
      Row{"an error is no value", u"{0,choice,0#zero}", {Err(Common::Error(1, 2, "f", "g", 3, 9))},
          Expect{u"zero", 1}, Expect{u"", 1}},
      Row{"unsigned beyond every limit", u"{0,choice,9223372036854775807<huge}", {UInt(UINT64_MAX)},
          Expect{u"huge", 0}, Expect{u"huge", 0}},
  });
}

TEST(Subformats, ConcordInEnglishAndRussian) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  // The number before # is a plural form and not a value to compare: 1 selects form 0, while 0 and
  // 2 select form 1. When no clause has the form, the last text is used, so 5#x|7#y gives y.
  const U16String english = u"{0,concord,0#file|1#files}";
  Check({
      Both("one", english, {Int(1)}, {u"file", 0}),
      Both("two", english, {Int(2)}, {u"files", 0}),
      Both("zero", english, {Int(0)}, {u"files", 0}),
      Both("a double one", english, {Dbl(1)}, {u"file", 0}),
      Both("no clause for the form: the last text", u"{0,concord,5#x|7#y}", {Int(1)}, {u"y", 0}),
  });
  // The plural rule follows this language setting and not the ICU locale, which stays en_US for
  // the Russian rows too. A failed switch ends the test here, before those rows could run under
  // the English rule.
  ASSERT_TRUE(Common::SetLanguage("ru"));
  const U16String russian = u"{0,concord,0#файл|1#файла|2#файлов}";
  // The last digit decides unless the number ends in a teen: 21 and 101 take form 0, 3 and -22
  // form 1, 25 form 2, but 11 takes form 2 despite its final 1. The fraction 1.5 takes form 1.
  Check({
      Both("21", russian, {Int(21)}, {u"файл", 0}),
      Both("3", russian, {Int(3)}, {u"файла", 0}),
      Both("11", russian, {Int(11)}, {u"файлов", 0}),
      Both("25", russian, {Int(25)}, {u"файлов", 0}),
      Both("1.5", russian, {Dbl(1.5)}, {u"файла", 0}),
      Both("101", russian, {UInt(101)}, {u"файл", 0}),
      Both("-22", russian, {Int(-22)}, {u"файла", 0}),
  });
  // The scoped locale does not cover the language, so it is set back by hand; otherwise later
  // tests in this process would get Russian plural forms.
  ASSERT_TRUE(Common::SetLanguage("en"));
}

TEST(Subformats, Ellipsis) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  const U16String words = u"hello wonderful world";
  // The width includes the three dots. For width 10, seven units remain, "hello w", and the cut
  // moves back to the word start, leaving "hello ...". In the surrogate row, 6 - 3 = 3 units would
  // split the second pair, so Processor keeps one character of two units. Negative widths pad only
  // in TextFormat: abcd gets six spaces to reach 10, and the count includes text already written
  // in front of the field.
  Check({
      Both("cut at a word boundary", u"{0,ellipsis,10}", {Text(words)}, {u"hello ...", 0}),
      Both("width 3", u"{0,ellipsis,3}", {Text(words)}, {words, 0}),
      Both("a text that fits", u"{0,ellipsis,10}", {Text(u"short text")}, {u"short text", 0}),
      // Width 6, one word of 10 units: Processor cuts it at 6 - 3 units,
      // TextFormat never cuts inside a word and keeps it whole.
      Row{"a first word longer than the width", u"{0,ellipsis,6}", {Text(u"abcdefghij")}, Expect{u"abc...", 0},
          Expect{u"abcdefghij...", 0}},
      Row{"a first word longer than the width, then more words", u"{0,ellipsis,8}",
          {Text(u"wonderful hello world")}, Expect{u"wonde...", 0}, Expect{u"wonderful...", 0}},
      Row{"never between surrogate halves", u"{0,ellipsis,6}",
          {Text(u"\U0001D400\U0001D401\U0001D402\U0001D403")}, Expect{u"\U0001D400...", 0},
          Expect{u"\U0001D400\U0001D401\U0001D402\U0001D403...", 0}},
      Row{"negative width pads", u"{0,ellipsis,-10}|", {Text(u"abcd")}, Expect{u"abcd|", 0},
          Expect{u"abcd      |", 0}},
      Row{"padding counts from the start of the message", u"ab{0,ellipsis,-8}|", {Text(u"hello world!")},
          Expect{u"abhello world!|", 0}, Expect{u"abhello...|", 0}},
      Row{"a number", u"{0,ellipsis,10}", {Int(5)}, Expect{u"5", 0}, Expect{u"", 1}},
      Row{"an error has no text", u"a{0,ellipsis,5}b", {Err(Common::Error(1, 2, "f", "g", 3, 9))},
          Expect{u"ab", 1}, Expect{u"ab", 1}},
      Row{"unreadable width", u"{0,ellipsis,x}", {Text(words)}, Expect{words, 0}, Expect{words, 1}},
  });
}

TEST(Subformats, PathEllipsis) {
  const U16String path = u"/usr/lib/x/y/file";
  // The width is a goal and not a hard limit, since the last name is kept whole. For width 5
  // TextFormat still writes /.../file, 9 units, and Processor stops at /.../y/file, 11 units. For
  // width 12 the back slash path becomes C:\one\...\f, exactly 12 units, in TextFormat, while
  // Processor keeps the longer tail and needs 14.
  Check({
      Both("width 15", u"{0,path_ellipsis,15}", {Text(path)}, {u"/usr/.../y/file", 0}),
      Row{"width 5", u"{0,path_ellipsis,5}", {Text(path)}, Expect{u"/.../y/file", 0}, Expect{u"/.../file", 0}},
      Both("width 11", u"{0,path_ellipsis,11}", {Text(path)}, {u"/.../y/file", 0}),
      Row{"width 10", u"{0,path_ellipsis,10}", {Text(path)}, Expect{u"/.../y/file", 0}, Expect{u"/.../file", 0}},
      Both("a path that fits stays", u"{0,path_ellipsis,17}", {Text(path)}, {path, 0}),
      Both("two separators", u"{0,path_ellipsis,1}", {Text(u"a/b/c")}, {u"a/b/c", 0}),
      Row{"back slashes count, and the tail moves", u"{0,path_ellipsis,12}",
          {Text(u"C:\\one\\two\\three\\f")}, Expect{u"C:\\...\\three\\f", 0}, Expect{u"C:\\one\\...\\f", 0}},
      Both("every separator counts", u"{0,path_ellipsis,20}", {Text(LongPath())}, {u"/d1/d2/.../d24/file", 0}),
      Row{"a number", u"{0,path_ellipsis,20}", {Int(5)}, Expect{u"5", 0}, Expect{u"", 1}},
      Row{"unreadable width", u"{0,path_ellipsis,x}", {Text(path)}, Expect{u"/.../y/file", 0}, Expect{path, 1}},
  });
}

TEST(Subformats, SizesAndTimeSpans) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  // Automatic units change at 1000 and not at 1024, so 1000 bytes become 1000 / 1024 = 0.977 KB.
  // Time spans are milliseconds cut down to whole seconds: 3725004 is 1 h, 2 min and 5 s with 4 ms
  // dropped. Only Processor pads the hours to two digits.
  Check({
      Both("automatic", u"{0,size}", {Int(1536)}, {u"1.5 KB", 0}),
      Both("1000 bytes", u"{0,size}", {Int(1000)}, {u"0.977 KB", 0}),
      Both("a forced unit", u"{0,size,KB}", {Int(5)}, {u"0.005 KB", 0}),
      Row{"a style in lower case", u"{0,size,kb}", {Int(5)}, Expect{u"5 bytes", 0}, Expect{u"5 bytes", 1}},
      Row{"a text", u"{0,size}", {Text(u"2048")}, Expect{u"2 KB", 0}, Expect{u"", 1}},
      Row{"one hour, two minutes, five seconds", u"{0,time_span}", {Int(3725004)}, Expect{u"01:02:05", 0},
          Expect{u"1:02:05", 0}},
      Row{"beyond 32 bits", u"{0,time_span}", {UInt(uint64_t{1} << 32)}, Expect{u"1193:02:47", 0},
          Expect{u"1193:02:47", 0}},
      Row{"a double", u"{0,time_span}", {Dbl(1500.7)}, Expect{u"00:00:01", 0}, Expect{u"0:00:01", 0}},
      Row{"negative", u"a{0,time_span}b", {Int(-5)}, Expect{u"a<invalid time span>b", 1}, Expect{u"ab", 1}},
      Row{"a text", u"{0,time_span}", {Text(u"5")}, Expect{u"<invalid time span>", 1}, Expect{u"", 1}},
  });
}

TEST(Subformats, Errors) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  const Common::Error error(1, 2, "core/file/posix", "Open", 42, 0x10040, u"The store is locked.");
  // Both expected texts come from each engine's own error renderer, so these rows check which
  // style leads to it and leave the wording to other tests. Only Processor tells the styles apart:
  // code gives 0x10040 and a missing style gives an empty text, where TextFormat writes the whole
  // error each time.
  const std::u16string processor_text = U16(Processor::RenderError(error));
  const std::u16string text_format_text = TextFormat::CreateErrorFormat()->Format(error);
  Check({
      Row{"the default subformat", u"{0}", {Err(error)}, Expect{processor_text, 0}, Expect{text_format_text, 0}},
      Row{"full", u"{0,error,full}", {Err(error)}, Expect{processor_text, 0}, Expect{text_format_text, 0}},
      Row{"code", u"{0,error,code}", {Err(error)}, Expect{u"0x10040", 0}, Expect{text_format_text, 0}},
      Row{"no style", u"{0,error}", {Err(error)}, Expect{u"", 0}, Expect{text_format_text, 0}},
      Both("a number", u"{0,error}", {Int(5)}, {u"", 1}),
  });
}

}  // namespace
